#include "World/Attribute.h"

namespace Movra {
namespace World {

TAttribute::TAttribute()
    : id(0), type(nullptr), name(), memberOffset(nullptr) {}

TAttribute::TAttribute(unsigned int attributeID,
                       const std::string& attributeName, const TType& kind,
                       char TObject::*member)
    : id(attributeID), type(&kind), name(attributeName), memberOffset(member) {}

TAttribute::TAttribute(const TAttribute& other) = default;
TAttribute& TAttribute::operator=(const TAttribute& other) = default;
TAttribute::~TAttribute() = default;

}  // namespace World
}  // namespace Movra
