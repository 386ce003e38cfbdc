#!/bin/sh
# Runs every fuzz target for its share of a given time, each on a working
# copy of its seed corpus.
# Usage: fuzz/run.sh <builddir> <seconds>
# The build directory must have been configured with clang++ and
# -DMOVRA_WORLD_BUILD_FUZZERS=ON. New inputs and any crash files go to
# <builddir>/fuzz-work/<target>; the committed corpora are never written.
# Exits non-zero when a fuzzer reports a finding.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 <builddir> <seconds>" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

# Each target, the folder of its seed corpus and its longest input. The world
# files' targets take whole SQLite databases of a few pages, and are there
# only when the store library (SQLite found) and the inspector are
# configured.
targets="MovraWorldFuzz:corpus:4096 MovraWorldStateFuzz:state-corpus:4096"
available=$(cmake --build "$build" --target help)
if echo "$available" | grep -q MovraWorldStoreFuzz; then
  targets="$targets MovraWorldStoreFuzz:corpus-store:65536"
fi
if echo "$available" | grep -q MovraWorldInspectorFuzz; then
  targets="$targets MovraWorldInspectorFuzz:inspector-corpus:65536"
fi
# JSON documents, when the JSON library (simdjson found) is configured.
if echo "$available" | grep -q MovraWorldJsonFuzz; then
  targets="$targets MovraWorldJsonFuzz:json-corpus:16384"
fi
count=$(echo $targets | wc -w)
share=$((seconds / count))
[ "$share" -ge 1 ] || share=1

status=0
for entry in $targets; do
  name=${entry%%:*}
  rest=${entry#*:}
  seeds=$here/${rest%%:*}
  max_len=${rest#*:}
  cmake --build "$build" --target "$name"
  fuzzer=$(find "$build" -name "$name" -type f -perm -u+x | head -n 1)
  if [ -z "$fuzzer" ]; then
    echo "$name not found under $build" >&2
    exit 2
  fi

  work=$build/fuzz-work/$name
  rm -rf "$work/corpus" "$work/artifacts"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"/* "$work/corpus/"

  echo "== $name for ${share}s"
  result=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$fuzzer" -max_total_time="$share" -print_final_stats=1 \
    -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" || result=$?

  if [ "$result" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "$name: finding(s) in $work/artifacts" >&2
    status=1
  fi
done
exit $status
