"""World files opened with their own model: lazily and whole, edited,
saved, and read again by the inspector; file errors."""
import os

import pytest

import movraworld
from conftest import run


def show(inspector, path, object_id):
    done = run([inspector, "show", path, str(object_id)])
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_open_is_lazy_and_uses_the_files_own_model(scene_file):
    with movraworld.open(scene_file) as world:
        assert world.lazy and world.path == scene_file
        assert list(world.classes) == ["Base", "Lamp", "Shade", "Group", "Note", "Sketch"]
        lamp = world.classes["Lamp"]
        assert [a.name for a in lamp.attributes][:3] == ["name", "label", "intensity"]
        assert [(r.name, r.back, r.composition) for r in lamp.back_relations] == [
            ("group", True, True), ("leads", True, False)]
        assert world.classes["Group"].relations[0].many
        assert world.live_count == 0 and len(world) == 5
        objects = list(world.objects())
        assert all(o.forgotten for o in objects)
        with pytest.raises(movraworld.StaleObjectError, match="forgotten"):
            objects[0].name
        first = world.recall(1)
        assert (first.name, first.intensity, first.label, first.count) == (
            "lamp 1", 2.5, "wide ü", -7)
        # Links come back; the other end stays in the file until asked for.
        assert first.group.id == 4 and not first.group.alive
        assert [l.name for l in world.objects("Lamp", recall=True)] == [
            "lamp 1", "lamp 2", "lamp 3"]
        assert world.recall(4).lamps.ids == [1, 2]


def test_a_file_edited_saved_and_read_by_the_inspector(scene_file, inspector):
    with movraworld.open(scene_file) as world:
        with world.step("Brighten lamps"):
            for lamp in world.objects("Lamp", recall=True):
                if lamp.name.startswith("lamp"):
                    lamp.intensity = 4.0
        world[1].name = "edited"
        world.recall(4).lamps.remove(2)
        world.create("Note", title="new note")
        world.save()
        assert world.is_clean
    text = show(inspector, scene_file, 1)
    assert 'name = "edited"' in text
    assert "intensity = 4" in text
    assert "lamps (1" in show(inspector, scene_file, 4)
    assert 'title = "new note"' in show(inspector, scene_file, 6)
    done = run([inspector, "check", scene_file])
    assert done.returncode == 0, done.stdout + done.stderr
    # Loaded whole, the file holds the same.
    with movraworld.load(scene_file) as world:
        assert not world.lazy and world.live_count == 6
        assert [l.intensity for l in world.objects("Lamp")] == [4.0, 4.0, 4.0]
        assert world[4].lamps.ids == [1]


def test_save_to_another_file_leaves_the_first(scene_file, tmp_path):
    copy = str(tmp_path / "copy.world")
    with movraworld.load(scene_file) as world:
        world[1].count = 99
        world.save(copy)
    with movraworld.load(scene_file) as first, movraworld.load(copy) as second:
        assert (first[1].count, second[1].count) == (-7, 99)


def test_changes_not_saved_are_lost_with_the_world(scene_file):
    world = movraworld.open(scene_file)
    world.recall(1).count = 123
    world.close()
    assert world.closed
    with pytest.raises(ValueError, match="closed"):
        len(world)
    with movraworld.load(scene_file) as again:
        assert again[1].count == -7


def test_history_of_a_file_world(scene_file):
    with movraworld.load(scene_file) as world:
        assert world.is_clean and not world.can_undo
        world[1].count = 1
        assert world.undo() == "Write count" and world.is_clean
    with movraworld.load(scene_file, history=False) as world:
        assert not world.has_history


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)
    return path


@pytest.mark.parametrize("make, cause", [
    (lambda d: os.path.join(d, "missing.world"), "missing"),
    (lambda d: write(os.path.join(d, "empty.world"), b""), "truncated"),
    (lambda d: write(os.path.join(d, "text.world"), b"not a database at all" * 100),
     "not a world file"),
    (lambda d: d, "unreadable"),  # a directory
])
def test_file_errors_carry_the_stores_cause(tmp_path, make, cause):
    path = make(str(tmp_path))
    for opener in (movraworld.open, movraworld.load):
        with pytest.raises(movraworld.FileError) as raised:
            opener(path)
        assert raised.value.cause == cause
        assert raised.value.path == path
        assert cause in str(raised.value)
        assert isinstance(raised.value, movraworld.Error)


def test_a_save_that_cannot_write_raises_and_keeps_the_world(scene_file, tmp_path):
    with movraworld.load(scene_file) as world:
        world[1].count = 5
        with pytest.raises(movraworld.FileError) as raised:
            world.save(str(tmp_path / "no such directory" / "x.world"))
        assert raised.value.cause == "missing"
        assert world[1].count == 5


def test_a_host_world_without_a_file_needs_a_path(world):
    with pytest.raises(ValueError, match="no file"):
        world.save()


def test_a_file_world_is_not_closed_under_its_own_notification(scene_file):
    with movraworld.load(scene_file) as world:
        world.on_write(lambda obj, name, value: world.close())
        with pytest.raises(RuntimeError, match="cannot be closed from inside a notification"):
            world[1].count = 3
        assert not world.closed and world[1].count == -7
