"""The management-engine agent in OVMF: its prompt line and hotkeys at the launcher prompt, its
two Startup Menu entries, the boot watchdog messages and the firmware-state warnings. Each
scenario is a few lines for the emulation, written into its variable by the MeScenarioSeed
instrument from the test disk."""

import re

from bootmenu_support import choose
from conftest import harness

READY = "[kz] launcher ready"
MEBX_PROMPT = "Press [F6] to enter the MEBx Setup Menu."
CIRA_PROMPT = "Press [F4] to initiate CIRA."
# A management engine that is ready, allows hotkeys and the watchdog.
READY_ME = "platform=0x7,0,0\r\n"


def boot_with(boot, scenario, **kw):
    kw.setdefault("instruments", [])
    kw["instruments"] = ["MeScenarioSeed", *kw["instruments"]]
    extra = list(kw.pop("extra_files", ())) + [("/KZ/MESCEN.TXT", scenario.encode())]
    return boot(extra_files=extra, **kw)


def messages(m):
    return re.findall(r"\[me\] message device=0 host=1 me=2 len=\d+:((?: [0-9A-F]{2})+)", m.plain_log())


def policy_flags(m):
    return [int(v, 16) for v in re.findall(r"\[me\] policy flags=0x([0-9A-F]+)", m.plain_log())]


def test_f6_at_the_prompt_requests_mebx_and_f4_is_refused_after_it(boot):
    m = boot_with(boot, READY_ME, prompt_seconds=30)
    m.wait_for(READY, timeout=40)
    m.wait_screen(MEBX_PROMPT)
    assert CIRA_PROMPT not in m.text()
    m.key("f6")
    m.wait_for("[me] policy flags=0x00000810")
    m.key("f4")
    m.key("q")
    m.wait_for("[kz] power off: requested")
    assert policy_flags(m) == [0x810]


def mebx_cira():
    """MeBiosExtensionSetup with byte 13 = 1: CIRA is offered in the prompt."""
    return "mebx=" + " ".join("01" if i == 13 else "00" for i in range(26)) + "\r\n"


def test_cira_line_joins_the_prompt_when_mebx_offers_it(boot):
    m = boot_with(boot, READY_ME + mebx_cira(), prompt_seconds=30)
    m.wait_for(READY, timeout=40)
    m.wait_screen(CIRA_PROMPT)
    m.wait_screen(MEBX_PROMPT)
    m.key("f4")
    m.wait_for("[me] policy flags=0x00000018")
    m.key("q")
    m.wait_for("[kz] power off: requested")


def test_startup_menu_entries_set_their_bit_and_leave_the_menu(boot):
    m = boot_with(boot, READY_ME, prompt_seconds=30)
    m.wait_for(READY, timeout=40)
    # F6 at the prompt takes the one hotkey of this boot, so the F4 and F6 pressed in the menu
    # reach only the entries: each bit below is the entry's own.
    m.key("f6")
    m.wait_for("[me] policy flags=0x00000810")
    for rounds, (key, flags) in enumerate((("f4", 0x18), ("f6", 0x810)), start=1):
        m.key("esc")
        m.wait_screen("ME Setup (F6)", timeout=30)
        # The PC-ANSI terminal shows the registered sign as "?".
        assert "CIRA (F4)" in "\n".join(m.text())
        m.key(key)
        # The entry leaves the menu: the launcher's prompt comes back.
        m.wait_for(re.compile(r"(?:\[kz\] started PowerOnMenu status=[\s\S]*?\[kz\] launcher ready[\s\S]*?){%d}" % rounds),
                   timeout=30)
        assert policy_flags(m)[-1] == flags
    assert policy_flags(m) == [0x810, 0x18, 0x810]
    m.key("q")
    m.wait_for("[kz] power off: requested")


def test_watchdog_starts_with_the_platform_timeout_and_stops_before_boot(boot):
    m = boot_with(boot, "platform=0x7,0x1E,0x0078\r\n", prompt_seconds=1)
    m.wait_for("[kz] continue boot", timeout=40)
    m.wait_for("len=4: 02 02 14 10", timeout=20)
    m.wait_for("[kz] continue boot: Boot", timeout=20)
    assert messages(m) == [" 02 12 13 10 78 00 23 6F 00 00 10 FF FF 00 00 40 02 00 00 00", " 02 02 14 10"]
    log = m.plain_log()
    assert log.index("[kz] continue boot") < log.index("len=4: 02 02 14 10")


def test_a_boot_from_the_boot_menu_stops_the_watchdog_before_the_os_starts(boot):
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    options = r"0100|1|SELF/\KZ\APPS\PROBE.EFI|Probe App|hello" + "\r\n"
    m = boot_with(boot, "platform=0x7,0x1E,0x0078\r\n", prompt_seconds=60, config=["run=OptionWriter"],
                  instruments=["OptionWriter", "BootProbe"],
                  extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/OPTIONS.TXT", options.encode())])
    m.wait_for(READY, timeout=40)
    m.key("f9")
    choose(m, "UEFI - Probe App")
    m.wait_for("[probe] started", timeout=30)
    assert messages(m) == [" 02 12 13 10 78 00 23 6F 00 00 10 FF FF 00 00 40 02 00 00 00", " 02 02 14 10"]
    log = m.plain_log()
    assert log.index("len=4: 02 02 14 10") < log.index("[probe] started")


def test_manufacturing_bit_warns_of_an_uncommitted_machine(boot):
    m = boot_with(boot, READY_ME + "fwsts=0x00000010\r\n", prompt_seconds=30)
    m.wait_for("WARNING!! - Machine is not in committed state!", timeout=40)
    m.wait_for(READY, timeout=20)
    m.key("q")
    m.wait_for("[kz] power off: requested")


def test_forbidden_unlock_powers_the_machine_off(boot):
    # Operating mode 4 (security override by jumper) with SetupPlatform's production mode.
    m = boot_with(boot, READY_ME + "fwsts=0x00040000\r\n", prompt_seconds=30)
    m.wait_for("ME Unlock is forbidden in production mode.", timeout=40)
    assert m.wait_exit(timeout=30) == 0
    assert READY not in m.plain_log()


def test_without_a_scenario_the_agent_offers_nothing_and_the_boot_goes_on(boot):
    m = boot(prompt_seconds=1)
    m.wait_for("[kz] continue boot: Boot", timeout=40)
    log = m.plain_log()
    assert "[me]" not in log
    assert "MEBx" not in log
    assert "[kz] started MgmtBootAgent status=0x0" in log
