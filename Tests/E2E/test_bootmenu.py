"""Boot Menu (F9) and network Boot Menu (F12) in OVMF: the listed options, booting a choice, a
firmware-volume application, a short-form hard-drive path, removable media, a network boot,
"Boot from file" and its file explorer, the single network option of F12 and F12 without one,
and where the cursor starts. Machines boot in parallel."""

import json
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import uuid

import pytest

from conftest import harness, record
from bootmenu_support import (choose, expected_menu, menu_items, probe_runs, ready_count, stored_options,
                              wait_probe, wait_ready)

import images  # noqa: E402
import mkdisk  # noqa: E402

VOLUME_GUID = "C0C724DE-05D2-45CF-A548-C6F784CFA097"
PART_GUID = "6A0E5C1B-3C4D-4E5F-8A9B-0C1D2E3F4A5B"


@pytest.fixture(scope="module")
def machines():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="kz-bootmenu-"))
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    tftp = tmp / "tftp"
    tftp.mkdir()
    shutil.copy(probe, tftp / "probe.efi")
    removable = mkdisk.build_fat_disk(tmp / "removable.img", [("/EFI/BOOT/BOOTX64.EFI", probe)])
    gpt, start, size = mkdisk.build_gpt_disk(tmp / "gpt.img", [("/EFI/KZTEST/PROBE.EFI", probe)], PART_GUID)
    options_a = "\r\n".join([
        r"0100|1|SELF/\KZ\APPS\PROBE.EFI|Probe App|hello",
        f"0101|1|Fv({VOLUME_GUID})/FvFile({images.file_guid('BootProbe')})|Probe in Volume|fvdata",
        r"0102|0|SELF/\KZ\APPS\PROBE.EFI|Inactive Probe|x",
        r"0103|9|SELF/\KZ\APPS\PROBE.EFI|Hidden Probe|x",
        r"loose|1|SELF/\KZ\APPS\PROBE.EFI|Recovery Probe|x",
    ]) + "\r\n"
    options_b = f"0200|1|HD(1,GPT,{PART_GUID},0x{start:X},0x{size:X})/\\EFI\\KZTEST\\PROBE.EFI|Short Form Probe|short\r\n"
    options_c = "attr|PXEv6|0\r\n"
    # Option 0 second: the cursor must still start on the first line.
    options_d = "\r\n".join([
        r"0003|1|SELF/\KZ\APPS\PROBE.EFI|Probe Three|three",
        r"0000|1|SELF/\KZ\APPS\PROBE.EFI|Probe Zero|zero",
        "order|0003 0000",
    ]) + "\r\n"
    machines = {
        "menu": dict(extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/APPS/Mixed.Efi", probe),
                                  ("/KZ/DOCS/README.TXT", b"no loader here"), ("/KZ/OPTIONS.TXT", options_a.encode())],
                     tftp=(str(tftp), "probe.efi")),
        "devices": dict(extra_files=[("/KZ/OPTIONS.TXT", options_b.encode())], extra_disks=[str(removable), str(gpt)],
                        tftp=(str(tftp), "probe.efi")),
        "f12": dict(extra_files=[("/KZ/OPTIONS.TXT", options_c.encode())], tftp=(str(tftp), "probe.efi")),
        # No network card: no network option at all.
        "order": dict(extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/OPTIONS.TXT", options_d.encode())]),
    }
    started = {}
    try:
        for name, kw in machines.items():
            m = harness.Machine(name=f"bootmenu-{name}", config=["run=OptionWriter"],
                                instruments=["OptionWriter", "BootProbe"], prompt_seconds=600, limit=240, **kw)
            started[name] = m.start()
        yield started
    finally:
        for m in started.values():
            m.close()
        shutil.rmtree(tmp, ignore_errors=True)


def open_menu(m, key="f9", title="Boot Menu"):
    m.wait_for(re.compile(r"\[kz\] launcher ready"), timeout=60)
    before = ready_count(m)
    m.key(key)
    return before, menu_items(m, title)


def test_menu_lists_admitted_options_uefi_first_and_cancel_boots_nothing(machines):
    m = machines["menu"]
    options = stored_options(m)
    before, items = open_menu(m)
    assert items == expected_menu(options)
    assert "UEFI - Probe App" in items and "UEFI - Probe in Volume" in items
    assert not any("Inactive Probe" in i or "Hidden Probe" in i or "UiApp" in i for i in items)
    assert any(i.startswith("UEFI N/W - UEFI PXEv4") for i in items)
    m.key("esc")
    gop, current = wait_ready(m, before)
    assert current != "none", "a cancelled menu boots nothing, so the launcher's own BootCurrent stays"
    assert len(probe_runs(m)) == 0
    drawn = re.findall(r"\[kz\] bench menu drawn after us=(\d+)", m.plain_log())
    assert drawn
    record("bootmenu_start_to_menu_ms", f"{int(drawn[-1]) / 1000:.1f}")


def test_kzvars_on_the_store_lists_what_the_boot_menu_showed(machines, tmp_path):
    if not harness.KZVARS.exists():
        pytest.skip("kzvars not built (make host)")
    m = machines["menu"]
    before, items = open_menu(m)
    m.key("esc")
    wait_ready(m, before)
    store = tmp_path / "vars.fd"
    shutil.copy(m.vars_path, store)
    report = json.loads(subprocess.run([str(harness.KZVARS), "--json", str(store)], check=True,
                                       capture_output=True, text=True).stdout)
    # The screen reader strips the blank OVMF leaves at the end of some descriptions.
    assert [e["text"].strip() for e in report["boot_menu"]] == items[:-1] and items[-1] == "Boot from file"
    assert report["problems"] == []


def test_chosen_option_boots_with_its_data_then_1024x768_and_no_boot_current(machines):
    m = machines["menu"]
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "UEFI - Probe App")
    current, hddp, gop, options = wait_probe(m, runs)
    assert (current, options) == ("0100", "hello")
    gop_after, current_after = wait_ready(m, before)
    assert gop_after == "1024x768"
    assert current_after == "none"
    w, h = map(int, gop.split("x"))
    assert w * h >= 1024 * 768, "the largest mode is set before the boot"


def test_firmware_volume_application_boots(machines):
    m = machines["menu"]
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "UEFI - Probe in Volume")
    current, _, _, options = wait_probe(m, runs)
    assert (current, options) == ("0101", "fvdata")
    wait_ready(m, before)


def boot_probe_from_file(m):
    """Boot Menu, "Boot from file", \\KZ\\APPS\\PROBE.EFI; returns (BootCurrent, options) the probe saw."""
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "Boot from file")
    m.wait_screen("Select a file system")
    m.key("enter")
    choose(m, "KZ\\")
    rows = m.wait_screen("APPS\\")
    assert not any("OPTIONS.TXT" in r or "LAUNCHER.CFG" in r for r in rows), "only .efi files are offered"
    choose(m, "APPS\\")
    choose(m, "PROBE.EFI")
    current, _, _, opts = wait_probe(m, runs)
    wait_ready(m, before)
    return current, opts


def test_boot_from_file_picks_an_efi_file_and_boots_it(machines):
    m = machines["menu"]
    options = stored_options(m)
    current, opts = boot_probe_from_file(m)
    used = {int(n, 16) for n, *_ in options}
    # An option outside BootOrder keeps its number: the new one goes past it.
    loose = int(re.search(r"\[writer\] wrote loose Boot(\w{4}) status=0x0+\b", m.plain_log()).group(1), 16)
    assert loose == min(set(range(0x10000)) - used)
    assert int(current, 16) == min(set(range(0x10000)) - used - {loose}), "stored under the first free number"
    assert opts == ""
    # The same file again boots under the option its first boot stored, not under one more.
    again, _ = boot_probe_from_file(m)
    assert again == current


def test_file_explorer_offers_efi_files_in_any_case_and_says_when_a_folder_has_nothing(machines):
    m = machines["menu"]
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "Boot from file")
    m.wait_screen("Select a file system")
    m.key("enter")
    choose(m, "KZ\\")
    choose(m, "DOCS\\")
    rows = m.wait_screen("Nothing to choose")
    assert any("\\KZ\\DOCS" in r for r in rows) and not any("README" in r for r in rows)
    m.key("esc")
    choose(m, "APPS\\")
    rows = m.wait_screen("Mixed.Efi")
    assert any("PROBE.EFI" in r for r in rows)
    # Up to \KZ, the root, the list of file systems, and out of the explorer: nothing boots.
    m.key("esc", "esc", "esc", "esc", gap=0.5)
    wait_ready(m, before)
    assert len(probe_runs(m)) == runs


def test_short_form_hard_drive_path_writes_hddp_and_boots_again(machines):
    m = machines["devices"]
    stored_options(m)
    for attempt in range(2):
        before, _ = open_menu(m)
        runs = len(probe_runs(m))
        choose(m, "UEFI - Short Form Probe")
        current, hddp, _, options = wait_probe(m, runs)
        assert (current, options) == ("0200", "short")
        assert hddp.endswith("bytes"), "the full path of the partition is cached in HDDP"
        wait_ready(m, before)


def test_removable_media_default_file_boots_from_second_disk(machines):
    m = machines["devices"]
    options = stored_options(m)
    # The second virtio disk (removable.img) is the second "Non-Block Boot Device".
    second = [d for n, a, d, p in options if d.startswith("UEFI Non-Block Boot Device")][1]
    number = next(n for n, a, d, p in options if d == second)
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "UEFI - " + second)
    current, *_ = wait_probe(m, runs)
    assert current == number
    wait_ready(m, before)


def test_network_boot_through_tftp(machines):
    m = machines["devices"]
    options = stored_options(m)
    number = next(n for n, a, d, p in options if "PXEv4" in d)
    before, _ = open_menu(m)
    runs = len(probe_runs(m))
    choose(m, "UEFI N/W - UEFI PXEv4")
    current, *_ = wait_probe(m, runs, timeout=60)
    assert current == number
    wait_ready(m, before, timeout=60)


def test_f12_lists_only_network_options(machines):
    m = machines["devices"]
    options = stored_options(m)
    before, items = open_menu(m, "f12", "Network (PXE) Boot Menu")
    assert items == expected_menu(options, network_only=True)
    assert len(items) == 2
    m.key("esc")
    wait_ready(m, before)


def test_f12_with_one_network_option_boots_it_without_menu(machines):
    m = machines["f12"]
    options = stored_options(m)
    assert "[writer] attributes of" in m.plain_log()
    number = next(n for n, a, d, p in options if "PXEv4" in d)
    m.wait_for(re.compile(r"\[kz\] launcher ready"), timeout=60)
    before = ready_count(m)
    m.key("f12")
    current, *_ = wait_probe(m, 0, timeout=60)
    assert current == number
    assert "Network (PXE) Boot Menu" not in m.plain_log()
    gop, after = wait_ready(m, before, timeout=60)
    assert (gop, after) == ("1024x768", "none")


def test_enter_on_a_fresh_menu_boots_the_first_listed_option(machines):
    m = machines["order"]
    assert [n for n, *_ in stored_options(m)] == ["0003", "0000"]
    before, items = open_menu(m)
    assert items == ["UEFI - Probe Three", "UEFI - Probe Zero", "Boot from file"]
    m.wait_highlighted("UEFI - Probe Three")
    runs = len(probe_runs(m))
    m.key("enter")
    current, _, _, options = wait_probe(m, runs)
    assert (current, options) == ("0003", "three")
    wait_ready(m, before)


def test_f12_without_a_network_option_shows_the_title_until_left(machines):
    m = machines["order"]
    before, items = open_menu(m, "f12", "Network (PXE) Boot Menu")
    assert items == [""], "no entries"
    m.wait_screen("Esc: back")
    runs = len(probe_runs(m))
    m.key("esc")
    wait_ready(m, before)
    assert len(probe_runs(m)) == runs
