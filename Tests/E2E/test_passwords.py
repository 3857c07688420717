"""Setup passwords end to end: the power-on password at the launcher, and the administrator and
power-on passwords created, changed and cleared through OVMF's form browser and our dialogs."""

import time

import pytest

from conftest import ADMIN_SEEDED, POWER_ON_SEEDED, with_admin_password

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
