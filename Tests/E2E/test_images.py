"""The firmware images as the firmware loader sees them: PE32+ for x64, the right UEFI subsystem,
and nothing imported (there is no dynamic linker before the OS)."""
import os
import struct
import subprocess

import harness

DRIVERS = {"MgmtBootAgent", "KzSetup", "PlatformServices", "SetupPlatform", "MenuServices", "SetupVarSpy", "MeEmulation", "MeScenarioSeed", "CsmEmulation"}
DELIVERABLES = {"BootPicker", "PowerOnMenu", "MgmtBootAgent", "KzSetup"}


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
    manifest = subprocess.run(["mtype", "-i", str(disk), "::/KZ/FV/MANIFEST.TXT"], check=True, capture_output=True,
                              text=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
    served = {line.split()[1] for line in manifest.splitlines() if line.strip()}
    instruments = {p.stem for p in (harness.DEFAULT_EFI_DIR / "instruments").glob("*.efi")}
    assert "AdminRecordSeed" in instruments
    assert DELIVERABLES <= served
    assert not served & instruments
    # Nor the CSM stand-in: a plain machine has no legacy BIOS.
    assert (harness.DEFAULT_EFI_DIR / "CsmEmulation.efi").exists() and "CsmEmulation" not in served
