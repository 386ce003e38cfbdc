#include "World/WorldManager.h"

#include <memory>

namespace Movra {
namespace World {

TWorldManager& TWorldManager::GetSingleton() {
  static TWorldManager manager;
  return manager;
}

TWorldManager::TWorldManager() : worlds(), metaWorld(nullptr) {}

TWorldManager::~TWorldManager() {
  for (auto& entry : worlds) delete entry.second;
  worlds.clear();
}

void TWorldManager::RegisterMetaWorld(const TMetaWorld& newMetaWorld) {
  metaWorld = &newMetaWorld;
}

TWorld* TWorldManager::CreateWorld(unsigned int worldID) {
  if (metaWorld == nullptr) return nullptr;
  std::unique_ptr<TWorld> world(metaWorld->InstantiateWorld(worldID));
  if (!world) return nullptr;
  // Filing may throw; until it has succeeded the new world is destroyed on
  // the way out. An unfiled world belongs to the caller.
  RegisterWorld(*world);
  return world.release();
}

TWorld* TWorldManager::GetWorld(unsigned int worldID) {
  auto it = worlds.find(worldID);
  return it == worlds.end() ? nullptr : it->second;
}

void TWorldManager::DeleteWorld(unsigned int worldID) {
  TWorld* world = GetWorld(worldID);
  UnregisterWorld(worldID);
  delete world;
}

bool TWorldManager::RegisterWorld(TWorld& world) {
  return worlds.emplace(world.GetID(), &world).second;
}

void TWorldManager::UnregisterWorld(unsigned int worldID) {
  worlds.erase(worldID);
}

}  // namespace World
}  // namespace Movra
