"""Relations as list-like views at the owner's end, the back end as an
attribute, and why a refused link is refused."""
import pytest

import movraworld


def test_a_relation_is_a_list_of_its_targets(scene):
    group, first, second = scene[4], scene[1], scene[2]
    lamps = group.lamps
    assert len(lamps) == 2 and bool(lamps)
    assert list(lamps) == [first, second]
    assert lamps[0] == first and lamps[-1] == second
    assert lamps[:1] == [first] and lamps[::-1] == [second, first]
    assert first in lamps and 2 in lamps and scene[3] not in lamps
    assert lamps.index(second) == 1
    assert lamps.ids == [1, 2]
    assert (lamps.name, lamps.id, lamps.owner) == ("lamps", 1, group)
    with pytest.raises(IndexError):
        lamps[2]


def test_append_remove_and_clear_relate_and_unrelate(scene):
    group, lamps = scene[4], scene[4].lamps
    made, removed = [], []
    scene.on_relate(lambda owner, name, target: made.append((owner.id, name, target.id)))
    scene.on_unrelate(lambda owner, name, target: removed.append((owner.id, name, target.id)))
    shade = scene.create("Shade")
    lamps.append(shade)
    assert lamps.ids == [1, 2, 6] and shade.group == group
    lamps.remove(1)
    assert lamps.ids == [2, 6] and scene[1].group is None
    lamps.extend([1, scene[3]])
    assert lamps.ids == [2, 6, 1, 3]
    lamps.clear()
    assert lamps.ids == []
    assert made == [(4, "lamps", 6), (4, "lamps", 1), (4, "lamps", 3)]
    assert removed == [(4, "lamps", 1), (4, "lamps", 2), (4, "lamps", 6),
                       (4, "lamps", 1), (4, "lamps", 3)]


def test_the_back_end_is_the_owner(scene):
    group, lamp = scene[4], scene[1]
    assert lamp.group == group and lamp["group"] == group
    assert scene[3].leads == group and scene[1].leads is None
    other = scene.create("Group", title="other")
    lamp.group = other  # relates from the target's end: leaves the first
    assert lamp.group == other
    assert group.lamps.ids == [2] and other.lamps.ids == [1]
    lamp.group = None
    assert lamp.group is None and other.lamps.ids == []


def test_a_one_relation_takes_one_target(scene):
    group = scene[4]
    assert group.leader.ids == [3]
    group.leader = scene[1]  # replaces the leader
    assert group.leader.ids == [1] and scene[3].leads is None
    group.leader.append(2)
    assert group.leader.ids == [2]
    group.leader = None
    assert group.leader.ids == []
    with pytest.raises(TypeError, match="lamps of Group is a Many relation"):
        group.lamps = scene[1]


@pytest.mark.parametrize("act, words", [
    (lambda w: w[4].lamps.append(1), "Lamp 1 is in 'lamps' of Group 4 already"),
    (lambda w: w[4].lamps.append(5), "Note takes no part in 'lamps'"),
    (lambda w: w[4].lamps.append(99), "object 99 does not exist"),
    (lambda w: w[4].lamps.remove(3), "Lamp 3 is not in 'lamps' of Group 4"),
    (lambda w: setattr(w[1], "group", w[5]), "Note takes no part in 'group'"),
    (lambda w: setattr(w[3], "leads", w[3]), "neither Lamp nor Lamp owns 'leads'"),
])
def test_a_refused_link_says_why(scene, act, words):
    before = [(o.id, o.lamps.ids) for o in scene.objects("Group")]
    with pytest.raises(ValueError, match=words):
        act(scene)
    assert [(o.id, o.lamps.ids) for o in scene.objects("Group")] == before


def test_forgotten_targets_are_listed_without_being_recalled(scene):
    scene.forget(2)
    lamps = list(scene[4].lamps)
    assert [t.alive for t in lamps] == [True, False]
    assert scene.live_count == 4
    scene[4].lamps.remove(2)  # recalls it for the unlinking, forgets it again
    assert scene[2].forgotten and scene.recall(2).group is None


def test_deleting_a_composite_deletes_its_parts(scene):
    deleted = []
    scene.on_delete(lambda obj: deleted.append(obj.id))
    lamp, view = scene[1], scene[4].lamps
    scene.delete(4)
    assert deleted == [4, 1, 2]
    assert not lamp.alive and scene[3].alive
    with pytest.raises(movraworld.StaleObjectError, match="'lamps' of object 4 is deleted"):
        len(view)


def test_extra_owners_are_the_worlds_record_read_without_recalling(scene):
    group, lamp = scene[4], scene[3]
    assert scene.extra_owners(lamp) == [] and scene.extra_owners(1) == []
    second = scene.create("Group", title="second")
    third = scene.create("Group", title="third")
    second.leader = lamp
    third.leader = 3
    # The back end names the newest owner; the older ones are the record.
    leader = group.leader.id
    assert lamp.leads == third
    assert scene.extra_owners(lamp) == [(leader, group), (leader, second)]
    scene.forget(3)
    assert scene.extra_owners(3) == [(leader, group), (leader, second)]
    assert scene[3].forgotten
    group.leader = None
    assert scene.extra_owners(3) == [(leader, second)]
    with pytest.raises(KeyError, match="no object 99"):
        scene.extra_owners(99)
    with pytest.raises(ValueError, match="an object ID is an int"):
        scene.extra_owners(0)
