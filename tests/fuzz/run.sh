#!/usr/bin/env bash
# Runs the fuzz targets built in a fuzz build folder.
#
#   run.sh fuzz   BUILD_DIR SECONDS   each target for SECONDS, growing its corpus in the build folder;
#                                     FUZZ_JOBS targets at a time (1 unless set)
#   run.sh replay BUILD_DIR RUNS      each target once over its seeds, then RUNS inputs of fixed-seed
#                                     fuzzing (a set count, so that every run tries the same inputs)
#
# Seeds: tests/fuzz/corpus/<target>/ (inputs that once found a fault, kept in the repository)
# and BUILD_DIR/fuzz-seeds/<target>/ (made by make_seeds.py). New inputs go to
# BUILD_DIR/fuzz-corpus/<target>/, findings to BUILD_DIR/fuzz-findings/; nothing is written
# into the repository; each target's log is BUILD_DIR/fuzz-findings/<target>.log. An input that
# takes over a second (30 for the image decoder) is a finding: a hang.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
amount=$3   # seconds to fuzz, or (replay) the number of inputs to try
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

seeds=$build/fuzz-seeds
[ -d "$seeds" ] || python3 "$here/make_seeds.py" "$seeds"
mkdir -p "$build/fuzz-findings"

# A header that claims a huge image reserves untouched memory that costs nothing (the readers
# rely on that); libFuzzer's malloc limit would call it a finding, so only resident memory is
# bounded. Leaks are findings.
options=(-rss_limit_mb=2560 -malloc_limit_mb=1000000 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs=${FUZZ_JOBS:-1}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_JOBS must be a positive count, not '$jobs'" >&2; exit 2; }

# A few hundred bytes of WebP or JPEG may rightly declare an image near the decoder's
# allocation limit (512 MiB), which then decodes in full: tens of seconds under the sanitizers.
# The replay in make test only proves that each target builds and holds on its seeds; it may
# share a busy machine, so its hang limit is wider. make fuzz keeps the tight one.
hang_limit() {
  local limit=1
  [ "$1" = image_decode_fuzz ] && limit=30
  [ "$mode" = replay ] && limit=$((limit * 10))
  echo "$limit"
}

seed_dirs() {
  local dir
  for dir in "$here/corpus/$1" "$seeds/$1"; do
    [ -d "$dir" ] && echo "$dir"
  done
}

replay() {
  local target=$1 name limit log scratch inputs
  name=$(basename "$target")
  limit=$(hang_limit "$name")
  log=$build/fuzz-findings/$name.log
  mapfile -t inputs < <(seed_dirs "$name")
  # The corpus given first is where libFuzzer writes: a scratch folder, emptied each time.
  scratch=$build/fuzz-replay/$name
  rm -rf "$scratch" && mkdir -p "$scratch"
  "$target" "${options[@]}" -timeout="$limit" -runs=0 -artifact_prefix="$build/fuzz-findings/$name-" \
    "$scratch" "${inputs[@]}" >"$log" 2>&1 &&
  "$target" "${options[@]}" -timeout="$limit" -seed=1 -runs="$amount" \
    -artifact_prefix="$build/fuzz-findings/$name-" "$scratch" "${inputs[@]}" >>"$log" 2>&1
}

fuzz() {
  local target=$1 name limit corpus inputs
  name=$(basename "$target")
  limit=$(hang_limit "$name")
  mapfile -t inputs < <(seed_dirs "$name")
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  "$target" "${options[@]}" -timeout="$limit" -max_total_time="$amount" -artifact_prefix="$build/fuzz-findings/$name-" \
    "$corpus" "${inputs[@]}" >"$build/fuzz-findings/$name.log" 2>&1
}

# What a finished target printed: its figures, or the end of its log when it found something.
report() {
  local name=$1 status=$2 log=$build/fuzz-findings/$1.log
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    tail -40 "$log"
  fi
  if [ "$mode" = fuzz ]; then
    echo "$name: $(awk '/^stat::(number_of_executed_units|new_units_added):/ { printf "%s %s ", $1, $2 }' "$log")"
  fi
}

failed=()
declare -A running=()  # pid -> target name
# Waits for one running target to end and reports it.
reap() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status"
  unset "running[$pid]"
}

for target in "$build"/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  if [ "$mode" = replay ]; then
    echo "== $name ($mode)"
    status=0
    replay "$target" || status=$?
    report "$name" "$status"
    continue
  fi
  while [ "${#running[@]}" -ge "$jobs" ]; do reap; done
  echo "== $name ($mode)"
  fuzz "$target" &
  running[$!]=$name
done
while [ "${#running[@]}" -gt 0 ]; do reap; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs under $build/fuzz-findings/)" >&2
  exit 1
fi
