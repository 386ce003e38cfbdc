// Fuzz target for the import of JSON documents: imports its input into an
// empty world of the fuzz model with a keeper, and checks that each input is
// refused cleanly (TJsonError; the world, its counter and the keeper as they
// were, no object left behind, nobody told) or imported exactly: the world's
// export imports into a second world whose export is the same bytes and
// whose objects capture to the same states, no text member overflowed, and
// the diff of the export with itself is empty.
#include <World/Json/Diff.h>
#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Check.h"
#include "Model.h"

namespace {

using namespace MovraFuzz;

long liveHosts = 0;

class THost : public TObject {
 public:
  THost(TWorld& owner, unsigned int objectID, const TClass& hostClass)
      : TObject(owner, objectID), cls(hostClass) {
    ++liveHosts;
  }
  ~THost() override { --liveHosts; }
  const TClass& GetClass() const override { return cls; }

  double d = 0;
  float f = 0;
  int i = 0;
  char text[16] = {};
  // Right behind the text: an import that wrote past it shows here.
  char guard[8] = {'g', 'u', 'a', 'r', 'd', 'e', 'd', 0};

 private:
  const TClass& cls;
};

class THostClass : public TClass {
 public:
  THostClass(unsigned int classID, const char* className)
      : TClass(classID, className) {
    AddModelAttributes<THost>(*this);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new THost(world, objectID, *this);
  }
};

class THostMetaWorld : public TMetaWorld {
 public:
  THostMetaWorld() {
    AddModelRelations(a, b, c);
    AddClass(a);
    AddClass(b);
    AddClass(c);
  }
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }

 private:
  THostClass a{kA, "A"};
  THostClass b{kB, "B"};
  THostClass c{kC, "C"};
};

const THostMetaWorld& Meta() {
  static const THostMetaWorld meta;
  return meta;
}

// Counts the world's notifications.
class TCounter : public TWorldObserver {
 public:
  void OnCreateObject(TWorld&, TObject&) override { ++told; }
  void OnDeleteObject(TWorld&, TObject&) override { ++told; }
  void OnRecallObject(TWorld&, TObject&) override { ++told; }
  void OnForgetObject(TWorld&, TObject&) override { ++told; }
  long told = 0;
};

// Every object of the world, live with its captured state, forgotten with
// the state its keeper keeps.
std::map<unsigned int, std::string> Contents(const TWorld& world,
                                             const TObjectKeeper& keeper) {
  std::map<unsigned int, std::string> contents;
  for (const auto& entry : world.GetAllObjects()) {
    const auto& host = static_cast<const THost&>(*entry.second);
    CHECKV(std::memcmp(host.guard, "guarded", 8) == 0, entry.first, 0);
    std::string state = "live ";
    TObjectState::Capture(host, state);
    contents[entry.first] = state;
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    std::string state = "forgotten " + std::to_string(entry.second) + " ";
    const char* data = nullptr;
    std::size_t size = 0;
    if (keeper.Find(entry.first, data, size)) state.append(data, size);
    contents[entry.first] = state;
  }
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const long before = liveHosts;
  std::unique_ptr<TWorld> world(Meta().InstantiateWorld(1));
  TObjectKeeper keeper(*world);
  TCounter counter;
  world->AddObserver(counter);
  try {
    TWorldJson::Import(*world, data, size, "input");
  } catch (const TJsonError& error) {
    CHECK(world->GetObjectCount() == 0);
    CHECK(world->GetForgottenObjects().empty());
    CHECK(world->GetLastObjectID() == 0);
    CHECK(keeper.GetCount() == 0);
    CHECK(counter.told == 0);
    CHECK(liveHosts == before);
    CHECK(std::strlen(error.what()) != 0);
    world->RemoveObserver(counter);
    return 0;
  }
  CHECK(counter.told == static_cast<long>(world->GetObjectCount()));

  const std::string document = TWorldJson::Export(*world);
  std::unique_ptr<TWorld> copy(Meta().InstantiateWorld(1));
  TObjectKeeper copyKeeper(*copy);
  try {
    TWorldJson::Import(*copy, document.data(), document.size(), "export");
  } catch (const TJsonError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("the export does not import");
  }
  CHECK(TWorldJson::Export(*copy) == document);
  CHECK(Contents(*copy, copyKeeper) == Contents(*world, keeper));
  CHECK(copy->GetLastObjectID() == world->GetLastObjectID());

  TJsonReader first(document.data(), document.size(), "a");
  TJsonReader second(document.data(), document.size(), "b");
  std::ostringstream diff;
  CHECK(TWorldDiff::Compare(first, second, diff) == 0);
  CHECK(diff.str().empty());
  world->RemoveObserver(counter);
  return 0;
}
