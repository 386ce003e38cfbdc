// Runs in a process of its own. First checks the manager before any meta world
// is registered; then leaves worlds 3, 1 and 2 filed, world 2 holding one
// object and a world observer, for the manager to destroy at unload. Worlds
// and objects print their IDs as they are destroyed; the test expects
// worlds 1, 2, 3 in that order and no observer call.
#include <World/MovraWorld.h>

#include <cstdio>

namespace {

using namespace Movra::World;

class TNoisyClass;

class TNoisyObject : public TObject {
 public:
  TNoisyObject(TWorld& owner, unsigned int objectID, const TClass& noisyClass)
      : TObject(owner, objectID), cls(noisyClass) {}
  ~TNoisyObject() override { std::printf("destroy object %u\n", GetID()); }
  const TClass& GetClass() const override { return cls; }

 private:
  const TClass& cls;
};

class TNoisyClass : public TClass {
 public:
  TNoisyClass() : TClass(1, "Noisy") {}
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TNoisyObject(world, objectID, *this);
  }
};

class TNoisyWorld : public TWorld {
 public:
  TNoisyWorld(unsigned int worldID, const TMetaWorld& meta)
      : TWorld(worldID, meta) {}
  ~TNoisyWorld() override { std::printf("destroy world %u\n", GetID()); }
};

class TNoisyMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TNoisyWorld(worldID, *this);
  }
};

// The manager destroys worlds without telling their observers.
class TSilentObserver : public IWorldObserver {
 public:
  void OnCreateObject(TWorld&, TObject&) override { Told("create"); }
  void OnDeleteObject(TWorld&, TObject&) override { Told("delete"); }
  void OnRecallObject(TWorld&, TObject&) override { Told("recall"); }
  void OnForgetObject(TWorld&, TObject&) override { Told("forget"); }

 private:
  static void Told(const char* event) {
    std::printf("FAIL: world observer told %s\n", event);
  }
};

// Built before main, so destroyed after the manager.
TNoisyClass gClass;
TNoisyMetaWorld gMeta;
TSilentObserver gObserver;

int Fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  TWorldManager& manager = TWorldManager::GetSingleton();
  if (manager.GetMetaWorld() != nullptr) return Fail("meta world at start");
  if (manager.CreateWorld(1) != nullptr)
    return Fail("world without meta world");
  if (manager.GetWorld(1) != nullptr) return Fail("filed without meta world");
  std::printf("no meta world: ok\n");

  gMeta.AddClass(gClass);
  manager.RegisterMetaWorld(gMeta);
  for (unsigned int worldID : {3u, 1u, 2u}) {
    if (manager.CreateWorld(worldID) == nullptr) return Fail("CreateWorld");
  }
  TWorld* two = manager.GetWorld(2);
  if (two == nullptr || two->CreateObject(1) == nullptr) {
    return Fail("world 2 and its object");
  }
  two->AddObserver(gObserver);
  std::printf("leaving main\n");
  return 0;
}
