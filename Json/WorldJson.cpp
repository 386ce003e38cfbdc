#include <algorithm>
#include <istream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "World/Attribute.h"
#include "World/Class.h"
#include "World/Internal.h"
#include "World/Json/Json.h"
#include "World/Json/State.h"
#include "World/Keeper.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/Store/Store.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

using namespace Json;

// --------------------------------------------------------------- TJsonError

struct TJsonError::TText {
  std::string name;
  std::string field;
  std::string detail;
};

namespace {

std::string ErrorMessage(const std::string& name, std::size_t line,
                         const std::string& field, const std::string& detail) {
  std::string message = name;
  if (line != 0) message += ":" + std::to_string(line);
  message += ": ";
  if (!field.empty()) message += field + ": ";
  return message + detail;
}

}  // namespace

TJsonError::TJsonError(const std::string& name, std::size_t errorLine,
                       const std::string& field, const std::string& detail)
    : std::runtime_error(ErrorMessage(name, errorLine, field, detail)),
      line(errorLine),
      text(std::make_shared<const TText>(TText{name, field, detail})) {}

TJsonError::TJsonError(const TJsonError& other) noexcept = default;
TJsonError& TJsonError::operator=(const TJsonError& other) noexcept = default;
TJsonError::~TJsonError() = default;

const std::string& TJsonError::GetName() const { return text->name; }
const std::string& TJsonError::GetField() const { return text->field; }
const std::string& TJsonError::GetDetail() const { return text->detail; }

namespace {

// ------------------------------------------------------------------ export

// The keeper and whether a lazy world file is registered with `world`.
// Reading the list changes nothing; it is only open through a non-const
// world.
TObjectKeeper* FindKeeper(const TWorld& world, bool& lazy) {
  TObjectKeeper* found = nullptr;
  lazy = false;
  for (IWorldObserver* observer :
       const_cast<TWorld&>(world).GetAllObservers()) {
    if (observer == nullptr) continue;
    if (found == nullptr) {
      auto* keeper = dynamic_cast<TObjectKeeper*>(observer);
      if (keeper != nullptr && keeper->GetWorld() == &world) found = keeper;
    }
    auto* binding = dynamic_cast<TLazyWorldFile*>(observer);
    if (binding != nullptr && binding->GetWorld() == &world) lazy = true;
  }
  return found;
}

void AddRelations(std::map<unsigned int, TJsonRelation>& into,
                  const std::map<unsigned int, TRelation>& relations) {
  for (const auto& item : relations) {
    TJsonRelation relation;
    relation.name = item.second.GetName();
    relation.multiplicity = item.second.IsMany() ? 1 : 0;
    relation.association = item.second.IsComposition() ? 1 : 0;
    relation.declaringClassID = item.second.GetClass().GetID();
    into.emplace(item.first, std::move(relation));
  }
}

// The schema of `cls` and its ancestors, unless the head has it, as a world
// file's save writes it.
void AddClass(TJsonHead& head, const TClass& cls) {
  for (const TClass* at = &cls; at != nullptr; at = at->GetParentClass()) {
    if (head.classes.count(at->GetID()) != 0) return;
    TJsonClass& entry = head.classes[at->GetID()];
    entry.name = at->GetName();
    if (const TClass* parent = at->GetParentClass()) {
      entry.hasParent = true;
      entry.parentID = parent->GetID();
    }
    for (const auto& item : at->GetAllAttributes()) {
      TJsonAttribute attribute;
      attribute.name = item.second.GetName();
      attribute.typeID = item.second.GetTypeID();
      attribute.typeName = item.second.GetType().GetName();
      attribute.capacity = item.second.GetCapacity();
      entry.attributes.emplace(item.first, std::move(attribute));
    }
    AddRelations(entry.relations, at->GetAllRelations());
    AddRelations(entry.backRelations, at->GetAllBackRelations());
  }
}

// Adds the attributes of a state that its class lacks in the head, as
// attributes known only from the data. False when the bytes are not a
// valid state of `classID`.
bool AddDataAttributes(TJsonHead& head, unsigned int classID, const void* data,
                       std::size_t size, TParsedState& state) {
  if (!ParseState(data, size, state, nullptr) || state.classID != classID) {
    return false;
  }
  auto found = head.classes.find(classID);
  if (found == head.classes.end()) return true;
  for (const TStateEntry& entry : state.attributes) {
    if (found->second.attributes.count(entry.attributeID) != 0) continue;
    TJsonAttribute attribute;
    attribute.named = false;
    attribute.typeID = entry.kind;
    if (const TType* kind = TType::FindBuiltIn(entry.kind)) {
      attribute.typeName = kind->GetName();
    }
    found->second.attributes.emplace(entry.attributeID, std::move(attribute));
  }
  return true;
}

}  // namespace

namespace Json {

// Writes live objects read in place: their attributes through their
// descriptors and their stores as they are, the same state a capture makes,
// without making its bytes.
class TExporter {
 public:
  explicit TExporter(TJsonWriter& output) : writer(output) {}

  void WriteLive(const TObject& object) {
    const TClass& cls = object.GetClass();
    if (&cls != lastClass || declared != cls.GetAllAttributes().size()) {
      attributes.clear();
      for (const auto& item : cls.GetAllAttributes()) {
        // A capture holds the built-in kinds only.
        if (item.second.GetTypeID() <= TType::DateTime) {
          attributes.push_back(&item.second);
        }
      }
      lastClass = &cls;
      declared = cls.GetAllAttributes().size();
    }
    state.classID = cls.GetID();
    state.attributes.resize(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      Read(*attributes[i], object, state.attributes[i]);
    }
    state.relations.clear();
    state.targets.clear();
    for (const auto& entry : object.GetAllRelatedIDs()) {
      state.relations.push_back(
          {entry.first, state.targets.size(), entry.second.size()});
      state.targets.insert(state.targets.end(), entry.second.begin(),
                           entry.second.end());
    }
    state.backRelations.assign(object.GetAllBackRelatedIDs().begin(),
                               object.GetAllBackRelatedIDs().end());
    owners.clear();
    object.GetWorld().GetExtraOwners(object.GetID(), owners);
    state.extraOwners.assign(owners.begin(), owners.end());
    writer.WriteState(object.GetID(), cls.GetID(), false, &state);
  }

 private:
  // The entry of one attribute, as a capture reads it.
  static void Read(const TAttribute& a, const TObject& object,
                   TStateEntry& entry) {
    entry.attributeID = a.GetID();
    entry.kind = a.GetTypeID();
    entry.units = nullptr;
    entry.bits = 0;
    switch (entry.kind) {
      case TType::Double:
        std::memcpy(&entry.bits, a.GetDataPointer(object), 8);
        break;
      case TType::Float: {
        std::uint32_t bits;
        std::memcpy(&bits, a.GetDataPointer(object), 4);
        entry.bits = bits;
        break;
      }
      case TType::Long:
        entry.bits = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(a.ReadLong(&object)));
        break;
      case TType::Int:
        entry.bits = static_cast<std::uint32_t>(a.ReadInt(&object));
        break;
      case TType::Short:
        entry.bits = static_cast<std::uint16_t>(a.ReadShort(&object));
        break;
      case TType::Char:
        entry.bits = static_cast<unsigned char>(a.ReadChar(&object));
        break;
      case TType::String: {
        const char* text = a.ReadString(&object);
        entry.text = reinterpret_cast<const unsigned char*>(text);
        entry.length =
            static_cast<std::uint32_t>(TextLength(text, a.GetCapacity()));
        break;
      }
      case TType::WString: {
        const unsigned short* units = a.ReadWideString(&object);
        entry.units = units;
        entry.text = nullptr;
        entry.length =
            static_cast<std::uint32_t>(TextLength(units, a.GetCapacity()));
        break;
      }
      case TType::DateTime: {
        const struct tm& t = a.ReadDateTime(&object);
        const int fields[9] = {t.tm_sec,  t.tm_min,  t.tm_hour,
                               t.tm_mday, t.tm_mon,  t.tm_year,
                               t.tm_wday, t.tm_yday, t.tm_isdst};
        std::memcpy(entry.fields, fields, sizeof fields);
        break;
      }
    }
  }

  TJsonWriter& writer;
  const TClass* lastClass = nullptr;
  std::size_t declared = 0;
  std::vector<const TAttribute*> attributes;
  TParsedState state;
  std::vector<std::pair<unsigned int, unsigned int>> owners;
};

}  // namespace Json

namespace {

void ExportTo(TJsonWriter& writer, const TWorld& world,
              const TObjectKeeper* keeper) {
  bool lazy = false;
  TObjectKeeper* registered = FindKeeper(world, lazy);
  if (lazy) {
    throw TJsonError("world " + std::to_string(world.GetID()), 0, "",
                     "the world is bound to a lazy world file, which holds "
                     "its forgotten objects' states: save it and export the "
                     "file");
  }
  if (keeper == nullptr) keeper = registered;

  TJsonHead head;
  head.worldID = world.GetID();
  head.lastObjectID = world.GetLastObjectID();
  for (const auto& item : world.GetMetaWorld().GetClasses()) {
    AddClass(head, *item.second);
  }
  // The classes of live objects the meta world lacks, and the attributes
  // that states hold beyond their classes'.
  TParsedState parsed;
  std::string bytes;
  const TClass* last = nullptr;
  const auto& objects = world.GetAllObjects();
  const auto& forgotten = world.GetForgottenObjects();
  for (const auto& item : objects) {
    const TClass& cls = item.second->GetClass();
    if (&cls != last) {
      AddClass(head, cls);
      last = &cls;
    }
    const char* kept = nullptr;
    std::size_t keptSize = 0;
    if (keeper != nullptr && keeper->FindUnknown(item.first, kept, keptSize)) {
      bytes.clear();
      TObjectState::Capture(*item.second, std::string(kept, keptSize), bytes);
      AddDataAttributes(head, cls.GetID(), bytes.data(), bytes.size(), parsed);
    }
  }
  if (keeper != nullptr) {
    for (const auto& item : forgotten) {
      const char* data = nullptr;
      std::size_t size = 0;
      if (keeper->Find(item.first, data, size)) {
        AddDataAttributes(head, item.second, data, size, parsed);
      }
    }
  }

  writer.WriteHead(head);
  TExporter live(writer);
  auto l = objects.begin();
  auto f = forgotten.begin();
  std::string unknown;
  while (l != objects.end() || f != forgotten.end()) {
    if (f == forgotten.end() || (l != objects.end() && l->first < f->first)) {
      const TObject& object = *l->second;
      const char* kept = nullptr;
      std::size_t keptSize = 0;
      if (keeper != nullptr && keeper->FindUnknown(l->first, kept, keptSize)) {
        // With the attributes its class does not declare, as a save writes
        // them.
        bytes.clear();
        unknown.assign(kept, keptSize);
        TObjectState::Capture(object, unknown, bytes);
        writer.WriteObject(l->first, object.GetClass().GetID(), false,
                           bytes.data(), bytes.size());
      } else {
        live.WriteLive(object);
      }
      ++l;
      continue;
    }
    const char* data = nullptr;
    std::size_t size = 0;
    // A kept state that is not a valid one of the object's class, which the
    // keeper would drop at the recall, is written as no state.
    if (keeper == nullptr || !keeper->Find(f->first, data, size) ||
        !writer.WriteObject(f->first, f->second, true, data, size)) {
      writer.WriteObject(f->first, f->second, true, nullptr, 0);
    }
    ++f;
  }
  writer.WriteEnd();
}

}  // namespace

void TWorldJson::Export(const TWorld& world, std::ostream& out,
                        const TObjectKeeper* keeper) {
  TJsonWriter writer(out);
  ExportTo(writer, world, keeper);
}

std::string TWorldJson::Export(const TWorld& world,
                               const TObjectKeeper* keeper) {
  std::string out;
  TJsonWriter writer(out);
  ExportTo(writer, world, keeper);
  return out;
}

// ------------------------------------------------------------------ import

namespace {

// What the document's model has that the meta world does not describe the
// same way, by class.
struct TClassDifference {
  std::string name;
  std::size_t objects = 0;
  std::set<unsigned int> unknown, mismatched, added, unknownRelations,
      addedRelations;
  std::size_t dropped = 0;
};

void CompareModel(const TJsonHead& head, const TMetaWorld& meta,
                  std::map<unsigned int, TClassDifference>& differences) {
  const auto& classes = meta.GetClasses();
  for (const auto& item : head.classes) {
    auto found = classes.find(item.first);
    if (found == classes.end()) continue;
    const TClass& cls = *found->second;
    TClassDifference& entry = differences[item.first];
    entry.name = item.second.name;
    const auto& declared = cls.GetAllAttributes();
    for (const auto& attribute : item.second.attributes) {
      auto match = declared.find(attribute.first);
      if (match == declared.end()) {
        entry.unknown.insert(attribute.first);
      } else if (match->second.GetTypeID() != attribute.second.typeID) {
        entry.mismatched.insert(attribute.first);
      }
    }
    for (const auto& attribute : declared) {
      if (item.second.attributes.count(attribute.first) == 0) {
        entry.added.insert(attribute.first);
      }
    }
    const auto compare = [&](const std::map<unsigned int, TJsonRelation>& file,
                             const std::map<unsigned int, TRelation>& model) {
      for (const auto& relation : file) {
        if (model.count(relation.first) == 0) {
          entry.unknownRelations.insert(relation.first);
        }
      }
      for (const auto& relation : model) {
        if (file.count(relation.first) == 0) {
          entry.addedRelations.insert(relation.first);
        }
      }
    };
    compare(item.second.relations, cls.GetAllRelations());
    compare(item.second.backRelations, cls.GetAllBackRelations());
  }
}

TWorldFileReport BuildReport(
    const std::map<unsigned int, TClassDifference>& differences,
    std::size_t forgottenLoadedLive) {
  TWorldFileReport report;
  report.forgottenLoadedLive = forgottenLoadedLive;
  for (const auto& item : differences) {
    const TClassDifference& entry = item.second;
    if (entry.unknown.empty() && entry.mismatched.empty() &&
        entry.added.empty() && entry.unknownRelations.empty() &&
        entry.addedRelations.empty() && entry.dropped == 0) {
      continue;
    }
    TWorldFileReport::TClassReport out;
    out.classID = item.first;
    out.name = entry.name;
    out.objects = entry.objects;
    out.unknownAttributes.assign(entry.unknown.begin(), entry.unknown.end());
    out.mismatchedAttributes.assign(entry.mismatched.begin(),
                                    entry.mismatched.end());
    out.newAttributes.assign(entry.added.begin(), entry.added.end());
    out.unknownRelations.assign(entry.unknownRelations.begin(),
                                entry.unknownRelations.end());
    out.newRelations.assign(entry.addedRelations.begin(),
                            entry.addedRelations.end());
    out.droppedValues = entry.dropped;
    report.classes.push_back(std::move(out));
  }
  return report;
}

std::string Quoted(const std::string& name) {
  return TJsonWriter::FormatName(name);
}

// The objects read so far, not filed yet: dropped again when the import
// fails.
class TPending {
 public:
  TPending(TWorld& home, TObjectKeeper* objectKeeper)
      : world(home), keeper(objectKeeper) {}
  ~TPending() {
    for (TObject* object : built) {
      if (object == nullptr) continue;
      world.SetExtraOwners(object->GetID(), {});
      delete object;
    }
    if (filed) return;
    for (unsigned int id : kept) keeper->Drop(id);
  }
  TPending(const TPending&) = delete;
  TPending& operator=(const TPending&) = delete;

  // Built by the factory, not filed.
  void Add(std::unique_ptr<TObject> object) {
    Room(built);
    built.push_back(object.release());
  }
  void Forgotten(unsigned int id, unsigned int classID, std::string state,
                 bool hasState) {
    Room(forgotten);
    forgotten.push_back({id, classID, std::move(state), hasState});
  }
  void KeepUnknown(unsigned int id, std::string entries) {
    Room(unknown);
    unknown.emplace_back(id, std::move(entries));
  }

  // Gives the keeper the states of the forgotten objects; then files
  // everything, announces the live objects and hands the keeper their
  // unknown attributes, as a world file's load does.
  void Commit(unsigned int lastObjectID) {
    for (TState& entry : forgotten) {
      if (!entry.hasState) continue;
      Room(kept);
      keeper->Keep(entry.id, entry.state.data(), entry.state.size());
      kept.push_back(entry.id);
      std::string().swap(entry.state);
    }
    world.RaiseLastObjectID(lastObjectID);
    filed = true;
    for (TObject*& object : built) {
      world.SwapObject(object);
      object = nullptr;
    }
    for (const TState& entry : forgotten) {
      world.CreateForgottenObject(entry.classID, entry.id);
    }
    Announce();
    for (const auto& entry : unknown) {
      keeper->KeepUnknown(entry.first, entry.second.data(),
                          entry.second.size());
    }
  }

 private:
  struct TState {
    unsigned int id;
    unsigned int classID;
    std::string state;
    bool hasState;
  };

  template <class T>
  static void Room(std::vector<T>& items) {
    if (items.size() == items.capacity()) {
      items.reserve(2 * items.capacity() + 64);
    }
  }

  // OnCreateObject for each live object, in ascending ID; an object that an
  // observer has deleted meanwhile is not announced further.
  void Announce() {
    auto& observers = world.GetAllObservers();
    if (observers.empty()) return;
    std::vector<std::pair<unsigned int, TObject*>> objects(
        world.GetAllObjects().begin(), world.GetAllObjects().end());
    for (const auto& entry : objects) {
      for (std::size_t i = 0; i < observers.size(); ++i) {
        if (world.GetObjectByID(entry.first) != entry.second) break;
        if (observers[i] != nullptr) {
          observers[i]->OnCreateObject(world, *entry.second);
        }
      }
    }
  }

  TWorld& world;
  TObjectKeeper* keeper;
  std::vector<TObject*> built;
  std::vector<TState> forgotten;
  std::vector<unsigned int> kept;
  std::vector<std::pair<unsigned int, std::string>> unknown;
  bool filed = false;
};

// Checks the values of a state against the class that will hold them:
// every attribute the class declares must have its kind, every text must fit
// its member. Returns the number of attributes the class does not declare.
std::size_t CheckValues(const TParsedState& state, const TClass& cls,
                        const TJsonClass* model, const TJsonReader& reader,
                        const TJsonObject& object) {
  std::size_t unknown = 0;
  const auto& declared = cls.GetAllAttributes();
  auto next = declared.begin();
  for (const TStateEntry& entry : state.attributes) {
    while (next != declared.end() && next->first < entry.attributeID) ++next;
    if (next == declared.end() || next->first != entry.attributeID) {
      ++unknown;
      continue;
    }
    const TAttribute& attribute = next->second;
    const unsigned int kind = attribute.GetTypeID();
    const unsigned int capacity = attribute.GetCapacity();
    const bool text = kind == TType::String || kind == TType::WString;
    if (kind == entry.kind &&
        (!text || (capacity != 0 && entry.length < capacity))) {
      continue;
    }
    std::string field = "attribute " + std::to_string(entry.attributeID);
    if (model != nullptr) {
      auto found = model->attributes.find(entry.attributeID);
      if (found != model->attributes.end() && found->second.named) {
        field += " " + Quoted(found->second.name);
      }
    }
    field += " of object " + std::to_string(object.id);
    const TType* given = TType::FindBuiltIn(entry.kind);
    if (kind != entry.kind) {
      throw TJsonError(reader.GetName(), object.line, field,
                       "a value of the wrong kind: class " +
                           std::to_string(cls.GetID()) + " " +
                           Quoted(cls.GetName()) + " holds " +
                           attribute.GetType().GetName() + ", not " +
                           (given != nullptr ? given->GetName() : "?"));
    }
    if (capacity == 0) {
      throw TJsonError(reader.GetName(), object.line, field,
                       "a text for a member of unknown capacity (define the "
                       "attribute from its member)");
    }
    throw TJsonError(reader.GetName(), object.line, field,
                     "a text too long: " + std::to_string(entry.length) +
                         (kind == TType::String ? " characters" : " units") +
                         ", and the member holds " +
                         std::to_string(capacity - 1) + " with its terminator");
  }
  return unknown;
}

}  // namespace

TWorldFileReport TWorldJson::Import(TWorld& world, TJsonReader& reader,
                                    TObjectKeeper* keeper) {
  if (world.GetObjectCount() != 0 || !world.GetForgottenObjects().empty()) {
    throw TJsonError(reader.GetName(), 0, "",
                     "the world holds objects: an import needs an empty one");
  }
  if (keeper == nullptr) {
    bool lazy = false;
    keeper = FindKeeper(world, lazy);
  }
  const TJsonHead& head = reader.GetHead();
  const TMetaWorld& meta = world.GetMetaWorld();
  const auto& classes = meta.GetClasses();
  std::map<unsigned int, TClassDifference> differences;
  CompareModel(head, meta, differences);

  TPending pending(world, keeper);
  unsigned int maxID = 0;
  std::size_t loadedLive = 0;
  TJsonObject object;
  TParsedState state;
  TObjectState::TReport report;
  std::string unknown;
  std::string error;
  unsigned int lastClassID = 0;
  const TClass* cls = nullptr;
  const TJsonClass* model = nullptr;
  TClassDifference* difference = nullptr;
  while (reader.Next(object)) {
    if (cls == nullptr || object.classID != lastClassID) {
      auto found = classes.find(object.classID);
      model = head.FindClass(object.classID);
      if (found == classes.end()) {
        throw TJsonError(
            reader.GetName(), object.line,
            "class of object " + std::to_string(object.id),
            "class " + std::to_string(object.classID) +
                (model != nullptr ? " " + Quoted(model->name) : std::string()) +
                " is not in the meta world");
      }
      cls = found->second;
      lastClassID = object.classID;
      difference = &differences[object.classID];
      if (difference->name.empty() && model != nullptr) {
        difference->name = model->name;
      }
    }
    ++difference->objects;
    maxID = object.id;
    const bool live =
        !object.forgotten || (object.hasState && keeper == nullptr);
    if (!live) {
      // Kept whole for its recall: checked here as a restore would.
      if (object.hasState) {
        ParseState(object.state.data(), object.state.size(), state, nullptr);
        CheckValues(state, *cls, model, reader, object);
      }
      pending.Forgotten(object.id, object.classID, std::move(object.state),
                        object.hasState);
      continue;
    }
    if (object.forgotten) ++loadedLive;
    std::unique_ptr<TObject> built(cls->InstantiateObject(world, object.id));
    if (!built || built->GetID() != object.id) {
      throw TJsonError(reader.GetName(), object.line,
                       "class of object " + std::to_string(object.id),
                       "the factory of class " + std::to_string(cls->GetID()) +
                           " built no object " + std::to_string(object.id));
    }
    if (object.hasState) {
      const bool restored = TObjectState::Restore(
          *built, object.state.data(), object.state.size(), &report,
          keeper != nullptr ? &unknown : nullptr, &error,
          TObjectState::Outside);
      if (!restored || !report.mismatched.empty() ||
          !report.oversized.empty() || !report.unbounded.empty()) {
        // A value the object cannot hold: the error names it.
        world.SetExtraOwners(object.id, {});
        if (restored) {
          ParseState(object.state.data(), object.state.size(), state, nullptr);
          CheckValues(state, *cls, model, reader, object);
        }
        throw TJsonError(reader.GetName(), object.line,
                         "object " + std::to_string(object.id),
                         "the state does not restore: " + error);
      }
      if (!report.unknown.empty()) {
        if (keeper != nullptr) {
          pending.KeepUnknown(object.id, unknown);
        } else {
          difference->dropped += report.unknown.size();
        }
      }
    }
    pending.Add(std::move(built));
  }

  pending.Commit(std::max(head.lastObjectID, maxID));
  return BuildReport(differences, loadedLive);
}

TWorldFileReport TWorldJson::Import(TWorld& world, std::istream& in,
                                    const std::string& name,
                                    TObjectKeeper* keeper) {
  TJsonReader reader(in, name);
  return Import(world, reader, keeper);
}

TWorldFileReport TWorldJson::Import(TWorld& world, const void* data,
                                    std::size_t size, const std::string& name,
                                    TObjectKeeper* keeper) {
  TJsonReader reader(data, size, name);
  return Import(world, reader, keeper);
}

}  // namespace World
}  // namespace Movra
