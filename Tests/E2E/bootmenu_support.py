"""Helpers of the Boot Menu end-to-end tests: menu reading, choosing an item by its text, the
options the firmware and the option writer stored (read back from the writer's listing)."""

import re
import time

from conftest import harness

READY = re.compile(r"\[kz\] launcher ready t=\d+(?: gop=(\d+x\d+))? bootcurrent=(\w+)")
PROBE = re.compile(r"\[probe\] started bootcurrent=(\w+) hddp=(\w+) gop=(\S+) options=(\S*) t=\d+")


def ready_count(m):
    return len(READY.findall(m.plain_log()))


def wait_ready(m, before, timeout=40):
    """Waits for the launcher prompt to come back after `before` prompts; returns (gop, bootcurrent)."""
    deadline = time.monotonic() + timeout
    while True:
        found = READY.findall(m.plain_log())
        if len(found) > before:
            return found[before]
        if time.monotonic() > deadline:
            raise harness.Timeout(f"{m.name}: prompt did not come back\n{m.plain_log()[-1500:]}")
        time.sleep(0.1)


def probe_runs(m):
    return PROBE.findall(m.plain_log())


def wait_probe(m, before, timeout=40):
    deadline = time.monotonic() + timeout
    while True:
        runs = probe_runs(m)
        if len(runs) > before:
            return runs[before]
        if time.monotonic() > deadline:
            raise harness.Timeout(f"{m.name}: probe did not run\n{m.plain_log()[-2000:]}")
        time.sleep(0.1)


def menu_items(m, title, timeout=20):
    """The item lines of the list under `title`, as drawn."""
    rows = m.wait_screen(title, timeout=timeout)
    deadline = time.monotonic() + timeout
    while True:
        rows = m.text()
        start = next((i for i, r in enumerate(rows) if title in r), None)
        if start is not None:
            seps = [i for i in range(start, len(rows)) if "├" in rows[i]]
            # The frame can be complete before its lines are: take the list once output rests.
            resting = not m.chunks or time.monotonic() - m.chunks[-1][0] >= 0.3
            if len(seps) >= 2 and resting:
                return [r.strip().strip("│").strip() for r in m.text()[seps[0] + 1:seps[1]]]
        if time.monotonic() > deadline:
            raise harness.Timeout(f"{m.name}: no list under {title!r}\n" + "\n".join(rows))
        time.sleep(0.2)


def choose(m, text, limit=40):
    """Moves the highlight to the first item containing `text` and presses Enter."""
    m.wait_screen(text)
    m.key("home")
    for _ in range(limit):
        current = m.highlighted()
        if any(text in h for h in current):
            m.key("enter")
            return
        m.key("down")
        deadline = time.monotonic() + 3
        while m.highlighted() == current and time.monotonic() < deadline:
            time.sleep(0.05)
    raise harness.Timeout(f"{m.name}: could not highlight {text!r}: {m.highlighted()}")


OPTION = re.compile(r"\[writer\] option Boot(\w{4}) attr=0x(\w+) size=\d+ desc=(.*?) path=(\S*)\r?$", re.M)


def stored_options(m):
    """(number, attributes, description, path text) of every option of BootOrder, in order."""
    m.wait_for("[writer] done", timeout=60)
    return [(n, int(a, 16), d.strip(), p) for n, a, d, p in OPTION.findall(m.plain_log())]


def expected_menu(options, network_only=False, from_file=True):
    """What the Boot Menu must list for options the platform admits: active, not hidden, UEFI first
    (none here are legacy), network ones (path ending in an IPv4/IPv6 node) with "UEFI N/W - "."""
    out = []
    for _, attrs, desc, path in options:
        if not attrs & 1 or attrs & 8:
            continue
        last = path.split("/")[-1]
        net = last.startswith("IPv4(") or last.startswith("IPv6(")
        if network_only and not net:
            continue
        out.append(("UEFI N/W - " if net else "UEFI - ") + desc)
    if from_file and not network_only:
        out.append("Boot from file")
    return out
