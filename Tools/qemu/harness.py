"""Boots OVMF headless with a fresh disk and variable store and drives it like a user.

Keys go in on the serial console (PC-ANSI sequences) or, for F11/F12 which have no working
serial sequence, through QMP send-key. What the firmware draws comes back on the serial line
and is replayed into a pyte screen that keeps colours, so the highlighted line can be found.

    with Machine(name="demo", instruments=["DialogDemo"]) as m:
        m.wait_for("[kz] launcher ready")
        m.key("d"); m.wait_screen("Dialog Demo")
        m.key("down", "down", "enter"); m.wait_for("[kz] chosen 0x33")
"""

import fcntl
import json
import os
import pathlib
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import mkdisk  # noqa: E402
import qemu_cmd  # noqa: E402

import pyte  # noqa: E402

ROOT = HERE.parents[1]
DEFAULT_EFI_DIR = pathlib.Path(os.environ.get("KZ_EFI_DIR", ROOT / "build" / "efi"))
INSTRUMENTS_DIR = DEFAULT_EFI_DIR / "instruments"  # test-only images, never on a `make run` disk
# The menus built with their start-up timing lines ("[kz] boot menu ready after us=", "[kz] startup
# menu ... ready"), for Machine(replace=TIMED_MENUS): the product images print none.
TIMED_MENUS = {"BootPicker": "BootPickerTimed", "PowerOnMenu": "PowerOnMenuTimed"}
ARTIFACTS = ROOT / "build" / "e2e"
KZVARS = ROOT / "build" / "host" / "Tools" / "kzvars" / "kzvars"  # built by `make host`

# PC-ANSI sequences OVMF's terminal driver turns into keys (checked by the key-echo test).
SERIAL_KEYS = {
    "esc-serial": b"\x1b", "enter": b"\r", "backspace": b"\x08", "tab": b"\t",
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
    "home": b"\x1b[H", "end": b"\x1b[F", "pgup": b"\x1b[I", "pgdn": b"\x1b[G",
    "insert": b"\x1b[L", "delete": b"\x1b[X",
    "f1": b"\x1b[M", "f2": b"\x1b[N", "f3": b"\x1b[O", "f4": b"\x1b[P", "f5": b"\x1b[Q",
    "f6": b"\x1b[R", "f7": b"\x1b[S", "f8": b"\x1b[T", "f9": b"\x1b[U", "f10": b"\x1b[V",
}
# A lone ESC on serial is held by the terminal driver until its escape timeout (measured: well
# over a second), and keys typed meanwhile merge with it; the keyboard path has no such delay.
QMP_KEYS = {"f11": "f11", "f12": "f12", "esc": "esc"}
ESC_SETTLE = 2.5
HIGHLIGHT_BG = "white"  # EFI_BACKGROUND_LIGHTGRAY as the terminal sends it (ESC [ 47 m)

_F_SETPIPE_SZ = 1031  # Linux fcntl

_ANSI = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]")
# The launcher's screen-size marker; the byte after it shows the row count is complete.
_MODE = re.compile(rb"mode=(\d{1,4})x(\d{1,4})(?=\D)")
_MODE_MAX = len(b"mode=9999x9999\r")


class Timeout(AssertionError):
    pass


class Screen:
    """The serial terminal as a grid of coloured cells."""

    def __init__(self, cols=80, rows=25):
        self._screen = pyte.Screen(cols, rows)
        self._stream = pyte.Stream(self._screen)

    def feed(self, data):
        self._stream.feed(data.decode("cp437"))

    def resize(self, cols, rows):
        self._screen.resize(rows, cols)

    def text(self):
        return [line.rstrip() for line in self._screen.display]

    def rows_with_bg(self, bg):
        out = []
        for y in range(self._screen.lines):
            row = self._screen.buffer[y]
            chars = [row[x] for x in range(self._screen.columns)]
            if any(c.bg == bg for c in chars):
                out.append("".join(c.data for c in chars if c.bg == bg).strip())
        return out

    def highlighted(self):
        return self.rows_with_bg(HIGHLIGHT_BG)


class Machine:
    def __init__(self, name="machine", efi_dir=None, extra_files=(), exclude=(), prompt_seconds=5, memory=256,
                 limit=90, config=(), extra_disks=(), tftp=None, vars_file=None, instruments=(), nic_addr=None,
                 smbios=(), optional=(), fv_files=(), qemu_args=(), launcher_first=False, secure_boot=False,
                 replace=None):
        self.name = name
        self.efi_dir = pathlib.Path(efi_dir or DEFAULT_EFI_DIR)
        self.instruments = instruments  # names of test images from <efi_dir>/instruments/
        self.replace = dict(replace or {})  # image name -> instrument served in its place
        self.extra_files = extra_files
        self.exclude = exclude
        self.prompt_seconds = prompt_seconds
        self.memory = memory
        self.limit = limit  # hard bound on the life of this QEMU, whatever the test does
        self.config = config  # more launcher settings lines ("run=<Name>")
        self.extra_disks = extra_disks
        self.tftp = tftp
        self.nic_addr = nic_addr  # the NIC's PCI slot (None: the first, before the disks)
        self.vars_file = vars_file  # a store kept across machines (None: a fresh copy)
        self.smbios = smbios  # SMBIOS fields for QEMU (qemu_cmd.smbios_args)
        self.optional = optional  # optional platform images (the CSM stand-in)
        self.fv_files = fv_files  # (file GUID, name, bytes) data files in the launcher's volume
        self.qemu_args = list(qemu_args)  # more QEMU options (test devices, CD-ROM drives, cards behind a bridge)
        self.launcher_first = launcher_first  # boot index 0 for the launcher's disk
        self.secure_boot = secure_boot  # OVMF's Secure Boot build
        self.screen = Screen()
        self.log = bytearray()
        self.chunks = []  # (monotonic time, log length after it) per serial read, for the benchmarks
        self._lock = threading.Condition()
        self._proc = None
        self._serial_in = None  # file descriptors of the serial line's two FIFOs
        self._serial_out = None
        self._reader_thread = None
        self._qmp = None
        self._qmp_file = None
        self._started = None
        self._dir = None
        self._eof = False
        self.returncode = None
        self.vars_path = None

    # life cycle --------------------------------------------------------------------------------
    def start(self):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        self._dir = pathlib.Path(tempfile.mkdtemp(prefix=f"kz-{self.name}-"))
        disk = mkdisk.build_disk(self._dir / "disk.img", self.efi_dir, self.extra_files, self.exclude,
                                 instruments=self.instruments, optional=self.optional, fv_files=self.fv_files,
                                 replace=self.replace)
        vars_file = self.vars_file or qemu_cmd.fresh_vars(self._dir / "vars.fd")
        mkdisk.write_launcher_settings(vars_file, self.prompt_seconds, self.config)
        self.vars_path = pathlib.Path(vars_file)  # the store this machine writes, while it runs
        serial_base = self._dir / "serial"
        self._open_serial(serial_base)
        qmp_path = self._dir / "qmp.sock"
        extra = ["-display", "none", "-monitor", "none",
                 "-chardev", f"pipe,id=ser,path={serial_base}", "-serial", "chardev:ser",
                 "-qmp", f"unix:{qmp_path},server=on,wait=off", *self.qemu_args]
        self._started = time.monotonic()
        self._proc = subprocess.Popen(qemu_cmd.command(disk, vars_file, self.memory, extra, self.extra_disks, self.tftp,
                                                      nic_addr=self.nic_addr, smbios=self.smbios,
                                                      launcher_first=self.launcher_first, secure_boot=self.secure_boot),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._qmp = self._connect(qmp_path)
        self._qmp_file = self._qmp.makefile("rwb")
        self._qmp_file.readline()  # greeting
        self._qmp_call("qmp_capabilities")
        self._reader_thread = threading.Thread(target=self._reader, daemon=True)
        self._reader_thread.start()
        threading.Thread(target=self._watchdog, daemon=True).start()
        return self

    def _connect(self, path):
        deadline = time.monotonic() + 20
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(str(path))
                return s
            except OSError:
                s.close()
                if self._proc.poll() is not None or time.monotonic() > deadline:
                    # A QEMU still waiting (for example on a socket path too long to bind) would
                    # keep stderr open for ever.
                    self._proc.kill()
                    raise RuntimeError(f"QEMU did not come up: {self._proc.stderr.read().decode(errors='replace')}")
                time.sleep(0.05)

    def _open_serial(self, base):
        """The serial line as two FIFOs (<base>.in, <base>.out) rather than a socket: OVMF's serial
        driver gives up on a write the line has not taken within its timeout and drops the text,
        and a socket holds only a few hundred of QEMU's one-byte writes, so a reader that paused
        for half a second lost screen output. A pipe enlarged to 1 MiB holds minutes of it. Both
        ends are opened read-write so neither open waits for QEMU."""
        for end in ("in", "out"):
            os.mkfifo(f"{base}.{end}")
        self._serial_out = os.open(f"{base}.out", os.O_RDWR | os.O_NONBLOCK)
        self._serial_in = os.open(f"{base}.in", os.O_RDWR)
        try:
            fcntl.fcntl(self._serial_out, _F_SETPIPE_SZ, 1 << 20)
        except OSError:
            pass  # a lower limit in /proc/sys/fs/pipe-max-size: the default 64 KiB still holds a screen

    def _reader(self):
        # This end is read-write, so the pipe never reports its end: QEMU's exit does.
        while True:
            try:
                ready, _, _ = select.select([self._serial_out], [], [], 0.2)
            except (OSError, ValueError):
                ready = []
            data = b""
            if ready:
                try:
                    data = os.read(self._serial_out, 65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
            elif self._proc.poll() is None:
                continue
            with self._lock:
                if not data:
                    self._eof = True
                    self._lock.notify_all()
                    return
                self.log += data
                self.chunks.append((time.monotonic(), len(self.log)))
                self.screen.feed(data)
                self._follow_mode(len(data))
                self._lock.notify_all()

    def _follow_mode(self, new_bytes):
        """Resizes the screen to the last "mode=WxH" in the log; the marker may span two reads."""
        tail = bytes(self.log[max(0, len(self.log) - new_bytes - _MODE_MAX):])
        found = None
        for found in _MODE.finditer(tail):
            pass
        if found:
            cols, rows = int(found.group(1)), int(found.group(2))
            if (self.screen._screen.columns, self.screen._screen.lines) != (cols, rows):
                self.screen.resize(cols, rows)

    def _watchdog(self):
        try:
            self._proc.wait(timeout=self.limit)
        except subprocess.TimeoutExpired:
            self._proc.kill()

    def elapsed(self):
        return time.monotonic() - self._started

    def close(self):
        if self._proc and self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()
        for s in (self._qmp_file, self._qmp):
            try:
                s and s.close()
            except OSError:
                pass
        if self._reader_thread:
            self._reader_thread.join(timeout=5)  # it ends once QEMU has; the descriptors go after it
        for fd in (self._serial_in, self._serial_out):
            if fd is not None:
                os.close(fd)
        self._serial_in = self._serial_out = None
        if self._started is not None:
            (ARTIFACTS / f"{self.name}.serial.log").write_bytes(bytes(self.log))
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # output ------------------------------------------------------------------------------------
    def plain_log(self):
        """Serial output without terminal control sequences."""
        with self._lock:
            return _ANSI.sub(b"", bytes(self.log)).decode("cp437")

    def wait_for(self, text, timeout=30):
        """Waits until `text` (str or compiled regex) appears in the serial output; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.plain_log()
            m = text.search(log) if hasattr(text, "search") else (text in log and text)
            if m:
                return m
            if self._eof:
                raise Timeout(f"{self.name}: QEMU closed the serial line before {text!r}\n{log[-2000:]}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"{self.name}: no {text!r} within {timeout} s\n{log[-2000:]}")
            with self._lock:
                self._lock.wait(min(left, 0.2))

    def wait_screen(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                rows = self.screen.text()
            if any(text in r for r in rows):
                return rows
            if time.monotonic() > deadline:
                raise Timeout(f"{self.name}: {text!r} not on screen within {timeout} s\n" + "\n".join(rows))
            with self._lock:
                self._lock.wait(0.2)

    def wait_highlighted(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                lines = self.screen.highlighted()
            if any(text in r for r in lines):
                return lines
            if time.monotonic() > deadline:
                raise Timeout(f"{self.name}: {text!r} not highlighted within {timeout} s: {lines}")
            with self._lock:
                self._lock.wait(0.2)

    def text(self):
        with self._lock:
            return self.screen.text()

    def highlighted(self):
        with self._lock:
            return self.screen.highlighted()

    # input -------------------------------------------------------------------------------------
    def key(self, *names, gap=0.15):
        """Types keys by name ("down", "f9", "f12"...) or literal text."""
        for name in names:
            if name in QMP_KEYS:
                self.send_key(QMP_KEYS[name])
            elif name in SERIAL_KEYS:
                self._write_serial(SERIAL_KEYS[name])
                if name == "esc-serial":
                    time.sleep(ESC_SETTLE)
            else:
                self._write_serial(name.encode())
            time.sleep(gap)

    def _write_serial(self, data):
        while data:
            data = data[os.write(self._serial_in, data):]

    def send_key(self, *qcodes):
        self._qmp_call("send-key", keys=[{"type": "qcode", "data": q} for q in qcodes])

    # QMP ---------------------------------------------------------------------------------------
    def _qmp_call(self, cmd, **args):
        msg = {"execute": cmd}
        if args:
            msg["arguments"] = args
        self._qmp_file.write(json.dumps(msg).encode() + b"\n")
        self._qmp_file.flush()
        while True:
            reply = json.loads(self._qmp_file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {cmd}: {reply['error']}")

    def screenshot(self, name):
        """Saves the display as build/e2e/<name>.png and returns the path."""
        from PIL import Image

        ppm = self._dir / f"{name}.ppm"
        self._qmp_call("screendump", filename=str(ppm))
        out = ARTIFACTS / f"{name}.png"
        Image.open(ppm).save(out)
        return out

    def wait_exit(self, timeout=30):
        try:
            self.returncode = self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.name}: QEMU still running after {timeout} s\n{self.plain_log()[-2000:]}")
        return self.returncode
