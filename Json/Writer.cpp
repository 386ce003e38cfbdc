#include <ostream>
#include <utility>

#include "World/Json/Json.h"
#include "World/Json/State.h"
#include "World/Json/Text.h"
#include "World/Type.h"

namespace Movra {
namespace World {

using namespace Json;

namespace {

// What the writer hands to its stream at a time.
constexpr std::size_t kFlushSize = 1 << 20;

void PutName(std::string& out, bool named, const std::string& name) {
  if (named) {
    PutText(out, name);
  } else {
    out += "null";
  }
}

void PutID(std::string& out, unsigned int id) { PutInteger(out, id); }

// "One" and "Many", "Aggregation" and "Composition"; another value as its
// number.
void PutEnumerator(std::string& out, unsigned int value, const char* zero,
                   const char* one) {
  if (value == 0 || value == 1) {
    out += '"';
    out += value == 0 ? zero : one;
    out += '"';
  } else {
    PutInteger(out, value);
  }
}

void PutRelations(std::string& out,
                  const std::map<unsigned int, TJsonRelation>& relations) {
  out += '[';
  bool first = true;
  for (const auto& item : relations) {
    if (!first) out += ',';
    first = false;
    const TJsonRelation& relation = item.second;
    out += "{\"id\":";
    PutID(out, item.first);
    out += ",\"name\":";
    PutText(out, relation.name);
    out += ",\"multiplicity\":";
    PutEnumerator(out, relation.multiplicity, "One", "Many");
    out += ",\"association\":";
    PutEnumerator(out, relation.association, "Aggregation", "Composition");
    out += ",\"declaringClass\":";
    PutID(out, relation.declaringClassID);
    out += '}';
  }
  out += ']';
}

void PutClass(std::string& out, unsigned int classID, const TJsonClass& cls) {
  out += "{\"class\":";
  PutID(out, classID);
  out += ",\"name\":";
  PutText(out, cls.name);
  out += ",\"parent\":";
  if (cls.hasParent) {
    PutID(out, cls.parentID);
  } else {
    out += "null";
  }
  out += ",\"attributes\":[";
  bool first = true;
  for (const auto& item : cls.attributes) {
    if (!first) out += ',';
    first = false;
    const TJsonAttribute& attribute = item.second;
    out += "{\"id\":";
    PutID(out, item.first);
    out += ",\"name\":";
    PutName(out, attribute.named, attribute.name);
    out += ",\"kind\":";
    PutText(out, attribute.typeName);
    // A kind the name alone does not give: the host's own, or a name that
    // is not its built-in kind's.
    const char* builtIn = KindName(attribute.typeID);
    if (builtIn == nullptr || attribute.typeName != builtIn) {
      out += ",\"kindID\":";
      PutID(out, attribute.typeID);
    }
    out += ",\"capacity\":";
    PutID(out, attribute.capacity);
    out += '}';
  }
  out += "],\"relations\":";
  PutRelations(out, cls.relations);
  out += ",\"backRelations\":";
  PutRelations(out, cls.backRelations);
  out += "}\n";
}

// The name of a relation of the model's class, or null.
void PutRelationName(std::string& out,
                     const std::map<unsigned int, TJsonRelation>* relations,
                     unsigned int relationID) {
  if (relations != nullptr) {
    auto found = relations->find(relationID);
    if (found != relations->end()) {
      PutText(out, found->second.name);
      return;
    }
  }
  out += "null";
}

// The attributes and links of a state, as members of an object line.
void PutState(std::string& out, const TParsedState& state,
              const TJsonClass* cls) {
  out += ",\"attributes\":[";
  // The model's attributes in ascending ID, walked beside the state's.
  auto next = cls != nullptr ? cls->attributes.begin()
                             : std::map<unsigned int, TJsonAttribute>::const_iterator();
  const auto last = cls != nullptr ? cls->attributes.end() : next;
  bool first = true;
  for (const TStateEntry& entry : state.attributes) {
    if (!first) out += ',';
    first = false;
    out += '[';
    PutID(out, entry.attributeID);
    out += ',';
    while (next != last && next->first < entry.attributeID) ++next;
    const TJsonAttribute* attribute =
        next != last && next->first == entry.attributeID ? &next->second
                                                         : nullptr;
    if (attribute != nullptr) {
      PutName(out, attribute->named, attribute->name);
    } else {
      out += "null";
    }
    out += ',';
    PutEntryValue(out, entry);
    // A value of another kind than the model's is written with its kind.
    if (attribute == nullptr || attribute->typeID != entry.kind) {
      out += ",\"";
      out += KindName(entry.kind);
      out += '"';
    }
    out += ']';
  }
  out += ']';
  const auto* relations = cls != nullptr ? &cls->relations : nullptr;
  const auto* backRelations = cls != nullptr ? &cls->backRelations : nullptr;
  if (!state.relations.empty()) {
    out += ",\"links\":[";
    bool firstEntry = true;
    for (const TStateLinks& links : state.relations) {
      if (!firstEntry) out += ',';
      firstEntry = false;
      out += '[';
      PutID(out, links.relationID);
      out += ',';
      PutRelationName(out, relations, links.relationID);
      out += ",[";
      for (std::size_t i = 0; i < links.count; ++i) {
        if (i != 0) out += ',';
        PutID(out, state.targets[links.first + i]);
      }
      out += "]]";
    }
    out += ']';
  }
  const auto putOwners =
      [&](const char* key,
          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& owners) {
        if (owners.empty()) return;
        out += key;
        bool firstOwner = true;
        for (const auto& owner : owners) {
          if (!firstOwner) out += ',';
          firstOwner = false;
          out += '[';
          PutID(out, owner.first);
          out += ',';
          PutRelationName(out, backRelations, owner.first);
          out += ',';
          PutID(out, owner.second);
          out += ']';
        }
        out += ']';
      };
  putOwners(",\"back\":[", state.backRelations);
  putOwners(",\"extraOwners\":[", state.extraOwners);
}

}  // namespace

struct TJsonWriter::TBuffer {
  explicit TBuffer(std::ostream& stream) : out(stream) {}

  void FlushIfLarge() {
    if (text.size() >= kFlushSize) Flush();
  }
  void Flush() {
    if (!text.empty()) out.write(text.data(), text.size());
    text.clear();
  }

  std::ostream& out;
  std::string text;
  TJsonHead head;
  TParsedState state;
  // The class looked up last, which the next object most likely has too.
  unsigned int lastClassID = 0;
  const TJsonClass* lastClass = nullptr;
  bool looked = false;
};

TJsonWriter::TJsonWriter(std::ostream& out)
    : buffer(std::make_unique<TBuffer>(out)) {
  buffer->text.reserve(kFlushSize + 4096);
}

TJsonWriter::~TJsonWriter() { buffer->Flush(); }

void TJsonWriter::WriteHead(const TJsonHead& head) {
  std::string& out = buffer->text;
  out += "{\"format\":\"movraworld\",\"version\":1,\"world\":";
  PutID(out, head.worldID);
  out += ",\"lastObjectID\":";
  PutID(out, head.lastObjectID);
  out += "}\n";
  for (const auto& item : head.classes) {
    PutClass(out, item.first, item.second);
    buffer->FlushIfLarge();
  }
  buffer->head = head;
}

bool TJsonWriter::WriteObject(unsigned int id, unsigned int classID,
                              bool forgotten, const void* state,
                              std::size_t size, std::string* error) {
  TParsedState& parsed = buffer->state;
  if (state != nullptr) {
    if (!ParseState(state, size, parsed, error)) return false;
    if (parsed.classID != classID) {
      if (error != nullptr) *error = "an object state of another class";
      return false;
    }
  }
  if (!buffer->looked || buffer->lastClassID != classID) {
    buffer->lastClass = buffer->head.FindClass(classID);
    buffer->lastClassID = classID;
    buffer->looked = true;
  }
  const TJsonClass* cls = buffer->lastClass;

  std::string& out = buffer->text;
  out += "{\"object\":";
  PutID(out, id);
  out += ",\"class\":[";
  PutID(out, classID);
  out += ',';
  if (cls != nullptr) {
    PutText(out, cls->name);
  } else {
    out += "null";
  }
  out += ']';
  if (forgotten) out += ",\"forgotten\":true";
  if (state != nullptr) PutState(out, parsed, cls);
  out += "}\n";
  buffer->FlushIfLarge();
  return true;
}

void TJsonWriter::WriteEnd() {
  buffer->text += "{\"end\":true}\n";
  buffer->Flush();
  buffer->out.flush();
}

std::string TJsonWriter::FormatValue(const TObjectState::TValue& value) {
  std::string out;
  switch (value.typeID) {
    case TType::Double:
      PutDouble(out, value.real);
      break;
    case TType::Float:
      PutFloat(out, static_cast<float>(value.real));
      break;
    case TType::Long:
    case TType::Short:
    case TType::Int:
    case TType::Char:
      PutInteger(out, value.integer);
      break;
    case TType::String:
      PutText(out, value.text);
      break;
    case TType::WString:
      PutWideText(out, value.wide.data(), value.wide.size());
      break;
    case TType::DateTime:
      PutDateTime(out, value.dateTime);
      break;
    default:
      out += "null";
      break;
  }
  return out;
}

std::string TJsonWriter::FormatName(const std::string& name) {
  std::string out;
  PutText(out, name);
  return out;
}

const TJsonClass* TJsonHead::FindClass(unsigned int classID) const {
  auto found = classes.find(classID);
  return found != classes.end() ? &found->second : nullptr;
}

}  // namespace World
}  // namespace Movra
