// TMethod and TParameter: descriptors of a class's late-bound operations.
// A method carries an ordered list of typed parameters (metadata for hosts;
// the library never consults it) and the host member function that runs it.
// Both are copyable values; a class owns its methods, a method its parameters.
#ifndef WORLD_METHOD_H_
#define WORLD_METHOD_H_

#include <string>
#include <vector>

#include "World/Export.h"
#include "World/Object.h"
#include "World/Type.h"

namespace Movra {
namespace World {

class MOVRA_WORLD_EXPORT TParameter {
 public:
  // No value kind, empty name: a placeholder only.
  TParameter();
  TParameter(const std::string& name, const TType& type);
  TParameter(const TParameter& other);
  TParameter& operator=(const TParameter& other);
  ~TParameter();

  const std::string& GetName() const { return name; }
  // REQUIRES: not a default-constructed parameter.
  const TType& GetType() const { return *type; }

 private:
  const TType* type;
  std::string name;
};

class MOVRA_WORLD_EXPORT TMethod {
 public:
  // No parameters, ID 0, empty name, no callback: a placeholder only.
  TMethod();
  // The parameter list starts empty.
  TMethod(unsigned int id, const std::string& name, TMethodCallback callback);
  TMethod(const TMethod& other);
  TMethod& operator=(const TMethod& other);
  ~TMethod();

  unsigned int GetID() const { return id; }
  const std::string& GetName() const { return name; }

  // Appends a parameter and returns the stored one. The reference stays valid
  // until the next AddParameter on this method, an assignment to it, or its
  // destruction.
  const TParameter& AddParameter(const std::string& name, const TType& type);
  unsigned int GetParameterCount() const {
    return static_cast<unsigned int>(parameters.size());
  }
  // REQUIRES: index < GetParameterCount().
  const TParameter& GetParameterByIndex(unsigned int index) const {
    return parameters[index];
  }

  // Calls the callback on `object` with `arguments`, exactly as given: the
  // number and kinds of the arguments are not checked and no observer is
  // told. A method without a callback does nothing.
  // REQUIRES: an object of a class that has the callback's member function.
  void Execute(TObject* object,
               const std::vector<const void*>& arguments) const {
    if (callback != nullptr) (object->*callback)(arguments);
  }

 private:
  std::vector<TParameter> parameters;
  unsigned int id;
  std::string name;
  TMethodCallback callback;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_METHOD_H_
