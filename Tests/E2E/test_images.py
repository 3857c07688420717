"""The firmware images as the firmware loader sees them: PE32+ for x64, the right UEFI subsystem,
and nothing imported (there is no dynamic linker before the OS)."""
import os
import struct
import subprocess

import pytest

import harness

DRIVERS = {"MgmtBootAgent", "KzSetup", "PlatformServices", "SetupPlatform", "MenuServices", "SetupVarSpy", "MeEmulation", "MeScenarioSeed", "CsmEmulation"}
DELIVERABLES = {"BootPicker", "PowerOnMenu", "MgmtBootAgent", "KzSetup"}
# The start-up timing lines only the menus' timed variants print (the first UTF-16, the second ASCII).
TIMING_LINES = {"BootPicker": "[kz] boot menu ready after us=".encode("utf-16-le"),
                "PowerOnMenu": b"[kz] startup menu ready t="}
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def disk_file(disk, path):
    return subprocess.run(["mtype", "-i", str(disk), f"::{path}"], check=True, capture_output=True,
                          env=MTOOLS_ENV).stdout


def pe_facts(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    subsystem, = struct.unpack_from("<H", data, opt + 68)
    ndirs, = struct.unpack_from("<I", data, opt + 108)
    import_rva, import_size = struct.unpack_from("<II", data, opt + 112 + 8) if ndirs > 1 else (0, 0)
    return machine, magic, subsystem, import_size


def test_every_image_is_an_x64_uefi_image_without_imports():
    images = {p.stem: p for p in harness.DEFAULT_EFI_DIR.glob("*.efi")}
    assert DELIVERABLES <= set(images), sorted(images)
    instruments = {p.stem: p for p in harness.INSTRUMENTS_DIR.glob("*.efi")}
    assert not set(images) & set(instruments), sorted(set(images) & set(instruments))
    images.update(instruments)
    for name, path in sorted(images.items()):
        machine, magic, subsystem, imports = pe_facts(path.read_bytes())
        assert (machine, magic) == (0x8664, 0x20B), name
        assert subsystem == (11 if name in DRIVERS else 10), name
        assert imports == 0, name


def test_the_disk_make_run_boots_carries_no_test_instrument(tmp_path):
    # Built as Tools/qemu/run.py builds it; the instruments (one of them seeds the administrator
    # password) are for the disks tests make.
    disk = harness.mkdisk.build_disk(tmp_path / "disk.img", harness.DEFAULT_EFI_DIR)
    manifest = disk_file(disk, "/KZ/FV/MANIFEST.TXT").decode()
    served = {line.split()[1] for line in manifest.splitlines() if line.strip()}
    instruments = {p.stem for p in (harness.DEFAULT_EFI_DIR / "instruments").glob("*.efi")}
    assert "AdminRecordSeed" in instruments
    assert DELIVERABLES <= served
    assert not served & instruments
    # The menus it serves are the products, which print no timing line.
    for name, line in TIMING_LINES.items():
        data = disk_file(disk, f"/KZ/FV/{name}.efi")
        assert data == (harness.DEFAULT_EFI_DIR / f"{name}.efi").read_bytes(), name
        assert line not in data, name
    # Nor the CSM stand-in: a plain machine has no legacy BIOS.
    assert (harness.DEFAULT_EFI_DIR / "CsmEmulation.efi").exists() and "CsmEmulation" not in served


def test_a_test_disk_serves_the_timed_menus_in_the_products_place(tmp_path):
    disk = harness.mkdisk.build_disk(tmp_path / "disk.img", harness.DEFAULT_EFI_DIR, replace=harness.TIMED_MENUS)
    manifest = disk_file(disk, "/KZ/FV/MANIFEST.TXT").decode().split()
    for name, line in TIMING_LINES.items():
        timed = (harness.INSTRUMENTS_DIR / f"{harness.TIMED_MENUS[name]}.efi").read_bytes()
        assert line in timed, name
        assert disk_file(disk, f"/KZ/FV/{name}.efi") == timed, name
        assert manifest[manifest.index(name) - 1] == harness.mkdisk.images.file_guid(name)
    assert not set(harness.TIMED_MENUS.values()) & set(manifest)
    # Replacing an image the disk leaves out is refused: the test would time nothing.
    with pytest.raises(SystemExit):
        harness.mkdisk.build_disk(tmp_path / "other.img", harness.DEFAULT_EFI_DIR, exclude=("BootPicker",),
                                  replace=harness.TIMED_MENUS)
