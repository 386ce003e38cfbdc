#!/bin/sh
# Runs MovraWorldBench from a build directory and prints the medians, the
# ratios and the performance targets.
#
#   bench/run.sh <builddir> [extra Google Benchmark flags]
#
# Two kinds of benchmarks:
# - shared: every benchmark not named below runs in one process, with
#   interleaved repetitions (writes, reads, relations, ...).
# - isolated: the benchmarks whose names match MOVRA_BENCH_ISOLATED (the
#   object lifecycle, object states and the heap use, whose results depend on the state of
#   the heap) run one process per repetition, in a new random order each
#   round, so that no benchmark inherits another one's heap. A family of
#   benchmarks that allocates in its timed part belongs here: extend the
#   pattern, e.g. MOVRA_BENCH_ISOLATED_EXTRA='state_load|keeper_'.
#   Benchmarks registered with one repetition (".../repeats:1") run once.
#
# Every process is pinned to one CPU (MOVRA_BENCH_CPU, default the last CPU
# this shell may use; empty: not pinned), since a process that the
# scheduler moves between CPUs measures the move.
#
# MOVRA_BENCH_REPETITIONS (default 10) and MOVRA_BENCH_MIN_TIME (seconds per
# repetition of a shared benchmark, default 0.05) tune the run.
# MOVRA_BENCH_CACHE=1 adds the growth tables' instructions and simulated cache
# misses per item at N = 10^3 and 10^6 (bench/cache.py, under valgrind; some
# twenty minutes more). The raw
# results are kept in <builddir>/bench/results*.json and the console output
# in <builddir>/bench/results.txt.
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
isolated='create_delete|tree_build|tree_delete|forget_recall|memory|state_capture_restore|keeper_forget_recall|history_tree'
if [ -n "${MOVRA_BENCH_ISOLATED_EXTRA:-}" ]; then
  isolated="$isolated|$MOVRA_BENCH_ISOLATED_EXTRA"
fi
isolated="^(${MOVRA_BENCH_ISOLATED:-$isolated})/"
out=$builddir/bench
console=$out/results.txt
rm -f "$out"/results*.json
: >"$console"

pin=
if [ -z "${MOVRA_BENCH_CPU+set}" ]; then
  MOVRA_BENCH_CPU=$(($(nproc) - 1))
fi
if [ -n "$MOVRA_BENCH_CPU" ] && command -v taskset >/dev/null 2>&1 &&
  taskset -c "$MOVRA_BENCH_CPU" true 2>/dev/null; then
  pin="taskset -c $MOVRA_BENCH_CPU"
fi

# run <json> <flags...>: one benchmark process.
run() {
  json=$1
  shift
  $pin "$bin" --benchmark_out="$json" --benchmark_out_format=json "$@" \
    >>"$console" 2>&1 || {
    status=$?
    cat "$console" >&2
    echo "$0: MovraWorldBench failed (exit $status)" >&2
    exit "$status"
  }
}

names=$("$bin" --benchmark_list_tests --benchmark_filter="$isolated" "$@" |
  sed 's#/iterations:[^/]*##')
count=$(printf '%s\n' "$names" | grep -c . || true)
echo "Running $bin${pin:+ on CPU $MOVRA_BENCH_CPU}:"
echo "  shared benchmarks: one process, $repetitions interleaved repetitions of ${min_time}s"
echo "  isolated benchmarks ($count): $repetitions rounds of one process per repetition"

run "$out/results.json" \
  --benchmark_filter="-$isolated" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  "$@"

round=1
while [ "$round" -le "$repetitions" ]; do
  index=0
  for name in $(printf '%s\n' "$names" | shuf); do
    case $name in
    */repeats:1) [ "$round" -eq 1 ] || continue ;;
    esac
    index=$((index + 1))
    # Names hold letters, digits and _ / : only, so they match themselves.
    run "$out/results-$round-$index.json" \
      --benchmark_filter="^${name%/repeats:1}(/|\$)" \
      --benchmark_repetitions=1 \
      "$@"
  done
  round=$((round + 1))
done
python3 "$here/summarize.py" "$out"/results*.json
if [ "${MOVRA_BENCH_CACHE:-0}" = 1 ]; then
  if command -v valgrind >/dev/null 2>&1; then
    echo
    python3 "$here/cache.py" "$builddir"
  else
    echo "MOVRA_BENCH_CACHE: valgrind is not installed; no cache counts" >&2
  fi
fi
