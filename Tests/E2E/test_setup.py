"""Setup in OVMF's own form browser: the Setup application shows KzSetup's four form sets one after
another (Main, Security, Advanced, UEFI Drivers). Variable writes are counted by the SetupVarSpy
instrument and printed by SetupVarLog after each pass."""

import re
import time


import harness
import qemu_cmd
from conftest import record
from setup_browser import PAGE_TIMEOUT, efi_dir_with, on_screen, select, style_of, wait_page

INSTRUMENTS = ("SetupVarSpy", "SetupVarLog")
SETVAR = re.compile(r"\[kz\] setvar (\S+) (\S+) attr=(\w+) size=(\d+) status=(\w+) data=(\w*)")
LOG_END = re.compile(r"\[kz\] setvar end count=(\d+) dropped=(\d+)")


def setvar_logs(m, count, timeout=60):
    """The write records of the first `count` SetVarLog passes, one list per pass."""
    deadline = time.monotonic() + timeout
    while True:
        log = m.plain_log()
        ends = list(LOG_END.finditer(log))
        if len(ends) >= count:
            break
        if time.monotonic() > deadline:
            raise harness.Timeout(f"only {len(ends)} setvar logs\n{log[-2000:]}")
        time.sleep(0.3)
    passes, start = [], 0
    for e in ends[:count]:
        assert e.group(2) == "0", "the spy dropped writes"
        chunk = log[start:e.start()]
        passes.append([dict(zip(("name", "guid", "attr", "size", "status", "data"), w.groups()))
                       for w in SETVAR.finditer(chunk)])
        start = e.end()
    return passes


def leave_all(m, pages=4):
    for _ in range(pages):
        m.key("esc")
        time.sleep(2.0)


def test_setup_pages_in_the_form_browser(boot):
    m = boot(config=("run=SetupApp",), limit=150)

    wait_page(m, "Main", "Save Changes and Exit")
    m.screenshot("setup-main")
    for item in ("System Information", "System Diagnostics", "Update System BIOS", "Change Date And Time",
                 "System IDs", "Replicated Setup", "Save Custom Defaults", "Ignore Changes and Exit"):
        assert on_screen(m, item), item
    assert not on_screen(m, "Set Machine Unique Data"), "production mode hides it"
    assert style_of(m, "Update System BIOS") == "normal", "no administrator password: settings may change"

    m.key("enter")  # "System Information" is the first item
    m.wait_screen("Product Name", timeout=PAGE_TIMEOUT)
    time.sleep(1.0)
    for item in ("Memory Size", "System BIOS", "Serial Number", "Universally Unique"):
        assert on_screen(m, item), item
    assert not on_screen(m, "1234567890-1234567890"), "the fill replaced the compiled-in UUID"
    m.screenshot("setup-system-information")
    m.key("esc")
    wait_page(m, "Main", "Save Changes and Exit")

    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    m.screenshot("setup-security")
    assert style_of(m, "Create BIOS Administrator Password") in ("selected", "normal")
    assert style_of(m, "Create POST Power-On Password") in ("selected", "normal")
    assert not on_screen(m, "Change BIOS Administrator Password")
    assert not on_screen(m, "Change POST Power-On Password")
    assert style_of(m, "Password Policies") == "grayed"
    assert not on_screen(m, "TPM Embedded Security"), "no TPM on this machine"

    m.key("esc")
    m.wait_screen("Advanced", timeout=PAGE_TIMEOUT)
    time.sleep(2.0)
    m.screenshot("setup-advanced")

    m.key("esc")
    wait_page(m, "UEFI Drivers", "3rd Party Option ROM Management")
    assert on_screen(m, "This will restart the system into the 3rd Party")
    m.screenshot("setup-uefi-drivers")

    m.key("esc")
    m.wait_for("[kz] started SetupApp status=0x0", timeout=30)

    log = m.plain_log()
    start = int(re.search(r"\[kz\] starting KzSetup t=(\d+)", log).group(1))
    after = int(re.search(r"\[kz\] started KzSetup status=0x0\s+\[kz\] starting \S+ t=(\d+)", log).group(1))
    record("kzsetup_load_ms_upper_bound", after - start)


# OVMF's browser takes a condition whose first opcode opens no scope to be that single opcode and
# drops the NOT and OR after it; the forms compiler does not scope its longer expressions yet.
def test_absolute_state_lines_follow_their_flags(boot):
    m = boot(config=("run=SetupApp",), limit=120)
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    assert on_screen(m, "Activation Status : Inactive")
    assert not on_screen(m, "Activation Status : Active")
    assert on_screen(m, "Permanent Disable : No")
    assert not on_screen(m, "Permanent Disable : Yes")


PROBE = "FormsVarProbe"
PROBE_VAR = re.compile(r"\[kz\] probe var (\S+) status=(\w+) attr=(\w+) size=(\d+) data=(\w*)")
# The short ones: long dumps lose characters on the serial line (FactoryConfig and KZ_MUD are
# checked by the host tests).
FACTORY_STORES = {"BuildId": 112, "FactoryConfigFlags": 24, "MeoptionsFactoryConfigFlags": 1}


def probed(m):
    """What the first FormsVarProbe pass printed: {name: (attr, bytes)}."""
    m.wait_for("[kz] probe done", timeout=60)
    chunk = m.plain_log().split("[kz] probe done")[0]
    return {v.group(1): (v.group(3), bytes.fromhex(v.group(5))) for v in PROBE_VAR.finditer(chunk) if v.group(2) == "0"}


def test_setup_writes_only_what_was_changed(boot, tmp_path):
    # First boot: the platform's first-boot defaults made the ordinary stores and the SMM stand-in
    # the factory ones before anything ran; Setup's first pass then writes only the lock for the
    # pages, the second nothing. Second boot on the same store: "System Management Command" is
    # changed and saved.
    efi = efi_dir_with(tmp_path, *INSTRUMENTS, PROBE)
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    dumps = ("dump KZ_SecurityOptions", "dump TpmOptions", "dump KZ_UefiBootOrder",
             *(f"dumpf {n}" for n in FACTORY_STORES))
    probe = ("/KZ/VARPROBE.TXT", "".join(f"{l}\r\n" for l in dumps).encode())
    m = boot(efi_dir=efi, vars_file=store, extra_files=[probe], limit=200,
             config=(f"run={PROBE}",) + ("run=SetupApp", "run=SetupVarLog") * 2)

    made = probed(m)
    attr, policy = made["KZ_SecurityOptions"]
    assert attr == "7" and len(policy) == 15 and policy[:2] == bytes([8, 0]), "Password Minimum Length 8"
    assert made["TpmOptions"][0] == "7"
    assert made["KZ_UefiBootOrder"][0] == "7" and len(made["KZ_UefiBootOrder"][1]) == 104
    for name, size in FACTORY_STORES.items():
        assert made[name] == ("7", bytes(size)), name

    wait_page(m, "Main", "Save Changes and Exit")
    leave_all(m)
    first = setvar_logs(m, 1)[0]
    record("setup_first_entry_store_writes", len([w for w in first if w["attr"] != "6"]))
    # The system-information fill ran at the launcher's trigger: its flag bytes and, on this first
    # boot, the installation date.
    fill = [w for w in first if w["name"] in ("SetupMemFlags", "KzCpuFlags", "BiosInstallDate")]
    assert {w["name"] for w in fill} == {"SetupMemFlags", "KzCpuFlags", "BiosInstallDate"}, first
    rest = [(w["name"], w["attr"], w["data"]) for w in first if w not in fill]
    assert rest == [("SetupMiscMemFlags", "6", "0100000000")], first

    wait_page(m, "Main", "Save Changes and Exit")
    leave_all(m)
    second = setvar_logs(m, 2)[1]
    record("setup_writes_open_and_leave", len(second))
    assert second == [], f"writes with nothing changed: {second}"
    m.wait_for("[kz] launcher ready", timeout=30)
    m.key("q")
    m.wait_exit(30)

    m = boot(efi_dir=efi, vars_file=store, config=("run=SetupApp", "run=SetupVarLog"), limit=150)
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    select(m, "System Management Command")
    m.key(" ")
    m.wait_screen("[X]", timeout=10)
    m.screenshot("setup-security-smc-on")
    m.key("f10")
    m.wait_screen("Save configuration changes?", timeout=15)
    m.key("y")
    time.sleep(3.0)
    # Leaving the page after a save that changed the store resets the machine; the spy prints its
    # record before the reset, and QEMU (started without reboot) ends.
    m.key("esc")
    third = setvar_logs(m, 1)[0]
    m.wait_exit(30)
    # This boot's system-information fill writes its flag bytes again (the date stays).
    third = [w for w in third if w["name"] not in ("SetupMemFlags", "KzCpuFlags")]
    assert "BiosInstallDate" not in [w["name"] for w in third], "recorded on the first run only"
    # On a new boot the application first grants access again (KzSetup wrote the flags zero).
    access, third = third[0], third[1:]
    assert (access["name"], access["attr"], access["data"]) == ("SetupMiscMemFlags", "6", "0100000000")
    assert [w["name"] for w in third] == ["KZ_SecurityOptions"], third
    new = bytes.fromhex(third[0]["data"])
    assert third[0]["attr"] == "7" and third[0]["status"] == "0"
    assert len(new) == 15
    assert [i for i in range(15) if policy[i] != new[i]] == [10]
    assert new[10] == 1


def test_every_run_line_starts_and_extra_ones_are_reported(tmp_path):
    # SetupVarLog ends each pass with one line, so the passes count the runs started.
    efi = efi_dir_with(tmp_path, *INSTRUMENTS)
    runs = 17
    with harness.Machine(name="setup-runs", efi_dir=efi, config=("run=SetupVarLog",) * runs, limit=120) as m:
        m.wait_for("[kz] launcher ready", timeout=90)
        log = m.plain_log()
    assert len(LOG_END.findall(log)) == 16
    assert log.count("[kz] run dropped SetupVarLog") == runs - 16
