"""`make run` as a user meets it: its own command line in a pseudo-terminal, the QEMU monitor
muxed onto the console (Ctrl-A C, Ctrl-A X) and the demo boot options it seeds."""

import codecs
import json
import os
import pathlib
import pty
import re
import subprocess
import sys
import threading
import time

import pytest

import harness
from setup_browser import select as select_item, wait_page

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "Tools" / "qemu" / "run.py"
_ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
_MODE = re.compile(rb"mode=(\d{1,4})x(\d{1,4})\D")


class RunTerminal:
    """Tools/qemu/run.py on a pseudo-terminal, as `make run` starts it."""

    def __init__(self, work, *args):
        if not (harness.DEFAULT_EFI_DIR / "demo" / "DemoLoader.efi").exists():
            pytest.skip("demo loader not built")
        self.fd, slave = pty.openpty()
        self.proc = subprocess.Popen(
            [sys.executable, str(RUN), "--efi-dir", str(harness.DEFAULT_EFI_DIR), "--work-dir", str(work),
             "--prompt-seconds", "30", "--timeout", "150", *args],
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.out = bytearray()
        self.work = pathlib.Path(work)
        # The terminal speaks VT-UTF8; the screen follows the launcher's mode line as the
        # harness does, so the form-browser helpers can read it.
        self.screen = harness.Screen()
        self._lock = threading.Lock()
        self._utf8 = codecs.getincrementaldecoder("utf-8")(errors="replace")

        self._closed = False
        threading.Thread(target=self._reader, daemon=True).start()

    def text(self):
        with self._lock:
            raw = bytes(self.out)
        return _ANSI.sub("", raw.decode("utf-8", errors="replace"))

    def _reader(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the other side closed
                data = b""
            if not data:
                self._closed = True
                return
            with self._lock:
                self.out += data
                modes = _MODE.findall(bytes(self.out[-4000:]))
                if modes:
                    cols, rows = int(modes[-1][0]), int(modes[-1][1])
                    if (self.screen._screen.columns, self.screen._screen.lines) != (cols, rows):
                        self.screen.resize(cols, rows)
                self.screen._stream.feed(self._utf8.decode(data))

    def _pump(self, wait):
        time.sleep(wait)
        return not self._closed

    def wait_for(self, needle, timeout=60, after=0):
        deadline = time.monotonic() + timeout
        while needle not in self.text()[after:]:
            if time.monotonic() > deadline or (not self._pump(0.2) and self.proc.poll() is not None):
                raise harness.Timeout(f"no {needle!r}\n{self.text()[-2000:]}")
        return self.text().index(needle, after)

    def send(self, data, gap=0.3):
        os.write(self.fd, data)
        time.sleep(gap)

    def wait_exit(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._pump(0.2)
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)
        (harness.ARTIFACTS / f"make-run-{self.work.name}.pty.log").write_bytes(bytes(self.out))


class BrowserView:
    """The terminal's screen as the form-browser helpers of the Setup tests read it."""

    # VT-UTF8 keys: function keys are ESC and a digit (F10 is ESC 0); a lone ESC is held by the
    # terminal driver until its escape timeout.
    KEYS = {"down": b"\x1b[B", "up": b"\x1b[A", "enter": b"\r", " ": b" ", "esc": b"\x1b", "f10": b"\x1b0", "y": b"y"}

    def __init__(self, t):
        self.t = t
        self.screen = t.screen
        self._lock = t._lock

    def text(self):
        with self._lock:
            return self.screen.text()

    def key(self, name):
        self.t.send(self.KEYS[name], gap=harness.ESC_SETTLE if name == "esc" else 0.3)


def test_monitor_keys_reach_f12_and_ctrl_a_x_quits(tmp_path):
    harness.ARTIFACTS.mkdir(parents=True, exist_ok=True)
    t = RunTerminal(tmp_path)
    try:
        t.wait_for("[kz] launcher ready", timeout=90)
        t.wait_for("Ctrl-A C, then sendkey f11 or sendkey f12")
        t.send(b"\x01c")
        t.wait_for("(qemu)")
        t.send(b"sendkey f12\r")
        t.send(b"\x01c")
        # The network Boot Menu lists only OVMF's PXE option for the demo NIC.
        t.wait_for("UEFI N/W - ", timeout=40)
        t.send(b"\x01x")
        assert t.wait_exit() == 0
    finally:
        t.close()


def test_setup_save_resets_and_the_change_is_kept(tmp_path):
    """Startup Menu, F10 into Setup, "Network (PXE) Boot" off and saved: leaving the page resets
    the machine, which comes back to the prompt on the same store with the setting kept."""
    if not harness.KZVARS.exists():
        pytest.skip("kzvars not built (make host)")
    harness.ARTIFACTS.mkdir(parents=True, exist_ok=True)
    t = RunTerminal(tmp_path)
    try:
        t.wait_for("[kz] launcher ready", timeout=90)
        t.send(b"\x1b", gap=harness.ESC_SETTLE)
        t.wait_for("Startup Menu", timeout=30)
        t.send(b"\x1b0")  # F10: BIOS Setup
        m = BrowserView(t)
        wait_page(m, "Main", "Save Changes and Exit")
        m.key("esc")
        wait_page(m, "Password Settings", "System Management Command")
        m.key("esc")
        wait_page(m, "Advanced", "Boot Options")
        select_item(m, "Boot Options")
        m.key("enter")
        wait_page(m, "Boot Options", "Startup Delay")
        select_item(m, "Network (PXE) Boot")
        m.key(" ")
        time.sleep(1.5)
        m.key("f10")
        t.wait_for("Save configuration changes?", timeout=15)
        m.key("y")
        time.sleep(3.0)
        ready = t.text().count("[kz] launcher ready")
        last = t.text().rindex("[kz] launcher ready")
        for _ in range(3):  # the sub-page, then the form set: the machine resets
            m.key("esc")
            time.sleep(2.0)
            if "[kz] launcher start" in t.text()[last:]:
                break
        t.wait_for("[kz] launcher start", timeout=90, after=last)
        t.wait_for("[kz] launcher ready", timeout=90, after=t.text().rindex("[kz] launcher start"))
        assert t.proc.poll() is None, "a reset restarts the machine under make run"
        assert t.text().count("[kz] launcher ready") == ready + 1
        t.send(b"\x01x")
        assert t.wait_exit() == 0
    finally:
        t.close()
    report = json.loads(subprocess.run([str(harness.KZVARS), "--json", str(tmp_path / "OVMF_VARS.fd")], check=True,
                                       capture_output=True, text=True).stdout)
    assert report["maker_tables"]["KZ_BootOptions"]["network_boot"] == 0, report["maker_tables"]


def test_demo_machine_has_a_management_engine_and_empty_has_none(tmp_path):
    # The store run.py seeds gives the agent a ready engine: its prompt line, and F6 typed the
    # VT-UTF8 way (ESC 6) reaches its hotkey.
    t = RunTerminal(tmp_path / "demo")
    try:
        t.wait_for("Press [F6] to enter the MEBx Setup Menu.", timeout=90)
        start = t.wait_for("Press ESC for Startup Menu")
        t.send(b"\x1b6")
        t.wait_for("[me] policy flags=0x00000810", after=start)
        t.send(b"q")
        assert t.wait_exit() == 0
    finally:
        t.close()
    bare = RunTerminal(tmp_path / "empty", "--empty")
    try:
        bare.wait_for("Press ESC for Startup Menu", timeout=90)
        bare.send(b"q")
        assert bare.wait_exit() == 0
        assert "MEBx" not in bare.text() and "[me]" not in bare.text()
    finally:
        bare.close()
