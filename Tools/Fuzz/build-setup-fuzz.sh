#!/bin/sh
# Builds KzSetup's configuration-string fuzz target (libFuzzer, ASan, UBSan) and, with "run",
# runs it for SECONDS (default 60).
#   Tools/Fuzz/build-setup-fuzz.sh [run [SECONDS]]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${OUT:-$ROOT/build/setup/fuzz}
CXX=${CXX:-clang++}
mkdir -p "$OUT"
FLAGS="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-exceptions -fno-rtti -DKZ_HOST=1 -I$ROOT/Include -I$ROOT"
KIT="$ROOT/Kit/Memory.cpp $ROOT/Kit/String.cpp $ROOT/Kit/Variable.cpp"
SETUP="$ROOT/KzSetup/ConfigHeader.cpp $ROOT/KzSetup/ConfigAccess.cpp $ROOT/KzSetup/VarStores.cpp
  $ROOT/KzSetup/SettingsLock.cpp $ROOT/KzSetup/FormSets.cpp $ROOT/KzSetup/FormsPlaceholder.cpp"

$CXX $FLAGS -o "$OUT/FuzzConfigHeader" "$ROOT/Tools/Fuzz/FuzzConfigHeader.cpp" $SETUP $KIT

# Seeds: well-formed strings for stores of the Main (form set 3) and Security (2) rows.
CORPUS="$OUT/corpus-FuzzConfigHeader"
mkdir -p "$CORPUS"
python3 - "$CORPUS" <<'PY'
import struct, sys, uuid
def guid_hex(g):
    u = uuid.UUID(g)
    return u.bytes_le.hex()
def name_hex(n):
    return ''.join('%04x' % ord(c) for c in n)
kzvar = 'FB3B9ECE-4ABA-4933-B49D-B4D67D892351'
factory = '20AB3EB1-3C8F-4A4C-B87E-372426066D97'
path = '&PATH=01041400' + uuid.UUID('4D2B0B66-3C1E-4115-B810-30EF8669EB08').bytes_le.hex() + '7fff0400'
seeds = {
  'route-boot': (1, 3, 'GUID=%s&NAME=%s%s&OFFSET=2&WIDTH=1&VALUE=01' % (guid_hex(kzvar), name_hex('KZ_BootOptions'), path)),
  'route-same': (1, 3, 'GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=1&VALUE=01' % (guid_hex(kzvar), name_hex('KZ_BootOptions'), path)),
  'route-flags': (1, 2, 'GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=2&VALUE=ffff' % (guid_hex(factory), name_hex('FactoryConfigFlags'), path)),
  'route-policy': (1, 2, 'GUID=%s&NAME=%s%s&OFFSET=12&WIDTH=1&VALUE=01' % (guid_hex(kzvar), name_hex('KZ_SecurityOptions'), path)),
  'route-buildid': (1, 3, 'GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=1&VALUE=41' % (guid_hex(factory), name_hex('BuildId'), path)),
  'extract-pw': (2, 2, 'GUID=%s&NAME=%s%s&OFFSET=0&WIDTH=2' % (guid_hex(kzvar), name_hex('PwDisplay'), path)),
  'extract-all': (2, 2, 'GUID=%s&NAME=%s%s' % (guid_hex(kzvar), name_hex('PwDisplay'), path)),
  'parse': (0, 0, 'GUID=%s&NAME=%s&' % (guid_hex(kzvar), name_hex('PwDisplay'))),
}
for name, (mode, fs, text) in seeds.items():
    open('%s/%s' % (sys.argv[1], name), 'wb').write(bytes([mode, fs]) + text.encode('utf-16-le'))
PY

if [ "${1:-}" = run ]; then
  "$OUT/FuzzConfigHeader" -max_total_time="${2:-60}" -max_len=2048 -print_final_stats=1 "$CORPUS"
fi
