// Fuzz target for world files: takes its input as the bytes of a world file
// and opens it twice, by a load from memory and by a lazy opening of a file
// holding the bytes. Each must refuse the bytes with a TWorldFileError or
// read them; never a crash, a hang or a sanitizer report. What a load reads
// must save and load again to the same world, and every forgotten object of
// a lazy opening is recalled (its state checked then) before the binding
// saves.
//
// MOVRA_STORE_FUZZ_SEEDS=<dir> makes the initialisation write seed files of
// this target's model into <dir> and exit.
#include <unistd.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/State.h>
#include <World/Store/Store.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Movra::World;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "MovraWorldStoreFuzz: %s\n", what);
  std::abort();
}

// ------------------------------------------------------------------ model

class TThing : public TObject {
 public:
  TThing(TWorld& home, unsigned int objectID, const TClass& thingClass)
      : TObject(home, objectID), cls(thingClass) {}
  const TClass& GetClass() const override { return cls; }
  double d = 0;
  float f = 0;
  std::int32_t l = 0;
  short s = 0;
  int i = 0;
  char c = 0;
  char text[8] = {};
  unsigned short wide[4] = {};
  struct tm when = {};

 private:
  const TClass& cls;
};

class TThingClass : public TClass {
 public:
  TThingClass(unsigned int classID, const char* name) : TClass(classID, name) {
    AddAttribute(1, "d", TDoubleType::GetSingleton(), &TThing::d);
    AddAttribute(2, "f", TFloatType::GetSingleton(), &TThing::f);
    AddAttribute(3, "l", TLongType::GetSingleton(), &TThing::l);
    AddAttribute(4, "s", TShortType::GetSingleton(), &TThing::s);
    AddAttribute(5, "i", TIntType::GetSingleton(), &TThing::i);
    AddAttribute(6, "c", TCharType::GetSingleton(), &TThing::c);
    AddAttribute(7, "text", TStringType::GetSingleton(), &TThing::text);
    AddAttribute(8, "wide", TWideStringType::GetSingleton(), &TThing::wide);
    AddAttribute(9, "when", TDateTimeType::GetSingleton(), &TThing::when);
    AddRelation(10, "parts", TRelation::Many, TRelation::Composition);
    AddBackRelation(10, "whole", TRelation::One, TRelation::Composition);
    AddRelation(11, "buddy", TRelation::One, TRelation::Aggregation);
    AddBackRelation(11, "buddyOf", TRelation::Many, TRelation::Aggregation);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TThing(world, objectID, *this);
  }
};

class TThingMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

TThingClass* gThing;
TThingClass* gOther;
TThingMetaWorld* gMeta;
std::string gFile;

std::map<unsigned int, std::string> Contents(const TWorld& world,
                                             const TObjectKeeper& keeper) {
  std::map<unsigned int, std::string> contents;
  for (const auto& entry : world.GetAllObjects()) {
    std::string& state = contents[entry.first];
    state = "live ";
    TObjectState::Capture(*entry.second, state);
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    std::string& state = contents[entry.first];
    state = "forgotten " + std::to_string(entry.second) + " ";
    const char* data = nullptr;
    std::size_t size = 0;
    if (!keeper.Find(entry.first, data, size)) continue;
    // A save writes a kept state as its class views it: without the values
    // the class declares with another kind.
    const TClass* cls = entry.second == gThing->GetID()   ? gThing
                        : entry.second == gOther->GetID() ? gOther
                                                          : nullptr;
    if (cls == nullptr ||
        !TObjectState::DropMismatched(*cls, data, size, state)) {
      state.append(data, size);
    }
  }
  return contents;
}

// A load from memory; what it reads saves and loads again unchanged.
void Load(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<TWorld> world(gMeta->InstantiateWorld(1));
  TObjectKeeper keeper(*world);
  try {
    TWorldFile::LoadImage(*world, data, size, "input");
  } catch (const TWorldFileError&) {
    if (world->GetObjectCount() != 0 || !world->GetForgottenObjects().empty()) {
      Fail("a refused load left objects behind");
    }
    return;
  }
  const std::string image = TWorldFile::SaveImage(*world);
  std::unique_ptr<TWorld> again(gMeta->InstantiateWorld(1));
  TObjectKeeper againKeeper(*again);
  try {
    TWorldFile::LoadImage(*again, image.data(), image.size(), "saved");
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("a saved world does not load");
  }
  if (Contents(*again, againKeeper) != Contents(*world, keeper)) {
    Fail("a saved world loads differently");
  }
  if (again->GetLastObjectID() != world->GetLastObjectID()) {
    Fail("a saved world loads with another counter");
  }
  // The kept states restore, or the keeper drops them.
  std::vector<unsigned int> ids;
  for (const auto& entry : world->GetForgottenObjects()) {
    ids.push_back(entry.first);
  }
  for (unsigned int id : ids) world->RecallObject(id);
}

// A lazy opening of a file holding the input.
void Open(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(gFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  ::unlink((gFile + "-journal").c_str());
  std::unique_ptr<TWorld> world(gMeta->InstantiateWorld(1));
  try {
    TLazyWorldFile file(*world, gFile);
    std::vector<unsigned int> ids;
    for (const auto& entry : world->GetForgottenObjects()) {
      ids.push_back(entry.first);
      if (ids.size() == 256) break;
    }
    for (unsigned int id : ids) {
      try {
        if (TObject* object = world->RecallObject(id)) {
          object->WriteInt(5, 77);
          world->ForgetObject(id);
        }
      } catch (const TWorldFileError&) {
      }
    }
    file.Save();
  } catch (const TWorldFileError&) {
  }
}

void WriteSeeds(const std::string& dir) {
  for (int seed = 0; seed < 4; ++seed) {
    std::unique_ptr<TWorld> world(gMeta->InstantiateWorld(1));
    TObjectKeeper keeper(*world);
    for (int k = 1; k <= 2 + seed * 3; ++k) {
      auto* thing = static_cast<TThing*>(world->CreateObject(k % 3 ? 1 : 2));
      thing->d = k * 0.5;
      thing->i = k;
      std::snprintf(thing->text, sizeof thing->text, "t%d", k);
      thing->wide[0] = static_cast<unsigned short>(0x100 + k);
      thing->when.tm_year = 100 + k;
      if (k > 1) world->GetObjectByID(1)->Relate(k % 2 ? 10 : 11, k);
    }
    if (seed >= 2) world->ForgetObject(2);
    if (seed == 3) {
      world->ForgetObject(3);
      keeper.Drop(3);
    }
    const std::string path = dir + "/seed" + std::to_string(seed) + ".world";
    ::unlink(path.c_str());
    TWorldFile::Save(*world, path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // DeleteAllObjects writes a trace line to standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  gThing = new TThingClass(1, "Thing");
  gOther = new TThingClass(2, "Other");
  gMeta = new TThingMetaWorld;
  gMeta->AddClass(*gThing);
  gMeta->AddClass(*gOther);
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gFile = std::string(dir) + "/movra-store-fuzz-" + std::to_string(::getpid()) +
          ".world";
  if (const char* seeds = std::getenv("MOVRA_STORE_FUZZ_SEEDS")) {
    WriteSeeds(seeds);
    std::exit(0);
  }
  std::atexit([] {
    ::unlink(gFile.c_str());
    ::unlink((gFile + "-journal").c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Load(data, size);
  Open(data, size);
  return 0;
}
