"""The identity-field editor in OVMF's form browser: "Asset Tracking Number" opens our text dialog
over the browser with the field's current setting; what is typed goes into the browser's pending
copy, so the dialog shows it as the current setting when it is opened again. "Save Changes and
Exit" then writes KZ_TAGS and resets the machine; "Ignore Changes and Exit" keeps the old text. The
machine runs without reboot, so a reset ends QEMU and the next boot reads the same store."""

import time
import uuid

import qemu_cmd
import varstore
from setup_browser import PAGE_TIMEOUT, on_screen, select, wait_page

KZ_GUID = uuid.UUID("FB3B9ECE-4ABA-4933-B49D-B4D67D892351")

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


def asset_tag(store):
    """The asset tracking number KZ_TAGS holds in the store file (characters 0 to 80)."""
    _, data = varstore.Store(store).variables()[("KZ_TAGS", KZ_GUID)]
    return data[:162].decode("utf-16-le").split("\0")[0]


def to_system_ids(m):
    wait_page(m, "Main", "Save Changes and Exit")
    select(m, "System IDs")
    m.key("enter")
    wait_page(m, "System IDs", "Ownership Tag")


def type_asset(m, text):
    open_asset_dialog(m)
    m.key(*text)
    m.wait_screen(text, timeout=15)
    m.key("enter")
    wait_page(m, "System IDs", "Ownership Tag")
    m.key("esc")
    wait_page(m, "Main", "Save Changes and Exit")


def test_saved_asset_tracking_number_survives_the_reset_and_ignore_keeps_it(boot, tmp_path):
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(vars_file=store, config=("run=SetupApp",), limit=240)
    to_system_ids(m)
    type_asset(m, "KZ-SAVED-7")
    select(m, "Save Changes and Exit")
    m.key("enter")
    assert m.wait_exit(60) == 0, "the save resets the machine"
    assert asset_tag(store) == "KZ-SAVED-7"

    # Setup shows the stored text again; a new edit left with "Ignore Changes and Exit" is dropped.
    m = boot(vars_file=store, config=("run=SetupApp",), limit=240)
    to_system_ids(m)
    open_asset_dialog(m)
    assert on_screen(m, "KZ-SAVED-7"), "Setup shows the saved text"
    m.key("esc")
    wait_page(m, "System IDs", "Ownership Tag")
    m.key("esc")
    to_system_ids(m)
    type_asset(m, "KZ-DROP-9")
    select(m, "Ignore Changes and Exit")
    m.key("enter")
    m.wait_screen("Are you sure you want to Ignore Changes and Exit?", timeout=30)
    time.sleep(1.0)
    select(m, "Yes")
    m.key("enter")
    assert m.wait_exit(60) == 0, "ignoring resets the machine"
    assert asset_tag(store) == "KZ-SAVED-7"
