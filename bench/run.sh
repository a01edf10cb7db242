#!/usr/bin/env bash
# Runs every bench (the native ones built into BUILD_DIR, then the page ones in bench/), each
# in a desktop session of its own, keeps what they print in BUILD_DIR/bench-output.log and ends
# with the table of their rows. Words after BUILD_DIR run only the benches whose names hold one.
#   bench/run.sh [BUILD_DIR] [WORD...]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
log="${BENCH_LOG:-$build/bench-output.log}"
: >"$log"

chosen() {
  [ "$#" -gt 1 ] || return 0
  local name=$1
  shift
  for word in "$@"; do case "$name" in *"$word"*) return 0 ;; esac; done
  return 1
}

for b in "$build"/*_bench; do
  [ -x "$b" ] && chosen "$(basename "$b")" "$@" || continue
  echo "== $(basename "$b")" | tee -a "$log"
  "$here/scripts/with-session.sh" "$b" 2>&1 | tee -a "$log"
done
for b in "$here"/bench/*_bench.mjs; do
  [ -f "$b" ] && chosen "$(basename "$b")" "$@" || continue
  echo "== $(basename "$b")" | tee -a "$log"
  KORVANE_BINARY="$build/korvane" "$here/scripts/with-session.sh" node "$b" 2>&1 | tee -a "$log"
done
echo
uptime
node "$here/bench/table.mjs" "$log"
