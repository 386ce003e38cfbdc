"""Fixtures of the movraworld tests.

The tests run against the build tree's module (PYTHONPATH, set by the ctest
that runs them) and two kinds of world: the host classes of
movraworld_testhost (every value kind, methods, both relation kinds), handed
over as an embedding host hands its world over, and files written by that
host and opened with their own model.
"""
import os
import subprocess

import pytest

import movraworld
import movraworld_testhost


@pytest.fixture
def host():
    return movraworld_testhost


@pytest.fixture
def world():
    """A host world of three lamps named 'lamp 1' to 'lamp 3', with a
    history."""
    return movraworld_testhost.new_world(lamps=3)


@pytest.fixture
def scene(world):
    """The world with a group (4) composed of lamps 1 and 2, led by lamp 3,
    and a note (5)."""
    group = world.create("Group", title="hall")
    group.lamps.append(world[1])
    group.lamps.append(world[2])
    group.leader = world[3]
    world.create("Note", title="remember")
    world.mark_clean()
    return world


@pytest.fixture
def scene_file(scene, tmp_path):
    """The scene saved by the host into a world file; its path."""
    path = str(tmp_path / "scene.world")
    lamp = scene[1]
    lamp.intensity = 2.5
    lamp.label = "wide ü"
    lamp.count = -7
    scene.save(path)
    return path


def run(arguments, **options):
    """Runs a program of the build. Under the sanitizers the runtime that is
    preloaded into the interpreter is left out: the instrumented programs
    carry their own."""
    environment = dict(os.environ)
    environment.pop("LD_PRELOAD", None)
    return subprocess.run(arguments, capture_output=True, text=True,
                          env=environment, **options)


@pytest.fixture
def inspector():
    path = os.environ.get("MOVRA_WORLD_INSPECTOR")
    if not path or not os.path.exists(path):
        pytest.skip("the inspector (MOVRA_WORLD_INSPECTOR) is not built")
    return path


@pytest.fixture
def python_host():
    path = os.environ.get("MOVRA_WORLD_PYTHON_HOST")
    if not path or not os.path.exists(path):
        pytest.skip("the embedding example (MOVRA_WORLD_PYTHON_HOST) is not built")
    return path
