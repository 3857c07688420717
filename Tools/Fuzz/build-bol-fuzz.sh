#!/bin/sh
# Builds the load-option and order-table fuzz targets (libFuzzer, ASan, UBSan) and, with "run",
# runs each for SECONDS (default 60).
#   Tools/Fuzz/build-bol-fuzz.sh [run [SECONDS]]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${OUT:-$ROOT/build/bol1/fuzz}
CXX=${CXX:-clang++}
mkdir -p "$OUT"
FLAGS="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-exceptions -fno-rtti -DKZ_HOST=1 -I$ROOT/Include -I$ROOT"
KIT="$ROOT/Kit/Memory.cpp $ROOT/Kit/String.cpp $ROOT/Kit/Print.cpp $ROOT/Kit/DevicePathLib.cpp $ROOT/Kit/Variable.cpp"
LIB="$ROOT/BootOptionLib/LoadOption.cpp $ROOT/BootOptionLib/LoadOptionOrder.cpp $ROOT/BootOptionLib/BootPolicy.cpp"

$CXX $FLAGS -o "$OUT/FuzzLoadOption" "$ROOT/Tools/Fuzz/FuzzLoadOption.cpp" $LIB $KIT
$CXX $FLAGS -o "$OUT/FuzzOrderTable" "$ROOT/Tools/Fuzz/FuzzOrderTable.cpp" $LIB $KIT

# Seeds: a stored option with the maker trailer (Pci/End path, description "A"), and an order
# table input whose KZ_UefiBootOrder lists option 4 as entry 1 of 3.
seed() { mkdir -p "$OUT/corpus-$1"; printf "$2" >"$OUT/corpus-$1/seed"; }
seed FuzzLoadOption "\\001\\000\\000\\000\\012\\000A\\000\\000\\000\\001\\001\\006\\000\\000\\037\\177\\377\\004\\000\\010\\000\\000\\000OLZK"
seed FuzzOrderTable "\\150\\000\\006\\004$(printf '\\003\\000\\002\\001\\003')"

if [ "${1:-}" = run ]; then
  SECONDS_EACH=${2:-60}
  for t in FuzzLoadOption FuzzOrderTable; do
    "$OUT/$t" -max_total_time="$SECONDS_EACH" -max_len=4096 -print_final_stats=1 "$OUT/corpus-$t"
  done
fi
