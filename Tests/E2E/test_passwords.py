"""Setup passwords end to end: the power-on password at the launcher, and the administrator and
power-on passwords created, changed and cleared through OVMF's form browser and our dialogs."""

import time
import uuid

import pytest

import qemu_cmd
import varstore
from conftest import ADMIN_SEEDED, POWER_ON_SEEDED, with_admin_password
from setup_browser import efi_dir_with, on_screen, select, style_of, wait_page

READY = "[kz] launcher ready"
POWER_ON_TITLE = "POST Power-On Password"
HALTED = "[kz] halted: power-on password refused"
SECRETS = ("Adm1n-pass", "P0wer-on!", "wrong-1", "wrong-2", "wrong-3", "N3w-admin")


def no_secret_logged(m):
    log = m.plain_log()
    for s in SECRETS:
        assert s not in log, f"{s!r} on the serial log"


def answer_power_on(m, text, nth):
    """Waits for the nth power-on prompt (1-based) and types text."""
    deadline = time.monotonic() + 60
    while m.plain_log().count(POWER_ON_TITLE) < nth:
        assert time.monotonic() < deadline, f"no power-on prompt {nth}\n{m.plain_log()[-1500:]}"
        time.sleep(0.1)
    time.sleep(0.5)
    m.key(text, "enter")


def test_power_on_password_asks_before_the_prompt_and_halts_after_three_wrong(boot):
    m = boot(**with_admin_password("Adm1n-pass", power_on="P0wer-on!"), limit=150)
    m.wait_for(POWER_ON_SEEDED, timeout=40)
    for n, typed in enumerate(("wrong-1", "wrong-2", "wrong-3"), 1):
        answer_power_on(m, typed, n)
        assert READY not in m.plain_log(), "the prompt came before the password"
    m.wait_for(HALTED, timeout=30)
    m.wait_screen("The system is halted", timeout=10)
    time.sleep(3)
    log = m.plain_log()
    assert READY not in log and "[kz] continue boot" not in log, "a halted machine booted on"
    assert "*" * 7 in log, "the entry is masked"
    no_secret_logged(m)


@pytest.mark.parametrize("typed", ["P0wer-on!", "Adm1n-pass"])
def test_power_on_or_admin_password_opens_the_prompt(boot, typed):
    m = boot(**with_admin_password("Adm1n-pass", power_on="P0wer-on!"), name=f"poweron-{typed[0]}", limit=120)
    m.wait_for(ADMIN_SEEDED, timeout=40)
    answer_power_on(m, "wrong-1", 1)
    answer_power_on(m, typed, 2)
    m.wait_for(READY, timeout=40)
    assert HALTED not in m.plain_log()
    no_secret_logged(m)


def test_no_power_on_password_asks_nothing(boot):
    m = boot(**with_admin_password("Adm1n-pass"), limit=90)
    m.wait_for(READY, timeout=40)
    assert POWER_ON_TITLE not in m.plain_log()


# ---- through Setup: OVMF's form browser, our dialog service

ADMIN_ASKED = "Enter the BIOS administrator password"  # the Startup Menu's and Setup entry's check


def dialog(m, prompt, text, timeout=60):
    """Waits for a dialog line and answers it (an empty text is Enter alone)."""
    m.wait_screen(prompt, timeout=timeout)
    time.sleep(0.5)
    m.key(*((text,) if text else ()), "enter")
    time.sleep(1.0)


def to_security(m):
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")


def leave_setup(m, pages=3):
    """From the Security page past Advanced and UEFI Drivers: the application ends."""
    for _ in range(pages):
        m.key("esc")
        time.sleep(2.0)


def run_action(m, item):
    select(m, item)
    m.key("enter")


def save_with_f10(m):
    """A settings change ("System Management Command") saved with F10 on the Security page: the
    browser's RouteConfig then settles the password changes, and leaving the page after a save
    that changed the store resets the machine (QEMU, started without reboot, ends)."""
    select(m, "System Management Command")
    m.key(" ")
    time.sleep(1.5)
    m.key("f10")
    m.wait_screen("Save configuration changes?", timeout=15)
    m.key("y")
    time.sleep(3.0)
    for _ in range(3):
        if m._proc.poll() is not None:
            break
        m.key("esc")
        time.sleep(2.0)
    m.wait_exit(30)


MENU_GUID = uuid.UUID("3F5D1C2A-8E47-4B90-A16C-52D90E7B34C8")


def stored_record(store, name):
    """(attributes, bytes) of a password record in the store file, or None."""
    return varstore.Store(store).variables().get((name, MENU_GUID))


def test_admin_password_created_in_setup_guards_setup_and_the_boot_menu(boot, tmp_path):
    efi = efi_dir_with(tmp_path, "MenuTestSettings")
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(efi_dir=efi, vars_file=store, config=("run=SetupApp", "run=SetupApp"), limit=300)
    to_security(m)
    run_action(m, "Create BIOS Administrator Password")
    dialog(m, "Enter BIOS Administrator Password", "Adm1n-pass")
    dialog(m, "Please re-enter your password to confirm", "Adm1n-pass")
    wait_page(m, "Password Settings", "System Management Command")
    # Saved with "Save Changes and Exit" on Main, reached by a second entry into Setup: the
    # staged password already guards that entry.
    leave_setup(m)
    dialog(m, ADMIN_ASKED, "Adm1n-pass")
    wait_page(m, "Main", "Save Changes and Exit")
    run_action(m, "Save Changes and Exit")
    assert m.wait_exit(60) == 0, "the save resets the machine (QEMU runs without reboot)"
    no_secret_logged(m)
    attrs, rec = stored_record(store, "KzAdminPassword")
    assert attrs == 0x3 and len(rec) == 56, "NV|BS, never visible to the OS"

    # After the reset: Setup entry asks, and F9 (byte 12 set as the Security page would) asks too.
    m = boot(efi_dir=efi, vars_file=store, config=("run=MenuTestSettings", "run=SetupApp"), instruments=(),
             extra_files=[("/KZ/MENUSET.BIN", bytes([12, 1]))], limit=300)
    dialog(m, ADMIN_ASKED, "Adm1n-pass")
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    assert on_screen(m, "Change BIOS Administrator Password")
    assert not on_screen(m, "Create BIOS Administrator Password")
    leave_setup(m)
    m.wait_for(READY, timeout=60)
    m.key("f9")
    dialog(m, ADMIN_ASKED, "wrong-1")
    m.wait_for("[kz] refused BootPicker", timeout=30)
    assert "[kz] starting BootPicker" not in m.plain_log()
    time.sleep(2.0)
    m.key("f9")
    dialog(m, ADMIN_ASKED, "Adm1n-pass")
    m.wait_screen("Boot from file", timeout=60)
    no_secret_logged(m)


def test_ignore_changes_and_exit_leaves_no_password(boot, tmp_path):
    efi = efi_dir_with(tmp_path, "MenuTestSettings")
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(efi_dir=efi, vars_file=store, config=("run=SetupApp", "run=SetupApp"), limit=300)
    to_security(m)
    run_action(m, "Create BIOS Administrator Password")
    dialog(m, "Enter BIOS Administrator Password", "Adm1n-pass")
    dialog(m, "Please re-enter your password to confirm", "Adm1n-pass")
    wait_page(m, "Password Settings", "System Management Command")
    leave_setup(m)
    dialog(m, ADMIN_ASKED, "Adm1n-pass")  # staged, so it holds for this boot
    wait_page(m, "Main", "Save Changes and Exit")
    run_action(m, "Ignore Changes and Exit")
    m.wait_screen("Are you sure you want to Ignore Changes and Exit?", timeout=30)
    time.sleep(1.0)
    run_action(m, "Yes")
    m.wait_exit(60)
    assert stored_record(store, "KzAdminPassword") is None

    m = boot(efi_dir=efi, vars_file=store, config=("run=MenuTestSettings",),
             extra_files=[("/KZ/MENUSET.BIN", bytes([12, 1]))], limit=120)
    m.wait_for(READY, timeout=60)
    m.key("f9")
    m.wait_screen("Boot from file", timeout=60)
    assert ADMIN_ASKED not in m.plain_log()
    no_secret_logged(m)


def test_change_then_clear_the_admin_password(boot, tmp_path):
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(**with_admin_password("Adm1n-pass", config=("run=SetupApp",)), vars_file=store, limit=300)
    dialog(m, ADMIN_ASKED, "Adm1n-pass")
    to_security(m)
    run_action(m, "Change BIOS Administrator Password")
    dialog(m, "Please type in your old password", "Adm1n-pass")
    dialog(m, "Please type in your new password", "N3w-admin")
    dialog(m, "Please re-enter your password to confirm", "N3w-admin")
    wait_page(m, "Password Settings", "System Management Command")
    save_with_f10(m)

    # The new one opens Setup; two empty entries clear it.
    m = boot(vars_file=store, config=("run=SetupApp",), limit=300)
    dialog(m, ADMIN_ASKED, "Adm1n-pass")
    wait_page(m, "Main", "Save Changes and Exit")
    assert style_of(m, "Update System BIOS") == "grayed", "the old password unlocks nothing"
    m.close()
    m = boot(vars_file=store, config=("run=SetupApp",), limit=300)
    dialog(m, ADMIN_ASKED, "N3w-admin")
    to_security(m)
    run_action(m, "Change BIOS Administrator Password")
    dialog(m, "Please type in your old password", "N3w-admin")
    dialog(m, "Please type in your new password", "")
    dialog(m, "Please re-enter your password to confirm", "")
    wait_page(m, "Password Settings", "System Management Command")
    save_with_f10(m)
    assert stored_record(store, "KzAdminPassword") is None

    m = boot(vars_file=store, config=("run=MenuTestSettings",), instruments=("MenuTestSettings",),
             extra_files=[("/KZ/MENUSET.BIN", bytes([12, 1]))], limit=120)
    m.wait_for(READY, timeout=60)
    m.key("f9")
    m.wait_screen("Boot from file", timeout=60)
    assert ADMIN_ASKED not in m.plain_log()
    no_secret_logged(m)


def test_power_on_password_from_setup_with_the_policy_lines(boot, tmp_path):
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(vars_file=store, config=("run=SetupApp",), limit=300)
    to_security(m)
    run_action(m, "Create POST Power-On Password")
    dialog(m, "Enter POST Power-On Password", "short1")
    dialog(m, "Please re-enter your password to confirm", "short1")
    rows = m.wait_screen("Password Policies", timeout=30)
    screen = "\n".join(rows)
    for line in ("Error : Doesn't meet the Password Policy requirements",
                 "Please select another password that meets all of the following criteria",
                 "Password Minimum Length  : 8 characters"):
        assert line in screen, screen
    m.key("enter")
    wait_page(m, "Password Settings", "System Management Command")
    run_action(m, "Create POST Power-On Password")
    dialog(m, "Enter POST Power-On Password", "P0wer-on!")
    dialog(m, "Please re-enter your password to confirm", "P0wer-on!")
    wait_page(m, "Password Settings", "System Management Command")
    save_with_f10(m)
    assert stored_record(store, "KzPowerOnPassword")[0] == 0x3

    m = boot(vars_file=store, limit=150)
    for n, typed in enumerate(("wrong-1", "wrong-2", "wrong-3"), 1):
        answer_power_on(m, typed, n)
    m.wait_for(HALTED, timeout=30)
    assert READY not in m.plain_log()
    no_secret_logged(m)
