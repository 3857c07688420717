#!/usr/bin/env bash
# One phase of `make test`: runs a command and ends with one line naming the phase, its outcome
# and its time; --summary prints those lines again at the end.
#   Tools/phase.sh NAME COMMAND...          the command's output as it comes
#   Tools/phase.sh --quiet NAME COMMAND...  output to $BUILD/logs/NAME.log, shown only on failure
#   Tools/phase.sh --summary                every phase so far, and the total
#   Tools/phase.sh --reset                  forget the phases of an earlier run
set -u
logs=${BUILD:-build}/logs
record=$logs/phases.txt
mkdir -p "$logs"

case "${1:-}" in
  --reset)
    rm -f "$record"
    exit 0
    ;;
  --summary)
    echo "== summary"
    awk -F'\t' '{ printf "   %-16s %-6s %5d s\n", $1, $2, $3; t += $3 } END { printf "   %-23s %5d s\n", "total", t }' "$record"
    exit 0
    ;;
esac

quiet=0
if [ "${1:-}" = "--quiet" ]; then
  quiet=1
  shift
fi
name=$1
shift
start=$SECONDS
if [ $quiet = 1 ]; then
  log="$logs/${name// /-}.log"
  printf '== %s ... ' "$name"
  "$@" >"$log" 2>&1
  rc=$?
else
  echo "== $name"
  "$@"
  rc=$?
fi
took=$((SECONDS - start))
outcome=ok
[ $rc = 0 ] || outcome=FAILED
if [ $quiet = 1 ]; then
  echo "$outcome ($took s)"
  if [ $rc != 0 ]; then
    # Build progress lines say nothing about the failure; everything else is shown.
    grep -v -E '^\[ *[0-9]+%\] (Building|Linking|Built target)|^Scanning dependencies|^Consolidate compiler' "$log"
    echo "== $name: the whole output is in $log"
  fi
else
  echo "== $name: $outcome ($took s)"
fi
printf '%s\t%s\t%s\n' "$name" "$outcome" "$took" >>"$record"
exit $rc
