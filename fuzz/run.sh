#!/bin/sh
# Runs the world fuzzer for a given time on a working copy of the seed corpus.
# Usage: fuzz/run.sh <builddir> <seconds>
# The build directory must have been configured with clang++ and
# -DMOVRA_WORLD_BUILD_FUZZERS=ON. New inputs and any crash files go to
# <builddir>/fuzz-work; the committed corpus is never written. Exits non-zero
# when the fuzzer reports a finding.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 <builddir> <seconds>" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

cmake --build "$build" --target MovraWorldFuzz
fuzzer=$(find "$build" -name MovraWorldFuzz -type f -perm -u+x | head -n 1)
if [ -z "$fuzzer" ]; then
  echo "MovraWorldFuzz not found under $build" >&2
  exit 2
fi

work=$build/fuzz-work
rm -rf "$work/corpus" "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"

status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "MovraWorldFuzz: finding(s) in $work/artifacts" >&2
  exit 1
fi
