"""`make run` as a user meets it: its own command line in a pseudo-terminal, the QEMU monitor
muxed onto the console (Ctrl-A C, Ctrl-A X) and the demo boot options it seeds."""

import os
import pathlib
import pty
import re
import select
import subprocess
import sys
import time

import pytest

import harness

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "Tools" / "qemu" / "run.py"
_ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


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

    def text(self):
        return _ANSI.sub("", self.out.decode("utf-8", errors="replace"))

    def _pump(self, wait):
        ready, _, _ = select.select([self.fd], [], [], wait)
        if ready:
            try:
                self.out += os.read(self.fd, 65536)
            except OSError:  # the other side closed
                return False
        return True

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
        (harness.ARTIFACTS / "make-run.pty.log").write_bytes(bytes(self.out))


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
