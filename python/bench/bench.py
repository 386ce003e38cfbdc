"""The Python module's benchmark: attribute reads and writes by name, with
and without observers, and iterating a world of 1,000,000 objects, beside
what a Python user knows (a plain object's attribute, a pybind11
def_readwrite property of a plain struct, a dict lookup), all in one run of
one interpreter.

    python3 bench.py [--quick]

Each figure is the median of several rounds, in ns per operation, loop
included (the empty loop's own cost is printed first). The machine may be
shared: compare the figures of one run with each other.
"""
import gc
import itertools
import os
import statistics
import sys
import tempfile
import time

import movraworld
import movraworld_testhost as host

QUICK = "--quick" in sys.argv
N = 200_000 if QUICK else 2_000_000
ROUNDS = 3 if QUICK else 7
OBJECTS = 1_000_000

# name -> (figure, target or None, unit)
results = []


def measure(function, count, per=1):
    """The median over ROUNDS of function(count), in ns per operation."""
    figures = []
    for _ in range(ROUNDS):
        gc.disable()
        start = time.perf_counter_ns()
        function(count)
        elapsed = time.perf_counter_ns() - start
        gc.enable()
        figures.append(elapsed / (count * per))
    return statistics.median(figures)


def row(name, figure, target=None, unit="ns"):
    results.append((name, figure, target, unit))
    mark = ""
    if target is not None:
        mark = "  target <= %g %s: %s" % (target, unit, "met" if figure <= target else "MISSED")
    print("%-58s %10.*f %s%s" % (name, 3 if unit == "s" else 1, figure, unit, mark),
          flush=True)


class Plain:
    def __init__(self):
        self.x = 1.0


def loops(target, read, write):
    """Reads and writes (two writes of alternating values per round, so
    that each one is a change) of one field through `read` and `write`,
    given as code."""
    scope = {"target": target, "repeat": itertools.repeat}
    exec(
        "def reads(n):\n"
        "    o = target\n"
        "    for _ in repeat(None, n):\n"
        "        %s\n"
        "def writes(n):\n"
        "    o = target\n"
        "    for _ in repeat(None, n):\n"
        "        %s = 1.0\n"
        "        %s = 2.0\n" % (read, write, write), scope)
    return scope["reads"], scope["writes"]


def empty(n):
    for _ in itertools.repeat(None, n):
        pass


def main():
    print("movraworld benchmark, Python %s (%s), N = %d" % (
        sys.version.split()[0], sys.executable, N))
    print()
    row("empty loop (included in every figure below)", measure(empty, N))

    print("\nbaselines")
    reads, writes = loops(Plain(), "o.x", "o.x")
    row("plain Python object: read o.x", measure(reads, N))
    row("plain Python object: write o.x", measure(writes, N, 2))
    reads, writes = loops(host.Plain(), "o.x", "o.x")
    row("pybind11 def_readwrite of a plain struct: read", measure(reads, N))
    row("pybind11 def_readwrite of a plain struct: write", measure(writes, N, 2))
    reads, writes = loops({"x": 1.0}, "o['x']", "o['x']")
    row("dict: d['x']", measure(reads, N))
    row("dict: d['x'] = v", measure(writes, N, 2))

    print("\nhost objects (the test host's Lamp)")
    world = host.new_world(history=False, lamps=1)
    lamp = world[1]
    reads, writes = loops(lamp, "o.intensity", "o.intensity")
    row("read by name: lamp.intensity", measure(reads, N), 100)
    reads, subscripts = loops(lamp, "o['intensity']", "o['intensity']")
    row("read by subscript: lamp['intensity']", measure(reads, N))
    row("write, no observer: lamp.intensity = v", measure(writes, N, 2))
    host.count_writes(world)
    row("write, one C++ observer", measure(writes, N, 2), 150)
    python_world = host.new_world(history=False, lamps=1)
    python_world.on_write(lambda obj, name, value: None)
    _, python_writes = loops(python_world[1], "pass", "o.intensity")
    row("write, one Python observer (a no-op lambda)",
        measure(python_writes, N, 2), 150)
    history_world = host.new_world(history=True, lamps=1)
    _, history_writes = loops(history_world[1], "pass", "o.intensity")
    row("write, with a history (each write a step of its own)",
        measure(history_writes, N // 10, 2))
    with history_world.step("many"):
        row("write, with a history, inside one step",
            measure(history_writes, N, 2))

    print("\ndynamic objects (a world file's own model)")
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "bench.world")
    world.save(path)
    loaded = movraworld.load(path, history=False)
    dynamic = loaded[1]
    reads, writes = loops(dynamic, "o.intensity", "o.intensity")
    row("read by name", measure(reads, N), 100)
    loaded.on_write(lambda obj, name, value: None)
    row("write, one Python observer", measure(writes, N, 2), 150)
    loaded.close()

    print("\niterating %d objects, reading one attribute of each (s)" % OBJECTS)
    big = host.new_world(history=False, lamps=OBJECTS)

    def iterate(_):
        for lamp in big.objects():
            lamp.intensity

    def iterate_class(_):
        for lamp in big.objects("Lamp"):
            lamp.intensity

    plain = [Plain() for _ in range(OBJECTS)]

    def iterate_plain(_):
        for p in plain:
            p.x

    rounds = 3 if QUICK else 5
    for name, function, target in [
            ("world.objects(), lamp.intensity", iterate, 0.3),
            ("world.objects('Lamp'), lamp.intensity", iterate_class, None),
            ("a list of plain Python objects, p.x", iterate_plain, None)]:
        figures = []
        for _ in range(rounds):
            start = time.perf_counter()
            function(None)
            figures.append(time.perf_counter() - start)
        row(name, statistics.median(figures), target, "s")

    missed = [name for name, figure, target, _ in results
              if target is not None and figure > target]
    print()
    print("targets missed: %s" % (", ".join(missed) if missed else "none"))


if __name__ == "__main__":
    main()
