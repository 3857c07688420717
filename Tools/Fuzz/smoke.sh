#!/usr/bin/env bash
# Builds every fuzz target and runs each briefly (FUZZ_SECONDS, default 10). A crash, leak or
# sanitizer report fails the run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECS=${FUZZ_SECONDS:-10}
OUTROOT=$ROOT/build/fuzz
mkdir -p "$OUTROOT"
OUT=$OUTROOT/kit "$ROOT/Tools/Fuzz/build-kit-fuzz.sh" "$SECS" >"$OUTROOT/kit.log" 2>&1 ||
  { tail -40 "$OUTROOT/kit.log"; exit 1; }
echo "fuzz kit: ok ($SECS s)"
for s in bol bol2 setup; do
  OUT=$OUTROOT/$s "$ROOT/Tools/Fuzz/build-$s-fuzz.sh" run "$SECS" >"$OUTROOT/$s.log" 2>&1 ||
    { tail -40 "$OUTROOT/$s.log"; exit 1; }
  echo "fuzz $s: ok ($SECS s each)"
done
