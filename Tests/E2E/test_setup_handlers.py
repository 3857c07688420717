"""KzSetup's question handlers in OVMF's own form browser: System Information from the SMBIOS
tables QEMU was given, System Diagnostics, Fast Boot, and the custom and factory defaults. The
machine runs without reboot, so a handler's cold reset ends QEMU; the next boot reads the same
store, and FormsVarProbe (a test instrument) pokes and prints variables before Setup starts."""

import re
import time

import qemu_cmd
from setup_browser import PAGE_TIMEOUT, efi_dir_with, on_screen, select, style_of, wait_page

PROBE = "FormsVarProbe"
VAR = re.compile(r"\[kz\] probe var (\S+) status=(\w+) attr=(\w+) size=(\d+) data=(\w*)")

SMBIOS = (
    {"type": 0, "vendor": "KZ", "version": "KZ.07.11", "date": "11/07/2026"},
    {"type": 1, "manufacturer": "KZ", "product": "KZ Desk 4200", "serial": "KZSN42000017"},
    {"type": 2, "manufacturer": "KZ", "product": "KZ Board 88", "serial": "KZBD0088"},
    {"type": 3, "manufacturer": "KZ", "serial": "KZCH0003"},
    {"type": 4, "manufacturer": "KZ", "version": "KZ Quad 3100", "current-speed": 3100, "max-speed": 3400},
    {"type": 17, "manufacturer": "KZMEMCO", "loc_pfx": "DIMM", "speed": 2400},
)


def probe_file(*lines):
    return ("/KZ/VARPROBE.TXT", "".join(f"{l}\r\n" for l in lines).encode())


def probed(m, passes=1, timeout=90):
    """Variables the first `passes` probe runs printed: one {name: bytes} per run."""
    m.wait_for(re.compile(r"(\[kz\] probe done[\s\S]*){%d}" % passes), timeout=timeout)
    chunks = m.plain_log().split("[kz] probe done")[:passes]
    return [{v.group(1): bytes.fromhex(v.group(5)) for v in VAR.finditer(c) if v.group(2) == "0"} for c in chunks]


def confirm(m, item, title):
    """Picks a Main item that opens a confirmation page, then its "Yes"."""
    select(m, item)
    m.key("enter")
    wait_page(m, title, "Are you sure")
    select(m, "Yes")
    m.key("enter")


def test_system_information_shows_what_qemu_passed(boot):
    m = boot(config=("run=SetupApp",), smbios=SMBIOS, memory=2048, limit=200)
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("enter")  # "System Information" is the first item
    wait_page(m, "System Information", "Product Name")
    m.screenshot("setup-system-information-smbios")
    rows = m.text()
    for label, value in (("Product Name", "KZ Desk 4200"), ("Serial Number", "KZSN42000017"),
                         ("Processor 1", "KZ Quad 3100"), ("Memory Size", "2048 MB"),
                         ("System BIOS", "KZ.07.11  11/07/2026")):
        assert any(label in r and value in r for r in rows), (label, value, rows)

    select(m, "Show Advanced System Information")
    m.key("enter")
    wait_page(m, "ADVANCED SYSTEM INFORMATION", "Processor Speed", timeout=PAGE_TIMEOUT)
    m.screenshot("setup-advanced-system-information-smbios")
    rows = m.text()
    assert any("Processor Speed" in r and "3100 MHz" in r for r in rows), rows
    assert any("Memory Speed" in r and "2400 MHz" in r for r in rows), rows
    # QEMU gives one memory device for the whole 2 GB, with the maker it was told.
    assert any("2 GB KZMEMCO" in r for r in rows), rows


def test_diagnostics_starts_and_setup_comes_back(boot):
    m = boot(config=("run=SetupApp",), limit=150)
    wait_page(m, "Main", "Save Changes and Exit")
    select(m, "System Diagnostics")
    m.key("enter")
    m.wait_for("[kz] app System Diagnostics options size=0 bytes=", timeout=60)
    wait_page(m, "Main", "Save Changes and Exit")
    assert style_of(m, "System Diagnostics") == "selected"


def cmos_recorders(tmp_path, reads_as):
    """QEMU has no upper CMOS bank (ports 0x72/0x73 are unassigned on q35): two debug ports take
    their place, recording every byte written to the index and the data port; the data port
    reads as `reads_as`. Returns the QEMU options and the two record files."""
    index, data = tmp_path / "cmos-index.bin", tmp_path / "cmos-data.bin"
    args = ["-chardev", f"file,id=cmosidx,path={index}", "-device", "isa-debugcon,iobase=0x72,chardev=cmosidx",
            "-chardev", f"file,id=cmosdat,path={data}",
            "-device", f"isa-debugcon,iobase=0x73,chardev=cmosdat,readback={reads_as:#x}"]
    return args, index, data


def test_fast_boot_saved_and_read_back_after_the_reset(boot, tmp_path):
    efi = efi_dir_with(tmp_path, PROBE)
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    dump = probe_file("dump KZ_BootOptions")
    cmos, cmos_index, cmos_data = cmos_recorders(tmp_path, 0x80)
    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}", "run=SetupApp"), extra_files=[dump], limit=240,
             qemu_args=cmos)
    before = probed(m)[0]["KZ_BootOptions"]
    assert before[2] == 0, "Fast Boot defaults off"
    wait_page(m, "Main", "Save Changes and Exit")
    m.key("esc")
    wait_page(m, "Password Settings", "System Management Command")
    m.key("esc")
    wait_page(m, "Advanced", "Boot Options")
    select(m, "Boot Options")
    m.key("enter")
    wait_page(m, "Boot Options", "Startup Delay")
    select(m, "Fast Boot")
    m.key(" ")
    m.wait_screen("[X]", timeout=10)
    # The handler set the platform's Fast Boot token, kept by the services driver, not PcdDxe.
    m.wait_for("[kz] pcd token=274 value=1", timeout=10)
    assert "[kz] platform pcd installed status=0x0" in m.plain_log()
    m.key("f10")
    m.wait_screen("Save configuration changes?", timeout=15)
    m.key("y")
    time.sleep(3.0)
    for _ in range(3):  # leaving after a changed save resets the machine
        if m._proc.poll() is not None:
            break
        m.key("esc")
        time.sleep(2.0)
    m.wait_exit(30)
    # The handler read byte 0x6B (0x80 here) and wrote it back with bit 0 set, the rest kept.
    assert set(cmos_index.read_bytes()) == {0x6B}, cmos_index.read_bytes().hex()
    assert cmos_data.read_bytes() == bytes([0x81])

    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}",), extra_files=[dump], limit=120)
    after = probed(m)[0]["KZ_BootOptions"]
    assert [i for i in range(6) if before[i] != after[i]] == [2], (before.hex(), after.hex())
    assert after[2] == 1


def test_custom_and_factory_defaults_restore_their_values(boot, tmp_path):
    # Boot 1: network boot is poked off before Setup; "Save Custom Defaults" keeps that, then
    # "Apply Factory Defaults and Exit" turns it on again. Boot 2: "Apply Custom Defaults and
    # Exit" turns it off. Boot 3 reads the store.
    efi = efi_dir_with(tmp_path, PROBE)
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    off = probe_file("poke KZ_BootOptions 6 0 00", "dump KZ_BootOptions")
    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}", "run=SetupApp"), extra_files=[off], limit=240)
    custom = probed(m)[0]["KZ_BootOptions"]
    assert custom[0] == 0
    wait_page(m, "Main", "Save Changes and Exit")
    confirm(m, "Save Custom Defaults", "Save Custom Defaults")
    time.sleep(2.0)
    select(m, "No")  # saving keeps the page; "No" leads back
    m.key("enter")
    wait_page(m, "Main", "Save Changes and Exit")
    confirm(m, "Apply Factory Defaults and Exit", "Apply Factory Defaults and Exit")
    m.wait_exit(60)

    dump = probe_file("dump KZ_BootOptions")
    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}", "run=SetupApp"), extra_files=[dump], limit=240)
    factory = probed(m)[0]["KZ_BootOptions"]
    assert factory[0] == 1, "the IFR default: network boot on"
    assert factory[1:] == custom[1:]
    wait_page(m, "Main", "Save Changes and Exit")
    assert style_of(m, "Apply Custom Defaults and Exit") != "grayed"
    confirm(m, "Apply Custom Defaults and Exit", "Apply Custom Defaults and Exit")
    m.wait_exit(60)

    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}",), extra_files=[dump], limit=120)
    assert probed(m)[0]["KZ_BootOptions"] == custom
