// TObjectKeeper: a world observer that keeps the state of every object its
// world forgets and restores it when the object is recalled, so that a
// forgotten object comes back whole: its attributes and both relation stores,
// as they were when it was last forgotten. The keeper owns the captured
// states; it refers to its world without owning it.
#ifndef WORLD_KEEPER_H_
#define WORLD_KEEPER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "World/Export.h"
#include "World/Observers.h"

namespace Movra {
namespace World {

class TObject;
class TWorld;

// Registration: the keeper must stand first in its world's observer list, so
// that every later observer sees a recalled object whole and a forgotten one
// is captured before anybody else acts on it:
//
//   TObjectKeeper keeper(*world);   // puts itself at the front of the list
//
// It captures an object in OnForgetObject and restores it in OnRecallObject
// (TObjectState). It drops a kept state when its object is deleted, when the
// world is cleared or destroyed, and when the object's ID is used by a new
// object. It serves one world.
//
// Attributes that a restored state holds but the object's class does not
// declare (a state written by a newer or older model) are kept while the
// object is live and written back into its next capture, so a program with
// another model does not destroy what a newer one stored.
class MOVRA_WORLD_EXPORT TObjectKeeper : public TWorldObserver {
 public:
  // Registers the keeper at the front of `world`'s observer list.
  explicit TObjectKeeper(TWorld& world);
  // Removes the keeper from its world's observer list, unless the world has
  // been destroyed before.
  ~TObjectKeeper() override;
  TObjectKeeper(const TObjectKeeper&) = delete;
  TObjectKeeper& operator=(const TObjectKeeper&) = delete;

  // The world the keeper serves, or null once that world has been destroyed.
  TWorld* GetWorld() const;

  // Number of kept states, and their bytes in all.
  std::size_t GetCount() const;
  std::size_t GetBytes() const;

  // The state kept for `objectID`: true, with `data` and `size` set, when
  // there is one. The bytes stay valid until the keeper's next change.
  bool Find(unsigned int objectID, const char*& data, std::size_t& size) const;

  // Keeps `size` bytes at `data` as the state of `objectID`, replacing what
  // was kept for it: the way to give the keeper states that were captured
  // elsewhere (a file, say) for objects filed with
  // TWorld::CreateForgottenObject. The bytes are checked only when the
  // object is recalled.
  void Keep(unsigned int objectID, const void* data, std::size_t size);

  // Drops the state kept for `objectID`, if any.
  void Drop(unsigned int objectID);

  // Restores the state kept for a recalled object; a state that no longer
  // restores (bytes that are not a valid state) is dropped and the object
  // keeps what its factory gave it. Called by the world; see TWorldObserver.
  void OnRecallObject(TWorld& world, TObject& object) override;
  void OnForgetObject(TWorld& world, TObject& object) override;
  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnClearWorld(TWorld& world) override;
  void OnDestroyWorld(TWorld& world) override;

 private:
  struct TTable;
  TWorld* world;
  std::unique_ptr<TTable> table;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_KEEPER_H_
