// The conversions between Python values and the stored forms of the nine
// value kinds, each refusing what its kind cannot hold with an error that
// names the attribute (or argument) and the limit.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "OnWrite hands a Long's new value as a long or as 32 bits: "
              "the first four bytes are the stored value only on a "
              "little-endian machine");

PyTypeObject* DateTimeType = nullptr;

namespace {

// time.struct_time, datetime.date (datetime.datetime derives from it).
PyObject* structTimeType = nullptr;
PyObject* dateType = nullptr;

const char* PythonTypeName(PyObject* value) { return Py_TYPE(value)->tp_name; }

// A float as Python's repr writes it (PyErr_Format has no %g).
std::string Number(double value) {
  char* text = PyOS_double_to_string(value, 'r', 0, 0, nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return "the value";
  }
  std::string result = text;
  PyMem_Free(text);
  return result;
}

// "attribute Lamp.name" or "argument 'amount' of Robot.Charge".
std::string Describe(const TTarget& target) {
  const char* owner = PyUnicode_AsUTF8(target.owner);
  if (owner == nullptr) {
    PyErr_Clear();
    owner = "?";
  }
  if (std::strcmp(target.what, "attribute") == 0) {
    return std::string("attribute ") + owner + "." + target.name;
  }
  return std::string("argument '") + target.name + "' of " + owner;
}

bool WrongKind(const TTarget& target, unsigned int typeID, const char* takes,
               PyObject* value) {
  PyErr_Format(PyExc_TypeError, "%s is %s: it takes %s, not %s",
               Describe(target).c_str(), KindName(typeID).c_str(), takes,
               PythonTypeName(value));
  return false;
}

// An integer of `typeID` in [low, high].
bool ToInteger(unsigned int typeID, long low, long high, PyObject* value,
               const TTarget& target, long& out) {
  if (PyBool_Check(value) || PyFloat_Check(value) ||
      (!PyLong_Check(value) && !PyIndex_Check(value))) {
    return WrongKind(target, typeID, "an int", value);
  }
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value));
  if (!number) return false;
  int overflow = 0;
  const long result = PyLong_AsLongAndOverflow(number.ptr(), &overflow);
  if (result == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || result < low || result > high) {
    PyObject* repr = PyObject_Repr(number.ptr());
    PyErr_Format(
        PyExc_ValueError, "%s is %s: %s is out of its range [%ld, %ld]",
        Describe(target).c_str(), KindName(typeID).c_str(),
        repr != nullptr ? PyUnicode_AsUTF8(repr) : "the value", low, high);
    Py_XDECREF(repr);
    return false;
  }
  out = result;
  return true;
}

bool ToReal(unsigned int typeID, PyObject* value, const TTarget& target,
            double& out) {
  if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (PyBool_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) ||
      (Py_TYPE(value)->tp_as_number == nullptr) ||
      (Py_TYPE(value)->tp_as_number->nb_float == nullptr &&
       Py_TYPE(value)->tp_as_number->nb_index == nullptr)) {
    return WrongKind(target, typeID, "a float or an int", value);
  }
  out = PyFloat_AsDouble(value);
  if (out == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError,
                   "%s is %s: the value is out of its range (magnitude at "
                   "most %.17g)",
                   Describe(target).c_str(), KindName(typeID).c_str(), DBL_MAX);
    }
    return false;
  }
  return true;
}

// A text of `units` units (terminator excluded) for a capacity of `capacity`
// (terminator included; 0: none).
bool Fits(std::size_t units, unsigned int capacity, const TTarget& target,
          unsigned int typeID, const char* unit) {
  if (capacity == 0 || units < capacity) return true;
  PyErr_Format(PyExc_ValueError,
               "%s is %s of capacity %u: it holds at most %u %s and the "
               "terminator, the text has %zu",
               Describe(target).c_str(), KindName(typeID).c_str(), capacity,
               capacity - 1, unit, units);
  return false;
}

bool ToString(PyObject* value, unsigned int capacity, const TTarget& target,
              TValue& out) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(value)) {
    data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) {
      // A text with lone surrogates: one decoded from bytes that are not
      // UTF-8 (surrogateescape) goes back to those bytes.
      PyErr_Clear();
      out.keep = py::reinterpret_steal<py::object>(
          PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape"));
      if (!out.keep) return false;
      data = PyBytes_AS_STRING(out.keep.ptr());
      size = PyBytes_GET_SIZE(out.keep.ptr());
    }
  } else if (PyBytes_Check(value)) {
    data = PyBytes_AS_STRING(value);
    size = PyBytes_GET_SIZE(value);
  } else {
    return WrongKind(target, TType::String, "a str or bytes", value);
  }
  if (std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr) {
    PyErr_Format(PyExc_ValueError,
                 "%s is String: the text holds a zero byte, which would end "
                 "it",
                 Describe(target).c_str());
    return false;
  }
  if (!Fits(static_cast<std::size_t>(size), capacity, target, TType::String,
            "bytes of UTF-8")) {
    return false;
  }
  out.text = data;
  return true;
}

bool ToWideString(PyObject* value, unsigned int capacity, const TTarget& target,
                  TValue& out) {
  if (!PyUnicode_Check(value)) {
    return WrongKind(target, TType::WString, "a str", value);
  }
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(value, "utf-16-le", "surrogatepass"));
  if (!bytes) return false;
  const std::size_t units =
      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())) / 2;
  out.wide.resize(units + 1);
  std::memcpy(out.wide.data(), PyBytes_AS_STRING(bytes.ptr()), units * 2);
  out.wide[units] = 0;
  for (std::size_t i = 0; i < units; ++i) {
    if (out.wide[i] == 0) {
      PyErr_Format(PyExc_ValueError,
                   "%s is WString: the text holds a zero unit, which would "
                   "end it",
                   Describe(target).c_str());
      return false;
    }
  }
  return Fits(units, capacity, target, TType::WString, "UTF-16 units");
}

bool ToChar(PyObject* value, const TTarget& target, char& out) {
  if (PyUnicode_Check(value)) {
    if (PyUnicode_GetLength(value) == 1) {
      const Py_UCS4 code = PyUnicode_ReadChar(value, 0);
      if (code <= 0xFF) {
        out = static_cast<char>(static_cast<unsigned char>(code));
        return true;
      }
    }
  } else if (PyBytes_Check(value)) {
    if (PyBytes_GET_SIZE(value) == 1) {
      out = PyBytes_AS_STRING(value)[0];
      return true;
    }
  } else {
    return WrongKind(target, TType::Char,
                     "a str of one character or bytes of one byte", value);
  }
  PyErr_Format(PyExc_ValueError,
               "%s is Char: it holds one byte, a str of one character up to "
               "'\\xff' or bytes of length 1",
               Describe(target).c_str());
  return false;
}

// The nine fields in C's order, from a sequence of nine Python ints, each
// in int's range after `offsets` are taken off.
bool FieldsFrom(PyObject* sequence, const int* order, const long* offsets,
                const TTarget& target, int fields[9]) {
  static const char* const kNames[9] = {"sec",  "min",  "hour", "mday", "mon",
                                        "year", "wday", "yday", "isdst"};
  for (int i = 0; i < 9; ++i) {
    py::object item = py::reinterpret_steal<py::object>(
        PySequence_GetItem(sequence, order[i]));
    if (!item) return false;
    if (!PyLong_Check(item.ptr()) || PyBool_Check(item.ptr())) {
      PyErr_Format(PyExc_TypeError,
                   "%s is DateTime: its field %s must be an "
                   "int, not %s",
                   Describe(target).c_str(), kNames[i],
                   PythonTypeName(item.ptr()));
      return false;
    }
    int overflow = 0;
    const long long raw = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (raw == -1 && PyErr_Occurred()) return false;
    const long long field = raw - offsets[i];
    if (overflow != 0 || field < INT_MIN || field > INT_MAX) {
      PyErr_Format(PyExc_ValueError,
                   "%s is DateTime: its field %s is out of range [%lld, %lld]",
                   Describe(target).c_str(), kNames[i],
                   static_cast<long long>(INT_MIN) + offsets[i],
                   static_cast<long long>(INT_MAX) + offsets[i]);
      return false;
    }
    fields[i] = static_cast<int>(field);
  }
  return true;
}

bool ToDateTime(PyObject* value, const TTarget& target, struct tm& out) {
  int fields[9];
  py::object converted;
  if (Py_TYPE(value) == DateTimeType) {
    static const int kOrder[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    static const long kNone[9] = {};
    if (!FieldsFrom(value, kOrder, kNone, target, fields)) return false;
  } else {
    if (PyObject_IsInstance(value, dateType) == 1) {
      converted = py::reinterpret_steal<py::object>(
          PyObject_CallMethod(value, "timetuple", nullptr));
      if (!converted) return false;
      value = converted.ptr();
    }
    if (PyObject_IsInstance(value, structTimeType) != 1) {
      PyErr_Clear();
      return WrongKind(target, TType::DateTime,
                       "a movraworld.DateTime, a time.struct_time or a "
                       "datetime",
                       value);
    }
    // struct_time: year, mon (1-12), mday, hour, min, sec, wday (0 is
    // Monday), yday (from 1), isdst; converted as the time module does.
    static const int kOrder[9] = {5, 4, 3, 2, 1, 0, 6, 7, 8};
    static const long kOffsets[9] = {0, 0, 0, 0, 1, 1900, 0, 1, 0};
    if (!FieldsFrom(value, kOrder, kOffsets, target, fields)) return false;
    if (fields[6] < 0 || fields[6] > 6) {
      PyErr_Format(PyExc_ValueError,
                   "%s is DateTime: the struct_time's tm_wday is out of "
                   "range [0, 6]",
                   Describe(target).c_str());
      return false;
    }
    fields[6] = (fields[6] + 1) % 7;
  }
  out = {};
  out.tm_sec = fields[0];
  out.tm_min = fields[1];
  out.tm_hour = fields[2];
  out.tm_mday = fields[3];
  out.tm_mon = fields[4];
  out.tm_year = fields[5];
  out.tm_wday = fields[6];
  out.tm_yday = fields[7];
  out.tm_isdst = fields[8];
  return true;
}

PyObject* DateTimeToPython(const struct tm& value) {
  PyObject* result = PyStructSequence_New(DateTimeType);
  if (result == nullptr) return nullptr;
  const int fields[9] = {value.tm_sec,  value.tm_min,  value.tm_hour,
                         value.tm_mday, value.tm_mon,  value.tm_year,
                         value.tm_wday, value.tm_yday, value.tm_isdst};
  for (Py_ssize_t i = 0; i < 9; ++i) {
    PyObject* field = PyLong_FromLong(fields[i]);
    if (field == nullptr) {
      Py_DECREF(result);
      return nullptr;
    }
    PyStructSequence_SET_ITEM(result, i, field);
  }
  return result;
}

PyObject* TextToPython(const char* text, unsigned int capacity) {
  const std::size_t size =
      capacity != 0 ? strnlen(text, capacity) : std::strlen(text);
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size),
                              "surrogateescape");
}

PyObject* WideTextToPython(const unsigned short* text, unsigned int capacity) {
  std::size_t size = 0;
  while ((capacity == 0 || size < capacity) && text[size] != 0) ++size;
  int order = -1;  // little-endian
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                               static_cast<Py_ssize_t>(size * 2),
                               "surrogatepass", &order);
}

PyStructSequence_Field dateTimeFields[] = {
    {"sec", "seconds after the minute"},
    {"min", "minutes after the hour"},
    {"hour", "hours since midnight"},
    {"mday", "day of the month, from 1"},
    {"mon", "months since January, 0 to 11"},
    {"year", "years since 1900"},
    {"wday", "days since Sunday, 0 to 6"},
    {"yday", "days since January 1, 0 to 365"},
    {"isdst", "daylight saving time: positive, 0, or negative for unknown"},
    {nullptr, nullptr}};

PyStructSequence_Desc dateTimeDesc = {
    "movraworld.DateTime",
    "DateTime((sec, min, hour, mday, mon, year, wday, yday, isdst))\n\n"
    "The value of a DateTime attribute: C's struct tm, its nine fields in\n"
    "C's order and meaning, exactly as stored (year since 1900, month from\n"
    "0, weekday from Sunday = 0, day of the year from 0), so that every\n"
    "stored value reads and writes back unchanged, even one that is no\n"
    "valid date. A DateTime attribute also takes a time.struct_time or a\n"
    "datetime.date or datetime.datetime (through its timetuple()), converted\n"
    "as the time module converts them.",
    dateTimeFields, 9};

}  // namespace

void DefineValueTypes(py::module_& module) {
  DateTimeType = PyStructSequence_NewType(&dateTimeDesc);
  if (DateTimeType == nullptr) throw py::error_already_set();
  module.add_object("DateTime", py::reinterpret_borrow<py::object>(
                                    reinterpret_cast<PyObject*>(DateTimeType)));
  py::module_ time = py::module_::import("time");
  py::module_ datetime = py::module_::import("datetime");
  structTimeType = py::object(time.attr("struct_time")).release().ptr();
  dateType = py::object(datetime.attr("date")).release().ptr();
}

std::string KindName(unsigned int typeID) {
  if (const TType* kind = TType::FindBuiltIn(typeID)) return kind->GetName();
  return "a kind of the host's own (type ID " + std::to_string(typeID) + ")";
}

bool ToValue(unsigned int typeID, unsigned int capacity, PyObject* value,
             const TTarget& target, TValue& out) {
  long integer = 0;
  switch (typeID) {
    case TType::Double:
      return ToReal(typeID, value, target, out.d);
    case TType::Float: {
      double real = 0;
      if (!ToReal(typeID, value, target, real)) return false;
      const float narrowed = static_cast<float>(real);
      if (std::isfinite(real) && !std::isfinite(narrowed)) {
        PyErr_Format(PyExc_ValueError,
                     "%s is Float: %s is out of its range (magnitude at "
                     "most %s)",
                     Describe(target).c_str(), Number(real).c_str(),
                     Number(static_cast<double>(FLT_MAX)).c_str());
        return false;
      }
      out.f = narrowed;
      return true;
    }
    case TType::Long:
    case TType::Int:
      if (!ToInteger(typeID, INT32_MIN, INT32_MAX, value, target, integer)) {
        return false;
      }
      out.i = static_cast<std::int32_t>(integer);
      return true;
    case TType::Short:
      if (!ToInteger(typeID, SHRT_MIN, SHRT_MAX, value, target, integer)) {
        return false;
      }
      out.s = static_cast<short>(integer);
      return true;
    case TType::Char:
      return ToChar(value, target, out.c);
    case TType::String:
      return ToString(value, capacity, target, out);
    case TType::WString:
      return ToWideString(value, capacity, target, out);
    case TType::DateTime:
      return ToDateTime(value, target, out.tm);
    default:
      PyErr_Format(PyExc_TypeError, "%s is of %s, which Python cannot write",
                   Describe(target).c_str(), KindName(typeID).c_str());
      return false;
  }
}

bool ToAttributeValue(const TAttribute& attribute, PyObject* value,
                      PyObject* className, TValue& out) {
  const TTarget target{"attribute", attribute.GetName(), className};
  const unsigned int typeID = attribute.GetTypeID();
  if ((typeID == TType::String || typeID == TType::WString) &&
      attribute.GetCapacity() == 0) {
    PyErr_Format(PyExc_TypeError,
                 "%s is a text of unknown capacity (defined from a raw "
                 "member pointer): Python does not write it, since a text "
                 "could pass the end of its member",
                 Describe(target).c_str());
    return false;
  }
  return ToValue(typeID, attribute.GetCapacity(), value, target, out);
}

void WriteValue(TObject& object, const TAttribute& attribute, TValue& value) {
  switch (attribute.GetTypeID()) {
    case TType::Double:
      object.WriteDouble(attribute, value.d);
      break;
    case TType::Float:
      object.WriteFloat(attribute, value.f);
      break;
    case TType::Long:
      object.WriteLong(attribute, value.i);
      break;
    case TType::Int:
      object.WriteInt(attribute, value.i);
      break;
    case TType::Short:
      object.WriteShort(attribute, value.s);
      break;
    case TType::Char:
      object.WriteChar(attribute, value.c);
      break;
    case TType::String:
      object.WriteString(attribute, value.text);
      break;
    case TType::WString:
      object.WriteWideString(attribute, value.wide.data());
      break;
    case TType::DateTime:
      object.WriteDateTime(attribute, static_cast<const struct tm&>(value.tm));
      break;
    default:
      break;
  }
}

PyObject* ReadValue(const TObject& object, const TAttribute& attribute) {
  switch (attribute.GetTypeID()) {
    case TType::Double:
      return PyFloat_FromDouble(object.ReadDouble(attribute));
    case TType::Float:
      return PyFloat_FromDouble(object.ReadFloat(attribute));
    case TType::Long:
      return PyLong_FromLong(object.ReadLong(attribute));
    case TType::Int:
      return PyLong_FromLong(object.ReadInt(attribute));
    case TType::Short:
      return PyLong_FromLong(object.ReadShort(attribute));
    case TType::Char:
      return PyUnicode_FromOrdinal(
          static_cast<unsigned char>(object.ReadChar(attribute)));
    case TType::String:
      return TextToPython(object.ReadString(attribute),
                          attribute.GetCapacity());
    case TType::WString:
      return WideTextToPython(object.ReadWideString(attribute),
                              attribute.GetCapacity());
    case TType::DateTime:
      return DateTimeToPython(object.ReadDateTime(attribute));
    default:
      PyErr_Format(
          PyExc_TypeError, "attribute %s is of %s, which Python cannot read",
          attribute.GetName().c_str(), KindName(attribute.GetTypeID()).c_str());
      return nullptr;
  }
}

PyObject* StoredToPython(const TAttribute& attribute, const void* value) {
  switch (attribute.GetTypeID()) {
    case TType::Double: {
      double d;
      std::memcpy(&d, value, sizeof d);
      return PyFloat_FromDouble(d);
    }
    case TType::Float: {
      float f;
      std::memcpy(&f, value, sizeof f);
      return PyFloat_FromDouble(f);
    }
    case TType::Long:
    case TType::Int: {
      std::int32_t i;
      std::memcpy(&i, value, sizeof i);
      return PyLong_FromLong(i);
    }
    case TType::Short: {
      short s;
      std::memcpy(&s, value, sizeof s);
      return PyLong_FromLong(s);
    }
    case TType::Char:
      return PyUnicode_FromOrdinal(*static_cast<const unsigned char*>(value));
    case TType::String:
      return TextToPython(static_cast<const char*>(value),
                          attribute.GetCapacity());
    case TType::WString:
      return WideTextToPython(static_cast<const unsigned short*>(value),
                              attribute.GetCapacity());
    case TType::DateTime: {
      struct tm tm;
      std::memcpy(&tm, value, sizeof tm);
      return DateTimeToPython(tm);
    }
    default:
      Py_RETURN_NONE;
  }
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
