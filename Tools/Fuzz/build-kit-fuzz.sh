#!/bin/sh
# Builds the Kit's libFuzzer target with clang and, given a number of seconds, runs it that long.
#   Tools/Fuzz/build-kit-fuzz.sh [SECONDS]
# Output: build/kit/fuzz/KitDevicePathText (override with OUT=dir).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${OUT:-$ROOT/build/kit/fuzz}
mkdir -p "$OUT/corpus"
KIT_SOURCES=$(ls "$ROOT"/Kit/*.cpp | grep -v CompilerRuntime.cpp)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DKZ_HOST=1 -I"$ROOT/Include" -I"$ROOT" \
  $KIT_SOURCES "$ROOT/Tests/Kit/FakeFirmware.cpp" "$ROOT/Tools/Fuzz/KitDevicePathText.cpp" \
  -o "$OUT/KitDevicePathText"
# Seeds: a few texts (mode byte 0, then UTF-16LE) so the fuzzer starts from real grammar.
seed() { printf '\000' > "$OUT/corpus/$1"; printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE >> "$OUT/corpus/$1"; }
seed pci 'PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/\EFI\BOOT\BOOTX64.EFI'
seed net 'PciRoot(0x0)/Pci(0x1C,0x0)/MAC(525400123456,0x1)/IPv4(192.168.1.10,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/Uri(http://a/b)'
seed uart 'PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)/VenPcAnsi(),UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)'
seed misc 'IPv6(FE80::1,TCP,Static,::,0x40,::)/UsbWwid(0x1,0x2,0x3,"SN")/NVMe(0x1,00-01-02-03-04-05-06-07)/BBS(HD,x,0x0)/Path(9,9,AB)'
if [ $# -ge 1 ]; then
  "$OUT/KitDevicePathText" -max_total_time="$1" -max_len=4096 "$OUT/corpus"
fi
