#!/usr/bin/env python3
"""Summarises a MovraWorldBench JSON file: medians of the repetitions, a
table of the library against the hand-written limit and Qt, and each
performance target with met / NOT met.

Usage: summarize.py results.json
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


def load(path):
    with open(path) as f:
        data = json.load(f)
    samples = {}
    counters = {}
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        key = re.sub(r"/(iterations|repeats|min_time):[^/]*", "",
                     run["run_name"])
        items = run.get("items", 1.0) or 1.0
        time = run["cpu_time"] * UNIT_NS[run["time_unit"]] / items
        samples.setdefault(key, []).append(time)
        for name, value in run.items():
            if name.endswith("_bytes"):
                counters.setdefault(key, {}).setdefault(name, []).append(value)
    medians = {key: statistics.median(values) for key, values in samples.items()}
    minima = {key: min(values) for key, values in samples.items()}
    memory = {}
    for key, names in counters.items():
        for name, values in names.items():
            memory[name] = statistics.median(values)
    reps = min(len(values) for key, values in samples.items()
               if not key.startswith("memory/"))
    return data.get("context", {}), medians, minima, memory, reps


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


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    context, m, lows, memory, reps = load(sys.argv[1])
    qt = any(key.endswith("/qt_metawrite") for key in m)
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
    rows.append(("create + delete, per object (1,000)",
                 get("create_delete/1000/library"),
                 get("create_delete/1000/limit"), get("create_delete/1000/qt")))
    rows.append(("create + delete, long-lived world, per object",
                 get("create_delete/1000_reused_world/library"), None, None))
    rows.append(("tree build, per object (87,381)",
                 get("tree_build/87381/library"), get("tree_build/87381/limit"),
                 get("tree_build/87381/qt")))
    rows.append(("tree delete from root, per object",
                 get("tree_delete/87381/library"),
                 get("tree_delete/87381/limit"), get("tree_delete/87381/qt")))
    rows.append(("tree build, long-lived world, per object",
                 get("tree_build/87381_reused_world/library"), None, None))
    rows.append(("tree delete, long-lived world, per object",
                 get("tree_delete/87381_reused_world/library"), None, None))
    for n in LINKS:
        rows.append(("relate + unrelate, per link, N = %d" % n,
                     get("relate_unrelate/n:%d/library" % n),
                     get("relate_unrelate/n:%d/limit" % n), None))
    rows.append(("forget + recall, per object (1,000)",
                 get("forget_recall/1000/library"),
                 get("forget_recall/1000/limit"), None))

    print("Medians of %d interleaved repetitions (CPU time; Qt comparison %s)."
          % (reps, "built" if qt else "not built"))
    header = ("scenario", "library", "limit", "Qt", "lib/limit", "Qt/lib")
    table = [header] + [
        (name, fmt_time(lib), fmt_time(lim), fmt_time(q),
         fmt_ratio(ratio(lib, lim)), fmt_ratio(ratio(q, lib)))
        for name, lib, lim, q in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for i, row in enumerate(table):
        cells = [row[0].ljust(widths[0])] + [
            row[k].rjust(widths[k]) for k in range(1, len(row))]
        print("| " + " | ".join(cells) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")

    print()
    print("Heap per object, world of 100,000 objects (mallinfo2):")
    print("  host's own members:               %6.1f bytes"
          % memory.get("host_members_bytes", float("nan")))
    print("  live, total:                      %6.1f bytes"
          % memory.get("live_total_bytes", float("nan")))
    print("  live, beyond the host's members:  %6.1f bytes"
          % memory.get("live_beyond_host_bytes", float("nan")))
    print("  forgotten:                        %6.1f bytes"
          % memory.get("forgotten_bytes", float("nan")))

    print()
    print("Targets, checked on the medians ('on minima': the same check on "
          "each benchmark's fastest repetition):")
    on_median = evaluate(m.get, memory, qt)
    on_min = evaluate(lows.get, memory, qt)
    header = ("target", "goal", "result", "measured", "on minima")
    table = [header] + [
        (name, goal, verdict, detail, "%s, %s" % (low[2], low[3]) if low[3] else low[2])
        for (name, goal, verdict, detail), low in zip(on_median, on_min)]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for i, row in enumerate(table):
        print("| " + " | ".join(row[k].ljust(widths[k])
                                for k in range(len(row))) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    met = sum(1 for row in on_median if row[2] == "met")
    missed = sum(1 for row in on_median if row[2] == "NOT met")
    print()
    print("%d of %d targets met%s." % (
        met, len(on_median), "" if not missed else ", %d NOT met" % missed))


def evaluate(get, memory, qt):
    """Each target as (name, goal, verdict, measured)."""
    results = []

    def check(name, goal, value, ok, detail):
        verdict = "n/a" if value is None else ("met" if ok else "NOT met")
        results.append((name, goal, verdict, detail if value is not None else ""))

    def at_most(name, goal, value, limit):
        check(name, goal, value, value is not None and value <= limit,
              "%.2fx" % value if value is not None else "")

    at_most("changed write, 1 observer, by descriptor", "<= 2x the limit",
            ratio(get("write_changed/n:1/library_descriptor"),
                  get("write_changed/n:1/limit")), 2.0)
    at_most("changed write, 1 observer, by ID", "<= 3x the limit",
            ratio(get("write_changed/n:1/library_id"),
                  get("write_changed/n:1/limit")), 3.0)
    worst = [ratio(get("write_unchanged/n:%d/library_id" % n),
                   get("write_unchanged/n:%d/limit" % n)) for n in OBSERVERS]
    worst = None if None in worst else max(worst)
    check("unchanged write, by ID (0, 1, 4 observers)", "<= 4x the limit",
          worst, worst is not None and worst <= 4.0,
          "worst %.2fx" % worst if worst is not None else "")
    at_most("read by ID", "<= 10x the limit",
            ratio(get("read/x/library_id"), get("read/x/limit")), 10.0)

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
    at_most("create + delete", "<= Qt new/delete of a QObject",
            ratio(get("create_delete/1000/library"),
                  get("create_delete/1000/qt")), 1.0)
    at_most("composition tree: build", "<= Qt",
            ratio(get("tree_build/87381/library"),
                  get("tree_build/87381/qt")), 1.0)
    at_most("composition tree: delete from the root", "<= 1.5x Qt",
            ratio(get("tree_delete/87381/library"),
                  get("tree_delete/87381/qt")), 1.5)
    at_most("relate + unrelate, N = 10,000", "<= 50x the limit per link",
            ratio(get("relate_unrelate/n:10000/library"),
                  get("relate_unrelate/n:10000/limit")), 50.0)
    live = memory.get("live_beyond_host_bytes")
    forgotten = memory.get("forgotten_bytes")
    check("heap per live object beyond the host's members", "<= 240 bytes",
          live, live is not None and live <= 240,
          "%.1f bytes" % live if live is not None else "")
    check("heap per forgotten object", "<= 64 bytes", forgotten,
          forgotten is not None and forgotten <= 64,
          "%.1f bytes" % forgotten if forgotten is not None else "")
    return results


if __name__ == "__main__":
    main()
