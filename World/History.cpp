#include "World/History.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "World/Class.h"
#include "World/Detail/HistoryRecorder.h"
#include "World/Internal.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/State.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

std::size_t SlotOf(std::uint32_t object, std::uint32_t attribute,
                   std::size_t mask) {
  std::uint64_t key = (static_cast<std::uint64_t>(object) << 32) | attribute;
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

// The verb of a change made by an operation of the world.
const char* VerbOf(TChangeTrace::TOperation operation) {
  switch (operation) {
    case TChangeTrace::kRelate:
      return "Relate";
    case TChangeTrace::kUnrelate:
      return "Unrelate";
    case TChangeTrace::kCreate:
      return "Create";
    case TChangeTrace::kDelete:
      return "Delete";
    case TChangeTrace::kExecute:
      return "Execute";
    case TChangeTrace::kClone:
      return "Clone";
    case TChangeTrace::kLoad:
      return "Load";
    case TChangeTrace::kClear:
      break;
  }
  return "Clear";
}

}  // namespace

// ------------------------------------------------------------------ set-up

THistory::TRecorder::TRecorder(THistory& owner, TWorld& served)
    : world(&served), history(owner) {
  if (served.trace != nullptr) {
    world = nullptr;  // the world has a history already
    return;
  }
  served.AddObserverFirst(*this);
  try {
    served.AddObjectObserver(*this);
  } catch (...) {
    served.RemoveObserver(*this);
    throw;
  }
  served.trace = this;
}

THistory::TRecorder::~TRecorder() {
  if (world == nullptr) return;
  world->RemoveObserver(*this);
  world->RemoveObjectObserver(*this);
  if (world->trace == this) world->trace = nullptr;
}

// --------------------------------------------------------------- recording

TRecord& THistory::TRecorder::Add(const char* verb, const std::string* noun) {
  if (open && explicitDepth > 0) {
    // Inside a host's step, which names itself.
    TRecord& record = records.emplace_back();
    lastWrite = kNoObject;
    return record;
  }
  if (operationDepth > 0) {
    const char* operationVerb = VerbOf(outerOperation);
    if (std::strcmp(operationVerb, verb) != 0) noun = nullptr;
    verb = operationVerb;
  }
  if (!open) {
    if (done < steps.size()) DropFrom(done);
    steps.emplace_back();
    TStep& step = steps.back();
    step.first = recordBase + records.size();
    step.serial = nextSerial++;
    if (explicitDepth > 0) {
      try {
        step.label = explicitLabel;
      } catch (...) {
        steps.pop_back();
        throw;
      }
    } else {
      step.verb = verb;
      step.noun = noun;
    }
    open = true;
  } else if (explicitDepth == 0 && steps.back().noun == nullptr &&
             noun != nullptr && steps.back().verb == verb) {
    // A deletion names its class once the object is announced.
    steps.back().noun = noun;
  }
  TRecord& record = records.emplace_back();
  lastWrite = kNoObject;
  return record;
}

void THistory::TRecorder::Settle() noexcept {
  if (explicitDepth == 0 && operationDepth == 0) {
    if (open) {
      CloseStep();
    } else if (markPending) {
      // Set in a step that recorded nothing: the state it ends in is the
      // one it began in.
      mark = Position();
      markPending = false;
      markRollback = kNoRollback;
    }
  }
  Announce();
}

void THistory::TRecorder::CloseStep() noexcept {
  open = false;
  lastWrite = kNoObject;
  ClearIndex();
  const std::size_t last = steps.size() - 1;
  TStep& step = steps[last];
  const std::uint64_t end = EndOf(last);
  // A pending mark: the state the step ends in, unless it was set inside a
  // guard that rolled back and the step went on changing the world after
  // the rollback (the state it marked is gone then).
  const bool marking =
      markPending &&
      (markRollback == kNoRollback ||
       markRollback == static_cast<std::size_t>(end - step.first));
  if (markPending && !marking) mark = kNoMark;
  markPending = false;
  markRollback = kNoRollback;
  if (step.first == end) {
    // Nothing recorded (a rollback or Clear emptied it): the world is in the
    // state the step began in.
    if (marking) mark = Position();
    bytes -= step.bytes;
    steps.pop_back();
    return;
  }
  // A step that only writes one attribute joins the step before it when
  // that one ended with a write to the same attribute.
  const TRecord& only = RecordAt(step.first);
  if (mergeWrites && end == step.first + 1 && only.kind == kWriteRecord &&
      last > 0 && steps[last - 1].serial == mergeable && mark != mergeable &&
      !marking) {
    const TRecord& previous = RecordAt(step.first - 1);
    if (previous.kind == kWriteRecord && previous.a == only.a &&
        previous.b == only.b) {
      bytes -= step.bytes;
      records.pop_back();
      steps.pop_back();
      done = steps.size();
      return;
    }
  }
  // The arena grew by doubling; what it will hold from now on is known.
  if (step.arena.capacity() > step.arena.size() + step.arena.size() / 4 + 64) {
    try {
      step.arena.shrink_to_fit();
    } catch (...) {
    }
  }
  Account(last);
  done = steps.size();
  mergeable = step.serial;
  if (marking) mark = step.serial;
  event = kStepAdded;
  ApplyLimits();
}

void THistory::TRecorder::OnWrite(TObject& object, const TAttribute& attribute,
                                  const void* /*newValue*/) {
  if (replaying || world == nullptr || &object.world != world) return;
  const unsigned int kind = attribute.GetTypeID();
  if (kind > TType::DateTime) return;  // a kind of the host's own
  const std::uint32_t objectID = object.GetID();
  const std::uint32_t attributeID = attribute.GetID();
  const std::uint64_t key =
      (static_cast<std::uint64_t>(objectID) << 32) | attributeID;
  // Consecutive writes to one attribute are the common case (a drag,
  // typing): the last record tells.
  if (key == lastWrite) return;
  // The next most common: a numeric attribute of an object that the host's
  // step has not written yet, told without allocating.
  const std::size_t width = NumericWidth(kind);
  if (width != 0 && open && explicitDepth > 0 && !indexBuilt &&
      records.HasRoom() && objectID < seen.size() * 64) {
    const std::size_t word = objectID / 64;
    const std::uint64_t bit = std::uint64_t{1} << (objectID % 64);
    if ((seen[word] & bit) == 0) {
      seen[word] |= bit;
      if (word < seenLow) seenLow = word;
      if (word >= seenHigh) seenHigh = word + 1;
      TRecord& record = records.emplace_back();
      record.a = objectID;
      record.b = attributeID;
      record.c = kind;
      record.kind = kWriteRecord;
      record.flags = 0;
      record.spare = 0;
      record.value = LoadBits(attribute.GetDataPointer(object), width);
      lastWrite = key;
      return;
    }
  }
  // Or one it has written already, when the index knows.
  if (indexBuilt && deletedAt.empty() && open) {
    const std::size_t mask = index.size() - 1;
    for (std::size_t slot = SlotOf(objectID, attributeID, mask);
         index[slot].record != 0; slot = (slot + 1) & mask) {
      if (index[slot].object == objectID &&
          index[slot].attribute == attributeID) {
        return;
      }
    }
  }
  RecordWrite(object, attribute, kind, key);
}

void THistory::TRecorder::RecordWrite(TObject& object,
                                      const TAttribute& attribute,
                                      unsigned int kind, std::uint64_t key) {
  const std::uint32_t objectID = object.GetID();
  const std::uint32_t attributeID = attribute.GetID();
  std::uint64_t* slot = nullptr;
  const bool indexing = explicitDepth > 0 || operationDepth > 0;
  const bool wasOpen = open;
  try {
    if (open && indexing) {
      if (!indexBuilt && Seen(objectID)) BuildIndex();
      if (indexBuilt && Probe(objectID, attributeID, slot)) return;
    }
    TRecord& record = Add("Write", &attribute.GetName());
    record.a = objectID;
    record.b = attributeID;
    record.c = kind;
    record.kind = kWriteRecord;
    record.flags = 0;
    record.spare = 0;
    record.value = 0;
    if (const std::size_t width = NumericWidth(kind)) {
      record.value = LoadBits(attribute.GetDataPointer(object), width);
    } else {
      std::string& arena = steps.back().arena;
      const std::uint64_t offset = BeginBlob(arena);
      std::uint64_t unused = 0;
      ReadValue(object, attribute, kind, unused, arena);
      EndBlob(arena, offset);
      record.value = offset;
    }
    if (indexing) {
      if (indexBuilt) {
        // The slot was claimed above.
        *slot = recordBase + records.size();  // the record's number + 1
      } else if (!wasOpen) {
        Seen(objectID);  // the first write of a step opened just now
      }
      lastWrite = key;
    }
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

void THistory::TRecorder::OnBeginOperation(TOperation operation) noexcept {
  if (replaying || world == nullptr) return;
  if (operationDepth++ == 0) outerOperation = operation;
  if (operation == kClear) ++clearing;
  if (operation == kLoad) ++loading;
}

void THistory::TRecorder::OnEndOperation(TOperation operation) noexcept {
  if (replaying || world == nullptr || operationDepth == 0) return;
  if (operation == kDelete && !announced.empty()) {
    CheckDeletions(operationDepth);
  }
  --operationDepth;
  if (operation == kClear && clearing > 0) {
    --clearing;
    // Whether it ended or was interrupted, the world has lost what the
    // history would need to go back.
    Clear();
  }
  if (operation == kLoad && loading > 0) {
    --loading;
    // The steps before belong to the contents the load replaced, and so
    // does the clean mark.
    Clear();
    mark = kNoMark;
    markPending = false;
  }
  Settle();
}

void THistory::TRecorder::CheckDeletions(std::size_t depth) noexcept {
  // Deletions of nested operations were checked when those ended. Of this
  // one's, all but the last went through (the cascade went on past them);
  // the last one's announcement may have thrown, which leaves its object
  // filed.
  if (announced.back().depth == depth) {
    const TAnnounced& last = announced.back();
    if (world->GetObjectByID(last.id) == last.object) Withdraw(last.record);
  }
  while (!announced.empty() && announced.back().depth >= depth) {
    announced.pop_back();
  }
}

void THistory::TRecorder::Withdraw(std::uint64_t number) noexcept {
  if (!open || number < steps.back().first ||
      number >= recordBase + records.size()) {
    return;
  }
  TRecord& record = RecordAt(number);
  if (record.kind != kDeleteRecord) return;
  auto deleted = deletedAt.find(record.a);
  if (deleted != deletedAt.end() && deleted->second == number) {
    deletedAt.erase(deleted);
  }
  if (number + 1 == recordBase + records.size()) {
    records.pop_back();
    lastWrite = kNoObject;
  } else {
    record.kind = kVoidRecord;  // what came after it stays recorded
  }
}

void THistory::TRecorder::OnLink(const TLink& link) {
  if (replaying || world == nullptr || clearing > 0 || loading > 0) return;
  try {
    RecordLink(link);
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

void THistory::TRecorder::RecordLink(const TLink& link) {
  const std::string* noun = nullptr;
  if (link.owner != nullptr &&
      link.owner->GetClass().HasRelation(link.relationID)) {
    noun = &link.owner->GetClass().GetRelation(link.relationID).GetName();
  }
  const bool extra = link.extraAdded || link.extraDropped;
  if (extra) {
    TRecord& owners = Add(link.made ? "Relate" : "Unrelate", noun);
    owners.a = link.extraDropped ? link.extraPlace.previous : 0;
    owners.b = link.extraDropped ? link.extraPlace.rank : 0;
    owners.c = link.relationID;
    owners.kind = kExtraRecord;
    owners.flags = static_cast<std::uint8_t>(
        (link.extraAdded ? kExtraAdded : 0) |
        (link.extraDropped ? kExtraDropped : 0) |
        (link.extraDropped && link.extraPlace.first ? kExtraFirst : 0));
    owners.spare = 0;
    owners.value = 0;
  }
  TRecord& record = Add(link.made ? "Relate" : "Unrelate", noun);
  record.a = link.ownerID;
  record.b = link.targetID;
  record.c = link.relationID;
  record.kind = link.made ? kLinkRecord : kUnlinkRecord;
  record.spare = 0;
  record.flags = static_cast<std::uint8_t>(
      (link.listed ? kListed : 0) | (link.entry ? kEntry : 0) |
      (link.back ? kBack : 0) | (link.owner == nullptr ? kNoOwner : 0) |
      (link.target == nullptr ? kNoTarget : 0) | (extra ? kHasExtra : 0));
  record.value = link.position;
  if (link.made && link.back) {
    record.value |= static_cast<std::uint64_t>(link.formerOwner) << 32;
  }
}

void THistory::TRecorder::OnDropEntry(unsigned int ownerID,
                                      unsigned int relationID) {
  if (replaying || world == nullptr || clearing > 0 || loading > 0) return;
  try {
    TRecord& record = Add("Unrelate", nullptr);
    record.a = ownerID;
    record.b = 0;
    record.c = relationID;
    record.kind = kDropEntryRecord;
    record.flags = 0;
    record.spare = 0;
    record.value = 0;
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

TRecord& THistory::TRecorder::AddObject(TKind kind, const char* verb,
                                        const TObject& object) {
  const TClass& cls = object.GetClass();
  TRecord& record = Add(verb, &cls.GetName());
  record.a = object.GetID();
  record.b = cls.GetID();
  record.c = 0;
  record.kind = kind;
  record.flags = 0;
  record.spare = 0;
  record.value = BeginBlob(steps.back().arena);
  return record;
}

void THistory::TRecorder::OnCreateObject(TWorld& notifying, TObject& object) {
  if (&notifying != world) return;
  if (replaying) {
    // An object this history makes anew: its state comes back before any
    // later observer sees it.
    if (creatingState != nullptr && object.GetID() == creating &&
        creatingSize != 0) {
      TObjectState::Restore(object, creatingState, creatingSize, nullptr,
                            &creatingUnknown, nullptr, TObjectState::Captured);
    }
    return;
  }
  if (clearing > 0 || loading > 0) return;
  try {
    // The state goes into the blob when the object goes.
    TRecord& record = AddObject(kCreateRecord, "Create", object);
    EndBlob(steps.back().arena, record.value);
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

void THistory::TRecorder::OnDeleteObject(TWorld& notifying, TObject& object) {
  if (&notifying != world || replaying || clearing > 0 || loading > 0) return;
  try {
    if (announced.size() == announced.capacity()) {
      announced.reserve(2 * announced.size() + 8);
    }
    TRecord& record = AddObject(kDeleteRecord, "Delete", object);
    if (world->recalledPart == &object) record.flags = kWasForgotten;
    std::string& arena = steps.back().arena;
    CaptureWhole(object, arena);
    EndBlob(arena, record.value);
    const std::uint64_t number = recordBase + records.size() - 1;
    // A write to a new object under this ID is not one to the old one.
    if (open && (indexBuilt || Marked(object.GetID()))) {
      deletedAt[object.GetID()] = number;
    }
    // Within the capacity reserved above: cannot throw.
    announced.push_back({number, &object, object.GetID(), operationDepth});
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

void THistory::TRecorder::CaptureWhole(const TObject& object,
                                       std::string& into) {
  const char* data = nullptr;
  std::size_t size = 0;
  const IUnknownAttributes* keeper = FindUnknownKeeper();
  if (keeper != nullptr && keeper->FindUnknown(object.GetID(), data, size)) {
    unknownScratch.assign(data, size);
    TObjectState::Capture(object, unknownScratch, into);
  } else {
    TObjectState::Capture(object, into);
  }
}

IUnknownAttributes* THistory::TRecorder::FindUnknownKeeper() const {
  for (IWorldObserver* observer : world->GetAllObservers()) {
    if (observer == nullptr || observer == this) continue;
    if (auto* keeper = dynamic_cast<IUnknownAttributes*>(observer)) {
      return keeper;
    }
  }
  return nullptr;
}

void THistory::TRecorder::OnClearWorld(TWorld& notifying) {
  if (&notifying != world || replaying) return;
  Clear();
  Announce();
}

void THistory::TRecorder::OnDestroyWorld(TWorld& notifying) {
  if (&notifying != world) return;
  Clear();
  if (world->trace == this) world->trace = nullptr;
  world = nullptr;
  Announce();
}

// ------------------------------------------------------------ merge index

bool THistory::TRecorder::Probe(std::uint32_t object, std::uint32_t attribute,
                                std::uint64_t*& found) {
  // At most half full, so that a search for an absent key ends soon.
  if (2 * (indexed + 1) > index.size()) {
    std::vector<TSlot> grown(std::max<std::size_t>(64, 2 * index.size()),
                             TSlot{0, 0, 0});
    const std::size_t mask = grown.size() - 1;
    for (const TSlot& entry : index) {
      if (entry.record == 0) continue;
      std::size_t slot = SlotOf(entry.object, entry.attribute, mask);
      while (grown[slot].record != 0) slot = (slot + 1) & mask;
      grown[slot] = entry;
    }
    index.swap(grown);
  }
  const std::size_t mask = index.size() - 1;
  std::size_t slot = SlotOf(object, attribute, mask);
  for (; index[slot].record != 0; slot = (slot + 1) & mask) {
    TSlot& entry = index[slot];
    if (entry.object != object || entry.attribute != attribute) continue;
    found = &entry.record;
    if (!deletedAt.empty()) {
      auto deleted = deletedAt.find(object);
      // The object was deleted after the write: this is another object,
      // whose write takes the slot over.
      if (deleted != deletedAt.end() && deleted->second >= entry.record) {
        return false;
      }
    }
    return true;
  }
  index[slot] = TSlot{object, attribute, kNoObject};
  ++indexed;
  found = &index[slot].record;
  return false;
}

bool THistory::TRecorder::Seen(std::uint32_t object) {
  if (object >= kSeenLimit) return true;
  const std::size_t word = object / 64;
  if (word >= seen.size()) {
    seen.resize(std::max(word + 1, 2 * seen.size()), 0);
  }
  seenLow = std::min(seenLow, word);
  seenHigh = std::max(seenHigh, word + 1);
  const std::uint64_t bit = std::uint64_t{1} << (object % 64);
  const bool marked = (seen[word] & bit) != 0;
  seen[word] |= bit;
  return marked;
}

void THistory::TRecorder::BuildIndex() {
  indexBuilt = true;
  const std::uint64_t end = recordBase + records.size();
  for (std::uint64_t number = std::max(steps.back().first, scopeStart);
       number < end; ++number) {
    const TRecord& record = RecordAt(number);
    if (record.kind != kWriteRecord) continue;
    std::uint64_t* slot = nullptr;
    // A later write to the same key is one to a newer object under a
    // deleted one's ID: it takes the slot over.
    Probe(record.a, record.b, slot);
    *slot = number + 1;
  }
}

void THistory::TRecorder::ClearIndex() noexcept {
  if (indexed > 0) {
    if (index.size() > (std::size_t{1} << 16)) {
      std::vector<TSlot>().swap(index);
    } else {
      std::fill(index.begin(), index.end(), TSlot{0, 0, 0});
    }
    indexed = 0;
  }
  indexBuilt = false;
  if (seenLow < seenHigh) {
    std::fill(seen.begin() + static_cast<std::ptrdiff_t>(seenLow),
              seen.begin() + static_cast<std::ptrdiff_t>(seenHigh), 0);
    seenLow = ~std::size_t{0};
    seenHigh = 0;
  }
  if (!deletedAt.empty()) deletedAt.clear();
}

// ------------------------------------------------------------------- steps

void THistory::TRecorder::BeginStep(const std::string& label) {
  if (explicitDepth == 0 && !open) explicitLabel = label;
  ++explicitDepth;
}

bool THistory::TRecorder::EndStep() {
  if (explicitDepth == 0) return false;
  --explicitDepth;
  Settle();
  return true;
}

std::size_t THistory::TRecorder::OpenCount() const {
  if (!open) return 0;
  return static_cast<std::size_t>(recordBase + records.size() -
                                  steps.back().first);
}

void THistory::TRecorder::BeginScope() noexcept {
  scopeStart = recordBase + records.size();
  lastWrite = kNoObject;
  ClearIndex();
}

// ------------------------------------------------------------ bookkeeping

void THistory::TRecorder::Account(std::size_t number) noexcept {
  TStep& step = steps[number];
  const std::size_t arena =
      step.arena.capacity() > 15 ? step.arena.capacity() : 0;
  const std::size_t label =
      step.label.capacity() > 15 ? step.label.capacity() : 0;
  const std::size_t now =
      sizeof(TStep) + arena + label +
      static_cast<std::size_t>(EndOf(number) - step.first) * sizeof(TRecord);
  bytes += now;
  bytes -= step.bytes;
  step.bytes = now;
}

void THistory::TRecorder::DropFrom(std::size_t from) noexcept {
  if (from >= steps.size()) return;
  for (std::size_t i = from; i < steps.size(); ++i) {
    if (steps[i].serial == mark) mark = kNoMark;
    bytes -= steps[i].bytes;
  }
  const std::uint64_t first = steps[from].first;
  records.Truncate(static_cast<std::size_t>(first - recordBase));
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end());
  if (done > steps.size()) done = steps.size();
}

void THistory::TRecorder::DropOldest() noexcept {
  const std::uint64_t end = EndOf(0);
  if (mark == floorSerial) mark = kNoMark;
  floorSerial = steps.front().serial;
  if (mergeable == floorSerial) mergeable = kNoMark;
  bytes -= steps.front().bytes;
  records.DropFront(static_cast<std::size_t>(end - recordBase));
  recordBase = end;
  steps.pop_front();
  --done;
}

void THistory::TRecorder::ApplyLimits() noexcept {
  // Only undo steps go, and never the latest one: the last change can
  // always be undone.
  while (done >= 2 &&
         ((stepLimit != 0 && steps.size() - (open ? 1 : 0) > stepLimit) ||
          (byteLimit != 0 && bytes > byteLimit))) {
    DropOldest();
  }
}

void THistory::TRecorder::Clear() noexcept {
  const bool clean = !open && mark == Position();
  // A pending mark set inside a guard that rolled back: the state it marks
  // is where the step, emptied, goes on from, unless the step changed the
  // world since.
  if (markPending && markRollback != kNoRollback) {
    if (markRollback == OpenCount()) {
      markRollback = 0;
    } else {
      markPending = false;
      markRollback = kNoRollback;
    }
  }
  if (open) {
    // The step being recorded goes on, empty.
    TStep& step = steps.back();
    step.first = 0;
    step.arena.clear();
    while (steps.size() > 1) steps.pop_front();
  } else {
    steps.clear();
  }
  records.clear();
  recordBase = 0;
  done = 0;
  bytes = 0;
  if (open) steps.back().bytes = 0;
  floorSerial = nextSerial++;
  mark = clean ? floorSerial : kNoMark;
  mergeable = kNoMark;
  lastWrite = kNoObject;
  scopeStart = 0;
  announced.clear();
  ClearIndex();
}

void THistory::TRecorder::SetCleanMark() {
  ++marksSet;
  if (open || explicitDepth > 0 || operationDepth > 0) {
    // The state the step being recorded ends in.
    markPending = true;
    markRollback = kNoRollback;
  } else {
    mark = Position();
  }
  Announce();
}

bool THistory::TRecorder::IsClean() const {
  return !open && mark != kNoMark && mark == Position();
}

// ---------------------------------------------------------------- observers

void THistory::TRecorder::AddObserver(THistoryObserver& observer) {
  if (historyObservers.empty()) {
    // What the new observer sees now is its starting point.
    toldUndo = done > 0;
    toldRedo = RedoCount() > 0;
    toldClean = IsClean();
    event = kNoEvent;
  }
  historyObservers.push_back(&observer);
}

void THistory::TRecorder::RemoveObserver(THistoryObserver& observer) {
  World::RemoveObserver(historyObservers, &observer, telling,
                        historyObserversRemoved);
}

void THistory::TRecorder::Tell() noexcept {
  const TEvent told = event;
  event = kNoEvent;
  const bool canUndo = done > 0;
  const bool canRedo = RedoCount() > 0;
  const bool clean = IsClean();
  const bool available = canUndo != toldUndo || canRedo != toldRedo;
  const bool cleaned = clean != toldClean;
  toldUndo = canUndo;
  toldRedo = canRedo;
  toldClean = clean;
  // Each observer's exception is dropped: what it is told has happened.
  const auto tell = [&](const auto& call) {
    NotifyObservers(historyObservers, telling, historyObserversRemoved,
                    [&](THistoryObserver& observer) {
                      try {
                        call(observer);
                      } catch (...) {
                      }
                    });
  };
  if (told != kNoEvent) {
    std::string label;
    const std::size_t step = told == kStepUndone ? done : done - 1;
    try {
      if (step < steps.size()) label = LabelOf(step);
    } catch (...) {
      // Out of memory for the label: the event goes without it.
    }
    switch (told) {
      case kStepAdded:
        tell([&](THistoryObserver& o) { o.OnStepAdded(history, label); });
        break;
      case kStepUndone:
        tell([&](THistoryObserver& o) { o.OnStepUndone(history, label); });
        break;
      case kStepRedone:
        tell([&](THistoryObserver& o) { o.OnStepRedone(history, label); });
        break;
      case kNoEvent:
        break;
    }
  }
  if (available) {
    tell([&](THistoryObserver& o) {
      o.OnUndoRedoChanged(history, canUndo, canRedo);
    });
  }
  if (cleaned) {
    tell([&](THistoryObserver& o) { o.OnCleanChanged(history, clean); });
  }
}

std::string THistory::TRecorder::LabelOf(std::size_t step) const {
  const TStep& s = steps[step];
  if (s.verb == nullptr) return s.label;
  std::string label(s.verb);
  if (s.noun != nullptr && !s.noun->empty()) label += " " + *s.noun;
  return label;
}

// ------------------------------------------------------------------ THistory

THistory::THistory(TWorld& world) : recorder(new TRecorder(*this, world)) {}

THistory::~THistory() = default;

TWorld* THistory::GetWorld() const { return recorder->world; }

void THistory::BeginStep(const std::string& label) {
  recorder->BeginStep(label);
}

bool THistory::EndStep() { return recorder->EndStep(); }

bool THistory::IsInStep() const { return recorder->explicitDepth > 0; }

THistory::TStepGuard::TStepGuard(THistory& guarded, const std::string& label)
    : history(guarded),
      exceptions(std::uncaught_exceptions()),
      mark(guarded.recorder->OpenCount()),
      marks(guarded.recorder->MarksSet()) {
  history.BeginStep(label);
  history.recorder->BeginScope();
}

THistory::TStepGuard::~TStepGuard() {
  if (std::uncaught_exceptions() > exceptions) {
    history.recorder->RollBack(mark, marks);
  }
  history.EndStep();
}

void THistory::SetMergeWrites(bool merge) { recorder->mergeWrites = merge; }

bool THistory::GetMergeWrites() const { return recorder->mergeWrites; }

bool THistory::CanUndo() const {
  return recorder->CanReplay() && recorder->done > 0;
}

bool THistory::CanRedo() const {
  return recorder->CanReplay() && recorder->done < recorder->steps.size();
}

bool THistory::Undo() { return recorder->Undo(); }

bool THistory::Redo() { return recorder->Redo(); }

std::string THistory::GetUndoLabel() const {
  if (!CanUndo()) return std::string();
  return recorder->LabelOf(recorder->done - 1);
}

std::string THistory::GetRedoLabel() const {
  if (!CanRedo()) return std::string();
  return recorder->LabelOf(recorder->done);
}

std::size_t THistory::GetUndoCount() const { return recorder->done; }

std::size_t THistory::GetRedoCount() const { return recorder->RedoCount(); }

void THistory::SetCleanMark() { recorder->SetCleanMark(); }

bool THistory::IsClean() const { return recorder->IsClean(); }

void THistory::SetStepLimit(std::size_t steps) {
  recorder->stepLimit = steps;
  if (!recorder->Replaying()) recorder->ApplyLimits();
}

void THistory::SetByteLimit(std::size_t bytes) {
  recorder->byteLimit = bytes;
  if (!recorder->Replaying()) recorder->ApplyLimits();
}

std::size_t THistory::GetStepLimit() const { return recorder->stepLimit; }

std::size_t THistory::GetByteLimit() const { return recorder->byteLimit; }

std::size_t THistory::GetBytes() const { return recorder->bytes; }

void THistory::Clear() {
  if (recorder->Replaying()) return;
  recorder->Clear();
  recorder->Announce();
}

void THistory::AddObserver(THistoryObserver& observer) {
  recorder->AddObserver(observer);
}

void THistory::RemoveObserver(THistoryObserver& observer) {
  recorder->RemoveObserver(observer);
}

// -------------------------------------------------------- THistoryObserver

THistoryObserver::~THistoryObserver() = default;

void THistoryObserver::OnStepAdded(THistory&, const std::string&) {}

void THistoryObserver::OnStepUndone(THistory&, const std::string&) {}

void THistoryObserver::OnStepRedone(THistory&, const std::string&) {}

void THistoryObserver::OnUndoRedoChanged(THistory&, bool, bool) {}

void THistoryObserver::OnCleanChanged(THistory&, bool) {}

}  // namespace World
}  // namespace Movra
