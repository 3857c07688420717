"""The management-engine agent in OVMF: its prompt line and hotkeys at the launcher prompt, its
two Startup Menu entries, the boot watchdog messages and the firmware-state warnings. Each
scenario is a few lines for the emulation, written into its variable by the MeScenarioSeed
instrument from the test disk."""

import re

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
