#!/usr/bin/python3
"""Long fuzz runs: every target of a built fuzz tree (or the named ones) from the seeds smoke.py
knows, a few processes at a time, each on a copy of its binary so a rebuild does not disturb it.
Prints one table row per target: executions, coverage (libFuzzer's edge count), crashes.

    Tests/Fuzz/longrun.py BUILD_DIR OUT_DIR [--seconds S] [--jobs N] [TARGET...]
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import smoke  # noqa: E402


def start(name, exe, out, seconds):
    run = smoke.RUNS[name]
    corpus = out / "corpus" / name
    corpus.mkdir(parents=True, exist_ok=True)
    for seed, data in run["seeds"].items():
        (corpus / seed).write_bytes(data)
    crashes = out / "crashes" / name
    crashes.mkdir(parents=True, exist_ok=True)
    binary = out / "bin" / name
    binary.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(exe, binary)
    log = open(out / f"{name}.log", "wb")
    cmd = [str(binary), f"-max_total_time={seconds}", f"-max_len={run['max_len']}", "-print_final_stats=1",
           f"-artifact_prefix={crashes}/", "-timeout=25", "-rss_limit_mb=2048", str(corpus)]
    return subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), log


def summary(name, out, rc):
    text = (out / f"{name}.log").read_text(errors="replace")
    runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    cov = re.findall(r"cov: (\d+)", text)
    crashes = len(list((out / "crashes" / name).iterdir()))
    return f"| `{name}` | {int(runs[-1]) if runs else 0:,} | {cov[-1] if cov else '?'} | {crashes} | exit {rc} |"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("targets", nargs="*")
    a = ap.parse_intermixed_args()
    build, out = pathlib.Path(a.build).resolve(), pathlib.Path(a.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    known = dict(line.split(" ", 1) for line in (build / "fuzz-targets.txt").read_text().splitlines() if line)
    todo = [(n, known[n]) for n in (a.targets or known)]
    running, rows = [], []
    while todo or running:
        while todo and len(running) < a.jobs:
            name, exe = todo.pop(0)
            proc, log = start(name, exe, out, a.seconds)
            running.append((name, proc, log))
        time.sleep(5)
        for item in list(running):
            name, proc, log = item
            if proc.poll() is None:
                continue
            log.close()
            running.remove(item)
            rows.append(summary(name, out, proc.returncode))
            print(rows[-1], flush=True)
    (out / "table.md").write_text("\n".join(sorted(rows)) + "\n")


if __name__ == "__main__":
    main()
