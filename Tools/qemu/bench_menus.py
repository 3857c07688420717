#!/usr/bin/python3
"""Benchmark, not a test: the Boot Menu (BootPicker) and the Startup Menu (PowerOnMenu) against
OVMF's own Boot Manager in the same run, for N = 5, 25 and 100 boot options written by the
option writer before the prompt; one machine per N, all booting in parallel.

Per machine, in this order and `runs` times each:
  - OVMF's Boot Manager (the front page, started by the MenuBenchTools instrument): key to menu
    drawn, seen from here: Enter sent to the last byte of the page's output on the serial line;
  - the Boot Menu (F9) and the Startup Menu (ESC), their timed variants served in the product
    images' place: start of the image to its list drawn (the launcher's "[kz] bench" line, time
    stamp counter), the part up to the list handed to the dialog service (each variant's own
    "ready" line), and key to drawn seen from here as above;
  - the console's floor: MenuBenchTools times lines of menu-like text put on the console by a
    trivial application; the floor of a menu is its own count of characters (counted on the
    serial line) at that cost per character;
  - the store's floor: the same instrument reads every Boot#### once, as the Boot Menu must;
  - one walk over the HII database exporting every package list (what finding a list by its
    GUID cost before the header probe).
Prints one JSON object (Tools/bench.py turns it into the table).
"""

import argparse
import json
import re
import statistics
import sys
import threading
import time
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402

BENCH = re.compile(r"\[kz\] bench menu drawn after us=(\d+)")
PICKER_READY = re.compile(r"\[kz\] boot menu ready after us=(\d+)")
POM_READY = re.compile(r"\[kz\] startup menu ready t=\d+ after us=(\d+)")
FLOOR = re.compile(r"\[floor\] attributes chars=(\d+) attrs=(\d+) us=(\d+)")
READS = re.compile(r"\[floor\] option reads n=(\d+) us=(\d+)")
HII = re.compile(r"\[floor\] hii walk lists=(\d+) bytes=(\d+) probe us=(\d+) export us=(\d+)")
ANSI = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]")
QUIET = 0.8  # seconds without output that end a drawing


def burst(m, sent_at, start_len, quiet=QUIET, timeout=60):
    """Waits until the output after `start_len` has been quiet for `quiet` s; returns the time
    from `sent_at` to its last byte, and its printed characters and escape sequences."""
    deadline = time.monotonic() + timeout
    while True:
        time.sleep(0.1)
        with m._lock:
            chunks = [c for c in m.chunks if c[1] > start_len]
            data = bytes(m.log[start_len:])
        if chunks and time.monotonic() - chunks[-1][0] >= quiet:
            text = ANSI.sub(b"", data).replace(b"\r", b"").replace(b"\n", b"")
            return chunks[-1][0] - sent_at, len(text), len(ANSI.findall(data))
        if time.monotonic() > deadline:
            raise harness.Timeout(f"{m.name}: no quiet output within {timeout} s")


def press(m, key):
    start_len = len(m.log)
    sent = time.monotonic()
    m.key(key, gap=0)
    return sent, start_len


def measure(n, runs, out):
    lines = "".join(f"{0x100 + i:04X}|1|SELF/\\KZ\\APPS\\PROBE.EFI|Bench Option {i}|x\r\n" for i in range(n))
    probe = harness.INSTRUMENTS_DIR / "BootProbe.efi"
    r = {"ovmf_ms": [], "picker_ms": [], "picker_key_ms": [], "pom_ms": [], "pom_key_ms": [],
         "picker_ready_ms": [], "pom_ready_ms": [],
         "picker_chars": 0, "pom_chars": 0, "ovmf_chars": 0}
    with harness.Machine(name=f"bench-menus-{n}", config=["run=OptionWriter", "run=MenuBenchTools"],
                         instruments=["OptionWriter", "MenuBenchTools"], replace=harness.TIMED_MENUS,
                         prompt_seconds=600, limit=600,
                         extra_files=[("/KZ/APPS/PROBE.EFI", probe), ("/KZ/OPTIONS.TXT", lines.encode())]) as m:
        m.wait_for("[writer] done", timeout=180)
        floor = m.wait_for(FLOOR, timeout=120)
        r["floor_us_per_char"] = int(floor.group(3)) / int(floor.group(1))
        hii = m.wait_for(HII, timeout=60)
        r["hii_walk_export_ms"] = int(hii.group(4)) / 1000
        reads = m.wait_for(READS, timeout=60)
        r["option_reads"], r["option_reads_ms"] = int(reads.group(1)), int(reads.group(2)) / 1000
        m.wait_for("[benchtools] front page", timeout=60)
        m.wait_screen("Boot Manager", timeout=60)
        burst(m, time.monotonic(), 0)
        m.key("down", "down", "down", gap=0.3)  # Select Language, UEFI Drivers, Device Manager, Boot Manager
        m.wait_screen("take you to the Boot", timeout=20)  # its help text: Boot Manager is selected
        for _ in range(runs):
            sent, at = press(m, "enter")
            ms, chars, _ = burst(m, sent, at)
            assert any("Bench Option" in row for row in m.text()), "\n".join(m.text())
            r["ovmf_ms"].append(ms * 1000)
            r["ovmf_chars"] = chars
            sent, at = press(m, "esc")
            burst(m, sent, at)
            m.wait_screen("take you to the Boot", timeout=20)  # its help text: Boot Manager is selected
        m.key("down", "down", gap=0.3)
        time.sleep(1)
        m.key("enter")  # Continue
        m.wait_for("[benchtools] front page left", timeout=30)
        for _ in range(runs):
            m.wait_for("[kz] launcher ready", timeout=60)
            before = len(BENCH.findall(m.plain_log()))
            burst(m, time.monotonic(), len(m.log))
            sent, at = press(m, "f9")
            ms, chars, _ = burst(m, sent, at)
            m.wait_screen("Boot Menu", timeout=10)
            r["picker_key_ms"].append(ms * 1000)
            r["picker_chars"] = chars
            m.key("esc")
            while len(BENCH.findall(m.plain_log())) <= before:
                m.wait_for("[kz] bench", timeout=60)
            r["picker_ms"].append(int(BENCH.findall(m.plain_log())[-1]) / 1000)
        for _ in range(runs):
            ready = m.plain_log().count("[kz] launcher ready")
            before = len(BENCH.findall(m.plain_log()))
            burst(m, time.monotonic(), len(m.log))
            sent, at = press(m, "esc")
            ms, chars, _ = burst(m, sent, at)
            m.wait_screen("Continue Boot", timeout=10)
            r["pom_key_ms"].append(ms * 1000)
            r["pom_chars"] = chars
            m.key("enter")  # Continue Boot: back to the launcher
            while len(BENCH.findall(m.plain_log())) <= before:
                m.wait_for("[kz] bench", timeout=60)
            r["pom_ms"].append(int(BENCH.findall(m.plain_log())[-1]) / 1000)
            while m.plain_log().count("[kz] launcher ready") <= ready:
                m.wait_for("[kz] launcher ready", timeout=60)
        log = m.plain_log()
        r["picker_ready_ms"] = [int(us) / 1000 for us in PICKER_READY.findall(log)]
        r["pom_ready_ms"] = [int(us) / 1000 for us in POM_READY.findall(log)]
    out[n] = r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="5,25,100")
    args = ap.parse_args()
    out, errors = {}, []

    def run(n):
        try:
            measure(n, args.runs, out)
        except Exception as e:  # noqa: BLE001 - reported with the table
            errors.append(f"N={n}: {e}")

    threads = [threading.Thread(target=run, args=(int(n),)) for n in args.sizes.split(",")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in out.values():
        for k in [k for k in r if k.endswith("_ms") and isinstance(r[k], list)]:
            r[k + "_median"] = statistics.median(r[k])
    print(json.dumps({"runs": args.runs, "results": {str(k): v for k, v in sorted(out.items())}, "errors": errors}))


if __name__ == "__main__":
    main()
