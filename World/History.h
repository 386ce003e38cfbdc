// THistory: undo and redo for every observed change in a world. A history
// attached to a world records, step by step, the attribute writes, the links
// made and removed, and the objects created and deleted, and puts them back
// exactly. It owns what it records; it refers to its world without owning
// it.
#ifndef WORLD_HISTORY_H_
#define WORLD_HISTORY_H_

#include <cstddef>
#include <memory>
#include <string>

#include "World/Export.h"

namespace Movra {
namespace World {

class TWorld;

// What it records. Everything a world's observed operations change:
//  - attribute writes: the value an attribute held before the first write of
//    a step to it, by the attribute's value kind (texts by value); attributes
//    of a value kind of the host's own are not recorded;
//  - links made and removed, by relation, owner and target: the target's
//    place in the owner's list, whether the owner's entry came or went with
//    it, what the target's back store named before;
//  - created objects, by class and ID;
//  - deleted objects with their whole cascade: the links each one had at
//    both ends, one by one, and then its class, ID and captured state
//    (TObjectState) as it was announced, once its links were undone.
// Recording costs with what changes, never with the size of the world; a
// world without a history pays nothing for it.
//
// Steps. Changes are grouped into named steps, which Undo and Redo take one
// at a time. BeginStep and EndStep nest: inner pairs join the outermost
// step. TStepGuard ends its step when it goes out of scope and, when that
// happens through an exception, first undoes what the step recorded since
// the guard began. A change made outside any step is a step of its own:
// one write, or one whole operation of the world with everything its
// observers do in reaction (a Relate that replaces a One target, an
// Unrelate of every link, a deletion with its cascade, a creation, a method
// run by Execute, a Clone). Within a step, later writes to an attribute
// already written cost nothing: the first old value is all that is kept.
// With SetMergeWrites, a step that only writes one attribute of one object
// also joins the step before it when that step ended with a write to the
// same attribute (typing into one field undoes as one step).
//
// Undo and redo put the world back exactly: after undoing a step every
// object's attributes, both relation stores (in the same order), the record
// of extra owners, and the set of object IDs that exist are as they were
// before the step; Redo gives the state after it. A deleted cascade comes
// back under the same IDs, each link in its place at both ends. They run as
// ordinary observed changes, so every other observer hears them: writes go
// through TObject's writes (OnWrite), links are announced with OnRelate and
// OnUnrelate to the owner's observers and the world-wide ones, objects are
// made by CreateObject (OnCreateObject, which sees the object whole: the
// history restores its state first) and removed by DeleteObject. The history
// does not record them, nor what other observers do in reaction to them; a
// new change after an undo drops what could have been redone.
//
// Forgetting and recalling are memory management, not edits: they are not
// recorded, and undo keeps each object where it lives. An object that a
// step changed and that has been forgotten since is recalled for the undo or
// redo and forgotten again, so its state must survive forgetting: attach a
// TObjectKeeper to the world (or keep states the same way). An object that
// undo or redo creates anew comes back live.
//
// Order of observers. The history puts itself at the front of its world's
// observer list, so that every later observer sees an object it creates
// anew whole. A TObjectKeeper may stand before it (the keeper puts itself
// first): neither acts on what the other does. The history is also a
// world-wide object observer (TWorld::AddObjectObserver) of its world, and
// the world's change trace, which tells it where each link stood.
//
// DeleteAllObjects clears the history: a cleared world forgets its
// forgotten objects without a word, so there is no way back.
//
// What it cannot see, and so does not record, and what undo then does not
// put back: SwapObject; the object ID and the relation stores that Clone
// copies (its attribute writes are recorded); the protected store primitives
// of TObject (AddRelation and the others, GetRelations, GetBackRelations);
// raw writes through a TAttribute, through the pointers that ReadString,
// ReadWideString and ReadDateTime return, or by TObjectState::Restore;
// TWorld::CreateForgottenObject, SetExtraOwners and RaiseLastObjectID. A
// step recorded around such a change can still be undone, but the world
// then holds what the unrecorded change left. Undoing a creation leaves the
// world's counter of automatic IDs where it is (it is never lowered), so the
// IDs of undone objects are not handed out again automatically.
//
// One world, one history: a second history for a world that has one is not
// attached (GetWorld() returns null) and records nothing.
//
// Exceptions. An exception from an observer during Undo or Redo puts back
// what the step had already replayed, as far as the observers let it, and
// passes on; the step stays where it was. A recording that runs out of
// memory clears the history and passes the exception on, so that no step
// ever undoes less than it recorded.
class MOVRA_WORLD_EXPORT THistory {
 public:
  // Attaches the history to `world`.
  explicit THistory(TWorld& world);
  // Detaches it, unless its world has been destroyed before.
  ~THistory();
  THistory(const THistory&) = delete;
  THistory& operator=(const THistory&) = delete;

  // The world the history serves; null once that world has been destroyed,
  // or when the world had a history already.
  TWorld* GetWorld() const;

  // ------------------------------------------------------------------ steps
  // Begins a step named `label`, or joins the step already begun (the label
  // of the outermost step counts). A step that records nothing leaves no
  // trace.
  void BeginStep(const std::string& label);
  // Ends the innermost BeginStep; the outermost one closes the step (or,
  // when the world is in the middle of an operation, the operation's end
  // does). False, changing nothing, without a matching BeginStep.
  bool EndStep();
  // True between the outermost BeginStep and its EndStep.
  bool IsInStep() const;

  // Begins a step on construction and ends it on destruction. When the scope
  // is left by an exception, the changes recorded since the guard began are
  // undone first (an exception from an observer while undoing them is
  // swallowed, and what could not be undone stays recorded).
  class MOVRA_WORLD_EXPORT TStepGuard {
   public:
    TStepGuard(THistory& history, const std::string& label);
    ~TStepGuard();
    TStepGuard(const TStepGuard&) = delete;
    TStepGuard& operator=(const TStepGuard&) = delete;

   private:
    THistory& history;
    int exceptions;
    std::size_t mark;
  };

  // Whether a step that only writes one attribute of one object joins the
  // step before it, if that step ended with a write to the same attribute
  // and no clean mark lies between them. Off by default.
  void SetMergeWrites(bool merge);
  bool GetMergeWrites() const;

  // ------------------------------------------------------------ undo, redo
  // Undo and Redo are refused (false) when there is nothing to take, while
  // a step is being recorded, while the world is in the middle of an
  // operation, and from inside an undo or redo.
  bool CanUndo() const;
  bool CanRedo() const;
  bool Undo();
  bool Redo();
  // The label of the step Undo or Redo would take: the host's label of an
  // explicit step; for a change outside a step, what it did ("Write x",
  // "Relate", "Delete Node", ...). Empty when there is none.
  std::string GetUndoLabel() const;
  std::string GetRedoLabel() const;
  std::size_t GetUndoCount() const;
  std::size_t GetRedoCount() const;

  // --------------------------------------------------------------- clean mark
  // Marks the present state as clean (saved, say); while a step is being
  // recorded, the state that step ends in. IsClean is true whenever undo and
  // redo bring the world back to the marked state. The mark becomes
  // unreachable, and IsClean false for good, once the steps that lead to it
  // are dropped (by a limit, by a new change after undoing past it, by a
  // merge that would pass it: no merge does).
  void SetCleanMark();
  bool IsClean() const;

  // ------------------------------------------------------------------ limits
  // At most `steps` steps and `bytes` bytes of records (undo and redo steps
  // together; 0: no limit). Whole steps are dropped, oldest first, each time
  // a step ends and when a limit is set, but never the latest step, so the
  // last change can always be undone; nor what could be redone.
  void SetStepLimit(std::size_t steps);
  void SetByteLimit(std::size_t bytes);
  std::size_t GetStepLimit() const;
  std::size_t GetByteLimit() const;
  // The bytes the recorded steps take now.
  std::size_t GetBytes() const;

  // Drops every step, undo and redo. A step being recorded goes on, empty.
  void Clear();

 private:
  class TRecorder;
  std::unique_ptr<TRecorder> recorder;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_HISTORY_H_
