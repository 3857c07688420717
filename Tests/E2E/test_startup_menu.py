"""Startup Menu in OVMF: its items and hotkeys, the applications it starts with their load
options, the administrator password, the language list and System Restore from a GPT recovery
partition."""

import os
import pathlib
import re
import subprocess
import time

import pytest

from conftest import ADMIN_SEEDED, harness, record, with_admin_password
from setup_browser import style_of, wait_page

READY = "[kz] launcher ready"
TITLE = "Startup Menu"
ITEMS = ["Continue Boot", "System Information (F1)", "System Diagnostics (F2)",
         "3rd Party Option ROM Management (F3)", "Boot Menu (F9)", "BIOS Setup (F10)", "System Restore (F11)",
         "Update System BIOS"]
# Without KzSetup the machine starts sooner; the menu then has no language item.
NO_SETUP = ("KzSetup",)
EFI = harness.DEFAULT_EFI_DIR
WINRE_TYPE = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"


def open_menu(m):
    m.wait_for(READY, timeout=40)
    sent = time.monotonic()
    m.key("esc")
    m.wait_screen(ITEMS[-1], timeout=30)
    return time.monotonic() - sent


def app_line(m, name, timeout=30):
    """The last complete options line of the stand-in application `name`."""
    line = re.compile(rf"\[kz\] app {re.escape(name)} options size=\d+ bytes=[0-9A-F]*\r?\n")
    m.wait_for(line, timeout=timeout)
    return line.findall(m.plain_log())[-1].strip()


def test_menu_shows_items_and_continue_boot_continues(boot):
    # The timed variant, for its start-up line; the product prints none.
    m = boot(exclude=NO_SETUP, prompt_seconds=2, replace=harness.TIMED_MENUS)
    seconds = open_menu(m)
    record("startup_menu_key_to_drawn_s", f"{seconds:.2f}")
    text = "\n".join(m.text())
    assert TITLE in text
    for item in ITEMS:
        assert item in text
    assert m.highlighted() == ["Continue Boot"]
    before = m.plain_log().count(READY)
    m.key("enter")
    # The menu reports its start-up timing once the first menu call has returned.
    ready = m.wait_for(re.compile(r"\[kz\] startup menu ready t=(\d+) after us=(\d+)"), timeout=20)
    record("startup_menu_start_to_ready_ms", f"{int(ready.group(2)) / 1000:.1f}")
    m.wait_for("[kz] continue boot", timeout=40)
    assert m.plain_log().count(READY) > before


@pytest.mark.parametrize("keys,name,options", ids=["f2", "f3", "update"], argvalues=[
    (["f2"], "System Diagnostics", "size=0 bytes="),
    (["f3"], "3rd Party Option ROM Management", "size=0 bytes="),
    (["end", "enter"], "System BIOS Update", "size=24 bytes=17" + "00" * 23),
])
def test_entries_start_their_applications_with_load_options(boot, keys, name, options):
    m = boot(exclude=NO_SETUP, name=f"pom-{keys[0]}")
    open_menu(m)
    m.key(*keys)
    assert app_line(m, name).endswith(options)
    m.wait_screen(ITEMS[-1])  # back in the menu


def test_f1_and_f10_start_setup_with_1_and_2(boot):
    # The diagnostics stand-in takes the Setup application's place so its options can be seen.
    m = boot(exclude=NO_SETUP, extra_files=[("/KZ/FV/SetupApp.efi", EFI / "Diagnostics.efi")])
    open_menu(m)
    for key, byte in (("f1", "31"), ("f10", "32")):
        n = m.plain_log().count("[kz] app System Diagnostics options")
        m.key(key)
        deadline = time.monotonic() + 30
        while m.plain_log().count("[kz] app System Diagnostics options") == n:
            assert time.monotonic() < deadline, m.plain_log()[-1500:]
            time.sleep(0.1)
        assert app_line(m, "System Diagnostics").endswith(f"size=1 bytes={byte}")
        m.wait_screen(ITEMS[-1])


def test_f9_starts_the_boot_menu_and_esc_returns(boot):
    m = boot(exclude=NO_SETUP)
    open_menu(m)
    m.key("f9")
    m.wait_screen("Boot from file", timeout=30)
    m.key("esc")
    m.wait_screen(ITEMS[-1], timeout=30)
    assert TITLE in "\n".join(m.text())


def test_admin_password_guards_setup(boot):
    m = boot(**with_admin_password("Adm1n", exclude=NO_SETUP,
                                   extra_files=[("/KZ/FV/SetupApp.efi", EFI / "Diagnostics.efi")]))
    m.wait_for(ADMIN_SEEDED, timeout=40)
    open_menu(m)
    m.key("f10")
    m.wait_screen("Administrator Password", timeout=20)
    m.key("wrong", "enter")
    m.wait_screen(ITEMS[-1], timeout=30)
    assert "[kz] app System Diagnostics" not in m.plain_log()
    m.key("f10")
    m.wait_screen("Administrator Password", timeout=20)
    m.key("Adm1n", "enter")
    assert app_line(m, "System Diagnostics", timeout=40).endswith("size=1 bytes=32")
    assert "Adm1n" not in m.plain_log()


def test_f1_shows_system_information_only_and_esc_returns_to_the_menu(boot):
    # With an administrator password set: System Information asks for none.
    m = boot(**with_admin_password("Adm1n", limit=200))
    m.wait_for(ADMIN_SEEDED, timeout=40)
    open_menu(m)
    m.key("f1")
    m.wait_screen("Product Name", timeout=90)
    m.screenshot("startup-menu-f1-system-information")
    shown = len(m.plain_log())
    m.key("esc")
    m.wait_screen("Continue Boot", timeout=60)
    time.sleep(3)
    text = "\n".join(m.text())
    assert TITLE in text and "System Information (F1)" in text
    after = m.plain_log()[shown:]
    for page in ("Save Changes and Exit", "Password Settings", "3rd Party Option ROM Management\n"):
        assert page not in after, f"{page!r} opened after System Information"
    assert "Administrator Password" not in m.plain_log()


def test_f10_asks_once_and_setup_opens_unlocked(boot):
    m = boot(**with_admin_password("Adm1n", limit=200))
    m.wait_for(ADMIN_SEEDED, timeout=40)
    open_menu(m)
    m.key("f10")
    m.wait_screen("Administrator Password", timeout=20)
    m.key("Adm1n", "enter")
    # Asked again, Setup would wait on a second prompt instead of showing its pages.
    wait_page(m, "Main", "Save Changes and Exit")
    m.screenshot("startup-menu-f10-setup-unlocked")
    assert m.plain_log().count("Enter the BIOS administrator password") == 1
    assert style_of(m, "Update System BIOS") == "normal", "the settings are unlocked"
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    assert style_of(m, "Change BIOS Administrator Password") in ("normal", "selected")
    assert style_of(m, "System Management Command") == "normal"
    assert "Adm1n" not in m.plain_log()


def test_f9_asks_for_the_admin_password_when_security_option_12_is_set(boot):
    # The test disk sets KZ_SecurityOptions byte 12 before the prompt, as Setup would.
    m = boot(**with_admin_password("Adm1n", exclude=NO_SETUP, config=["run=MenuTestSettings"],
                                   instruments=("MenuTestSettings",), extra_files=[("/KZ/MENUSET.BIN", bytes([12, 1]))]))
    m.wait_for(ADMIN_SEEDED, timeout=40)
    m.wait_for("[kz] menu test settings status=0x0000000000000000", timeout=40)
    open_menu(m)
    m.key("f9")
    m.wait_screen("Administrator Password", timeout=20)
    m.key("wrong", "enter")
    m.wait_screen(ITEMS[-1], timeout=30)
    time.sleep(2)
    assert "Boot from file" not in m.plain_log()
    assert "[kz] started BootPicker" not in m.plain_log()
    m.key("f9")
    m.wait_screen("Administrator Password", timeout=20)
    m.key("Adm1n", "enter")
    m.wait_screen("Boot from file", timeout=30)
    assert "Adm1n" not in m.plain_log()


def test_language_list_redraws_the_menu(boot):
    m = boot()
    open_menu(m)
    m.key("end", "up")  # "Select Language" sits just above the last item
    m.wait_highlighted("Select Language")
    m.key("enter")
    m.wait_screen("Keyboard layout will be changed", timeout=20)
    m.key("down")  # index 1: Deutsch
    m.wait_highlighted("Deutsch")
    m.key("enter")
    rows = m.wait_screen("Systeminformationen (F1)", timeout=30)
    text = "\n".join(rows)
    assert "Start fortsetzen" in text and "Continue Boot" not in text


def choose_language(m, name):
    m.key("end", "up")  # "Select Language" sits just above the last item
    m.wait_highlighted("Select Language")
    m.key("enter")
    m.wait_screen("Keyboard layout will be changed", timeout=20)
    m.key("down")  # index 1: Deutsch
    m.wait_highlighted(name)
    m.key("enter")


def test_language_chosen_again_after_a_restart_takes_effect(boot, tmp_path):
    # OVMF sets a PlatformLang outside its own list back to en-US at power-on, as a power cut
    # between the two language writes leaves them: the menu shows English while the remembered
    # index still says Deutsch. The next start must take the shown language for the current one.
    store = harness.qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(vars_file=store)
    open_menu(m)
    choose_language(m, "Deutsch")
    m.wait_screen("Systeminformationen (F1)", timeout=30)
    m.key("home")
    m.wait_highlighted("Start fortsetzen")  # Continue Boot
    m.key("enter")
    m.wait_for("[kz] continue boot", timeout=40)
    m.close()  # the store keeps what was written

    m = boot(vars_file=store)
    open_menu(m)
    assert "Continue Boot" in "\n".join(m.text())
    choose_language(m, "Deutsch")
    rows = m.wait_screen("Systeminformationen (F1)", timeout=30)
    assert "Continue Boot" not in "\n".join(rows)


def gpt_disk(path, loader):
    size_mib = 40
    with open(path, "wb") as f:
        f.truncate(size_mib * 1024 * 1024)
    subprocess.run(["sgdisk", "-n", "1:2048:+30M", "-t", f"1:{WINRE_TYPE}", str(path)], check=True,
                   stdout=subprocess.DEVNULL)
    offset = 2048 * 512
    # The file system fills the partition, not the rest of the image: mkfs warns, rightly so.
    subprocess.run(["mkfs.vfat", "--offset", "2048", "-n", "RECOVERY", str(path), str(30 * 1024)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    img = f"{path}@@{offset}"
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for d in ("::/EFI", "::/EFI/Microsoft", "::/EFI/Microsoft/Boot"):
        subprocess.run(["mmd", "-i", img, d], check=True, env=env)
    subprocess.run(["mcopy", "-i", img, str(loader), "::/EFI/Microsoft/Boot/bootmgfw.efi"], check=True, env=env)


def test_f11_starts_the_recovery_boot_manager(boot, monkeypatch, tmp_path):
    disk = tmp_path / "recovery.img"
    gpt_disk(disk, EFI / "Diagnostics.efi")
    command = harness.qemu_cmd.command

    def with_recovery_disk(*a, **kw):
        return command(*a, **kw) + ["-drive", f"if=virtio,format=raw,file={disk}"]

    monkeypatch.setattr(harness.qemu_cmd, "command", with_recovery_disk)
    m = boot(exclude=NO_SETUP)
    open_menu(m)
    m.send_key("f11")
    line = app_line(m, "System Diagnostics", timeout=40)
    # " /RecoveryBCD" in UCS-2 with its terminator: 28 bytes, the first 16 shown.
    assert line.split("size=")[1].startswith("28 bytes=20002F00520065006300")
