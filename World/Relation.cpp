/*
 * Builds relation descriptors, either blank or tied to a declaring class, and defines how they are
 * copied and destroyed.
 */
#include "World/Relation.h"

#include <utility>

namespace Movra {
namespace World {

TRelation::TRelation()
    : declaringClass(nullptr),
      id(0),
      name(),
      multiplicity(One),
      association(Aggregation),
      type(nullptr) {}

// Stores the address of `declaring`, so GetClass is valid only while that class stays alive and in
// place.
TRelation::TRelation(unsigned int relationID, std::string relationName,
                     const TClass& declaring, TMultiplicity howMany,
                     TAssociation kind)
    : declaringClass(&declaring),
      id(relationID),
      name(),
      multiplicity(howMany),
      association(kind),
      type(&TIntType::GetSingleton()) {
  name = std::move(relationName);
}

// Memberwise copying leaves both descriptors pointing at the same class and value kind.
TRelation::TRelation(const TRelation& other) = default;
TRelation& TRelation::operator=(const TRelation& other) = default;
TRelation::~TRelation() = default;

}  // namespace World
}  // namespace Movra
