// The recorder behind THistory: how a history holds its records, and the
// recorder's declaration, which the history's two sources share (History.cpp
// records, HistoryReplay.cpp replays). Internal to the library: not
// installed, and included by nothing but those sources.
#ifndef WORLD_DETAIL_HISTORYRECORDER_H_
#define WORLD_DETAIL_HISTORYRECORDER_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "World/Attribute.h"
#include "World/History.h"
#include "World/Internal.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/State.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {
namespace HistoryRecords {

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
                     // flags: kExtra...; a, b: the owner and rank of the
                     // place the link's owner had in the record
  kVoidRecord,       // a deletion that an observer cut short: nothing
};

// Flags of kExtraRecord records (see TChangeTrace::TLink).
enum : std::uint8_t {
  kExtraAdded = 1,    // the former owner was appended
  kExtraDropped = 2,  // the owner was taken out, from the place a, b
  kExtraFirst = 4,    // ... where it stood first
};

// Flags of kDeleteRecord records.
enum : std::uint8_t {
  kWasForgotten = 1,  // a forgotten part, recalled to be deleted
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
inline std::uint64_t BeginBlob(std::string& arena) {
  const std::size_t offset = arena.size();
  arena.append(kBlobHeader, '\0');
  return offset;
}

inline void EndBlob(std::string& arena, std::uint64_t offset) {
  const auto size =
      static_cast<std::uint32_t>(arena.size() - offset - kBlobHeader);
  std::memcpy(&arena[offset], &size, 4);
  std::memcpy(&arena[offset + 4], &size, 4);
}

inline void ViewBlob(const std::string& arena, std::uint64_t offset,
                     const char*& data, std::size_t& size) {
  std::uint32_t length = 0;
  std::memcpy(&length, arena.data() + offset + 4, 4);
  data = arena.data() + offset + kBlobHeader;
  size = length;
}

// Puts `size` bytes at `data` into the blob at `offset`, or into a new one
// when they do not fit; returns where they are.
inline std::uint64_t ReplaceBlob(std::string& arena, std::uint64_t offset,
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

// The `width` bytes at `data` (a numeric value), as the low bytes of a
// 64-bit word. Each width is a fixed-size copy, which compiles to one load.
inline std::uint64_t LoadBits(const void* data, std::size_t width) {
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
inline void ReadValue(const TObject& object, const TAttribute& a,
                      unsigned int kind, std::uint64_t& bits,
                      std::string& blob) {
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

}  // namespace HistoryRecords

// For the recorder's declaration below and the two sources that include this
// header, and nobody else.
using namespace HistoryRecords;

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
  // Puts back (`put`) or takes out again the change a link made to its
  // target's record of extra owners: whole, or not at all if it throws.
  void ReplayExtraOwners(const TRecord& link, const TRecord& extra, bool put);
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
  // The forgotten parts an undo made anew, to be forgotten again once the
  // step is replayed.
  std::vector<unsigned int> forgetAgain;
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

}  // namespace World
}  // namespace Movra

#endif  // WORLD_DETAIL_HISTORYRECORDER_H_
