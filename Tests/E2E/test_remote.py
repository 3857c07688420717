"""Remote-console requests in OVMF, each from an emulation scenario: special command 1 boots the
TFTP image, 2 the fixed-disk options in the maker table's entry order, 5 the El Torito image of
an ISO, pause waits for one key, Setup entry opens the Startup Menu, the keyboard lock empties
ConIn for the boot and gives it back on the next, and the Secure Boot restore after a redirected
boot turns it back on with a reset."""

import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import uuid

import pytest

from conftest import harness

import mkdisk  # noqa: E402
import varstore  # noqa: E402

READY = "[kz] launcher ready"
CONTINUE = "[kz] continue boot"
PROBE = re.compile(r"\[probe\] started bootcurrent=(\w+)[\s\S]*? conin=(\w+)")
REQUEST = "platform=0x7,0,0\r\nsubcommand=0x16\r\n"
KZ_VARIABLE = uuid.UUID("FB3B9ECE-4ABA-4933-B49D-B4D67D892351")


@pytest.fixture(scope="module")
def files():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="kz-remote-"))
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    tftp = tmp / "tftp"
    tftp.mkdir()
    shutil.copy(probe, tftp / "probe.efi")
    # An ISO whose El Torito entry is an EFI image (a FAT image holding the removable loader).
    root = tmp / "iso"
    root.mkdir()
    mkdisk.build_fat_disk(root / "efiboot.img", [("/EFI/BOOT/BOOTX64.EFI", probe)], size_mib=2, label="KZCD")
    iso = tmp / "probe.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", str(iso), "-e", "efiboot.img", "-no-emul-boot",
                    str(root)], check=True)
    yield {"tftp": (str(tftp), "probe.efi"), "iso": str(iso)}
    shutil.rmtree(tmp, ignore_errors=True)


def remote(boot, scenario, **kw):
    kw["instruments"] = ["MeScenarioSeed", "BootProbe", *kw.get("instruments", [])]
    extra = list(kw.pop("extra_files", ())) + [("/KZ/MESCEN.TXT", scenario.encode())]
    kw.setdefault("prompt_seconds", 2)
    kw.setdefault("limit", 150)
    return boot(extra_files=extra, **kw)


def wait_remote_boot(m, timeout=90):
    """Waits for the probe the remote boot starts: after the launcher's prompt timed out and
    before the launcher's own boot of BootOrder began (OVMF may have booted it before the
    launcher too)."""
    m.wait_for(re.compile(re.escape(CONTINUE) + r"\r?\n[\s\S]*?\[probe\] started[^\n]*? conin=\w+\r?\n"), timeout=timeout)
    log = m.plain_log()
    start = log.index(CONTINUE)
    probe = log.index("[probe] started", start)
    own = log.find(CONTINUE + ": Boot", start)
    assert own == -1 or probe < own, log[start:start + 1500]
    return PROBE.search(log, probe).group(2)


def test_special_command_1_boots_the_tftp_image(boot, files):
    m = remote(boot, REQUEST + "special=1\r\n", tftp=files["tftp"])
    wait_remote_boot(m)


# Special command 2 walks KZ_UefiBootOrder in entry order (not its Order sequence, not BootOrder)
# and boots the options on fixed disks. The launcher's disk is one too: its whole-disk option is
# refused (the platform keeps the service volume out of removable-media boot), so the walk goes
# on instead of starting the launcher, which would carry out the same request again.
OVMF_AUTO_OPTION = uuid.UUID("8108AC4E-9F11-4D59-850E-E21A522C59B2").bytes_le
SECOND_DISK_PARTITION = "3C9E2A71-6D48-4B1F-9E07-5A2C8D41F6B3"
SECOND_DISK_LOADER = "\\EFI\\KZOS\\LOADER.EFI"
OTHER_LOADER = "\\KZ\\OTHER\\LOADER.EFI"
DEMO_STARTED = re.compile(r"\[demo\] loader started from ([^\r\n]*)")


def order_table(entries, order, source=1):
    """A KZ_UefiBootOrder: Count, Order (1-based entry indexes), OptionNumber, SourceEnabled,
    Reserved, EntryEnabled."""
    pad = lambda xs: list(xs) + [0] * (25 - len(xs))
    return (struct.pack("<H25B", len(entries), *pad(order)) + struct.pack("<25H", *pad(entries))
            + bytes([source, 0]) + bytes(pad([1] * len(entries))))


def test_special_command_2_boots_the_fixed_disks_in_maker_table_entry_order(boot, tmp_path):
    loader = harness.DEFAULT_EFI_DIR / "demo" / "DemoLoader.efi"
    disk2, start, size = mkdisk.build_gpt_disk(tmp_path / "disk2.img", [(SECOND_DISK_LOADER.replace("\\", "/"), loader)],
                                               SECOND_DISK_PARTITION)
    hd = varstore.node(4, 1, struct.pack("<IQQ16sBB", 1, start, size, uuid.UUID(SECOND_DISK_PARTITION).bytes_le, 2, 2))
    launcher_disk = varstore.pci_root() + varstore.pci(2)
    store = harness.qemu_cmd.fresh_vars(tmp_path / "vars.fd")
    s = varstore.Store(store)
    # The launcher's option as OVMF makes it; a loader on the launcher's disk that BootOrder and
    # the table's Order sequence take first; the second disk's loader after the launcher's
    # option in entry order.
    s.set("Boot0001", varstore.load_option("UEFI Non-Block Boot Device", launcher_disk + varstore.END,
                                           optional=OVMF_AUTO_OPTION))
    s.set("Boot0100", varstore.load_option("KZ OS", hd + varstore.file_path(SECOND_DISK_LOADER) + varstore.END))
    s.set("Boot0101", varstore.load_option("KZ Other OS", launcher_disk + varstore.file_path(OTHER_LOADER) + varstore.END))
    s.set("BootOrder", struct.pack("<3H", 0x0001, 0x0101, 0x0100))
    s.set("KZ_UefiBootOrder", order_table([0x0001, 0x0100, 0x0101], order=[3, 1, 2]), KZ_VARIABLE)
    s.save()
    m = remote(boot, REQUEST + "special=2\r\n", vars_file=str(store),
               extra_files=[(OTHER_LOADER.replace("\\", "/"), loader)],
               qemu_args=["-drive", f"if=virtio,format=raw,file={disk2}"])
    m.wait_for(DEMO_STARTED, timeout=120)
    log = m.plain_log()
    after = log[log.index(CONTINUE):]
    first = DEMO_STARTED.search(after)
    assert first.group(1).endswith(SECOND_DISK_LOADER), after[:1500]
    before = after[:first.start()]
    assert "[kz] launcher start" not in before, before[:1500]
    assert CONTINUE + ": Boot" not in before, before[:1500]


def test_special_command_5_boots_the_iso(boot, files):
    # The launcher's disk boots first; the CD comes after it in OVMF's order.
    m = remote(boot, REQUEST + "special=5\r\n", launcher_first=True,
               qemu_args=["-drive", f"if=none,id=cd,media=cdrom,format=raw,file={files['iso']}",
                          "-device", "ide-cd,drive=cd,bus=ide.1,bootindex=5"])
    wait_remote_boot(m)


def test_unknown_special_command_boots_nothing_of_its_own(boot, files):
    m = remote(boot, REQUEST + "special=4\r\n", tftp=files["tftp"])
    m.wait_for(CONTINUE + ": Boot", timeout=60)
    log = m.plain_log()
    assert "[probe] started" not in log[:log.index(CONTINUE + ": Boot")]


def test_pause_waits_for_one_key_and_boots_nothing_remote(boot, files):
    m = remote(boot, REQUEST + "special=1\r\npause=1\r\n", tftp=files["tftp"])
    m.wait_for(CONTINUE, timeout=60)
    with pytest.raises(harness.Timeout):
        m.wait_for(CONTINUE + ": Boot", timeout=8)
    assert "[probe] started" not in m.plain_log()
    m.key("x")
    m.wait_for(CONTINUE + ": Boot", timeout=30)
    log = m.plain_log()
    assert "[probe] started" not in log[:log.index(CONTINUE + ": Boot")]


def test_setup_entry_opens_the_startup_menu(boot):
    m = remote(boot, REQUEST + "special=1\r\nsetup=1\r\n")
    m.wait_for("[kz] remote setup entry requested", timeout=60)
    m.wait_screen("Boot Menu (F9)", timeout=40)


def test_keyboard_lock_empties_conin_for_the_boot_and_the_next_boot_restores_it(boot, files, tmp_path):
    store = tmp_path / "vars.fd"
    shutil.copy(harness.qemu_cmd.fresh_vars(tmp_path / "fresh.fd"), store)
    locked = remote(boot, REQUEST + "special=1\r\nkblock=1\r\n", tftp=files["tftp"], vars_file=str(store))
    assert wait_remote_boot(locked) == "none"
    # The agent set the platform's keyboard-lock token (0x118); the next boot starts it FALSE.
    assert "[kz] pcd token=280 value=1" in locked.plain_log()
    locked.close()
    free = remote(boot, REQUEST + "special=1\r\n", tftp=files["tftp"], vars_file=str(store))
    assert wait_remote_boot(free).endswith("bytes")
    assert "[kz] pcd token=280" not in free.plain_log()


# ---- Secure Boot: OVMF's Secure Boot build and its store with Microsoft's keys. The launcher
# and the drivers on the test disk are not signed, so they run only while Secure Boot is off:
# the restore and its reset are real, the switch-off (which starts from Secure Boot on) is
# shown by the host tests.

SECURE_BOOT_SETUP = uuid.UUID("F0A30BC7-AF08-4556-99C4-001009C93A44")
RESTORE_BOOT_SETTINGS = uuid.UUID("118B3C6F-98D6-4D05-96B2-90E4CBB74034")


def secure_boot_store(path, enable, restore):
    shutil.copy(harness.qemu_cmd.OVMF_VARS_MS, path)
    s = varstore.Store(path)
    s.set("SecureBootEnable", bytes([enable]), SECURE_BOOT_SETUP, attrs=0x3)
    if restore is not None:
        s.set("RestoreBootSettings", bytes([restore]), RESTORE_BOOT_SETTINGS, attrs=0x3)
    s.save()
    return path


def read_store(path):
    s = varstore.Store(path)
    return s.get("SecureBootEnable", SECURE_BOOT_SETUP), s.get("RestoreBootSettings", RESTORE_BOOT_SETTINGS)


def test_secure_boot_restore_turns_it_back_on_with_a_reset(boot, tmp_path):
    store = secure_boot_store(tmp_path / "vars.fd", enable=0, restore=1)
    m = remote(boot, REQUEST + "special=1\r\n", vars_file=str(store), secure_boot=True)
    m.wait_for("[kz] starting MgmtBootAgent", timeout=90)
    assert m.wait_exit(timeout=30) == 0, "the restore resets the machine (QEMU runs with -no-reboot)"
    assert "[kz] launcher ready" not in m.plain_log()
    assert read_store(store) == (b"\x01", None)
    # Secure Boot is on again: OVMF now refuses the unsigned launcher.
    again = remote(boot, REQUEST + "special=1\r\n", vars_file=str(store), secure_boot=True)
    again.wait_for(re.compile(r"BdsDxe: failed to load Boot\w{4} .*: Access Denied"), timeout=90)
    assert "[kz] launcher start" not in again.plain_log()


def test_secure_boot_stays_off_while_the_drive_is_still_redirected(boot, tmp_path):
    store = secure_boot_store(tmp_path / "vars.fd", enable=0, restore=1)
    m = remote(boot, REQUEST + "special=1\r\nredirect=1\r\n", vars_file=str(store), secure_boot=True)
    m.wait_for(READY, timeout=90)
    m.key("q")
    m.wait_for("[kz] power off: requested")
    assert read_store(store) == (b"\x00", b"\x01")


# ---- Serial-over-LAN: a 16550 PCI serial port at 00:16.3 (with a function at 00:16.0 so the
# slot is enumerated). OVMF binds a terminal to it and, as it does for every PCI serial port,
# lists it in the console variables itself at each boot; so the SOL console is real here, while
# its removal on a boot without SOL is shown by the host tests only.

# PciRoot(0x0)/Pci(0x16,0x3)/Uart(115200,8,N,1)/VenPcAnsi(), without its end node.
SOL_PATH = (varstore.pci_root() + varstore.pci(0x16, 3) + varstore.uart()
            + varstore.vendor_msg("E0C14753-F9BE-11D2-9A0C-0090273FC14D"))


def test_sol_terminal_at_00_16_3_carries_the_console(boot, tmp_path):
    sol_log = tmp_path / "sol.log"
    args = ["-chardev", "null,id=me0", "-device", "pci-serial,chardev=me0,addr=16.0,multifunction=on",
            "-chardev", f"file,id=sol,path={sol_log}", "-device", "pci-serial,chardev=sol,addr=16.3"]
    mebx = "mebx=" + " ".join("01" if i == 10 else "00" for i in range(26)) + "\r\n"
    m = remote(boot, "platform=0x7,0,0\r\nsol=1\r\n" + mebx, qemu_args=args, prompt_seconds=30)
    m.wait_for(READY, timeout=90)
    m.key("q")
    m.wait_for("[kz] power off: requested")
    m.wait_exit(timeout=30)
    assert b"[kz] launcher ready" in sol_log.read_bytes()
    assert SOL_PATH in varstore.Store(m.vars_path).get("ConOut")


# ---- USB admission: the platform's port policy asks the agent about every USB device; with
# "USB Storage Boot" off a stick's mass-storage interface is refused and no driver gets it.


@pytest.mark.parametrize("usb_boot", [0, 1])
def test_usb_stick_is_refused_while_usb_storage_boot_is_off(boot, files, tmp_path, usb_boot):
    stick = mkdisk.build_fat_disk(tmp_path / "stick.img", [("/EFI/BOOT/BOOTX64.EFI", harness.INSTRUMENTS_DIR / "BootProbe.efi")],
                                  size_mib=4, label="KZSTICK")
    store = tmp_path / "vars.fd"
    harness.qemu_cmd.fresh_vars(store)
    s = varstore.Store(store)
    s.set("KZ_BootOptions", bytes([1, 0, 0, 0, 1, usb_boot]), KZ_VARIABLE)
    s.save()
    args = ["-device", "qemu-xhci,id=xhci", "-drive", f"if=none,id=stick,format=raw,file={stick}",
            "-device", "usb-storage,bus=xhci.0,drive=stick"]
    m = remote(boot, "platform=0x7,0,0\r\n", qemu_args=args, vars_file=str(store), launcher_first=True)
    # The launcher's boot of BootOrder reaches OVMF's shell, whose mapping table lists the
    # devices with a driver: the stick's only while it is admitted.
    m.wait_for("Mapping table", timeout=120)
    mapping = m.wait_for(re.compile(r"Mapping table([\s\S]*?)Press ESC in"), timeout=30).group(1)
    if usb_boot:
        assert "/USB(" in mapping
        assert "usb policy refused" not in m.plain_log()
    else:
        assert "/USB(" not in mapping
        assert re.search(r"\[kz\] usb policy refused port=\d+ class=8", m.plain_log())
