"""The Advanced form set in OVMF's own form browser. The Setup application shows Main, Security,
Advanced and UEFI Drivers one after another; FormsVarProbe (a test instrument) sets flag bytes no
page can change before it starts, and prints variables so a store can be read back."""

import re
import time


import harness
import qemu_cmd
from conftest import ADMIN_SEED, admin_record, record
from setup_browser import PAGE_TIMEOUT, efi_dir_with, on_screen, select, style_of, wait_page

PROBE = "FormsVarProbe"
VAR = re.compile(r"\[kz\] probe var (\S+) status=(\w+) attr=(\w+) size=(\d+) data=(\w*)")
SIZES = harness.DEFAULT_EFI_DIR.parent / "fw" / "KzSetupForms" / "gen" / "Sizes.txt"


def probe_file(*lines):
    return ("/KZ/VARPROBE.TXT", "".join(f"{l}\r\n" for l in lines).encode())


def open_link(m, link, title, marker):
    select(m, link)
    m.key("enter")
    return wait_page(m, title, marker)


def probe_vars(m, passes, timeout=60):
    """Variables printed by the first `passes` probe runs: one {name: bytes} per run."""
    m.wait_for(re.compile(r"(\[kz\] probe done[\s\S]*){%d}" % passes), timeout=timeout)
    chunks = m.plain_log().split("[kz] probe done")[:passes]
    return [{v.group(1): bytes.fromhex(v.group(5)) for v in VAR.finditer(c) if v.group(2) == "0"} for c in chunks]


def to_advanced(m, main_marker="Save Changes and Exit", security_marker="System Management Command",
                titles=("Main", "Password Settings", "Advanced"), advanced_marker="Boot Options"):
    wait_page(m, titles[0], main_marker)
    m.key("esc")
    wait_page(m, titles[1], security_marker)
    m.key("esc")
    return wait_page(m, titles[2], advanced_marker)


def leave(m, escapes):
    for _ in range(escapes):
        m.key("esc")
        time.sleep(2.0)


def test_advanced_pages_render_and_flags_steer_them(boot, tmp_path):
    efi = efi_dir_with(tmp_path, PROBE, ADMIN_SEED)
    # A power-on password exists (the Setup application reports it in byte 2); serial ports A to D; four rear USB ports; chipset page offered
    # and active (its owner's store holds a listed value in every one-of: the browser stops on any
    # other); serial B on 2F8 and C on 3E8.
    pokes = probe_file("poke SetupMiscMemFlags 5 2 01", "poke PlatformSupport 39 18 01010101",
                       "poke ExUsbPortImplementation2 30 2 0104", "poke ChipsetAdvancedSetupoptions 172 0 0101000100000001",
                       "poke LockLegacyResources 8 2 02000300", "dump SetupMiscMemFlags")
    m = boot(efi_dir=efi, config=(f"run={ADMIN_SEED}", f"run={PROBE}", "run=SetupApp"),
             extra_files=[pokes, ("/KZ/POWERREC.BIN", admin_record("P0wer-on!"))], limit=240)
    # Byte 0 (settings may change) is the Setup application's to set, after the probe.
    assert probe_vars(m, 1)[0]["SetupMiscMemFlags"] == bytes([0, 0, 1, 0, 0])

    record("advanced_open_s", round(to_advanced(m), 2))
    m.screenshot("advanced-entry")
    for item in ("Display Language", "Scheduled Power-On", "Boot Options", "Secure Boot Configuration",
                 "System Options", "Built-In Device Options", "Port Options", "Option ROM Launch Policy",
                 "Power Management Options", "Chipset Advanced Setup Options"):
        assert on_screen(m, item), item
    assert not on_screen(m, "Remote Management Options"), "PlatformSupport[7] is 0"
    assert not on_screen(m, "Graphics Configuration"), "KZ_GraphicsConfiguration[0] is 0"

    record("advanced_boot_options_open_s", round(open_link(m, "Boot Options", "Boot Options", "Startup Delay"), 2))
    m.screenshot("advanced-boot-options-power-on-password")
    assert style_of(m, "Fast Boot") == "grayed", "a power-on password exists"
    for item in ("Startup Delay (sec.)", "Network (PXE) Boot", "NumLock on at boot"):
        assert style_of(m, item) in ("normal", "selected"), item
    # KZ_LegacyBootOrder[77] and KZ_SecurityOptions[7] are 0: both order switches are grayed.
    assert style_of(m, "UEFI Boot Order") == "grayed"
    assert style_of(m, "Legacy Boot Order") == "grayed"
    m.key("esc")
    wait_page(m, "Advanced", "Boot Options")

    record("advanced_port_options_open_s", round(open_link(m, "Port Options", "Port Options", "Serial Port A"), 2))
    m.screenshot("advanced-port-options")
    for item in ("Serial Port A", "Serial Port D", "I/O Address A", "Interrupt D", "Rear USB Ports"):
        assert on_screen(m, item), item
    assert not on_screen(m, "Parallel Port A"), "PlatformSupport[22] is 0"
    assert not on_screen(m, "Front USB Ports")
    assert sum(r.count("I/O Address A") for r in m.text()) == 1, "one variant of the family shows"
    m.key("esc")
    wait_page(m, "Advanced", "Boot Options")

    took = open_link(m, "Chipset Advanced Setup Options", "Chipset Advanced Setup Options", "IGD Aperture Size")
    record("advanced_chipset_open_s", round(took, 2))
    m.screenshot("advanced-chipset")
    assert style_of(m, "IGD Aperture Size") == "normal", "C[1] is 1: the settings are active"
    select(m, "Configure PCIE Root Port", limit=40)
    m.key("enter")
    record("advanced_root_ports_open_s", round(wait_page(m, "Configure PCIE Root Port", "PCIE Root Port 0"), 2))
    m.screenshot("advanced-pcie-root-ports")
    for item in ("PCIE Port Enable", "CLKREQ Support", "ASPM", "L1 Substates", "GenSpeed"):
        assert on_screen(m, item), item
    assert style_of(m, "CLKREQ Support") == "grayed", "port 0 is disabled"
    if SIZES.exists():
        for line in SIZES.read_text().split("\n"):
            if line.strip():
                name, size = line.split()
                record(f"forms_bytes_{name}", size)


def test_saving_a_boot_options_change_writes_only_that_byte(boot, tmp_path):
    efi = efi_dir_with(tmp_path, PROBE)
    dump = probe_file("dump KZ_BootOptions")
    # Pass 1 creates the stores and leaves; pass 2 changes "Network (PXE) Boot" and saves.
    store = qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    m = boot(efi_dir=efi, vars_file=store, config=("run=SetupApp", f"run={PROBE}", "run=SetupApp"),
             extra_files=[dump], limit=280)
    wait_page(m, "Main", "Save Changes and Exit")
    leave(m, 4)
    before = probe_vars(m, 1)[0]["KZ_BootOptions"]
    assert len(before) == 6 and before[0] == 1, "network boot defaults on"

    to_advanced(m)
    open_link(m, "Boot Options", "Boot Options", "Startup Delay")
    select(m, "Network (PXE) Boot")
    m.key(" ")
    time.sleep(1.5)
    m.screenshot("advanced-boot-options-pxe-off")
    m.key("f10")
    m.wait_screen("Save configuration changes?", timeout=15)
    m.key("y")
    time.sleep(3.0)
    # Leaving the page after the changed save resets the machine (QEMU, without reboot, ends);
    # the next boot reads the store.
    for _ in range(3):  # the sub-page, then the form set (an escape may go to the closing save note)
        if m._proc.poll() is not None:
            break
        m.key("esc")
        time.sleep(2.0)
    m.wait_exit(30)
    m = boot(efi_dir=efi, vars_file=store, config=(f"run={PROBE}",), extra_files=[dump], limit=120)
    after = probe_vars(m, 1)[0]["KZ_BootOptions"]
    assert len(after) == 6
    assert [i for i in range(6) if before[i] != after[i]] == [0], (before.hex(), after.hex())
    assert after[0] == 0


def test_pages_show_in_the_platform_language(boot, tmp_path):
    efi = efi_dir_with(tmp_path, PROBE)
    lang = probe_file("lang de-DE", "dumpg PlatformLang", "dumpg PlatformLangCodes")
    m = boot(efi_dir=efi, config=(f"run={PROBE}", "run=SetupApp"), extra_files=[lang], limit=200)
    seen = probe_vars(m, 1)[0]
    assert seen["PlatformLang"] == b"de-DE\0"
    # OVMF's list omits de-DE; its variable service takes the value all the same.
    record("ovmf_platform_lang_codes", seen["PlatformLangCodes"].rstrip(b"\0").decode())
    m.wait_screen("Systeminformationen", timeout=PAGE_TIMEOUT)
    time.sleep(1.0)
    m.key("esc")
    wait_page(m, "Kennworteinstellungen", "Kennwort")
    m.key("esc")
    wait_page(m, "Erweitert", "Startoptionen")
    m.screenshot("advanced-entry-de")
    for item in ("Anzeigesprache", "Anschlussoptionen"):
        assert on_screen(m, item), item
    assert not on_screen(m, "Boot Options")
    open_link(m, "Startoptionen", "Startoptionen", "Schnellstart")
    m.screenshot("advanced-boot-options-de")
    assert not on_screen(m, "Fast Boot")
