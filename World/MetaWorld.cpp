#include "World/MetaWorld.h"

#include <utility>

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

TClass& TMetaWorld::Own(std::shared_ptr<TClass> cls) {
  TClass& kept = *cls;
  owned.push_back(std::move(cls));
  try {
    AddClass(kept);
  } catch (...) {
    owned.pop_back();
    throw;
  }
  return kept;
}

TClass* TMetaWorld::FindOwned(unsigned int classID) const {
  const TClass* found = FindClass(classID);
  if (found == nullptr) return nullptr;
  for (const std::shared_ptr<TClass>& cls : owned) {
    if (cls.get() == found) return cls.get();
  }
  return nullptr;
}

const TClass& TMetaWorld::GetClass(unsigned int classID) const {
  // Static, so the reference returned on a miss stays valid after the call.
  static const TMissingClass missing;
  const TClass* found = FindClass(classID);
  return found ? *found : missing;
}

}  // namespace World
}  // namespace Movra
