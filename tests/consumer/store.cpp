// Uses the installed world files: saves a world of two objects into the file
// named on the command line, loads it into a second world, and into a third
// one of the file's own model, and counts its rows.
#include <World/MovraWorld.h>
#include <World/Store/Model.h>
#include <World/Store/Rows.h>
#include <World/Store/Store.h>

#include <cstdint>
#include <cstdio>
#include <memory>

using namespace Movra::World;

class TNote : public TObject {
 public:
  TNote(TWorld& home, unsigned int objectID, const TClass& noteClass)
      : TObject(home, objectID), cls(noteClass) {}
  const TClass& GetClass() const override { return cls; }
  int size = 0;

 private:
  // A reference, not a copy: the class object must outlive its notes.
  const TClass& cls;
};

class TNoteClass : public TClass {
 public:
  TNoteClass() : TClass(1, "Note") {
    // Binds attribute 1 to the member, so WriteInt(1, 5) on a note sets its size to 5.
    AddAttribute(1, "size", TIntType::GetSingleton(), &TNote::size);
  }
  TObject* InstantiateObject(TWorld& home,
                             unsigned int objectID) const override {
    return new TNote(home, objectID, *this);
  }
};

class TNoteMeta : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  TNoteClass noteClass;
  TNoteMeta meta;
  meta.AddClass(noteClass);
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
  world->CreateObject(1)->WriteInt(1, 5);
  world->CreateObject(1)->WriteInt(1, 6);
  std::unique_ptr<TWorld> copy(meta.InstantiateWorld(2));
  std::unique_ptr<TWorldModel> model;
  std::unique_ptr<TWorld> own;
  std::uint64_t rows = 0;
  try {
    TWorldFile::Save(*world, argv[1]);
    TWorldFile::Load(*copy, argv[1]);
    model = TWorldFile::ReadModel(argv[1]);
    own.reset(model->InstantiateWorld(model->GetWorldID()));
    TWorldFile::Load(*own, argv[1]);
    rows = TWorldFileRows(argv[1]).CountObjects();
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (copy->GetObjectByID(2) == nullptr ||
      copy->GetObjectByID(2)->ReadInt(1) != 6 ||
      own->GetObjectByID(2) == nullptr ||
      own->GetObjectByID(2)->ReadInt(1) != 6 || rows != 2) {
    return 1;
  }
  std::printf("MovraWorld store consumer: %u objects\n",
              copy->GetObjectCount());
  return 0;
}
