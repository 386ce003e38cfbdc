/*
 * Registers classes by ID in a map and a lookup index, and answers unknown IDs with one shared
 * empty class.
 */
#include "World/MetaWorld.h"

namespace Movra {
namespace World {

namespace {

// Stands in for a class ID that is not registered.
class TMissingClass final : public TClass {
 public:
  TMissingClass() : TClass(0, std::string()) {}
  TObject* InstantiateObject(TWorld&, unsigned int) const override {
    return nullptr;
  }
};

}  // namespace

TMetaWorld::TMetaWorld() = default;
TMetaWorld::TMetaWorld(const TMetaWorld& other) = default;
TMetaWorld& TMetaWorld::operator=(const TMetaWorld& other) = default;
TMetaWorld::~TMetaWorld() = default;

void TMetaWorld::AddClass(const TClass& cls) {
  const unsigned int classID = cls.GetID();
  // Without this return, emplace would keep the first class while Set was handed the second.
  if (classes.count(classID) != 0) return;
  index.Prepare(classID, classes);
  classes.emplace(classID, &cls);
  index.Set(classID, &cls);
}

const TClass& TMetaWorld::GetClass(unsigned int classID) const {
  // Static, so the reference returned on a miss stays valid after the call.
  static const TMissingClass missing;
  const TClass* found = FindClass(classID);
  return found ? *found : missing;
}

}  // namespace World
}  // namespace Movra
