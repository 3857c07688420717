#!/usr/bin/python3
"""Boots the firmware images in OVMF on this terminal (serial console).

The launcher's power-on prompt offers ESC (Startup Menu), F9 (Boot Menu), F12 (network boot)
and q (power off). Ctrl-C ends QEMU.
"""

import argparse
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import mkdisk  # noqa: E402
import qemu_cmd  # noqa: E402

ROOT = HERE.parents[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--efi-dir", default=str(ROOT / "build" / "efi"))
    ap.add_argument("--work-dir", default=str(ROOT / "build" / "run"))
    ap.add_argument("--timeout", type=float, default=0, help="end QEMU after this many seconds (0: never)")
    ap.add_argument("--prompt-seconds", type=int, default=10, help="countdown of the power-on prompt")
    ap.add_argument("--memory", type=int, default=256)
    ap.add_argument("--window", action="store_true", help="also open QEMU's display window")
    args = ap.parse_args()

    work = pathlib.Path(args.work_dir)
    work.mkdir(parents=True, exist_ok=True)
    disk = mkdisk.build_disk(work / "disk.img", args.efi_dir, args.prompt_seconds)
    vars_file = qemu_cmd.fresh_vars(work / "OVMF_VARS.fd")
    display = [] if args.window else ["-display", "none"]
    cmd = qemu_cmd.command(disk, vars_file, args.memory, [*display, "-serial", "stdio", "-monitor", "none"])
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
