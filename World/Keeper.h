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
#include "World/State.h"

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
// The constructor does that itself, whatever is registered already; an
// observer added afterwards comes after it. What a later observer changes in
// an object inside OnForgetObject is not kept: the state was taken before.
// The record of the object's extra owners is the world's, not the object's:
// a recall leaves it as the world kept it (see TObjectState::KeepOwners), so
// what later observers changed there stays.
// The keeper must stay registered until it or its world is destroyed (do not
// remove it from the list), and must not be built from inside a
// notification of its world.
//
// One world, one keeper of forgotten objects: a keeper for a world that has
// one already (another TObjectKeeper, or a TLazyWorldFile, see
// TWorld::GetKeeper) is not attached: GetWorld() returns null, it registers
// with nobody and keeps nothing of the world's objects.
//
// It captures an object in OnForgetObject and restores it in OnRecallObject
// (TObjectState), so a forgotten object comes back with its attributes, both
// relation stores and its extra owners, including what relation operations
// and deletions changed during their temporary recalls of it (those recall,
// change and forget again, and the keeper sees it all). It drops a kept
// state when its object is deleted, when the world is cleared
// (OnClearWorld) or destroyed (OnDestroyWorld), and when the object's ID is
// used by a new object, so that no state outlives its object or reaches
// another. Objects forgotten before the keeper was registered come back as
// their factory builds them. It serves one world: the events of any other
// world (a copy of it, which shares its observer list) are ignored.
//
// Attributes that a restored state holds but the object's class does not
// declare (a state written by a newer or older model), and texts too long
// for the object's members, are kept while the object is live and written
// back into its next capture (a text only while its member holds what the
// restore left in it), so a program with another model does not destroy
// what a newer one stored. The keeper hands them to a history
// (IUnknownAttributes), which records them with a deleted object and gives
// them back when the deletion is undone; to that end those of a deleted
// object stay while its deletion is announced, whichever of the two stands
// first.
//
// Memory: each kept state costs its bytes plus about 11 to 26 bytes (see
// Keeper.cpp); the holes that dropped states leave are reclaimed as they
// grow.
//
// Exceptions: allocation failures pass to the caller. One while capturing
// (in OnForgetObject) keeps nothing new, and the world leaves the object
// live. So does any failure after the capture (a later observer that throws
// in OnForgetObject, the world short of memory for its record): the keeper
// then holds the capture of an object that stayed live, takes it as done
// only once the object is gone, and captures the object afresh when it is
// next forgotten, so that nothing written meanwhile is lost. One while
// restoring leaves the object as its factory built it, or with some of its
// attributes restored (the world files it all the same), and the state kept:
// the instance is then a stand-in, and when it is forgotten (a relation
// operation does that for an object it recalled) the kept state stays as it is
// rather than being replaced by the stand-in's. The same holds for a live
// object that Keep was given bytes for. One while keeping the unknown
// attributes of a restored object loses those.
class MOVRA_WORLD_EXPORT TObjectKeeper : public TWorldObserver,
                                         public IUnknownAttributes {
 public:
  // Registers the keeper at the front of `world`'s observer list, unless the
  // world has a keeper already.
  explicit TObjectKeeper(TWorld& world);
  // Removes the keeper from its world's observer list, unless the world has
  // been destroyed before (the keeper then touches nothing of it).
  ~TObjectKeeper() override;
  TObjectKeeper(const TObjectKeeper&) = delete;
  TObjectKeeper& operator=(const TObjectKeeper&) = delete;

  // The world the keeper serves; null once that world has been destroyed, or
  // when the world had a keeper already.
  TWorld* GetWorld() const;

  // Number of kept states, and their bytes in all (the captured bytes only,
  // without the keeper's own cost). The unknown attributes kept for live
  // objects (FindUnknown) are not counted.
  std::size_t GetCount() const;
  std::size_t GetBytes() const;

  // Number of kept states that did not restore when their object was
  // recalled (bytes that are not a valid state of the object's class, given
  // through Keep) and were dropped, since the keeper was built.
  std::size_t GetRefusedCount() const;

  // The state kept for `objectID`: true, with `data` and `size` set, when
  // there is one: for a forgotten object the state it comes back with; for
  // a live one, bytes given through Keep, a state whose restore failed, or
  // the capture of a forgetting that did not complete. The bytes stay valid
  // until the keeper's next change.
  bool Find(unsigned int objectID, const char*& data, std::size_t& size) const;

  // Keeps `size` bytes at `data` as the state of `objectID`, replacing what
  // was kept for it: the way to give the keeper states that were captured
  // elsewhere (a file, say) for objects filed with
  // TWorld::CreateForgottenObject. The bytes are checked only when the
  // object is recalled, as bytes of outside origin (see
  // TObjectState::Restore: texts for members of unknown capacity are passed
  // over). For a live object they are what it will be
  // forgotten with. `data` may be bytes Find handed out. Throws
  // std::length_error for 4 GiB or more (and when the keeper is full, see
  // Keeper.cpp), std::bad_alloc when memory is short; nothing is changed
  // then.
  void Keep(unsigned int objectID, const void* data, std::size_t size);

  // The attribute entries that the class of the live object `objectID` does
  // not declare (a newer model's, say), kept since it was recalled with
  // them or given through KeepUnknown: true, with `data` and `size` set,
  // when there are some; false for an ID that is not live. The object is
  // forgotten with them, and a world file's save writes them back with its
  // capture. The bytes stay valid until the keeper's next change.
  bool FindUnknown(unsigned int objectID, const char*& data,
                   std::size_t& size) const override;

  // Keeps `size` bytes of such entries, in the form TObjectState::Restore
  // gives them in its `unknown`, for the live object `objectID`, replacing
  // what was kept for it (none drops it); an ID that is not live is
  // ignored. They are dropped with the object, like a state. Throws as Keep
  // does; nothing is changed then.
  void KeepUnknown(unsigned int objectID, const void* data,
                   std::size_t size) override;

  // Drops the state kept for `objectID`, if any, and the unknown attributes
  // kept for it while it is live.
  void Drop(unsigned int objectID);

  // A description of the data kept here that the world's classes do not
  // describe (the names and kinds of attributes and relations the classes
  // lack), in the form of the program that gave it: a world file's load
  // hands over what the file says of them, and a save names them again. The
  // keeper only holds the bytes: KeepDescription replaces them (none drops
  // them), and they are dropped when the world is cleared or destroyed.
  // Throws std::bad_alloc, changing nothing.
  void KeepDescription(const void* data, std::size_t size);
  // The bytes kept by KeepDescription: true, with `data` and `size` set, when
  // there are some. They stay valid until the next KeepDescription.
  bool FindDescription(const char*& data, std::size_t& size) const;

  // The world's notifications; see TWorldObserver. OnRecallObject restores
  // the state kept for the recalled object and drops it; a state that does
  // not restore is dropped too (and counted, see GetRefusedCount), and the
  // object keeps what its factory gave it.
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
