// TWorld: the container of objects. A world owns its live objects and
// destroys them when they are forgotten, deleted or cleared and when the world
// is destroyed; it refers to its meta world and its observers without owning
// them. Objects are filed by object ID, which the world hands out
// automatically from 1 upwards or accepts from the host.
#ifndef WORLD_WORLD_H_
#define WORLD_WORLD_H_

#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "World/Export.h"
#include "World/ExtraOwners.h"
#include "World/Internal.h"
#include "World/Object.h"
#include "World/Observers.h"

namespace Movra {
namespace World {

class TLazyWorldFile;
class TMetaWorld;
class THistory;
class TObjectKeeper;

class MOVRA_WORLD_EXPORT TWorld {
 public:
  TWorld(unsigned int worldID, const TMetaWorld& metaWorld);

  // Member-wise copy that shares the source's instances but never destroys
  // them: only the source owns its objects. Objects the copy creates or
  // recalls itself are the copy's own. The shared objects still name the
  // source as their world.
  TWorld(const TWorld& other);
  TWorld& operator=(const TWorld&) = delete;

  // Destroys every live object it owns, in ascending object ID, writing
  // nothing and calling none of the four IWorldObserver operations. Before
  // that it calls OnDestroyWorld on each observer derived from
  // TWorldObserver (a copy of a world does not).
  virtual ~TWorld();

  unsigned int GetID() const { return id; }
  const TMetaWorld& GetMetaWorld() const { return metaWorld; }

  // Live objects only; forgotten objects are not counted or found.
  unsigned int GetObjectCount() const {
    return static_cast<unsigned int>(objects.size());
  }
  const std::map<unsigned int, TObject*>& GetAllObjects() const {
    return objects;
  }
  // Object ID to class ID of every forgotten object, in ascending object ID.
  // Reading it recalls nothing.
  const std::map<unsigned int, unsigned int>& GetForgottenObjects() const {
    return forgottenObjects;
  }
  // The live instance filed under `objectID`, or null. Never recalls.
  TObject* GetObjectByID(unsigned int objectID) const {
    const auto entry = index.Find(objectID, objects);
    return entry != objects.end() ? entry->second : nullptr;
  }
  // Appends every live object whose class has exactly `classID` (not its
  // subclasses), in ascending object ID, after what `result` holds.
  void GetObjectsByClassID(unsigned int classID, std::vector<TObject*>& result);

  // Objects in use (TObject::IsInUse: an operation on the object runs, or
  // observers are being told about it) are safe from observers: the world
  // refuses to delete, forget or swap out an object in use, and to clear
  // while it tells its observers anything or any of its objects is in use.
  // While DeleteAllObjects destroys the objects, every change of the
  // world's objects is refused: creating, recalling, deleting, forgetting,
  // swapping, clearing. A refused call does nothing and tells nobody.

  // Creates an object of class `classID` under the next automatic ID, files
  // it and tells each observer OnCreateObject. Returns null, changing nothing
  // (the counter included), when the meta world holds no such class, the
  // class factory returns null, the counter has reached UINT_MAX, or the
  // world is being cleared.
  TObject* CreateObject(unsigned int classID);
  // The same under the chosen `objectID`; also null, changing nothing, when
  // the ID is live or forgotten. A chosen ID above the counter raises it.
  TObject* CreateObject(unsigned int classID, unsigned int objectID);

  // Files `object` under its own object ID in place of the instance filed
  // there and returns that instance (null when none), which the caller then
  // owns. Destroys nothing and tells nobody. Returns `object` itself when it
  // files nothing: when `object` is the instance filed already (the world
  // keeps owning it), and when it refuses (the caller keeps owning
  // `object`): the filed instance is in use, or the world is being cleared.
  // Null for a null `object`. REQUIRES: the ID is not forgotten and not
  // above the counter of handed-out IDs.
  TObject* SwapObject(TObject* object);

  // Files `objectID` as a forgotten object of class `classID` without
  // building an instance and without telling any observer: the way to bring
  // in objects kept elsewhere (a file, say) that are recalled on demand. A
  // chosen ID above the counter raises it, as CreateObject does. Returns
  // false, changing nothing, when the ID is live or forgotten, the meta
  // world holds no such class, or the world is being cleared.
  bool CreateForgottenObject(unsigned int classID, unsigned int objectID);

  // The highest object ID handed out or accepted so far (0 in a new or
  // cleared world); the next automatic ID is one above it.
  unsigned int GetLastObjectID() const { return lastObjectID; }
  // Raises the counter to `objectID`, so that automatic IDs continue above
  // it; a value at or below the counter changes nothing.
  void RaiseLastObjectID(unsigned int objectID) {
    if (objectID > lastObjectID) lastObjectID = objectID;
  }

  // A target may be listed by several owners under one relation ID while its
  // back store names only one of them. The world keeps a record of the
  // others, so that deleting the target, or unrelating it from its end,
  // reaches every owner that lists it. The record is kept by object ID, so it
  // survives the target's forgetting and recalling.
  //
  // Appends to `owners` the record of `targetID`: (relation ID, owner ID)
  // pairs, in ascending relation ID and, within one relation, in the order
  // the owners linked the target. Empty for a target with one owner per
  // relation ID.
  void GetExtraOwners(
      unsigned int targetID,
      std::vector<std::pair<unsigned int, unsigned int>>& owners) const;
  // Replaces the record of `targetID` with `owners`, in the form that
  // GetExtraOwners gives (pairs out of relation ID order are sorted by it,
  // keeping their order within one relation; none erases the record): the
  // raw bookkeeping under the relation operations, for restoring a captured
  // object. Tells nobody and looks at no object. On an allocation failure
  // the record stays as it was.
  void SetExtraOwners(
      unsigned int targetID,
      const std::vector<std::pair<unsigned int, unsigned int>>& owners);

  // Destroys a live object's instance and keeps its identity (object ID and
  // class ID), telling each observer OnForgetObject first. An ID that is not
  // live is ignored, and so is an object in use or a world being cleared.
  // Links to the object stay.
  void ForgetObject(unsigned int objectID);
  // The live object under `objectID`, rebuilt first by its recorded class if
  // it is forgotten (then each observer is told OnRecallObject). Null when the
  // ID is neither live nor forgotten, and null, keeping the forgotten record,
  // when the recorded class is no longer in the meta world, its factory
  // returns null, or the world is being cleared.
  TObject* RecallObject(unsigned int objectID);
  // Destroys every live object, in ascending object ID, each after
  // OnDeleteObject; drops the forgotten records and the record of extra
  // owners and resets the counter so the next automatic ID is 1. Writes
  // "DeleteAllObjects.\n" to std::cout. Then calls OnClearWorld on each
  // observer derived from TWorldObserver. Does nothing at all when no object is
  // live, and when it is refused: while the world tells its observers
  // anything (it is clearing already, say), or while any of its live objects
  // is in use (from inside a notification of one of them).
  void DeleteAllObjects();

  // Deletes a live object for good: unlinks it at both ends of every relation
  // (its observers get OnUnrelate per link), tells each world observer
  // OnDeleteObject, removes it, deletes the objects it is composed of, depth
  // first, and destroys it. An ID that is not live is ignored, and so is an
  // object in use or a world being cleared; a part in use is not deleted (it
  // stays live, no longer linked to the deleted owner). Cascades of any
  // depth run in constant stack space.
  //
  // The links go in this order, each announced when it is gone:
  //  1. as owner: for each relation ID of the object's relation store, in
  //     ascending order, its targets in list order (OnUnrelate(object,
  //     target)); a target loses its back entry if it names the object;
  //  2. as target: for each relation ID under which its back store names an
  //     owner or the record of its extra owners holds one, in ascending
  //     order, first the owner its back store names, then the extra owners in
  //     the order they linked it (OnUnrelate(owner, object)); each owner loses
  //     the first occurrence of the object from its list. This includes
  //     relation IDs that the object's class declares as relations, under
  //     which step 1 took it as owner.
  // Forgotten neighbours are recalled for their step and forgotten again;
  // those the world cannot yield are skipped. Then the object's record of
  // extra owners goes with it.
  //
  // Parts. By default only the parts that are live when the cascade reaches
  // them are deleted: a forgotten part is recalled for its unlinking and
  // forgotten again, and stays, unlinked from the deleted composite. With
  // SetDeleteForgottenParts(true) a forgotten part is recalled once more
  // when the cascade reaches it (OnRecallObject) and deleted like a live
  // one, with its own parts, depth first, and every event a live part
  // causes; one that the world cannot yield (its class gone, its factory
  // returning null) stays forgotten. The object `objectID` itself must be
  // live in either case.
  void DeleteObject(unsigned int objectID);

  // Whether DeleteObject deletes the forgotten parts of a composite (see
  // there): for a world where forgetting is memory management, whose
  // forgotten objects are still part of its contents. Off in a new world; a
  // TObjectKeeper and a lazily opened world file turn it on when they
  // attach, and it stays on.
  void SetDeleteForgottenParts(bool on) { deleteForgottenParts = on; }
  bool GetDeleteForgottenParts() const { return deleteForgottenParts; }

  // Observers are told in list order: the order they were added in, but for
  // those AddObserverFirst puts in front of the others (for an observer that
  // others must find done: the keeper of forgotten objects, a history, a
  // world file's binding). One added twice is told twice; RemoveObserver
  // removes the first match only. Changing the list from inside a
  // notification is safe, with the outcome described for IObjectObserver.
  // The world tells OnClearWorld and OnDestroyWorld to the observers derived
  // from TWorldObserver that were registered through AddObserver,
  // AddObserverFirst or SetAllObservers (not to ones put into
  // GetAllObservers() directly).
  void AddObserver(IWorldObserver& observer);
  void AddObserverFirst(IWorldObserver& observer);
  void RemoveObserver(IWorldObserver& observer);
  // Replaces the list by a copy of `newObservers`, which is not changed.
  void SetAllObservers(std::vector<IWorldObserver*>& newObservers);
  // The list itself, open to change by the caller outside notifications.
  std::vector<IWorldObserver*>& GetAllObservers() { return observers; }

  // The observer that keeps the states of this world's forgotten objects
  // for their recall, a TObjectKeeper or a TLazyWorldFile, or null. A world
  // has one at most: a second is refused (a keeper is not attached, a lazy
  // world file does not open).
  const TWorldObserver* GetKeeper() const { return keeper; }

  // World-wide object observers: told of every write, relate and unrelate of
  // every object this world holds, live now or recalled later, after the
  // object's own observers and with the same arguments and rules (nested
  // operations, changes to the list during a notification). One added twice
  // is told twice; RemoveObjectObserver removes the first match only and
  // ignores an observer that is not registered. With none registered, an
  // object's operations cost what they cost without them; the first
  // registration, and the removal that leaves none, visit every object the
  // world holds once.
  void AddObjectObserver(IObjectObserver& observer);
  void RemoveObjectObserver(IObjectObserver& observer);
  const std::vector<IObjectObserver*>& GetAllObjectObservers() const {
    return objectObservers;
  }

  // Brackets, for its lifetime, the filing of objects brought in from
  // elsewhere (a world file's load or lazy opening files and announces them
  // inside one): that is no edit, so a history of the world records nothing
  // of it and, when the scope ends, drops its steps and its clean mark, which
  // belonged to the contents the load replaced. Undo and redo are refused
  // while it lasts. Scopes nest; tells no observer.
  class TLoadScope;

 private:
  // A world's binding to a database server claims and gives up the keeper's
  // role.
  friend class TLazyWorldDatabase;
  friend class TLazyWorldFile;  // claims and gives up the keeper's role
  friend class TObject;
  friend class TObjectKeeper;  // claims and gives up the keeper's role
  friend class THistory;
  friend class TObjectState;  // restores the record of extra owners

  // Brackets one operation for the change trace, if the world has one.
  class TTraced {
   public:
    TTraced(TWorld& traced, TChangeTrace::TOperation traceOperation) noexcept
        : world(traced), operation(traceOperation) {
      if (world.trace != nullptr) world.trace->OnBeginOperation(operation);
    }
    ~TTraced() {
      if (world.trace != nullptr) world.trace->OnEndOperation(operation);
    }
    TTraced(const TTraced&) = delete;
    TTraced& operator=(const TTraced&) = delete;

   private:
    TWorld& world;
    TChangeTrace::TOperation operation;
  };

  using TRegistry = std::map<unsigned int, TObject*>;
  using TRecords = std::map<unsigned int, unsigned int>;
  using TRelationStore = std::map<unsigned int, std::vector<unsigned int>>;
  using TObjectIndex =
      TIdIndex<TRegistry::const_iterator, TEntryIterator<TRegistry>, true>;

  // Creation once the refusals are passed: raises the counter to `counter`,
  // builds, files and announces the object. Null, with the counter as it
  // was, when nothing was built; the counter is restored on an exception.
  TObject* Create(const TClass& cls, unsigned int objectID,
                  unsigned int counter);
  // Has `cls` build an object for `objectID` and files it under the ID it
  // reports. Null, filing nothing, when the factory returns null or an object
  // whose ID is already filed. On an exception nothing is filed or leaked.
  TObject* Build(const TClass& cls, unsigned int objectID);
  // Files `object` under `objectID`; false when the ID is taken. May throw,
  // leaving the registry as it was.
  bool File(unsigned int objectID, TObject* object);
  // Removes the entry filed under `objectID`, if any, keeping its node.
  void Unfile(unsigned int objectID) noexcept;
  // Records a forgotten object: false, changing nothing, when the ID is
  // recorded already. May throw, leaving the records as they were.
  bool Record(unsigned int objectID, unsigned int classID);
  // Destroys an instance this world owns; the source's instances shared by a
  // copy are left to the source.
  void Destroy(TObject* object) noexcept;

  template <class Call>
  void Notify(const Call& call);
  // Notify about `object`, which is in use meanwhile.
  template <class Call>
  void NotifyAbout(TObject& object, const Call& call);
  // Calls `call` on each observer derived from TWorldObserver that was
  // registered through AddObserver, AddObserverFirst or SetAllObservers, in
  // list order.
  template <class Call>
  void NotifyWorldObservers(const Call& call);
  // Records `observer` in extendedObservers if it derives from
  // TWorldObserver.
  void RecordExtended(IWorldObserver& observer);

  // DeleteObject for one object, up to its removal from the registry:
  // unlink, announce, unfile. Appends the IDs of its parts to `parts`; `ids`
  // is scratch space.
  void Detach(TObject& object, unsigned int objectID,
              std::vector<unsigned int>& ids, std::vector<unsigned int>& parts);
  // The unlinking steps of Detach: collects the parts, then unrelates the
  // object under every relation ID of its two stores and of its record of
  // extra owners.
  void Unlink(TObject& object, std::vector<unsigned int>& ids,
              std::vector<unsigned int>& parts);
  // Whether the deletion of `object` is one nobody can see or take part in:
  // no observer of the world or of the object, no world-wide object
  // observer, no change trace, no forgotten object (none is recalled) and no
  // extra owner. Detach then takes the short way (TObject::UnlinkUnseen),
  // with the same outcome.
  bool Unseen(const TObject& object) const {
    return observers.empty() && objectObservers.empty() && trace == nullptr &&
           forgottenObjects.empty() && extraOwners.Empty() &&
           object.observers.empty();
  }

  // The record of extra owners, kept under the relation operations
  // (World/ExtraOwners.h). The queries cost one test when no target has any.
  bool HasExtraOwners(unsigned int targetID) const {
    return extraOwners.Has(targetID);
  }
  bool IsExtraOwner(unsigned int targetID, unsigned int relationID,
                    unsigned int ownerID) const {
    return extraOwners.Has(targetID, relationID, ownerID);
  }
  // Whether `ownerID` may still list `targetID` under `relationID` when a
  // newer owner replaces it in the target's back store: a live owner is
  // asked, a forgotten one is taken to, an ID of no object is not.
  bool MayList(unsigned int ownerID, unsigned int relationID,
               unsigned int targetID) const;
  // Appends `ownerID` to the extra owners of `targetID` under `relationID`.
  // Changes nothing if it throws.
  void AddExtraOwner(unsigned int targetID, unsigned int relationID,
                     unsigned int ownerID) {
    extraOwners.Append(targetID, relationID, ownerID);
  }
  // Removes `ownerID` from the extra owners of `targetID` under
  // `relationID`, telling `place` (when not null) where it stood; false
  // when it was not recorded.
  bool DropExtraOwner(unsigned int targetID, unsigned int relationID,
                      unsigned int ownerID,
                      TExtraPlace* place = nullptr) noexcept {
    return !extraOwners.Empty() &&
           extraOwners.Drop(targetID, relationID, ownerID, place);
  }
  // Appends the extra owners of `targetID` under `relationID`, in link order.
  void GetExtraOwners(unsigned int targetID, unsigned int relationID,
                      std::vector<unsigned int>& owners) const {
    extraOwners.Get(targetID, relationID, owners);
  }

  std::map<unsigned int, TObject*> objects;
  unsigned int lastObjectID;
  const TMetaWorld& metaWorld;
  unsigned int id;
  std::vector<IWorldObserver*> observers;
  std::map<unsigned int, unsigned int> forgottenObjects;
  // The extra owners of every target that has any.
  TExtraOwnerRecord extraOwners;

  TObjectIndex index;
  // Nodes freed by this world's registry and records, and by its objects'
  // relation stores, kept to be filed again (back-relation entries and
  // forgotten records share one type).
  TNodePool<TRegistry> registryNodes;
  TNodePool<TRecords> recordNodes;
  TNodePool<TRelationStore> relationNodes;
  // In a copy, the source's instances, which the copy never destroys.
  std::unordered_set<const TObject*> borrowed;
  unsigned int notifying = 0;
  bool observersRemoved = false;
  // True while DeleteAllObjects destroys the objects.
  bool clearing = false;
  // True in a copy of a world.
  bool copy = false;
  bool deleteForgottenParts = false;
  // The part that DeleteObject recalled to delete it, while it is being
  // deleted, or null (a history forgets it again when it undoes that).
  const TObject* recalledPart = nullptr;
  // The observers of the list that derive from TWorldObserver, found when
  // they were registered, so that the world's own end can be told to them
  // without touching the other entries (which may be gone by then).
  struct TExtendedObserver {
    IWorldObserver* listed;
    TWorldObserver* extended;
  };
  std::vector<TExtendedObserver> extendedObservers;

  // The world-wide object observers and their walk state (see Internal.h).
  std::vector<IObjectObserver*> objectObservers;
  unsigned int objectNotifying = 0;
  bool objectObserversRemoved = false;
  // The walks of its objects' own observer lists under way while it has
  // world-wide object observers, so that a history can tell that a
  // notification runs.
  unsigned int objectWalks = 0;

  // The change trace of the history attached to this world, or null.
  TChangeTrace* trace = nullptr;
  // The keeper of forgotten objects attached to this world, or null.
  TWorldObserver* keeper = nullptr;
};

class TWorld::TLoadScope {
 public:
  explicit TLoadScope(TWorld& world) noexcept
      : traced(world, TChangeTrace::kLoad) {}
  TLoadScope(const TLoadScope&) = delete;
  TLoadScope& operator=(const TLoadScope&) = delete;

 private:
  TTraced traced;
};

}  // namespace World
}  // namespace Movra

// The meta world's header comes last: it brings in the class descriptors,
// whose inline accessors need TWorld complete.
#include "World/MetaWorld.h"

#endif  // WORLD_WORLD_H_
