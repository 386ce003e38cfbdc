#include "World/History.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "World/Attribute.h"
#include "World/Class.h"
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

// How the history holds what it records.
//
// Every step's records lie in one deque, in the order they happened, the
// steps one after the other: the undo steps, then the steps that can be
// redone. A record is 24 bytes. Undo and redo swap: a write's record holds
// the value to put back, and when it is put back it takes the value it
// replaces, so one value serves both ways; a link's record says where the
// link stood; a created or deleted object's record holds the object's state
// while the object is gone. Texts, date-times and states are blobs in their
// step's arena, one string per step: a blob is its capacity and size (four
// bytes each) and its bytes, and a record names it by its offset. A value
// swapped in that does not fit its blob gets a new one at the end of the
// arena, so a blob moves at most once per size it grows to.
//
// Records are numbered from the first ever made; the deque holds those from
// `recordBase` on.
enum TKind : std::uint8_t {
  kWriteRecord,   // a: object, b: attribute, c: value type ID, value: the value
                  // (numeric kinds: the bits; the others: a blob)
  kLinkRecord,    // a: owner, b: target, c: relation, value: position and the
                  // target's former owner (high half); flags
  kUnlinkRecord,  // as kLinkRecord, value: position; flags
  kDropEntryRecord,  // a: owner, c: relation
  kCreateRecord,     // a: object, b: class, value: blob of the state while gone
  kDeleteRecord,     // as kCreateRecord
  kExtraRecord,      // before a kLinkRecord or kUnlinkRecord with kHasExtra:
                     // a, b: its extraAdded and extraDropped, plus one
  kVoidRecord,       // a deletion that an observer cut short: nothing
};

// Flags of kLinkRecord and kUnlinkRecord records (see TChangeTrace::TLink).
enum : std::uint8_t {
  kListed = 1,     // the owner's list held the target
  kEntry = 2,      // the owner's entry came (link) or went (unlink) with it
  kBack = 4,       // link: the target had a back entry, naming the former
                   // owner; unlink: its back entry named the owner
  kNoOwner = 8,    // the world yielded no owner (nothing touched there)
  kNoTarget = 16,  // the world yielded no target
  kHasExtra = 32,  // the record before holds the change to the target's
                   // record of extra owners
};

struct TRecord {
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t c;
  std::uint8_t kind;
  std::uint8_t flags;
  std::uint16_t spare;
  std::uint64_t value;
};
static_assert(sizeof(TRecord) == 24, "a record is 24 bytes");

// The records, in blocks of a fixed size: appending costs a store, and a
// block is allocated for every kBlock records (the one freed last is kept
// for reuse); dropping from either end frees whole blocks.
class TRecordLog {
 public:
  std::size_t size() const { return count; }
  TRecord& operator[](std::size_t i) {
    const std::size_t at = head + i;
    return blocks[at / kBlock][at % kBlock];
  }
  // Whether the next record fits into the block at hand.
  bool HasRoom() const { return tail != tailEnd; }

  TRecord& emplace_back() {
    if (tail != tailEnd) {
      ++count;
      return *tail++;
    }
    const std::size_t at = head + count;
    if (at == blocks.size() * kBlock) {
      std::unique_ptr<TRecord[]> block =
          spare ? std::move(spare)
                : std::unique_ptr<TRecord[]>(new TRecord[kBlock]);
      try {
        blocks.push_back(std::move(block));
      } catch (...) {
        spare = std::move(block);
        throw;
      }
    }
    ++count;
    TRecord* block = blocks[at / kBlock].get();
    tail = block + at % kBlock + 1;
    tailEnd = block + kBlock;
    return tail[-1];
  }
  void pop_back() noexcept { Truncate(count - 1); }
  // Keeps the first `keep` records.
  void Truncate(std::size_t keep) noexcept {
    count = keep;
    const std::size_t used = (head + count + kBlock - 1) / kBlock;
    while (blocks.size() > used && blocks.size() > 1) Release();
    if (count == 0) head = 0;
    Retail();
  }
  // Drops the first `drop` records.
  void DropFront(std::size_t drop) noexcept {
    head += drop;
    count -= drop;
    while (head >= kBlock) {
      spare = std::move(blocks.front());
      blocks.pop_front();
      head -= kBlock;
    }
    Retail();
  }
  void clear() noexcept {
    while (!blocks.empty()) Release();
    head = 0;
    count = 0;
    Retail();
  }

 private:
  static constexpr std::size_t kBlock = 256;
  void Release() noexcept {
    spare = std::move(blocks.back());
    blocks.pop_back();
  }
  // Points `tail` at the place of the next record, when its block exists.
  void Retail() noexcept {
    const std::size_t at = head + count;
    if (at < blocks.size() * kBlock) {
      TRecord* block = blocks[at / kBlock].get();
      tail = block + at % kBlock;
      tailEnd = block + kBlock;
    } else {
      tail = tailEnd = nullptr;
    }
  }
  std::deque<std::unique_ptr<TRecord[]>> blocks;
  std::unique_ptr<TRecord[]> spare;
  std::size_t head = 0;
  std::size_t count = 0;
  TRecord* tail = nullptr;
  TRecord* tailEnd = nullptr;
};

struct TStep {
  std::uint64_t first = 0;            // number of its first record
  std::uint64_t serial = 0;           // names the state the step ends in
  std::size_t bytes = 0;              // what it takes, as last counted
  std::string arena;                  // its blobs
  std::string label;                  // the host's label, for an explicit step
  const char* verb = nullptr;         // otherwise the change's verb,
  const std::string* noun = nullptr;  // and the name of what it changed
};

constexpr std::uint64_t kNoMark = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kBlobHeader = 8;
// Object IDs beyond it are not in the bitmap of written objects (512 KiB at
// most).
constexpr std::size_t kSeenLimit = std::size_t{1} << 22;

// Starts a blob at the end of `arena`; its bytes are appended next, and
// EndBlob closes it. Returns its offset.
std::uint64_t BeginBlob(std::string& arena) {
  const std::size_t offset = arena.size();
  arena.append(kBlobHeader, '\0');
  return offset;
}

void EndBlob(std::string& arena, std::uint64_t offset) {
  const auto size =
      static_cast<std::uint32_t>(arena.size() - offset - kBlobHeader);
  std::memcpy(&arena[offset], &size, 4);
  std::memcpy(&arena[offset + 4], &size, 4);
}

void ViewBlob(const std::string& arena, std::uint64_t offset, const char*& data,
              std::size_t& size) {
  std::uint32_t length = 0;
  std::memcpy(&length, arena.data() + offset + 4, 4);
  data = arena.data() + offset + kBlobHeader;
  size = length;
}

// Puts `size` bytes at `data` into the blob at `offset`, or into a new one
// when they do not fit; returns where they are.
std::uint64_t ReplaceBlob(std::string& arena, std::uint64_t offset,
                          const char* data, std::size_t size) {
  std::uint32_t capacity = 0;
  std::memcpy(&capacity, arena.data() + offset, 4);
  if (size <= capacity) {
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(&arena[offset + 4], &length, 4);
    if (size != 0) std::memcpy(&arena[offset + kBlobHeader], data, size);
    return offset;
  }
  const std::uint64_t moved = BeginBlob(arena);
  arena.append(data, size);
  EndBlob(arena, moved);
  return moved;
}

std::size_t SlotOf(std::uint32_t object, std::uint32_t attribute,
                   std::size_t mask) {
  std::uint64_t key = (static_cast<std::uint64_t>(object) << 32) | attribute;
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

// The `width` bytes at `data` (a numeric value), as the low bytes of a
// 64-bit word. Each width is a fixed-size copy, which compiles to one load.
std::uint64_t LoadBits(const void* data, std::size_t width) {
  std::uint64_t bits = 0;
  switch (width) {
    case 8:
      std::memcpy(&bits, data, 8);
      break;
    case 4:
      std::memcpy(&bits, data, 4);
      break;
    case 2:
      std::memcpy(&bits, data, 2);
      break;
    default:
      std::memcpy(&bits, data, 1);
      break;
  }
  return bits;
}

// Reads the value of attribute `a` of `object`: a numeric value into
// `bits`, the others appended to `blob`.
void ReadValue(const TObject& object, const TAttribute& a, unsigned int kind,
               std::uint64_t& bits, std::string& blob) {
  const void* data = a.GetDataPointer(object);
  if (const std::size_t width = NumericWidth(kind)) {
    bits = LoadBits(data, width);
    return;
  }
  switch (kind) {
    case TType::String: {
      const char* text = static_cast<const char*>(data);
      blob.append(text, TextLength(text, a.GetCapacity()));
      break;
    }
    case TType::WString: {
      const auto* text = static_cast<const unsigned short*>(data);
      blob.append(reinterpret_cast<const char*>(text),
                  TextLength(text, a.GetCapacity()) * sizeof(unsigned short));
      break;
    }
    case TType::DateTime: {
      const auto& t = *static_cast<const struct tm*>(data);
      const int fields[9] = {t.tm_sec,  t.tm_min,  t.tm_hour,
                             t.tm_mday, t.tm_mon,  t.tm_year,
                             t.tm_wday, t.tm_yday, t.tm_isdst};
      blob.append(reinterpret_cast<const char*>(fields), sizeof fields);
      break;
    }
    default:
      break;
  }
}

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

// ------------------------------------------------------------------------
// The recorder: the history's world observer, world-wide object observer and
// change trace, and everything it records.

class THistory::TRecorder : public TWorldObserver,
                            public TObjectObserver,
                            public TChangeTrace {
 public:
  TRecorder(THistory& owner, TWorld& served);
  ~TRecorder() override;
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // The world's events.
  void OnCreateObject(TWorld& notifying, TObject& object) override;
  void OnDeleteObject(TWorld& notifying, TObject& object) override;
  void OnClearWorld(TWorld& notifying) override;
  void OnDestroyWorld(TWorld& notifying) override;
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override;
  void OnBeginOperation(TOperation operation) noexcept override;
  void OnEndOperation(TOperation operation) noexcept override;
  void OnLink(const TLink& link) override;
  void OnDropEntry(unsigned int ownerID, unsigned int relationID) override;

  // The host's controls.
  void BeginStep(const std::string& label);
  bool EndStep();
  bool Undo();
  bool Redo();
  bool CanReplay() const;
  std::string LabelOf(std::size_t step) const;
  void SetCleanMark();
  bool IsClean() const;
  void ApplyLimits() noexcept;
  void Clear() noexcept;
  std::size_t RedoCount() const { return steps.size() - done - (open ? 1 : 0); }
  // The records of the step being recorded, and the undoing of those from
  // `mark` on (a guard's rollback; `marks`: the clean marks set before the
  // guard began).
  std::size_t OpenCount() const;
  void RollBack(std::size_t mark, std::uint64_t marks) noexcept;
  // Where a guard begins: writes from here on are recorded afresh, so that
  // its rollback finds the values it has to give back.
  void BeginScope() noexcept;
  std::uint64_t MarksSet() const { return marksSet; }
  bool Replaying() const { return replaying; }

  // The history's observers.
  void AddObserver(THistoryObserver& observer);
  void RemoveObserver(THistoryObserver& observer);
  // Tells the observers what changed since they were last told: the step
  // event noted in `event`, then what CanUndo, CanRedo and IsClean would
  // report at rest. Cheap without observers.
  void Announce() noexcept {
    if (historyObservers.empty()) {
      event = kNoEvent;
    } else {
      Tell();
    }
  }

  TWorld* world;
  std::size_t explicitDepth = 0;
  bool mergeWrites = false;
  std::size_t stepLimit = 0;
  std::size_t byteLimit = 0;
  std::deque<TStep> steps;
  std::size_t done = 0;  // steps [0, done) can be undone, the rest redone
  std::size_t bytes = 0;

 private:
  // ------------------------------------------------------------- recording
  // Makes room for a record in the step being recorded, opening the step
  // (and dropping what could be redone) first if there is none. `verb` and
  // `noun` name the change: a step opened for a change outside any step
  // takes the verb of the world's operation under way, if any, and the
  // noun of the first record that has the same verb.
  TRecord& Add(const char* verb, const std::string* noun);
  // Closes the step being recorded once neither a host's step nor an
  // operation of the world holds it open (or settles a clean mark set in a
  // step that recorded nothing), then tells the observers. A step that
  // holds nothing (a rollback or Clear emptied it) leaves no trace.
  void Settle() noexcept;
  void CloseStep() noexcept;
  void RecordLink(const TLink& link);
  // OnWrite past its shortcuts.
  void RecordWrite(TObject& object, const TAttribute& attribute,
                   unsigned int kind, std::uint64_t key);
  // The record of a created or deleted object, with its blob begun.
  TRecord& AddObject(TKind kind, const char* verb, const TObject& object);
  // Appends the state of `object`, with the unknown attribute entries that
  // its world's keeper of them holds for it, to `into`.
  void CaptureWhole(const TObject& object, std::string& into);
  // The first observer of the world that keeps unknown attribute entries of
  // live objects, or null.
  IUnknownAttributes* FindUnknownKeeper() const;
  // A deletion announced in the operation at `depth`: if an observer cut its
  // announcement short, the object is still filed when the operation ends,
  // and its record is withdrawn.
  void CheckDeletions(std::size_t depth) noexcept;
  void Withdraw(std::uint64_t number) noexcept;
  // After a failure while recording: the history could no longer undo
  // exactly, so it lets go of everything.
  void Fail() noexcept {
    Clear();
    Announce();
  }

  // The merge index of the step being recorded: (object, attribute) to the
  // number of the record of its first write, for the writes after it.
  struct TSlot {
    std::uint32_t object;
    std::uint32_t attribute;
    std::uint64_t record;  // number + 1; 0: an empty slot
  };
  // Finds the slot of (object, attribute): true when it names a write of
  // this step to the same object; otherwise the slot is claimed for the
  // write about to be recorded and `slot` points to its record number.
  bool Probe(std::uint32_t object, std::uint32_t attribute,
             std::uint64_t*& slot);
  // The index is built only once a step writes an object it has written
  // before: until then a bitmap of the objects written tells that each
  // write is a first one. True when `object` was marked already (or lies
  // beyond the bitmap); marks it.
  bool Seen(std::uint32_t object);
  bool Marked(std::uint32_t object) const {
    if (object >= kSeenLimit) return true;
    const std::size_t word = object / 64;
    return word < seen.size() &&
           (seen[word] & (std::uint64_t{1} << (object % 64))) != 0;
  }
  // Builds the index from the writes the step being recorded has made since
  // the innermost guard began.
  void BuildIndex();
  void ClearIndex() noexcept;

  // ------------------------------------------------------------- replaying
  // Puts one record of `step` back (undo) or forward again (redo): whole,
  // or, when it throws before `applied` is set, not at all. `applied` is
  // set once the change is made, even if an observer then throws.
  void Replay(TStep& step, std::uint64_t number, bool forward, bool& applied);
  void ReplayWrite(TStep& step, TRecord& record, bool& applied);
  // Writes a numeric value of `width` bytes by its bits, telling the
  // observers first, when the member's bits differ.
  void WriteBits(TObject& object, const TAttribute& attribute,
                 std::uint64_t bits, std::size_t width);
  void ReplayLink(std::uint64_t number, bool put, bool& applied);
  // The record of extra owners of a link's target once the change the link
  // made to it is put back (`put`) or taken out again, into `owners`.
  void ExtraOwnersAfter(
      const TRecord& link, const TRecord& extra, bool put,
      std::vector<std::pair<unsigned int, unsigned int>>& owners) const;
  void ReplayEntry(TRecord& record, bool put, bool& applied);
  void Remove(TStep& step, TRecord& record, bool& applied);
  void Restore(TStep& step, TRecord& record, bool& applied);
  // Replays the records of a step from the last (undo) or the first (redo);
  // on an exception replays back what was applied and rethrows.
  void ReplayStep(std::size_t step, bool forward);
  // Replays back what a replay of the step's records [first, end) had
  // applied when it stopped at `at`; false when a record could not be
  // replayed back.
  bool PutBack(TStep& step, std::uint64_t first, std::uint64_t end,
               std::uint64_t at, bool forward) noexcept;

  TRecord& RecordAt(std::uint64_t number) {
    return records[static_cast<std::size_t>(number - recordBase)];
  }
  std::uint64_t EndOf(std::size_t step) const {
    return step + 1 < steps.size() ? steps[step + 1].first
                                   : recordBase + records.size();
  }
  // Counts again what a step takes.
  void Account(std::size_t step) noexcept;
  // Drops the steps from `from` to the end, or the oldest one.
  void DropFrom(std::size_t from) noexcept;
  void DropOldest() noexcept;
  // The serial of the state the world is in, as far as the steps tell.
  std::uint64_t Position() const {
    return done > 0 ? steps[done - 1].serial : floorSerial;
  }
  // Whether a notification of the world is under way.
  bool Notifying() const {
    return world->notifying != 0 || world->objectNotifying != 0 ||
           world->objectWalks != 0;
  }
  // Announce's work.
  void Tell() noexcept;

  THistory& history;
  TRecordLog records;
  std::uint64_t recordBase = 0;

  bool open = false;               // steps.back() is being recorded
  std::size_t operationDepth = 0;  // brackets of the world's operations
  TOperation outerOperation = kRelate;
  std::size_t clearing = 0;  // DeleteAllObjects in progress
  std::size_t loading = 0;   // loads in progress
  bool replaying = false;    // Undo or Redo in progress
  std::string explicitLabel;
  // The object and attribute of the last record, when it is a write of the
  // step being recorded; kNoObject otherwise.
  static constexpr std::uint64_t kNoObject = ~std::uint64_t{0};
  std::uint64_t lastWrite = kNoObject;
  // The number of the first record of the innermost guard's scope: writes
  // before it do not make later ones redundant.
  std::uint64_t scopeStart = 0;

  std::uint64_t nextSerial = 1;
  std::uint64_t floorSerial = 0;  // the state before the oldest step
  std::uint64_t mark = 0;         // the clean state; kNoMark: none
  bool markPending = false;       // mark the end of the step recorded
  // For a pending mark set inside a guard that rolled back: the records the
  // step held once the rollback was done; kNoRollback otherwise.
  static constexpr std::size_t kNoRollback = ~std::size_t{0};
  std::size_t markRollback = kNoRollback;
  std::uint64_t marksSet = 0;         // SetCleanMark calls so far
  std::uint64_t mergeable = kNoMark;  // the step a write step may join

  std::vector<TSlot> index;
  std::size_t indexed = 0;
  bool indexBuilt = false;
  std::vector<std::uint64_t> seen;        // a bit per object ID
  std::size_t seenLow = ~std::size_t{0};  // the words of it in use
  std::size_t seenHigh = 0;
  // Objects deleted while the index held entries: the number of the record
  // of their deletion, so that a write to a new object under the same ID is
  // not taken for a write to the old one.
  std::unordered_map<std::uint32_t, std::uint64_t> deletedAt;
  // The deletions recorded in the operations under way, innermost last.
  struct TAnnounced {
    std::uint64_t record;
    const TObject* object;
    unsigned int id;
    std::size_t depth;  // operationDepth when it was announced
  };
  std::vector<TAnnounced> announced;

  // The object CreateObject is to make during a replay, its state, and the
  // unknown attribute entries its state held.
  unsigned int creating = 0;
  const char* creatingState = nullptr;
  std::size_t creatingSize = 0;
  std::string creatingUnknown;
  // Scratch for values and states on their way into a blob, for unknown
  // entries, and for the texts a replay writes.
  std::string scratch;
  std::string unknownScratch;
  std::string textBuffer;
  std::vector<unsigned short> wideBuffer;
  // The records a replay passed over without a change (an object the world
  // could not yield), which its putting back passes over too.
  std::vector<std::uint64_t> skipped;

  // The history's observers, their walk state, and what they were told.
  enum TEvent : std::uint8_t { kNoEvent, kStepAdded, kStepUndone, kStepRedone };
  TEvent event = kNoEvent;
  std::vector<THistoryObserver*> historyObservers;
  unsigned int telling = 0;
  bool historyObserversRemoved = false;
  bool toldUndo = false;
  bool toldRedo = false;
  bool toldClean = true;
};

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
  const bool extra = link.extraAdded >= 0 || link.extraDropped >= 0;
  if (extra) {
    TRecord& owners = Add(link.made ? "Relate" : "Unrelate", noun);
    owners.a = static_cast<std::uint32_t>(link.extraAdded + 1);
    owners.b = static_cast<std::uint32_t>(link.extraDropped + 1);
    owners.c = link.relationID;
    owners.kind = kExtraRecord;
    owners.flags = 0;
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
      std::vector<std::pair<unsigned int, unsigned int>> owners;
      ExtraOwnersAfter(record, RecordAt(number - 1), put, owners);
      world->SetExtraOwners(targetID, owners);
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

void THistory::TRecorder::ExtraOwnersAfter(
    const TRecord& link, const TRecord& extra, bool put,
    std::vector<std::pair<unsigned int, unsigned int>>& owners) const {
  const long added = static_cast<long>(extra.a) - 1;
  const long dropped = static_cast<long>(extra.b) - 1;
  const std::pair<unsigned int, unsigned int> owner(link.c, link.a);
  const std::pair<unsigned int, unsigned int> former(
      link.c, static_cast<unsigned int>(link.value >> 32));
  world->GetExtraOwners(link.b, owners);
  const auto insert = [&](long at,
                          const std::pair<unsigned int, unsigned int>& pair) {
    if (at < 0) return;
    const auto place = std::min(static_cast<std::size_t>(at), owners.size());
    owners.insert(owners.begin() + static_cast<std::ptrdiff_t>(place), pair);
  };
  const auto remove = [&](long at,
                          const std::pair<unsigned int, unsigned int>& pair) {
    if (at < 0) return;
    auto found = static_cast<std::size_t>(at) < owners.size() &&
                         owners[static_cast<std::size_t>(at)] == pair
                     ? owners.begin() + at
                     : std::find(owners.begin(), owners.end(), pair);
    if (found != owners.end()) owners.erase(found);
  };
  // A made link first recorded the former owner, then let go of the owner.
  if (link.kind == kLinkRecord && put) {
    insert(added, former);
    remove(dropped, owner);
  } else if (link.kind == kLinkRecord) {
    insert(dropped, owner);
    remove(added, former);
  } else if (put) {
    insert(dropped, owner);
  } else {
    remove(dropped, owner);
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
  auto extra = world->extraOwners.extract(id);
  try {
    world->DeleteObject(id);
  } catch (...) {
    if (world->GetObjectByID(id) == object) {
      object->relations = std::move(relations);
      object->backRelations = std::move(backs);
      if (!extra.empty()) world->extraOwners.insert(std::move(extra));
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
    replaying = false;
    Account(number);
    if (!whole) Fail();
    throw;
  }
  replaying = false;
  Account(number);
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
