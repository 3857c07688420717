#!/bin/sh
# Builds the boot-option library's fuzz targets (libFuzzer, ASan, UBSan) and, with "run",
# runs each for SECONDS (default 60).
#   Tools/Fuzz/build-bol2-fuzz.sh [run [SECONDS]]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${OUT:-$ROOT/build/bol2/fuzz}
CXX=${CXX:-clang++}
mkdir -p "$OUT"
FLAGS="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-exceptions -fno-rtti -DKZ_HOST=1 -I$ROOT/Include -I$ROOT"
KIT="$ROOT/Kit/Memory.cpp $ROOT/Kit/String.cpp $ROOT/Kit/DevicePathLib.cpp"
LIB="$ROOT/BootOptionLib/BootDeviceUtil.cpp"

$CXX $FLAGS -o "$OUT/FuzzHddp" "$ROOT/Tools/Fuzz/FuzzHddp.cpp" "$ROOT/BootOptionLib/ShortFormHddp.cpp" $LIB $KIT
$CXX $FLAGS -o "$OUT/FuzzPeCheck" "$ROOT/Tools/Fuzz/FuzzPeCheck.cpp" "$ROOT/BootOptionLib/BootFilePe.cpp" $LIB $KIT

# Seeds: a minimal x64 EFI application header (control byte 0 first) and an HDDP image of one
# MBR-signature partition path.
seed() { mkdir -p "$OUT/corpus-$1"; printf "$2" >"$OUT/corpus-$1/seed"; }
PE_SEED="\\000MZ$(printf '%*s' 58 '' | tr ' ' '.')\\100\\000\\000\\000PE\\000\\000\\144\\206$(printf '%*s' 18 '' | tr ' ' '.')\\013\\002$(printf '%*s' 66 '' | tr ' ' '.')\\012\\000$(printf '%*s' 170 '' | tr ' ' '.')"
seed FuzzPeCheck "$PE_SEED"
HD="\\004\\001\\052\\000\\001\\000\\000\\000$(printf '%*s' 16 '' | tr ' ' '.')\\170\\126\\064\\022$(printf '%*s' 12 '' | tr ' ' '.')\\001\\001"
seed FuzzHddp "$HD\\002\\001\\014\\000\\000\\000\\000\\000\\000\\000\\000\\000$HD\\177\\001\\004\\000$HD\\177\\377\\004\\000"

if [ "${1:-}" = run ]; then
  SECONDS_EACH=${2:-60}
  for t in FuzzHddp FuzzPeCheck; do
    mkdir -p "$OUT/corpus-$t"
    "$OUT/$t" -max_total_time="$SECONDS_EACH" -max_len=4096 -print_final_stats=1 "$OUT/corpus-$t"
  done
fi
