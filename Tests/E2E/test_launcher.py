"""Power-on path: drivers from the virtual firmware volume, hotkeys, clean power-off."""

import re
import threading
import time

from conftest import ADMIN_SEEDED, admin_record, harness, record, with_admin_password

READY = "[kz] launcher ready"
ASKED = "Administrator Password"
SETTINGS_DONE = "[kz] menu test settings status=0x0000000000000000"
VOLUME_GUID = "C0C724DE-05D2-45CF-A548-C6F784CFA097"


def ready_count(m):
    return m.plain_log().count(READY)


def wait_back_at_prompt(m, before, timeout=30):
    deadline = time.monotonic() + timeout
    while ready_count(m) <= before:
        if time.monotonic() > deadline:
            raise harness.Timeout(f"launcher prompt did not come back\n{m.plain_log()[-1500:]}")
        time.sleep(0.1)


def test_drivers_start_from_virtual_volume_and_q_powers_off(boot):
    m = boot()
    m.wait_for(READY, timeout=40)
    record("qemu_start_to_prompt_s", f"{m.elapsed():.2f}")
    log = m.plain_log()
    assert re.search(r"\[kz\] fv installed files=\d+ status=0x0", log)
    # The services driver first, then the deliverable drivers, each loaded by FvFile.
    started = re.findall(r"\[kz\] started (\w+) status=0x(\w+)", log)
    assert started[0] == ("PlatformServices", "0")
    assert ("KzSetup", "0") in started and ("MgmtBootAgent", "0") in started
    m.wait_screen("Press ESC for Startup Menu, F9 Boot Menu, F12 Network Boot")
    m.key("q")
    m.wait_for("[kz] power off: requested")
    assert m.wait_exit() == 0


def test_prompt_timeout_continues_boot_through_boot_next_then_powers_off(boot):
    # Another party set BootNext to an application that powers off once it has run.
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    options = "0100|1|SELF/\\KZ\\APPS\\PROBE.EFI|Probe Off|off\r\nnext|0100\r\n"
    m = boot(prompt_seconds=1, config=["run=OptionWriter"], instruments=["OptionWriter"],
             extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/OPTIONS.TXT", options.encode())])
    m.wait_for("[kz] continue boot: Boot0100 Probe Off", timeout=40)
    m.wait_for(re.compile(r"\[probe\] started bootcurrent=0100 .* options=off"))
    assert m.wait_exit() == 0


def test_prompt_timeout_with_nothing_bootable_powers_off(boot):
    # Only the launcher's own disk and options that cannot boot here: it skips itself, tries the
    # rest, then ends the session.
    options = "attr|Shell|0\r\n"
    m = boot(prompt_seconds=1, config=["run=OptionWriter"], instruments=["OptionWriter"], extra_files=[("/KZ/OPTIONS.TXT", options.encode())])
    m.wait_for("[kz] continue boot", timeout=40)
    m.wait_for("[kz] power off: nothing booted", timeout=40)
    log = m.plain_log()
    own = re.search(r"launcher ready t=\d+ gop=\S+ bootcurrent=(\w+)", log).group(1)
    assert f"continue boot: Boot{own} " not in log
    assert m.wait_exit() == 0


def test_hotkeys_start_applications_by_file_guid(boot):
    # DialogDemo stands in for BootPicker so the load options of each start can be seen.
    m = boot(extra_files=[("/KZ/FV/BootPicker.efi", harness.INSTRUMENTS_DIR / "DialogDemo.efi")])
    m.wait_for(READY, timeout=40)
    cases = [
        # key, application started, load options it must receive (None: not observable)
        ("esc", "PowerOnMenu", None),
        ("f9", "BootPicker", "size=0 bytes="),
        ("f12", "BootPicker", "size=1 bytes=01"),
    ]
    for key, name, options in cases:
        before = ready_count(m)
        n_started = m.plain_log().count(f"[kz] started {name} status=")
        m.key(key)
        if options is not None:
            m.wait_for(f"[kz] load options {options}")
            m.wait_for(f"[kz] loaded from Fv({VOLUME_GUID})")
            m.wait_screen("Dialog Demo")
            m.key("esc")
        deadline = time.monotonic() + 20
        while m.plain_log().count(f"[kz] started {name} status=") <= n_started:
            if time.monotonic() > deadline:
                # A menu that came up is left with ESC (its cancel), once.
                m.key("esc")
                deadline += 20
            time.sleep(0.1)
        wait_back_at_prompt(m, before)
    m.key("q")
    assert m.wait_exit() == 0
    # The core's dispatcher never started a driver of the volume a second time.
    assert "already running" not in m.plain_log()


def test_prompt_hotkeys_ask_for_the_admin_password(boot):
    # A password set, and KZ_SecurityOptions bytes 12 (F9) and 14 (F12) set as Setup would.
    m = boot(**with_admin_password("Adm1n", exclude=("KzSetup",), config=["run=MenuTestSettings"],
                                   instruments=("MenuTestSettings",),
                                   extra_files=[("/KZ/MENUSET.BIN", bytes([12, 1, 14, 1]))]))
    m.wait_for(ADMIN_SEEDED, timeout=40)
    m.wait_for(SETTINGS_DONE, timeout=40)
    m.wait_for(READY, timeout=40)
    for n, key in enumerate(("f12", "f9", "f9")):
        before, asked = ready_count(m), m.plain_log().count(ASKED)
        m.key(key)
        deadline = time.monotonic() + 20
        while m.plain_log().count(ASKED) == asked:
            assert time.monotonic() < deadline, f"{key}: no password prompt\n{m.plain_log()[-1500:]}"
            time.sleep(0.1)
        if n < 2:
            m.key("wrong", "enter")
            wait_back_at_prompt(m, before)
            assert m.plain_log().count("[kz] refused BootPicker status=") == n + 1
            assert "[kz] starting BootPicker" not in m.plain_log()
            assert "Boot from file" not in m.plain_log()
    m.key("Adm1n", "enter")
    m.wait_screen("Boot from file", timeout=30)
    assert "Adm1n" not in m.plain_log()


def test_a_password_record_file_on_the_disk_sets_no_password(boot):
    # The file the menu services once imported: now nothing reads it, so F9 opens without asking.
    m = boot(exclude=("KzSetup",), config=["run=MenuTestSettings"], instruments=("MenuTestSettings",),
             extra_files=[("/KZ/ADMINPW.REC", admin_record("Adm1n")), ("/KZ/MENUSET.BIN", bytes([12, 1]))])
    m.wait_for(SETTINGS_DONE, timeout=40)
    m.wait_for(READY, timeout=40)
    m.key("f9")
    m.wait_screen("Boot from file", timeout=30)
    assert ASKED not in m.plain_log()


def test_boots_run_side_by_side(boot):
    # Each machine has its own disk, variable store and sockets.
    t0 = time.monotonic()
    machines = [boot() for _ in range(3)]
    errors = []

    def drive(m):
        try:
            m.wait_for(READY, timeout=60)
            m.key("q")
            assert m.wait_exit(timeout=30) == 0
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=drive, args=(m,)) for m in machines]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    record("three_parallel_boots_s", f"{time.monotonic() - t0:.2f}")


def test_a_reader_that_pauses_loses_no_screen_output(boot):
    # OVMF's serial driver drops text the line has not taken within its timeout; the harness's
    # serial line must hold what the firmware writes while a test is busy elsewhere.
    from setup_browser import wait_page

    m = boot(config=("run=SetupApp",), limit=150)
    m.wait_for("[kz] starting SetupApp", timeout=60)
    start = len(m.log)
    while len(m.log) < start + 3000:  # the browser is drawing its first page
        time.sleep(0.01)
    with m._lock:  # the reader can store nothing meanwhile
        time.sleep(2.0)
    wait_page(m, "Main", "Save Changes and Exit", timeout=40)
