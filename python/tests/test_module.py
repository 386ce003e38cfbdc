"""The module as a user meets it: help(), the stub editors read, and a host
program that embeds Python and hands it its world."""
import ast
import os
import pydoc
import subprocess
import sys

import pytest

import movraworld
from conftest import run

STUB = os.path.join(os.path.dirname(movraworld.__file__), "movraworld.pyi")


def stub_names():
    tree = ast.parse(open(STUB).read())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body
                                if isinstance(n, ast.FunctionDef)} | {
                n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
    return names


def public(names):
    return {n for n in names if not n.startswith("_") or n in (
        "__getitem__", "__len__", "__iter__", "__contains__", "__call__",
        "__enter__", "__exit__")}


def test_the_stub_names_everything_the_module_has():
    stub = stub_names()
    module = public(n for n in dir(movraworld) if not n.startswith("__"))
    assert module <= set(stub), module - set(stub)
    for name in module:
        value = getattr(movraworld, name)
        if isinstance(value, type) and not issubclass(value, BaseException):
            members = public(vars(value)) - {"n_fields", "n_sequence_fields",
                                             "n_unnamed_fields"} | (
                {"n_fields"} if name == "DateTime" else set())
            assert members <= stub[name], (name, members - stub[name])


@pytest.mark.parametrize("subject, words", [
    (movraworld, ["open(path, *, history=True) -> World", "Brighten lamps",
                  "Expose"]),
    (movraworld.World, ["objects(cls=None, *, recall=False)", "create(cls, **values)",
                        "on_write(function)", "one undo step"]),
    (movraworld.Object, ["StaleObjectError", "lamp.intensity = 2.0", "obj[name]"]),
    (movraworld.Relation, ["append(target)", "ValueError"]),
    (movraworld.DateTime, ["years since 1900", "struct tm"]),
])
def test_help_reads_well(subject, words):
    text = pydoc.render_doc(subject, renderer=pydoc.plaintext)
    for word in words:
        assert word in text, word


def test_the_embedding_host_scripts_its_own_world(python_host):
    done = run([python_host])
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == [
        "scene holds 3 lights: lamp left, lamp right, spot",
        "undo would take: Brighten lamps",
        "host: intensities add up to 5",
        "host: after undo they add up to 3",
    ]


def test_the_embedding_host_runs_a_users_script(python_host, tmp_path):
    script = tmp_path / "user.py"
    script.write_text(
        "import movraworld\n"
        "assert isinstance(world, movraworld.World)\n"
        "spot = world[4]\n"
        "spot.Brighten\n")
    done = run([python_host, str(script)])
    assert done.returncode == 1
    assert "Lamp 4 has no attribute 'Brighten'" in done.stderr
    script.write_text(
        "held = world[4]\n"
        "world.delete(4)\n"
        "try:\n"
        "    held.name\n"
        "except ReferenceError as error:\n"
        "    print(error)\n"
        "world.undo()\n"
        "print(held.name)\n")
    done = run([python_host, str(script)])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["object 4 is deleted", "spot"]


def test_a_world_held_only_by_its_own_observer_ends_cleanly():
    # At exit, Python lets go of the host's world while the only reference
    # to the Python world is the callable's: closing it must not touch the
    # state that the callable's end frees.
    script = (
        "import movraworld_testhost\n"
        "world = movraworld_testhost.new_world(lamps=1)\n"
        "world.on_write(lambda obj, name, value: world)\n"
        "world[1].count = 1\n"
        "del world\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


@pytest.mark.skipif(not os.environ.get("MOVRA_WORLD_SANITIZED"),
                    reason="not the sanitizers' build")
def test_the_sanitizers_watch_the_module():
    # The build's module and libraries are instrumented, and the runtime
    # preloaded into the interpreter serves them.
    maps = open("/proc/self/maps").read()
    assert "asan" in maps
    assert "libMovraWorldPython" in maps
