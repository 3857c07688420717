"""The dialog service in OVMF, through the DialogDemo application."""

import re

from PIL import Image

from conftest import harness

READY = "[kz] launcher ready"
HIGHLIGHT_RGB = (152, 152, 152)
DEMO = ("DialogDemo",)  # the launcher starts it on d, t, p, h and k


def wait_ready_after(m, count, timeout=20):
    """Waits for the launcher prompt to come back after the application ended."""
    m.wait_for(re.compile("(?:" + re.escape(READY) + ".*?){%d}" % (count + 1), re.S), timeout=timeout)


def run_list_case(m, keys, expected):
    ready = m.plain_log().count(READY)
    count = m.plain_log().count("[kz] chosen")
    m.key("d")
    m.wait_screen("Dialog Demo", timeout=90)  # a loaded machine draws slowly under TCG
    m.wait_highlighted("Alpha")
    m.key(*keys)
    m.wait_for(expected)
    assert m.plain_log().count("[kz] chosen") == count + 1
    wait_ready_after(m, ready)


def test_option_list_moves_highlight_and_returns_value(boot):
    m = boot(instruments=DEMO)
    m.wait_for(READY, timeout=40)
    m.key("d")
    rows = m.wait_screen("Dialog Demo", timeout=90)
    assert any("Choose one of the test items" in r for r in rows)
    m.wait_highlighted("Alpha")
    m.key("down", "down")
    lines = m.wait_highlighted("Charlie")
    assert not any("Alpha" in r for r in lines)
    png = m.screenshot("dialog_demo_charlie")
    img = Image.open(png).convert("RGB")
    # The graphics console draws the highlighted row light grey (152,152,152 here): at least a
    # row's worth of such pixels, and none before the dialog is drawn.
    counts = {c: n for n, c in img.getcolors(1 << 20)}
    assert counts.get(HIGHLIGHT_RGB, 0) > 2000, sorted(counts.items(), key=lambda kv: -kv[1])[:5]
    m.key("enter")
    m.wait_for("[kz] chosen 0x33")
    m.key("q")
    assert m.wait_exit() == 0


def test_list_keys_and_cancel(boot):
    m = boot(instruments=DEMO)
    m.wait_for(READY, timeout=40)
    cases = [
        (["end", "enter"], "[kz] chosen 0x55"),
        (["end", "up", "enter"], "[kz] chosen 0x44"),
        (["down", "home", "enter"], "[kz] chosen 0x11"),
        (["pgdn", "enter"], "[kz] chosen 0x55"),
        (["up", "enter"], "[kz] chosen 0x11"),  # stays on the first item
        (["esc"], "[kz] chosen none status=0x8000000000000006"),
    ]
    for keys, expected in cases:
        before = m.plain_log().count(expected)
        run_list_case(m, keys, expected)
        assert m.plain_log().count(expected) == before + 1, (keys, expected)
    m.key("q")
    assert m.wait_exit() == 0


def test_hotkey_menu_chooses_by_function_key(boot):
    m = boot(instruments=DEMO)
    m.wait_for(READY, timeout=40)
    cases = [
        (["f10"], "[kz] chosen 0x33"),  # serial sequence
        (["f12"], "[kz] chosen 0x55"),  # keyboard through QMP
        (["down", "f1"], "[kz] chosen 0x22"),
        (["down", "enter"], "[kz] chosen 0x22"),  # every run starts on the first item
        (["esc"], "[kz] chosen none status=0x8000000000000006"),
    ]
    for keys, expected in cases:
        before = m.plain_log().count(expected)
        ready = m.plain_log().count(READY)
        m.key("h")
        m.wait_screen("Hotkey Demo")
        m.key(*keys)
        m.wait_for(expected)
        assert m.plain_log().count(expected) == before + 1, (keys, expected)
        wait_ready_after(m, ready)
    m.key("q")
    assert m.wait_exit() == 0


def test_text_input_plain_and_masked(boot):
    m = boot(instruments=DEMO)
    m.wait_for(READY, timeout=40)
    m.key("t")
    m.wait_screen("Enter Text")
    m.key("abc", "backspace", "d")
    m.wait_screen("abd")
    m.key("enter")
    m.wait_for("[kz] typed abd len=3 status=0x0")
    wait_ready_after(m, 1)

    m.key("p")
    m.wait_screen("Enter Password")
    m.key("secret")
    rows = m.wait_screen("******")
    assert not any("secret" in r for r in rows)
    m.key("enter")
    m.wait_for("[kz] typed len=6 status=0x0")
    assert "secret" not in m.plain_log()
    wait_ready_after(m, 2)

    m.key("t")
    m.wait_screen("Enter Text")
    m.key("x", "esc")
    m.wait_for("[kz] typed len=0 status=0x8000000000000006")
    m.key("q")
    assert m.wait_exit() == 0


def test_serial_key_sequences_arrive_as_uefi_keys(boot):
    m = boot(instruments=DEMO)
    m.wait_for(READY, timeout=40)
    m.key("k")
    m.wait_for("[kz] key echo ready")
    cases = [
        ("up", 0x01, 0), ("down", 0x02, 0), ("right", 0x03, 0), ("left", 0x04, 0), ("home", 0x05, 0),
        ("end", 0x06, 0), ("insert", 0x07, 0), ("delete", 0x08, 0), ("pgup", 0x09, 0), ("pgdn", 0x0A, 0),
        ("f1", 0x0B, 0), ("f2", 0x0C, 0), ("f3", 0x0D, 0), ("f4", 0x0E, 0), ("f5", 0x0F, 0), ("f6", 0x10, 0),
        ("f7", 0x11, 0), ("f8", 0x12, 0), ("f9", 0x13, 0), ("f10", 0x14, 0), ("f11", 0x15, 0), ("f12", 0x16, 0),
        ("esc", 0x17, 0), ("esc-serial", 0x17, 0), ("enter", 0, 0x0D), ("backspace", 0, 0x08), ("a", 0, 0x61),
    ]
    for name, scan, char in cases:
        n = m.plain_log().count("[kz] key scan=")
        m.key(name)
        expected = f"[kz] key scan=0x{scan:02X} char=0x{char:02X}"
        m.wait_for(expected, timeout=10)
        log = m.plain_log()
        assert log.count("[kz] key scan=") == n + 1, name
        assert log.rstrip().splitlines()[-1].strip() == expected, name
    m.key("x")
    m.wait_for("[kz] key scan=0x00 char=0x78")
    wait_ready_after(m, 1)
    m.key("q")
    assert m.wait_exit() == 0
