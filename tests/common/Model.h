// The sample host model shared by the tests: one host object type holding an
// attribute of each of the nine value kinds, a class descriptor whose factory
// builds it (and can be told to fail), and a meta world whose factory builds
// plain worlds. Every GetClass() call is counted.
#ifndef TESTS_COMMON_MODEL_H_
#define TESTS_COMMON_MODEL_H_

#include <cstdint>
#include <ctime>

#include <World/MovraWorld.h>

namespace Movra {
namespace World {
namespace Testing {

// Attribute IDs of the sample class.
enum : unsigned int {
  kDouble = 1,
  kFloat = 2,
  kLong = 3,
  kShort = 4,
  kInt = 5,
  kChar = 6,
  kString = 7,
  kWide = 8,
  kDate = 9,
};

class TSampleClass;

class TSample : public TObject {
 public:
  TSample(TWorld& owner, unsigned int objectID,
          const TSampleClass& sampleClass);
  ~TSample() override;
  const TClass& GetClass() const override;

  // Exposes the protected relation primitives to tests.
  using TObject::AddBackRelation;
  using TObject::AddRelation;
  using TObject::GetBackRelations;
  using TObject::GetRelations;
  using TObject::RemoveBackRelation;
  using TObject::RemoveRelation;

  void Touch(const std::vector<const void*>& arguments);

  double d = 0;
  float f = 0;
  std::int32_t l = 0;
  short s = 0;
  int i = 0;
  char c = 0;
  char text[32] = {};
  unsigned short wide[16] = {};
  struct tm when = {};

  // Method 1 ("Touch") records its calls here.
  int touched = 0;
  const std::vector<const void*>* lastArguments = nullptr;

  static long getClassCalls;  // GetClass() calls on any sample object
  static long live;           // sample objects alive now
  static long destroyed;      // sample objects destroyed so far

 private:
  const TSampleClass& cls;
};

// A class of sample objects. Constructed as a root class with every sample
// attribute and method 1, or derived from a parent (inheriting them).
class TSampleClass : public TClass {
 public:
  TSampleClass(unsigned int classID, const std::string& className);
  TSampleClass(unsigned int classID, const std::string& className,
               const TSampleClass& parent);
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override;

  mutable int instantiated = 0;
  bool failing = false;  // the factory returns null while set
};

class TSampleMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_MODEL_H_
