// TRelation: the descriptor of one kind of link between objects: its ID and
// name, the class that declared it, how many targets an owner holds (One or
// Many) and whether the targets are aggregated or composed. A copyable value
// owned by its class; it refers to its declaring class and to the Int kind
// without owning either.
#ifndef WORLD_RELATION_H_
#define WORLD_RELATION_H_

#include <string>

#include "World/Export.h"
#include "World/Type.h"

namespace Movra {
namespace World {

class TClass;

class MOVRA_WORLD_EXPORT TRelation {
 public:
  enum TMultiplicity {
    // Relating from the owner's side first unrelates its current targets.
    One = 0,
    // Relating from the owner's side appends.
    Many = 1
  };
  enum TAssociation {
    // The targets outlive the owner: deleting it only unlinks them.
    Aggregation = 0,
    // The targets are parts of the owner: deleting it deletes them too.
    Composition = 1
  };

  // No declaring class, ID 0, empty name, no value kind, One, Aggregation.
  // GetClass and GetType must not be called on it.
  TRelation();
  // The value kind is always the Int kind's singleton.
  TRelation(unsigned int id, std::string name, const TClass& declaringClass,
            TMultiplicity multiplicity, TAssociation association);
  TRelation(const TRelation& other);
  TRelation& operator=(const TRelation& other);
  ~TRelation();

  // The class whose AddRelation or AddBackRelation built the descriptor; a
  // subclass's inherited copy still names the parent.
  const TClass& GetClass() const { return *declaringClass; }
  int GetID() const { return static_cast<int>(id); }
  const std::string& GetName() const { return name; }
  const TType& GetType() const { return *type; }

  // Equality of whole descriptors is equality of names only.
  bool operator==(const TRelation& other) const { return name == other.name; }
  bool operator==(const std::string& otherName) const {
    return name == otherName;
  }
  bool operator==(int otherID) const { return static_cast<int>(id) == otherID; }

  bool IsOne() const { return multiplicity == One; }
  bool IsMany() const { return multiplicity == Many; }
  bool IsAggregation() const { return association == Aggregation; }
  bool IsComposition() const { return association == Composition; }

 private:
  const TClass* declaringClass;
  unsigned int id;
  std::string name;
  TMultiplicity multiplicity;
  TAssociation association;
  const TType* type;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_RELATION_H_
