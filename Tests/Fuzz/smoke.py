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


_KZVAR = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"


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

    kzvar = _KZVAR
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


def u16(*values):
    return b"".join(struct.pack("<H", v) for v in values)


def piece(data):
    return bytes([len(data)]) + data


def boot_order_seed():
    """BootOrder 1 2 3 5 and BootNext 5; options 1 (USB), 2 (IPv4, trailer), 3 (broken), 4
    (unreadable), 5 (BBS network)."""
    options = (b"\x00" + u16(1) + struct.pack("<I", 1) + b"\x00"
               + b"\x01" + u16(2) + struct.pack("<I", 1) + b"\x01" + struct.pack("<I", 8)
               + b"\x02" + u16(3) + piece(b"\x01\x00\x00\x00\x20\x00A\x00\x00\x00\x01\x01")
               + b"\x03" + u16(4)
               + b"\x00" + u16(5) + struct.pack("<I", 1) + b"\x02")
    return b"\x1b" + piece(u16(1, 2, 3, 5)) + u16(5) + piece(b"") + options


_PCI_USB = b"\x01\x01\x06\x00\x00\x14\x03\x05\x06\x00\x01\x00\x7f\xff\x04\x00"

# A hard-drive node of an MBR-signature partition.
_HD = b"\x04\x01\x2a\x00\x01\x00\x00\x00" + dots(16) + b"\x78\x56\x34\x12" + dots(12) + b"\x01\x01"

def short_form_seeds():
    """USB class and WWID short forms over two devices, and a hard-drive short form with a cache
    entry and a disk that carry its node."""
    usb_class = b"\x03\x0f\x0b\x00\xff\xff\xff\xff\x08\x06\x50\x7f\xff\x04\x00"
    wwid = b"\x03\x10\x10\x00\x00\x00\x34\x12\x78\x56" + "123".encode("utf-16-le") + b"\x7f\xff\x04\x00"
    device = (b"\x12\x01\x00\x02\x00\x00\x00\x40" + u16(0x1234, 0x5678, 0x0100) + b"\x01\x02\x03\x01")
    interface = b"\x09\x04\x00\x00\x02\x08\x06\x50\x00"
    strings = b"\x01" + u16(0x0409) + b"\x03" + piece("SN123".encode("utf-16-le"))
    usb = (b"\x02" + b"\x00" + piece(_PCI_USB[:-4]) + device + interface + b"\x01" + u16(0x0409) + strings
           + b"\x00" + piece(b"\x01\x01\x06\x00\x00\x1d") + device + interface + b"\x00\x00")
    disk = b"\x01\x01\x06\x00\x00\x1f\x03\x12\x0a\x00\x00\x00\xff\xff\x00\x00" + _HD
    hddp = disk + b"\x7f\xff\x04\x00"
    hd = (b"\x01" + piece(_HD + b"\x04\x04\x0a\x00A\x00\x00\x00\x7f\xff\x04\x00")
          + u16(len(hddp)) + hddp + b"\x01\x01" + piece(disk))
    return {"class": b"\x00" + piece(usb_class) + usb, "wwid": b"\x00" + piece(wwid) + usb, "hd": hd}


def bitlocker_seed():
    """An MBR whose first partition (LBA 1) holds a BitLocker boot sector; the same disk behind
    Pci/Sata for an option on that disk."""
    mbr = bytearray(512)
    mbr[0x1C6:0x1CA] = struct.pack("<I", 1)
    mbr[0x1D6:0x1DA] = struct.pack("<I", 1)
    mbr[0x1E6:0x1EA] = struct.pack("<I", 1)
    mbr[0x1F6:0x1FA] = struct.pack("<I", 1)
    mbr[510:512] = b"\x55\xaa"
    vbr = bytearray(512)
    vbr[0:11] = b"\xeb\x58\x90-FVE-FS-"
    image = bytes(mbr + vbr)
    sata = b"\x01\x01\x06\x00\x02\x1f\x03\x12\x0a\x00\x00\x00\xff\xff\x00\x00"
    option = sata + _HD + b"\x7f\xff\x04\x00"
    return b"\x00" + u16(len(image)) + image + piece(option) + b"\x01\x00" + piece(sata) + u16(len(image)) + image


def description_seeds():
    """A SATA disk with ATA IDENTIFY data, a SCSI disk with INQUIRY data, a USB stick with
    string descriptors and an NVMe disk named by its driver."""
    sata = b"\x01\x01\x06\x00\x02\x1f\x03\x12\x0a\x00\x00\x00\xff\xff\x00\x00"
    model = b"KZ SATA SSD 256GB".ljust(40)
    identify = bytearray(512)
    identify[54:94] = b"".join(model[i + 1:i + 2] + model[i:i + 1] for i in range(0, 40, 2))
    inquiry = bytearray(96)
    inquiry[8:16] = b"KZ      "
    inquiry[16:32] = b"Optical Drive   "
    device = b"\x12\x01\x00\x02\x00\x00\x00\x40" + u16(0x1234, 0x5678, 0x0100) + b"\x01\x02\x03\x01"
    strings = b"".join(bytes([i]) + piece(t.encode("utf-16-le")) for i, t in ((1, "KZ"), (2, " Stick  "), (3, "SN1")))
    nvme = b"\x01\x01\x06\x00\x00\x1d\x03\x17\x10\x00\x01\x00\x00\x00" + bytes(8)
    return {
        "ata": piece(sata) + b"\x06\x01" + u16(512) + bytes(identify),
        "scsi": piece(sata) + b"\x06\x02" + u16(96) + bytes(inquiry),
        "usb": piece(_PCI_USB[:-4]) + b"\x05" + device + b"\x00\x03" + strings,
        "nvme": piece(nvme) + b"\x12\x03" + u16(0) + b"\x00" + piece(b"eng;en")
                + piece("SN0001-KZ NVMe Disk".encode("utf-16-le")),
    }


def memory_type_seed():
    """Previous settings for boot-services data (40 pages) and ACPI reclaim (7) in a GUID HOB
    after a resource HOB; current usage 400 and 7."""
    guid = uuid.UUID("4C19049F-4137-4DD3-9C10-8B97A83FFDFA").bytes_le
    entries = struct.pack("<6I", 4, 40, 9, 7, 15, 0)
    hobs = struct.pack("<HHI", 3, 48, 0) + bytes(40) + struct.pack("<HHI", 4, 24 + len(entries), 0) + guid + entries
    current = b"\x02" + struct.pack("<4I", 9, 7, 4, 400)
    return b"\x07\x00" + u16(len(hobs)) + hobs + current


def ifr_seed():
    """A forms package with a store of 8 bytes (id 1): a one-of with a flagged option and a
    DEFAULT, a checkbox on by default and a 16-bit numeric, then a second store."""
    guid = uuid.UUID(_KZVAR).bytes_le

    def op(code, body, scope=False):
        return bytes([code, (len(body) + 2) | (0x80 if scope else 0)]) + body

    def question(offset, flags):
        return u16(1, 2, 3, 1, offset) + b"\x00" + bytes([flags])

    ops = (op(0x24, guid + u16(1, 8) + b"Cfg\x00")
           + op(0x05, question(0, 0x00) + b"\x00\x05\x01", scope=True)
           + op(0x09, u16(4) + b"\x00\x00\x02") + op(0x09, u16(5) + b"\x10\x00\x03")
           + op(0x5B, u16(0) + b"\x00\x04") + op(0x29, b"")
           + op(0x06, question(1, 0x01)) + op(0x07, question(2, 0x01) + u16(0, 100, 1), scope=True)
           + op(0x5B, u16(0) + b"\x01" + u16(42)) + op(0x29, b"")
           + op(0x24, guid + u16(2, 4) + b"Other\x00"))
    package = struct.pack("<I", (len(ops) + 4) | (0x02 << 24)) + ops
    return u16(1, 8) + package + struct.pack("<I", 4 | (0xDF << 24))


def language_seeds():
    """PlatformLang de-DE with KzLanguage on another index, over module lists that do and do
    not carry it."""
    langs = b"en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW"
    return {
        "full": b"\x07\x04" + piece(b"de-DE\x00") + piece(b"\x00") + piece(langs + b"\x00"),
        "prefix": b"\x03\x20" + piece(b"fr-CA\x00") + piece(b"\x05") + piece(b"en;fr;de\x00"),
    }


def admin_password_seeds():
    """The store's own record tried with its password and with another, then cleared; a foreign
    runtime-visible variable of the name; a record too short."""
    own = struct.pack("<II", 1, 10000) + piece(b"")
    return {
        "own": b"\x0f\x00" + own + piece("kz-admin".encode("utf-16-le")),
        "wrong": b"\x0e\x00" + own + piece("guess".encode("utf-16-le")),
        "foreign": b"\x0a\x01" + piece(b"") + bytes(56),
        "short": b"\x02\x00" + piece(b"") + struct.pack("<II", 1, 10000),
    }


def opal_seeds():
    """Two drives: a locking-enabled one (Locking feature at 0x40, supported and enabled), then
    one without locking; and the locking one alone, with and without the marker."""
    locking = bytearray(512)
    locking[0x40:0x45] = b"\x00\x02\x10\x0c\x03"
    plain = bytearray(512)
    plain[0x40:0x45] = b"\x00\x02\x10\x0c\x01"
    drive = lambda answer: b"\x00" + u16(len(answer)) + bytes(answer)
    return {
        "two": b"\x00\x01\x02" + drive(locking) + drive(plain),
        "reset": b"\x00\x01\x01" + drive(locking),
        "marker": b"\x01\x01\x01" + drive(locking),
    }


def launcher_seed():
    """A manifest of two images and a broken line, then a configuration with a timeout and two
    runs."""
    manifest = (b"805D640A-940D-44C9-B532-DA6F41450DF1 PlatformServices\r\n"
                b"eb6b71c3-0659-4a8a-8ae1-dad2f5192c62 BootPicker  \r\n"
                b"not a line\n")
    config = b"timeout=3\r\nrun=OptionWriter\r\nrun=Probe\n"
    return u16(len(manifest)) + manifest + config


def file_explorer_seed():
    """A folder with ".", "..", a sub-folder, two .efi files (one upper case) and a text file;
    the walk opens the sub-folder, then picks a file."""
    entries = b"".join(bytes([kind]) + piece(name.encode("utf-16-le"))
                       for kind, name in ((1, "."), (1, ".."), (1, "EFI"), (0, "Shell.efi"), (0, "BOOTX64.EFI"),
                                          (0, "readme.txt")))
    return b"\x00" + piece(b"\x00\x01") + entries


def option_rom_seed():
    rom = bytearray(512)
    rom[0:3] = b"\x55\xaa\x01"
    rom[0x18] = 0x1C
    pcir = bytearray(b"PCIR") + u16(0x8086) + u16(0x1111) + u16(0x20) + u16(0x18) + bytes([3, 0, 0, 2]) + u16(1) + u16(0)
    pcir += bytes([0, 0x80]) + u16(0)
    rom[0x1C:0x1C + len(pcir)] = pcir
    rom[0x3C:0x42] = u16(0x2222) + u16(0x1234) + u16(0)
    return u16(0x8086) + u16(0x1234) + bytes(rom)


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
    # A type 1 record with two strings, a type 4 with a string number past its set, end of table.
    "FuzzSmbios": dict(max_len=1024, seeds={
        "table": bytes([1, 0x1B, 0, 1, 1, 2, 0, 3]) + bytes(19) + b"KZ\0Model\0SN1\0\0"
                 + bytes([4, 0x1A, 1, 1]) + bytes(12) + bytes([9]) + bytes(9) + b"cpu\0\0"
                 + bytes([127, 4, 0xFF, 0xFF, 0, 0]),
    }),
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
    "FuzzBootOrder": dict(max_len=1024, seeds={"seed": boot_order_seed()}),
    "FuzzShortForm": dict(max_len=2048, seeds=short_form_seeds()),
    "FuzzBitLocker": dict(max_len=8192, seeds={"seed": bitlocker_seed()}),
    "FuzzDescription": dict(max_len=2048, seeds=description_seeds()),
    "FuzzMemoryType": dict(max_len=2048, seeds={"seed": memory_type_seed()}),
    "FuzzIfrDefaults": dict(max_len=4096, seeds={"seed": ifr_seed()}),
    "FuzzLanguage": dict(max_len=1024, seeds=language_seeds()),
    "FuzzAdminPassword": dict(max_len=512, seeds=admin_password_seeds()),
    "FuzzOpalDiscovery": dict(max_len=4096, seeds=opal_seeds()),
    "FuzzLauncherFiles": dict(max_len=4096, seeds={"seed": launcher_seed()}),
    "FuzzFileExplorer": dict(max_len=4096, seeds={"seed": file_explorer_seed()}),
    # Split after the first path (Pci/USB), then a two-instance path (Pci, UsbClass).
    "FuzzDevicePath": dict(max_len=4096, seeds={
        "seed": u16(16) + b"\x03\x05" + _PCI_USB + b"\x01\x01\x06\x00\x00\x1f\x7f\x01\x04\x00"
                + b"\x03\x0f\x0b\x00\xff\xff\xff\xff\x08\x06\x50\x7f\xff\x04\x00",
    }),
    # A legacy image for 8086:1234 with a revision-3 device list; a CSM scenario text.
    "FuzzOptionRom": dict(max_len=2048, seeds={
        "rom": option_rom_seed(),
        "scenario": b"\x86\x80\x34\x12priority=1,0xFFFC\nfloppy=0\nbev=22,1,0,0\nmfg=1,-\ndesc=2,Odd  \nsame=3\n",
    }),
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
