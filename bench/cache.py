#!/usr/bin/env python3
"""Instructions and simulated cache misses per item of the growth tables.

Runs each growth shape (MovraWorldGrowthProbe, Growth.h) under valgrind's
cache simulation (callgrind --cache-sim=yes), which counts per phase the
instructions executed and the misses of a simulated first-level data cache
(D1) and last-level cache (LL), and prints them per link or per node for
each size. A cost per item that grows with N while the instructions per
item stay flat is the memory system's: the LL misses per item show how
much of the working set stops fitting.

Usage: cache.py <builddir> [N ...]      (default N: 1000 1000000)

The simulated caches are fixed, so that the counts do not depend on the
machine: D1 32 KiB 8-way, LL 8 MiB 16-way, 64-byte lines (override with
MOVRA_BENCH_CACHE_SIM, e.g. "--D1=49152,12,64 --LL=2097152,16,64"). The
shapes run MOVRA_BENCH_CACHE_JOBS at a time (default 4). At N = 10^6 a
scene takes a few minutes under valgrind. The counts are kept in
<builddir>/bench/cache.json, callgrind's files (one per phase, for
callgrind_annotate) in <builddir>/bench/cache/.
"""
import concurrent.futures
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from summarize import GROWTH_ROWS, print_table  # noqa: E402

SIMULATION = "--D1=32768,8,64 --LL=8388608,16,64"
# Benchmark prefix (summarize.py) to the probe's shape.
SHAPES = {
    "growth_shared_target": "shared_target",
    "growth_fan_out": "fan_out",
    "growth_scene/shared": "scene_shared",
    "growth_scene/plain": "scene_plain",
}


def run_shape(probe, shape, n, simulation, workdir):
    """{phase: {"Ir": .., "D1": .., "LL": ..} per item} of one run."""
    out = os.path.join(workdir, "%s-%d" % (shape, n))
    command = (["valgrind", "--tool=callgrind", "--cache-sim=yes"] +
               shlex.split(simulation) +
               ["--callgrind-out-file=%s.%%p" % out, probe, shape, str(n)])
    done = subprocess.run(command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        raise RuntimeError("%s %d failed:\n%s" % (shape, n, done.stderr))
    phases = {}
    for path in glob.glob(out + ".*.*"):
        trigger = events = summary = None
        with open(path) as f:
            for line in f:
                prefix = "desc: Trigger: Client Request: "
                if line.startswith(prefix):
                    trigger = line[len(prefix):].strip()
                elif line.startswith("events: "):
                    events = line.split()[1:]
                elif line.startswith("summary: "):
                    summary = [int(x) for x in line.split()[1:]]
        if trigger is None or events is None or summary is None:
            continue
        name, count = trigger.rsplit(" ", 1)
        count = int(count)
        value = dict(zip(events, summary + [0] * (len(events) - len(summary))))
        phases[name] = {
            "Ir": value.get("Ir", 0) / count,
            "D1": (value.get("D1mr", 0) + value.get("D1mw", 0)) / count,
            "LL": (value.get("DLmr", 0) + value.get("DLmw", 0)) / count,
        }
    return phases


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    builddir = sys.argv[1]
    sizes = [int(x) for x in sys.argv[2:]] or [1000, 1000000]
    probe = os.path.join(builddir, "bench", "MovraWorldGrowthProbe")
    if not os.access(probe, os.X_OK):
        print("cache.py: %s not found; build MovraWorldBench first" % probe,
              file=sys.stderr)
        return 1
    simulation = os.environ.get("MOVRA_BENCH_CACHE_SIM", SIMULATION)
    jobs = int(os.environ.get("MOVRA_BENCH_CACHE_JOBS", "4"))
    print("Simulated caches (valgrind callgrind --cache-sim=yes %s): "
          "%d shapes x %d sizes, %d at a time ..." % (
              simulation, len(SHAPES), len(sizes), jobs), flush=True)
    counts = {}
    workdir = os.path.join(builddir, "bench", "cache")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        # The largest first, so that they do not finish last alone.
        futures = {pool.submit(run_shape, probe, shape, n, simulation,
                               workdir): (shape, n)
                   for n in sorted(sizes, reverse=True)
                   for shape in SHAPES.values()}
        for future in concurrent.futures.as_completed(futures):
            counts[futures[future]] = future.result()
    with open(os.path.join(builddir, "bench", "cache.json"), "w") as f:
        json.dump({"simulation": simulation,
                   "counts": [{"shape": s, "n": n, "phases": p}
                              for (s, n), p in sorted(counts.items())]},
                  f, indent=1)

    first, last = sizes[0], sizes[-1]
    label = lambda n: format(n, ",")
    print()
    print("Per link or per node: instructions (Ir), simulated D1 and LL "
          "misses, at N = %s and N = %s:" % (label(first), label(last)))
    header = ("scenario", "Ir %s" % label(first), "Ir %s" % label(last),
              "D1 %s" % label(first), "D1 %s" % label(last),
              "LL %s" % label(first), "LL %s" % label(last))
    rows = []
    for row_label, prefix, counter in GROWTH_ROWS:
        shape = SHAPES.get(prefix)
        phase = re.sub(r"_ns$", "", counter)
        cells = []
        for event in ("Ir", "D1", "LL"):
            for n in (first, last):
                value = counts.get((shape, n), {}).get(phase, {}).get(event)
                cells.append("-" if value is None else
                             ("%.0f" % value if event == "Ir" else
                              "%.2f" % value))
        rows.append((row_label,) + tuple(cells))
    print_table(header, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
