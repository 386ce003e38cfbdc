#!/bin/sh
# Runs MovraWorldBench from a build directory with interleaved repetitions
# and prints the medians, the ratios and the performance targets.
#
#   bench/run.sh <builddir> [extra Google Benchmark flags]
#
# MOVRA_BENCH_REPETITIONS (default 10) and MOVRA_BENCH_MIN_TIME (seconds per
# repetition, default 0.05; the composition tree benchmarks always use
# 0.25) tune the run. The raw results are kept in
# <builddir>/bench/results.json and the console output in
# <builddir>/bench/results.txt.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 <builddir> [benchmark flags]" >&2
  exit 2
fi
builddir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
bin=$builddir/bench/MovraWorldBench
if [ ! -x "$bin" ]; then
  echo "$0: $bin not found; build the MovraWorldBench target first" >&2
  echo "(it is skipped when Google Benchmark is not installed)" >&2
  exit 1
fi

repetitions=${MOVRA_BENCH_REPETITIONS:-10}
min_time=${MOVRA_BENCH_MIN_TIME:-0.05}
json=$builddir/bench/results.json
console=$builddir/bench/results.txt

echo "Running $bin (repetitions $repetitions, min time ${min_time}s, interleaved)..."
"$bin" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$json" \
  --benchmark_out_format=json \
  "$@" >"$console" 2>&1 || {
  status=$?
  cat "$console" >&2
  echo "$0: MovraWorldBench failed (exit $status)" >&2
  exit "$status"
}
python3 "$here/summarize.py" "$json"
