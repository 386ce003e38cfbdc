#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <string_view>

#include "World/Json/Json.h"
#include "World/Json/Line.h"
#include "World/Json/State.h"
#include "World/Json/Text.h"
#include "World/Type.h"

namespace Movra {
namespace World {

using namespace Json;

namespace {

const char kFormatName[] = "movraworld";
constexpr std::int64_t kVersion = 1;

}  // namespace

// ------------------------------------------------------------------ reader

struct TJsonReader::TData {
  TData(std::istream* stream, const char* bytes, std::size_t length,
        const std::string& documentName)
      : in(stream), data(bytes), size(length), name(documentName) {}

  // The next line of the document, padded for the parser: false at the end
  // of the bytes. A line of a document in memory is parsed where it lies
  // when the bytes after it are enough padding.
  bool ReadLine() {
    std::size_t length = 0;
    if (in != nullptr) {
      if (!std::getline(*in, text)) return false;
      length = text.size();
      text.resize(length + simdjson::SIMDJSON_PADDING);
      lineData = text.data();
    } else {
      if (offset == size) return false;
      const void* newline = std::memchr(data + offset, '\n', size - offset);
      const std::size_t stop =
          newline != nullptr ? static_cast<std::size_t>(
                                   static_cast<const char*>(newline) - data)
                             : size;
      length = stop - offset;
      if (size - stop >= simdjson::SIMDJSON_PADDING) {
        lineData = data + offset;
      } else {
        text.assign(data + offset, length);
        text.resize(length + simdjson::SIMDJSON_PADDING);
        lineData = text.data();
      }
      offset = newline != nullptr ? stop + 1 : stop;
    }
    ++line;
    lineLength = length;
    return true;
  }

  // Parses the line read last into an object.
  object Parse() {
    TLine check(name, line);
    if (lineLength == 0) check.Fail("", "an empty line");
    element root;
    const auto error = parser.parse(lineData, lineLength, false).get(root);
    if (error != simdjson::SUCCESS) {
      check.Fail("",
                 std::string("not JSON: ") + simdjson::error_message(error));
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
  const char* lineData = nullptr;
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
  std::vector<std::pair<unsigned int, const TJsonAttribute*>> attributes;
  bool looked = false;
  std::vector<std::uint32_t> ids;
  // Scratch texts of the values.
  std::string text8;
  std::u16string text16;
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
  // A bit per ID when the IDs are dense enough, a search otherwise.
  const std::uint32_t top = objectIDs.empty() ? 0 : objectIDs.back();
  std::vector<std::uint64_t> bits;
  const bool dense = top / 64 <= objectIDs.size() + 1024;
  if (dense) {
    bits.assign(top / 64 + 1, 0);
    for (std::uint32_t id : objectIDs)
      bits[id / 64] |= std::uint64_t{1} << (id % 64);
  }
  for (const TReference& reference : references) {
    const std::uint32_t target = reference.target;
    if (dense
            ? target <= top && (bits[target / 64] >> (target % 64) & 1) != 0
            : std::binary_search(objectIDs.begin(), objectIDs.end(), target)) {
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
  // A byte order mark, which some editors write, is not part of the head.
  if (lineLength >= 3 && std::memcmp(lineData, "\xEF\xBB\xBF", 3) == 0) {
    lineData += 3;
    lineLength -= 3;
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
          check.Fail("format",
                     "not a MovraWorld document (the head's format "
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
    check.Fail("the head",
               "not a MovraWorld document (its first line has no "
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
  static const char* const kKeys[] = {
      "class", "name", "parent", "attributes", "relations", "backRelations"};
  unsigned int id = 0;
  TJsonClass entry;
  unsigned int seen = 0;
  std::string field = "class";
  const auto readRelations = [&](element list, const std::string& where,
                                 std::map<unsigned int, TJsonRelation>& into) {
    static const char* const kRelation[] = {"id", "name", "multiplicity",
                                            "association", "declaringClass"};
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
        check.Fail(where,
                   "a relation needs id, name, multiplicity, "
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
      relation.multiplicity = Enumerator(
          check, members[2], place + ", multiplicity", "One", "Many");
      relation.association =
          Enumerator(check, members[3], place + ", association", "Aggregation",
                     "Composition");
      relation.declaringClassID =
          check.ID(members[4], place + ", declaringClass");
      into.emplace(relationID, std::move(relation));
    }
  };
  element members[6];
  check.Members(value, kKeys, field, [&](std::size_t key, element member) {
    members[key] = member;
    seen |= 1u << key;
  });
  if (seen != 63) {
    check.Fail(field,
               "a class line needs class, name, parent, attributes, "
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
    const std::string place =
        field + ", attribute " + std::to_string(attributeID);
    if (any && attributeID <= previous)
      check.Fail(place, "attributes out of order");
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
  if (anyObject && id <= lastID) {
    check.Fail(TField("object", id), "objects out of order: object " +
                                         std::to_string(id) + " after object " +
                                         std::to_string(lastID));
  }

  element classPart[2];
  std::size_t count = 0;
  const TField classField = TField("class").Of(id);
  check.Tuple(members[1], classField, 2, 2, classPart, count);
  const unsigned int objectClass = check.ID(classPart[0], classField);
  if (!looked || objectClass != classID) {
    cls = head.FindClass(objectClass);
    classID = objectClass;
    looked = true;
    attributes.clear();
    if (cls != nullptr) {
      for (const auto& item : cls->attributes) {
        attributes.emplace_back(item.first, &item.second);
      }
    }
  }
  if (cls != nullptr) {
    check.SameName(classPart[1], classField, true, cls->name, "class");
  } else if (!classPart[1].is_null()) {
    check.Fail(classField, "the model has no class " +
                               std::to_string(objectClass) +
                               ": its name is null");
  }

  result.id = id;
  result.classID = objectClass;
  result.forgotten =
      (seen & 4) != 0 && check.Bool(members[2], TField("forgotten").Of(id));
  result.hasState = (seen & 8) != 0;
  result.line = line;
  result.state.clear();
  if (!result.hasState) {
    if ((seen & 0x70) != 0) {
      check.Fail(TField("links").Of(id),
                 "links, back links and extra owners "
                 "come with the attributes");
    }
    lastID = id;
    anyObject = true;
    objectIDs.push_back(id);
    return;
  }

  TStateBuilder builder(result.state);
  builder.Begin(objectClass);
  // The model's attributes, walked beside the line's in ascending ID.
  const std::vector<std::pair<unsigned int, const TJsonAttribute*>>& declared =
      attributes;
  std::size_t next = 0;
  bool any = false;
  unsigned int previous = 0;
  const TField attributesField = TField("attributes").Of(id);
  for (element item : check.Array(members[3], attributesField)) {
    element parts[4];
    check.Tuple(item, attributesField, 3, 4, parts, count);
    const unsigned int attributeID = check.ID(parts[0], attributesField);
    while (next < declared.size() && declared[next].first < attributeID) {
      ++next;
    }
    const TJsonAttribute* attribute =
        next < declared.size() && declared[next].first == attributeID
            ? declared[next].second
            : nullptr;
    if (any && attributeID <= previous && cls != nullptr) {
      // Out of order: named by the model all the same.
      auto found = cls->attributes.find(attributeID);
      if (found != cls->attributes.end()) attribute = &found->second;
    }
    const TField field =
        TField("attribute", attributeID,
               attribute != nullptr && attribute->named ? &attribute->name
                                                        : nullptr)
            .Of(id);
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
      const std::string kindName(check.String(parts[3], field.Part("kind")));
      if (!KindID(kindName, kind)) {
        check.Fail(field.Part("kind"),
                   "not a kind of value: " + Quoted(kindName));
      }
    } else if (attribute == nullptr) {
      check.Fail(field, "the model's class has no attribute " +
                            std::to_string(attributeID) +
                            ": give the value's kind");
    } else if (attribute->typeID > TType::DateTime) {
      check.Fail(field,
                 "a value of a kind of the host's own, which states "
                 "do not hold");
    } else {
      kind = attribute->typeID;
    }
    const element given = parts[2];
    switch (kind) {
      case TType::Double:
        builder.Double(attributeID, check.Double(given, field));
        break;
      case TType::Float:
        builder.Float(attributeID, check.Float(given, field));
        break;
      case TType::Long:
      case TType::Int:
        builder.Integer(attributeID, kind,
                        check.Integer(given, field,
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      kind == TType::Long ? "Long" : "Int"));
        break;
      case TType::Short:
        builder.Integer(attributeID, kind,
                        check.Integer(given, field, -32768, 32767, "Short"));
        break;
      case TType::Char:
        builder.Integer(attributeID, kind,
                        check.Integer(given, field, -128, 127, "Char"));
        break;
      case TType::String:
        check.Text(given, field, text8);
        builder.Text(attributeID, text8);
        break;
      case TType::WString:
        check.WideText(given, field, text16);
        builder.WideText(attributeID, text16);
        break;
      case TType::DateTime:
        builder.DateTime(attributeID, check.DateTime(given, field));
        break;
    }
  }

  // The name of a relation of the model's class, or null.
  const auto relationName =
      [](const std::map<unsigned int, TJsonRelation>* relations,
         unsigned int relationID) -> const TJsonRelation* {
    if (relations == nullptr) return nullptr;
    auto found = relations->find(relationID);
    return found != relations->end() ? &found->second : nullptr;
  };
  const auto sameRelationName = [&](element givenName, const TField& field,
                                    const TJsonRelation* relation) {
    if (relation != nullptr) {
      check.SameName(givenName, field, true, relation->name, "relation");
    } else if (!givenName.is_null()) {
      check.Fail(field,
                 "the model's class has no such relation: its name is "
                 "null");
    }
  };
  const auto* relations = cls != nullptr ? &cls->relations : nullptr;
  const auto* backRelations = cls != nullptr ? &cls->backRelations : nullptr;

  std::uint32_t entries = 0;
  const TField linksField = TField("links").Of(id);
  array list;
  if ((seen & 16) != 0) {
    list = check.Array(members[4], linksField);
    entries = static_cast<std::uint32_t>(list.size());
  }
  builder.BeginRelations(entries);
  if (entries != 0) {
    any = false;
    for (element item : list) {
      element parts[3];
      check.Tuple(item, linksField, 3, 3, parts, count);
      const unsigned int relationID = check.ID(parts[0], linksField);
      const TJsonRelation* relation = relationName(relations, relationID);
      const TField field =
          TField("link", relationID,
                 relation != nullptr ? &relation->name : nullptr)
              .Of(id);
      if (any && relationID <= previous) {
        check.Fail(field, "relations out of order");
      }
      any = true;
      previous = relationID;
      sameRelationName(parts[1], field, relation);
      ids.clear();
      for (element target : check.Array(parts[2], field)) {
        ids.push_back(check.ID(target, field));
        references.push_back(
            {ids.back(), relationID, id, objectClass, 0, line});
      }
      builder.Relation(relationID, ids);
    }
  }

  for (int section = 0; section < 2; ++section) {
    const bool back = section == 0;
    const char* what = back ? "back link" : "extra owner";
    const TField sectionField = TField(back ? "back" : "extraOwners").Of(id);
    const unsigned int bit = back ? 32 : 64;
    entries = 0;
    if ((seen & bit) != 0) {
      list = check.Array(members[back ? 5 : 6], sectionField);
      entries = static_cast<std::uint32_t>(list.size());
    }
    if (back) {
      builder.BeginBackRelations(entries);
    } else {
      builder.BeginExtraOwners(entries);
    }
    any = false;
    if (entries == 0) continue;
    for (element item : list) {
      element parts[3];
      check.Tuple(item, sectionField, 3, 3, parts, count);
      const unsigned int relationID = check.ID(parts[0], sectionField);
      const TJsonRelation* relation = relationName(backRelations, relationID);
      const TField field =
          TField(what, relationID,
                 relation != nullptr ? &relation->name : nullptr)
              .Of(id);
      if (any && (back ? relationID <= previous : relationID < previous)) {
        check.Fail(field, "relations out of order");
      }
      any = true;
      previous = relationID;
      sameRelationName(parts[1], field, relation);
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
