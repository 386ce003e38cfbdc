#include "World/World.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <iterator>
#include <memory>
#include <utility>

#include "World/Class.h"
#include "World/Internal.h"
#include "World/MetaWorld.h"
#include "World/Relation.h"

namespace Movra {
namespace World {

TWorld::TWorld(unsigned int worldID, const TMetaWorld& meta)
    : objects(),
      lastObjectID(0),
      metaWorld(meta),
      id(worldID),
      observers(),
      forgottenObjects() {}

TWorld::TWorld(const TWorld& other)
    : objects(other.objects),
      lastObjectID(other.lastObjectID),
      metaWorld(other.metaWorld),
      id(other.id),
      observers(CopyObservers(other.observers)),
      forgottenObjects(other.forgottenObjects),
      extraOwners(other.extraOwners),
      copy(true),
      extendedObservers(other.extendedObservers),
      objectObservers(CopyObservers(other.objectObservers)) {
  // The index holds iterators into its own world's registry.
  index.Rebuild(objects);
  borrowed.reserve(objects.size());
  for (const auto& entry : objects) borrowed.insert(entry.second);
}

TWorld::~TWorld() {
  if (!copy) {
    NotifyWorldObservers(
        [&](TWorldObserver& observer) { observer.OnDestroyWorld(*this); });
  }
  for (const auto& entry : objects) Destroy(entry.second);
}

// ------------------------------------------------------------------ filing

MOVRA_WORLD_ALWAYS_INLINE bool TWorld::File(unsigned int objectID,
                                            TObject* object) {
  index.Prepare(objectID, objects);
  // Automatic IDs arrive in ascending order: the end is the hint, which the
  // map checks against its last entry before it searches.
  TRegistry::iterator place;
  TRegistry::node_type node = registryNodes.Take();
  if (node.empty()) {
    const std::size_t count = objects.size();
    place = objects.emplace_hint(objects.end(), objectID, object);
    if (objects.size() == count) return false;  // the ID is taken
  } else {
    node.key() = objectID;
    node.mapped() = object;
    place = objects.insert(objects.end(), std::move(node));
    if (!node.empty()) {  // the ID is taken: the node is handed back
      registryNodes.Give(std::move(node));
      return false;
    }
  }
  index.Set(objectID, place);
  if (!borrowed.empty()) borrowed.erase(object);
  return true;
}

MOVRA_WORLD_ALWAYS_INLINE void TWorld::Unfile(unsigned int objectID) noexcept {
  // The index hands out the entry itself: no second search of the map.
  const auto entry = index.Find(objectID, objects);
  if (entry == objects.end()) return;
  index.Set(objectID, objects.end());
  registryNodes.Give(objects.extract(entry));
}

bool TWorld::Record(unsigned int objectID, unsigned int classID) {
  // Objects are mostly forgotten, and brought in from elsewhere, in
  // ascending ID: try the end first.
  auto place = forgottenObjects.end();
  if (!forgottenObjects.empty() && std::prev(place)->first >= objectID) {
    place = forgottenObjects.lower_bound(objectID);
    if (place != forgottenObjects.end() && place->first == objectID) {
      return false;
    }
  }
  TRecords::node_type node = recordNodes.Take();
  if (node.empty()) {
    forgottenObjects.emplace_hint(place, objectID, classID);
  } else {
    node.key() = objectID;
    node.mapped() = classID;
    forgottenObjects.insert(place, std::move(node));
  }
  return true;
}

void TWorld::Destroy(TObject* object) noexcept {
  if (!borrowed.empty() && borrowed.erase(object) != 0) return;
  delete object;
}

// Inline at every caller, so that a world without observers pays one test
// per notification rather than a call.
template <class Call>
MOVRA_WORLD_ALWAYS_INLINE void TWorld::Notify(const Call& call) {
  NotifyObservers(observers, notifying, observersRemoved, call);
}

template <class Call>
MOVRA_WORLD_ALWAYS_INLINE void TWorld::NotifyAbout(TObject& object,
                                                   const Call& call) {
  // With nobody to tell, nobody can act on the object: no mark.
  if (observers.empty()) return;
  const TObject::TInUse use(object);
  Notify(call);
}

template <class Call>
void TWorld::NotifyWorldObservers(const Call& call) {
  if (extendedObservers.empty()) return;
  // Only observers known to derive from TWorldObserver are called, matched
  // by address: an entry of the list is never dereferenced otherwise.
  Notify([&](IWorldObserver& observer) {
    for (const TExtendedObserver& entry : extendedObservers) {
      if (entry.listed == &observer) {
        call(*entry.extended);
        return;
      }
    }
  });
}

void TWorld::RecordExtended(IWorldObserver& observer) {
  if (auto* extended = dynamic_cast<TWorldObserver*>(&observer)) {
    extendedObservers.push_back({&observer, extended});
  }
}

MOVRA_WORLD_ALWAYS_INLINE TObject* TWorld::Build(const TClass& cls,
                                                 unsigned int objectID) {
  std::unique_ptr<TObject> object(cls.InstantiateObject(*this, objectID));
  // A factory that breaks its contract by reporting an ID that is already
  // filed gets its object destroyed rather than leaked.
  if (!object || !File(object->GetID(), object.get())) return nullptr;
  return object.release();
}

// ---------------------------------------------------------------- creation

TObject* TWorld::CreateObject(unsigned int classID) {
  const TClass* cls = metaWorld.FindClass(classID);
  // Past the largest ID the counter would wrap to 0, which may be taken.
  if (cls == nullptr || lastObjectID == UINT_MAX || clearing) return nullptr;
  return Create(*cls, lastObjectID + 1, lastObjectID + 1);
}

TObject* TWorld::CreateObject(unsigned int classID, unsigned int objectID) {
  if (GetObjectByID(objectID) != nullptr) return nullptr;
  if (forgottenObjects.count(objectID) != 0) return nullptr;
  const TClass* cls = metaWorld.FindClass(classID);
  if (cls == nullptr || clearing) return nullptr;
  return Create(*cls, objectID, std::max(lastObjectID, objectID));
}

MOVRA_WORLD_ALWAYS_INLINE TObject* TWorld::Create(const TClass& cls,
                                                  unsigned int objectID,
                                                  unsigned int counter) {
  TTraced traced(*this, TChangeTrace::kCreate);
  const unsigned int previous = lastObjectID;
  lastObjectID = counter;
  TObject* object = nullptr;
  try {
    object = Build(cls, objectID);
  } catch (...) {
    lastObjectID = previous;
    throw;
  }
  if (object == nullptr) {
    lastObjectID = previous;
    return nullptr;
  }
  // An ID handed out before may still be listed by an owner that its
  // earlier object's deletion could not reach.
  if (objectID <= previous) object->MarkUntracked();
  NotifyAbout(*object, [&](IWorldObserver& observer) {
    observer.OnCreateObject(*this, *object);
  });
  return object;
}

// ------------------------------------------------------------------ lookup

void TWorld::GetObjectsByClassID(unsigned int classID,
                                 std::vector<TObject*>& result) {
  for (const auto& entry : objects) {
    if (entry.second->GetClass().GetID() == classID) {
      result.push_back(entry.second);
    }
  }
}

TObject* TWorld::SwapObject(TObject* object) {
  if (object == nullptr) return nullptr;
  if (clearing) return object;
  const unsigned int key = object->GetID();
  TObject* previous = nullptr;
  const auto found = index.Find(key, objects);
  if (found != objects.end()) {
    previous = found->second;
    // An instance in use stays filed: the caller keeps `object`.
    if (previous == object || previous->IsInUse()) return object;
    // An empty erase turns the index's const iterator into a mutable one.
    objects.erase(found, found)->second = object;
    if (!borrowed.empty()) borrowed.erase(object);
  } else {
    // A new ID is filed as creation files it: hinted at the end, from the
    // pool of nodes.
    File(key, object);
  }
  if (!objectObservers.empty()) object->observed |= TObject::kWorldObservers;
  object->MarkUntracked();  // its stores are the host's
  return previous;
}

// ------------------------------------------------------------ extra owners

namespace {

// Compares pairs of a record by relation ID alone, so that a search keeps
// link order within one relation.
struct TByRelation {
  bool operator()(const std::pair<unsigned int, unsigned int>& pair,
                  unsigned int relationID) const {
    return pair.first < relationID;
  }
  bool operator()(unsigned int relationID,
                  const std::pair<unsigned int, unsigned int>& pair) const {
    return relationID < pair.first;
  }
};

}  // namespace

void TWorld::GetExtraOwners(
    unsigned int targetID,
    std::vector<std::pair<unsigned int, unsigned int>>& owners) const {
  extraOwners.Get(targetID, owners);
}

void TWorld::SetExtraOwners(
    unsigned int targetID,
    const std::vector<std::pair<unsigned int, unsigned int>>& owners) {
  // The target's stores may no longer agree with the record: its Relate
  // proves the absence of a link the long way.
  if (TObject* target = GetObjectByID(targetID)) target->MarkUntracked();
  if (owners.empty()) {
    extraOwners.Erase(targetID);
    return;
  }
  // A pair out of relation ID order moves back to follow the earlier pairs
  // of its relation, which keeps link order within one relation (pairs from
  // GetExtraOwners come in order already); the reordering allocates
  // nothing. The record is replaced only once everything it needs is
  // allocated.
  TExtraOwnerRecord::TPairs entry(owners);
  for (auto next = entry.begin() + 1; next != entry.end(); ++next) {
    if (next->first >= (next - 1)->first) continue;
    std::rotate(
        std::upper_bound(entry.begin(), next, next->first, TByRelation()), next,
        next + 1);
  }
  extraOwners.Set(targetID, entry);
}

bool TWorld::MayList(unsigned int ownerID, unsigned int relationID,
                     unsigned int targetID) const {
  if (TObject* owner = GetObjectByID(ownerID)) {
    return owner->HasRelatedObject(relationID, targetID);
  }
  return forgottenObjects.count(ownerID) != 0;
}

// ------------------------------------------------- forgetting and recalling

bool TWorld::CreateForgottenObject(unsigned int classID,
                                   unsigned int objectID) {
  if (GetObjectByID(objectID) != nullptr || clearing) return false;
  if (metaWorld.FindClass(classID) == nullptr) return false;
  if (!Record(objectID, classID)) return false;
  RaiseLastObjectID(objectID);
  return true;
}

void TWorld::ForgetObject(unsigned int objectID) {
  if (forgottenObjects.count(objectID) != 0) return;
  TObject* object = GetObjectByID(objectID);
  if (object == nullptr || object->IsInUse() || clearing) return;
  NotifyAbout(*object, [&](IWorldObserver& observer) {
    observer.OnForgetObject(*this, *object);
  });
  // The object was in use, so no observer has deleted or swapped it; look
  // all the same.
  if (GetObjectByID(objectID) != object) return;
  // The record is kept under the ID the object is filed under, so that an
  // ID is never live and forgotten at once (a clone may carry another ID).
  Record(objectID, object->GetClass().GetID());
  Unfile(objectID);
  Destroy(object);
}

TObject* TWorld::RecallObject(unsigned int objectID) {
  if (TObject* live = GetObjectByID(objectID)) return live;
  auto record = forgottenObjects.find(objectID);
  if (record == forgottenObjects.end() || clearing) return nullptr;
  const TClass* cls = metaWorld.FindClass(record->second);
  if (cls == nullptr) return nullptr;
  std::unique_ptr<TObject> object(cls->InstantiateObject(*this, objectID));
  if (!object) return nullptr;
  // The factory may have called back into the world: look again.
  if (TObject* live = GetObjectByID(objectID)) return live;
  File(objectID, object.get());
  recordNodes.Give(forgottenObjects.extract(objectID));
  TObject* recalled = object.release();
  // Its stores are what its factory and the recall's observers give it,
  // which need not be what the other ends hold.
  recalled->MarkUntracked();
  NotifyAbout(*recalled, [&](IWorldObserver& observer) {
    observer.OnRecallObject(*this, *recalled);
  });
  return recalled;
}

void TWorld::DeleteAllObjects() {
  if (objects.empty() || clearing || notifying != 0) return;
  for (const auto& entry : objects) {
    if (entry.second->IsInUse()) return;
  }
  TTraced traced(*this, TChangeTrace::kClear);
  std::cout << "DeleteAllObjects.\n";
  auto next = objects.begin();
  clearing = true;
  try {
    for (; next != objects.end(); ++next) {
      TObject* object = next->second;
      NotifyAbout(*object, [&](IWorldObserver& observer) {
        observer.OnDeleteObject(*this, *object);
      });
      Destroy(object);
    }
  } catch (...) {
    clearing = false;
    // The objects already destroyed leave the registry; the rest stay live.
    for (auto it = objects.begin(); it != next;) {
      index.Set(it->first, objects.end());
      extraOwners.Erase(it->first);
      it = objects.erase(it);
    }
    throw;
  }
  clearing = false;
  objects.clear();
  index.Clear();
  forgottenObjects.clear();
  extraOwners.Clear();
  lastObjectID = 0;
  NotifyWorldObservers(
      [&](TWorldObserver& observer) { observer.OnClearWorld(*this); });
}

// ----------------------------------------------------------------- deletion

MOVRA_WORLD_ALWAYS_INLINE void TWorld::Detach(
    TObject& object, unsigned int objectID, std::vector<unsigned int>& ids,
    std::vector<unsigned int>& parts) {
  if (Unseen(object)) {
    if (!object.relations.empty() || !object.backRelations.empty()) {
      object.UnlinkUnseen(parts);
    }
    Unfile(objectID);
    return;
  }
  // An object that nobody is told about needs no mark.
  const bool linked = !object.relations.empty() ||
                      !object.backRelations.empty() ||
                      extraOwners.Has(object.id);
  if (linked || !observers.empty()) {
    const TObject::TInUse use(object);
    if (linked) Unlink(object, ids, parts);
    Notify([&](IWorldObserver& observer) {
      observer.OnDeleteObject(*this, object);
    });
  }
  Unfile(objectID);
  extraOwners.Erase(object.id);
}

void TWorld::Unlink(TObject& object, std::vector<unsigned int>& ids,
                    std::vector<unsigned int>& parts) {
  const TClass& cls = object.GetClass();
  ids.clear();
  for (const auto& entry : object.relations) {
    const TRelation* relation = cls.FindRelation(entry.first);
    // An entry that the class does not declare as a relation is aggregated.
    if (relation != nullptr && relation->IsComposition()) {
      parts.insert(parts.end(), entry.second.begin(), entry.second.end());
    }
    ids.push_back(entry.first);
  }
  const std::size_t ownRelations = ids.size();
  // The relation IDs under which the object is a target: those of its back
  // store merged with those of its extra owners, in ascending order.
  if (!extraOwners.Has(object.id)) {
    for (const auto& entry : object.backRelations) ids.push_back(entry.first);
  } else {
    auto back = object.backRelations.begin();
    extraOwners.ForEachRelation(object.id, [&](unsigned int relationID) {
      for (; back != object.backRelations.end() && back->first < relationID;
           ++back) {
        ids.push_back(back->first);
      }
      if (back != object.backRelations.end() && back->first == relationID) {
        ++back;
      }
      ids.push_back(relationID);
    });
    for (; back != object.backRelations.end(); ++back) {
      ids.push_back(back->first);
    }
  }

  for (std::size_t i = 0; i < ownRelations; ++i) {
    object.UnrelateAll(cls, ids[i]);
  }
  for (std::size_t i = ownRelations; i < ids.size(); ++i) {
    object.UnrelateAll(cls, ids[i]);
    // A relation ID the class declares as a relation is taken as owner only:
    // detach the object from its owners under it too, so that no owner goes
    // on listing the deleted object.
    if (const TRelation* forward = cls.FindRelation(ids[i])) {
      const TRelation* backward = cls.FindBackRelation(ids[i]);
      object.UnrelateAsTarget(ids[i],
                              backward != nullptr ? *backward : *forward);
    }
  }
}

void TWorld::DeleteObject(unsigned int objectID) {
  TObject* object = GetObjectByID(objectID);
  if (object == nullptr || object->IsInUse() || clearing) return;
  TTraced traced(*this, TChangeTrace::kDelete);
  std::vector<unsigned int> ids;
  std::vector<unsigned int> parts;
  Detach(*object, objectID, ids, parts);
  if (parts.empty()) {
    Destroy(object);
    return;
  }
  // The cascade runs from an explicit work list rather than by recursion, so
  // that compositions of any depth fit in constant stack space. A step either
  // names an object to delete or, once its parts are done, one to destroy;
  // pushing a deleted object's parts in reverse above its own destruction
  // gives exactly the depth-first order of the recursive definition.
  struct TStep {
    TObject* destroy;
    unsigned int objectID;
  };
  std::vector<TStep> work;
  try {
    work.reserve(parts.size() + 1);
  } catch (...) {
    Destroy(object);  // announced and removed already
    throw;
  }
  work.push_back({object, 0});
  const std::size_t filed = objects.size();
  try {
    for (;;) {
      for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        work.push_back({nullptr, *part});
      }
      parts.clear();
      while (!work.empty() && parts.empty()) {
        const TStep step = work.back();
        work.pop_back();
        if (step.destroy != nullptr) {
          Destroy(step.destroy);
          continue;
        }
        object = GetObjectByID(step.objectID);
        const TObject* recalled = nullptr;
        if (object == nullptr) {
          // Not live: forgotten, or already being deleted (then it is not
          // forgotten either), or gone.
          if (!deleteForgottenParts ||
              forgottenObjects.count(step.objectID) == 0) {
            continue;
          }
          object = RecallObject(step.objectID);
          if (object == nullptr) continue;
          recalled = object;
        } else if (object->IsInUse()) {
          continue;  // in use: it stays
        }
        work.reserve(work.size() + 1);  // so the push below cannot fail
        struct TRecalled {
          const TObject*& part;
          const TObject* outer;
          ~TRecalled() { part = outer; }
        } mark{recalledPart, recalledPart};
        recalledPart = recalled;
        Detach(*object, step.objectID, ids, parts);
        work.push_back({object, 0});
      }
      if (work.empty()) break;
    }
  } catch (...) {
    // Objects already announced and removed are destroyed; parts not reached
    // yet stay live.
    for (auto step = work.rbegin(); step != work.rend(); ++step) {
      if (step->destroy != nullptr) Destroy(step->destroy);
    }
    throw;
  }
  // After a cascade larger than the pools they start empty again, rather
  // than carry a few nodes of the removed tree into whatever is filed next,
  // and the index gives back a table far larger than the objects left need
  // when the next object is filed.
  if (objects.size() + kNodePoolCapacity < filed) {
    registryNodes.Clear();
    recordNodes.Clear();
    relationNodes.Clear();
    index.FitLater();
  }
}

// ---------------------------------------------------------------- observers

void TWorld::AddObserver(IWorldObserver& observer) {
  observers.push_back(&observer);
  try {
    RecordExtended(observer);
  } catch (...) {
    observers.pop_back();
    throw;
  }
}

void TWorld::AddObserverFirst(IWorldObserver& observer) {
  std::vector<IWorldObserver*> list;
  list.reserve(observers.size() + 1);
  list.push_back(&observer);
  for (IWorldObserver* listed : observers) {
    if (listed != nullptr) list.push_back(listed);
  }
  SetAllObservers(list);
}

void TWorld::RemoveObserver(IWorldObserver& observer) {
  World::RemoveObserver(observers, &observer, notifying, observersRemoved);
  for (auto it = extendedObservers.begin(); it != extendedObservers.end();
       ++it) {
    if (it->listed == &observer) {
      extendedObservers.erase(it);
      break;
    }
  }
}

void TWorld::SetAllObservers(std::vector<IWorldObserver*>& newObservers) {
  if (&newObservers == &observers) return;
  std::vector<IWorldObserver*> list(newObservers);
  std::vector<TExtendedObserver> previous;
  previous.swap(extendedObservers);
  try {
    for (IWorldObserver* observer : list) {
      if (observer != nullptr) RecordExtended(*observer);
    }
  } catch (...) {
    extendedObservers.swap(previous);
    throw;
  }
  observers.swap(list);
}

void TWorld::AddObjectObserver(IObjectObserver& observer) {
  objectObservers.push_back(&observer);
  // The objects' writes test a flag of their own, not this list; objects
  // built from now on set it themselves.
  if (objectObservers.size() == 1) {
    for (const auto& entry : objects) {
      entry.second->observed |= TObject::kWorldObservers;
    }
  }
}

void TWorld::RemoveObjectObserver(IObjectObserver& observer) {
  World::RemoveObserver(objectObservers, &observer, objectNotifying,
                        objectObserversRemoved);
  if (objectObservers.empty()) {
    for (const auto& entry : objects) entry.second->RefreshWorldObserved();
  }
}

}  // namespace World
}  // namespace Movra
