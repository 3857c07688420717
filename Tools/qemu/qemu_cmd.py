"""The QEMU command line both the interactive run and the test harness use."""

import pathlib
import shutil

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# OVMF's Secure Boot build (it needs SMM and a secure flash) and its store with Microsoft's keys.
OVMF_CODE_SECBOOT = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
OVMF_VARS_MS = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd"


def fresh_vars(dest):
    """A private copy of the pristine (non-secure-boot) variable store for one run."""
    dest = pathlib.Path(dest)
    shutil.copyfile(OVMF_VARS, dest)
    return dest


def smbios_args(smbios):
    """-smbios options from strings ("type=1,serial=X") or dicts ({"type": 1, "serial": "X"}).
    QEMU 7.2 takes type=0, 1, 2, 3, 4, 11 and 17 this way; a comma in a value is doubled."""
    args = []
    for entry in smbios:
        if isinstance(entry, dict):
            entry = ",".join(f"{k}={str(v).replace(',', ',,')}" for k, v in entry.items())
        args += ["-smbios", entry]
    return args


def command(disk, vars_file, memory=256, extra=(), extra_disks=(), tftp=None, reboot=False, nic_addr=None,
            smbios=(), launcher_first=False, secure_boot=False):
    """smbios: SMBIOS fields QEMU hands the firmware (see smbios_args).
tftp: (directory, boot file) for QEMU's built-in TFTP behind a virtio NIC without option ROM.
    reboot: a reset restarts the machine (on the same variable store) instead of ending QEMU.
    nic_addr: the NIC's PCI slot; without it the NIC takes the first one, before the disks.
    launcher_first: the launcher's disk gets boot index 0, ahead of devices that name one too.
    secure_boot: OVMF's Secure Boot build (vars_file should then hold an enrolled store)."""
    drives = []
    for d in extra_disks:
        drives += ["-drive", f"if=virtio,format=raw,file={d}"]
    net = ["-net", "none"]
    if tftp:
        net = ["-netdev", f"user,id=n0,restrict=on,tftp={tftp[0]},bootfile={tftp[1]}",
               "-device", "virtio-net-pci,netdev=n0,romfile=" + (f",addr={nic_addr:#x}" if nic_addr else "")]
    return [
        "qemu-system-x86_64", "-machine", "q35,smm=on" if secure_boot else "q35", "-accel", "tcg", "-m", str(memory),
        *(["-global", "driver=cfi.pflash01,property=secure,value=on"] if secure_boot else []),
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE_SECBOOT if secure_boot else OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,file={vars_file}",
        *(["-drive", f"if=none,id=launcher,format=raw,file={disk}", "-device", "virtio-blk-pci,drive=launcher,bootindex=0"]
          if launcher_first else ["-drive", f"if=virtio,format=raw,file={disk}"]), *drives,
        *net, *([] if reboot else ["-no-reboot"]), *smbios_args(smbios), *extra,
        # OVMF then publishes EFI_RNG_PROTOCOL, the password records' salt source. A slot of its
        # own, so the disks and the NIC keep theirs (the boot options name them).
        "-device", "virtio-rng-pci,addr=0x10",
    ]
