#!/usr/bin/python3
"""Benchmark, not a test: time from BootPicker's start to its menu drawn in OVMF, for a Boot
Menu of N = 5, 25 and 100 options (written by the option writer before the prompt). The times
come from the launcher's "[kz] bench" line (time stamp counter, start of BootPicker to the
dialog's first wait for a key). Three machines boot in parallel; each menu is opened `runs` times.
"""

import argparse
import re
import sys
import threading
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402

BENCH = re.compile(r"\[kz\] bench menu drawn after us=(\d+)")


def measure(n, runs, out):
    lines = "".join(f"{0x100 + i:04X}|1|SELF/\\KZ\\APPS\\PROBE.EFI|Bench Option {i}|x\r\n" for i in range(n))
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    with harness.Machine(name=f"bench-bootmenu-{n}", config=["run=OptionWriter"], instruments=["OptionWriter"],
                         prompt_seconds=600, limit=300,
                         extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/OPTIONS.TXT", lines.encode())]) as m:
        m.wait_for("[writer] done", timeout=120)
        for _ in range(runs):
            m.wait_for("[kz] launcher ready", timeout=60)
            before = len(BENCH.findall(m.plain_log()))
            m.key("f9")
            m.wait_screen("Boot Menu", timeout=60)
            m.key("esc")
            while len(BENCH.findall(m.plain_log())) <= before:
                m.wait_for("[kz] bench", timeout=60)
        out[n] = [int(us) / 1000 for us in BENCH.findall(m.plain_log())]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    out = {}
    threads = [threading.Thread(target=measure, args=(n, args.runs, out)) for n in (5, 25, 100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in sorted(out):
        ms = out[n]
        print(f"N={n:3d} options: start to menu drawn ms = {', '.join(f'{v:.1f}' for v in ms)} "
              f"(min {min(ms):.1f})")


if __name__ == "__main__":
    main()
