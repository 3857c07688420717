"""The QEMU command line both the interactive run and the test harness use."""

import pathlib
import shutil

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"


def fresh_vars(dest):
    """A private copy of the pristine (non-secure-boot) variable store for one run."""
    dest = pathlib.Path(dest)
    shutil.copyfile(OVMF_VARS, dest)
    return dest


def command(disk, vars_file, memory=256, extra=(), extra_disks=(), tftp=None):
    """tftp: (directory, boot file) for QEMU's built-in TFTP behind a virtio NIC without option ROM."""
    drives = []
    for d in extra_disks:
        drives += ["-drive", f"if=virtio,format=raw,file={d}"]
    net = ["-net", "none"]
    if tftp:
        net = ["-netdev", f"user,id=n0,restrict=on,tftp={tftp[0]},bootfile={tftp[1]}",
               "-device", "virtio-net-pci,netdev=n0,romfile="]
    return [
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", str(memory),
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,file={vars_file}",
        "-drive", f"if=virtio,format=raw,file={disk}", *drives,
        *net, "-no-reboot", *extra,
    ]
