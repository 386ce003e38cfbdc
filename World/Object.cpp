#include "World/Object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "World/Attribute.h"
#include "World/Class.h"
#include "World/Internal.h"
#include "World/Method.h"
#include "World/Observers.h"
#include "World/Relation.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

// IDs a first target list reserves room for, and the largest list buffer an
// entry kept for reuse holds on to.
constexpr std::size_t kFirstTargets = 24 / sizeof(unsigned int);
constexpr std::size_t kKeptTargets = 16;

// The first occurrence of `value` in [begin, end), or `end`. Relation lists
// can hold thousands of IDs and Relate scans one on every call, so the scan
// tests sixteen IDs per step where SSE2 is available.
const unsigned int* FindID(const unsigned int* begin, const unsigned int* end,
                           unsigned int value) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi32(static_cast<int>(value));
  while (end - begin >= 16) {
    const auto* block = reinterpret_cast<const __m128i*>(begin);
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(block), needle),
                     _mm_cmpeq_epi32(_mm_loadu_si128(block + 1), needle)),
        _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(block + 2), needle),
                     _mm_cmpeq_epi32(_mm_loadu_si128(block + 3), needle)));
    if (_mm_movemask_epi8(hits) != 0) break;
    begin += 16;
  }
#endif
  return std::find(begin, end, value);
}

std::vector<unsigned int>::iterator FindID(std::vector<unsigned int>& list,
                                           unsigned int value) {
  const unsigned int* data = list.data();
  return list.begin() + (FindID(data, data + list.size(), value) - data);
}

// Forgets an object again while an exception is already on its way out; a
// second exception from the world's observers cannot travel with the first.
void ForgetQuietly(TWorld& world, unsigned int objectID) noexcept {
  try {
    world.ForgetObject(objectID);
  } catch (...) {
  }
}

}  // namespace

template <class Body>
bool TObject::WithObject(TWorld& world, unsigned int objectID,
                         const Body& body) {
  if (TObject* live = world.GetObjectByID(objectID)) {
    const TInUse use(*live);
    return body(*live);
  }
  TObject* recalled = nullptr;
  try {
    recalled = world.RecallObject(objectID);
  } catch (...) {
    // A world observer threw after the recall had filed the object.
    if (world.GetObjectByID(objectID) != nullptr) {
      ForgetQuietly(world, objectID);
    }
    throw;
  }
  if (recalled == nullptr) return false;
  bool result;
  try {
    // In use while body runs only: the mark is gone by the time the object
    // is forgotten again.
    const TInUse use(*recalled);
    result = body(*recalled);
  } catch (...) {
    ForgetQuietly(world, objectID);
    throw;
  }
  world.ForgetObject(objectID);
  return result;
}

namespace {

// The place of an ID that a list does not hold.
constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);

// Takes the first occurrence of `objectID` out of the list under
// `relationID` of `store`; its place, or kNotListed.
std::size_t TakeFrom(std::map<unsigned int, std::vector<unsigned int>>& store,
                     unsigned int relationID, unsigned int objectID) {
  auto entry = store.find(relationID);
  if (entry == store.end()) return kNotListed;
  auto found = FindID(entry->second, objectID);
  if (found == entry->second.end()) return kNotListed;
  const auto position = static_cast<std::size_t>(found - entry->second.begin());
  entry->second.erase(found);
  return position;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

TObject::TObject(TWorld& ownerWorld, unsigned int objectID)
    : observers(),
      id(objectID),
      observed(ownerWorld.objectObservers.empty() ? 0 : kWorldObservers),
      world(ownerWorld) {}

TObject::TObject(const TObject& other)
    : observers(CopyObservers(other.observers)),
      id(other.id),
      observed(other.observed),
      world(other.world),
      relations(other.relations),
      backRelations(other.backRelations) {
  // The copy lists what the original lists, and no other end knows of it.
  MarkUntracked();
}

TObject::~TObject() = default;

// ---------------------------------------------------------------- observers

void TObject::AddObserver(IObjectObserver& observer) {
  observers.push_back(&observer);
  observed |= kOwnObservers;
}

void TObject::RemoveObserver(IObjectObserver& observer) {
  World::RemoveObserver(observers, &observer, notifying, observersRemoved);
  if (observers.empty()) observed &= ~kOwnObservers;
}

void TObject::RefreshWorldObserved() {
  if (world.objectObservers.empty()) observed &= ~kWorldObservers;
}

// --------------------------------------------------------- attribute access

struct tm& TObject::MissingDateTime() {
  // One per thread: objects of separate worlds may be read on separate
  // threads at once.
  thread_local struct tm record;
  std::memset(&record, 0, sizeof record);
  return record;
}

// ------------------------------------------------------------------ methods

void TObject::Execute(const TMethod& method,
                      const std::vector<const void*>& arguments) {
  TWorld::TTraced traced(world, TChangeTrace::kExecute);
  method.Execute(this, arguments);
}

void TObject::Execute(unsigned int methodID,
                      const std::vector<const void*>& arguments) {
  if (const TMethod* method = GetClass().FindMethod(methodID)) {
    TWorld::TTraced traced(world, TChangeTrace::kExecute);
    method->Execute(this, arguments);
  }
}

// ------------------------------------------------------- relation primitives

void TObject::AddRelation(unsigned int relationID, unsigned int objectID) {
  MarkUntracked();
  relations[relationID].push_back(objectID);
}

void TObject::AddBackRelation(unsigned int relationID, unsigned int objectID) {
  MarkUntracked();
  backRelations[relationID] = objectID;
}

void TObject::RemoveRelation(unsigned int relationID, unsigned int objectID) {
  MarkUntracked();
  TakeFrom(relations, relationID, objectID);
}

void TObject::RemoveRelation(unsigned int relationID) {
  MarkUntracked();
  relations.erase(relationID);
}

void TObject::RemoveBackRelation(unsigned int relationID,
                                 unsigned int objectID) {
  MarkUntracked();
  DropBackEntry(relationID, objectID);
}

void TObject::RemoveBackRelation(unsigned int relationID) {
  MarkUntracked();
  backRelations.erase(relationID);
}

void TObject::DropBackEntry(unsigned int relationID, unsigned int ownerID) {
  auto entry = backRelations.find(relationID);
  if (entry != backRelations.end() && entry->second == ownerID) {
    world.recordNodes.Give(backRelations.extract(entry));
  }
}

// ---------------------------------------------------------- relation queries

bool TObject::HasRelatedObject(unsigned int relationID, unsigned int objectID) {
  auto entry = relations.find(relationID);
  return entry != relations.end() &&
         FindID(entry->second, objectID) != entry->second.end();
}

bool TObject::HasBackRelatedObject(unsigned int relationID,
                                   unsigned int objectID) {
  auto entry = backRelations.find(relationID);
  return entry != backRelations.end() && entry->second == objectID;
}

bool TObject::ListsTarget(unsigned int relationID, const TObject& target) {
  if (!IsUntracked() && !target.IsUntracked()) {
    // Only the relation operations changed either store: an owner that
    // lists the target is the one its back store names or a recorded one.
    auto back = target.backRelations.find(relationID);
    const bool named = back != target.backRelations.end() && back->second == id;
    if (!named && !world.IsExtraOwner(target.id, relationID, id)) return false;
  }
  return HasRelatedObject(relationID, target.id);
}

void TObject::GetRelatedObjects(unsigned int relationID,
                                std::vector<const TObject*>& objects) {
  auto entry = relations.find(relationID);
  if (entry == relations.end()) return;
  objects.reserve(objects.size() + entry->second.size());
  for (unsigned int objectID : entry->second) {
    objects.push_back(world.GetObjectByID(objectID));
  }
}

void TObject::GetBackRelatedObjects(unsigned int relationID,
                                    std::vector<const TObject*>& objects) {
  auto entry = backRelations.find(relationID);
  if (entry != backRelations.end()) {
    objects.push_back(world.GetObjectByID(entry->second));
  }
}

const std::vector<unsigned int>& TObject::GetRelatedIDs(
    unsigned int relationID) const {
  static const std::vector<unsigned int> none;
  auto entry = relations.find(relationID);
  return entry != relations.end() ? entry->second : none;
}

bool TObject::GetBackRelatedID(unsigned int relationID,
                               unsigned int& ownerID) const {
  auto entry = backRelations.find(relationID);
  if (entry == backRelations.end()) return false;
  ownerID = entry->second;
  return true;
}

// -------------------------------------------------------- linking both ends

void TObject::Link(TObject& owner, TObject& target, unsigned int relationID,
                   TChangeTrace::TLink& link) {
  // Nodes come from the world's pools when it has kept some. The back entry
  // is made first so that each step can be undone without allocating if the
  // next one throws.
  TWorld& world = owner.world;
  auto back = target.backRelations.lower_bound(relationID);
  const bool newBack =
      back == target.backRelations.end() || back->first != relationID;
  const unsigned int formerOwner = newBack ? 0 : back->second;
  // A former owner that the new one replaces in the back store goes on
  // listing the target: the world records it as an extra owner.
  bool extra = false;
  if (!newBack && formerOwner != owner.id &&
      world.MayList(formerOwner, relationID, target.id)) {
    world.AddExtraOwner(target.id, relationID, formerOwner);
    extra = true;
  }
  link.back = !newBack;
  link.formerOwner = formerOwner;
  if (newBack) {
    auto node = world.recordNodes.Take();
    if (node.empty()) {
      back = target.backRelations.emplace_hint(back, relationID, owner.id);
    } else {
      node.key() = relationID;
      node.mapped() = owner.id;
      back = target.backRelations.insert(back, std::move(node));
    }
  } else {
    back->second = owner.id;
  }
  try {
    auto entry = owner.relations.lower_bound(relationID);
    const bool newEntry =
        entry == owner.relations.end() || entry->first != relationID;
    link.entry = newEntry;
    if (newEntry) {
      auto node = world.relationNodes.Take();
      if (node.empty()) {
        entry = owner.relations.emplace_hint(entry, std::piecewise_construct,
                                             std::forward_as_tuple(relationID),
                                             std::forward_as_tuple());
      } else {
        node.key() = relationID;
        entry = owner.relations.insert(entry, std::move(node));
      }
    }
    std::vector<unsigned int>& targets = entry->second;
    try {
      // A first list takes the whole of the smallest heap block anyway (24
      // bytes with common allocators): reserve that much at once instead of
      // growing through one, two and four IDs.
      if (targets.capacity() == 0) targets.reserve(kFirstTargets);
      targets.push_back(target.id);
      link.position = static_cast<unsigned int>(targets.size() - 1);
    } catch (...) {
      if (newEntry) owner.relations.erase(entry);
      throw;
    }
  } catch (...) {
    if (newBack) {
      target.backRelations.erase(back);
    } else {
      back->second = formerOwner;
    }
    if (extra) world.extraOwners.DropLast(target.id, relationID, formerOwner);
    throw;
  }
  link.extraAdded = extra;
  // The record holds only owners that the back store does not name.
  link.extraDropped =
      world.DropExtraOwner(target.id, relationID, owner.id,
                           world.trace != nullptr ? &link.extraPlace : nullptr);
}

void TObject::Trace(const TChangeTrace::TLink& link) {
  if (world.trace != nullptr) world.trace->OnLink(link);
}

namespace {

// The trace of a link removed, between ends the world yielded or (null) did
// not.
TChangeTrace::TLink Removed(TObject* owner, unsigned int ownerID,
                            TObject* target, unsigned int targetID,
                            unsigned int relationID, std::size_t position,
                            bool back) {
  TChangeTrace::TLink link;
  link.relationID = relationID;
  link.ownerID = ownerID;
  link.targetID = targetID;
  link.owner = owner;
  link.target = target;
  link.listed = position != kNotListed;
  link.position = link.listed ? static_cast<unsigned int>(position) : 0;
  link.back = back;
  return link;
}

}  // namespace

bool TObject::Relate(unsigned int relationID, unsigned int objectID) {
  TWorld::TTraced traced(world, TChangeTrace::kRelate);
  const TInUse use(*this);
  const TClass& cls = GetClass();
  const TRelation* forward = cls.FindRelation(relationID);
  const TRelation* backward =
      forward != nullptr ? nullptr : cls.FindBackRelation(relationID);
  if (forward == nullptr && backward == nullptr) return false;

  return WithObject(world, objectID, [&](TObject& other) {
    const TClass& otherClass = other.GetClass();
    const TRelation* otherForward = otherClass.FindRelation(relationID);
    if (otherForward == nullptr && !otherClass.HasBackRelation(relationID)) {
      return false;
    }
    TObject* owner = this;
    TObject* target = &other;
    const TRelation* relation = forward;
    if (forward != nullptr) {
      if (ListsTarget(relationID, other)) return false;
      if (forward->IsOne()) UnrelateAsOwner(relationID, *forward);
    } else {
      // Without a descriptor of the owner's class there is nothing to hand
      // to the observers: such a model is refused.
      if (otherForward == nullptr) return false;
      if (HasBackRelatedObject(relationID, other.id)) return false;
      UnrelateAsTarget(relationID, *backward);
      owner = &other;
      target = this;
      relation = otherForward;
    }
    // The unlinking above told observers, which may have acted on the world;
    // go on only if the other end is still the same live instance.
    if ((forward == nullptr || forward->IsOne()) &&
        world.GetObjectByID(objectID) != &other) {
      return false;
    }
    TChangeTrace::TLink link;
    Link(*owner, *target, relationID, link);
    if (world.trace != nullptr) {
      link.made = true;
      link.relationID = relationID;
      link.ownerID = owner->id;
      link.targetID = target->id;
      link.owner = owner;
      link.target = target;
      link.listed = true;
      world.trace->OnLink(link);
    }
    Notify([&](IObjectObserver& observer) {
      observer.OnRelate(*owner, *target, *relation);
    });
    return true;
  });
}

bool TObject::Unrelate(unsigned int relationID, unsigned int objectID) {
  TWorld::TTraced traced(world, TChangeTrace::kUnrelate);
  const TInUse use(*this);
  const TClass& cls = GetClass();
  const TRelation* forward = cls.FindRelation(relationID);
  const TRelation* backward =
      forward != nullptr ? nullptr : cls.FindBackRelation(relationID);
  if (forward == nullptr && backward == nullptr) return false;

  return WithObject(world, objectID, [&](TObject& other) {
    const TClass& otherClass = other.GetClass();
    const TRelation* otherForward = otherClass.FindRelation(relationID);
    if (otherForward == nullptr && !otherClass.HasBackRelation(relationID)) {
      return false;
    }
    if (forward != nullptr) {
      // One search serves both the test and the removal.
      auto entry = relations.find(relationID);
      if (entry == relations.end()) return false;
      auto listed = FindID(entry->second, other.id);
      if (listed == entry->second.end()) return false;
      const auto position =
          static_cast<std::size_t>(listed - entry->second.begin());
      entry->second.erase(listed);
      const bool back =
          world.trace != nullptr && other.HasBackRelatedObject(relationID, id);
      other.DropBackEntry(relationID, id);
      if (world.trace != nullptr) {
        TChangeTrace::TLink link =
            Removed(this, id, &other, other.id, relationID, position, back);
        link.extraDropped =
            world.DropExtraOwner(other.id, relationID, id, &link.extraPlace);
        world.trace->OnLink(link);
      } else {
        world.DropExtraOwner(other.id, relationID, id);
      }
      Notify([&](IObjectObserver& observer) {
        observer.OnUnrelate(*this, other, *forward);
      });
    } else {
      auto back = backRelations.find(relationID);
      TChangeTrace::TLink link;
      if (back != backRelations.end() && back->second == other.id) {
        // Changes no back store.
        const std::size_t position = TakeFrom(other.relations, relationID, id);
        backRelations.erase(back);
        link = Removed(&other, other.id, this, id, relationID, position, true);
      } else {
        if (!world.IsExtraOwner(id, relationID, other.id)) return false;
        const std::size_t position = TakeFrom(other.relations, relationID, id);
        if (position == kNotListed) return false;
        // An owner that lists this object without being named by its back
        // store: the link exists, seen from the owner's end.
        link = Removed(&other, other.id, this, id, relationID, position, false);
        link.extraDropped =
            world.DropExtraOwner(id, relationID, other.id, &link.extraPlace);
      }
      Trace(link);
      const TRelation& relation =
          otherForward != nullptr ? *otherForward : *backward;
      Notify([&](IObjectObserver& observer) {
        observer.OnUnrelate(other, *this, relation);
      });
    }
    return true;
  });
}

bool TObject::Unrelate(unsigned int relationID) {
  TWorld::TTraced traced(world, TChangeTrace::kUnrelate);
  const TInUse use(*this);
  return UnrelateAll(GetClass(), relationID);
}

bool TObject::UnrelateAll(const TClass& cls, unsigned int relationID) {
  if (const TRelation* forward = cls.FindRelation(relationID)) {
    UnrelateAsOwner(relationID, *forward);
    return true;
  }
  if (const TRelation* backward = cls.FindBackRelation(relationID)) {
    UnrelateAsTarget(relationID, *backward);
    return true;
  }
  return false;
}

void TObject::UnrelateAsOwner(unsigned int relationID,
                              const TRelation& relation) {
  auto entry = relations.find(relationID);
  if (entry == relations.end()) return;
  // The entry leaves the store before the first target is visited; the
  // extracted node is the working copy, so changes made to the store while
  // observers run do not disturb the walk.
  auto node = relations.extract(entry);
  std::vector<unsigned int>& targets = node.mapped();
  if (targets.empty() && world.trace != nullptr) {
    // An entry that lists nothing goes without a word to the observers.
    try {
      world.trace->OnDropEntry(id, relationID);
    } catch (...) {
      relations.insert(std::move(node));
      throw;
    }
  }
  std::size_t done = 0;  // links undone so far
  try {
    for (; done < targets.size(); ++done) {
      bool undone = false;
      try {
        const bool visited =
            WithObject(world, targets[done], [&](TObject& target) {
              const bool back = world.trace != nullptr &&
                                target.HasBackRelatedObject(relationID, id);
              target.DropBackEntry(relationID, id);
              TChangeTrace::TLink link;
              if (world.trace != nullptr) {
                // Each target stands first in what is left of the list.
                link =
                    Removed(this, id, &target, target.id, relationID, 0, back);
                link.entry = true;
              }
              link.extraDropped = world.DropExtraOwner(
                  target.id, relationID, id,
                  world.trace != nullptr ? &link.extraPlace : nullptr);
              undone = true;
              Trace(link);
              Notify([&](IObjectObserver& observer) {
                observer.OnUnrelate(*this, target, relation);
              });
              return true;
            });
        // This object lists the target no more, whether or not the world
        // could yield it.
        if (!visited) {
          const unsigned int targetID = targets[done];
          TChangeTrace::TLink link;
          if (world.trace != nullptr) {
            link = Removed(this, id, nullptr, targetID, relationID, 0, false);
            link.entry = true;
          }
          link.extraDropped = world.DropExtraOwner(
              targetID, relationID, id,
              world.trace != nullptr ? &link.extraPlace : nullptr);
          undone = true;
          Trace(link);
        }
      } catch (...) {
        if (undone) ++done;
        throw;
      }
    }
  } catch (...) {
    // Links not yet undone go back into the store, so that both ends agree.
    targets.erase(targets.begin(),
                  targets.begin() + static_cast<std::ptrdiff_t>(done));
    if (!targets.empty()) {
      auto result = relations.insert(std::move(node));
      if (!result.inserted) {
        try {
          auto& current = result.position->second;
          current.insert(current.begin(), result.node.mapped().begin(),
                         result.node.mapped().end());
        } catch (...) {
        }
      }
    }
    throw;
  }
  // The emptied entry is kept for the next first link, its list's buffer
  // with it while that is small.
  targets.clear();
  if (targets.capacity() <= kKeptTargets)
    world.relationNodes.Give(std::move(node));
}

void TObject::UnrelateAsTarget(unsigned int relationID,
                               const TRelation& fallback) {
  UnrelateNamedOwner(relationID, fallback);
  if (world.HasExtraOwners(id)) {
    UnrelateExtraOwners(relationID, fallback);
  }
}

void TObject::UnlinkUnseen(std::vector<unsigned int>& parts) {
  const TClass& cls = GetClass();
  // The parts first, the one step that may fail, before anything changes.
  for (const auto& entry : relations) {
    const TRelation* relation = cls.FindRelation(entry.first);
    if (relation != nullptr && relation->IsComposition()) {
      parts.insert(parts.end(), entry.second.begin(), entry.second.end());
    }
  }
  // As owner: under each relation the class declares, the entry goes and
  // each target loses its back entry naming this object (as
  // UnrelateAsOwner); under one it declares only as a back relation, the
  // object is taken as the target (as Unrelate(relationID)).
  for (auto entry = relations.begin(); entry != relations.end();) {
    const unsigned int relationID = entry->first;
    if (cls.FindRelation(relationID) == nullptr) {
      if (cls.FindBackRelation(relationID) != nullptr) DetachUnseen(relationID);
      ++entry;
      continue;
    }
    auto node = relations.extract(entry++);
    std::vector<unsigned int>& targets = node.mapped();
    for (unsigned int targetID : targets) {
      if (TObject* target = world.GetObjectByID(targetID)) {
        target->DropBackEntry(relationID, id);
      }
    }
    targets.clear();
    if (targets.capacity() <= kKeptTargets) {
      world.relationNodes.Give(std::move(node));
    }
  }
  // As target, under each relation ID its class declares either way.
  for (auto back = backRelations.begin(); back != backRelations.end();) {
    const unsigned int relationID = back->first;
    ++back;  // the entry under relationID may go
    if (cls.FindRelation(relationID) != nullptr ||
        cls.FindBackRelation(relationID) != nullptr) {
      DetachUnseen(relationID);
    }
  }
}

void TObject::DetachUnseen(unsigned int relationID) {
  auto entry = backRelations.find(relationID);
  if (entry == backRelations.end()) return;
  const unsigned int ownerID = entry->second;
  TObject* owner = world.GetObjectByID(ownerID);
  if (owner != nullptr) TakeFrom(owner->relations, relationID, id);
  DropBackEntry(relationID, ownerID);
  // The owner's class is asked for the descriptor the observers would get,
  // as UnrelateNamedOwner asks it.
  if (owner != nullptr) static_cast<void>(owner->GetClass());
}

void TObject::UnrelateNamedOwner(unsigned int relationID,
                                 const TRelation& fallback) {
  auto entry = backRelations.find(relationID);
  if (entry == backRelations.end()) return;
  const unsigned int ownerID = entry->second;
  const bool visited = WithObject(world, ownerID, [&](TObject& owner) {
    const std::size_t position = TakeFrom(owner.relations, relationID, id);
    DropBackEntry(relationID, ownerID);
    Trace(Removed(&owner, ownerID, this, id, relationID, position, true));
    const TRelation* declared = owner.GetClass().FindRelation(relationID);
    const TRelation& relation = declared != nullptr ? *declared : fallback;
    Notify([&](IObjectObserver& observer) {
      observer.OnUnrelate(owner, *this, relation);
    });
    return true;
  });
  // An owner the world cannot yield is not touched and nobody is told; the
  // back entry naming it goes all the same.
  if (!visited) {
    DropBackEntry(relationID, ownerID);
    Trace(Removed(nullptr, ownerID, this, id, relationID, kNotListed, true));
  }
}

void TObject::UnrelateExtraOwners(unsigned int relationID,
                                  const TRelation& fallback) {
  // The walk goes over the owners recorded when it starts; one that a nested
  // operation has unlinked meanwhile is passed over.
  std::vector<unsigned int> owners;
  world.GetExtraOwners(id, relationID, owners);
  for (unsigned int ownerID : owners) {
    if (!world.IsExtraOwner(id, relationID, ownerID)) continue;
    const bool visited = WithObject(world, ownerID, [&](TObject& owner) {
      TExtraPlace place;
      const bool dropped = world.DropExtraOwner(
          id, relationID, ownerID, world.trace != nullptr ? &place : nullptr);
      const std::size_t position = TakeFrom(owner.relations, relationID, id);
      TChangeTrace::TLink link =
          Removed(&owner, ownerID, this, id, relationID, position, false);
      link.extraDropped = dropped;
      link.extraPlace = place;
      Trace(link);
      // An owner whose list no longer holds this object (its stores were
      // changed behind the record's back) is passed over silently.
      if (position == kNotListed) return true;
      const TRelation* declared = owner.GetClass().FindRelation(relationID);
      const TRelation& relation = declared != nullptr ? *declared : fallback;
      Notify([&](IObjectObserver& observer) {
        observer.OnUnrelate(owner, *this, relation);
      });
      return true;
    });
    if (!visited) {
      TExtraPlace place;
      if (world.DropExtraOwner(id, relationID, ownerID,
                               world.trace != nullptr ? &place : nullptr)) {
        TChangeTrace::TLink link =
            Removed(nullptr, ownerID, this, id, relationID, kNotListed, false);
        link.extraDropped = true;
        link.extraPlace = place;
        Trace(link);
      }
    }
  }
}

// ------------------------------------------------------------------ cloning

void TObject::Clone(TObject& target) {
  TWorld::TTraced traced(world, TChangeTrace::kClone);
  const TInUse use(*this);
  for (const auto& entry : GetClass().GetAllAttributes()) {
    const TAttribute& a = entry.second;
    const unsigned int attributeID = a.GetID();
    switch (a.GetTypeID()) {
      case TType::Double:
        target.WriteDouble(attributeID, a.ReadDouble(this));
        break;
      case TType::Float:
        target.WriteFloat(attributeID, a.ReadFloat(this));
        break;
      case TType::Long:
        target.WriteLong(attributeID, a.ReadLong(this));
        break;
      case TType::Short:
        target.WriteShort(attributeID, a.ReadShort(this));
        break;
      case TType::Int:
        target.WriteInt(attributeID, a.ReadInt(this));
        break;
      case TType::Char:
        target.WriteChar(attributeID, a.ReadChar(this));
        break;
      case TType::String:
        target.WriteString(attributeID, a.ReadString(this));
        break;
      case TType::WString:
        target.WriteWideString(attributeID, a.ReadWideString(this));
        break;
      case TType::DateTime:
        target.WriteDateTime(attributeID, a.ReadDateTime(this));
        break;
      default:
        break;  // a kind of the host's own is not copied
    }
  }
  if (&target == this) return;
  // Copies first, so that a failed allocation leaves the target's stores
  // and ID as they were.
  std::map<unsigned int, std::vector<unsigned int>> newRelations(relations);
  std::map<unsigned int, unsigned int> newBackRelations(backRelations);
  target.id = id;
  target.relations.swap(newRelations);
  target.backRelations.swap(newBackRelations);
  target.MarkUntracked();
}

}  // namespace World
}  // namespace Movra
