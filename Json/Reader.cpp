#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <string_view>

#include "World/Json/Json.h"
#include "World/Json/State.h"
#include "World/Json/Text.h"
#include "World/Type.h"

namespace Movra {
namespace World {

using namespace Json;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

const char kFormatName[] = "movraworld";
constexpr std::int64_t kVersion = 1;

std::string Quoted(const std::string& name) {
  return TJsonWriter::FormatName(name);
}

// Checks and converts the values of one line; every fault throws TJsonError
// naming the document, the line and the field.
class TLine {
 public:
  TLine(const std::string& documentName, std::size_t lineNumber)
      : name(documentName), line(lineNumber) {}

  [[noreturn]] void Fail(const std::string& field,
                         const std::string& detail) const {
    throw TJsonError(name, line, field, detail);
  }

  object Object(element value, const std::string& field) const {
    object result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not an object");
    return result;
  }
  array Array(element value, const std::string& field) const {
    array result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not an array");
    return result;
  }
  // An array of exactly `size` elements, copied into `items`.
  void Tuple(element value, const std::string& field, std::size_t least,
             std::size_t most, element* items, std::size_t& count) const {
    count = 0;
    for (element item : Array(value, field)) {
      if (count == most) break;
      items[count++] = item;
    }
    if (count < least || Array(value, field).size() > most) {
      Fail(field, least == most ? "not an array of " + std::to_string(least) +
                                      " elements"
                                : "not an array of " + std::to_string(least) +
                                      " to " + std::to_string(most) +
                                      " elements");
    }
  }

  std::int64_t Integer(element value, const std::string& field,
                       std::int64_t low, std::int64_t high,
                       const char* what) const {
    std::int64_t result = 0;
    if (value.get(result) == simdjson::SUCCESS && result >= low &&
        result <= high) {
      return result;
    }
    if (value.type() != element_type::INT64 &&
        value.type() != element_type::UINT64) {
      Fail(field, std::string("not ") + what);
    }
    Fail(field, std::string("out of range for ") + what + " (" +
                    std::to_string(low) + " to " + std::to_string(high) + ")");
  }

  unsigned int ID(element value, const std::string& field,
                  std::int64_t low = 0) const {
    return static_cast<unsigned int>(
        Integer(value, field, low, 0xFFFFFFFFll, "an ID"));
  }

  bool Bool(element value, const std::string& field) const {
    bool result = false;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not true or false");
    return result;
  }

  std::string_view String(element value, const std::string& field) const {
    std::string_view result;
    if (value.get(result) != simdjson::SUCCESS) Fail(field, "not a string");
    return result;
  }

  // A text: a string, or an array of pieces, strings and the numbers of
  // bytes (1 to 255) that are not part of valid UTF-8.
  std::string Text(element value, const std::string& field) const {
    std::string text;
    std::string_view piece;
    if (value.get(piece) == simdjson::SUCCESS) {
      text.assign(piece.data(), piece.size());
    } else if (value.type() == element_type::ARRAY) {
      for (element item : Array(value, field)) {
        if (item.get(piece) == simdjson::SUCCESS) {
          text.append(piece.data(), piece.size());
        } else {
          text += static_cast<char>(Integer(item, field, 1, 255, "a byte"));
        }
      }
    } else {
      Fail(field, "not a text (a string or an array of pieces)");
    }
    if (std::memchr(text.data(), 0, text.size()) != nullptr) {
      Fail(field, "a text holds a zero character");
    }
    return text;
  }

  // The same for 16-bit units: the numbers of lone surrogates (or any unit
  // but 0).
  std::u16string WideText(element value, const std::string& field) const {
    std::u16string text;
    std::string_view piece;
    const auto append = [&](std::string_view characters) {
      if (!AppendUtf16(text, characters.data(), characters.size())) {
        Fail(field, "a text that is not valid UTF-8");
      }
    };
    if (value.get(piece) == simdjson::SUCCESS) {
      append(piece);
    } else if (value.type() == element_type::ARRAY) {
      for (element item : Array(value, field)) {
        if (item.get(piece) == simdjson::SUCCESS) {
          append(piece);
        } else {
          text += static_cast<char16_t>(
              Integer(item, field, 1, 0xFFFF, "a 16-bit unit"));
        }
      }
    } else {
      Fail(field, "not a text (a string or an array of pieces)");
    }
    for (char16_t unit : text) {
      if (unit == 0) Fail(field, "a text holds a zero character");
    }
    return text;
  }

  // A name: a text, or null for none.
  void Name(element value, const std::string& field, bool& named,
            std::string& text) const {
    named = !value.is_null();
    text = named ? Text(value, field) : std::string();
  }

  // Checks that a name given again in an object line is the model's.
  void SameName(element value, const std::string& field, bool named,
                const std::string& expected, const char* what) const {
    bool given = false;
    std::string text;
    Name(value, field, given, text);
    if (given != named || text != expected) {
      Fail(field, std::string("the name differs from the model's, which ") +
                      (named ? "names the " + std::string(what) + " " +
                                   Quoted(expected)
                             : "gives it no name"));
    }
  }

  double Double(element value, const std::string& field) const {
    double result = 0;
    std::string_view special;
    switch (value.type()) {
      case element_type::DOUBLE:
      case element_type::INT64:
      case element_type::UINT64:
        if (value.get(result) == simdjson::SUCCESS) return result;
        break;
      case element_type::STRING:
        if (value.get(special) == simdjson::SUCCESS &&
            ParseSpecialDouble(std::string(special), result)) {
          return result;
        }
        break;
      default:
        break;
    }
    Fail(field, "a value of the wrong kind: Double expected (a number, "
                "\"NaN\", \"-NaN\", \"NaN:0x\" and 16 hexadecimal digits, "
                "\"Infinity\" or \"-Infinity\")");
  }

  float Float(element value, const std::string& field) const {
    std::string_view special;
    float result = 0;
    if (value.get(special) == simdjson::SUCCESS) {
      if (ParseSpecialFloat(std::string(special), result)) return result;
    } else if (value.type() == element_type::DOUBLE ||
               value.type() == element_type::INT64 ||
               value.type() == element_type::UINT64) {
      double wide = 0;
      if (value.get(wide) == simdjson::SUCCESS) {
        result = static_cast<float>(wide);
        if (std::isinf(result)) Fail(field, "out of range for Float");
        return result;
      }
    }
    Fail(field, "a value of the wrong kind: Float expected (a number, "
                "\"NaN\", \"-NaN\", \"NaN:0x\" and 8 hexadecimal digits, "
                "\"Infinity\" or \"-Infinity\")");
  }

  struct tm DateTime(element value, const std::string& field) const {
    if (value.type() != element_type::OBJECT) {
      Fail(field, "a value of the wrong kind: DateTime expected ({\"iso\": "
                  "..., \"wday\": ..., \"yday\": ..., \"isdst\": ...})");
    }
    struct tm t = {};
    unsigned int seen = 0;
    const std::int64_t low = std::numeric_limits<int>::min();
    const std::int64_t high = std::numeric_limits<int>::max();
    for (auto member : Object(value, field)) {
      const std::string_view key = member.key;
      unsigned int bit = 0;
      if (key == "iso") {
        bit = 1;
        const std::string text(String(member.value, field + ", iso"));
        if (!ParseIsoText(text, t)) {
          Fail(field + ", iso",
               "not a date and time YYYY-MM-DDThh:mm:ss: " + Quoted(text));
        }
      } else if (key == "wday") {
        bit = 2;
        t.tm_wday = static_cast<int>(
            Integer(member.value, field + ", wday", low, high, "an int"));
      } else if (key == "yday") {
        bit = 4;
        t.tm_yday = static_cast<int>(
            Integer(member.value, field + ", yday", low, high, "an int"));
      } else if (key == "isdst") {
        bit = 8;
        t.tm_isdst = static_cast<int>(
            Integer(member.value, field + ", isdst", low, high, "an int"));
      } else {
        Fail(field, "an unknown member " + Quoted(std::string(key)));
      }
      if ((seen & bit) != 0) {
        Fail(field, "the member " + Quoted(std::string(key)) + " twice");
      }
      seen |= bit;
    }
    if (seen != 15) Fail(field, "needs iso, wday, yday and isdst");
    return t;
  }

  // Reads the members of `value` by the keys in `keys`: `visit(index,
  // value)` for each, once; an unknown or repeated key fails.
  template <std::size_t N, class Visit>
  void Members(object value, const char* const (&keys)[N],
               const std::string& field, const Visit& visit) const {
    bool seen[N] = {};
    for (auto member : value) {
      std::size_t index = 0;
      while (index < N && member.key != keys[index]) ++index;
      if (index == N) {
        Fail(field, "an unknown member " + Quoted(std::string(member.key)));
      }
      if (seen[index]) {
        Fail(field, "the member " + Quoted(std::string(member.key)) + " twice");
      }
      seen[index] = true;
      visit(index, member.value);
    }
  }

 private:
  const std::string& name;
  std::size_t line;
};

std::string AttributeField(unsigned int attributeID, bool named,
                           const std::string& name) {
  return "attribute " + std::to_string(attributeID) +
         (named ? " " + Quoted(name) : std::string());
}

unsigned int Enumerator(const TLine& line, element value,
                        const std::string& field, const char* zero,
                        const char* one) {
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) {
    if (text == zero) return 0;
    if (text == one) return 1;
    line.Fail(field, std::string("not \"") + zero + "\" or \"" + one + "\"");
  }
  return line.ID(value, field);
}

}  // namespace

// ------------------------------------------------------------------ reader

struct TJsonReader::TData {
  TData(std::istream* stream, const char* bytes, std::size_t length,
        const std::string& documentName)
      : in(stream), data(bytes), size(length), name(documentName) {}

  // The next line of the document, padded for the parser: false at the end
  // of the bytes.
  bool ReadLine() {
    std::size_t length = 0;
    if (in != nullptr) {
      if (!std::getline(*in, text)) return false;
      length = text.size();
    } else {
      if (offset == size) return false;
      const void* newline = std::memchr(data + offset, '\n', size - offset);
      const std::size_t stop =
          newline != nullptr
              ? static_cast<std::size_t>(static_cast<const char*>(newline) -
                                         data)
              : size;
      length = stop - offset;
      text.assign(data + offset, length);
      offset = newline != nullptr ? stop + 1 : stop;
    }
    ++line;
    text.resize(length + simdjson::SIMDJSON_PADDING);
    lineLength = length;
    return true;
  }

  // Parses the line read last into an object.
  object Parse() {
    TLine check(name, line);
    if (lineLength == 0) check.Fail("", "an empty line");
    element root;
    const auto error = parser.parse(text.data(), lineLength, false).get(root);
    if (error != simdjson::SUCCESS) {
      check.Fail("", std::string("not JSON: ") + simdjson::error_message(error));
    }
    return check.Object(root, "the line");
  }

  void ReadHead();
  void ReadClass(object line);
  void ReadObject(object line, TJsonObject& result);

  std::istream* in;
  const char* data;
  std::size_t size;
  std::size_t offset = 0;
  std::string name;
  std::string text;
  std::size_t lineLength = 0;
  std::size_t line = 0;
  // The line after the classes is read while the head is: it is parsed
  // again by the first Next.
  bool pending = false;
  bool ended = false;
  bool anyObject = false;
  unsigned int lastID = 0;
  simdjson::dom::parser parser;
  TJsonHead head;
  // The model's class of the objects read last.
  unsigned int classID = 0;
  const TJsonClass* cls = nullptr;
  bool looked = false;
  std::vector<std::uint32_t> ids;
  // Every object's ID, ascending, and every link, back link and extra
  // owner, checked against them at the end line.
  struct TReference {
    std::uint32_t target;
    std::uint32_t relationID;
    std::uint32_t objectID;
    std::uint32_t classID;
    std::uint32_t what;  // 0 link, 1 back link, 2 extra owner
    std::size_t line;
  };
  std::vector<std::uint32_t> objectIDs;
  std::vector<TReference> references;
  void CheckReferences() const;
};

void TJsonReader::TData::CheckReferences() const {
  for (const TReference& reference : references) {
    if (std::binary_search(objectIDs.begin(), objectIDs.end(),
                           reference.target)) {
      continue;
    }
    static const char* const kWhat[] = {"link", "back link", "extra owner"};
    std::string field = std::string(kWhat[reference.what]) + " " +
                        std::to_string(reference.relationID);
    if (const TJsonClass* owner = head.FindClass(reference.classID)) {
      const auto& relations =
          reference.what == 0 ? owner->relations : owner->backRelations;
      auto found = relations.find(reference.relationID);
      if (found != relations.end()) field += " " + Quoted(found->second.name);
    }
    field += " of object " + std::to_string(reference.objectID);
    throw TJsonError(name, reference.line, field,
                     "names object " + std::to_string(reference.target) +
                         ", which the document lacks");
  }
}

void TJsonReader::TData::ReadHead() {
  if (!ReadLine()) {
    throw TJsonError(name, 1, "", "an empty document");
  }
  const TLine check(name, line);
  object first = Parse();
  static const char* const kKeys[] = {"format", "version", "world",
                                      "lastObjectID"};
  bool format = false;
  std::int64_t version = 0;
  unsigned int worldID = 0, lastObjectID = 0;
  unsigned int seen = 0;
  check.Members(first, kKeys, "the head", [&](std::size_t key, element value) {
    seen |= 1u << key;
    switch (key) {
      case 0:
        format = value.type() == element_type::STRING &&
                 check.String(value, "format") == kFormatName;
        if (!format) {
          check.Fail("format", "not a MovraWorld document (the head's format "
                               "is not \"movraworld\")");
        }
        break;
      case 1:
        version = check.Integer(value, "version", 1,
                                std::numeric_limits<std::int64_t>::max(),
                                "a version");
        break;
      case 2:
        worldID = check.ID(value, "world");
        break;
      default:
        lastObjectID = check.ID(value, "lastObjectID");
        break;
    }
  });
  if (!format) {
    check.Fail("the head", "not a MovraWorld document (its first line has no "
                           "\"format\": \"movraworld\")");
  }
  if (version > kVersion) {
    check.Fail("version", "a document of version " + std::to_string(version) +
                              "; this library reads version 1");
  }
  if (seen != 15) {
    check.Fail("the head", "needs format, version, world and lastObjectID");
  }
  head.worldID = worldID;
  head.lastObjectID = lastObjectID;

  bool anyClass = false;
  unsigned int previous = 0;
  while (ReadLine()) {
    object next = Parse();
    element value;
    if (next["class"].get(value) != simdjson::SUCCESS ||
        value.type() == element_type::ARRAY ||
        next["object"].error() == simdjson::SUCCESS) {
      pending = true;
      return;
    }
    const unsigned int id = TLine(name, line).ID(value, "class");
    if (anyClass && id <= previous) {
      TLine(name, line)
          .Fail("class " + std::to_string(id),
                "classes out of order: class " + std::to_string(id) +
                    " after class " + std::to_string(previous));
    }
    anyClass = true;
    previous = id;
    ReadClass(next);
  }
  pending = false;
}

void TJsonReader::TData::ReadClass(object value) {
  const TLine check(name, line);
  static const char* const kKeys[] = {"class",     "name",      "parent",
                                      "attributes", "relations", "backRelations"};
  unsigned int id = 0;
  TJsonClass entry;
  unsigned int seen = 0;
  std::string field = "class";
  const auto readRelations = [&](element list, const std::string& where,
                                 std::map<unsigned int, TJsonRelation>& into) {
    static const char* const kRelation[] = {"id",          "name",
                                            "multiplicity", "association",
                                            "declaringClass"};
    bool any = false;
    unsigned int previous = 0;
    for (element item : check.Array(list, where)) {
      unsigned int relationID = 0;
      TJsonRelation relation;
      unsigned int given = 0;
      std::string place = where;
      element members[5];
      check.Members(check.Object(item, where), kRelation, where,
                    [&](std::size_t key, element member) {
                      members[key] = member;
                      given |= 1u << key;
                    });
      if (given != 31) {
        check.Fail(where, "a relation needs id, name, multiplicity, "
                          "association and declaringClass");
      }
      relationID = check.ID(members[0], where + ", id");
      place = where + ", relation " + std::to_string(relationID);
      if (any && relationID <= previous) {
        check.Fail(place, "relations out of order");
      }
      any = true;
      previous = relationID;
      relation.name = check.Text(members[1], place + ", name");
      relation.multiplicity = Enumerator(check, members[2], place + ", multiplicity",
                                         "One", "Many");
      relation.association = Enumerator(check, members[3], place + ", association",
                                        "Aggregation", "Composition");
      relation.declaringClassID = check.ID(members[4], place + ", declaringClass");
      into.emplace(relationID, std::move(relation));
    }
  };
  element members[6];
  check.Members(value, kKeys, field, [&](std::size_t key, element member) {
    members[key] = member;
    seen |= 1u << key;
  });
  if (seen != 63) {
    check.Fail(field, "a class line needs class, name, parent, attributes, "
                      "relations and backRelations");
  }
  id = check.ID(members[0], field);
  field = "class " + std::to_string(id);
  entry.name = check.Text(members[1], field + ", name");
  if (!members[2].is_null()) {
    entry.hasParent = true;
    entry.parentID = check.ID(members[2], field + ", parent");
  }
  bool any = false;
  unsigned int previous = 0;
  for (element item : check.Array(members[3], field + ", attributes")) {
    static const char* const kAttribute[] = {"id", "name", "kind", "kindID",
                                             "capacity"};
    element parts[5];
    unsigned int given = 0;
    check.Members(check.Object(item, field + ", attributes"), kAttribute,
                  field + ", attributes", [&](std::size_t key, element part) {
                    parts[key] = part;
                    given |= 1u << key;
                  });
    if ((given & 0x17) != 0x17) {
      check.Fail(field + ", attributes",
                 "an attribute needs id, name, kind and capacity");
    }
    const unsigned int attributeID = check.ID(parts[0], field + ", attributes");
    const std::string place = field + ", attribute " + std::to_string(attributeID);
    if (any && attributeID <= previous) check.Fail(place, "attributes out of order");
    any = true;
    previous = attributeID;
    TJsonAttribute attribute;
    check.Name(parts[1], place + ", name", attribute.named, attribute.name);
    attribute.typeName = check.Text(parts[2], place + ", kind");
    if ((given & 8) != 0) {
      attribute.typeID = check.ID(parts[3], place + ", kindID");
    } else if (!KindID(attribute.typeName, attribute.typeID)) {
      check.Fail(place + ", kind",
                 "not a kind of the library (Double, Float, Long, Short, "
                 "Int, Char, String, WString, DateTime): give its kindID");
    }
    attribute.capacity = check.ID(parts[4], place + ", capacity");
    entry.attributes.emplace(attributeID, std::move(attribute));
  }
  readRelations(members[4], field + ", relations", entry.relations);
  readRelations(members[5], field + ", backRelations", entry.backRelations);
  head.classes.emplace(id, std::move(entry));
}

void TJsonReader::TData::ReadObject(object value, TJsonObject& result) {
  const TLine check(name, line);
  static const char* const kKeys[] = {"object",     "class", "forgotten",
                                      "attributes", "links", "back",
                                      "extraOwners"};
  element members[7];
  unsigned int seen = 0;
  check.Members(value, kKeys, "the object line",
                [&](std::size_t key, element member) {
                  members[key] = member;
                  seen |= 1u << key;
                });
  if ((seen & 3) != 3) check.Fail("the object line", "needs object and class");
  const unsigned int id = check.ID(members[0], "object", 1);
  const std::string of = " of object " + std::to_string(id);
  if (anyObject && id <= lastID) {
    check.Fail("object " + std::to_string(id),
               "objects out of order: object " + std::to_string(id) +
                   " after object " + std::to_string(lastID));
  }

  element classPart[2];
  std::size_t count = 0;
  check.Tuple(members[1], "class" + of, 2, 2, classPart, count);
  const unsigned int objectClass = check.ID(classPart[0], "class" + of);
  if (!looked || objectClass != classID) {
    cls = head.FindClass(objectClass);
    classID = objectClass;
    looked = true;
  }
  if (cls != nullptr) {
    check.SameName(classPart[1], "class" + of, true, cls->name, "class");
  } else if (!classPart[1].is_null()) {
    check.Fail("class" + of, "the model has no class " +
                                 std::to_string(objectClass) +
                                 ": its name is null");
  }

  result.id = id;
  result.classID = objectClass;
  result.forgotten = (seen & 4) != 0 && check.Bool(members[2], "forgotten" + of);
  result.hasState = (seen & 8) != 0;
  result.line = line;
  result.state.clear();
  if (!result.hasState) {
    if ((seen & 0x70) != 0) {
      check.Fail("links" + of, "links, back links and extra owners come "
                               "with the attributes");
    }
    lastID = id;
    anyObject = true;
    objectIDs.push_back(id);
    return;
  }

  TStateBuilder builder(result.state);
  builder.Begin(objectClass);
  // The model's attributes, walked beside the line's in ascending ID.
  const std::map<unsigned int, TJsonAttribute> none;
  const auto& declared = cls != nullptr ? cls->attributes : none;
  auto next = declared.begin();
  bool any = false;
  unsigned int previous = 0;
  for (element item : check.Array(members[3], "attributes" + of)) {
    element parts[4];
    check.Tuple(item, "attributes" + of, 3, 4, parts, count);
    const unsigned int attributeID = check.ID(parts[0], "attributes" + of);
    while (next != declared.end() && next->first < attributeID) ++next;
    const TJsonAttribute* attribute =
        next != declared.end() && next->first == attributeID ? &next->second
                                                             : nullptr;
    if (any && attributeID <= previous) {
      // Out of order: named by the model all the same.
      auto found = declared.find(attributeID);
      if (found != declared.end()) attribute = &found->second;
    }
    const std::string field =
        (attribute != nullptr
             ? AttributeField(attributeID, attribute->named, attribute->name)
             : AttributeField(attributeID, false, std::string())) +
        of;
    if (any && attributeID <= previous) {
      check.Fail(field, "attributes out of order");
    }
    any = true;
    previous = attributeID;
    if (attribute != nullptr) {
      check.SameName(parts[1], field, attribute->named, attribute->name,
                     "attribute");
    } else if (!parts[1].is_null()) {
      check.Fail(field, "the model's class has no attribute " +
                            std::to_string(attributeID) + ": its name is null");
    }
    unsigned int kind = 0;
    if (count == 4) {
      const std::string kindName(check.String(parts[3], field + ", kind"));
      if (!KindID(kindName, kind)) {
        check.Fail(field + ", kind", "not a kind of value: " + Quoted(kindName));
      }
    } else if (attribute == nullptr) {
      check.Fail(field, "the model's class has no attribute " +
                            std::to_string(attributeID) +
                            ": give the value's kind");
    } else if (attribute->typeID > TType::DateTime) {
      check.Fail(field, "a value of a kind of the host's own, which states "
                        "do not hold");
    } else {
      kind = attribute->typeID;
    }
    const element item2 = parts[2];
    switch (kind) {
      case TType::Double:
        builder.Double(attributeID, check.Double(item2, field));
        break;
      case TType::Float:
        builder.Float(attributeID, check.Float(item2, field));
        break;
      case TType::Long:
      case TType::Int:
        builder.Integer(attributeID, kind,
                        check.Integer(item2, field,
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      kind == TType::Long ? "Long" : "Int"));
        break;
      case TType::Short:
        builder.Integer(attributeID, kind,
                        check.Integer(item2, field, -32768, 32767, "Short"));
        break;
      case TType::Char:
        builder.Integer(attributeID, kind,
                        check.Integer(item2, field, -128, 127, "Char"));
        break;
      case TType::String:
        builder.Text(attributeID, check.Text(item2, field));
        break;
      case TType::WString:
        builder.WideText(attributeID, check.WideText(item2, field));
        break;
      case TType::DateTime:
        builder.DateTime(attributeID, check.DateTime(item2, field));
        break;
    }
  }

  const auto relationField = [&](const char* what, unsigned int relationID,
                                 const std::map<unsigned int, TJsonRelation>*
                                     relations) {
    std::string field = std::string(what) + " " + std::to_string(relationID);
    if (relations != nullptr) {
      auto found = relations->find(relationID);
      if (found != relations->end()) field += " " + Quoted(found->second.name);
    }
    return field + of;
  };
  const auto sameRelationName = [&](element given, const std::string& field,
                                    unsigned int relationID,
                                    const std::map<unsigned int, TJsonRelation>*
                                        relations) {
    const TJsonRelation* relation = nullptr;
    if (relations != nullptr) {
      auto found = relations->find(relationID);
      if (found != relations->end()) relation = &found->second;
    }
    if (relation != nullptr) {
      check.SameName(given, field, true, relation->name, "relation");
    } else if (!given.is_null()) {
      check.Fail(field, "the model's class has no such relation: its name is "
                        "null");
    }
  };
  const auto* relations = cls != nullptr ? &cls->relations : nullptr;
  const auto* backRelations = cls != nullptr ? &cls->backRelations : nullptr;

  std::uint32_t entries = 0;
  if ((seen & 16) != 0) {
    entries = static_cast<std::uint32_t>(
        check.Array(members[4], "links" + of).size());
  }
  builder.BeginRelations(entries);
  if (entries != 0) {
    any = false;
    for (element item : check.Array(members[4], "links" + of)) {
      element parts[3];
      check.Tuple(item, "links" + of, 3, 3, parts, count);
      const unsigned int relationID = check.ID(parts[0], "links" + of);
      const std::string field = relationField("link", relationID, relations);
      if (any && relationID <= previous) {
        check.Fail(field, "relations out of order");
      }
      any = true;
      previous = relationID;
      sameRelationName(parts[1], field, relationID, relations);
      ids.clear();
      for (element target : check.Array(parts[2], field)) {
        ids.push_back(check.ID(target, field));
        references.push_back({ids.back(), relationID, id, objectClass, 0, line});
      }
      builder.Relation(relationID, ids);
    }
  }

  for (int section = 0; section < 2; ++section) {
    const bool back = section == 0;
    const char* what = back ? "back link" : "extra owner";
    const std::string key = back ? "back" : "extraOwners";
    const unsigned int bit = back ? 32 : 64;
    entries = 0;
    if ((seen & bit) != 0) {
      entries = static_cast<std::uint32_t>(
          check.Array(members[back ? 5 : 6], key + of).size());
    }
    if (back) {
      builder.BeginBackRelations(entries);
    } else {
      builder.BeginExtraOwners(entries);
    }
    any = false;
    if (entries == 0) continue;
    for (element item : check.Array(members[back ? 5 : 6], key + of)) {
      element parts[3];
      check.Tuple(item, key + of, 3, 3, parts, count);
      const unsigned int relationID = check.ID(parts[0], key + of);
      const std::string field = relationField(what, relationID, backRelations);
      if (any && (back ? relationID <= previous : relationID < previous)) {
        check.Fail(field, "relations out of order");
      }
      any = true;
      previous = relationID;
      sameRelationName(parts[1], field, relationID, backRelations);
      const unsigned int owner = check.ID(parts[2], field);
      references.push_back(
          {owner, relationID, id, objectClass, back ? 1u : 2u, line});
      if (back) {
        builder.BackRelation(relationID, owner);
      } else {
        builder.ExtraOwner(relationID, owner);
      }
    }
  }
  lastID = id;
  anyObject = true;
  objectIDs.push_back(id);
}

TJsonReader::TJsonReader(std::istream& in, const std::string& name)
    : data(std::make_unique<TData>(&in, nullptr, 0, name)) {
  data->ReadHead();
}

TJsonReader::TJsonReader(const void* bytes, std::size_t size,
                         const std::string& name)
    : data(std::make_unique<TData>(nullptr, static_cast<const char*>(bytes),
                                   size, name)) {
  data->ReadHead();
}

TJsonReader::~TJsonReader() = default;

const TJsonHead& TJsonReader::GetHead() const { return data->head; }
const std::string& TJsonReader::GetName() const { return data->name; }
std::size_t TJsonReader::GetLine() const { return data->line; }

bool TJsonReader::Next(TJsonObject& object) {
  TData& d = *data;
  if (d.ended) return false;
  if (!d.pending && !d.ReadLine()) {
    throw TJsonError(d.name, d.line + 1, "",
                     "the document ends before its end line ({\"end\":true})");
  }
  d.pending = false;
  simdjson::dom::object line = d.Parse();
  const TLine check(d.name, d.line);
  element value;
  if (line["end"].get(value) == simdjson::SUCCESS) {
    if (line.size() != 1 || !check.Bool(value, "end")) {
      check.Fail("end", "the end line is {\"end\":true}");
    }
    if (d.ReadLine()) {
      TLine(d.name, d.line).Fail("", "a line after the end line");
    }
    d.CheckReferences();
    d.ended = true;
    return false;
  }
  if (line["object"].error() != simdjson::SUCCESS) {
    if (line["class"].get(value) == simdjson::SUCCESS &&
        value.type() != element_type::ARRAY) {
      check.Fail("class", "a class line after the objects began");
    }
    check.Fail("", "neither an object line nor the end line");
  }
  d.ReadObject(line, object);
  return true;
}

void TJsonReader::ForEachObject(
    const std::function<bool(const TSourceObject&)>& visit) {
  TJsonObject object;
  TSourceObject row;
  while (Next(object)) {
    row.id = object.id;
    row.classID = object.classID;
    row.forgotten = object.forgotten;
    row.state = object.hasState ? object.state.data() : nullptr;
    row.size = object.state.size();
    if (!visit(row)) return;
  }
}

TWorldSource::~TWorldSource() = default;

bool TJsonReader::LooksLikeJson(const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    if (at[i] == ' ' || at[i] == '\t' || at[i] == '\r' || at[i] == '\n') {
      continue;
    }
    return at[i] == '{';
  }
  return false;
}

}  // namespace World
}  // namespace Movra
