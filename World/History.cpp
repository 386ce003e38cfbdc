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
                     // flags: kExtra...; a, b: the owner and rank of the
                     // place the link's owner had in the record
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

// Writes a value read by ReadValue back through the object's generic write,
// so that its observers hear of it.
void WriteValue(TObject& object, const TAttribute& a, unsigned int kind,
                std::uint64_t bits, const char* data, std::size_t size) {
  if (const std::size_t width = NumericWidth(kind)) {
    unsigned char value[8] = {};
    std::memcpy(value, &bits, width);
    object.Write(a, value);
    return;
  }
  switch (kind) {
    case TType::String: {
      std::string text(data, size);
      object.Write(a, &text[0]);
      break;
    }
    case TType::WString: {
      std::vector<unsigned short> text(size / sizeof(unsigned short) + 1);
      if (size != 0) std::memcpy(text.data(), data, size);
      object.Write(a, text.data());
      break;
    }
    case TType::DateTime: {
      int fields[9] = {};
      if (size != 0) std::memcpy(fields, data, std::min(size, sizeof fields));
      struct tm t = {};
      SetDateTimeFields(t, fields);
      object.Write(a, &t);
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
  explicit TRecorder(TWorld& served);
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
  // `mark` on (a guard's rollback).
  std::size_t OpenCount() const;
  void RollBack(std::size_t mark) noexcept;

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
  // operation of the world holds it open. A step that holds nothing (a
  // rollback or Clear emptied it) leaves no trace.
  void Settle() noexcept;
  void CloseStep() noexcept;
  void RecordLink(const TLink& link);
  // OnWrite past its shortcuts.
  void RecordWrite(TObject& object, const TAttribute& attribute,
                   unsigned int kind, std::uint64_t key);
  // The record of a created or deleted object, with its blob begun.
  TRecord& AddObject(TKind kind, const char* verb, const TObject& object);
  // After a failure while recording: the history could no longer undo
  // exactly, so it lets go of everything.
  void Fail() noexcept { Clear(); }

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
  // Builds the index from the writes the step being recorded has made.
  void BuildIndex();
  void ClearIndex() noexcept;

  // ------------------------------------------------------------- replaying
  // Puts one record of `step` back (undo) or forward again (redo).
  // `applied` is set once the change is made, even if an observer then
  // throws.
  void Replay(TStep& step, std::uint64_t number, bool forward, bool& applied);
  void ReplayWrite(TStep& step, TRecord& record, bool& applied);
  void ReplayLink(std::uint64_t number, bool put, bool& applied);
  // Puts back or takes out again the change a link made to its target's
  // record of extra owners.
  void ReplayExtraOwners(const TRecord& link, const TRecord& extra, bool put);
  void ReplayEntry(TRecord& record, bool put, bool& applied);
  void Remove(TStep& step, TRecord& record, bool& applied);
  void Restore(TStep& step, TRecord& record, bool& applied);
  // Replays the records of a step from the last (undo) or the first (redo);
  // on an exception replays back what was applied and rethrows.
  void ReplayStep(std::size_t step, bool forward);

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

  TRecordLog records;
  std::uint64_t recordBase = 0;

  bool open = false;               // steps.back() is being recorded
  std::size_t operationDepth = 0;  // brackets of the world's operations
  TOperation outerOperation = kRelate;
  std::size_t clearing = 0;  // DeleteAllObjects in progress
  bool replaying = false;    // Undo or Redo in progress
  std::string explicitLabel;
  // The object and attribute of the last record, when it is a write of the
  // step being recorded; kNoObject otherwise.
  static constexpr std::uint64_t kNoObject = ~std::uint64_t{0};
  std::uint64_t lastWrite = kNoObject;

  std::uint64_t nextSerial = 1;
  std::uint64_t floorSerial = 0;      // the state before the oldest step
  std::uint64_t mark = 0;             // the clean state; kNoMark: none
  bool markPending = false;           // mark the end of the step recorded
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

  // The object CreateObject is to make during a replay, and its state.
  unsigned int creating = 0;
  const char* creatingState = nullptr;
  std::size_t creatingSize = 0;
  // The forgotten parts an undo made anew, to be forgotten again once the
  // step is replayed.
  std::vector<unsigned int> forgetAgain;
  // Scratch for values and states on their way into a blob.
  std::string scratch;
};

// ------------------------------------------------------------------ set-up

THistory::TRecorder::TRecorder(TWorld& served) : world(&served) {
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
  if (open && explicitDepth == 0 && operationDepth == 0) CloseStep();
}

void THistory::TRecorder::CloseStep() noexcept {
  open = false;
  lastWrite = kNoObject;
  ClearIndex();
  const std::size_t last = steps.size() - 1;
  TStep& step = steps[last];
  const std::uint64_t end = EndOf(last);
  if (step.first == end) {
    // Nothing recorded (a rollback or Clear emptied it).
    if (markPending) mark = kNoMark;
    markPending = false;
    bytes -= step.bytes;
    steps.pop_back();
    return;
  }
  // A step that only writes one attribute joins the step before it when
  // that one ended with a write to the same attribute.
  const TRecord& only = RecordAt(step.first);
  if (mergeWrites && end == step.first + 1 && only.kind == kWriteRecord &&
      last > 0 && steps[last - 1].serial == mergeable && mark != mergeable &&
      !markPending) {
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
  if (markPending) mark = step.serial;
  markPending = false;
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
}

void THistory::TRecorder::OnEndOperation(TOperation operation) noexcept {
  if (replaying || world == nullptr || operationDepth == 0) return;
  --operationDepth;
  if (operation == kClear && clearing > 0) {
    --clearing;
    // Whether it ended or was interrupted, the world has lost what the
    // history would need to go back.
    Clear();
  }
  Settle();
}

void THistory::TRecorder::OnLink(const TLink& link) {
  if (replaying || world == nullptr || clearing > 0) return;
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
  if (replaying || world == nullptr || clearing > 0) return;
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
                            nullptr, nullptr, TObjectState::Captured);
    }
    return;
  }
  if (clearing > 0) return;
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
  if (&notifying != world || replaying || clearing > 0) return;
  try {
    TRecord& record = AddObject(kDeleteRecord, "Delete", object);
    if (world->recalledPart == &object) record.flags = kWasForgotten;
    std::string& arena = steps.back().arena;
    TObjectState::Capture(object, arena);
    EndBlob(arena, record.value);
    // A write to a new object under this ID is not one to the old one.
    if (open && (indexBuilt || Marked(object.GetID()))) {
      deletedAt[object.GetID()] = recordBase + records.size() - 1;
    }
  } catch (...) {
    Fail();
    throw;
  }
  Settle();
}

void THistory::TRecorder::OnClearWorld(TWorld& notifying) {
  if (&notifying == world && !replaying) Clear();
}

void THistory::TRecorder::OnDestroyWorld(TWorld& notifying) {
  if (&notifying != world) return;
  Clear();
  if (world->trace == this) world->trace = nullptr;
  world = nullptr;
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
  for (std::uint64_t number = steps.back().first; number < end; ++number) {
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

void THistory::TRecorder::RollBack(std::size_t from) noexcept {
  if (!open || world == nullptr) return;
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
  // Writes after the rollback start afresh.
  lastWrite = kNoObject;
  ClearIndex();
}

// --------------------------------------------------------------- replaying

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
    case kExtraRecord:
      applied = true;  // replayed with its link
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

}  // namespace

void THistory::TRecorder::ReplayWrite(TStep& step, TRecord& record,
                                      bool& applied) {
  TReach reach(*world);
  TObject* object = reach.Get(record.a);
  if (object == nullptr) return;
  const TAttribute* attribute = object->FindAttribute(record.b);
  if (attribute == nullptr || attribute->GetTypeID() != record.c) return;
  scratch.clear();
  if (NumericWidth(record.c) != 0) {
    std::uint64_t current = 0;
    ReadValue(*object, *attribute, record.c, current, scratch);
    WriteValue(*object, *attribute, record.c, record.value, nullptr, 0);
    record.value = current;
  } else {
    std::uint64_t unused = 0;
    ReadValue(*object, *attribute, record.c, unused, scratch);
    const char* data = nullptr;
    std::size_t size = 0;
    ViewBlob(step.arena, record.value, data, size);
    WriteValue(*object, *attribute, record.c, 0, data, size);
    record.value =
        ReplaceBlob(step.arena, record.value, scratch.data(), scratch.size());
  }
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
  if (owner != nullptr && (record.flags & kListed)) {
    if (put) {
      std::vector<unsigned int>& list = owner->relations[relationID];
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(
                                     std::min(position, list.size())),
                  targetID);
    } else {
      auto entry = owner->relations.find(relationID);
      if (entry != owner->relations.end()) {
        const std::size_t at = Find(entry->second, position, targetID);
        if (at != std::string::npos) {
          entry->second.erase(entry->second.begin() +
                              static_cast<std::ptrdiff_t>(at));
        }
        if ((record.flags & kEntry) && entry->second.empty()) {
          owner->relations.erase(entry);
        }
      }
    }
  }
  if (target != nullptr) {
    auto& back = target->backRelations;
    if (put) {
      // Made: the owner becomes the target's owner again; removed: only if
      // it was the one its back store named.
      if (made || (record.flags & kBack)) back[relationID] = ownerID;
    } else {
      auto entry = back.find(relationID);
      if (entry != back.end() && entry->second == ownerID &&
          (made || (record.flags & kBack))) {
        if (made && (record.flags & kBack)) {
          entry->second = static_cast<unsigned int>(record.value >> 32);
        } else {
          back.erase(entry);
        }
      }
    }
  }
  if (record.flags & kHasExtra) {
    ReplayExtraOwners(record, RecordAt(number - 1), put);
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
  scratch.clear();
  TObjectState::Capture(*object, scratch);
  record.value =
      ReplaceBlob(step.arena, record.value, scratch.data(), scratch.size());
  // The links the step made or undid are replayed one by one; what the
  // stores hold beyond them stays with the state, so that DeleteObject
  // takes nothing else with it (an observer may have linked the object
  // while it was being deleted, after its parts were collected).
  object->relations.clear();
  object->backRelations.clear();
  world->SetExtraOwners(record.a, {});
  try {
    world->DeleteObject(record.a);
  } catch (...) {
    if (TObject* kept = world->GetObjectByID(record.a)) {
      const char* data = nullptr;
      std::size_t size = 0;
      ViewBlob(step.arena, record.value, data, size);
      try {
        TObjectState::Restore(*kept, data, size, nullptr, nullptr, nullptr,
                              TObjectState::Captured);
      } catch (...) {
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
}

void THistory::TRecorder::ReplayStep(std::size_t number, bool forward) {
  TStep& step = steps[number];
  const std::uint64_t first = step.first;
  const std::uint64_t end = EndOf(number);
  replaying = true;
  std::uint64_t at = forward ? first : end;
  try {
    if (forward) {
      for (; at < end; ++at) {
        bool applied = false;
        try {
          Replay(step, at, true, applied);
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
        } catch (...) {
          if (applied) --at;
          throw;
        }
      }
    }
  } catch (...) {
    // Put back what was replayed, so that the step stays whole.
    try {
      if (forward) {
        for (; at > first; --at) {
          bool applied = false;
          Replay(step, at - 1, false, applied);
        }
      } else {
        for (; at < end; ++at) {
          bool applied = false;
          Replay(step, at, true, applied);
        }
      }
    } catch (...) {
    }
    forgetAgain.clear();
    replaying = false;
    Account(number);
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

bool THistory::TRecorder::CanReplay() const {
  return world != nullptr && !replaying && !open && explicitDepth == 0 &&
         operationDepth == 0;
}

bool THistory::TRecorder::Undo() {
  if (!CanReplay() || done == 0) return false;
  ReplayStep(done - 1, false);
  --done;
  mergeable = kNoMark;
  return true;
}

bool THistory::TRecorder::Redo() {
  if (!CanReplay() || done == steps.size()) return false;
  ReplayStep(done, true);
  ++done;
  mergeable = kNoMark;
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
  ClearIndex();
}

void THistory::TRecorder::SetCleanMark() {
  if (open) {
    markPending = true;
  } else {
    mark = Position();
  }
}

bool THistory::TRecorder::IsClean() const {
  return !open && mark != kNoMark && mark == Position();
}

std::string THistory::TRecorder::LabelOf(std::size_t step) const {
  const TStep& s = steps[step];
  if (s.verb == nullptr) return s.label;
  std::string label(s.verb);
  if (s.noun != nullptr && !s.noun->empty()) label += " " + *s.noun;
  return label;
}

// ------------------------------------------------------------------ THistory

THistory::THistory(TWorld& world) : recorder(new TRecorder(world)) {}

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
      mark(guarded.recorder->OpenCount()) {
  history.BeginStep(label);
}

THistory::TStepGuard::~TStepGuard() {
  if (std::uncaught_exceptions() > exceptions) {
    history.recorder->RollBack(mark);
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
  recorder->ApplyLimits();
}

void THistory::SetByteLimit(std::size_t bytes) {
  recorder->byteLimit = bytes;
  recorder->ApplyLimits();
}

std::size_t THistory::GetStepLimit() const { return recorder->stepLimit; }

std::size_t THistory::GetByteLimit() const { return recorder->byteLimit; }

std::size_t THistory::GetBytes() const { return recorder->bytes; }

void THistory::Clear() { recorder->Clear(); }

}  // namespace World
}  // namespace Movra
