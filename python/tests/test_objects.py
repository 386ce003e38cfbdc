"""Objects by reflection: names, liveness, methods, creation, iteration."""
import datetime

import pytest

import movraworld


def test_attributes_by_name_and_by_subscript(world):
    lamp = world[1]
    assert lamp.name == lamp["name"] == "lamp 1"
    lamp.intensity = 2.0
    assert lamp["intensity"] == 2.0
    lamp["intensity"] = 3.0
    assert lamp.intensity == 3.0
    assert lamp.keys()[:3] == ["name", "label", "intensity"]
    assert ("name", "lamp 1") in lamp.items()


def test_names_of_the_object_itself_are_reached_by_subscript(world):
    note = world.create("Note", id=7, keys=8)
    assert note.id == 4  # the object's ID
    assert note["id"] == 7  # the attribute
    assert note["keys"] == 8
    assert note.keys() == ["id", "keys", "title"]  # in ID order
    with pytest.raises(AttributeError, match="cannot be set"):
        note.id = 1


@pytest.mark.parametrize("access", [
    lambda lamp: lamp.brightness,
    lambda lamp: setattr(lamp, "brightness", 1.0),
    lambda lamp: lamp["brightness"],
])
def test_an_unknown_name_raises_attribute_error(world, access):
    with pytest.raises(AttributeError, match="Lamp 1 has no .*'brightness'"):
        access(world[1])


def test_an_unknown_subscript_is_a_key_error_too(world):
    with pytest.raises(KeyError):
        world[1]["brightness"]
    with pytest.raises(movraworld.UnknownNameError):
        world[1].brightness


def test_objects_stand_for_their_id(world):
    assert world[1] == world[1]
    assert world[1] != world[2]
    assert len({world[1], world[1], world[2]}) == 2
    assert repr(world[1]) == "<Lamp 1>"
    assert world[1].cls.name == "Lamp"
    assert world[1].world is world


# What makes an object stale, and what its error says.
STALE = [
    ("deleted", lambda world, lamp: world.delete(lamp), "object 1 is deleted"),
    ("forgotten", lambda world, lamp: world.forget(lamp), "object 1 is forgotten: recall it first"),
    ("cleared", lambda world, lamp: world.clear(), "its world was cleared"),
    ("closed", lambda world, lamp: world.close(), "its world is closed"),
]


@pytest.mark.parametrize("case, make_stale, words", STALE, ids=[c[0] for c in STALE])
def test_a_stale_object_raises_instead_of_touching_memory(world, case, make_stale, words):
    lamp = world[1]
    method = lamp.Brighten
    make_stale(world, lamp)
    for access in (lambda: lamp.name, lambda: lamp["name"],
                   lambda: setattr(lamp, "name", "x"), lambda: method(1.0),
                   lambda: lamp.keys()):
        with pytest.raises(movraworld.StaleObjectError, match=words):
            access()
    assert not lamp.alive
    assert lamp.id == 1
    assert "gone" in repr(lamp) or "deleted" in repr(lamp) or "forgotten" in repr(lamp)


def test_a_cleared_world_does_not_hand_its_ids_to_old_objects(world):
    old = world[1]
    world.clear()
    new = world.create("Lamp", name="new")
    assert new.id == 1
    with pytest.raises(movraworld.StaleObjectError):
        old.name
    assert old != new


def test_a_recalled_object_works_again(world):
    lamp = world[1]
    lamp.count = 5
    world.forget(lamp)
    assert lamp.forgotten and not lamp.alive
    assert world.recall(lamp) == lamp
    assert lamp.count == 5  # the keeper kept it


def test_a_world_its_host_destroyed_is_gone(host, world):
    lamp = world[1]
    host.destroy(world)
    with pytest.raises(movraworld.StaleObjectError, match="the host destroyed it"):
        lamp.name
    with pytest.raises(ValueError, match="the host destroyed it"):
        len(world)
    assert world.closed


def test_methods_take_python_arguments(world):
    lamp = world[1]
    lamp.Brighten(1.5)
    assert lamp.intensity == 2.5
    lamp.Rename("renamed")
    assert lamp.name == "renamed"
    when = datetime.datetime(2024, 1, 2, 3, 4, 5)
    lamp.Stamp(0.25, -9, 12, "q", "wïde", when)
    assert (lamp.exposure, lamp.serial, lamp.level, lamp.flag, lamp.label) == (
        0.25, -9, 12, "q", "wïde")
    assert (lamp.changed.year, lamp.changed.mon, lamp.changed.sec) == (124, 0, 5)
    assert lamp.Brighten.name == "Brighten"
    assert [m.name for m in lamp.cls.methods] == ["Brighten", "Rename", "Fail", "Stamp"]


@pytest.mark.parametrize("call, error, words", [
    (lambda lamp: lamp.Brighten(), TypeError, r"Lamp.Brighten\(amount: Float\) takes 1 argument, got 0"),
    (lambda lamp: lamp.Brighten(1, 2), TypeError, "got 2"),
    (lambda lamp: lamp.Brighten("x"), TypeError, "argument 'amount' of Lamp.Brighten is Float"),
    (lambda lamp: lamp.Brighten(1e39), ValueError, "argument 'amount' of Lamp.Brighten is Float"),
    (lambda lamp: lamp.Fail(), RuntimeError, "the lamp's method failed"),
    (lambda lamp: setattr(lamp, "Brighten", 1), AttributeError, "is a method"),
])
def test_method_calls_refuse_bad_arguments(world, call, error, words):
    lamp = world[1]
    with pytest.raises(error, match=words):
        call(lamp)
    assert lamp.intensity == 1.0


def test_create_writes_the_values_given(world):
    writes = []
    world.on_write(lambda obj, name, value: writes.append((obj.id, name, value)))
    lamp = world.create("Lamp", name="new", count=3)
    assert (lamp.id, lamp.name, lamp.count) == (4, "new", 3)
    assert writes == [(4, "name", "new"), (4, "count", 3)]
    assert world.create(world.classes["Shade"], depth=2.0).depth == 2.0
    assert world.create(2).cls.name == "Lamp"


@pytest.mark.parametrize("cls, values, error, words", [
    ("Lamp", {"nope": 1}, TypeError, "Lamp has no attribute 'nope'"),
    ("Lamp", {"count": "x"}, TypeError, "Lamp.count is Int"),
    ("Lamp", {"name": "x" * 40}, ValueError, "capacity 16"),
    ("Lamp", {"group": 1}, TypeError, "has no attribute 'group'"),
    ("Base", {}, ValueError, "Base builds no objects"),
    ("Nothing", {}, ValueError, "the model has no class named 'Nothing'"),
    (99, {}, ValueError, "the model has no class 99"),
])
def test_create_refuses_before_anything_is_made(world, cls, values, error, words):
    with pytest.raises(error, match=words):
        world.create(cls, **values)
    assert len(world) == 3
    assert world.undo_count == 0


def test_objects_in_id_order_by_class_with_subclasses(world):
    world.create("Group")
    world.create("Shade")
    assert [o.id for o in world.objects()] == [1, 2, 3, 4, 5]
    assert [o.id for o in world] == [1, 2, 3, 4, 5]
    assert [o.id for o in world.objects("Lamp")] == [1, 2, 3, 5]
    assert [o.id for o in world.objects("Shade")] == [5]
    assert [o.id for o in world.objects(world.classes["Group"])] == [4]
    assert world.classes["Shade"].is_a("Lamp")
    assert world.classes["Shade"].parent == world.classes["Lamp"]


def test_objects_leave_forgotten_ones_unbuilt_unless_asked(world):
    world.forget(2)
    recalled = []
    world.on_write(lambda *args: None)
    listed = list(world.objects())
    assert [o.id for o in listed] == [1, 2, 3]
    assert [o.alive for o in listed] == [True, False, True]
    assert world.live_count == 2
    names = [o.name for o in world.objects(recall=True)]
    assert names == ["lamp 1", "lamp 2", "lamp 3"]
    assert world.live_count == 3


def test_objects_skip_those_deleted_during_the_iteration(world):
    seen = []
    for lamp in world.objects():
        seen.append(lamp.id)
        if lamp.id == 1:
            world.delete(2)
    assert seen == [1, 3]


def test_world_lookups(world):
    assert len(world) == 3
    assert 2 in world and world[2] in world
    assert 9 not in world
    with pytest.raises(KeyError, match="no object 9"):
        world[9]
    with pytest.raises(KeyError, match="no object 9"):
        world.delete(9)
    with pytest.raises(TypeError, match="expected a movraworld.Object or an object ID"):
        world.delete("one")
    other = movraworld_other_world()
    with pytest.raises(ValueError, match="belongs to another world"):
        world.delete(other[1])


def movraworld_other_world():
    import movraworld_testhost
    return movraworld_testhost.new_world(lamps=1)


def test_an_object_whose_dynamic_class_grows_gains_the_attribute(world, host):
    sketch = world.create("Sketch", title="plan")
    with pytest.raises(AttributeError):
        sketch.scale
    # The host grows the class: its live objects are rebuilt, under the same
    # IDs, with the new attribute's default.
    assert host.grow_sketch("scale", 50, 1.5)
    assert (sketch.title, sketch.scale) == ("plan", 1.5)
    sketch.scale = 3.0
    assert sketch["scale"] == 3.0
    assert [a.name for a in world.classes["Sketch"].attributes] == ["title", "scale"]


@pytest.mark.parametrize("value", [0, -1, 2**32, 2**100, True, "1", 1.0, None])
def test_membership_of_what_is_no_object_id_is_false(scene, value):
    assert value not in scene
    assert value not in scene[4].lamps


@pytest.mark.parametrize("end", [
    lambda world: world.close(),
    lambda world: world.clear(),
])
def test_an_iteration_whose_world_ends_raises(world, end):
    objects = world.objects()
    assert next(objects).id == 1
    end(world)
    with pytest.raises(movraworld.StaleObjectError, match="the iteration cannot go on"):
        next(objects)
