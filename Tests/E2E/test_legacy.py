"""Legacy (BBS) boot in OVMF with the CSM stand-in (Platform/Csm): the Boot Menu's "Legacy - "
entries, the BBS priority table LegacyBoot is handed, El Torito on real ISO images, the OS
recovery MBR path, and the option ROMs of a firmware file and of an add-in card behind a PCI
bridge. The stand-in's scenario and the settings are written into the variable store before
the machine starts, as Setup or a test instrument would have; no image reads them from a disk."""

import re
import struct
import subprocess
import uuid

import pytest

from bootmenu_support import choose, menu_items, ready_count, wait_ready
from conftest import harness
from test_startup_menu import open_menu

import varstore as vs  # noqa: E402  (Tools/qemu, on the path through harness)

CSM = ["CsmEmulation"]
CSM_GUID = uuid.UUID("6C1E0F5B-2A47-4D83-9B15-E27A40C38D61")
KZ_GUID = uuid.UUID("FB3B9ECE-4ABA-4933-B49D-B4D67D892351")
READY = re.compile(r"\[kz\] launcher ready")
ENTRY = re.compile(r'\[csm\] (entry|bbs) (\d\d) prio=0x([0-9A-F]{4}) type=0x([0-9A-F]{4}) pci=(\S+) mfg="(.*?)" desc="(.*?)"')
OPTION = re.compile(r"\[kz\] legacy option Boot([0-9A-F]{4}) bbs=(\d+) (.*?)\r?$", re.M)
CHOSEN = re.compile(r"\[csm\] LegacyBoot chosen=(\d+) type=0x([0-9A-F]{4})")
FIRMWARE_ROM_FILE = "C865FBE5-112C-AF43-9FAE-905C50EAB38D"


def store(tmp_path, scenario=None, device_options=None, boot_options=None):
    """A fresh variable store with the stand-in's scenario and settings in it."""
    path = harness.qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    s = vs.Store(path)
    if scenario is not None:
        s.set("KzCsmEmulation", ("# csm\r\n" + scenario).encode(), guid=CSM_GUID, attrs=0x3)
    if device_options is not None:
        s.set("KZ_DeviceOptions", bytes(device_options), guid=KZ_GUID)
    if boot_options is not None:
        s.set("KZ_BootOptions", bytes(boot_options), guid=KZ_GUID)
    s.save()
    return path


def raw_disk(path, size_mib=4, mbr_type=None):
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    if mbr_type is not None:
        # One primary partition from LBA 2048 to the end.
        entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", mbr_type, b"\0\0\0", 2048, (size_mib << 11) - 2048)
        with open(path, "r+b") as f:
            f.seek(446)
            f.write(entry)
            f.seek(510)
            f.write(b"\x55\xaa")
    return path


def iso(path, tmp_path, bootable):
    """A real ISO 9660 image made by xorriso, with or without an El Torito BIOS boot image."""
    tree = tmp_path / f"{path.stem}-tree"
    tree.mkdir()
    (tree / "README.TXT").write_text("kz legacy test disc\n")
    args = ["xorriso", "-as", "mkisofs", "-quiet", "-V", path.stem.upper(), "-o", str(path)]
    if bootable:
        (tree / "boot.img").write_bytes(b"\xeb\xfe" + bytes(2046))  # a real-mode loop
        args += ["-b", "boot.img", "-no-emul-boot", "-boot-load-size", "4"]
    subprocess.run(args + [str(tree)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def legacy_rom(vendor, device, code_type=0, blocks=1):
    """An option ROM image of `blocks` 512-byte units with its PCI data structure, checksummed."""
    rom = bytearray(512 * blocks)
    rom[0:3] = bytes([0x55, 0xAA, blocks])
    rom[3:5] = b"\xcb\x00"  # retf as the init entry
    rom[0x18:0x1A] = struct.pack("<H", 0x1C)
    rom[0x1C:0x1C + 24] = b"PCIR" + struct.pack("<HHHHB3sHHBBH", vendor, device, 0, 24, 0, b"\x00\x00\x02", blocks, 0,
                                                code_type, 0x80, 0)
    rom[-1] = (-sum(rom[:-1])) & 0xFF
    return bytes(rom)


def sata(drive_id, path, port, cdrom=False):
    media = ",media=cdrom" if cdrom else ""
    return ["-drive", f"if=none,id={drive_id},format=raw{media},file={path}",
            "-device", f"{'ide-cd' if cdrom else 'ide-hd'},drive={drive_id},bus=ide.{port}"]


def usb_stick(path):
    return ["-device", "qemu-xhci,id=xhci", "-drive", f"if=none,id=usb0,format=raw,file={path}",
            "-device", "usb-storage,bus=xhci.0,drive=usb0"]


NIC = ["-netdev", "user,id=n1,restrict=on", "-device", "virtio-net-pci,netdev=n1,romfile=,addr=0x0a"]


def entries(m, kind="entry"):
    """{index: (priority, type, pci, mfg, desc)} of the table lines of one kind."""
    return {int(i): (int(p, 16), int(t, 16), pci, mfg, desc)
            for k, i, p, t, pci, mfg, desc in ENTRY.findall(m.plain_log()) if k == kind}


def legacy_options(m):
    return [(int(n, 16), int(i), d) for n, i, d in OPTION.findall(m.plain_log())]


def open_boot_menu(m):
    m.wait_for(READY, timeout=60)
    before = ready_count(m)
    m.key("f9")
    return before, menu_items(m, "Boot Menu")


def index_of(table, desc):
    return next(i for i, e in table.items() if e[4] == desc)


def test_boot_menu_lists_legacy_entries_after_uefi_and_the_choice_boots_first(boot, tmp_path):
    long_mfg = "KZ" + "x" * 68
    # One entry at each reserved priority, an unprioritized one, and odd strings: a maker text
    # longer than a description holds, a description at the maker text's address, none at all.
    scenario = (f"floppy=0\nmfg=0,{long_mfg}\nbev=23,0,10,0\npriority=23,0xFFFE\nsame=23\n"
                "bev=24,0,10,0\npriority=24,0xFFFD\nbev=25,0,10,0\npriority=25,0xFFFC\n"
                "bev=26,0,10,0\npriority=26,0xFFFF\nmfg=17,-\n")
    args = (sata("hd0", raw_disk(tmp_path / "sata.img"), 0) + ["-device", "ide-cd,bus=ide.1"]
            + usb_stick(raw_disk(tmp_path / "usb.img")) + NIC)
    m = boot(optional=CSM, vars_file=store(tmp_path, scenario), qemu_args=args, prompt_seconds=20)
    before, items = open_boot_menu(m)
    table = entries(m)
    disk, cd = index_of(table, "SATA disk 0"), index_of(table, "SATA optical 0")
    assert table[0][1] == 1 and table[23][1] == 0x80
    assert [table[i][0] for i in (23, 24, 25, 26)] == [0xFFFE, 0xFFFD, 0xFFFC, 0xFFFF]
    options = legacy_options(m)
    # One option per bootable entry (0xFFFE included), in index order; the reserved ones have none.
    assert [i for _, i, _ in options] == sorted(i for i, e in table.items() if e[0] not in (0xFFFC, 0xFFFD, 0xFFFF))
    by_index = {i: d for _, i, d in options}
    assert by_index[0] == ("KZ" + "x" * 57 + ": Floppy drive")[:60]  # 59 of the maker text, cut to 60 in all
    assert by_index[23] == "QEMU"  # the description at the maker string's address: the text once
    assert by_index[disk] == "QEMU: SATA disk 0"
    assert by_index[17] == ": USB storage 0"  # a description without a maker text
    legacy = [i for i in items if i.startswith("Legacy")]
    first_legacy = items.index(legacy[0])
    assert all(i.startswith("UEFI") for i in items[:first_legacy]) and items[-1] == "Boot from file"
    assert items[first_legacy:-1] == legacy, "legacy entries come after every UEFI one"
    assert [re.sub(r"^Legacy (N/W )?- ", "", i) for i in legacy] == [d[:len(re.sub(r"^Legacy (N/W )?- ", "", i))]
                                                                    for (_, _, d), i in zip(options, legacy)]
    assert "Legacy N/W - QEMU: Network controller" in legacy

    choose(m, "Legacy - QEMU: SATA disk 0")
    m.wait_for("[csm] power off", timeout=30)
    handed = entries(m, "bbs")
    chosen = CHOSEN.search(m.plain_log())
    assert (int(chosen.group(1)), int(chosen.group(2), 16)) == (disk, 2)
    assert handed[disk][0] == 0
    # The other legacy options of BootOrder follow in its order; the empty drive cannot boot.
    assert handed[cd][0] == 0xFFFC
    rest = [i for _, i, _ in options if i not in (disk, cd)]
    assert [handed[i][0] for i in rest] == list(range(1, len(rest) + 1))
    assert [handed[i][0] for i in (24, 25, 26)] == [0xFFFD, 0xFFFC, 0xFFFF], "entries the CSM set aside keep their value"
    assert m.wait_exit(30) == 0


def test_non_bootable_iso_is_skipped_and_an_el_torito_disc_boots(boot, tmp_path):
    plain, bootable = iso(tmp_path / "plain.iso", tmp_path, False), iso(tmp_path / "boot.iso", tmp_path, True)
    args = sata("cd1", plain, 1, cdrom=True) + sata("cd2", bootable, 2, cdrom=True)
    m = boot(optional=CSM, vars_file=store(tmp_path, ""), qemu_args=args, prompt_seconds=20)
    before, items = open_boot_menu(m)
    table = entries(m)
    plain_at, boot_at = index_of(table, "SATA optical 0"), index_of(table, "SATA optical 1")
    choose(m, "Legacy - QEMU: SATA optical 0")
    wait_ready(m, before)
    assert "[csm] LegacyBoot" not in m.plain_log(), "a disc without a bootable El Torito image is not booted"
    m.key("f9")
    menu_items(m, "Boot Menu")
    choose(m, "Legacy - QEMU: SATA optical 1")
    m.wait_for("[csm] power off", timeout=30)
    handed = entries(m, "bbs")
    assert int(CHOSEN.search(m.plain_log()).group(1)) == boot_at
    assert handed[boot_at][0] == 0 and handed[plain_at][0] == 0xFFFC


def test_cdrom_boot_off_marks_the_el_torito_disc_not_bootable(boot, tmp_path):
    bootable = iso(tmp_path / "boot.iso", tmp_path, True)
    args = sata("hd0", raw_disk(tmp_path / "sata.img"), 0) + sata("cd2", bootable, 2, cdrom=True)
    options = [1, 0, 0, 0, 0, 1]  # network boot and USB storage on, CD-ROM boot off
    m = boot(optional=CSM, vars_file=store(tmp_path, "", boot_options=options), qemu_args=args, prompt_seconds=20)
    _, items = open_boot_menu(m)
    assert "Legacy - QEMU: SATA optical 0" not in items
    choose(m, "Legacy - QEMU: SATA disk 0")
    m.wait_for("[csm] power off", timeout=30)
    table, handed = entries(m), entries(m, "bbs")
    assert handed[index_of(table, "SATA disk 0")][0] == 0
    assert handed[index_of(table, "SATA optical 0")][0] == 0xFFFC


def test_os_recovery_mbr_path_boots_the_recovery_disk_first(boot, tmp_path):
    args = (sata("hd0", raw_disk(tmp_path / "data.img"), 0)
            + sata("hd1", raw_disk(tmp_path / "recovery.img", 8, mbr_type=0x27), 3))
    m = boot(optional=CSM, vars_file=store(tmp_path, ""), qemu_args=args, prompt_seconds=20, exclude=("KzSetup",))
    open_menu(m)
    m.send_key("f11")
    m.wait_for("[csm] power off", timeout=40)
    log = m.plain_log()
    assert "[csm] LegacyRegion UnLock start=0xF8000 length=0x85" in log
    assert "[csm] LegacyRegion Lock start=0xF8000 length=0x85" in log
    table, handed = entries(m), entries(m, "bbs")
    recovery = index_of(table, "SATA disk 1")
    assert int(CHOSEN.search(log).group(1)) == recovery
    assert handed[recovery][0] == 0
    assert 0 < handed[index_of(table, "SATA disk 0")][0] < 0xFFFC, "the other disk follows it"


@pytest.mark.parametrize("policy", [0, 2])
def test_option_roms_installed_when_the_launch_policy_allows(boot, tmp_path, policy):
    card_rom = tmp_path / "card.rom"
    card_rom.write_bytes(legacy_rom(0x8086, 0x100E, blocks=8))  # OVMF reads no ROM smaller than 4 KiB
    args = ["-netdev", "user,id=n2,restrict=on", "-device", "pci-bridge,id=br1,chassis_nr=1,addr=0x11",
            "-device", f"e1000,netdev=n2,bus=br1,addr=0x1,romfile={card_rom}"]
    # The firmware file's ROM names the host bridge (8086:29C0) in a revision-3 device list.
    fv_rom = bytearray(legacy_rom(0x8086, 0x1111))
    fv_rom[0x1C + 8:0x1C + 10] = struct.pack("<H", 0x20)
    fv_rom[0x1C + 12] = 3
    fv_rom[0x3C:0x42] = struct.pack("<HHH", 0x7777, 0x29C0, 0)
    options = [1, 1, 0, policy, 0]
    m = boot(optional=CSM, vars_file=store(tmp_path, "", device_options=options), qemu_args=args,
             fv_files=[(FIRMWARE_ROM_FILE, "LegacyRom0.rom", bytes(fv_rom))])
    m.wait_for("[kz] legacy boot options refreshed", timeout=60)
    log = m.plain_log()
    assert f"[kz] legacy option roms policy={policy}" in log
    card = re.search(r"\[csm\] InstallPciRom pci=(\S+) rom=device vendor=8086 device=100E size=\d+", log)
    firmware = re.search(r"\[csm\] InstallPciRom pci=00:00.0 rom=file vendor=8086 device=1111 size=512", log)
    if policy == 0:
        assert card and not card.group(1).startswith("00:"), "the card behind the bridge is not on bus 0"
        assert firmware
    else:
        assert not card and not firmware
        assert "[csm] InstallPciRom" not in log


@pytest.mark.parametrize("on_disk,seeded", [(False, True), (True, False)])
def test_without_the_stand_in_nothing_legacy_appears(boot, tmp_path, on_disk, seeded):
    m = boot(optional=CSM if on_disk else (), vars_file=store(tmp_path, "" if seeded else None),
             qemu_args=sata("hd0", raw_disk(tmp_path / "sata.img"), 0), prompt_seconds=20)
    _, items = open_boot_menu(m)
    assert not any(i.startswith("Legacy") for i in items)
    assert "[csm]" not in m.plain_log() and "[kz] legacy" not in m.plain_log()
    m.key("esc")
