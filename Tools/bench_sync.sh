#!/bin/sh
# The synchronisation benchmark: variable traffic from the sanitized host build, instructions of
# SyncBootOptions alone counted by valgrind in an unsanitized tree (build/bench).
#   Tools/bench_sync.sh BUILD_DIR
set -e
BUILD=${1:-build}
"$BUILD/host/Tests/BootOptionLib/BootSyncBench" --gtest_brief=1 | grep '^N='
cmake -S . -B "$BUILD/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_HOST_SANITIZE=OFF -DKZ_WERROR=OFF >/dev/null
cmake --build "$BUILD/bench" -j "$(nproc)" --target BootSyncBench >"$BUILD/bench/build.log" 2>&1 || { cat "$BUILD/bench/build.log"; exit 1; }
if ! command -v valgrind >/dev/null; then echo "valgrind missing: no instruction counts"; exit 0; fi
for n in 10 100 500; do
  out="$BUILD/bench/callgrind.$n"
  KZ_BENCH_N=$n valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='SyncBootOptions*' "$BUILD/bench/Tests/BootOptionLib/BootSyncBench" >/dev/null 2>&1
  ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p; s/^totals: *\([0-9]*\).*/\1/p' "$out" | head -n 1)
  echo "N=$n SyncBootOptions host instructions=$ir ($(( ir / (n * n) )) per option x device, $(( ir / n )) per option)"
done
