#!/usr/bin/env python3
"""Checks the GUIDs a document names against Include/Kz: every GUID in the text must follow the
backticked name it belongs to (`gSomethingGuid`, or a protocol type bound to a GUID), the name
must be declared in Include/Kz, and the value must be the declared one.

    check_doc_guids.py [document ...]      default: docs/INTEGRATION.md
    check_doc_guids.py --self-test         the checker against documents that must fail
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
INCLUDE = ROOT / "Include" / "Kz"

_HEX = r"0x([0-9A-Fa-f]+)"
_DECL = re.compile(r"\b(g\w+)\s*=\s*(?:EFI_GUID)?\{\s*" + r",\s*".join([_HEX] * 3) + r",\s*\{([^}]*)\}\s*\}")
_ALIAS = re.compile(r"\b(g\w+)\s*=\s*(g\w+)\s*;")
_BIND = re.compile(r"KZ_BIND_GUID\(\s*(\w+)\s*,\s*(g\w+)\s*\)")
_TEXT = re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b")
_NAME = re.compile(r"`(\w+)`")
_NEAR = 12  # characters between a name and its GUID: " | ", " (", a line break


def declared(include=INCLUDE):
    """name -> GUID text for every GUID constant in the headers, and each bound type's GUID."""
    guids, aliases, binds = {}, {}, {}
    for header in sorted(include.glob("*.h")):
        text = header.read_text()
        for m in _DECL.finditer(text):
            rest = [int(b, 16) for b in re.findall(_HEX, m.group(5))]
            if len(rest) != 8:
                continue
            a, b, c = (int(m.group(i), 16) for i in (2, 3, 4))
            guids[m.group(1)] = (f"{a:08X}-{b:04X}-{c:04X}-" + "".join(f"{x:02X}" for x in rest[:2]) + "-" +
                                 "".join(f"{x:02X}" for x in rest[2:]))
        aliases.update(dict(_ALIAS.findall(text)))
        binds.update(dict(_BIND.findall(text)))
    for name, target in aliases.items():
        if target in guids:
            guids[name] = guids[target]
    for name, target in binds.items():
        if target in guids:
            guids[name] = guids[target]
    return guids


def problems(text, guids):
    """Each GUID belongs to the backticked name just before it (at most a few words away)."""
    out = []
    names = list(_NAME.finditer(text))
    for found in _TEXT.finditer(text):
        line = text.count("\n", 0, found.start()) + 1
        before = [n for n in names if n.end() <= found.start()]
        name = before[-1] if before else None
        if name is None or found.start() - name.end() > _NEAR or _TEXT.search(text, name.end(), found.start()):
            out.append(f"line {line}: {found.group()} follows no name")
        elif name.group(1) not in guids:
            out.append(f"line {line}: {found.group()}: {name.group(1)} is no GUID of Include/Kz")
        elif guids[name.group(1)] != found.group().upper():
            out.append(f"line {line}: {found.group()} differs from {name.group(1)} = {guids[name.group(1)]}")
    return out


def self_test():
    guids = declared()
    name, value = "gKzVariableGuid", guids["gKzVariableGuid"]
    wrong = value[:-1] + ("0" if value[-1] != "0" else "1")
    cases = [
        (f"| `{name}` | {value} |", 0),
        (f"| `{name}` | {value.lower()} |", 0),
        (f"| `KzDialogProtocol` | {guids['gKzDialogProtocolGuid']} |", 0),
        (f"| `{name}` | {wrong} |", 1),
        (f"| `gNoSuchGuid` | {value} |", 1),
        (f"| no name | {value} |", 1),
        (f"`{name}` and then a long sentence before {value}", 1),
        (f"`KzDialogProtocol` (`gKzDialogProtocolGuid`\n{guids['gKzDialogProtocolGuid']})", 0),
    ]
    failed = [line for line, expected in cases if len(problems(line, guids)) != expected]
    for line in failed:
        print(f"check_doc_guids self-test: wrong verdict on {line!r}")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    guids = declared()
    docs = [pathlib.Path(p) for p in argv[1:]] or [ROOT / "docs" / "INTEGRATION.md"]
    bad = 0
    for doc in docs:
        text = doc.read_text()
        if not _TEXT.search(text):
            print(f"{doc}: no GUID at all")
            bad += 1
        for p in problems(text, guids):
            print(f"{doc}: {p}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
