#include "World/History.h"

// Undo, redo and a guard's rollback: the recorder puts its records back or
// forward again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "World/Class.h"
#include "World/Detail/HistoryRecorder.h"
#include "World/ExtraOwners.h"
#include "World/Internal.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/Relation.h"
#include "World/State.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

// The descriptor observers receive for a link: the owner's class's relation,
// or, in a model where the owner's class declares it only as a back
// relation, the target's; null when neither class declares it.
const TRelation* RelationOf(const TObject& owner, const TObject& target,
                            unsigned int relationID) {
  const TClass& ownerClass = owner.GetClass();
  if (ownerClass.HasRelation(relationID)) {
    return &ownerClass.GetRelation(relationID);
  }
  const TClass& targetClass = target.GetClass();
  if (targetClass.HasBackRelation(relationID)) {
    return &targetClass.GetBackRelation(relationID);
  }
  return nullptr;
}

// The first place of `id` in `list`, starting with `hint`, or npos.
std::size_t Find(const std::vector<unsigned int>& list, std::size_t hint,
                 unsigned int id) {
  if (hint < list.size() && list[hint] == id) return hint;
  auto found = std::find(list.begin(), list.end(), id);
  return found == list.end() ? std::string::npos
                             : static_cast<std::size_t>(found - list.begin());
}

}  // namespace

void THistory::TRecorder::RollBack(std::size_t from,
                                   std::uint64_t marks) noexcept {
  if (world == nullptr) return;
  // A mark set inside the guard marks the state the rollback returns to.
  const bool markInside = markPending && marksSet != marks;
  if (!open) {
    if (markInside) markRollback = 0;
    return;
  }
  TStep& step = steps.back();
  const std::uint64_t first = step.first + from;
  replaying = true;
  while (recordBase + records.size() > first) {
    bool applied = false;
    bool failed = false;
    try {
      Replay(step, recordBase + records.size() - 1, false, applied);
    } catch (...) {
      // What an observer kept from being undone stays recorded.
      failed = true;
    }
    if (!applied) break;
    // A rolled-back change is gone for good; its blob, if any, stays in
    // the arena until the step goes.
    records.pop_back();
    if (failed) break;
  }
  replaying = false;
  if (recordBase + records.size() == step.first) step.arena.clear();
  if (markInside) markRollback = OpenCount();
  // Writes after the rollback start afresh.
  lastWrite = kNoObject;
  ClearIndex();
}

// --------------------------------------------------------------- replaying
//
// A record is replayed whole or not at all: what may fail (recalling an
// object, allocating room for an entry, a list's element, a value's blob)
// comes before the change and is undone if a later part of it fails; the
// change itself allocates nothing. Only observers, told once the change is
// made, and the forgetting of recalled objects come after it.

void THistory::TRecorder::Replay(TStep& step, std::uint64_t number,
                                 bool forward, bool& applied) {
  TRecord& record = RecordAt(number);
  switch (record.kind) {
    case kWriteRecord:
      ReplayWrite(step, record, applied);
      break;
    case kLinkRecord:
      ReplayLink(number, forward, applied);
      break;
    case kUnlinkRecord:
      ReplayLink(number, !forward, applied);
      break;
    case kDropEntryRecord:
      ReplayEntry(record, !forward, applied);
      break;
    case kExtraRecord:  // replayed with its link
    case kVoidRecord:
      applied = true;
      break;
    case kCreateRecord:
      if (forward) {
        Restore(step, record, applied);
      } else {
        Remove(step, record, applied);
      }
      break;
    case kDeleteRecord:
      if (forward) {
        Remove(step, record, applied);
      } else {
        Restore(step, record, applied);
      }
      break;
  }
}

namespace {

// Reaches objects for one replayed record: live ones as they are, forgotten
// ones recalled, and those forgotten again once the record is done.
class TReach {
 public:
  explicit TReach(TWorld& reached) : world(reached) {}
  ~TReach() {
    for (unsigned int id : recalled) {
      try {
        world.ForgetObject(id);
      } catch (...) {
      }
    }
  }
  TReach(const TReach&) = delete;
  TReach& operator=(const TReach&) = delete;

  TObject* Get(unsigned int id) {
    if (TObject* live = world.GetObjectByID(id)) return live;
    TObject* object = nullptr;
    try {
      object = world.RecallObject(id);
    } catch (...) {
      // A world observer threw after the recall had filed the object.
      if (world.GetObjectByID(id) != nullptr) {
        try {
          world.ForgetObject(id);
        } catch (...) {
        }
      }
      throw;
    }
    if (object != nullptr) {
      try {
        recalled.push_back(id);
      } catch (...) {
        world.ForgetObject(id);
        throw;
      }
    }
    return object;
  }

  // Forgets the recalled objects again, letting an exception pass.
  void Done() {
    while (!recalled.empty()) {
      const unsigned int id = recalled.back();
      recalled.pop_back();
      world.ForgetObject(id);
    }
  }

 private:
  TWorld& world;
  std::vector<unsigned int> recalled;
};

// Room in `arena` for the blob that ReplaceBlob would move `size` bytes to
// if they do not fit the blob at `offset`, so that the replacement cannot
// fail. May reallocate the arena.
void MakeRoom(std::string& arena, std::uint64_t offset, std::size_t size) {
  std::uint32_t capacity = 0;
  std::memcpy(&capacity, arena.data() + offset, 4);
  if (size > capacity) arena.reserve(arena.size() + kBlobHeader + size);
}

}  // namespace

void THistory::TRecorder::WriteBits(TObject& object,
                                    const TAttribute& attribute,
                                    std::uint64_t bits, std::size_t width) {
  void* member = const_cast<void*>(attribute.GetDataPointer(object));
  if (LoadBits(member, width) == bits) return;
  unsigned char value[8] = {};
  std::memcpy(value, &bits, width);
  if (object.observed != 0) {
    object.Notify([&](IObjectObserver& observer) {
      observer.OnWrite(object, attribute, value);
    });
  }
  std::memcpy(member, value, width);
}

void THistory::TRecorder::ReplayWrite(TStep& step, TRecord& record,
                                      bool& applied) {
  TReach reach(*world);
  TObject* object = reach.Get(record.a);
  if (object == nullptr) return;
  const TAttribute* attribute = object->FindAttribute(record.b);
  if (attribute == nullptr || attribute->GetTypeID() != record.c) return;
  if (const std::size_t width = NumericWidth(record.c)) {
    // By its bits: the kinds' equality takes -0.0 for +0.0.
    const std::uint64_t current =
        LoadBits(attribute->GetDataPointer(*object), width);
    WriteBits(*object, *attribute, record.value, width);
    record.value = current;
    applied = true;
    reach.Done();
    return;
  }
  // The value in place, the room its blob needs, and the value to write,
  // before anything changes.
  scratch.clear();
  std::uint64_t unused = 0;
  ReadValue(*object, *attribute, record.c, unused, scratch);
  std::string& arena = step.arena;
  MakeRoom(arena, record.value, scratch.size());
  const char* data = nullptr;
  std::size_t size = 0;
  ViewBlob(arena, record.value, data, size);
  switch (record.c) {
    case TType::String:
      textBuffer.assign(data, size);
      object->Write(*attribute, &textBuffer[0]);
      break;
    case TType::WString:
      wideBuffer.assign(size / sizeof(unsigned short) + 1, 0);
      if (size != 0) std::memcpy(wideBuffer.data(), data, size);
      object->Write(*attribute, wideBuffer.data());
      break;
    case TType::DateTime: {
      int fields[9] = {};
      if (size != 0) std::memcpy(fields, data, std::min(size, sizeof fields));
      struct tm t = {};
      SetDateTimeFields(t, fields);
      object->Write(*attribute, &t);
      break;
    }
    default:
      break;
  }
  record.value =
      ReplaceBlob(arena, record.value, scratch.data(), scratch.size());
  applied = true;
  reach.Done();
}

void THistory::TRecorder::ReplayLink(std::uint64_t number, bool put,
                                     bool& applied) {
  const TRecord& record = RecordAt(number);
  TReach reach(*world);
  const unsigned int ownerID = record.a;
  const unsigned int targetID = record.b;
  const unsigned int relationID = record.c;
  TObject* owner = (record.flags & kNoOwner) ? nullptr : reach.Get(ownerID);
  TObject* target = (record.flags & kNoTarget) ? nullptr : reach.Get(targetID);
  const auto position = static_cast<std::size_t>(record.value & 0xFFFFFFFFu);
  const bool made = record.kind == kLinkRecord;
  const bool listing = owner != nullptr && (record.flags & kListed);

  // What may fail, first: the owner's entry and a place in its list, the
  // target's back entry, and last the new record of extra owners (which
  // changes nothing when it fails). Entries made here go again if a later
  // part fails.
  using TList = std::map<unsigned int, std::vector<unsigned int>>;
  using TBacks = std::map<unsigned int, unsigned int>;
  TList::iterator entry;
  bool madeEntry = false;
  TBacks::iterator back;
  bool madeBack = false;
  if (listing && put) {
    const auto placed = owner->relations.try_emplace(relationID);
    entry = placed.first;
    madeEntry = placed.second;
  }
  try {
    if (listing && put) entry->second.reserve(entry->second.size() + 1);
    if (target != nullptr && put && (made || (record.flags & kBack))) {
      const auto placed = target->backRelations.try_emplace(relationID, 0u);
      back = placed.first;
      madeBack = placed.second;
    }
    if (record.flags & kHasExtra) {
      ReplayExtraOwners(record, RecordAt(number - 1), put);
    }
  } catch (...) {
    if (madeBack) target->backRelations.erase(back);
    if (madeEntry) owner->relations.erase(entry);
    throw;
  }

  // The change, which cannot fail.
  if (listing) {
    if (put) {
      std::vector<unsigned int>& list = entry->second;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(
                                     std::min(position, list.size())),
                  targetID);
    } else {
      auto found = owner->relations.find(relationID);
      if (found != owner->relations.end()) {
        const std::size_t at = Find(found->second, position, targetID);
        if (at != std::string::npos) {
          found->second.erase(found->second.begin() +
                              static_cast<std::ptrdiff_t>(at));
        }
        if ((record.flags & kEntry) && found->second.empty()) {
          owner->relations.erase(found);
        }
      }
    }
  }
  if (target != nullptr) {
    auto& backs = target->backRelations;
    if (put) {
      // Made: the owner becomes the target's owner again; removed: only if
      // it was the one its back store named.
      if (made || (record.flags & kBack)) back->second = ownerID;
    } else {
      auto found = backs.find(relationID);
      if (found != backs.end() && found->second == ownerID &&
          (made || (record.flags & kBack))) {
        if (made && (record.flags & kBack)) {
          found->second = static_cast<unsigned int>(record.value >> 32);
        } else {
          backs.erase(found);
        }
      }
    }
  }
  applied = true;
  // A change to the record of extra owners alone is no link to announce.
  if (owner != nullptr && target != nullptr &&
      (made || (record.flags & (kListed | kBack)))) {
    if (const TRelation* relation = RelationOf(*owner, *target, relationID)) {
      if (put) {
        owner->Notify([&](IObjectObserver& observer) {
          observer.OnRelate(*owner, *target, *relation);
        });
      } else {
        owner->Notify([&](IObjectObserver& observer) {
          observer.OnUnrelate(*owner, *target, *relation);
        });
      }
    }
  }
  reach.Done();
}

void THistory::TRecorder::ReplayExtraOwners(const TRecord& link,
                                            const TRecord& extra, bool put) {
  // Only the first change of each pair may allocate; the second cannot
  // fail, so the record changes whole or not at all.
  TExtraOwnerRecord& record = world->extraOwners;
  const unsigned int target = link.b;
  const unsigned int relationID = link.c;
  const unsigned int owner = link.a;
  const auto former = static_cast<unsigned int>(link.value >> 32);
  const bool added = (extra.flags & kExtraAdded) != 0;
  const bool dropped = (extra.flags & kExtraDropped) != 0;
  TExtraPlace place;
  place.first = (extra.flags & kExtraFirst) != 0;
  place.previous = extra.a;
  place.rank = extra.b;
  // A made link first recorded the former owner, then let go of the owner.
  if (link.kind == kLinkRecord && put) {
    if (added) record.Append(target, relationID, former);
    if (dropped) record.Drop(target, relationID, owner, nullptr);
  } else if (link.kind == kLinkRecord) {
    if (dropped) record.PutBack(target, relationID, owner, place);
    if (added) record.DropLast(target, relationID, former);
  } else if (put) {
    if (dropped) record.PutBack(target, relationID, owner, place);
  } else if (dropped) {
    record.Drop(target, relationID, owner, nullptr);
  }
}

void THistory::TRecorder::ReplayEntry(TRecord& record, bool put,
                                      bool& applied) {
  TReach reach(*world);
  TObject* owner = reach.Get(record.a);
  if (owner != nullptr) {
    if (put) {
      owner->relations.try_emplace(record.c);
    } else {
      auto entry = owner->relations.find(record.c);
      if (entry != owner->relations.end() && entry->second.empty()) {
        owner->relations.erase(entry);
      }
    }
  }
  applied = true;
  reach.Done();
}

void THistory::TRecorder::Remove(TStep& step, TRecord& record, bool& applied) {
  TReach reach(*world);
  TObject* object = reach.Get(record.a);
  if (object == nullptr) return;
  const unsigned int id = record.a;
  // The state, unknown entries included, with room for it in the blob.
  scratch.clear();
  CaptureWhole(*object, scratch);
  MakeRoom(step.arena, record.value, scratch.size());
  record.value =
      ReplaceBlob(step.arena, record.value, scratch.data(), scratch.size());
  // The links the step made or undid are replayed one by one; what the
  // stores hold beyond them stays with the state, so that DeleteObject
  // takes nothing else with it (an observer may have linked the object
  // while it was being deleted, after its parts were collected). They are
  // set aside, and put back if the deletion does not happen.
  auto relations = std::move(object->relations);
  auto backs = std::move(object->backRelations);
  object->relations.clear();
  object->backRelations.clear();
  TExtraOwnerRecord::TPairs extra;
  world->extraOwners.Get(id, extra);
  world->extraOwners.Erase(id);
  try {
    world->DeleteObject(id);
  } catch (...) {
    if (world->GetObjectByID(id) == object) {
      object->relations = std::move(relations);
      object->backRelations = std::move(backs);
      if (!extra.empty()) {
        try {
          world->extraOwners.Set(id, extra);
        } catch (...) {
        }
      }
    } else {
      applied = true;
    }
    throw;
  }
  applied = true;
}

void THistory::TRecorder::Restore(TStep& step, TRecord& record, bool& applied) {
  creating = record.a;
  ViewBlob(step.arena, record.value, creatingState, creatingSize);
  creatingUnknown.clear();
  struct TDone {
    TRecorder& recorder;
    ~TDone() { recorder.creatingState = nullptr; }
  } doneCreating{*this};
  const unsigned int id = record.a;
  try {
    world->CreateObject(record.b, id);
  } catch (...) {
    // Once an observer has heard of it, the object stays filed.
    if (world->GetObjectByID(id) != nullptr) applied = true;
    throw;
  }
  applied = world->GetObjectByID(id) != nullptr;
  if (applied && (record.flags & kWasForgotten) != 0 &&
      record.kind == kDeleteRecord) {
    forgetAgain.push_back(id);
  }
  // The unknown attribute entries its state held go back to their keeper,
  // which forgot them when the object was made.
  if (applied && !creatingUnknown.empty()) {
    if (IUnknownAttributes* keeper = FindUnknownKeeper()) {
      keeper->KeepUnknown(id, creatingUnknown.data(), creatingUnknown.size());
    }
  }
}

void THistory::TRecorder::ReplayStep(std::size_t number, bool forward) {
  TStep& step = steps[number];
  const std::uint64_t first = step.first;
  const std::uint64_t end = EndOf(number);
  replaying = true;
  skipped.clear();
  std::uint64_t at = forward ? first : end;
  try {
    if (forward) {
      for (; at < end; ++at) {
        bool applied = false;
        try {
          Replay(step, at, true, applied);
          if (!applied) skipped.push_back(at);
        } catch (...) {
          if (applied) ++at;
          throw;
        }
      }
    } else {
      for (; at > first; --at) {
        bool applied = false;
        try {
          Replay(step, at - 1, false, applied);
          if (!applied) skipped.push_back(at - 1);
        } catch (...) {
          if (applied) --at;
          throw;
        }
      }
    }
  } catch (...) {
    // Put back what was replayed, so that the step stays whole; if even
    // that fails, the world no longer matches any step.
    const bool whole = PutBack(step, first, end, at, forward);
    forgetAgain.clear();
    replaying = false;
    Account(number);
    if (!whole) Fail();
    throw;
  }
  replaying = false;
  Account(number);
  // Forgetting is memory management: one that an observer refuses leaves
  // the object live, and the step replayed all the same.
  std::vector<unsigned int> forget;
  forget.swap(forgetAgain);
  for (unsigned int id : forget) {
    try {
      world->ForgetObject(id);
    } catch (...) {
    }
  }
}

bool THistory::TRecorder::PutBack(TStep& step, std::uint64_t first,
                                  std::uint64_t end, std::uint64_t at,
                                  bool forward) noexcept {
  // Records that the replay passed over without a change stay as they are.
  const auto passed = [&](std::uint64_t number) {
    return std::find(skipped.begin(), skipped.end(), number) != skipped.end();
  };
  const auto back = [&](std::uint64_t number, bool direction) {
    if (passed(number)) return true;
    bool applied = false;
    try {
      Replay(step, number, direction, applied);
    } catch (...) {
      // An observer's exception once the record is back is dropped: the
      // world is as it was.
    }
    return applied;
  };
  if (forward) {
    for (; at > first; --at) {
      if (!back(at - 1, false)) return false;
    }
  } else {
    for (; at < end; ++at) {
      if (!back(at, true)) return false;
    }
  }
  return true;
}

bool THistory::TRecorder::CanReplay() const {
  return world != nullptr && !replaying && !open && explicitDepth == 0 &&
         operationDepth == 0 && !Notifying();
}

bool THistory::TRecorder::Undo() {
  if (!CanReplay() || done == 0) return false;
  ReplayStep(done - 1, false);
  --done;
  mergeable = kNoMark;
  event = kStepUndone;
  Announce();
  return true;
}

bool THistory::TRecorder::Redo() {
  if (!CanReplay() || done == steps.size()) return false;
  ReplayStep(done, true);
  ++done;
  mergeable = kNoMark;
  event = kStepRedone;
  Announce();
  return true;
}

}  // namespace World
}  // namespace Movra
