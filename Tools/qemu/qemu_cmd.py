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


def command(disk, vars_file, memory=256, extra=()):
    return [
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", str(memory),
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}",
        "-drive", f"if=pflash,format=raw,file={vars_file}",
        "-drive", f"if=virtio,format=raw,file={disk}",
        "-net", "none", "-no-reboot", *extra,
    ]
