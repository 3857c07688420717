#!/usr/bin/python3
"""Fails when an #include runs from a lower layer of the tree to a higher one.

Each top-level folder is one layer; an include is resolved as the compiler would (the including
file's folder for "..." includes, then Include/ and the tree root) and must land in a layer the
including one may use. Includes that resolve to nothing of ours (compiler and system headers)
are not checked; a "..." include that resolves to nothing is an error.

    Tools/check_layers.py [ROOT]
"""

import pathlib
import re
import sys

# The compiled pages (KzSetup/Forms) are data every world may carry: the platform makes a fresh
# machine's Setup stores from their defaults, as a flash image would carry them.
LIBRARIES = {"Include", "Kit", "BootOptionLib", "KzSetup/Forms"}
MODULES = {"BootPicker", "PowerOnMenu", "MgmtBootAgent", "KzSetup"}
ANYTHING = None

# layer -> the layers it may include from (its own always allowed).
ALLOWED = {
    "Include": set(),
    "Kit": {"Include"},
    "KzSetup/Forms": {"Include", "Kit"},
    "BootOptionLib": {"Include", "Kit"},
    **{m: set(LIBRARIES) for m in MODULES},
    "Platform": set(LIBRARIES),
    # The host model runs the platform's shared services (dialog core, emulations) on its devices.
    "HostModel": {"Include", "Kit", "Platform"},
    "Tests": ANYTHING,
    "Tools": ANYTHING,
}

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
SKIP_DIRS = {"build", "__pycache__"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(root):
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if any(p in SKIP_DIRS or p.startswith(".") for p in rel.parts[:-1]):
            continue
        if path.suffix in SOURCE_SUFFIXES and path.is_file() and len(rel.parts) > 1:
            yield path


def layer_of(rel):
    return "KzSetup/Forms" if rel.parts[:2] == ("KzSetup", "Forms") else rel.parts[0]


def resolve(root, including, kind, name):
    bases = ([including.parent] if kind == '"' else []) + [root / "Include", root]
    for base in bases:
        target = (base / name).resolve()
        if target.is_file() and root in target.parents:
            return target
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]).resolve()
    errors, checked, files = [], 0, 0
    for path in sources(root):
        rel = path.relative_to(root)
        layer = layer_of(rel)
        if layer not in ALLOWED:
            errors.append(f"{rel}: folder {layer}/ has no layer in {pathlib.Path(__file__).name}")
            continue
        files += 1
        allowed = ALLOWED[layer]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            target = resolve(root, path, kind, name)
            if target is None:
                if kind == '"' and allowed is not ANYTHING:
                    errors.append(f"{rel}:{number}: \"{name}\" is not in the tree")
                continue
            checked += 1
            to = layer_of(target.relative_to(root))
            if allowed is ANYTHING or to == layer or to in allowed:
                continue
            may = ", ".join(sorted(allowed)) or "nothing else"
            errors.append(f"{rel}:{number}: {layer} includes {target.relative_to(root)} ({to}); "
                          f"{layer} may include {may}")
    for e in errors:
        print(e)
    if errors:
        print(f"layers: {len(errors)} include(s) against the layering")
        sys.exit(1)
    print(f"layers: ok ({checked} includes in {files} files)")


if __name__ == "__main__":
    main()
