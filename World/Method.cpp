/*
 * Builds and copies method descriptors: a method holds its parameters by value, so a copy gets its
 * own list, but the copied parameters point at the same types.
 */
#include "World/Method.h"

namespace Movra {
namespace World {

TParameter::TParameter() : type(nullptr), name() {}

// Stores the address of `kind`, so that type must outlive the parameter and its copies.
TParameter::TParameter(const std::string& parameterName, const TType& kind)
    : type(&kind), name(parameterName) {}

TParameter::TParameter(const TParameter& other) = default;
TParameter& TParameter::operator=(const TParameter& other) = default;
TParameter::~TParameter() = default;

TMethod::TMethod() : parameters(), id(0), name(), callback(nullptr) {}

TMethod::TMethod(unsigned int methodID, const std::string& methodName,
                 TMethodCallback methodCallback)
    : parameters(), id(methodID), name(methodName), callback(methodCallback) {}

TMethod::TMethod(const TMethod& other) = default;
TMethod& TMethod::operator=(const TMethod& other) = default;
TMethod::~TMethod() = default;

const TParameter& TMethod::AddParameter(const std::string& parameterName,
                                        const TType& kind) {
  // Growth may move the stored parameters, which ends references from earlier calls.
  parameters.emplace_back(parameterName, kind);
  return parameters.back();
}

}  // namespace World
}  // namespace Movra
