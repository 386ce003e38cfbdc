#include <ostream>
#include <utility>
#include <vector>

#include "World/Json/Json.h"
#include "World/Json/State.h"
#include "World/Json/Text.h"
#include "World/Type.h"

namespace Movra {
namespace World {

using namespace Json;

namespace {

// What the writer hands to its stream or string at a time.
constexpr std::size_t kChunkSize = 1 << 20;

// The room a name takes.
std::size_t NameBound(const std::string& name) {
  return TextBound(name.size());
}

char* PutName(char* at, bool named, const std::string& name) {
  return named ? PutText(at, name.data(), name.size()) : PutLiteral(at, "null");
}

char* PutID(char* at, unsigned int id) { return PutInteger(at, id); }

// "One" and "Many", "Aggregation" and "Composition"; another value as its
// number.
char* PutEnumerator(char* at, unsigned int value, const char* zero,
                    const char* one) {
  if (value != 0 && value != 1) return PutInteger(at, value);
  const char* text = value == 0 ? zero : one;
  *at++ = '"';
  at = PutChars(at, text, std::strlen(text));
  *at++ = '"';
  return at;
}

std::size_t RelationsBound(
    const std::map<unsigned int, TJsonRelation>& relations) {
  std::size_t bound = 2;
  for (const auto& item : relations) {
    bound += 160 + NameBound(item.second.name);
  }
  return bound;
}

char* PutRelations(char* at,
                   const std::map<unsigned int, TJsonRelation>& relations) {
  *at++ = '[';
  bool first = true;
  for (const auto& item : relations) {
    if (!first) *at++ = ',';
    first = false;
    const TJsonRelation& relation = item.second;
    at = PutLiteral(at, "{\"id\":");
    at = PutID(at, item.first);
    at = PutLiteral(at, ",\"name\":");
    at = PutText(at, relation.name.data(), relation.name.size());
    at = PutLiteral(at, ",\"multiplicity\":");
    at = PutEnumerator(at, relation.multiplicity, "One", "Many");
    at = PutLiteral(at, ",\"association\":");
    at = PutEnumerator(at, relation.association, "Aggregation", "Composition");
    at = PutLiteral(at, ",\"declaringClass\":");
    at = PutID(at, relation.declaringClassID);
    *at++ = '}';
  }
  *at++ = ']';
  return at;
}

std::size_t ClassBound(const TJsonClass& cls) {
  std::size_t bound = 128 + NameBound(cls.name);
  for (const auto& item : cls.attributes) {
    bound +=
        128 + NameBound(item.second.name) + NameBound(item.second.typeName);
  }
  return bound + RelationsBound(cls.relations) +
         RelationsBound(cls.backRelations);
}

char* PutClass(char* at, unsigned int classID, const TJsonClass& cls) {
  at = PutLiteral(at, "{\"class\":");
  at = PutID(at, classID);
  at = PutLiteral(at, ",\"name\":");
  at = PutText(at, cls.name.data(), cls.name.size());
  at = PutLiteral(at, ",\"parent\":");
  at = cls.hasParent ? PutID(at, cls.parentID) : PutLiteral(at, "null");
  at = PutLiteral(at, ",\"attributes\":[");
  bool first = true;
  for (const auto& item : cls.attributes) {
    if (!first) *at++ = ',';
    first = false;
    const TJsonAttribute& attribute = item.second;
    at = PutLiteral(at, "{\"id\":");
    at = PutID(at, item.first);
    at = PutLiteral(at, ",\"name\":");
    at = PutName(at, attribute.named, attribute.name);
    at = PutLiteral(at, ",\"kind\":");
    at = PutText(at, attribute.typeName.data(), attribute.typeName.size());
    // A kind the name alone does not give: the host's own, or a name that
    // is not its built-in kind's.
    const char* builtIn = KindName(attribute.typeID);
    if (builtIn == nullptr || attribute.typeName != builtIn) {
      at = PutLiteral(at, ",\"kindID\":");
      at = PutID(at, attribute.typeID);
    }
    at = PutLiteral(at, ",\"capacity\":");
    at = PutID(at, attribute.capacity);
    *at++ = '}';
  }
  at = PutLiteral(at, "],\"relations\":");
  at = PutRelations(at, cls.relations);
  at = PutLiteral(at, ",\"backRelations\":");
  at = PutRelations(at, cls.backRelations);
  return PutLiteral(at, "}\n");
}

// The attributes and relations of a model's class in ascending ID, for
// walking beside a state's: its name (null for none) and, for an attribute,
// its kind.
struct TModelEntry {
  unsigned int id;
  const std::string* name;
  unsigned int kind;
};
struct TModelClass {
  const TJsonClass* cls = nullptr;
  std::vector<TModelEntry> attributes, relations, backRelations;
  std::size_t nameBound = 0;       // of the class's name
  std::size_t entryNameBound = 0;  // of its longest attribute or relation name
};

void Describe(const TJsonClass* cls, TModelClass& model) {
  model.cls = cls;
  model.attributes.clear();
  model.relations.clear();
  model.backRelations.clear();
  model.nameBound = cls != nullptr ? NameBound(cls->name) : 4;
  model.entryNameBound = 4;
  if (cls == nullptr) return;
  for (const auto& item : cls->attributes) {
    model.attributes.push_back({item.first,
                                item.second.named ? &item.second.name : nullptr,
                                item.second.typeID});
    model.entryNameBound =
        std::max(model.entryNameBound, NameBound(item.second.name));
  }
  for (const auto& item : cls->relations) {
    model.relations.push_back({item.first, &item.second.name, 0});
    model.entryNameBound =
        std::max(model.entryNameBound, NameBound(item.second.name));
  }
  for (const auto& item : cls->backRelations) {
    model.backRelations.push_back({item.first, &item.second.name, 0});
    model.entryNameBound =
        std::max(model.entryNameBound, NameBound(item.second.name));
  }
}

// The entry of `id` among `entries`, walked in ascending ID from `next`;
// null when there is none.
const TModelEntry* Walk(const std::vector<TModelEntry>& entries,
                        std::size_t& next, unsigned int id) {
  while (next < entries.size() && entries[next].id < id) ++next;
  return next < entries.size() && entries[next].id == id ? &entries[next]
                                                         : nullptr;
}

const TModelEntry* Find(const std::vector<TModelEntry>& entries,
                        unsigned int id) {
  std::size_t next = 0;
  return Walk(entries, next, id);
}

char* PutEntryName(char* at, const TModelEntry* entry) {
  return entry != nullptr && entry->name != nullptr
             ? PutText(at, entry->name->data(), entry->name->size())
             : PutLiteral(at, "null");
}

// The most the line of an object with this state takes.
std::size_t ObjectBound(const TParsedState& state, const TModelClass& model) {
  const std::size_t name = model.entryNameBound;
  std::size_t bound = 128 + model.nameBound;
  for (const TStateEntry& entry : state.attributes) {
    bound += 32 + kIDBound + name + EntryBound(entry);
  }
  for (const TStateLinks& links : state.relations) {
    bound += 16 + kIDBound + name + (kIDBound + 1) * links.count;
  }
  bound += (24 + 2 * kIDBound + name) *
           (state.backRelations.size() + state.extraOwners.size());
  return bound;
}

// The attributes and links of a state, as members of an object line.
char* PutState(char* at, const TParsedState& state, const TModelClass& model) {
  at = PutLiteral(at, ",\"attributes\":[");
  std::size_t next = 0;
  bool first = true;
  for (const TStateEntry& entry : state.attributes) {
    if (!first) *at++ = ',';
    first = false;
    *at++ = '[';
    at = PutID(at, entry.attributeID);
    *at++ = ',';
    const TModelEntry* attribute =
        Walk(model.attributes, next, entry.attributeID);
    at = PutEntryName(at, attribute);
    *at++ = ',';
    at = PutEntryValue(at, entry);
    // A value of another kind than the model's is written with its kind.
    if (attribute == nullptr || attribute->kind != entry.kind) {
      at = PutLiteral(at, ",\"");
      const char* kind = KindName(entry.kind);
      at = PutChars(at, kind, std::strlen(kind));
      *at++ = '"';
    }
    *at++ = ']';
  }
  *at++ = ']';
  if (!state.relations.empty()) {
    at = PutLiteral(at, ",\"links\":[");
    std::size_t walked = 0;
    bool firstEntry = true;
    for (const TStateLinks& links : state.relations) {
      if (!firstEntry) *at++ = ',';
      firstEntry = false;
      *at++ = '[';
      at = PutID(at, links.relationID);
      *at++ = ',';
      at = PutEntryName(at, Walk(model.relations, walked, links.relationID));
      at = PutLiteral(at, ",[");
      for (std::size_t i = 0; i < links.count; ++i) {
        if (i != 0) *at++ = ',';
        at = PutID(at, state.targets[links.first + i]);
      }
      at = PutLiteral(at, "]]");
    }
    *at++ = ']';
  }
  const auto putOwners =
      [&](const char* key, std::size_t keyLength,
          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& owners) {
        if (owners.empty()) return;
        at = PutChars(at, key, keyLength);
        bool firstOwner = true;
        for (const auto& owner : owners) {
          if (!firstOwner) *at++ = ',';
          firstOwner = false;
          *at++ = '[';
          at = PutID(at, owner.first);
          *at++ = ',';
          at = PutEntryName(at, Find(model.backRelations, owner.first));
          *at++ = ',';
          at = PutID(at, owner.second);
          *at++ = ']';
        }
        *at++ = ']';
      };
  static const char kBack[] = ",\"back\":[";
  static const char kExtra[] = ",\"extraOwners\":[";
  putOwners(kBack, sizeof kBack - 1, state.backRelations);
  putOwners(kExtra, sizeof kExtra - 1, state.extraOwners);
  return at;
}

}  // namespace

struct TJsonWriter::TBuffer {
  TBuffer(std::ostream* stream, std::string* target)
      : out(stream), text(target) {}

  // Room for `size` more characters at the returned cursor; End then says
  // how many were written.
  char* Room(std::size_t size) {
    if (chunk.size() - used < size) {
      Flush();
      if (chunk.size() < size) chunk.resize(std::max(size, kChunkSize));
    }
    return chunk.data() + used;
  }
  void End(const char* at) {
    used = static_cast<std::size_t>(at - chunk.data());
  }
  void Flush() {
    if (used == 0) return;
    if (out != nullptr) {
      out->write(chunk.data(), static_cast<std::streamsize>(used));
    } else {
      text->append(chunk.data(), used);
    }
    used = 0;
  }

  // A stream, or the string the writer appends to.
  std::ostream* out;
  std::string* text;
  std::vector<char> chunk;
  std::size_t used = 0;
  TJsonHead head;
  TParsedState state;
  // The class of the object written last, which the next one most likely
  // has too.
  unsigned int lastClassID = 0;
  TModelClass model;
  bool looked = false;
};

TJsonWriter::TJsonWriter(std::ostream& out)
    : buffer(std::make_unique<TBuffer>(&out, nullptr)) {}

TJsonWriter::TJsonWriter(std::string& out)
    : buffer(std::make_unique<TBuffer>(nullptr, &out)) {}

TJsonWriter::~TJsonWriter() { buffer->Flush(); }

void TJsonWriter::WriteHead(const TJsonHead& head) {
  char* at = buffer->Room(128);
  at = PutLiteral(at, "{\"format\":\"movraworld\",\"version\":1,\"world\":");
  at = PutID(at, head.worldID);
  at = PutLiteral(at, ",\"lastObjectID\":");
  at = PutID(at, head.lastObjectID);
  at = PutLiteral(at, "}\n");
  buffer->End(at);
  for (const auto& item : head.classes) {
    at = buffer->Room(ClassBound(item.second));
    buffer->End(PutClass(at, item.first, item.second));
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
  WriteState(id, classID, forgotten, state != nullptr ? &parsed : nullptr);
  return true;
}

void TJsonWriter::WriteState(unsigned int id, unsigned int classID,
                             bool forgotten, const TParsedState* state) {
  if (!buffer->looked || buffer->lastClassID != classID) {
    Describe(buffer->head.FindClass(classID), buffer->model);
    buffer->lastClassID = classID;
    buffer->looked = true;
  }
  const TModelClass& model = buffer->model;

  char* at = buffer->Room(state != nullptr ? ObjectBound(*state, model)
                                           : 128 + model.nameBound);
  at = PutLiteral(at, "{\"object\":");
  at = PutID(at, id);
  at = PutLiteral(at, ",\"class\":[");
  at = PutID(at, classID);
  *at++ = ',';
  at = model.cls != nullptr
           ? PutText(at, model.cls->name.data(), model.cls->name.size())
           : PutLiteral(at, "null");
  *at++ = ']';
  if (forgotten) at = PutLiteral(at, ",\"forgotten\":true");
  if (state != nullptr) at = PutState(at, *state, model);
  at = PutLiteral(at, "}\n");
  buffer->End(at);
}

void TJsonWriter::WriteEnd() {
  char* at = buffer->Room(16);
  buffer->End(PutLiteral(at, "{\"end\":true}\n"));
  buffer->Flush();
  if (buffer->out != nullptr) buffer->out->flush();
}

std::string TJsonWriter::FormatValue(const TObjectState::TValue& value) {
  char number[kDateTimeBound];
  switch (value.typeID) {
    case TType::Double:
      return std::string(number, PutDouble(number, value.real));
    case TType::Float:
      return std::string(number,
                         PutFloat(number, static_cast<float>(value.real)));
    case TType::Long:
    case TType::Short:
    case TType::Int:
    case TType::Char:
      return std::string(number, PutInteger(number, value.integer));
    case TType::String:
      return TextOf(value.text);
    case TType::WString: {
      std::string out(WideTextBound(value.wide.size()), '\0');
      out.resize(static_cast<std::size_t>(
          PutWideText(&out[0], value.wide.data(), value.wide.size()) -
          out.data()));
      return out;
    }
    case TType::DateTime:
      return std::string(number, PutDateTime(number, value.dateTime));
    default:
      return "null";
  }
}

std::string TJsonWriter::FormatName(const std::string& name) {
  return TextOf(name);
}

const TJsonClass* TJsonHead::FindClass(unsigned int classID) const {
  auto found = classes.find(classID);
  return found != classes.end() ? &found->second : nullptr;
}

}  // namespace World
}  // namespace Movra
