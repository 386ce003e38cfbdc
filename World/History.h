// THistory: undo and redo for every observed change in a world. A history
// attached to a world records, step by step, the attribute writes, the links
// made and removed, and the objects created and deleted, and puts them back
// exactly. It owns what it records; it refers to its world without owning
// it.
#ifndef WORLD_HISTORY_H_
#define WORLD_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "World/Export.h"

namespace Movra {
namespace World {

class TWorld;
class THistoryObserver;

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
// Steps. Changes are grouped into named steps, which Undo and Redo take one at
// a time. BeginStep and EndStep nest: inner pairs join the outermost step.
// TStepGuard ends its step when it goes out of scope and, when that happens
// through an exception, first undoes everything the step changed since the
// guard began. A change made outside any step is a step of its own: one write,
// or one whole operation of the world with everything its observers do in
// reaction (a Relate that replaces a One target, an Unrelate of every link, a
// deletion with its cascade, a creation, a method run by Execute, a Clone).
// Within a step, later writes to an attribute already written cost nothing: the
// first old value is all that is kept (from the start of the innermost
// TStepGuard on, so that the guard can give back the value it found). With
// SetMergeWrites, a step that only writes one attribute of one object also
// joins the step before it when that step ended with a write to the same
// attribute (typing into one field undoes as one step).
//
// Undo and redo put the world back exactly: after undoing a step every object's
// attributes, both relation stores (in the same order), the record of extra
// owners, and the set of object IDs that exist are as they were before the
// step; Redo gives the state after it. Values come back bit for bit (a Double
// of -0.0, a NaN's payload). A deleted cascade comes back under the same IDs,
// each link in its place at both ends. They run as ordinary observed changes,
// so every other observer hears them: writes are announced with OnWrite, before
// the value is stored, to the object's observers and the world-wide ones (texts
// and date-times through TObject's generic write; numeric values by their bits,
// so that a value that compares equal but differs, -0.0 for +0.0, still comes
// back), links are announced with OnRelate and OnUnrelate to the owner's
// observers and the world-wide ones, objects are made by CreateObject
// (OnCreateObject, which sees the object whole: the history restores its state
// first) and removed by DeleteObject. The history does not record them, nor
// what other observers do in reaction to them; a new change after an undo drops
// what could have been redone.
//
// Forgetting and recalling are memory management, not edits: they are not
// recorded, and undo keeps each object where it lives. An object that a step
// changed and that has been forgotten since is recalled for the undo or redo
// and forgotten again, so its state must survive forgetting: attach a
// TObjectKeeper to the world (or keep states the same way). An object that undo
// or redo creates anew comes back live.
//
// Order of observers. The history puts itself at the front of its world's
// observer list, so that every later observer sees an object it creates anew
// whole. A TObjectKeeper may stand before it (the keeper puts itself first):
// neither acts on what the other does, and the history finds the keeper's
// unknown data wherever it stands (see Unknown data below). The history is also
// a world-wide object observer (TWorld::AddObjectObserver) of its world, and
// the world's change trace, which tells it where each link stood.
//
// DeleteAllObjects clears the history: a cleared world forgets its forgotten
// objects without a word, so there is no way back. So does a load: a world
// file's load or lazy opening (TWorld::TLoadScope) is no edit, so nothing of it
// is recorded, and the steps before it, made in the world whose contents the
// load replaced, are dropped with the clean mark.
//
// Unknown data. A live object may carry attribute entries its class does not
// declare (a newer model's), kept beside it by a TObjectKeeper or a world
// file's lazy binding (IUnknownAttributes, World/State.h). The history asks the
// first observer of its world that keeps them for an object's entries when it
// records the object's deletion (and when a redo deletes it again), and gives
// them back when undo or redo brings the object back, so that an undone
// deletion loses nothing a newer model wrote.
//
// What it cannot see, and so does not record, and what undo then does not put
// back: SwapObject; the object ID and the relation stores that Clone copies
// (its attribute writes are recorded); the protected store primitives of
// TObject (AddRelation and the others, GetRelations, GetBackRelations); raw
// writes through a TAttribute, through the pointers that ReadString,
// ReadWideString and ReadDateTime return, or by TObjectState::Restore;
// TWorld::CreateForgottenObject, SetExtraOwners and RaiseLastObjectID. A step
// recorded around such a change can still be undone, but the world then holds
// what the unrecorded change left. Undoing a creation leaves the world's
// counter of automatic IDs where it is (it is never lowered), so the IDs of
// undone objects are not handed out again automatically.
//
// One world, one history: a second history for a world that has one is not
// attached (GetWorld() returns null) and records nothing.
//
// Exceptions. Undo and Redo either complete or leave the world as it was before
// them and the step where it was, whatever throws (an observer, a class
// factory, an allocation): each record is put back or forward whole, what may
// fail comes before the change, and what the step had replayed is put back.
// Only when that putting back fails as well (a second exception, or an observer
// that keeps a write from being stored) is the world left part way, and the
// history, which no longer matches it, is cleared. A recording that runs out of
// memory clears the history and passes the exception on, so that no step ever
// undoes less than it recorded. An operation of the world that an observer cuts
// short is recorded as far as it went: a deletion whose announcement throws
// leaves the object live, and the history records its unlinking but no
// deletion.

class MOVRA_WORLD_EXPORT THistory {
 public:
  // Attaches the history to `world`.
  explicit THistory(TWorld& world);
  // Detaches it, unless its world has been destroyed before. Its observers
  // are not told.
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
  // is left by an exception, everything the scope changed is undone first,
  // nested in a step or not: an attribute the step had written before the
  // guard began gets the value it held when the guard began (an exception
  // from an observer while undoing is swallowed, and what could not be
  // undone stays recorded).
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
    std::uint64_t marks;  // clean marks set before the guard began
  };

  // Whether a step that only writes one attribute of one object joins the
  // step before it, if that step ended with a write to the same attribute
  // and no clean mark lies between them. Off by default.
  void SetMergeWrites(bool merge);
  bool GetMergeWrites() const;

  // ------------------------------------------------------------ undo, redo
  // Undo and Redo are refused (false, changing nothing) when there is
  // nothing to take, while a step is being recorded, while the world is in
  // the middle of an operation or a load, from inside an undo or redo, and
  // from inside any notification of the world (an observer of a write, of a
  // link, of a world event, and a world-wide object observer: a change made
  // outside a step is still being told). CanUndo and CanRedo say whether
  // they would be accepted now. An undo or redo puts its step back or
  // forward whole, or, failing, leaves the world and the step as they were
  // (see Exceptions above).
  bool CanUndo() const;
  bool CanRedo() const;
  bool Undo();
  bool Redo();
  // The label of the step Undo or Redo would take: the host's label of an
  // explicit step; for a change outside a step, what it did ("Write x",
  // "Relate", "Delete Node", ...). Empty when there is none, or while Undo
  // or Redo would be refused.
  std::string GetUndoLabel() const;
  std::string GetRedoLabel() const;
  std::size_t GetUndoCount() const;
  std::size_t GetRedoCount() const;

  // --------------------------------------------------------------- clean mark
  // Marks the present state as clean (saved, say). From BeginStep on, until
  // the step ends, it marks the state that step ends in, even before the
  // step's first change (undoing the step then leaves the marked state); a
  // mark set inside a TStepGuard that rolls back marks the state the
  // rollback returns to, which stays marked when the step ends there and is
  // unreachable once the step goes on changing the world. IsClean is true
  // whenever undo and redo bring the world back to the marked state, and
  // false while a step is being recorded. The mark becomes unreachable, and
  // IsClean false for good, once the steps that lead to it are dropped (by a
  // limit, by a new change after undoing past it, by a load, by a merge that
  // would pass it: no merge does).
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
  // Does nothing from inside an undo or redo.
  void Clear();

  // -------------------------------------------------------------- observers
  // Registers `observer` (see THistoryObserver), last in the list; one
  // added twice is told twice. RemoveObserver removes the first match and
  // ignores an observer that is not registered. Either may be called from
  // inside a notification of the history: an observer added then is first
  // told of the next change, one removed before it was reached is not told
  // of the current one.
  void AddObserver(THistoryObserver& observer);
  void RemoveObserver(THistoryObserver& observer);

 private:
  class TRecorder;
  std::unique_ptr<TRecorder> recorder;
};

// THistoryObserver: hears what a user interface shows of a history, so that
// it need not poll. Derive from it and override what you need; the
// operations do nothing by default. The history borrows its observers:
// remove one before destroying it (a history that goes first forgets them).
//
// When they are called: synchronously, once the history's state has changed
// and the history is done with it, to the observers in the order they were
// added, step events first (OnStepAdded, OnStepUndone, OnStepRedone), then
// OnUndoRedoChanged, then OnCleanChanged. A change made outside a step is
// recorded while the world's observers are being told of it, so these calls
// may come from inside a world operation (a write's notification, before it
// stores the value; the end of a Relate or of a deletion): that is also why
// they receive the labels and flags they report, since CanUndo, CanRedo and
// the label accessors refuse while a notification runs. Undo and Redo report
// from their own call, once the world is put back.
//
// What they may do: read the history and the world, and add or remove
// history observers. They must not change the world or the history (no
// Undo, Redo, steps, marks, limits or Clear), and should not throw: an
// exception from one is caught and dropped, since the change it reports has
// happened already.
class MOVRA_WORLD_EXPORT THistoryObserver {
 public:
  THistoryObserver() = default;
  THistoryObserver(const THistoryObserver&) = default;
  THistoryObserver& operator=(const THistoryObserver&) = default;
  virtual ~THistoryObserver();

  // A step has been recorded and closed, with `label` (GetUndoLabel's form):
  // the end of a host's outermost step that changed something, or a change
  // outside any step. A write that joins the step before it (SetMergeWrites)
  // adds no step, and a step that records nothing leaves no trace.
  virtual void OnStepAdded(THistory& history, const std::string& label);
  // Undo or Redo has taken the step named `label`.
  virtual void OnStepUndone(THistory& history, const std::string& label);
  virtual void OnStepRedone(THistory& history, const std::string& label);
  // Whether there is a step to undo (GetUndoCount() > 0) or to redo
  // (GetRedoCount() > 0) has changed: a step added or taken, the redo steps
  // dropped by a new change, the history cleared (by Clear, by clearing the
  // world, by a load, by a failure), the world destroyed.
  virtual void OnUndoRedoChanged(THistory& history, bool canUndo, bool canRedo);
  // IsClean() has changed to `clean`: a mark set, the first change of a
  // step, a step added, undone or redone, a mark lost.
  virtual void OnCleanChanged(THistory& history, bool clean);
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_HISTORY_H_
