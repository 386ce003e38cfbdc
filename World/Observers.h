// The observer interfaces through which objects and worlds report changes.
// Hosts implement them and register instances with objects and worlds, which
// hold plain pointers: observers are borrowed, never owned or destroyed by the
// library, and must be removed before they are destroyed. Every call is
// synchronous, on the caller's thread, in the order the observers were added.
#ifndef WORLD_OBSERVERS_H_
#define WORLD_OBSERVERS_H_

#include "World/Export.h"
#include "World/ExtraOwners.h"

namespace Movra {
namespace World {

class TAttribute;
class TObject;
class TRelation;
class TWorld;

// IObjectObserver hears of attribute writes and relation changes on the
// objects it is registered with.
//
// An observer may call back into the library from any of its operations:
// write attributes, relate and unrelate objects, run methods. Such a nested
// operation completes, with its own notifications, before the outer one goes
// on. It may also add or remove observers of the notifying object: one added
// is first told of the next event, one removed before it was reached is not
// told of the current event, and every other observer is told exactly once.
// It cannot destroy the objects it is told about: while it runs, both ends of
// a link and the written object are in use (TObject::IsInUse), and their
// world refuses to delete, forget or swap them out, or to clear. Other objects
// it may delete or forget.
class MOVRA_WORLD_EXPORT IObjectObserver {
 public:
  // An attribute of `object` is about to change: called before the new value
  // is stored, so reads of `object` still see the old value. `attribute` is
  // the descriptor used for the write; `newValue` points to the new value in
  // the write's own form, valid only during the call: for a typed write, to
  // a value of the write's own type (a `long` for WriteLong, the first
  // character for the text kinds); for the generic write, to the caller's
  // value in the kind's stored form (32 bits for Long). Never called for a
  // write that changes nothing.
  virtual void OnWrite(TObject& object, const TAttribute& attribute,
                       const void* newValue) = 0;

  // Reserved; never called by the library.
  virtual void OnReserved1() = 0;

  // A link has been made: both stores already hold it. `owner` is the object
  // whose class declares the relation, `target` the object added to its list,
  // `relation` the owner class's descriptor. Only the observers of the object
  // whose Relate was called are told.
  virtual void OnRelate(TObject& owner, TObject& target,
                        const TRelation& relation) = 0;

  // A link has been removed: neither store holds it any more. Arguments as
  // for OnRelate. Called once per link removed, by both forms of Unrelate,
  // by a One relation replacing its target, and by object deletion.
  virtual void OnUnrelate(TObject& owner, TObject& target,
                          const TRelation& relation) = 0;

  // Reserved; never called by the library.
  virtual void OnReserved2() = 0;
};

// IWorldObserver hears of objects created, deleted, recalled and forgotten
// in the worlds it is registered with.
//
// An observer may call back into the library, for instance to restore state
// into a recalled object or to save it from one about to be forgotten. It may
// add or remove observers of the notifying world with the same outcome as for
// object observers. The object it is told about is in use during the call
// (TObject::IsInUse): the world refuses to delete, forget or swap it out, or
// to clear. Other objects it may create, delete, forget or recall, except
// inside an OnDeleteObject made by DeleteAllObjects, where the world refuses
// every change of its objects; the objects with lower IDs are destroyed by
// then (still filed) and must not be used.
class MOVRA_WORLD_EXPORT IWorldObserver {
 public:
  // After a new object is filed: GetObjectByID already finds it.
  virtual void OnCreateObject(TWorld& world, TObject& object) = 0;

  // Before an object is destroyed by DeleteObject or DeleteAllObjects, while
  // it is still filed. For DeleteObject its links are already undone.
  virtual void OnDeleteObject(TWorld& world, TObject& object) = 0;

  // After a forgotten object's new instance is filed.
  virtual void OnRecallObject(TWorld& world, TObject& object) = 0;

  // Before a forgotten object's instance is destroyed, while it is intact and
  // still filed: the moment to save whatever must survive forgetting.
  virtual void OnForgetObject(TWorld& world, TObject& object) = 0;
};

// TObjectObserver implements every operation of IObjectObserver with an empty
// body, so that a host observer overrides only what it needs (and never the
// reserved operations). Register it with objects, or with a world through
// TWorld::AddObjectObserver to hear of every object the world holds.
class MOVRA_WORLD_EXPORT TObjectObserver : public IObjectObserver {
 public:
  TObjectObserver() = default;
  TObjectObserver(const TObjectObserver&) = default;
  TObjectObserver& operator=(const TObjectObserver&) = default;
  virtual ~TObjectObserver();

  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override;
  void OnReserved1() override;
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override;
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override;
  void OnReserved2() override;
};

// TWorldObserver implements every operation of IWorldObserver with an empty
// body, and adds two operations that a world calls only on observers derived
// from this class: they tell of the end of everything the world held, which
// the four object events do not show.
class MOVRA_WORLD_EXPORT TWorldObserver : public IWorldObserver {
 public:
  TWorldObserver() = default;
  TWorldObserver(const TWorldObserver&) = default;
  TWorldObserver& operator=(const TWorldObserver&) = default;
  virtual ~TWorldObserver();

  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnRecallObject(TWorld& world, TObject& object) override;
  void OnForgetObject(TWorld& world, TObject& object) override;

  // After DeleteAllObjects has emptied `world`: no object is live or
  // forgotten any more and the next automatic ID is 1. Called once per
  // clearing (after the OnDeleteObject calls), in list order; not called
  // when DeleteAllObjects finds no live object and does nothing.
  virtual void OnClearWorld(TWorld& world);

  // From the destructor of `world`, before it destroys any object: the
  // world and its objects are still intact, but the observer must not change
  // them. The world no longer calls the observer afterwards, so this is the
  // place to let go of it. Not called by a copy of a world.
  virtual void OnDestroyWorld(TWorld& world);
};

// TChangeTrace: the detail of what a world's operations change in the
// relation stores, beyond what the observers are told, for a recorder that
// must be able to put every change back exactly (THistory, the only one).
// A world has at most one; with none, every operation costs what it costs
// without it. The world and its objects call it synchronously: a link
// change after both stores hold it and before any observer hears of it,
// the bracket of an operation around everything the operation does.
class TChangeTrace {
 public:
  // The operations that may make more than one change, or whose observers
  // may make changes in reaction.
  enum TOperation {
    kRelate,
    kUnrelate,
    kCreate,
    kDelete,
    kClear,
    kExecute,
    kClone,
    kLoad  // objects brought in from elsewhere (TWorld::TLoadScope)
  };

  // One link made or removed.
  struct TLink {
    bool made = false;  // made (Relate) or removed (Unrelate, deletion)
    unsigned int relationID = 0;
    unsigned int ownerID = 0;
    unsigned int targetID = 0;
    // The ends, or null for an ID the world could not yield: nothing was
    // touched at that end, and no observer is told.
    TObject* owner = nullptr;
    TObject* target = nullptr;
    // Whether the owner's list held the target and lost it (removed; always
    // true for made), and its place there: where it was appended, or where
    // it stood. For a removal that took the owner's whole entry first
    // (Unrelate(relationID) as owner, a One relation replacing its targets,
    // deletion), the place in what was left of the list, which is 0: the
    // targets are visited in list order.
    bool listed = false;
    unsigned int position = 0;
    // Made: the owner's entry was created for the target. Removed: the
    // owner's whole entry had gone first (see position).
    bool entry = false;
    // Made: the target's back store had an entry under the relation, naming
    // formerOwner, which the owner replaced. Removed: the target's back
    // store named the owner and that entry went.
    bool back = false;
    unsigned int formerOwner = 0;
    // The target's record of extra owners (TWorld::GetExtraOwners). Made:
    // whether the former owner was added to it, after the other owners of
    // the relation. Made and removed: whether the owner was taken out of it
    // (after the former owner was added), and the place it had there.
    bool extraAdded = false;
    bool extraDropped = false;
    TExtraPlace extraPlace;
  };

  virtual void OnBeginOperation(TOperation operation) noexcept = 0;
  virtual void OnEndOperation(TOperation operation) noexcept = 0;
  virtual void OnLink(const TLink& link) = 0;
  // An owner's entry that listed no target went, with nothing to tell any
  // observer (Unrelate(relationID) on an empty list, deletion).
  virtual void OnDropEntry(unsigned int ownerID, unsigned int relationID) = 0;

 protected:
  TChangeTrace() = default;
  TChangeTrace(const TChangeTrace&) = default;
  TChangeTrace& operator=(const TChangeTrace&) = default;
  ~TChangeTrace() = default;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_OBSERVERS_H_
