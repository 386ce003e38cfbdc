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
  metaWorld.store(&newMetaWorld);
}

TWorld* TWorldManager::CreateWorld(unsigned int worldID) {
  const TMetaWorld* meta = metaWorld.load();
  if (meta == nullptr) return nullptr;
  // Built outside the lock: the host's factory may call the manager.
  std::unique_ptr<TWorld> world(meta->InstantiateWorld(worldID));
  if (!world) return nullptr;
  // Filing may throw; until it has succeeded the new world is destroyed on
  // the way out. An unfiled world belongs to the caller.
  RegisterWorld(*world);
  return world.release();
}

TWorld* TWorldManager::GetWorld(unsigned int worldID) {
  const std::lock_guard<std::mutex> guard(lock);
  auto it = worlds.find(worldID);
  return it == worlds.end() ? nullptr : it->second;
}

void TWorldManager::DeleteWorld(unsigned int worldID) {
  TWorld* world = nullptr;
  {
    const std::lock_guard<std::mutex> guard(lock);
    auto it = worlds.find(worldID);
    if (it == worlds.end()) return;
    world = it->second;
    worlds.erase(it);
  }
  // Destroyed outside the lock: its observers may call the manager.
  delete world;
}

bool TWorldManager::RegisterWorld(TWorld& world) {
  const std::lock_guard<std::mutex> guard(lock);
  return worlds.emplace(world.GetID(), &world).second;
}

void TWorldManager::UnregisterWorld(unsigned int worldID) {
  const std::lock_guard<std::mutex> guard(lock);
  worlds.erase(worldID);
}

}  // namespace World
}  // namespace Movra
