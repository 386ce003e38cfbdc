"""Every value kind both ways, its limits, and what each kind refuses."""
import datetime
import math
import time

import pytest

import movraworld

FLT_MAX = 3.4028234663852886e38
DBL_MAX = 1.7976931348623157e308
INT_MIN, INT_MAX = -(2**31), 2**31 - 1

# attribute, value written, value read back (None: the same).
ROUND_TRIPS = [
    ("name", "", None),
    ("name", "x" * 15, None),  # capacity 16: 15 bytes and the terminator
    ("name", "é" * 7, None),  # 14 bytes of UTF-8
    ("name", b"bytes", "bytes"),
    # Bytes that are no UTF-8 come back as the same bytes.
    ("name", b"\xff\xfe".decode("utf-8", "surrogateescape"), None),
    ("label", "", None),
    ("label", "w" * 7, None),  # capacity 8 units
    ("label", "\U0001f600" * 3, None),  # 6 UTF-16 units
    ("intensity", 0.5, None),
    ("intensity", FLT_MAX, None),
    ("intensity", -FLT_MAX, None),
    ("intensity", 1.401298464324817e-45, None),  # the smallest float
    ("intensity", math.inf, None),
    ("intensity", -math.inf, None),
    ("intensity", 0.1, 0.10000000149011612),  # rounded to a float
    ("intensity", 3, 3.0),
    ("exposure", DBL_MAX, None),
    ("exposure", -DBL_MAX, None),
    ("exposure", 5e-324, None),
    ("exposure", 2**53, float(2**53)),
    ("count", INT_MIN, None),
    ("count", INT_MAX, None),
    ("serial", INT_MIN, None),
    ("serial", INT_MAX, None),
    ("level", -32768, None),
    ("level", 32767, None),
    ("flag", "a", None),
    ("flag", "\x00", None),
    ("flag", "\xff", None),
    ("flag", b"z", "z"),
    ("changed", movraworld.DateTime((59, 59, 23, 31, 11, 199, 6, 365, 1)), None),
    # Every field of a struct tm is kept as it is, valid date or not.
    ("changed", movraworld.DateTime((INT_MAX, INT_MIN, 0, 0, -1, INT_MAX, 9, -5, -1)), None),
    ("changed", datetime.datetime(2024, 2, 29, 13, 14, 15),
     movraworld.DateTime((15, 14, 13, 29, 1, 124, 4, 59, -1))),
    ("changed", datetime.date(1900, 1, 1),
     movraworld.DateTime((0, 0, 0, 1, 0, 0, 1, 0, -1))),
    ("changed", time.struct_time((2000, 12, 31, 0, 0, 0, 6, 366, 0)),
     movraworld.DateTime((0, 0, 0, 31, 11, 100, 0, 365, 0))),
]


@pytest.mark.parametrize("name, value, expected", ROUND_TRIPS)
def test_every_kind_reads_back_what_was_written(world, host, name, value, expected):
    lamp = world[1]
    lamp[name] = value
    expected = value if expected is None else expected
    assert lamp[name] == expected
    assert getattr(lamp, name) == expected
    assert type(lamp[name]) is type(expected)


def test_nan_and_negative_zero_are_kept(world):
    lamp = world[1]
    for name in ("intensity", "exposure"):
        lamp[name] = math.nan
        assert math.isnan(lamp[name])
        lamp[name] = -0.0
        assert math.copysign(1.0, lamp[name]) == -1.0


def test_values_survive_a_file_with_its_own_model(world, tmp_path):
    lamp = world[1]
    values = {
        "name": "é" * 7, "label": "\U0001f600" * 3, "intensity": -FLT_MAX,
        "exposure": 5e-324, "count": INT_MIN, "serial": INT_MAX,
        "level": -32768, "flag": "\xff",
        "changed": movraworld.DateTime((1, 2, 3, 4, 5, 6, 7, 8, 9)),
    }
    for name, value in values.items():
        lamp[name] = value
    path = str(tmp_path / "kinds.world")
    world.save(path)
    with movraworld.load(path) as copy:
        assert dict(copy[1].items()) == dict(world[1].items())
        kinds = {a.name: (a.kind, a.capacity) for a in copy.classes["Lamp"].attributes}
        assert kinds["name"] == ("String", 16)
        assert kinds["label"] == ("WString", 8)
        assert kinds["changed"] == ("DateTime", 0)


# attribute, value, error, words the message holds.
REFUSALS = [
    ("count", INT_MAX + 1, ValueError, "Lamp.count is Int: 2147483648 is out of its range [-2147483648, 2147483647]"),
    ("count", INT_MIN - 1, ValueError, "[-2147483648, 2147483647]"),
    ("count", 1.5, TypeError, "Lamp.count is Int: it takes an int, not float"),
    ("count", True, TypeError, "not bool"),
    ("count", "3", TypeError, "not str"),
    ("serial", 2**40, ValueError, "Lamp.serial is Long"),
    ("level", 32768, ValueError, "Lamp.level is Short: 32768 is out of its range [-32768, 32767]"),
    ("level", -32769, ValueError, "[-32768, 32767]"),
    ("intensity", 1e39, ValueError, "Lamp.intensity is Float: 1e+39 is out of its range (magnitude at most 3.4028234663852886e+38)"),
    ("intensity", "bright", TypeError, "takes a float or an int, not str"),
    ("intensity", None, TypeError, "not NoneType"),
    ("exposure", 10**400, ValueError, "Lamp.exposure is Double: the value is out of its range"),
    ("name", "x" * 16, ValueError, "Lamp.name is String of capacity 16: it holds at most 15 bytes of UTF-8 and the terminator, the text has 16"),
    ("name", "é" * 8, ValueError, "the text has 16"),
    ("name", "a\0b", ValueError, "zero byte"),
    ("name", 5, TypeError, "takes a str or bytes, not int"),
    ("label", "\U0001f600" * 4, ValueError, "Lamp.label is WString of capacity 8: it holds at most 7 UTF-16 units and the terminator, the text has 8"),
    ("label", b"x", TypeError, "takes a str, not bytes"),
    ("flag", "ab", ValueError, "Lamp.flag is Char: it holds one byte"),
    ("flag", "\u0100", ValueError, "up to '\\xff'"),
    ("flag", 65, TypeError, "not int"),
    ("changed", 5, TypeError, "Lamp.changed is DateTime"),
    ("changed", (0,) * 9, TypeError, "not tuple"),
    ("changed", movraworld.DateTime((INT_MAX + 1, 0, 0, 0, 0, 0, 0, 0, 0)), ValueError, "field sec is out of range [-2147483648, 2147483647]"),
    ("changed", time.struct_time((INT_MAX + 1901, 1, 1, 0, 0, 0, 0, 1, 0)), ValueError, "field year is out of range [-2147481748, 2147485547]"),
    ("changed", time.struct_time((2000, 1, 1, 0, 0, 0, 7, 1, 0)), ValueError, "tm_wday is out of range [0, 6]"),
    ("raw", "x", TypeError, "Lamp.raw is a text of unknown capacity"),
]


@pytest.mark.parametrize("name, value, error, words", REFUSALS)
def test_refused_values_name_the_attribute_and_the_limit(world, name, value, error, words):
    lamp = world[1]
    before = lamp[name]
    writes = []
    world.on_write(lambda *args: writes.append(args))
    with pytest.raises(error) as raised:
        setattr(lamp, name, value)
    assert words in str(raised.value)
    with pytest.raises(error):
        lamp[name] = value
    # Nothing was written and nobody was told.
    assert lamp[name] == before
    assert writes == []
