// The sample host model shared by the tests: one host object type holding an
// attribute of each of the nine value kinds, a class descriptor whose factory
// builds it (and can be told to fail), and a meta world whose factory builds
// plain worlds. Every GetClass() call is counted.
#ifndef TESTS_COMMON_MODEL_H_
#define TESTS_COMMON_MODEL_H_

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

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
// attribute (defined from its member, so the texts' capacities are known: 32
// characters, 16 units) and method 1, or derived from a parent (inheriting
// them).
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

// The state of `object`, captured.
inline std::string CaptureOf(const TObject& object) {
  std::string bytes;
  TObjectState::Capture(object, bytes);
  return bytes;
}

// The relations several tests' scenarios share: `owner` composes objects of
// `part` under relation 1 ("parts", Many) and links one under relation 2
// ("buddy", One aggregation); `part` declares both as back relations.
inline void AddPartsAndBuddy(TSampleClass& owner, TSampleClass& part) {
  owner.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
  owner.AddRelation(2, "buddy", TRelation::One, TRelation::Aggregation);
  part.AddBackRelation(1, "whole", TRelation::Many, TRelation::Composition);
  part.AddBackRelation(2, "buddyOf", TRelation::One, TRelation::Aggregation);
}

// A sample object built in storage filled with a byte pattern beforehand, so
// that its padding holds known bytes: a byte snapshot of it is then wholly
// defined, and a store that strays into the padding shows as a changed byte.
class TPrefilledSample {
 public:
  TPrefilledSample(TWorld& owner, unsigned int objectID,
                   const TSampleClass& sampleClass) {
    std::memset(storage, 0xA5, sizeof storage);
    sample = ::new (static_cast<void*>(storage))
        TSample(owner, objectID, sampleClass);
  }
  ~TPrefilledSample() { sample->~TSample(); }
  TPrefilledSample(const TPrefilledSample&) = delete;
  TPrefilledSample& operator=(const TPrefilledSample&) = delete;

  TSample& operator*() const { return *sample; }

 private:
  alignas(TSample) unsigned char storage[sizeof(TSample)];
  TSample* sample = nullptr;
};

// True when `world` keeps a forgotten record for `objectID`. A recall that
// finds the record is the only outside sign of one; the object is forgotten
// again and `log` restored, so the world and the log stay as they were.
inline bool IsForgotten(TWorld& world, unsigned int objectID,
                        std::vector<std::string>& log) {
  if (world.GetObjectByID(objectID) != nullptr) return false;
  const std::vector<std::string> before = log;
  const bool recalled = world.RecallObject(objectID) != nullptr;
  if (recalled) world.ForgetObject(objectID);
  log = before;
  return recalled;
}

using TRelationStore = std::map<unsigned int, std::vector<unsigned int>>;
using TBackStore = std::map<unsigned int, unsigned int>;

// Keeps the relation stores of forgotten sample objects the way a host
// would: saved while the object is being forgotten, put back into the
// recalled instance. Feed it the events of a TRecorder hook.
class TStoreKeeper {
 public:
  void Track(const std::string& event, TObject& object) {
    auto& sample = static_cast<TSample&>(object);
    if (event == "forget") {
      saved[sample.GetID()] = {sample.GetRelations(),
                               sample.GetBackRelations()};
    } else if (event == "recall") {
      auto it = saved.find(sample.GetID());
      if (it == saved.end()) return;
      sample.GetRelations() = it->second.relations;
      sample.GetBackRelations() = it->second.backRelations;
      saved.erase(it);
    }
  }

  // The stores saved for a forgotten object.
  const TRelationStore& Relations(unsigned int objectID) {
    return saved[objectID].relations;
  }
  const TBackStore& BackRelations(unsigned int objectID) {
    return saved[objectID].backRelations;
  }

 private:
  struct TStores {
    TRelationStore relations;
    TBackStore backRelations;
  };
  std::map<unsigned int, TStores> saved;
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_MODEL_H_
