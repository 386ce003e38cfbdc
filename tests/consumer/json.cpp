// Uses the installed JSON documents: exports a world of two objects, imports
// the document into a second world and exports that again.
#include <World/Json/Json.h>
#include <World/MovraWorld.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace Movra::World;

class TNote : public TObject {
 public:
  TNote(TWorld& home, unsigned int objectID, const TClass& noteClass)
      : TObject(home, objectID), cls(noteClass) {}
  const TClass& GetClass() const override { return cls; }
  int size = 0;

 private:
  const TClass& cls;
};

class TNoteClass : public TClass {
 public:
  TNoteClass() : TClass(1, "Note") {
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

int main() {
  TNoteClass noteClass;
  TNoteMeta meta;
  meta.AddClass(noteClass);
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
  world->CreateObject(1)->WriteInt(1, 5);
  world->CreateObject(1)->WriteInt(1, 6);
  const std::string document = TWorldJson::Export(*world);
  std::unique_ptr<TWorld> copy(meta.InstantiateWorld(1));
  try {
    TWorldJson::Import(*copy, document.data(), document.size(), "document");
  } catch (const TJsonError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (TWorldJson::Export(*copy) != document) return 1;
  std::printf("MovraWorld JSON consumer: %u objects\n", copy->GetObjectCount());
  return 0;
}
