#!/usr/bin/env python3
"""Summarises MovraWorldBench JSON files: medians of the repetitions, a
table of the library against the hand-written limit and Qt, a table of the
object lifecycle against the floor, the limit and Qt with the heap blocks
each takes per object, the heap use per object, and each performance target
with met / NOT met.

Usage: summarize.py results.json [more results*.json ...]

The repetitions of one benchmark may come from several files (bench/run.sh
runs the lifecycle benchmarks one process per repetition, in rounds: a file
results[-<allocator>]-<round>-<n>.json holds one repetition of one round).
A file whose context names an allocator other than glibc (the programs
linked with jemalloc or mimalloc) files its benchmarks under
"<allocator>:<name>".

To add a family: append its rows to EXTRA_ROWS (scenario, library key,
limit key, Qt key), or its lifecycle scenario to LIFECYCLE, and its targets
to RATIO_TARGETS (ratio of two medians at most a bound) or, for another kind
of check, a function to EXTRA_CHECKS.
"""
import json
import re
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
OBSERVERS = (0, 1, 4)
WRITE_PATHS = (
    ("library_id", "by ID"),
    ("library_descriptor", "by descriptor"),
    ("library_generic_id", "generic by ID"),
    ("library_generic_descriptor", "generic by descriptor"),
)
LINKS = (100, 1000, 10000)

# The lifecycle scenarios: key prefix and label. Each is measured in a
# long-lived and a fresh world, on the sides of LIFECYCLE_SIDES.
LIFECYCLE = [
    ("create_delete", "create + delete"),
    ("tree_build", "tree build (87,381 nodes)"),
    ("tree_delete", "tree delete from the root"),
    ("forget_recall", "forget + recall"),
]
LIFECYCLE_SIDES = ("library", "floor", "limit", "qt")
WORLDS = (("fresh", "new world each round, heap settled"),
          ("long_lived", "long-lived world, heap settled"),
          ("first", "first tree of a new process's world"),
          ("steady", "steady state, heap never settled"))
# The allocators of the lifecycle rows: glibc's (MovraWorldBench) and those
# of MovraWorldBenchJemalloc and MovraWorldBenchMimalloc, by key prefix.
ALLOCATORS = (("", "glibc"), ("jemalloc:", "jemalloc"),
              ("mimalloc:", "mimalloc"))
# The trees of one process of TreeCycle (Lifecycle.h), as its counters give
# them: how many (build_NN), and where the steady state starts (the trees
# after "churn_trees"); these are the values of Benchmarks.h, for the text.
STEADY_TREES = 40
CHURN_TREES = 16
# The trees shown in the trend table.
TREND_TREES = (1, 2, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40)
# The steady-state rows, checked against the floor for every allocator:
# (scenario, label, bound).
STEADY_TARGETS = (("tree_delete", "tree delete from the root", 1.1),
                  ("tree_build", "tree build", 1.1),
                  ("create_delete", "create + delete one object", 1.1))

# Rows of further families for the first table: (scenario, library key,
# limit key or None, Qt key or None).
EXTRA_ROWS = []

# Targets on a ratio of two medians: (target, goal, numerator key,
# denominator key, bound). Checked as numerator / denominator <= bound; a
# target whose keys were not measured is "n/a".
RATIO_TARGETS = [
    ("changed write, 1 observer, by descriptor", "<= 2x the limit",
     "write_changed/n:1/library_descriptor", "write_changed/n:1/limit", 2.0),
    ("changed write, 1 observer, by ID", "<= 3x the limit",
     "write_changed/n:1/library_id", "write_changed/n:1/limit", 3.0),
    ("read by ID", "<= 10x the limit",
     "read/x/library_id", "read/x/limit", 10.0),
    ("create + delete one object, long-lived world", "<= 1.2x Qt",
     "create_delete/long_lived/library", "create_delete/long_lived/qt", 1.2),
    ("create + delete one object, long-lived world", "<= 1.1x the floor",
     "create_delete/long_lived/library", "create_delete/long_lived/floor",
     1.1),
    ("tree build, long-lived world", "<= Qt",
     "tree_build/long_lived/library", "tree_build/long_lived/qt", 1.0),
    ("tree build, long-lived world", "<= 1.1x the floor",
     "tree_build/long_lived/library", "tree_build/long_lived/floor", 1.1),
    ("tree delete from the root, long-lived world", "<= 2.5x Qt",
     "tree_delete/long_lived/library", "tree_delete/long_lived/qt", 2.5),
    ("tree delete from the root, long-lived world", "<= 1.1x the floor",
     "tree_delete/long_lived/library", "tree_delete/long_lived/floor", 1.1),
    ("forget + recall one object, long-lived world", "<= 1.1x the floor",
     "forget_recall/long_lived/library", "forget_recall/long_lived/floor",
     1.1),
    ("relate + unrelate, N = 10,000", "<= 50x the limit per link",
     "relate_unrelate/n:10000/library", "relate_unrelate/n:10000/limit",
     50.0),
]

# Further checks: functions (get, memory, qt, check) that call
# check(target, goal, value, ok, measured) once per target.
EXTRA_CHECKS = []


# ------------------------------------------------------------ object states
# Capturing and restoring one object, and the keeper of forgotten objects
# (bench/StateBench.cpp). The keeper's row has forget + recall without the
# keeper in the limit column.
EXTRA_ROWS.extend([
    ("capture + restore of one node", "state_capture_restore/node/library",
     "state_capture_restore/node/limit", None),
    ("forget + recall with the keeper, per object (limit: without it)",
     "keeper_forget_recall/1000/with", "keeper_forget_recall/1000/without",
     None),
])
RATIO_TARGETS.extend([
    ("capture + restore of one node", "<= 3x the limit",
     "state_capture_restore/node/library", "state_capture_restore/node/limit",
     3.0),
    ("forget + recall with the keeper", "<= 2x without it",
     "keeper_forget_recall/1000/with", "keeper_forget_recall/1000/without",
     2.0),
])


def keeper_memory_checks(get, memory, qt, check):
    """The keeper's heap per forgotten object beyond the bytes it keeps."""
    captured = memory.get("keeper_captured_bytes")
    for name, key, note in (
            ("keeper heap per forgotten object, beyond its state",
             "keeper_overhead_bytes",
             " (states of %.1f bytes)" % captured if captured else ""),
            ("the same after half were recalled and forgotten again",
             "keeper_churned_overhead_bytes", "")):
        value = memory.get(key)
        check(name, "<= 32 bytes", value, value is not None and value <= 32,
              "%.1f bytes%s" % (value, note) if value is not None else "")


EXTRA_CHECKS.append(keeper_memory_checks)


# ------------------------------------------------------------ history
# Undo and redo (bench/HistoryBench.cpp). A changed write recorded by a
# history against one told to a single object observer (in the limit
# column), the deletion of the composition tree recorded by a history
# against the same deletion without one, and the undo of that deletion
# against the deletion it undoes.
EXTRA_ROWS.extend([
    ("changed write, history attached, recorded (limit: 1 observer)",
     "history_write/changed/recorded", "history_write/changed/observer", None),
    ("changed write, history attached, merged (limit: 1 observer)",
     "history_write/changed/merged", "history_write/changed/observer", None),
    ("tree delete recorded by a history, per object (limit: without)",
     "history_tree/87381/recorded_delete", "history_tree/87381/delete", None),
    ("undo of the tree deletion, per object (limit: the deletion)",
     "history_tree/87381/undo_delete", "history_tree/87381/recorded_delete",
     None),
])
RATIO_TARGETS.extend([
    ("changed write, history attached (each write recorded)",
     "<= 2x with one object observer", "history_write/changed/recorded",
     "history_write/changed/observer", 2.0),
    ("changed write, history attached (merged in a step)",
     "<= 2x with one object observer", "history_write/changed/merged",
     "history_write/changed/observer", 2.0),
    ("undo of the tree deletion", "<= 3x the deletion it undoes",
     "history_tree/87381/undo_delete", "history_tree/87381/recorded_delete",
     3.0),
    ("undo of the tree deletion", "<= 3x a deletion without a history",
     "history_tree/87381/undo_delete", "history_tree/87381/delete", 3.0),
])


def history_memory_checks(get, memory, qt, check):
    """Heap per recorded numeric write, once its step has ended."""
    value = memory.get("history_write_bytes")
    open_bytes = memory.get("history_write_open_bytes")
    check("heap per recorded numeric write", "<= 48 bytes", value,
          value is not None and value <= 48,
          "%.1f bytes (%.1f while its step is open)" % (value, open_bytes)
          if value is not None and open_bytes is not None else "")


EXTRA_CHECKS.append(history_memory_checks)

def allocator_prefix(data):
    """The key prefix of a file's allocator: none for glibc."""
    name = data.get("context", {}).get("allocator", "glibc").split(" ")[0]
    return "" if name == "glibc" else name + ":"


def round_of(path):
    """The round of a file of one repetition (results-[a-]<round>-<n>.json)."""
    found = re.search(r"results-(?:[a-z]+-)?(\d+)-\d+\.json$", path)
    return int(found.group(1)) if found else None


def cycle_samples(run):
    """A TreeCycle run as {key suffix: ns per object}: tree 1 and the
    median of the steady trees, for builds and deletes, with each tree."""
    found = {}
    churn = int(run.get("churn_trees", CHURN_TREES))
    for what in ("build", "delete"):
        trees = []
        while "%s_%02d" % (what, len(trees) + 1) in run:
            trees.append(run["%s_%02d" % (what, len(trees) + 1)])
        if len(trees) <= churn:
            continue
        scenario = "tree_" + what
        found[scenario + "/first"] = trees[0]
        found[scenario + "/steady"] = statistics.median(trees[churn:])
        for tree, value in enumerate(trees, 1):
            found["%s/tree:%d" % (scenario, tree)] = value
    return found


def load(paths):
    samples = {}
    counters = {}
    rounds = {}  # key -> {round: time}, for ratios of the same round
    flags = set()
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        flags.add(data.get("context", {}).get("library_flags", "?"))
        prefix = allocator_prefix(data)
        number = round_of(path)
        for run in data["benchmarks"]:
            if run.get("run_type") != "iteration":
                continue
            key = re.sub(r"/(iterations|repeats|min_time):[^/]*", "",
                         run["run_name"])
            if key.startswith("tree_cycle/"):
                side = key.split("/")[-1]
                found = {"%s/%s" % (suffix, side): value for suffix, value
                         in cycle_samples(run).items()}
                if not prefix:
                    for what in ("build", "delete"):
                        name = "%s_allocations" % what
                        if name in run:
                            for world in ("first", "steady"):
                                counters.setdefault(
                                    "tree_%s/%s/%s" % (what, world, side),
                                    {}).setdefault("allocations", []).append(
                                        run[name])
            else:
                items = run.get("items", 1.0) or 1.0
                found = {key: run["cpu_time"] * UNIT_NS[run["time_unit"]] /
                         items}
                for name, value in run.items():
                    # The other allocators' programs count no blocks.
                    if prefix and name == "allocations":
                        continue
                    if name.endswith("_bytes") or name == "allocations":
                        counters.setdefault(prefix + key, {}).setdefault(
                            name, []).append(value)
            for name, time in found.items():
                samples.setdefault(prefix + name, []).append(time)
                if number is not None:
                    rounds.setdefault(prefix + name, {})[number] = time
    medians = {key: statistics.median(v) for key, v in samples.items()}
    minima = {key: min(v) for key, v in samples.items()}
    allocations = {}
    memory = {}
    for key, names in counters.items():
        for name, values in names.items():
            if name == "allocations":
                allocations[key] = statistics.median(values)
            else:
                memory[name] = statistics.median(values)
    reps = [len(v) for key, v in samples.items()
            if not key.startswith(("memory/", "store_", "picture_", "json_"))
            and "/tree:" not in key]
    return (medians, minima, allocations, memory, min(reps) if reps else 0,
            ", ".join(sorted(flags)), samples, rounds)


def spread(values):
    """'lowest-highest' of a list of ns values or ratios."""
    return "%s-%s" % (fmt_short(min(values)), fmt_short(max(values)))


def fmt_short(value):
    return "%.2f" % value if value < 10 else "%.0f" % value


def paired_ratios(rounds, numerator, denominator):
    """numerator / denominator of each round that measured both."""
    a = rounds.get(numerator, {})
    b = rounds.get(denominator, {})
    return [a[r] / b[r] for r in sorted(a) if r in b and b[r] > 0]


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.3g ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.3g us" % (ns / 1e3)
    return "%.3g ns" % ns


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def fmt_count(n):
    return "-" if n is None else "%.2f" % n


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def print_table(header, rows, right_from=1):
    table = [header] + rows
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for i, row in enumerate(table):
        cells = [row[k].ljust(widths[k]) if k < right_from
                 else row[k].rjust(widths[k]) for k in range(len(row))]
        print("| " + " | ".join(cells) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    (m, lows, allocations, memory, reps, flags, samples,
     rounds) = load(sys.argv[1:])
    qt = any(key.endswith(("/qt_metawrite", "/qt")) for key in m)
    get = m.get

    rows = []  # scenario, library, limit, qt
    for change in ("changed", "unchanged"):
        for n in OBSERVERS:
            base = "write_%s/n:%d/" % (change, n)
            for path, label in WRITE_PATHS:
                rows.append(("%s write, %d obs, %s" % (change, n, label),
                             get(base + path), get(base + "limit"),
                             get(base + "qt_metawrite")))
            if qt:
                rows.append(("%s write, %d slots, Qt setProperty by name"
                             % (change, n), None, None,
                             get(base + "qt_setproperty")))
    for path, label in WRITE_PATHS:
        rows.append(("read, %s" % label, get("read/x/" + path),
                     get("read/x/limit"), get("read/x/qt_metaread")))
    if qt:
        rows.append(("read, Qt property() by name", None, None,
                     get("read/x/qt_property")))
    for n in LINKS:
        rows.append(("relate + unrelate, per link, N = %d" % n,
                     get("relate_unrelate/n:%d/library" % n),
                     get("relate_unrelate/n:%d/limit" % n), None))
    for name, lib, lim, q in EXTRA_ROWS:
        rows.append((name, get(lib), get(lim) if lim else None,
                     get(q) if q else None))

    print("Medians of %d %s (CPU time; Qt baseline %s; library built %s)."
          % (reps, "repetition" if reps == 1 else "repetitions",
             "built" if qt else "not built", flags))
    # The shared benchmarks' tables, when they ran (run.sh runs them unless
    # MOVRA_BENCH_SHARED=0).
    if any(lib is not None for _, lib, _, _ in rows):
        print_table(("scenario", "library", "limit", "Qt", "lib/limit",
                     "Qt/lib"),
                    [(name, fmt_time(lib), fmt_time(lim), fmt_time(q),
                      fmt_ratio(ratio(lib, lim)), fmt_ratio(ratio(q, lib)))
                     for name, lib, lim, q in rows])

        print()
        print("A changed write told to one world-wide object observer "
              "(TWorld::AddObjectObserver) against one observer of the "
              "object:")
        rows = []
        for path, label in WRITE_PATHS:
            own = get("write_changed/n:1/" + path)
            wide = get("write_changed/world:1/" + path)
            rows.append((label, fmt_time(own), fmt_time(wide),
                         fmt_ratio(ratio(wide, own))))
        print_table(("path", "1 object obs", "1 world-wide obs",
                     "world/object"), rows)

    print()
    print("Object lifecycle, per object: each repetition in a process of its "
          "own; floor = the same")
    print("containers and heap blocks without reflection or notification; "
          "allocs = heap blocks")
    print("requested per object in the timed part (counted with glibc only).")
    print("Steady state: %d trees built and deleted in one world (create + "
          "delete, forget + recall:" % STEADY_TREES)
    print("after %d such trees), nothing settling the heap; the trees' figure "
          "is the median of trees %d-%d." % (CHURN_TREES, CHURN_TREES + 1,
                                             STEADY_TREES))
    for prefix, allocator in ALLOCATORS:
        lifecycle = []
        for scenario, label in LIFECYCLE:
            for world, world_label in WORLDS:
                keys = ["%s%s/%s/%s" % (prefix, scenario, world, side)
                        for side in LIFECYCLE_SIDES]
                times = [get(key) for key in keys]
                if all(t is None for t in times):
                    continue
                lib, floor, limit, q = times
                counts = ["%s/%s/%s" % (scenario, world, side)
                          for side in LIFECYCLE_SIDES]
                lifecycle.append(
                    ["%s, %s" % (label, world_label)] +
                    [fmt_time(t) for t in times] +
                    [fmt_ratio(ratio(lib, floor)), fmt_ratio(ratio(lib, limit)),
                     fmt_ratio(ratio(lib, q))] +
                    [fmt_count(allocations.get(key)) for key in counts])
        if not lifecycle:
            continue
        print()
        print("Allocator: %s" % allocator)
        print_table(("scenario", "library", "floor", "limit", "Qt",
                     "lib/floor", "lib/limit", "lib/Qt", "allocs lib", "floor",
                     "limit", "Qt"), lifecycle)
    steady_sections(get, samples, rounds)

    if "live_total_bytes" in memory:
        memory_section(memory)

    print()
    print("Targets, checked on the medians ('on minima': the same check on "
          "each benchmark's fastest repetition):")
    on_median = evaluate(m.get, memory, qt, rounds)
    on_min = evaluate(lows.get, memory, qt)
    print_table(("target", "goal", "result", "measured", "on minima"),
                [(name, goal, verdict, detail,
                  "%s, %s" % (low[2], low[3]) if low[3] else low[2])
                 for (name, goal, verdict, detail), low
                 in zip(on_median, on_min)], right_from=5)
    met = sum(1 for row in on_median if row[2] == "met")
    missed = sum(1 for row in on_median if row[2] == "NOT met")
    print()
    print("%d of %d targets met%s." % (
        met, len(on_median), "" if not missed else ", %d NOT met" % missed))
    store_section(sys.argv[1:])
    growth_section(sys.argv[1:])
    picture_section(sys.argv[1:])
    json_section(sys.argv[1:])



def memory_section(memory):
    print()
    print("Heap per object, world of 100,000 objects (mallinfo2 uordblks + "
          "hblkhd):")
    print("  host's own members:               %6.1f bytes"
          % memory.get("host_members_bytes", float("nan")))
    print("  live, total:                      %6.1f bytes"
          % memory.get("live_total_bytes", float("nan")))
    print("  live, beyond the host's members:  %6.1f bytes"
          % memory.get("live_beyond_host_bytes", float("nan")))
    print("  forgotten:                        %6.1f bytes"
          % memory.get("forgotten_bytes", float("nan")))


def steady_sections(get, samples, rounds):
    """The spread of the steady state over the processes, and the trend of
    the trees that shows whether it settled."""
    rows = []
    for prefix, allocator in ALLOCATORS:
        for scenario, label, _ in STEADY_TARGETS + (
                ("forget_recall", "forget + recall", None),):
            keys = ["%s%s/steady/%s" % (prefix, scenario, side)
                    for side in LIFECYCLE_SIDES]
            if all(key not in samples for key in keys):
                continue
            cells = []
            for key in keys:
                values = samples.get(key)
                cells.append("-" if not values else "%s (%s)" % (
                    fmt_short(statistics.median(values)), spread(values)))
            pairs = []
            for other in (keys[1], keys[3]):
                ratios = paired_ratios(rounds, keys[0], other)
                pairs.append("-" if not ratios else "%.2f (%s, %d)" % (
                    statistics.median(ratios), spread(ratios), len(ratios)))
            rows.append(["%s, %s" % (allocator, label)] + cells + pairs)
    if not rows:
        return
    print()
    print("Steady state over the processes, ns per object: median "
          "(lowest-highest); the ratios")
    print("are those of the processes of one round (median (lowest-highest, "
          "rounds)).")
    print_table(("allocator, scenario", "library", "floor", "limit", "Qt",
                 "lib/floor", "lib/Qt"), rows)

    rows = []
    for prefix, allocator in ALLOCATORS:
        for what in ("build", "delete"):
            for side in LIFECYCLE_SIDES:
                trees = [get("%stree_%s/tree:%d/%s" % (prefix, what, tree,
                                                       side))
                         for tree in TREND_TREES]
                if all(t is None for t in trees):
                    continue
                rows.append(["%s, %s, %s" % (allocator, what, side)] +
                            ["-" if t is None else "%.0f" % t for t in trees])
    if not rows:
        return
    print()
    print("Trend of the trees of one world, ns per object (median over the "
          "processes of tree N):")
    print_table(["allocator, tree, side"] + ["%d" % t for t in TREND_TREES],
                rows)


def steady_checks(get, memory, qt, check, rounds=None):
    """The steady state of every allocator against the floor, with the
    ratios of the rounds that decide it."""
    for prefix, allocator in ALLOCATORS:
        for scenario, label, bound in STEADY_TARGETS:
            lib = "%s%s/steady/library" % (prefix, scenario)
            floor = "%s%s/steady/floor" % (prefix, scenario)
            value = ratio(get(lib), get(floor))
            if value is None and prefix:
                continue  # that allocator's program was not built
            detail = "%.2fx" % value if value is not None else ""
            ratios = paired_ratios(rounds or {}, lib, floor)
            if ratios and value is not None:
                detail += " (rounds %s)" % spread(ratios)
            check("%s, steady state, %s" % (label, allocator),
                  "<= %gx the floor" % bound, value,
                  value is not None and value <= bound, detail)


def evaluate(get, memory, qt, rounds=None):
    """Each target as (name, goal, verdict, measured)."""
    results = []

    def check(name, goal, value, ok, detail):
        verdict = "n/a" if value is None else ("met" if ok else "NOT met")
        results.append((name, goal, verdict,
                        detail if value is not None else ""))

    for name, goal, numerator, denominator, bound in RATIO_TARGETS:
        value = ratio(get(numerator), get(denominator))
        check(name, goal, value, value is not None and value <= bound,
              "%.2fx" % value if value is not None else "")

    worst = [ratio(get("write_unchanged/n:%d/library_id" % n),
                   get("write_unchanged/n:%d/limit" % n)) for n in OBSERVERS]
    worst = None if None in worst else max(worst)
    check("unchanged write, by ID (0, 1, 4 observers)", "<= 4x the limit",
          worst, worst is not None and worst <= 4.0,
          "worst %.2fx" % worst if worst is not None else "")

    speedups = []
    for change in ("changed", "unchanged"):
        for n in OBSERVERS:
            base = "write_%s/n:%d/" % (change, n)
            for path, label in WRITE_PATHS:
                speedups.append((ratio(get(base + "qt_metawrite"),
                                       get(base + path)),
                                 "%s, %d obs, %s" % (change, n, label)))
    slowest = (min(speedups) if qt and all(x is not None for x, _ in speedups)
               else (None, ""))
    check("every write path (by ID, by descriptor, generic; 0 to 4 "
          "observers)", ">= 5x faster than Qt QMetaProperty::write",
          slowest[0], slowest[0] is not None and slowest[0] >= 5.0,
          "slowest %.1fx (%s)" % slowest if slowest[0] is not None else "")
    reads = [(ratio(get("read/x/qt_metaread"), get("read/x/" + path)), label)
             for path, label in WRITE_PATHS]
    slowest = (min(reads) if qt and all(x is not None for x, _ in reads)
               else (None, ""))
    check("every read path", ">= 10x faster than Qt QMetaProperty::read",
          slowest[0], slowest[0] is not None and slowest[0] >= 10.0,
          "slowest %.1fx (%s)" % slowest if slowest[0] is not None else "")

    live = memory.get("live_beyond_host_bytes")
    forgotten = memory.get("forgotten_bytes")
    check("heap per live object beyond the host's members", "<= 240 bytes",
          live, live is not None and live <= 240,
          "%.1f bytes" % live if live is not None else "")
    check("heap per forgotten object", "<= 64 bytes", forgotten,
          forgotten is not None and forgotten <= 64,
          "%.1f bytes" % forgotten if forgotten is not None else "")

    for extra in EXTRA_CHECKS:
        extra(get, memory, qt, check)
    steady_checks(get, memory, qt, check, rounds)
    return results


# ------------------------------------------------------------ dynamic classes
# Dynamic objects against host objects of the same members (DynamicBench.cpp
# and DynamicStoreBench.cpp): the host's TNode in the limit column.
EXTRA_ROWS.extend([
    ("dynamic object: read by descriptor (limit: host object)",
     "dynamic_read/descriptor/dynamic", "dynamic_read/descriptor/host", None),
    ("dynamic object: read by ID (limit: host object)",
     "dynamic_read/id/dynamic", "dynamic_read/id/host", None),
    ("dynamic object: changed write, 1 obs, by descriptor (limit: host)",
     "dynamic_write_changed/n:1/descriptor/dynamic",
     "dynamic_write_changed/n:1/descriptor/host", None),
    ("dynamic object: changed write, 1 obs, by ID (limit: host)",
     "dynamic_write_changed/n:1/id/dynamic",
     "dynamic_write_changed/n:1/id/host", None),
    ("dynamic object: create + delete, long-lived (limit: host)",
     "create_delete/long_lived/dynamic", "create_delete/long_lived/library",
     None),
    ("dynamic object: forget + recall, long-lived (limit: host)",
     "forget_recall/long_lived/dynamic", "forget_recall/long_lived/library",
     None),
])
RATIO_TARGETS.extend([
    ("dynamic object: read by descriptor", "<= 1.2x a host object",
     "dynamic_read/descriptor/dynamic", "dynamic_read/descriptor/host", 1.2),
    ("dynamic object: changed write, 1 observer, by descriptor",
     "<= 1.2x a host object", "dynamic_write_changed/n:1/descriptor/dynamic",
     "dynamic_write_changed/n:1/descriptor/host", 1.2),
    ("dynamic object: read by ID", "<= 1.3x a host object",
     "dynamic_read/id/dynamic", "dynamic_read/id/host", 1.3),
    ("dynamic object: changed write, 1 observer, by ID",
     "<= 1.3x a host object", "dynamic_write_changed/n:1/id/dynamic",
     "dynamic_write_changed/n:1/id/host", 1.3),
    ("dynamic object: create + delete, long-lived world",
     "<= 1.2x a host object", "create_delete/long_lived/dynamic",
     "create_delete/long_lived/library", 1.2),
])


def dynamic_memory_checks(get, memory, qt, check):
    """A dynamic object's heap beyond its values against a host object's."""
    dynamic = memory.get("dynamic_beyond_values_bytes")
    host = memory.get("dynamic_host_beyond_values_bytes")
    value = None if dynamic is None or host is None else dynamic - host
    check("dynamic object: heap beyond its values",
          "<= 16 bytes more than a host object's", value,
          value is not None and value <= 16,
          "%.1f bytes more (%.1f against %.1f)" % (value, dynamic, host)
          if value is not None else "")


EXTRA_CHECKS.append(dynamic_memory_checks)


# ------------------------------------------------------------- world files
# The world files (StoreBench.cpp), on their own: whole saves and loads of
# STORE_OBJECTS nodes against a raw SQLite loop (the limit): for the save the
# insert of the same captured states, for the load the select of the world
# file's own rows, every column read (beside it, the select of a table of the
# states alone, limit_states); the growth of a load, a lazy opening and a
# save per object over STORE_GROWTH; and the lazy opening of
# STORE_LAZY_OBJECTS nodes, run by MovraWorldLazyOpen in a process of its
# own. Times are wall-clock (a save waits for the disk); the benchmarks
# repeat themselves (repeats:3).
STORE_OBJECTS = 1000000
STORE_LAZY_OBJECTS = 10000000
STORE_GROWTH = (1000, 10000, 100000, 1000000)
STORE_GROWTH_OPERATIONS = (("load", "load"), ("lazy_open", "lazy opening"),
                           ("save", "save"))
STORE_TARGETS = (
    # (target, goal, library key, limit key, least ratio of the rates)
    ("open %s objects with the file's own model and read each"
     % format(STORE_OBJECTS, ","), ">= 0.83x the host model's rate",
     "store_load/%d/own_model_read" % STORE_OBJECTS,
     "store_load/%d/host_model_read" % STORE_OBJECTS, 1 / 1.2),
    ("save %s objects" % format(STORE_OBJECTS, ","), ">= 0.5x the limit's rate",
     "store_save/%d/library" % STORE_OBJECTS,
     "store_save/%d/limit" % STORE_OBJECTS, 0.5),
    ("load %s objects" % format(STORE_OBJECTS, ","), ">= 0.5x the limit's rate",
     "store_load/%d/library" % STORE_OBJECTS,
     "store_load/%d/limit" % STORE_OBJECTS, 0.5),
)


def load_store(paths):
    """Medians of the store benchmarks: wall-clock ns per object, and their
    counters."""
    times, counters = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if (run.get("run_type") != "iteration" or
                    not run["run_name"].startswith("store_")):
                continue
            key = re.sub(r"/(iterations|repeats|min_time|real_time|"
                         r"manual_time)[^/]*", "", run["run_name"])
            # Saves and loads per object, the growth rows by their count;
            # the lazy opening whole.
            growth = re.match(r"store_growth/[a-z_]+/(\d+)$", key)
            items = (int(growth.group(1)) if growth else
                     STORE_OBJECTS if key.startswith(("store_save/",
                                                      "store_load/"))
                     else 1)
            # A row of many iterations reports the time of one.
            times.setdefault(key, []).append(
                run["real_time"] * UNIT_NS[run["time_unit"]] / items)
            for name in ("lazy_open_rss_bytes", "lazy_recall_us"):
                if name in run:
                    counters.setdefault(name, []).append(run[name])
    return ({k: statistics.median(v) for k, v in times.items()},
            {k: statistics.median(v) for k, v in counters.items()})


def store_section(paths):
    times, counters = load_store(paths)
    if not times:
        return
    get = times.get
    print()
    print("World files (medians, wall-clock):")
    rows = []
    for what in ("save", "load"):
        library = get("store_%s/%d/library" % (what, STORE_OBJECTS))
        limit = get("store_%s/%d/limit" % (what, STORE_OBJECTS))
        rate = ratio(limit, library)
        rows.append(("%s, per object (%s)" % (what, format(STORE_OBJECTS, ",")),
                     fmt_time(library), fmt_time(limit),
                     "%.0f" % (1e9 / library) if library else "-",
                     "%.0f" % (1e9 / limit) if limit else "-",
                     fmt_ratio(rate)))
    print_table(("scenario", "library", "limit", "library objects/s",
                 "limit objects/s", "rate / limit"), rows)
    states = get("store_load/%d/limit_states" % STORE_OBJECTS)
    library = get("store_load/%d/library" % STORE_OBJECTS)
    if states is not None and library is not None:
        print("  load against a select of a table of the states alone "
              "(id, state): %s per object, rate / that: %s"
              % (fmt_time(states), fmt_ratio(ratio(states, library))))
    growth_rows = []
    for key, label in STORE_GROWTH_OPERATIONS:
        cells = [get("store_growth/%s/%d" % (key, n)) for n in STORE_GROWTH]
        if all(c is None for c in cells):
            continue
        growth_rows.append([label + ", per object"] +
                           [fmt_time(c) for c in cells] +
                           [fmt_ratio(ratio(cells[-1], cells[0]))])
    if growth_rows:
        print()
        print("Growth, per object:")
        print_table(("operation",) + tuple(format(n, ",") for n in
                                           STORE_GROWTH) +
                    ("%s / %s" % (format(STORE_GROWTH[-1], ","),
                                  format(STORE_GROWTH[0], ",")),),
                    growth_rows)
    lazy = get("store_lazy_open/%d/library" % STORE_LAZY_OBJECTS)
    rss = counters.get("lazy_open_rss_bytes")
    recall = counters.get("lazy_recall_us")
    if lazy is not None:
        # The lazy opening reports one time for all its objects.
        seconds = lazy / 1e9
        print("  lazy opening of %s objects: %.2f s, peak RSS %.0f MiB; "
              "recall of one object from the file, warm: %.2f us"
              % (format(STORE_LAZY_OBJECTS, ","), seconds,
                 (rss or 0) / 2**20, recall or float("nan")))
    results = []
    for name, goal, library, limit, least in STORE_TARGETS:
        value = ratio(get(limit), get(library))
        results.append((name, goal, "n/a" if value is None else
                        ("met" if value >= least else "NOT met"),
                        "" if value is None else "%.2fx" % value))
    for key, label in STORE_GROWTH_OPERATIONS:
        value = ratio(get("store_growth/%s/%d" % (key, STORE_GROWTH[-1])),
                      get("store_growth/%s/%d" % (key, STORE_GROWTH[0])))
        results.append(("%s per object, %s against %s objects"
                         % (label, format(STORE_GROWTH[-1], ","),
                            format(STORE_GROWTH[0], ",")), "<= 2x",
                         "n/a" if value is None else
                         ("met" if value <= 2 else "NOT met"),
                         "" if value is None else "%.2fx" % value))
    seconds = None if lazy is None else lazy / 1e9
    results.append(("lazy opening of %s objects: time"
                    % format(STORE_LAZY_OBJECTS, ","), "<= 10 s",
                    "n/a" if seconds is None else
                    ("met" if seconds <= 10 else "NOT met"),
                    "" if seconds is None else "%.2f s" % seconds))
    results.append(("lazy opening of %s objects: peak RSS"
                    % format(STORE_LAZY_OBJECTS, ","), "<= 1 GiB",
                    "n/a" if rss is None else
                    ("met" if rss <= 2**30 else "NOT met"),
                    "" if rss is None else "%.0f MiB" % (rss / 2**20)))
    print_table(("target", "goal", "result", "measured"), results,
                right_from=4)
    met = sum(1 for row in results if row[2] == "met")
    missed = sum(1 for row in results if row[2] == "NOT met")
    print("%d of %d world file targets met%s." % (
        met, len(results), "" if not missed else ", %d NOT met" % missed))


# ------------------------------------------------------------ growth tables
# Costs per link or per node against the size N of the shape
# (GrowthBench.cpp): each benchmark reports its phases as counters in ns
# (thread CPU time), one value per repetition. Target: the cost at the
# largest N within GROWTH_BOUND of the smallest, and a cascade's delete,
# undo and redo with shared materials within GROWTH_BOUND of the same scene
# without them.
GROWTH_SIZES = (1000, 10000, 100000, 1000000)
GROWTH_BOUND = 2.0
GROWTH_ROWS = (
    # (label, benchmark prefix, counter)
    ("N owners relate one target, per link", "growth_shared_target",
     "make_ns"),
    ("N owners unrelate it, each its link", "growth_shared_target",
     "remove_ns"),
    ("one owner relates N targets, per link", "growth_fan_out", "make_ns"),
    ("one owner unrelates all N (Unrelate(id))", "growth_fan_out",
     "remove_ns"),
    ("scene build, 100 shared materials, per node", "growth_scene/shared",
     "build_ns"),
    ("scene build, without them", "growth_scene/plain", "build_ns"),
    ("scene delete (history attached), shared", "growth_scene/shared",
     "delete_ns"),
    ("scene delete (history attached), without", "growth_scene/plain",
     "delete_ns"),
    ("undo of the delete, shared", "growth_scene/shared", "undo_ns"),
    ("undo of the delete, without", "growth_scene/plain", "undo_ns"),
    ("redo of the delete, shared", "growth_scene/shared", "redo_ns"),
    ("redo of the delete, without", "growth_scene/plain", "redo_ns"),
)


def load_growth(paths):
    """Medians of each (benchmark, counter) over its repetitions."""
    values = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if (run.get("run_type") != "iteration" or
                    not run["run_name"].startswith("growth_")):
                continue
            key = re.sub(r"/(iterations|repeats)[^/]*", "", run["run_name"])
            for name, value in run.items():
                if name.endswith("_ns"):
                    values.setdefault((key, name), []).append(value)
    return {k: statistics.median(v) for k, v in values.items()}


def growth_section(paths):
    values = load_growth(paths)
    if not values:
        return
    get = lambda prefix, n, counter: values.get(("%s/%d" % (prefix, n),
                                                 counter))
    print()
    print("Growth tables: ns per link or per node (thread CPU time, medians), "
          "and the cost at N = %s against N = %s:" % (
              format(GROWTH_SIZES[-1], ","), format(GROWTH_SIZES[0], ",")))
    header = (("scenario",) + tuple("N = %s" % format(n, ",")
                                    for n in GROWTH_SIZES) + ("last/first",))
    rows = []
    results = []
    for label, prefix, counter in GROWTH_ROWS:
        cells = [get(prefix, n, counter) for n in GROWTH_SIZES]
        growth = ratio(cells[-1], cells[0])
        rows.append((label,) + tuple(fmt_time(c) for c in cells) +
                    (fmt_ratio(growth),))
        results.append(("%s: growth" % label,
                        "<= %gx from N = %s" % (GROWTH_BOUND,
                                               format(GROWTH_SIZES[0], ",")),
                        growth))
    print_table(header, rows)
    print()
    print("The scene's cascade with 100 shared materials against the same "
          "scene without them:")
    rows = []
    for phase in ("build", "delete", "undo", "redo"):
        counter = phase + "_ns"
        ratios = [ratio(get("growth_scene/shared", n, counter),
                        get("growth_scene/plain", n, counter))
                  for n in GROWTH_SIZES]
        rows.append((phase,) + tuple(fmt_ratio(r) for r in ratios))
        if phase != "build":
            known = [r for r in ratios if r is not None]
            results.append(("scene %s, shared / without (worst N)" % phase,
                            "<= %gx" % GROWTH_BOUND,
                            max(known) if known else None))
    print_table(("phase",) + tuple("N = %s" % format(n, ",")
                                   for n in GROWTH_SIZES), rows)
    print()
    table = [(name, goal, "n/a" if value is None else
              ("met" if value <= GROWTH_BOUND else "NOT met"),
              "" if value is None else "%.2fx" % value)
             for name, goal, value in results]
    print_table(("target", "goal", "result", "measured"), table,
                right_from=4)
    met = sum(1 for row in table if row[2] == "met")
    missed = sum(1 for row in table if row[2] == "NOT met")
    print("%d of %d growth targets met%s." % (
        met, len(table), "" if not missed else ", %d NOT met" % missed))
    if missed:
        print("Whether the caches alone make a row grow: MOVRA_BENCH_CACHE=1 "
              "adds the instructions and simulated cache misses per item at "
              "N = %s and N = %s (bench/cache.py)." % (
                  format(GROWTH_SIZES[0], ","), format(GROWTH_SIZES[-1], ",")))


# ---------------------------------------------------------------- pictures
# The pictures (PictureBench.cpp): of a live world of N nodes, a node's
# neighbourhood at depth 1 against the whole picture (CPU time); and
# `movraworld dot` on a file of PICTURE_FILE_OBJECTS nodes, in a process of
# its own (wall-clock time and peak RSS), --root X --depth 1 against the
# whole picture. The machine is shared: the ratios are the figures to read.
PICTURE_WORLD_SIZES = (1000, 10000, 100000, 1000000)
PICTURE_FILE_OBJECTS = 1000000


def load_pictures(paths):
    """Medians of the picture benchmarks: ns (CPU time in the process,
    wall-clock for movraworld), and the peak RSS of each movraworld run."""
    times, rss = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if (run.get("run_type") != "iteration" or
                    not run["run_name"].startswith("picture_")):
                continue
            key = re.sub(r"/(iterations|repeats|min_time|real_time|"
                         r"manual_time)[^/]*", "", run["run_name"])
            field = ("real_time" if key.startswith("picture_file_")
                     else "cpu_time")
            times.setdefault(key, []).append(
                run[field] * UNIT_NS[run["time_unit"]])
            if "peak_rss" in run:
                rss.setdefault(key, []).append(run["peak_rss"])
    return ({k: statistics.median(v) for k, v in times.items()},
            {k: statistics.median(v) for k, v in rss.items()})


def picture_section(paths):
    times, rss = load_pictures(paths)
    if not times:
        return
    print()
    print("Pictures (medians; a live world's in CPU time, movraworld's "
          "wall-clock with its peak RSS):")
    rows = []
    for n in PICTURE_WORLD_SIZES:
        part = times.get("picture_world_root_depth1/%d" % n)
        whole = times.get("picture_world_whole/%d" % n)
        rows.append(("TPicture of a live world", format(n, ","),
                     fmt_time(part), fmt_time(whole),
                     fmt_ratio(ratio(part, whole))))
    file_part_key = "picture_file_root_depth1/%d" % PICTURE_FILE_OBJECTS
    file_whole_key = "picture_file_whole/%d" % PICTURE_FILE_OBJECTS
    file_part = times.get(file_part_key)
    file_whole = times.get(file_whole_key)

    def with_rss(time, key):
        if time is None:
            return "-"
        return "%s, %.1f MiB" % (fmt_time(time), rss.get(key, 0) / 2**20)
    rows.append(("movraworld dot on a file", format(PICTURE_FILE_OBJECTS, ","),
                 with_rss(file_part, file_part_key),
                 with_rss(file_whole, file_whole_key),
                 "%.4f" % ratio(file_part, file_whole)
                 if ratio(file_part, file_whole) is not None else "-"))
    print_table(("picture", "objects", "one node, depth 1", "whole",
                 "depth 1 / whole"), rows)

    live_part = times.get("picture_world_root_depth1/%d"
                          % PICTURE_WORLD_SIZES[-1])
    live_whole = times.get("picture_world_whole/%d" % PICTURE_WORLD_SIZES[-1])
    live = ratio(live_part, live_whole)
    file_rss = rss.get(file_part_key)
    size = format(PICTURE_FILE_OBJECTS, ",")
    results = [
        ("one-level picture of a %s-object file: time" % size, "<= 0.25 s",
         "n/a" if file_part is None else
         ("met" if file_part <= 0.25e9 else "NOT met"),
         "" if file_part is None else "%.3f s" % (file_part / 1e9)),
        ("one-level picture of a %s-object file: peak RSS" % size,
         "<= 16 MiB", "n/a" if file_rss is None else
         ("met" if file_rss <= 16 * 2**20 else "NOT met"),
         "" if file_rss is None else "%.1f MiB" % (file_rss / 2**20)),
        ("one-level picture of a %s-object live world" % format(
            PICTURE_WORLD_SIZES[-1], ","), "<= 0.25x the whole",
         "n/a" if live is None else ("met" if live <= 0.25 else "NOT met"),
         "" if live is None else "%.2fx" % live),
    ]
    print_table(("target", "goal", "result", "measured"), results,
                right_from=4)
    met = sum(1 for row in results if row[2] == "met")
    missed = sum(1 for row in results if row[2] == "NOT met")
    print("%d of %d picture targets met%s." % (
        met, len(results), "" if not missed else ", %d NOT met" % missed))


# ------------------------------------------------------------ JSON documents
# The export, the import and the diff of JSON_OBJECTS nodes (JsonBench.cpp),
# each run whole, in CPU time, with simdjson's own round trip of the same
# document (each line parsed into its DOM and written out again) as the
# baseline of the export and the import; and the three JSON libraries on
# that document when all are installed.
JSON_OBJECTS = 1000000
JSON_LIBRARIES = (("simdjson", "DOM"), ("rapidjson", "SAX"),
                  ("nlohmann", "json"))


def load_json(paths):
    """Medians of the JSON benchmarks, in seconds per run."""
    times = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if (run.get("run_type") != "iteration" or
                    not run["run_name"].startswith("json_")):
                continue
            key = re.sub(r"/(iterations|repeats|min_time|real_time|"
                         r"manual_time)[^/]*", "", run["run_name"])
            times.setdefault(key, []).append(
                run["cpu_time"] * UNIT_NS[run["time_unit"]] / 1e9)
    return {k: statistics.median(v) for k, v in times.items()}


def json_section(paths):
    times = load_json(paths)
    if not times:
        return
    n = JSON_OBJECTS
    get = times.get
    export = get("json_export/%d/library" % n)
    roundtrip = get("json_export/%d/roundtrip" % n)
    imported = get("json_import/%d/library" % n)
    own = get("json_import/%d/own_model" % n)
    diff = get("json_diff/%d/library" % n)

    def seconds(value):
        return "-" if value is None else "%.2f s" % value

    print()
    print("JSON documents of %s nodes (medians of the CPU time; the baseline "
          "is simdjson's round trip of the same document):" % format(n, ","))
    print_table(("scenario", "time", "baseline", "rate / baseline"), [
        ("export", seconds(export), seconds(roundtrip),
         fmt_ratio(ratio(roundtrip, export))),
        ("import", seconds(imported), seconds(roundtrip),
         fmt_ratio(ratio(roundtrip, imported))),
        ("import into the document's own model (baseline: the host's)",
         seconds(own), seconds(imported), fmt_ratio(ratio(imported, own))),
        ("diff of two world files differing in 10 objects", seconds(diff),
         "-", "-"),
    ])
    rows = []
    for name, api in JSON_LIBRARIES:
        parse = get("json_libraries/%d/%s_parse" % (n, name))
        trip = (roundtrip if name == "simdjson" else
                get("json_libraries/%d/%s_roundtrip" % (n, name)))
        if parse is not None:
            rows.append(("%s (%s)" % (name, api), seconds(parse),
                         seconds(trip)))
    if rows:
        print("The JSON libraries on the same document:")
        print_table(("library", "parse", "parse and write back"), rows)
    results = []

    def check(name, goal, value, ok, measured):
        results.append((name, goal, "n/a" if value is None else
                        ("met" if ok else "NOT met"),
                        "" if value is None else measured))

    for label, value, limit in (("export", export, 2.0),
                                ("import", imported, 3.0)):
        check("%s of %s objects" % (label, format(n, ",")), "<= %g s" % limit,
              value, value is not None and value <= limit, seconds(value))
        rate = ratio(roundtrip, value)
        check("%s of %s objects" % (label, format(n, ",")),
              ">= 0.5x the rate of simdjson's round trip", rate,
              rate is not None and rate >= 0.5,
              "%.2fx" % rate if rate is not None else "")
    slower = ratio(own, imported)
    check("import of %s objects into the document's own model"
          % format(n, ","), "<= 1.2x the time into the host's model", slower,
          slower is not None and slower <= 1.2,
          "%.2fx" % slower if slower is not None else "")
    check("diff of two %s-object world files differing in 10"
          % format(n, ","), "<= 2 s", diff, diff is not None and diff <= 2.0,
          seconds(diff))
    print_table(("target", "goal", "result", "measured"), results,
                right_from=4)
    met = sum(1 for row in results if row[2] == "met")
    missed = sum(1 for row in results if row[2] == "NOT met")
    print("%d of %d JSON targets met%s." % (
        met, len(results), "" if not missed else ", %d NOT met" % missed))


if __name__ == "__main__":
    main()
