#!/usr/bin/python3
"""Builds the FAT disk the launcher boots from.

  \\EFI\\BOOT\\BOOTX64.EFI   the launcher
  \\KZ\\FV\\<Name>.efi        every other image, served as a firmware volume
  \\KZ\\FV\\MANIFEST.TXT      "<file GUID> <Name>" per line

The launcher's own settings ("timeout=<seconds>" of the power-on prompt, "run=<Name>" lines) are
no file: write_launcher_settings puts them into the machine's variable store, offline.

Test instruments (<efi dir>/instruments/) join the volume only when a test names them, and so do
the optional platform images (images.OPTIONAL, the CSM stand-in). An instrument can also be served
in an image's place, under that image's name and file GUID (the menus' timed variants). A manifest
name with a dot is a data file (\\KZ\\FV\\<name>) the volume serves as one raw section.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import images  # noqa: E402
import varstore  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _mtools(*args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def find_images(efi_dir):
    # An image that is also a test instrument is one left over from an older build tree: only a
    # test that names it may serve it.
    instruments = {p.stem for p in (pathlib.Path(efi_dir) / "instruments").glob("*.efi")}
    found = {}
    for p in pathlib.Path(efi_dir).iterdir():
        if p.suffix.lower() == ".efi" and p.stem not in instruments:
            found[p.stem] = p
    if images.LAUNCHER not in found:
        raise SystemExit(f"{efi_dir}: no {images.LAUNCHER}.efi (build with 'make efi')")
    return found


def find_instruments(efi_dir, names):
    where = pathlib.Path(efi_dir) / "instruments"
    found = {n: where / f"{n}.efi" for n in names}
    missing = [n for n, p in found.items() if not p.exists()]
    if missing:
        raise SystemExit(f"{where}: no {', '.join(missing)} (build with 'make efi')")
    return found


LAUNCHER_SETTINGS = "KzLauncherSettings"
LAUNCHER_SETTINGS_GUID = uuid.UUID("5E2A8C17-3B6D-4F02-9A41-C87E15D36B90")


def launcher_settings(prompt_seconds=5, config=()):
    return "".join(f"{l}\r\n" for l in (f"timeout={prompt_seconds}", *config)).encode()


def write_launcher_settings(vars_file, prompt_seconds=5, config=()):
    """The launcher's settings into an OVMF store: config holds more lines (for example
    "run=OptionWriter"). NV|BS, as the launcher takes them only so."""
    store = varstore.Store(vars_file)
    store.set(LAUNCHER_SETTINGS, launcher_settings(prompt_seconds, config), guid=LAUNCHER_SETTINGS_GUID, attrs=0x3)
    store.save()


def build_disk(out, efi_dir, extra_files=(), exclude=(), size_mib=32, instruments=(), optional=(), fv_files=(),
               replace=None):
    """Writes the disk image to `out`. extra_files: (disk path, bytes or host path) pairs;
    instruments: test images from <efi_dir>/instruments/ to serve from the volume as well;
    optional: images.OPTIONAL images to carry; fv_files: (file GUID, name with a dot, bytes) data
    files for the volume; replace: {image name: instrument name}, the instrument served in the
    image's place."""
    out = pathlib.Path(out)
    found = find_images(efi_dir)
    unknown = set(optional) - images.OPTIONAL
    if unknown:
        raise SystemExit(f"not optional images: {sorted(unknown)}")
    exclude = set(exclude) | (images.OPTIONAL - set(optional))
    found.update(find_instruments(efi_dir, instruments))
    replace = dict(replace or {})
    # Replacing an image the disk does not serve would quietly test the product instead.
    absent = sorted(n for n in replace if n not in found or n in exclude)
    if absent:
        raise SystemExit(f"cannot replace images the disk does not carry: {absent}")
    stand_ins = find_instruments(efi_dir, replace.values())
    found.update({n: stand_ins[i] for n, i in replace.items()})
    if out.exists():
        out.unlink()
    subprocess.run(["mkfs.vfat", "-C", "-n", "KZBOOT", str(out), str(size_mib * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    img = str(out)
    _mtools("mmd", "-i", img, "::/EFI", "::/EFI/BOOT", "::/KZ", "::/KZ/FV")
    _mtools("mcopy", "-i", img, str(found[images.LAUNCHER]), "::/EFI/BOOT/BOOTX64.EFI")
    names = sorted((n for n in found if n != images.LAUNCHER and n not in exclude), key=images.order_key)
    manifest = "".join(f"{images.file_guid(n)} {n}\r\n" for n in names)
    manifest += "".join(f"{guid} {name}\r\n" for guid, name, _ in fv_files)
    with tempfile.TemporaryDirectory() as tmp:
        files = [("/KZ/FV/MANIFEST.TXT", manifest.encode())]
        files += [(f"/KZ/FV/{n}.efi", found[n]) for n in names]
        files += [(f"/KZ/FV/{name}", data) for _, name, data in fv_files]
        files += list(extra_files)
        for i, (dest, src) in enumerate(files):
            if isinstance(src, (bytes, bytearray)):
                path = pathlib.Path(tmp) / f"f{i}"
                path.write_bytes(src)
                src = path
            parent = dest.rsplit("/", 1)[0]
            if parent:
                subprocess.run(["mmd", "-i", img, "-D", "s", "::" + parent], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _mtools("mcopy", "-o", "-i", img, str(src), "::" + dest)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--efi-dir", default=str(ROOT / "build" / "efi"))
    ap.add_argument("--out", default=str(ROOT / "build" / "run" / "disk.img"))
    args = ap.parse_args()
    pathlib.Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    print(build_disk(args.out, args.efi_dir))


if __name__ == "__main__":
    main()


def build_fat_disk(out, files, size_mib=16, label="KZDATA"):
    """A FAT disk without partition table holding files: (disk path, bytes or host path) pairs."""
    out = pathlib.Path(out)
    if out.exists():
        out.unlink()
    subprocess.run(["mkfs.vfat", "-C", "-n", label, str(out), str(size_mib * 1024)], check=True, stdout=subprocess.DEVNULL)
    _copy_files(str(out), files)
    return out


def build_gpt_disk(out, files, part_guid, size_mib=40):
    """A GPT disk with one FAT partition (partition GUID part_guid) holding files."""
    out = pathlib.Path(out)
    if out.exists():
        out.unlink()
    with open(out, "wb") as f:
        f.truncate(size_mib * 1024 * 1024)
    start, end = 2048, size_mib * 2048 - 2048
    subprocess.run(["sgdisk", "-n", f"1:{start}:{end}", "-t", "1:EF00", "-u", f"1:{part_guid}", str(out)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    offset = start * 512
    subprocess.run(["mkfs.vfat", "--offset", str(start), "-n", "KZGPT", str(out), str((end - start + 1) // 2)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _copy_files(f"{out}@@{offset}", files)
    return out, start, end - start + 1


def _copy_files(img, files):
    with tempfile.TemporaryDirectory() as tmp:
        for i, (dest, src) in enumerate(files):
            if isinstance(src, (bytes, bytearray)):
                path = pathlib.Path(tmp) / f"f{i}"
                path.write_bytes(src)
                src = path
            parts = dest.strip("/").split("/")[:-1]
            for k in range(1, len(parts) + 1):
                subprocess.run(["mmd", "-i", img, "-D", "s", "::/" + "/".join(parts[:k])],
                               env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            _mtools("mcopy", "-o", "-i", img, str(src), "::" + dest)
