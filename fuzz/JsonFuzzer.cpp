// Fuzz target for the import of JSON documents: imports its input into an
// empty world of the fuzz model with a keeper, and checks that each input is
// refused cleanly (TJsonError; the world, its counter and the keeper as they
// were, no object left behind, nobody told) or imported exactly: the world's
// export imports into a second world whose export is the same bytes and
// whose objects capture to the same states, no text member overflowed, and
// the diff of the export with itself is empty. Then the same input through
// the document's own model (TWorldJson::ReadModel): refused cleanly, with
// TJsonError alone, or imported so that the export of the world makes a
// model of its own again, imports into it and exports the same bytes, and
// goes through a world file into that model unchanged.
#include <World/Json/Diff.h>
#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Model.h>
#include <World/Store/Store.h>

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

// Every object of a world of any model: live with its captured state (and
// the attributes its keeper keeps beside it), forgotten with the kept state.
std::map<unsigned int, std::string> States(const TWorld& world,
                                           const TObjectKeeper& keeper) {
  std::map<unsigned int, std::string> states;
  for (const auto& entry : world.GetAllObjects()) {
    std::string state = "live ";
    const char* unknown = nullptr;
    std::size_t size = 0;
    if (keeper.FindUnknown(entry.first, unknown, size)) {
      TObjectState::Capture(*entry.second, std::string(unknown, size), state);
    } else {
      TObjectState::Capture(*entry.second, state);
    }
    states[entry.first] = state;
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    std::string state = "forgotten " + std::to_string(entry.second) + " ";
    const char* data = nullptr;
    std::size_t size = 0;
    if (keeper.Find(entry.first, data, size)) state.append(data, size);
    states[entry.first] = state;
  }
  return states;
}

// A class lays out texts of up to a gigabyte; a model of such is not for the
// fuzzer's memory. True when the head reads and every capacity is small.
bool ModestModel(const std::uint8_t* data, std::size_t size) {
  try {
    const TJsonReader reader(data, size, "input");
    for (const auto& cls : reader.GetHead().classes) {
      for (const auto& attribute : cls.second.attributes) {
        if (attribute.second.capacity > 65536) return false;
      }
    }
  } catch (const TJsonError&) {
    // The model's reading refuses it the same way.
  }
  return true;
}

// The input read into a world of its own model.
void ImportIntoItsOwnModel(const std::uint8_t* data, std::size_t size) {
  if (!ModestModel(data, size)) return;
  std::unique_ptr<TWorldModel> model;
  try {
    model = TWorldJson::ReadModel(data, size, "input");
  } catch (const TJsonError& error) {
    CHECK(std::strlen(error.what()) != 0);
    return;
  }
  std::unique_ptr<TWorld> world(model->InstantiateWorld(model->GetWorldID()));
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
    CHECK(std::strlen(error.what()) != 0);
    world->RemoveObserver(counter);
    return;
  }
  world->RemoveObserver(counter);
  CHECK(counter.told == static_cast<long>(world->GetObjectCount()));

  // The export is a document of the world's own model: read into a model of
  // its own, it comes back as the same bytes.
  const std::string document = TWorldJson::Export(*world);
  std::unique_ptr<TWorldModel> again;
  std::unique_ptr<TWorld> copy;
  try {
    again = TWorldJson::ReadModel(document.data(), document.size(), "export");
    copy.reset(again->InstantiateWorld(again->GetWorldID()));
    TObjectKeeper copyKeeper(*copy);
    TWorldJson::Import(*copy, document.data(), document.size(), "export");
    CHECK(TWorldJson::Export(*copy) == document);
    CHECK(States(*copy, copyKeeper) == States(*world, keeper));
  } catch (const TJsonError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("the export does not import into its own model");
  }
  copy.reset();

  // Through a world file into the file's own model: the same world.
  const std::string image = TWorldFile::SaveImage(*world);
  std::unique_ptr<TWorldModel> fileModel =
      TWorldFile::ReadModelImage(image.data(), image.size(), "image");
  std::unique_ptr<TWorld> loaded(
      fileModel->InstantiateWorld(fileModel->GetWorldID()));
  TObjectKeeper loadedKeeper(*loaded);
  TWorldFile::LoadImage(*loaded, image.data(), image.size(), "image");
  CHECK(TWorldJson::Export(*loaded) == document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  ImportIntoItsOwnModel(data, size);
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
