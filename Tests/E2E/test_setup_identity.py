"""The identity-field editor in OVMF's form browser: "Asset Tracking Number" opens our text dialog
over the browser with the field's current setting; what is typed goes into the browser's pending
copy, so the dialog shows it as the current setting when it is opened again. "Save Changes and
Exit" then resets the machine."""

import time

from setup_browser import PAGE_TIMEOUT, on_screen, select, wait_page

HINT = "Enter: accept"


def open_asset_dialog(m):
    select(m, "Asset Tracking Number")
    m.key("enter")
    m.wait_screen(HINT, timeout=PAGE_TIMEOUT)
    time.sleep(1.0)


def test_asset_tracking_number_edits_the_pending_copy(boot):
    m = boot(config=("run=SetupApp",), limit=200)
    wait_page(m, "Main", "Save Changes and Exit")
    select(m, "System IDs")
    m.key("enter")
    wait_page(m, "System IDs", "Ownership Tag")

    open_asset_dialog(m)
    m.screenshot("setup-asset-dialog")
    assert not on_screen(m, "KZ-ASSET-42")
    m.key(*"KZ-ASSET-42")
    m.wait_screen("KZ-ASSET-42", timeout=15)
    m.key("enter")
    wait_page(m, "System IDs", "Ownership Tag")

    # Opened again, the value line shows the pending text; ESC backs out and keeps it.
    open_asset_dialog(m)
    assert on_screen(m, "KZ-ASSET-42"), "the pending copy holds the typed text"
    m.key("x", "esc")
    wait_page(m, "System IDs", "Ownership Tag")
    open_asset_dialog(m)
    assert on_screen(m, "KZ-ASSET-42"), "backing out kept the text"
    assert not on_screen(m, "KZ-ASSET-42x")
    m.key("esc")
    wait_page(m, "System IDs", "Ownership Tag")

    m.key("esc")
    wait_page(m, "Main", "Save Changes and Exit")
    select(m, "Save Changes and Exit")
    m.key("enter")
    assert m.wait_exit(60) == 0, "the save resets the machine (QEMU runs without reboot)"
