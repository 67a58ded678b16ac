#!/usr/bin/env bash
# Runs fuzz targets built in BUILD_DIR, each for SECONDS on its seed corpus
# fuzz/corpus/NAME, at most FUZZ_PARALLEL (default 2) at a time. The seed
# corpus is only read: new inputs go to WORK/corpus/NAME, crashes, leaks and
# timeouts to WORK/artifacts/NAME/, the output to WORK/logs/NAME.log. Prints
# one summary line per target and fails when any target found something.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS WORK NAME...
set -euo pipefail
cd "$(dirname "$0")/.."

[[ $# -ge 4 ]] || { echo "usage: scripts/fuzz.sh BUILD_DIR SECONDS WORK NAME..." >&2; exit 2; }
build=$1 seconds=$2 work=$3
shift 3
parallel=${FUZZ_PARALLEL:-2}

# Reports name functions and lines only with a symbolizer named outright.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]]; then
  for symbolizer in llvm-symbolizer-19 llvm-symbolizer-14 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
      break
    fi
  done
fi

# One target; its exit status lands in WORK/logs/NAME.status.
run_one() {
  local name=$1
  mkdir -p "$work/corpus/$name" "$work/artifacts/$name" "$work/logs"
  local status=0
  "$build/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" \
    "$work/corpus/$name" "fuzz/corpus/$name" >"$work/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/logs/$name.status"
}

# "NAME: N runs, E exec/s, cov C, ft F, corpus K/SIZE" from the final lines
# of a log.
summary() {
  local log="$work/logs/$1.log"
  local runs rate done_line
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  echo "$1: ${runs:-?} runs, ${rate:-?} exec/s," \
    "cov $(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")," \
    "ft $(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")," \
    "corpus $(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$done_line")"
}

for name in "$@"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_one "$name" &
done
wait

failed=0
for name in "$@"; do
  if [[ $(cat "$work/logs/$name.status") == 0 ]]; then
    summary "$name"
  else
    failed=1
    echo "$name: FAILED, see $work/logs/$name.log and $work/artifacts/$name/" >&2
    tail -n 30 "$work/logs/$name.log" >&2
  fi
done
exit "$failed"
