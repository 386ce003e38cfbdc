"""Undo steps as `with` blocks, rolled back on an exception, and undo and
redo."""
import pytest

import movraworld


def test_a_step_is_one_undo_step_under_its_label(scene):
    with scene.step("Brighten lamps") as step:
        for lamp in scene.objects("Lamp"):
            if lamp.name.startswith("lamp"):
                lamp.intensity = 2.0
        scene[4].lamps.remove(1)
    assert step.label == "Brighten lamps"
    assert scene.undo_label == "Brighten lamps" and scene.can_undo
    assert scene.undo() == "Brighten lamps"
    assert [l.intensity for l in scene.objects("Lamp")] == [1.0, 1.0, 1.0]
    assert scene[4].lamps.ids == [1, 2]
    assert scene.redo_label == "Brighten lamps"
    assert scene.redo() == "Brighten lamps"
    assert [l.intensity for l in scene.objects("Lamp")] == [2.0, 2.0, 2.0]
    assert scene[4].lamps.ids == [2]


def test_a_step_left_by_an_exception_rolls_back(scene):
    count = scene.undo_count
    with pytest.raises(KeyError):
        with scene.step("Rename"):
            scene[1].name = "renamed"
            created = scene.create("Lamp", name="extra")
            scene[4].lamps.append(created)
            scene.delete(2)
            raise KeyError("stop")
    assert scene[1].name == "lamp 1"
    assert not created.alive
    assert scene[2].name == "lamp 2" and scene[4].lamps.ids == [1, 2]
    assert scene.undo_count == count  # the step holds nothing


def test_an_inner_step_rolls_back_only_its_own_changes(world):
    with world.step("Outer"):
        world[1].count = 1
        with pytest.raises(ValueError):
            with world.step("Inner"):
                world[1].count = 2
                world[2].count = 2
                raise ValueError()
        assert (world[1].count, world[2].count) == (1, 0)
        world[3].count = 3
    assert world.undo() == "Outer"
    assert [l.count for l in world.objects()] == [0, 0, 0]


def test_changes_outside_a_step_are_steps_of_their_own(world):
    world[1].count = 5
    world.create("Group")
    assert (world.undo_count, world.undo_label) == (2, "Create Group")
    assert world.undo() == "Create Group"
    assert world.undo() == "Write count"
    assert world[1].count == 0 and len(world) == 3
    assert not world.can_undo and world.can_redo


def test_a_creation_whose_writes_fail_is_rolled_back_whole(world):
    @world.on_write
    def refuse(obj, name, value):
        if name == "count":
            raise RuntimeError("no counts")

    with pytest.raises(RuntimeError, match="no counts"):
        world.create("Lamp", name="new", count=3)
    assert len(world) == 3
    assert world.undo_count == 0


@pytest.mark.parametrize("state, words", [
    ("empty", "nothing to undo"),
    ("in step", "refused while a step is open"),
    ("notifying", "refused inside a notification"),
])
def test_undo_refused_says_why(world, state, words):
    errors = []
    if state == "empty":
        with pytest.raises(RuntimeError, match=words):
            world.undo()
        return
    world[1].count = 1
    if state == "in step":
        with world.step("Open"):
            with pytest.raises(RuntimeError, match=words):
                world.undo()
        return

    @world.on_write
    def undo_inside(obj, name, value):
        try:
            world.undo()
        except RuntimeError as error:
            errors.append(str(error))

    world[1].count = 2
    assert len(errors) == 1 and words in errors[0]


def test_a_world_without_history_says_so(host):
    world = host.new_world(history=False, lamps=1)
    assert not world.has_history and not world.can_undo
    with pytest.raises(RuntimeError, match="keeps no history"):
        world.step("x")
    with pytest.raises(RuntimeError, match="keeps no history"):
        world.undo()


def test_saving_marks_the_state_clean(scene, tmp_path):
    assert scene.is_clean
    scene[1].count = 1
    assert not scene.is_clean
    scene.save(str(tmp_path / "saved.world"))
    assert scene.is_clean
    scene.undo()
    assert not scene.is_clean


def test_steps_end_in_reverse_order(world):
    outer = world.step("a")
    inner = world.step("b")
    outer.__enter__()
    inner.__enter__()
    with pytest.raises(RuntimeError, match="reverse order"):
        outer.__exit__(None, None, None)
    inner.__exit__(None, None, None)
    outer.__exit__(None, None, None)
    assert world.undo_count == 0 and not world.can_redo
