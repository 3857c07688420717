#!/usr/bin/python3
"""`make bench`: the menus' benchmarks, never part of `make test` and never a pass/fail verdict.

Host (tree build/bench-menus, without sanitizers so that valgrind runs it): variable reads and writes
and instruction counts (callgrind, the measured call only) of the Boot Menu cancelled, the
Startup Menu left with "Continue Boot" and Setup opened and left, for N = 5, 25, 100 and 1,000
boot options. OVMF (Tools/qemu/bench_menus.py, build/efi): the two menus' start-to-drawn times
beside OVMF's own Boot Manager in the same runs, and the console's floor.
Writes one Markdown table to build/bench/table.md and prints it.
"""

import json
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
TREE = ROOT / "build" / "bench-menus"  # its own tree: make bench-sync configures build/bench its way
PROGRAMS = [("BootPicker", "BootMenuBench", "Boot Menu, cancelled"),
            ("PowerOnMenu", "StartupMenuBench", "Startup Menu, \"Continue Boot\""),
            ("KzSetup", "SetupBench", "Setup opened and left")]
LINE = re.compile(r"^bench (\S+) N=(\d+) reads=(\d+) writes=(\d+)$", re.M)


def host():
    rows = {}
    for folder, program, what in PROGRAMS:
        with tempfile.TemporaryDirectory() as d:
            out = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={d}/cg.%p",
                                  str(TREE / "Tests" / folder / program)],
                                 capture_output=True, text=True, check=True).stdout
            instructions = {}
            for dump in pathlib.Path(d).iterdir():
                text = dump.read_text(errors="replace")
                label = re.search(r"^desc: Trigger: Client Request: (.+)$", text, re.M)
                total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
                if label and total:
                    instructions[label.group(1).strip()] = int(total.group(1))
        for name, n, reads, writes in LINE.findall(out):
            rows.setdefault(what, {})[int(n)] = (int(reads), int(writes), instructions.get(f"{name} N={n}"))
    return rows


def fmt_count(v):
    return "–" if v is None else f"{v:,}"


def main():
    # Optimised, GCC 12 warns of things the -O0 trees never show (array-bounds and restrict in
    # libstdc++ as inlined into the host model): figures only here, so warnings stay warnings.
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(TREE), "-DCMAKE_BUILD_TYPE=Release", "-DKZ_HOST_SANITIZE=OFF",
                    "-DKZ_WERROR=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(TREE), "-j", "8", "--target"] + [p for _, p, _ in PROGRAMS],
                   check=True, stdout=subprocess.DEVNULL)
    h = host()
    ovmf = json.loads(subprocess.run([sys.executable, str(ROOT / "Tools" / "qemu" / "bench_menus.py")],
                                     capture_output=True, text=True, check=True).stdout)
    sizes = [5, 25, 100, 1000]
    out = ["| host (one call, in the host model) | " + " | ".join(f"N = {n:,}" for n in sizes) + " |",
           "|---|" + "---|" * len(sizes)]
    for what, by_n in h.items():
        out.append(f"| {what}: variable reads / writes | " +
                   " | ".join(f"{by_n[n][0]:,} / {by_n[n][1]}" if n in by_n else "–" for n in sizes) + " |")
        out.append(f"| {what}: instructions | " +
                   " | ".join(fmt_count(by_n[n][2]) if n in by_n else "–" for n in sizes) + " |")
    res = ovmf["results"]
    ns = sorted(res, key=int)
    out += ["", f"| OVMF under QEMU TCG, median of {ovmf['runs']} runs | " +
            " | ".join(f"N = {n}" for n in ns) + " |", "|---|" + "---|" * len(ns)]

    def row(label, f):
        out.append(f"| {label} | " + " | ".join(f(res[n]) for n in ns) + " |")

    row("BootPicker start to menu drawn", lambda r: f"{r['picker_ms_median']:.0f} ms")
    row("PowerOnMenu start to menu drawn", lambda r: f"{r['pom_ms_median']:.0f} ms")
    row("of it, start to list handed to the dialog: BootPicker, PowerOnMenu",
        lambda r: f"{r['picker_ready_ms_median']:.0f} ms, {r['pom_ready_ms_median']:.0f} ms")
    row("OVMF Boot Manager, key to menu drawn", lambda r: f"{r['ovmf_ms_median']:.0f} ms")
    row("ratio BootPicker / OVMF, PowerOnMenu / OVMF",
        lambda r: f"{r['picker_ms_median'] / r['ovmf_ms_median']:.2f}, {r['pom_ms_median'] / r['ovmf_ms_median']:.2f}")
    row("key to menu drawn seen on the serial line: BootPicker, PowerOnMenu",
        lambda r: f"{r['picker_key_ms_median']:.0f} ms, {r['pom_key_ms_median']:.0f} ms")
    row("console floor (their characters at the trivial application's cost)",
        lambda r: f"{r['picker_chars'] * r['floor_us_per_char'] / 1000:.0f} ms, "
                  f"{r['pom_chars'] * r['floor_us_per_char'] / 1000:.0f} ms "
                  f"({r['picker_chars']}, {r['pom_chars']} chars at {r['floor_us_per_char']:.1f} µs)")
    row("store floor: every Boot#### read once by a trivial application",
        lambda r: f"{r['option_reads_ms']:.1f} ms ({r['option_reads']} reads)")
    row("one HII walk exporting every package list", lambda r: f"{r['hii_walk_export_ms']:.0f} ms")
    for e in ovmf["errors"]:
        out.append(f"\nOVMF run failed: {e}")
    table = "\n".join(out) + "\n"
    (ROOT / "build" / "bench").mkdir(parents=True, exist_ok=True)
    (ROOT / "build" / "bench" / "table.md").write_text(table)
    print(table, end="")


if __name__ == "__main__":
    main()
