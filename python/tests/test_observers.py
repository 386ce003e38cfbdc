"""Python callables as observers: what they hear, in what order, and how
their exceptions reach the writer."""
import pytest

import movraworld


def test_on_write_hears_the_new_value_before_it_is_stored(world):
    heard = []

    @world.on_write
    def record(obj, name, value):
        heard.append((obj.id, name, value, obj[name]))

    lamp = world[1]
    lamp.intensity = 2.0
    lamp.intensity = 2.0  # no change: nobody is told
    lamp.name = "desk"
    lamp.Brighten(0.5)
    assert heard == [(1, "intensity", 2.0, 1.0), (1, "name", "desk", "lamp 1"),
                     (1, "intensity", 2.5, 2.0)]


def test_on_write_hears_the_hosts_own_writes(world, host):
    heard = []
    world.on_write(lambda obj, name, value: heard.append((obj.id, name, value)))
    host.host_write(world, 2, 7.5)
    assert heard == [(2, "intensity", 7.5)]


@pytest.mark.parametrize("write", [
    lambda world, host: setattr(world[1], "intensity", 9.0),
    lambda world, host: world[1].Brighten(8.0),
    lambda world, host: host.host_write(world, 1, 9.0),  # through the host's C++
])
def test_an_exception_of_an_observer_reaches_the_writer_unstored(world, host, write):
    told = []
    world.on_write(lambda *args: told.append("first"))

    @world.on_write
    def refuse(obj, name, value):
        raise ZeroDivisionError("no writes")

    with pytest.raises(ZeroDivisionError, match="no writes"):
        write(world, host)
    assert world[1].intensity == 1.0
    assert host.host_intensity(world, 1) == 1.0
    assert told == ["first"]  # told before the store, by design


def test_creation_and_deletion_are_heard(scene):
    events = []
    scene.on_create(lambda obj: events.append(("create", obj.id, obj.cls.name)))
    scene.on_delete(lambda obj: events.append(("delete", obj.id, obj.name if obj.cls.name == "Lamp" else obj.title)))
    scene.create("Lamp", name="new")
    scene.delete(4)
    assert events == [("create", 6, "Lamp"), ("delete", 4, "hall"),
                      ("delete", 1, "lamp 1"), ("delete", 2, "lamp 2")]


def test_removed_observers_are_not_told(world):
    heard = []
    first = world.on_write(lambda *args: heard.append(1))
    world.on_write(lambda *args: heard.append(2))
    world.remove_observer(first)
    world[1].count = 1
    assert heard == [2]
    with pytest.raises(ValueError, match="not an observer"):
        world.remove_observer(first)
    with pytest.raises(TypeError, match="must be callable"):
        world.on_write(5)


def test_an_observer_added_while_others_are_told_hears_the_next_event(world):
    heard = []

    def late(obj, name, value):
        heard.append(("late", value))

    def adder(obj, name, value):
        heard.append(("adder", value))
        if len(heard) == 1:
            world.on_write(late)

    world.on_write(adder)
    world[1].count = 1
    world[1].count = 2
    assert heard == [("adder", 1), ("adder", 2), ("late", 2)]


def test_a_nested_write_completes_before_the_outer_one(world):
    heard = []

    @world.on_write
    def follow(obj, name, value):
        heard.append((obj.id, name, value))
        if obj.id == 1:
            world[2].count = value * 10

    world[1].count = 3
    assert heard == [(1, "count", 3), (2, "count", 30)]
    assert (world[1].count, world[2].count) == (3, 30)


@pytest.mark.parametrize("register, act", [
    # Deleting or forgetting the object a callable is told about would free
    # it under the world's feet: refused.
    ("on_write", lambda world, obj: world.delete(obj)),
    ("on_write", lambda world, obj: world.forget(obj)),
    ("on_delete", lambda world, obj: world.delete(obj)),
    ("on_create", lambda world, obj: world.forget(obj)),
    ("on_write", lambda world, obj: world.clear()),
    ("on_write", lambda world, obj: world.close()),
    ("on_delete", lambda world, obj: world.close()),
])
def test_a_callable_cannot_destroy_what_it_is_told_about(world, register, act):
    errors = []

    def callback(obj, *rest):
        try:
            act(world, obj)
        except RuntimeError as error:
            errors.append(str(error))

    getattr(world, register)(callback)
    if register == "on_create":
        world.create("Lamp")
    elif register == "on_delete":
        world.delete(3)
    else:
        world[1].count = 4
    assert len(errors) == 1
    assert "notification" in errors[0]


def test_a_callable_told_of_a_clearing_cannot_change_the_world(world):
    errors = []

    def on_delete(obj):
        try:
            world.create("Lamp")
        except RuntimeError as error:
            errors.append(str(error))

    world.on_delete(on_delete)
    world.clear()
    assert len(errors) == 3 and "being cleared" in errors[0]
    assert len(world) == 0


def test_relations_are_heard_with_owner_name_and_target(scene):
    heard = []
    scene.on_relate(lambda *args: heard.append(("relate",) + tuple(
        a.id if isinstance(a, movraworld.Object) else a for a in args)))
    scene.on_unrelate(lambda *args: heard.append(("unrelate",) + tuple(
        a.id if isinstance(a, movraworld.Object) else a for a in args)))
    scene[4].leader = scene[1]
    assert heard == [("unrelate", 4, "leader", 3), ("relate", 4, "leader", 1)]
