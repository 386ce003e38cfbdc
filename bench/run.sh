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
# The lifecycle benchmarks also run, in the same rounds, in the programs
# linked with jemalloc and mimalloc (MovraWorldBenchJemalloc,
# MovraWorldBenchMimalloc, built when libjemalloc-dev and libmimalloc-dev
# are installed): those of a new world and of the steady state, in files
# results-<allocator>-<round>-<n>.json. MOVRA_BENCH_ALLOCATORS (default
# "jemalloc mimalloc") chooses which; empty: glibc's only.
#
# Every process is pinned to one CPU (MOVRA_BENCH_CPU, default the last CPU
# this shell may use; empty: not pinned), since a process that the
# scheduler moves between CPUs measures the move.
#
# After them, MovraWorldServerBench measures the worlds on a PostgreSQL
# server (see ServerBench.cpp).
#
# MOVRA_BENCH_REPETITIONS (default 10) and MOVRA_BENCH_MIN_TIME (seconds per
# repetition of a shared benchmark, default 0.05) tune the run;
# MOVRA_BENCH_SHARED=0 leaves the shared benchmarks out (with
# MOVRA_BENCH_ISOLATED='create_delete|tree_build|tree_delete|forget_recall|tree_cycle':
# the lifecycle benchmarks alone). MOVRA_BENCH_CACHE=1 adds the growth
# tables' instructions and simulated cache misses per item at N = 10^3 and
# 10^6 (bench/cache.py, under valgrind; some twenty minutes more). The raw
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
isolated='create_delete|tree_build|tree_delete|forget_recall|tree_cycle|memory|state_capture_restore|keeper_forget_recall|history_tree'
# The lifecycle benchmarks the other allocators' programs run.
allocated='^((create_delete|forget_recall)/(fresh|steady)|tree_cycle/steady)/'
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

# run <program> <json> <flags...>: one benchmark process.
run() {
  program=$1
  json=$2
  shift 2
  $pin "$program" --benchmark_out="$json" --benchmark_out_format=json "$@" \
    >>"$console" 2>&1 || {
    status=$?
    cat "$console" >&2
    echo "$0: $(basename "$program") failed (exit $status)" >&2
    exit "$status"
  }
}

# The isolated benchmarks as lines "<allocator> <name>" ("glibc" for
# MovraWorldBench).
list() {
  label=$1
  program=$2
  filter=$3
  shift 3
  "$program" --benchmark_list_tests --benchmark_filter="$filter" "$@" |
    sed "s#/iterations:[^/]*##; s#^#$label #"
}
program_of() {
  case $1 in
  glibc) echo "$bin" ;;
  jemalloc) echo "$builddir/bench/MovraWorldBenchJemalloc" ;;
  mimalloc) echo "$builddir/bench/MovraWorldBenchMimalloc" ;;
  esac
}
allocators=
for allocator in ${MOVRA_BENCH_ALLOCATORS-jemalloc mimalloc}; do
  case $allocator in
  jemalloc | mimalloc) program=$(program_of "$allocator") ;;
  *)
    echo "$0: unknown allocator $allocator (jemalloc, mimalloc)" >&2
    exit 2
    ;;
  esac
  if [ -x "$program" ]; then
    allocators="$allocators $allocator"
  else
    echo "$0: $program not built (libjemalloc-dev and libmimalloc-dev); its rows are skipped" >&2
  fi
done
names=$(list glibc "$bin" "$isolated" "$@"
  for allocator in $allocators; do
    list "$allocator" "$(program_of "$allocator")" "$allocated" "$@"
  done)
count=$(printf '%s\n' "$names" | grep -c . || true)
echo "Running $bin${pin:+ on CPU $MOVRA_BENCH_CPU}:"
echo "  shared benchmarks: one process, $repetitions interleaved repetitions of ${min_time}s"
echo "  isolated benchmarks ($count, lifecycle also with:${allocators:- none}): $repetitions rounds of one process per repetition"

if [ "${MOVRA_BENCH_SHARED:-1}" != 0 ]; then
  run "$bin" "$out/results.json" \
    --benchmark_filter="-$isolated" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_min_time="$min_time" \
    "$@"
fi

round=1
while [ "$round" -le "$repetitions" ]; do
  index=0
  printf '%s\n' "$names" | shuf >"$out/round.txt"
  while read -r allocator name; do
    case $name in
    */repeats:1) [ "$round" -eq 1 ] || continue ;;
    esac
    index=$((index + 1))
    case $allocator in
    glibc) json=$out/results-$round-$index.json ;;
    *) json=$out/results-$allocator-$round-$index.json ;;
    esac
    # Names hold letters, digits and _ / : only, so they match themselves.
    run "$(program_of "$allocator")" "$json" \
      --benchmark_filter="^${name%/repeats:1}(/|\$)" \
      --benchmark_repetitions=1 \
      "$@" </dev/null
  done <"$out/round.txt"
  round=$((round + 1))
done
rm -f "$out/round.txt"
python3 "$here/summarize.py" "$out"/results*.json
if [ "${MOVRA_BENCH_CACHE:-0}" = 1 ]; then
  if command -v valgrind >/dev/null 2>&1; then
    echo
    python3 "$here/cache.py" "$builddir"
  else
    echo "MOVRA_BENCH_CACHE: valgrind is not installed; no cache counts" >&2
  fi
fi

# The worlds on a server: a program of its own with its own table (on the
# server MOVRA_WORLD_POSTGRES names, or a cluster it starts itself);
# MOVRA_BENCH_SERVER=0 leaves it out, MOVRA_BENCH_SERVER_OBJECTS sizes it.
server_bench=$builddir/bench/MovraWorldServerBench
if [ -x "$server_bench" ] && [ "${MOVRA_BENCH_SERVER:-1}" != 0 ]; then
  "$server_bench" "${MOVRA_BENCH_SERVER_OBJECTS:-1000000}" | tee -a "$console"
fi
