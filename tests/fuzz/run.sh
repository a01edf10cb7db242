#!/usr/bin/env bash
# Runs the fuzz targets built in a fuzz build folder.
#
#   run.sh fuzz   BUILD_DIR SECONDS   each target for SECONDS, growing its corpus in the build folder
#   run.sh replay BUILD_DIR RUNS      each target once over its seeds, then RUNS inputs of fixed-seed
#                                     fuzzing (a set count, so that every run tries the same inputs)
#
# Seeds: tests/fuzz/corpus/<target>/ (inputs that once found a fault, kept in the repository)
# and BUILD_DIR/fuzz-seeds/<target>/ (made by make_seeds.py). New inputs go to
# BUILD_DIR/fuzz-corpus/<target>/, findings to BUILD_DIR/fuzz-findings/; nothing is written
# into the repository. An input that takes over a second (30 for the image decoder) is a
# finding: a hang.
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

failed=()
for target in "$build"/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  inputs=()
  for dir in "$here/corpus/$name" "$seeds/$name"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done
  log=$build/fuzz-findings/$name.log
  # A few hundred bytes of WebP or JPEG may rightly declare an image near the decoder's
  # allocation limit (512 MiB), which then decodes in full: tens of seconds under the sanitizers.
  limit=1
  [ "$name" = image_decode_fuzz ] && limit=30
  # The replay in make test only proves that each target builds and holds on its seeds; it may
  # share a busy machine, so its hang limit is wider. make fuzz keeps the tight one.
  [ "$mode" = replay ] && limit=$((limit * 10))
  echo "== $name ($mode)"
  if [ "$mode" = replay ]; then
    # The corpus given first is where libFuzzer writes: a scratch folder, emptied each time.
    scratch=$build/fuzz-replay/$name
    rm -rf "$scratch" && mkdir -p "$scratch"
    if ! "$target" "${options[@]}" -timeout="$limit" -runs=0 -artifact_prefix="$build/fuzz-findings/$name-" \
         "$scratch" "${inputs[@]}" >"$log" 2>&1 ||
       ! "$target" "${options[@]}" -timeout="$limit" -seed=1 -runs="$amount" \
         -artifact_prefix="$build/fuzz-findings/$name-" "$scratch" "${inputs[@]}" >>"$log" 2>&1; then
      failed+=("$name")
      tail -40 "$log"
    fi
  else
    corpus=$build/fuzz-corpus/$name
    mkdir -p "$corpus"
    if ! "$target" "${options[@]}" -timeout="$limit" -max_total_time="$amount" -artifact_prefix="$build/fuzz-findings/$name-" \
         "$corpus" "${inputs[@]}" >"$log" 2>&1; then
      failed+=("$name")
      tail -40 "$log"
    fi
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$log" | tr '\n' ' '
    echo
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs under $build/fuzz-findings/)" >&2
  exit 1
fi
