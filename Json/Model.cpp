// A document's own model: its class lines given to the store's maker of
// models (TWorldModel::FromSchema) as a world file's schema tables would give
// them, and its objects' states for the texts of unknown capacity.
#include <istream>
#include <iterator>
#include <memory>
#include <string>

#include "World/Json/Json.h"
#include "World/Store/Model.h"
#include "World/Store/Rows.h"

namespace Movra {
namespace World {

namespace {

TFileRelation RelationOf(unsigned int id, const TJsonRelation& relation) {
  TFileRelation row;
  row.id = id;
  row.name = relation.name;
  row.multiplicity = relation.multiplicity;
  row.association = relation.association;
  row.declaringClassID = relation.declaringClassID;
  return row;
}

// The head's model as the schema tables of a world file hold it.
TFileSchema SchemaOf(const TJsonHead& head) {
  TFileSchema schema;
  for (const auto& item : head.classes) {
    const TJsonClass& from = item.second;
    TFileClass& cls = schema.classes[item.first];
    cls.id = item.first;
    cls.name = from.name;
    cls.hasParent = from.hasParent;
    cls.parentID = from.parentID;
    for (const auto& attribute : from.attributes) {
      TFileAttribute& row = cls.attributes[attribute.first];
      row.id = attribute.first;
      row.named = attribute.second.named;
      row.name = attribute.second.name;
      row.typeID = attribute.second.typeID;
      row.typeName = attribute.second.typeName;
      row.capacity = attribute.second.capacity;
    }
    for (const auto& relation : from.relations) {
      cls.relations.emplace(relation.first,
                            RelationOf(relation.first, relation.second));
    }
    for (const auto& relation : from.backRelations) {
      cls.backRelations.emplace(relation.first,
                                RelationOf(relation.first, relation.second));
    }
  }
  return schema;
}

// The model of the document `reader` reads: its head, and the objects it has
// left to read when a text's capacity is to be measured.
std::unique_ptr<TWorldModel> ModelOf(TJsonReader& reader) {
  const TJsonHead& head = reader.GetHead();
  const std::string& name = reader.GetName();
  return TWorldModel::FromSchema(
      SchemaOf(head), head.worldID, head.lastObjectID, name,
      [&reader](const TWorldModel::TStateVisitor& visit) {
        TJsonObject object;
        while (reader.Next(object)) {
          if (object.hasState) {
            visit(object.classID, object.state.data(), object.state.size());
          }
        }
      },
      [&head, &name](unsigned int classID, const std::string& part,
                     const std::string& detail) {
        // The class lines follow the head, one per class in ascending ID.
        const auto at = head.classes.find(classID);
        const std::size_t line = 2 + static_cast<std::size_t>(std::distance(
                                         head.classes.begin(), at));
        throw TJsonError(name, line,
                         "class " + std::to_string(classID) + ", " + part,
                         detail);
      });
}

}  // namespace

std::unique_ptr<TWorldModel> TWorldJson::ReadModel(const void* data,
                                                   std::size_t size,
                                                   const std::string& name) {
  TJsonReader reader(data, size, name);
  return ModelOf(reader);
}

std::unique_ptr<TWorldModel> TWorldJson::ReadModel(std::istream& in,
                                                   const std::string& name) {
  TJsonReader reader(in, name);
  return ModelOf(reader);
}

}  // namespace World
}  // namespace Movra
