// TWorldManager: the process-wide registry of worlds. There is one instance,
// created on first use and destroyed when the library is unloaded. It owns the
// worlds it has filed and destroys those still filed at unload, in ascending
// world ID; it refers to the registered meta world without owning it.
#ifndef WORLD_WORLDMANAGER_H_
#define WORLD_WORLDMANAGER_H_

#include <atomic>
#include <map>
#include <mutex>

#include "World/Export.h"
#include "World/MetaWorld.h"
#include "World/World.h"

namespace Movra {
namespace World {

// Threads: every operation may be called from any thread, also at once: the
// registry is guarded by a lock, and the first GetSingleton() creates the
// manager once whichever thread comes first. The lock is not held while a
// meta world builds a world or while a world is destroyed, so those may
// call back into the manager. A world the manager hands out is used by one
// thread at a time (see TWorld), and must not be deleted while another
// thread uses it.
class MOVRA_WORLD_EXPORT TWorldManager {
 public:
  TWorldManager(const TWorldManager&) = delete;
  TWorldManager& operator=(const TWorldManager&) = delete;

  static TWorldManager& GetSingleton();

  // Stores the address of `metaWorld` for the worlds created from now on;
  // worlds created earlier keep theirs.
  void RegisterMetaWorld(const TMetaWorld& metaWorld);
  // The registered meta world, or null.
  const TMetaWorld* GetMetaWorld() const { return metaWorld.load(); }

  // Has the registered meta world build a world for `worldID`, files it under
  // the ID it reports and returns it. When that ID is already filed, the
  // existing world stays filed and the new one, returned unfiled, belongs to
  // the caller. Null, filing nothing, when no meta world is registered or its
  // factory returns null.
  TWorld* CreateWorld(unsigned int worldID);
  // The world filed under `worldID`, or null.
  TWorld* GetWorld(unsigned int worldID);
  // Removes and destroys the world filed under `worldID` (its objects go with
  // it and no world observer is told); an ID not filed is ignored. A filed
  // world must be destroyed only this way.
  void DeleteWorld(unsigned int worldID);

 private:
  TWorldManager();
  ~TWorldManager();

  // Files `world` under its own ID unless that ID is taken; true if filed.
  bool RegisterWorld(TWorld& world);
  void UnregisterWorld(unsigned int worldID);

  // Guards `worlds`.
  std::mutex lock;
  std::map<unsigned int, TWorld*> worlds;
  std::atomic<const TMetaWorld*> metaWorld;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_WORLDMANAGER_H_
