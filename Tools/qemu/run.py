#!/usr/bin/python3
"""Boots the firmware images in OVMF on this terminal (serial console with the QEMU monitor).

The launcher's power-on prompt offers ESC (Startup Menu), F9 (Boot Menu), F12 (network boot)
and q (power off). Ctrl-A X ends QEMU; Ctrl-A C switches between the console and the QEMU
monitor, where "sendkey f11" and "sendkey f12" type the keys the serial terminal cannot send.
A reset restarts the machine on the same variable store; a power-off ends QEMU.

By default the machine carries demo content: loaders on the boot disk registered as boot
options the way an installed operating system registers them, one on a second disk, and a
network boot file served by QEMU's TFTP. --empty boots a bare machine.
"""

import argparse
import pathlib
import shutil
import struct
import subprocess
import sys
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import mkdisk  # noqa: E402
import qemu_cmd  # noqa: E402
import varstore as vs  # noqa: E402

ROOT = HERE.parents[1]

# OVMF's serial console on q35 (the ISA UART behind the LPC bridge), as OVMF names it.
SERIAL = vs.pci_root() + vs.pci(0x1F) + vs.acpi(0x0501) + vs.uart()
# The NIC sits behind the disks, so the boot disk is the first virtio device at slot 2; OVMF registers it under this description with its
# auto-created marker. Seeding the same option first keeps the launcher first in BootOrder
# (OVMF appends what it adds), so the demo options follow it as an installed OS's would.
BOOT_DISK = vs.pci_root() + vs.pci(0x2)
NIC_SLOT = 0x8
OVMF_AUTO_OPTION = uuid.UUID("8108AC4E-9F11-4D59-850E-E21A522C59B2").bytes_le
LAUNCHER_OPTION = vs.load_option("UEFI Non-Block Boot Device", BOOT_DISK + vs.END, optional=OVMF_AUTO_OPTION)

SECOND_DISK_PARTITION = "6B3D4F1A-52C7-4E0B-9A55-2F1D3C7E8A90"
DEMO_LOADER = "demo/DemoLoader.efi"
TFTP_FILE = "demo.efi"

# (number, attributes, description, device path, optional data); "disk2" paths are the short
# form (HD node first) an OS installer writes, which the Boot Menu expands.
DEMO_OPTIONS = [
    (0x0010, 0x1, "Demo OS", "\\EFI\\DEMOOS\\LOADER.EFI", "root=/dev/vda quiet".encode("utf-16-le")),
    (0x0011, 0x1, "Demo OS (second disk)", ("disk2", "\\EFI\\OTHEROS\\LOADER.EFI"), b""),
    (0x0012, 0x0, "Demo Rescue (inactive)", "\\EFI\\RESCUE\\LOADER.EFI", b""),
]


def hard_drive(number, start, size, guid):
    return vs.node(4, 1, struct.pack("<IQQ16sBB", number, start, size, uuid.UUID(guid).bytes_le, 2, 2))


def demo_content(work, efi_dir):
    """ESP files, extra disks and TFTP for the demo; also the options that name them."""
    loader = pathlib.Path(efi_dir) / DEMO_LOADER
    if not loader.exists():
        raise SystemExit(f"{loader}: missing (build with 'make efi')")
    esp_files = [(p, loader) for _, _, _, p, _ in DEMO_OPTIONS if isinstance(p, str)]
    disk2_files = [(p[1].replace("\\", "/"), loader) for _, _, _, p, _ in DEMO_OPTIONS if not isinstance(p, str)]
    disk2, start, size = mkdisk.build_gpt_disk(work / "disk2.img", disk2_files, SECOND_DISK_PARTITION)
    tftp = work / "tftp"
    tftp.mkdir(exist_ok=True)
    shutil.copyfile(loader, tftp / TFTP_FILE)
    options = []
    for number, attrs, desc, path, optional in DEMO_OPTIONS:
        if isinstance(path, str):
            dp = BOOT_DISK + vs.file_path(path)
        else:
            dp = hard_drive(1, start, size, SECOND_DISK_PARTITION) + vs.file_path(path[1])
        options.append((number, vs.load_option(desc, dp + vs.END, attrs, optional)))
    return [(p.replace("\\", "/"), src) for p, src in esp_files], [disk2], (str(tftp), TFTP_FILE), options


def seed_store(vars_file, options, vt_utf8=True):
    """The variable store as a machine leaves the factory for this demo: a VT-UTF8 serial console
    (so every language shows its own letters) and, with demo content, the installed options.
    vt_utf8=False keeps OVMF's PC-ANSI terminal, which the e2e screen reader decodes."""
    store = vs.Store(vars_file)
    # OVMF adds its PC-ANSI serial path at every boot unless present, and the terminal driver takes
    # the type of the last instance it connects: PC-ANSI first, VT-UTF8 after it.
    console = (SERIAL + vs.vendor_msg(vs.PC_ANSI) + vs.END_INSTANCE + SERIAL + vs.vendor_msg(vs.VT_UTF8) + vs.END)
    for name in ("ConIn", "ConOut", "ErrOut") if vt_utf8 else ():
        store.set(name, console)
    if options:
        store.set("Boot0001", LAUNCHER_OPTION)
        for number, data in options:
            store.set(f"Boot{number:04X}", data)
        store.set("BootOrder", struct.pack(f"<{1 + len(options)}H", 1, *(n for n, _ in options)))
    store.save()


# The management-engine emulation (Platform/Me) reads its scenario from this variable at load; the
# demo machine gets a ready engine that allows the management hotkeys and the boot watchdog, so
# the launcher prompt shows the agent's F6 line and the Startup Menu's F4/F6 entries have an
# engine behind them. A bare machine (--empty) has no variable and so no engine.
ME_EMULATION_GUID = uuid.UUID("4D2E1B7C-59A3-4F08-8E61-3BC702D95A14")
DEMO_ME_SCENARIO = b"platform=0x7,0,0x78\r\n"  # hotkeys and watchdog allowed, firmware watchdog 120 s


def seed_me_demo(vars_file):
    store = vs.Store(vars_file)
    store.set("KzMeEmulation", DEMO_ME_SCENARIO, guid=ME_EMULATION_GUID, attrs=0x3)  # NV|BS
    store.save()


def prepare(args):
    """Builds the disks and the variable store; returns the QEMU command line."""
    work = pathlib.Path(args.work_dir)
    work.mkdir(parents=True, exist_ok=True)
    esp_files, disks, tftp, options = ([], [], None, []) if args.empty else demo_content(work, args.efi_dir)
    disk = mkdisk.build_disk(work / "disk.img", args.efi_dir, extra_files=esp_files)
    vars_file = qemu_cmd.fresh_vars(work / "OVMF_VARS.fd")
    seed_store(vars_file, options)
    mkdisk.write_launcher_settings(vars_file, args.prompt_seconds)
    if not args.empty:
        seed_me_demo(vars_file)
    display = [] if args.window else ["-display", "none"]
    return qemu_cmd.command(disk, vars_file, args.memory, [*display, "-serial", "mon:stdio"],
                            extra_disks=disks, tftp=tftp, reboot=True, nic_addr=NIC_SLOT)


def parser():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--efi-dir", default=str(ROOT / "build" / "efi"))
    ap.add_argument("--work-dir", default=str(ROOT / "build" / "run"))
    ap.add_argument("--timeout", type=float, default=0, help="end QEMU after this many seconds (0: never)")
    ap.add_argument("--prompt-seconds", type=int, default=10, help="countdown of the power-on prompt")
    ap.add_argument("--memory", type=int, default=256)
    ap.add_argument("--window", action="store_true", help="also open QEMU's display window")
    ap.add_argument("--empty", action="store_true", help="a bare machine: no demo disks or options")
    return ap


def main():
    args = parser().parse_args()
    cmd = prepare(args)
    print("[run] Ctrl-A X quits QEMU; Ctrl-A C toggles the QEMU monitor (sendkey f11, sendkey f12)", flush=True)
    try:
        rc = subprocess.run(cmd, timeout=args.timeout or None).returncode
    except subprocess.TimeoutExpired:
        print(f"\r\n[run] timeout after {args.timeout:g} s", file=sys.stderr)
        rc = 124
    # QEMU leaves the terminal in raw mode when it is killed.
    subprocess.run(["stty", "sane"], stderr=subprocess.DEVNULL)
    sys.exit(rc)


if __name__ == "__main__":
    main()
