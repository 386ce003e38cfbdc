/*
 * Builds and copies attribute descriptors, caching the value kind's type ID at construction so
 * that later kind checks need no virtual call.
 */
#include "World/Attribute.h"

namespace Movra {
namespace World {

TAttribute::TAttribute()
    : id(0),
      type(nullptr),
      name(),
      memberOffset(nullptr),
      capacity(0),
      typeID(kNoTypeID) {}

TAttribute::TAttribute(unsigned int attributeID,
                       const std::string& attributeName, const TType& kind,
                       char TObject::*member, unsigned int textCapacity)
    : id(attributeID),
      type(&kind),
      name(attributeName),
      memberOffset(member),
      capacity(0),
      typeID(kind.GetTypeID()) {
  // Other kinds drop the argument: an Int attribute given 12 keeps capacity 0, so FitsGeneric
  // accepts its values at once.
  if (typeID == TType::String || typeID == TType::WString) {
    capacity = textCapacity;
  }
}

TAttribute::TAttribute(const TAttribute& other) = default;
TAttribute& TAttribute::operator=(const TAttribute& other) = default;
TAttribute::~TAttribute() = default;

}  // namespace World
}  // namespace Movra
