"""Helpers for tests that drive OVMF's form browser: the images plus test instruments, the
screen as coloured runs, and waiting for and moving through pages."""

import os
import time

import pytest

import harness

PAGE_TIMEOUT = 60


def efi_dir_with(tmp_path, *instruments):
    """The images every machine boots plus the named instruments, which live apart from them."""
    src = harness.DEFAULT_EFI_DIR
    missing = [n for n in instruments if not (src / "instruments" / f"{n}.efi").exists()]
    if missing:
        pytest.skip(f"instruments not built: {missing}")
    out = tmp_path / "efi"
    out.mkdir()
    for p in list(src.glob("*.efi")) + [src / "instruments" / f"{n}.efi" for n in instruments]:
        os.symlink(p.resolve(), out / p.name)
    return out


def cells(m):
    """Screen rows as runs of (text, fg, bg, bold)."""
    with m._lock:
        s = m.screen._screen
        rows = []
        for y in range(s.lines):
            runs, cur, txt = [], None, ""
            for x in range(s.columns):
                c = s.buffer[y][x]
                k = (c.fg, c.bg, c.bold)
                if k != cur:
                    if txt.strip():
                        runs.append((txt.strip(), *cur))
                    cur, txt = k, ""
                txt += c.data
            if txt.strip():
                runs.append((txt.strip(), *cur))
            rows.append(runs)
        return rows


def style_of(m, text):
    """'selected', 'grayed' or 'normal' for the item whose prompt contains text; None if absent."""
    for runs in cells(m):
        for t, fg, bg, bold in runs:
            if text in t:
                if fg == "white" and bg == "black":
                    return "selected"
                if fg == "black" and bold:
                    return "grayed"  # EFI_DARKGRAY on light gray
                return "normal"
    return None


def on_screen(m, text):
    return any(text in r for r in m.text())


def wait_page(m, title, marker, timeout=PAGE_TIMEOUT):
    """Waits for a page whose banner shows title and whose body shows marker; returns the seconds."""
    start = time.monotonic()
    deadline = start + timeout
    while True:
        rows = m.text()
        if any(r.startswith("│") and r[1:].strip() == title for r in rows) and any(marker in r for r in rows):
            break
        if time.monotonic() > deadline:
            raise harness.Timeout(f"page {title!r} with {marker!r} not shown\n" + "\n".join(rows))
        time.sleep(0.1)
    took = time.monotonic() - start
    time.sleep(1.0)  # the browser draws the help column last
    return took


def selected_row(m):
    for runs in cells(m)[3:-5]:
        if any(fg == "white" and bg == "black" for _, fg, bg, _ in runs):
            return " ".join(t for t, *_ in runs)
    return None


def select(m, text, limit=24):
    # One step at a time: under TCG a redraw can take most of a second.
    for _ in range(limit):
        if text in (selected_row(m) or ""):
            return
        m.key("down")
        time.sleep(1.0)
    raise AssertionError(f"{text!r} never highlighted: {m.text()}")
