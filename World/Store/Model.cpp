#include "World/Store/Model.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "World/State.h"
#include "World/Store/Companion.h"
#include "World/Store/Database.h"
#include "World/Store/Format.h"
#include "World/Type.h"

namespace Movra {
namespace World {

using Store::TDatabase;
using Store::TSchema;
using Store::TSchemaAttribute;
using Store::TSchemaClass;
using Store::TStatement;
using Store::TTransaction;

namespace {

// The stand-in of a kind of the host's own that a schema names: its type ID
// and name, and no value (states hold built-in kinds only).
class TFileKind final : public TType {
 public:
  TFileKind(unsigned int kindID, std::string kindName)
      : id(kindID), name(std::move(kindName)) {}
  const std::string& GetName() const override { return name; }
  unsigned int GetTypeID() const override { return id; }
  void Write(void*, const void*) const override {}
  void Read(const void*, void*) const override {}
  bool Compare(const void*, const void*) const override { return true; }

 private:
  unsigned int id;
  std::string name;
};

bool IsText(unsigned int typeID) {
  return typeID == TType::String || typeID == TType::WString;
}

// (class ID, attribute ID).
using TAttributeKey = std::pair<unsigned int, unsigned int>;

}  // namespace

struct TWorldModel::TData {
  std::string path;
  unsigned int worldID = 0;
  unsigned int lastObjectID = 0;
  std::map<unsigned int, TDynamicClass*> classes;
  std::map<std::pair<unsigned int, std::string>, std::unique_ptr<TType>> kinds;
  std::map<unsigned int, std::unique_ptr<TDynamicClass>> standIns;
};

TWorldModel::TWorldModel() : data(new TData) {}
TWorldModel::~TWorldModel() = default;

const std::string& TWorldModel::GetPath() const { return data->path; }
unsigned int TWorldModel::GetWorldID() const { return data->worldID; }
unsigned int TWorldModel::GetLastObjectID() const { return data->lastObjectID; }

TDynamicClass* TWorldModel::FindClass(unsigned int classID) const {
  auto found = data->classes.find(classID);
  return found != data->classes.end() ? found->second : nullptr;
}

TDynamicClass& TWorldModel::Describe(unsigned int classID,
                                     const std::string& name,
                                     const TDynamicClass* parent) {
  std::shared_ptr<TDynamicClass> cls =
      parent == nullptr
          ? std::make_shared<TDynamicClass>(classID, name)
          : std::make_shared<TDynamicClass>(classID, name, *parent,
                                            TDynamicClass::kDescribedParent);
  auto& made = static_cast<TDynamicClass&>(Own(cls));
  data->classes[classID] = &made;
  return made;
}

// Makes the model of a schema: a file's, or one described otherwise. The
// classes are ordered (parents first) when the maker is built, the states
// that set the capacity of texts of unknown capacity are measured one by one,
// and Make builds the classes.
class TModelMaker {
 public:
  // `name` stands for the schema's source in errors; `refuse`, when given,
  // is told first what keeps the schema from being a model.
  TModelMaker(TSchema described, const std::string& sourceName,
              TWorldModel::TRefusal refusal)
      : schema(std::move(described)),
        name(sourceName),
        refuse(std::move(refusal)) {
    Order();
    for (const auto& item : schema) {
      for (const auto& attribute : item.second.attributes) {
        const TSchemaAttribute& row = attribute.second;
        if (row.named && IsText(row.typeID) && row.capacity == 0) {
          unbounded[item.first].insert(attribute.first);
          needed[TAttributeKey(item.first, attribute.first)] = 1;
        }
      }
    }
  }

  // The classes with texts of unknown capacity, and those texts' IDs.
  const std::map<unsigned int, std::set<unsigned int>>& Unbounded() const {
    return unbounded;
  }

  // One state of an object of `classID`: its texts of unknown capacity
  // need room for theirs. A state that does not decode is passed over (it
  // is the load's to refuse).
  void Measure(unsigned int classID, const void* bytes, std::size_t size) {
    auto found = unbounded.find(classID);
    if (found == unbounded.end()) return;
    if (!TObjectState::Decode(bytes, size, contents)) return;
    const TSchemaClass& cls = schema.at(classID);
    for (const TObjectState::TValue& value : contents.attributes) {
      if (found->second.count(value.attributeID) == 0 ||
          value.typeID != cls.attributes.at(value.attributeID).typeID) {
        continue;
      }
      const std::size_t length =
          value.typeID == TType::String ? value.text.size() : value.wide.size();
      unsigned int& need = needed[TAttributeKey(classID, value.attributeID)];
      need = static_cast<unsigned int>(std::min<std::size_t>(
          std::max<std::size_t>(need, length + 1), 0xFFFFFFFFu));
    }
  }

  std::unique_ptr<TWorldModel> Make(const std::string& path,
                                    unsigned int worldID,
                                    unsigned int lastObjectID) {
    Inherit();
    std::unique_ptr<TWorldModel> model(new TWorldModel);
    model->data->path = path;
    model->data->worldID = worldID;
    model->data->lastObjectID = lastObjectID;
    for (unsigned int classID : order) Build(*model, classID);
    for (unsigned int classID : order) Relate(*model, classID);
    return model;
  }

 private:
  [[noreturn]] void Fail(unsigned int classID, const std::string& part,
                         const std::string& detail) const {
    if (refuse) refuse(classID, part, detail);
    throw TWorldFileError(TWorldFileError::Corrupt, name, detail);
  }

  // The classes, parents before their children; a parent the schema does
  // not describe, or parents in a cycle, is corrupt.
  void Order() {
    std::set<unsigned int> placed;
    for (const auto& item : schema) {
      std::vector<unsigned int> chain;
      std::set<unsigned int> seen;
      for (unsigned int at = item.first; placed.count(at) == 0;) {
        if (!seen.insert(at).second) {
          Fail(item.first, "parent",
               "the parents of class " + std::to_string(item.first) +
                   " form a cycle");
        }
        chain.push_back(at);
        const TSchemaClass& cls = schema.at(at);
        if (!cls.hasParent) break;
        if (schema.count(cls.parentID) == 0) {
          Fail(at, "parent",
               "class " + std::to_string(at) + " names the parent " +
                   std::to_string(cls.parentID) +
                   ", which the schema does not describe");
        }
        at = cls.parentID;
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (placed.insert(*it).second) order.push_back(*it);
      }
    }
  }

  // The row of attribute `attributeID` in `cls`'s parent when the class
  // inherits it as it is, or null.
  const TSchemaAttribute* Inherited(const TSchemaClass& cls,
                                    unsigned int attributeID) const {
    if (!cls.hasParent) return nullptr;
    const TSchemaClass& parent = schema.at(cls.parentID);
    auto row = parent.attributes.find(attributeID);
    if (row == parent.attributes.end() || !row->second.named ||
        !(row->second == cls.attributes.at(attributeID))) {
      return nullptr;
    }
    return &row->second;
  }

  // Where a parent passes a text of unknown capacity on, the parent's text
  // needs what the largest need of the classes that inherit it is.
  void Inherit() {
    if (unbounded.empty()) return;
    // Children before parents: the reverse of the order.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const TSchemaClass& cls = schema.at(*it);
      for (const auto& attribute : cls.attributes) {
        auto need = needed.find(TAttributeKey(*it, attribute.first));
        if (need == needed.end() || !Inherited(cls, attribute.first)) {
          continue;
        }
        unsigned int& parentNeed =
            needed[TAttributeKey(cls.parentID, attribute.first)];
        parentNeed = std::max(parentNeed, need->second);
      }
    }
  }

  const TType& KindOf(TWorldModel& model, const TSchemaAttribute& row) {
    if (const TType* builtIn = TType::FindBuiltIn(row.typeID)) {
      return *builtIn;
    }
    std::unique_ptr<TType>& kind =
        model.data->kinds[std::make_pair(row.typeID, row.typeName)];
    if (!kind) kind.reset(new TFileKind(row.typeID, row.typeName));
    return *kind;
  }

  void Build(TWorldModel& model, unsigned int classID) {
    const TSchemaClass& described = schema.at(classID);
    TDynamicClass& cls = model.Describe(
        classID, described.name,
        described.hasParent ? model.FindClass(described.parentID) : nullptr);
    for (const auto& attribute : described.attributes) {
      const TSchemaAttribute& row = attribute.second;
      // Data kept for another model: unknown to every class.
      if (!row.named) continue;
      if (Inherited(described, attribute.first) != nullptr &&
          cls.AddInheritedAttribute(attribute.first).GetID() ==
              attribute.first) {
        continue;
      }
      unsigned int capacity = 1;  // a kind of the host's own: no value
      if (IsText(row.typeID)) {
        capacity = row.capacity != 0
                       ? row.capacity
                       : needed.at(TAttributeKey(classID, attribute.first));
      } else if (TType::FindBuiltIn(row.typeID) != nullptr) {
        capacity = 0;
      }
      const TAttribute& added = cls.AddAttribute(attribute.first, row.name,
                                                 KindOf(model, row), capacity);
      if (added.GetID() != attribute.first) {
        Fail(classID, "attribute " + std::to_string(attribute.first),
             "attribute " + std::to_string(attribute.first) + " of class " +
                 std::to_string(classID) +
                 " cannot be laid out (a capacity of " +
                 std::to_string(capacity) + ")");
      }
    }
  }

  void Relate(TWorldModel& model, unsigned int classID) {
    TDynamicClass& cls = *model.FindClass(classID);
    for (const auto& relation : schema.at(classID).relations) {
      const Store::TSchemaRelation& row = relation.second;
      const bool back = relation.first.first != 0;
      if (row.multiplicity > 1 || row.association > 1) {
        Fail(classID,
             (back ? "back relation " : "relation ") +
                 std::to_string(relation.first.second),
             (back ? "back relation " : "relation ") +
                 std::to_string(relation.first.second) + " of class " +
                 std::to_string(classID) +
                 " has an invalid multiplicity or association");
      }
      const TRelation descriptor(
          relation.first.second, row.name,
          DeclaringClass(model, row.declaringClassID),
          row.multiplicity == 1 ? TRelation::Many : TRelation::One,
          row.association == 1 ? TRelation::Composition
                               : TRelation::Aggregation);
      if (back) {
        cls.AddBackRelation(descriptor);
      } else {
        cls.AddRelation(descriptor);
      }
    }
  }

  const TClass& DeclaringClass(TWorldModel& model, unsigned int classID) {
    if (TDynamicClass* cls = model.FindClass(classID)) return *cls;
    std::unique_ptr<TDynamicClass>& standIn = model.data->standIns[classID];
    if (!standIn) standIn.reset(new TDynamicClass(classID, std::string()));
    return *standIn;
  }

  TSchema schema;
  std::string name;
  TWorldModel::TRefusal refuse;
  std::vector<unsigned int> order;
  std::map<unsigned int, std::set<unsigned int>> unbounded;
  std::map<TAttributeKey, unsigned int> needed;
  TObjectState::TContents contents;
};

namespace {

// The model of the file `db` holds: its schema, and the states of the
// classes that have texts of unknown capacity.
std::unique_ptr<TWorldModel> ReadFileModel(TDatabase& db) {
  db.CheckFormat(false);
  TTransaction snapshot(db, "BEGIN");
  TSchema schema = Store::ReadSchema(db);
  const Store::TWorldRow row = Store::ReadWorldRow(db);
  // The database tells a corrupt file from one cut short.
  TModelMaker maker(
      std::move(schema), db.GetPath(),
      [&db](unsigned int, const std::string&, const std::string& detail) {
        db.Fail(TWorldFileError::Corrupt, detail);
      });
  if (!maker.Unbounded().empty()) {
    TStatement states(db, "SELECT state FROM objects WHERE class_id = ?1");
    for (const auto& item : maker.Unbounded()) {
      states.Bind(1, static_cast<std::int64_t>(item.first));
      while (states.Step()) {
        if (states.IsNull(0)) continue;
        std::size_t size = 0;
        const void* bytes = states.Blob(0, size);
        maker.Measure(item.first, bytes, size);
      }
      states.Reset();
    }
  }
  snapshot.Commit();
  return maker.Make(db.GetPath(), row.worldID, row.lastObjectID);
}

}  // namespace

namespace Store {

TSchema SchemaOf(const TFileSchema& described) {
  TSchema schema;
  for (const auto& item : described.classes) {
    const TFileClass& from = item.second;
    TSchemaClass& cls = schema[item.first];
    cls.name = from.name;
    cls.hasParent = from.hasParent;
    cls.parentID = from.parentID;
    for (const auto& attribute : from.attributes) {
      TSchemaAttribute& row = cls.attributes[attribute.first];
      row.named = attribute.second.named;
      row.name = attribute.second.name;
      row.typeID = attribute.second.typeID;
      row.typeName = attribute.second.typeName;
      row.capacity = attribute.second.capacity;
    }
    for (unsigned int direction = 0; direction < 2; ++direction) {
      for (const auto& relation :
           direction == 0 ? from.relations : from.backRelations) {
        Store::TSchemaRelation& row =
            cls.relations[std::make_pair(direction, relation.first)];
        row.name = relation.second.name;
        row.multiplicity = relation.second.multiplicity;
        row.association = relation.second.association;
        row.declaringClassID = relation.second.declaringClassID;
      }
    }
  }
  return schema;
}

std::unique_ptr<TWorldModel> MakeModel(TSchema schema, unsigned int worldID,
                                       unsigned int lastObjectID,
                                       const std::string& name,
                                       const TWorldModel::TStateSource& states,
                                       const TWorldModel::TRefusal& refuse) {
  TModelMaker maker(std::move(schema), name, refuse);
  if (states && !maker.Unbounded().empty()) {
    states([&maker](unsigned int classID, const void* state, std::size_t size) {
      maker.Measure(classID, state, size);
    });
  }
  return maker.Make(name, worldID, lastObjectID);
}

}  // namespace Store

std::unique_ptr<TWorldModel> TWorldModel::FromSchema(
    const TFileSchema& described, unsigned int worldID,
    unsigned int lastObjectID, const std::string& name,
    const TStateSource& states, const TRefusal& refuse) {
  return Store::MakeModel(Store::SchemaOf(described), worldID, lastObjectID,
                          name, states, refuse);
}

std::unique_ptr<TWorldModel> TWorldFile::ReadModel(const std::string& path) {
  TDatabase db(path, TDatabase::kRead);
  return ReadFileModel(db);
}

std::unique_ptr<TWorldModel> TWorldFile::ReadModelImage(
    const void* data, std::size_t size, const std::string& name) {
  TDatabase db(name, data, size);
  return ReadFileModel(db);
}

}  // namespace World
}  // namespace Movra
