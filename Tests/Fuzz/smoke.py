#!/usr/bin/python3
"""Runs every fuzz target of a built fuzz tree briefly, each from its seed corpus. A crash, leak
or sanitizer report fails the run (its log's tail is printed).

    Tests/Fuzz/smoke.py BUILD_DIR [SECONDS]    (SECONDS: default FUZZ_SECONDS, else 10)
"""

import os
import pathlib
import struct
import subprocess
import sys
import time
import uuid


def text_seed(mode, text):
    return bytes([mode]) + text.encode("utf-16-le")


def dots(n):
    return b"." * n


def config_seeds():
    """Well-formed strings for stores of the Main (form set 3) and Security (2) rows."""
    def guid_hex(g):
        return uuid.UUID(g).bytes_le.hex()

    def name_hex(n):
        return "".join("%04x" % ord(c) for c in n)

    kzvar = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
    factory = "20AB3EB1-3C8F-4A4C-B87E-372426066D97"
    path = "&PATH=01041400" + uuid.UUID("4D2B0B66-3C1E-4115-B810-30EF8669EB08").bytes_le.hex() + "7fff0400"
    seeds = {
        "route-boot": (1, 3, "GUID=%s&NAME=%s%s&OFFSET=2&WIDTH=1&VALUE=01" % (guid_hex(kzvar), name_hex("KZ_BootOptions"), path)),
        "route-same": (1, 3, "GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=1&VALUE=01" % (guid_hex(kzvar), name_hex("KZ_BootOptions"), path)),
        "route-flags": (1, 2, "GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=2&VALUE=ffff" % (guid_hex(factory), name_hex("FactoryConfigFlags"), path)),
        "route-policy": (1, 2, "GUID=%s&NAME=%s%s&OFFSET=12&WIDTH=1&VALUE=01" % (guid_hex(kzvar), name_hex("KZ_SecurityOptions"), path)),
        "route-buildid": (1, 3, "GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=1&VALUE=41" % (guid_hex(factory), name_hex("BuildId"), path)),
        "extract-pw": (2, 2, "GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=2" % (guid_hex(kzvar), name_hex("PwDisplay"), path)),
        "extract-all": (2, 2, "GUID=%s&NAME=%s%s" % (guid_hex(kzvar), name_hex("PwDisplay"), path)),
        "parse": (0, 0, "GUID=%s&NAME=%s&" % (guid_hex(kzvar), name_hex("PwDisplay"))),
    }
    return {name: bytes([mode, fs]) + text.encode("utf-16-le") for name, (mode, fs, text) in seeds.items()}


# A hard-drive node of an MBR-signature partition.
_HD = b"\x04\x01\x2a\x00\x01\x00\x00\x00" + dots(16) + b"\x78\x56\x34\x12" + dots(12) + b"\x01\x01"

def el_torito_seed(flags, indicator=0x88):
    """A small-block disc: boot record volume descriptor at 17, catalog at 19."""
    block = 128
    image = bytearray(20 * block)
    brvd = 17 * block
    image[brvd + 1:brvd + 6] = b"CD001"
    image[brvd + 7:brvd + 30] = b"EL TORITO SPECIFICATION"
    image[brvd + 71:brvd + 75] = (19).to_bytes(4, "little")
    cat = 19 * block
    image[cat], image[cat + 30], image[cat + 31], image[cat + 32] = 1, 0x55, 0xAA, indicator
    return bytes([flags]) + block.to_bytes(4, "little") * 2 + bytes([2]) + bytes(image)


# Per target: the longest input and the seeds the search starts from.
RUNS = {
    # Mode byte 0, then a text in UTF-16LE, so the fuzzer starts from real grammar.
    "FuzzDevicePathText": dict(max_len=4096, seeds={
        "pci": text_seed(0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI"),
        "net": text_seed(0, "PciRoot(0x0)/Pci(0x1C,0x0)/MAC(525400123456,0x1)/IPv4(192.168.1.10,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/Uri(http://a/b)"),
        "uart": text_seed(0, "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)/VenPcAnsi(),UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)"),
        "misc": text_seed(0, 'IPv6(FE80::1,TCP,Static,::,0x40,::)/UsbWwid(0x1,0x2,0x3,"SN")/NVMe(0x1,00-01-02-03-04-05-06-07)/BBS(HD,x,0x0)/Path(9,9,AB)'),
    }),
    # A stored option with the maker trailer (Pci/End path, description "A").
    "FuzzLoadOption": dict(max_len=4096, seeds={
        "seed": b"\x01\x00\x00\x00\x0a\x00A\x00\x00\x00\x01\x01\x06\x00\x00\x1f\x7f\xff\x04\x00\x08\x00\x00\x00OLZK",
    }),
    # KZ_UefiBootOrder listing option 4 as entry 1 of 3.
    "FuzzOrderTable": dict(max_len=4096, seeds={"seed": b"\x68\x00\x06\x04\x03\x00\x02\x01\x03"}),
    # An HDDP image of two path instances built from such nodes.
    "FuzzHddp": dict(max_len=4096, seeds={
        "seed": _HD + b"\x02\x01\x0c\x00" + bytes(8) + _HD + b"\x7f\x01\x04\x00" + _HD + b"\x7f\xff\x04\x00",
    }),
    # Control byte 0, then a minimal x64 EFI application header.
    "FuzzPeCheck": dict(max_len=4096, seeds={
        "seed": b"\x00MZ" + dots(58) + b"\x40\x00\x00\x00PE\x00\x00\x64\x86" + dots(18) + b"\x0b\x02" + dots(66)
                + b"\x0a\x00" + dots(170),
    }),
    "FuzzConfigHeader": dict(max_len=2048, seeds=config_seeds()),
    # A GUID HOB named AmtPlatformData then the end HOB; a policy table with the boot block; a
    # scenario text.
    "FuzzMeRecords": dict(max_len=1024, seeds={
        "hob": b"\x04\x00\x40\x00" + bytes(4) + uuid.UUID("703EB2CD-5CA8-4233-9DA3-0D2D57E67334").bytes_le + bytes(40)
               + b"\xff\xff\x08\x00" + bytes(4),
        "policy": b"\x00\x00\x44\x00" + bytes(26) + b"\x01\x00" + bytes(4) + b"\x00\x00\x20\x00" + bytes(4)
                  + uuid.UUID("3F12AB6B-B04D-4824-BFB6-3EE75D020B84").bytes_le + bytes(8),
        "scenario": b"amt=7,13\nremote=16 00\npolicy=0x10\nplatform=0x7,30,0x78\nmebx=00 01\nabsent=fwsts\n",
    }),
    # These start from an empty corpus: the fuzzer finds the record layouts quickly.
    "FuzzBbsTable": dict(max_len=4096, seeds={}),
    "FuzzKzVarsReaders": dict(max_len=8192, seeds={}),
    "FuzzElTorito": dict(max_len=8192, seeds={
        "bootable": el_torito_seed(1),
        "changed-medium": el_torito_seed(3),
        "no-default-entry": el_torito_seed(1, 0),
    }),
}


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    seconds = int(sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.environ.get("FUZZ_SECONDS", "10"))
    targets = [line.split(" ", 1) for line in (build / "fuzz-targets.txt").read_text().splitlines() if line]
    unknown = [name for name, _ in targets if name not in RUNS]
    if unknown:
        raise SystemExit(f"no run settings for {', '.join(unknown)} in {__file__}")
    logs = build / "logs"
    logs.mkdir(exist_ok=True)
    for name, exe in targets:
        run = RUNS[name]
        corpus = build / "corpus" / name
        corpus.mkdir(parents=True, exist_ok=True)
        for seed, data in run["seeds"].items():
            (corpus / seed).write_bytes(data)
        log = logs / f"{name}.log"
        started = time.monotonic()
        with open(log, "wb") as out:
            rc = subprocess.run([exe, f"-max_total_time={seconds}", f"-max_len={run['max_len']}", "-print_final_stats=1",
                                 str(corpus)], stdout=out, stderr=subprocess.STDOUT).returncode
        if rc != 0:
            sys.stdout.write("".join(log.read_text(errors="replace").splitlines(True)[-40:]))
            print(f"fuzz {name}: FAILED (exit {rc}, log {log})")
            sys.exit(1)
        print(f"fuzz {name}: ok ({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
