#!/usr/bin/python3
"""Boots the demo machine of `make run` through the e2e harness and saves pictures of the
graphics console (QMP screendump) to docs/screens/: the power-on prompt, the Boot Menu (normal
and network), the file explorer, the Startup Menu, each Setup form set's entry page, and the
Startup Menu in German.

OVMF's graphics console has glyphs for Latin letters only: a Japanese page draws as empty
cells there. The Japanese page would come from the serial terminal in VT-UTF8 instead, drawn
with a font that has Japanese glyphs; without such a font on the machine it is left out (the
script says so).

The pictures are 16-colour palette PNGs (the text console uses no more), so they stay small.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import time

from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "Tests" / "E2E"))
import harness  # noqa: E402
import qemu_cmd  # noqa: E402
import run  # noqa: E402
from setup_browser import PAGE_TIMEOUT, wait_page  # noqa: E402

READY = re.compile(r"\[kz\] launcher ready")
STARTUP_LAST = "Update System BIOS"


class Shots:
    def __init__(self, machine, out):
        self.m = machine
        self.out = out
        self.saved = []

    def take(self, name, settle=1.5):
        time.sleep(settle)  # the graphics console is drawn beside the serial one
        png = self.m.screenshot(f"screens-{name}")
        image = Image.open(png).convert("RGB").quantize(colors=16)
        dest = self.out / f"{name}.png"
        image.save(dest, optimize=True)
        self.saved.append(dest)
        print(f"[screens] {dest} {dest.stat().st_size} bytes", flush=True)


def ready_count(m):
    return len(READY.findall(m.plain_log()))


def back_at_prompt(m, before, timeout=60):
    deadline = time.monotonic() + timeout
    while ready_count(m) <= before:
        if time.monotonic() > deadline:
            raise harness.Timeout(f"prompt did not come back\n{m.plain_log()[-1500:]}")
        time.sleep(0.2)


def choose(m, text, limit=30):
    m.wait_screen(text)
    m.key("home")
    for _ in range(limit):
        if any(text in h for h in m.highlighted()):
            m.key("enter")
            return
        before = m.highlighted()
        m.key("down")
        deadline = time.monotonic() + 3
        while m.highlighted() == before and time.monotonic() < deadline:
            time.sleep(0.05)
    raise harness.Timeout(f"could not highlight {text!r}: {m.highlighted()}")


def boot_menus(s):
    m = s.m
    m.wait_for(READY, timeout=60)
    m.wait_screen("Press ESC for Startup Menu")
    s.take("power-on-prompt")

    before = ready_count(m)
    m.key("f9")
    m.wait_screen("Boot from file", timeout=40)
    s.take("boot-menu")
    choose(m, "Boot from file")
    m.wait_screen("Select a file system", timeout=30)
    m.key("enter")
    choose(m, "EFI\\")
    m.wait_screen("DEMOOS\\", timeout=30)
    s.take("file-explorer")
    # One Esc a folder up, one for the list of file systems, one out: an Esc too many would reach
    # the prompt and start the Startup Menu.
    for _ in range(6):
        m.key("esc")
        try:
            back_at_prompt(m, before, timeout=3)
            break
        except harness.Timeout:
            pass
    back_at_prompt(m, before)

    before = ready_count(m)
    m.key("f12")
    m.wait_screen("Network (PXE) Boot Menu", timeout=60)
    s.take("boot-menu-network")
    m.key("esc")
    back_at_prompt(m, before)


def startup_menu_and_setup(s):
    m = s.m
    m.key("esc")
    m.wait_screen(STARTUP_LAST, timeout=40)
    s.take("startup-menu")

    before = ready_count(m)
    m.key("f10")
    for name, title, marker in (("setup-main", "Main", "Save Changes and Exit"),
                                ("setup-security", "Password Settings", "System Management Command"),
                                ("setup-advanced", None, "Advanced"),
                                ("setup-uefi-drivers", "UEFI Drivers", "3rd Party Option ROM Management")):
        if title:
            wait_page(m, title, marker, timeout=PAGE_TIMEOUT)
        else:
            m.wait_screen(marker, timeout=PAGE_TIMEOUT)
        s.take(name, settle=2.0)
        m.key("esc")
    # Leaving Setup without a change comes back to the Startup Menu or to the prompt.
    deadline = time.monotonic() + 60
    while not any(STARTUP_LAST in r for r in m.text()):
        if ready_count(m) > before:
            time.sleep(1.0)
            m.key("esc")
            m.wait_screen(STARTUP_LAST, timeout=40)
            break
        if time.monotonic() > deadline:
            raise harness.Timeout("neither the Startup Menu nor the prompt after Setup\n" + "\n".join(m.text()))
        time.sleep(0.2)


def languages(s):
    m = s.m
    open_language_list(m)
    m.key("down")  # index 1: Deutsch
    m.wait_highlighted("Deutsch")
    m.key("enter")
    m.wait_screen("Systeminformationen (F1)", timeout=30)
    s.take("startup-menu-de")



def japanese_font():
    """A font file with Japanese glyphs on this machine, or None."""
    try:
        found = subprocess.run(["fc-list", ":lang=ja", "file"], capture_output=True, text=True).stdout.split()
    except OSError:
        return None
    return found[0].rstrip(":") if found else None


def open_language_list(m):
    m.key("end", "up")  # the language item sits just above the last one
    time.sleep(1.0)
    m.key("enter")
    m.wait_screen("Keyboard layout will be changed", timeout=20)
    time.sleep(1.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=str(ROOT / "docs" / "screens"))
    ap.add_argument("--efi-dir", default=str(harness.DEFAULT_EFI_DIR))
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    work = harness.ARTIFACTS / "screens"
    work.mkdir(parents=True, exist_ok=True)

    # make run's demo machine, with OVMF's PC-ANSI terminal so the harness can read the screen.
    esp_files, disks, tftp, options = run.demo_content(work, args.efi_dir)
    store = qemu_cmd.fresh_vars(work / "OVMF_VARS.fd")
    run.seed_store(store, options, vt_utf8=False)
    with harness.Machine(name="screens", efi_dir=args.efi_dir, extra_files=esp_files, extra_disks=disks, tftp=tftp,
                         nic_addr=run.NIC_SLOT, vars_file=store, prompt_seconds=60, limit=600) as m:
        s = Shots(m, out)
        boot_menus(s)
        startup_menu_and_setup(s)
        languages(s)
    print(f"[screens] {len(s.saved)} pictures in {out}")
    if japanese_font() is None:
        print("[screens] no font with Japanese glyphs here (fc-list :lang=ja): the Japanese page is left out")


if __name__ == "__main__":
    main()
