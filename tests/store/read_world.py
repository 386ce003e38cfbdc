#!/usr/bin/env python3
"""Reads a world file with nothing but Python's standard sqlite3 module and
the format the README documents, and checks it against what the sample
program (Sample.cpp) wrote.

Usage: read_world.py SAMPLE_PROGRAM FILE
"""
import os
import sqlite3
import struct
import subprocess
import sys

APPLICATION_ID = 0x4D765764
FORMAT_VERSION = 1
KINDS = ("Double", "Float", "Long", "Short", "Int", "Char", "String",
         "WString", "DateTime")

# Each table's columns as the README gives them: (name, type, NOT NULL, place
# in the key), and whether the table has no rowid.
TABLES = {
    "world": ([("id", "INTEGER", 1, 0), ("last_object_id", "INTEGER", 1, 0)],
              False),
    "classes": ([("id", "INTEGER", 0, 1), ("name", "TEXT", 1, 0),
                 ("parent_id", "INTEGER", 0, 0)], False),
    "attributes": ([("class_id", "INTEGER", 1, 1), ("id", "INTEGER", 1, 2),
                    ("name", "TEXT", 0, 0), ("type_id", "INTEGER", 1, 0),
                    ("type_name", "TEXT", 0, 0),
                    ("capacity", "INTEGER", 1, 0)], True),
    "relations": ([("class_id", "INTEGER", 1, 1),
                   ("direction", "INTEGER", 1, 2), ("id", "INTEGER", 1, 3),
                   ("name", "TEXT", 1, 0), ("multiplicity", "INTEGER", 1, 0),
                   ("association", "INTEGER", 1, 0),
                   ("declaring_class_id", "INTEGER", 1, 0)], True),
    "objects": ([("id", "INTEGER", 0, 1), ("class_id", "INTEGER", 1, 0),
                 ("forgotten", "INTEGER", 1, 0), ("state", "BLOB", 0, 0)],
                False),
}


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def byte(self):
        value = self.data[self.at]
        self.at += 1
        return value

    def take(self, count):
        chunk = self.data[self.at:self.at + count]
        if len(chunk) != count:
            raise ValueError("truncated state")
        self.at += count
        return chunk

    def varint(self):
        value, shift = 0, 0
        while True:
            byte = self.byte()
            value |= (byte & 0x7F) << shift
            if byte < 0x80:
                return value
            shift += 7

    def zigzag(self):
        value = self.varint()
        return (value >> 1) ^ -(value & 1)


def decode(blob):
    """An object's state, as the README describes it."""
    r = Reader(blob)
    if r.take(2) != b"S\x01":
        raise ValueError("not a state of version 1")
    state = {"class": r.varint(), "attributes": {}, "relations": {},
             "back": {}, "extra": []}
    order = []
    for _ in range(r.varint()):
        attribute, kind = r.varint(), r.byte()
        order.append(attribute)
        if kind == 0:
            value = struct.unpack("<d", r.take(8))[0]
        elif kind == 1:
            value = struct.unpack("<f", r.take(4))[0]
        elif kind in (2, 4):
            value = struct.unpack("<i", r.take(4))[0]
        elif kind == 3:
            value = struct.unpack("<h", r.take(2))[0]
        elif kind == 5:
            value = struct.unpack("<b", r.take(1))[0]
        elif kind == 6:
            value = r.take(r.varint()).decode("utf-8")
        elif kind == 7:
            value = r.take(2 * r.varint()).decode("utf-16-le")
        elif kind == 8:
            value = tuple(r.zigzag() for _ in range(9))
        else:
            raise ValueError("unknown kind %d" % kind)
        state["attributes"][attribute] = (KINDS[kind], value)
    relations, backs = [], []
    for _ in range(r.varint()):
        relation = r.varint()
        relations.append(relation)
        state["relations"][relation] = [r.varint() for _ in range(r.varint())]
    for _ in range(r.varint()):
        relation = r.varint()
        backs.append(relation)
        state["back"][relation] = r.varint()
    for _ in range(r.varint()):
        state["extra"].append((r.varint(), r.varint()))
    if r.at != len(r.data):
        raise ValueError("trailing bytes")
    for ids in (order, relations, backs):
        if any(a >= b for a, b in zip(ids, ids[1:])):
            raise ValueError("IDs out of order")
    if [e[0] for e in state["extra"]] != sorted(e[0] for e in state["extra"]):
        raise ValueError("extra owners out of order")
    return state


def check(condition, what):
    if not condition:
        sys.exit("read_world.py: " + what)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, path = sys.argv[1:]
    if os.path.exists(path):
        os.remove(path)
    subprocess.run([program, path], check=True)

    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    check(db.execute("PRAGMA application_id").fetchone()[0] == APPLICATION_ID,
          "application_id")
    check(db.execute("PRAGMA user_version").fetchone()[0] == FORMAT_VERSION,
          "user_version")
    check(db.execute("SELECT id, last_object_id FROM world").fetchall()
          == [(7, 20)], "world row")
    for table, (columns, without_rowid) in TABLES.items():
        found = [(row[1], row[2], row[3], row[5]) for row in
                 db.execute("PRAGMA table_info(%s)" % table)]
        check(found == columns, "columns of %s: %r" % (table, found))
        sql = db.execute("SELECT sql FROM sqlite_master WHERE name = ?",
                         (table,)).fetchone()[0]
        check(("WITHOUT ROWID" in sql) == without_rowid,
              "rowid of %s" % table)

    # Every class of the meta world, with objects or without.
    classes = dict((row[0], row[1:]) for row in db.execute(
        "SELECT id, name, parent_id FROM classes"))
    check(classes == {1: ("Robot", None), 2: ("Arm", None),
                      3: ("Dock", None)}, "classes")
    attributes = {}
    for class_id, attribute, name, type_id, type_name, capacity in db.execute(
            "SELECT class_id, id, name, type_id, type_name, capacity "
            "FROM attributes"):
        check(type_id > 8 or KINDS[type_id] == type_name,
              "type name of %s" % name)
        attributes[(class_id, attribute)] = (name, type_name, capacity)
    check(attributes[(1, 7)] == ("name", "String", 16), "attribute name")
    check(attributes[(1, 8)] == ("label", "WString", 8), "attribute label")
    check(attributes[(1, 9)] == ("built", "DateTime", 0), "attribute built")
    # A kind of the host's own: its own ID and name, its values not saved.
    check(attributes[(1, 12)] == ("color", "Color", 0), "attribute color")
    check(db.execute("SELECT type_id FROM attributes WHERE class_id = 1 AND "
                     "id = 12").fetchone()[0] == 20, "kind of color")
    check(len([k for k in attributes if k[0] == 1]) == 10, "robot attributes")
    check(len([k for k in attributes if k[0] == 2]) == 2, "arm attributes")
    relations = set(db.execute(
        "SELECT class_id, direction, id, name, multiplicity, association, "
        "declaring_class_id FROM relations"))
    check(relations == {(1, 0, 10, "arms", 1, 1, 1), (1, 1, 10, "body", 0, 1, 1),
                        (1, 0, 11, "pal", 0, 0, 1),
                        (1, 1, 11, "palOf", 1, 0, 1),
                        (2, 1, 10, "body", 0, 1, 2)}, "relations")

    objects = {}
    for object_id, class_id, forgotten, state in db.execute(
            "SELECT id, class_id, forgotten, state FROM objects ORDER BY id"):
        objects[object_id] = (class_id, forgotten,
                              decode(state) if state is not None else None)
    check(sorted(objects) == [1, 2, 3, 4, 5, 6], "object IDs")
    check([objects[i][:2] for i in range(1, 7)] ==
          [(1, 0), (2, 0), (2, 0), (1, 0), (1, 1), (2, 1)], "classes, flags")
    check(objects[6][2] is None, "object 6 has no state")
    for object_id, (class_id, _, state) in objects.items():
        if state is not None:
            check(state["class"] == class_id, "class of state %d" % object_id)

    robot = objects[1][2]
    names = dict(((a, attributes[(1, a)][0]), v)
                 for a, v in robot["attributes"].items())
    check(names == {
        (1, "speed"): ("Float", 2.5),
        (2, "mass"): ("Double", 80.25),
        (3, "serial"): ("Long", -123456),
        (4, "layer"): ("Short", -7),
        (5, "battery"): ("Int", 75),
        (6, "grade"): ("Char", ord("B")),
        (7, "name"): ("String", "R2"),
        (8, "label"): ("WString", "\u00fc\u20ac"),
        (9, "built"): ("DateTime", (1, 2, 3, 4, 5, 123, 6, 7, -1)),
    }, "attributes of object 1: %r" % names)
    # Links, both ends: 1 is composed of the arms 2 and 3; 4 names 1 as pal.
    check(robot["relations"] == {10: [2, 3]}, "relations of 1")
    check(robot["back"] == {11: 4}, "back relations of 1")
    check(objects[2][2]["back"] == {10: 1} and objects[3][2]["back"] == {10: 1},
          "the arms' owner")
    check(objects[2][2]["attributes"][7] == ("String", "arm 2"), "arm name")
    check(12 not in robot["attributes"], "a host kind's value is not saved")
    # An empty entry: 4 had an arm under relation 10 and has none now.
    check(objects[4][2]["relations"] == {10: [], 11: [1]}, "relations of 4")
    check(objects[4][2]["attributes"][6] == ("Char", -100), "a signed char")
    check(objects[5][2]["attributes"][7] == ("String", "Sleepy"),
          "a forgotten object's state")
    print("read_world.py: %d objects, %d classes as documented"
          % (len(objects), len(classes)))


if __name__ == "__main__":
    main()
