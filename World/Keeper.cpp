#include "World/Keeper.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "World/Internal.h"
#include "World/Object.h"
#include "World/State.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

// How the keeper holds its states.
//
// A world may forget most of its objects, so what the keeper adds to each
// forgotten object's captured bytes must stay small: a map of strings would
// cost a node, a string header and a heap block per object (80 bytes and
// more). A TStore instead keeps
//
//  - a table of slots, open addressing with linear probing, keyed by object
//    ID: 8 bytes a slot (the ID and the record's location), a power of two
//    of them, grown at 4/5 full, so 10 to 20 bytes per entry. Deletion
//    shifts the following entries back, so there are no tombstones;
//  - the records: the length, times four, plus two marks (a state the
//    keeper captured itself; one whose restore failed, so that its object is
//    a stand-in) as a varint (1 byte below 32 bytes, 2 below 4096), and the
//    bytes, starting
//    on a 4-byte boundary, packed into chunks that start at 1 KiB and
//    double up to 64 KiB. A record of more than 8 KiB
//    gets a heap block of its own instead, so that the tail a chunk cannot
//    use stays below 8 KiB (and is tiny for states of a few hundred bytes).
//    A location is 32 bits: the top bit clear, a chunk's number (17 bits)
//    and the record's offset in 4-byte units (14 bits); or the top bit set
//    and the number of a block.
//
// So a kept state costs its bytes plus 11 to 26 bytes (slot, length,
// alignment) and its share of the chunk tails (16 bytes in all for 100,000
// states of 79 bytes; see bench/StateBench.cpp). Dropping a state leaves a
// hole in its chunk. A chunk whose records are all gone is freed at once
// (two full-size ones are kept for reuse, so that waves of forgetting and
// recalling do not allocate), the newest record of the chunk being filled is
// taken back in place (forgetting and recalling one object over and over
// reuses its bytes), and when the holes add up to more than an eighth of the
// kept records plus one chunk, the table and the chunks are rebuilt: every
// record in a chunk is copied into fresh chunks, which is amortised over the
// drops that made the holes. Blocks are freed with their record and never
// copied. A table of more than 512 KiB shrinks when it is under an eighth
// full. A rebuild or shrink that runs short of memory is given up, changing
// nothing. With nothing kept, a store holds at most its table (up to
// 512 KiB) and three chunks.
//
// The chunk numbers cover 8 GiB of states of up to 8 KiB; a store that would
// need more refuses the next such state with std::length_error, as a full
// container does.
constexpr unsigned int kUnitShift = 2;
constexpr std::size_t kUnit = std::size_t{1} << kUnitShift;
constexpr unsigned int kOffsetBits = 14;
constexpr std::uint32_t kOffsetMask = (std::uint32_t{1} << kOffsetBits) - 1;
constexpr std::size_t kChunkBytes = kUnit << kOffsetBits;  // 64 KiB
constexpr std::size_t kFirstChunkBytes = 1024;
constexpr std::size_t kBlockBytes = kChunkBytes / 8;  // more: a block
constexpr std::uint32_t kBlock = 0x80000000u;         // the mark of a block
constexpr std::size_t kMaxChunks = std::size_t{1} << (31 - kOffsetBits);
constexpr std::size_t kMaxBlocks = kBlock - 1;   // never yields kNowhere
constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;  // the location of no record
constexpr std::uint32_t kNoChunk = 0xFFFFFFFFu;
constexpr std::size_t kMinSlots = 16;
// A table shrinks when it is under an eighth full and larger than this
// (512 KiB), so that waves of forgetting and recalling do not resize it.
constexpr std::size_t kSparseSlots = 65536;
constexpr std::size_t kSpareChunks = 2;

std::size_t VarintSize(std::size_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// A record's length field: the length, times four, plus the record's two
// marks (bits 0 and 1).
std::size_t LengthField(std::size_t size, unsigned int marks) {
  return 4 * size + marks;
}

// The bytes of a record of `size` bytes up to its end, and what it takes
// with its alignment.
std::size_t RecordSize(std::size_t size) {
  return VarintSize(LengthField(size, 3)) + size;
}
std::size_t Footprint(std::size_t size) {
  return (RecordSize(size) + kUnit - 1) & ~(kUnit - 1);
}

// A number for a new entry of `items`, reusing a free one. `free` always has
// room for every number, so that giving one back cannot fail. May throw,
// changing nothing.
template <class Item>
std::uint32_t NewNumber(std::vector<Item>& items,
                        std::vector<std::uint32_t>& free, std::size_t limit,
                        const char* full) {
  if (!free.empty()) {
    const std::uint32_t number = free.back();
    free.pop_back();
    return number;
  }
  if (items.size() >= limit) throw std::length_error(full);
  free.reserve(items.size() + 1);
  items.emplace_back();
  return static_cast<std::uint32_t>(items.size() - 1);
}

class TStore {
 public:
  TStore() = default;
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;

  std::size_t Count() const { return count; }
  std::size_t Bytes() const { return bytes; }

  static constexpr std::size_t kNoSlot = ~std::size_t{0};

  // What is kept under `id`.
  bool Find(unsigned int id, const char*& data, std::size_t& size) const {
    const std::size_t slot = Lookup(id);
    if (slot == kNoSlot) return false;
    Read(slots[slot].at, data, size, nullptr);
    return true;
  }

  // The same, also handing out the slot of the entry, which DropAt takes
  // while the store has not changed since; kNoSlot when nothing is kept.
  std::size_t Find(unsigned int id, const char*& data, std::size_t& size,
                   unsigned int& marks) const {
    const std::size_t slot = Lookup(id);
    if (slot != kNoSlot) Read(slots[slot].at, data, size, &marks);
    return slot;
  }

  // Keeps `size` bytes at `data` under `id`, replacing what was kept there,
  // with two bits of marks that Find hands back. On an exception nothing is
  // changed. `data` may lie inside this store.
  void Put(unsigned int id, const void* data, std::size_t size,
           unsigned int marks = 0) {
    if (size > 0xFFFFFFFFu || size > SIZE_MAX / 4) {
      throw std::length_error("TObjectKeeper: a state of 4 GiB or more");
    }
    std::size_t free = kNoSlot;
    const std::size_t slot = Lookup(id, &free);
    if (slot == kNoSlot && MakeRoom()) free = kNoSlot;  // the table moved
    const std::size_t footprint = Footprint(size);
    const std::uint32_t at = Allocate(footprint);
    // Nothing below throws.
    unsigned char* record = Address(at);
    std::size_t length = LengthField(size, marks);
    for (; length >= 0x80; length >>= 7) {
      *record++ = static_cast<unsigned char>((length & 0x7F) | 0x80);
    }
    *record++ = static_cast<unsigned char>(length);
    if (size != 0) std::memcpy(record, data, size);
    bytes += size;
    if (slot != kNoSlot) {
      Release(slots[slot].at);
      slots[slot].at = at;
    } else if (free != kNoSlot) {
      slots[free] = {id, at};  // where the lookup stopped
      ++count;
    } else {
      Place(slots, shift, {id, at});
      ++count;
    }
    Tidy();
  }

  // Drops what is kept under `id`; false when there is nothing.
  bool Drop(unsigned int id) noexcept {
    const std::size_t slot = Lookup(id);
    if (slot == kNoSlot) return false;
    DropAt(slot);
    return true;
  }

  // Adds `marks` to those of the entry in `slot`, a slot Find handed out.
  void Mark(std::size_t slot, unsigned int marks) noexcept {
    // The marks are the lowest bits of the length field, the first byte's;
    // the field keeps its number of bytes.
    *Address(slots[slot].at) |= static_cast<unsigned char>(marks & 3);
  }

  // Drops the entry in `hole`, a slot Find handed out.
  void DropAt(std::size_t hole) noexcept {
    Release(slots[hole].at);
    // Shift back the entries that follow, so that every entry stays
    // reachable from its home slot without tombstones.
    const std::size_t mask = slots.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots[next].at != kNowhere;
         next = (next + 1) & mask) {
      const std::size_t home = Home(slots[next].id, shift);
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots[hole] = slots[next];
        hole = next;
      }
    }
    slots[hole].at = kNowhere;
    --count;
    Tidy();
  }

  void Clear() noexcept {
    std::vector<TSlot>().swap(slots);
    std::vector<TChunk>().swap(chunks);
    std::vector<std::uint32_t>().swap(freeChunks);
    std::vector<std::unique_ptr<unsigned char[]>>().swap(blocks);
    std::vector<std::uint32_t>().swap(freeBlocks);
    std::vector<std::unique_ptr<unsigned char[]>>().swap(spares);
    count = 0;
    bytes = 0;
    handed = 0;
    live = 0;
    current = kNoChunk;
    nextChunkBytes = kFirstChunkBytes;
    shift = 0;
  }

 private:
  struct TSlot {
    std::uint32_t id;
    std::uint32_t at;  // kNowhere: the slot is free
  };
  struct TChunk {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;  // bytes allocated
    std::size_t used = 0;  // bytes handed out, from the start
    std::size_t live = 0;  // bytes of the records still kept
  };

  // Fibonacci hashing: consecutive IDs land far apart.
  static std::size_t Home(std::uint32_t id, unsigned int shift) {
    return static_cast<std::uint32_t>(id * 2654435769u) >> shift;
  }

  // Puts `entry` into the first free slot from its home on.
  static void Place(std::vector<TSlot>& table, unsigned int shift,
                    TSlot entry) {
    const std::size_t mask = table.size() - 1;
    std::size_t slot = Home(entry.id, shift);
    while (table[slot].at != kNowhere) slot = (slot + 1) & mask;
    table[slot] = entry;
  }

  static unsigned int ShiftFor(std::size_t size) {
    unsigned int bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    return 32 - bits;
  }

  // The slot holding `id`, or kNoSlot; then `free`, when given, is set to
  // the free slot where the search ended (or stays kNoSlot without a table).
  std::size_t Lookup(unsigned int id, std::size_t* free = nullptr) const {
    if (slots.empty()) return kNoSlot;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = Home(id, shift);; slot = (slot + 1) & mask) {
      if (slots[slot].at == kNowhere) {
        if (free != nullptr) *free = slot;
        return kNoSlot;
      }
      if (slots[slot].id == id) return slot;
    }
  }

  unsigned char* Address(std::uint32_t at) const {
    if ((at & kBlock) != 0) return blocks[at & ~kBlock].get();
    return chunks[at >> kOffsetBits].data.get() +
           (static_cast<std::size_t>(at & kOffsetMask) << kUnitShift);
  }

  void Read(std::uint32_t at, const char*& data, std::size_t& size,
            unsigned int* marks = nullptr) const {
    const unsigned char* record = Address(at);
    std::size_t field = 0;
    for (unsigned int by = 0;; by += 7) {
      const unsigned char byte = *record++;
      field |= static_cast<std::size_t>(byte & 0x7F) << by;
      if ((byte & 0x80) == 0) break;
    }
    size = field >> 2;
    if (marks != nullptr) *marks = static_cast<unsigned int>(field & 3);
    data = reinterpret_cast<const char*>(record);
  }

  // Room in the table for one more entry; true when the table was rebuilt
  // for it. May throw, changing nothing.
  bool MakeRoom() {
    if (slots.empty()) {
      Rehash(kMinSlots);
    } else if ((count + 1) * 5 > slots.size() * 4) {
      Rehash(slots.size() * 2);
    } else {
      return false;
    }
    return true;
  }

  void Rehash(std::size_t size) {
    std::vector<TSlot> fresh(size, TSlot{0, kNowhere});
    const unsigned int freshShift = ShiftFor(size);
    for (const TSlot& entry : slots) {
      if (entry.at != kNowhere) Place(fresh, freshShift, entry);
    }
    slots.swap(fresh);
    shift = freshShift;
  }

  // The location of `footprint` fresh bytes, counted as kept. May throw,
  // changing nothing.
  std::uint32_t Allocate(std::size_t footprint) {
    if (footprint > kBlockBytes) {
      std::unique_ptr<unsigned char[]> data(new unsigned char[footprint]);
      const std::uint32_t number =
          NewNumber(blocks, freeBlocks, kMaxBlocks,
                    "TObjectKeeper: too many states of more than 8 KiB");
      blocks[number] = std::move(data);
      return kBlock | number;
    }
    if (current == kNoChunk ||
        chunks[current].size - chunks[current].used < footprint) {
      const std::size_t size = std::max(footprint, nextChunkBytes);
      if (spares.capacity() == 0) spares.reserve(kSpareChunks);
      std::unique_ptr<unsigned char[]> data;
      if (size == kChunkBytes && !spares.empty()) {
        data = std::move(spares.back());
        spares.pop_back();
      } else {
        data.reset(new unsigned char[size]);
      }
      const std::uint32_t number =
          NewNumber(chunks, freeChunks, kMaxChunks,
                    "TObjectKeeper: the states fill 8 GiB");
      // The chunk that was being filled is done; it goes when its last
      // record does.
      if (current != kNoChunk && chunks[current].live == 0) Free(current);
      TChunk& chunk = chunks[number];
      chunk.data = std::move(data);
      chunk.size = size;
      current = number;
      nextChunkBytes = std::min(kChunkBytes, 2 * nextChunkBytes);
    }
    TChunk& chunk = chunks[current];
    const auto at = static_cast<std::uint32_t>((current << kOffsetBits) |
                                               (chunk.used >> kUnitShift));
    chunk.used += footprint;
    chunk.live += footprint;
    handed += footprint;
    live += footprint;
    return at;
  }

  void Free(std::uint32_t number) noexcept {
    TChunk& chunk = chunks[number];
    handed -= chunk.used;
    // A few full-size chunks are kept for reuse, so that objects forgotten
    // and recalled in waves do not allocate and free chunks every time.
    if (chunk.size == kChunkBytes && spares.size() < spares.capacity()) {
      spares.push_back(std::move(chunk.data));
    }
    chunk.data.reset();
    chunk.size = chunk.used = chunk.live = 0;
    freeChunks.push_back(number);  // room is kept for it
  }

  // Gives the bytes of the record at `at` back.
  void Release(std::uint32_t at) noexcept {
    const char* data;
    std::size_t size;
    Read(at, data, size);
    bytes -= size;
    if ((at & kBlock) != 0) {
      blocks[at & ~kBlock].reset();
      freeBlocks.push_back(at & ~kBlock);  // room is kept for it
      return;
    }
    const std::size_t footprint = Footprint(size);
    const std::uint32_t number = at >> kOffsetBits;
    TChunk& chunk = chunks[number];
    chunk.live -= footprint;
    live -= footprint;
    if (number == current) {
      const std::size_t offset = static_cast<std::size_t>(at & kOffsetMask)
                                 << kUnitShift;
      if (chunk.live == 0) {
        handed -= chunk.used;
        chunk.used = 0;
      } else if (offset + footprint == chunk.used) {
        handed -= footprint;  // the newest record: take its bytes back
        chunk.used = offset;
      }
    } else if (chunk.live == 0) {
      Free(number);
    }
  }

  // Rebuilds the table and the chunks when holes or an oversized table
  // waste too much. The test is inline; the work, rare, is not.
  void Tidy() noexcept {
    if (handed - live > kChunkBytes + live / 8 ||
        (slots.size() > kSparseSlots && count * 8 < slots.size())) {
      TidyUp();
    }
  }

  MOVRA_WORLD_NOINLINE void TidyUp() noexcept {
    if (handed - live > kChunkBytes + live / 8) {
      Rebuild();
    } else if (slots.size() > kSparseSlots && count * 8 < slots.size()) {
      try {
        Rehash(SlotsFor(count));
      } catch (const std::bad_alloc&) {
        // Short of memory: the table stays as it is.
      }
    }
  }

  // The table size for `entries` entries.
  static std::size_t SlotsFor(std::size_t entries) {
    std::size_t size = kMinSlots;
    while (entries * 5 > size * 4) size *= 2;
    return size;
  }

  // Copies every record of a chunk into fresh chunks, and the entries into
  // a table of the right size. Gives up, changing nothing, when memory is
  // short.
  void Rebuild() noexcept {
    try {
      TStore fresh;
      fresh.Rehash(SlotsFor(count));
      fresh.nextChunkBytes =
          std::min(kChunkBytes, std::max(kFirstChunkBytes, live));
      for (const TSlot& entry : slots) {
        if (entry.at == kNowhere) continue;
        TSlot moved = entry;
        if ((entry.at & kBlock) == 0) {
          const char* data;
          std::size_t length;
          Read(entry.at, data, length);
          const std::size_t footprint = Footprint(length);
          moved.at = fresh.Allocate(footprint);
          std::memcpy(fresh.Address(moved.at), Address(entry.at),
                      RecordSize(length));
        }
        Place(fresh.slots, fresh.shift, moved);
      }
      slots.swap(fresh.slots);
      shift = fresh.shift;
      chunks.swap(fresh.chunks);
      freeChunks.swap(fresh.freeChunks);
      current = fresh.current;
      nextChunkBytes = fresh.nextChunkBytes;
      handed = fresh.handed;
      live = fresh.live;
    } catch (const std::bad_alloc&) {
      // Short of memory: the store stays as it is, holes and all.
    }
  }

  std::vector<TSlot> slots;
  std::vector<TChunk> chunks;
  std::vector<std::uint32_t> freeChunks;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<std::uint32_t> freeBlocks;
  std::vector<std::unique_ptr<unsigned char[]>> spares;  // emptied chunks
  std::size_t count = 0;                                 // entries
  std::size_t bytes = 0;   // their bytes, without lengths and alignment
  std::size_t handed = 0;  // bytes of the chunks handed out to records
  std::size_t live = 0;    // of those, the bytes of records still kept
  std::uint32_t current = kNoChunk;  // the chunk being filled
  std::size_t nextChunkBytes = kFirstChunkBytes;
  unsigned int shift = 0;  // 32 - log2(slots.size())
};

// Scratch strings longer than this are given back after use rather than
// kept for the next capture.
constexpr std::size_t kScratchBytes = 64 * 1024;

void Trim(std::string& scratch) {
  if (scratch.capacity() > kScratchBytes) std::string().swap(scratch);
}

}  // namespace

struct TObjectKeeper::TTable {
  // The plan of `cls` when there is one and it holds; null otherwise, with
  // `last` at the plan of `cls` that no longer holds, or past the plans.
  const TObjectState::TPlan* FindPlan(const TClass& cls) {
    if (last >= plans.size() || plans[last].cls != &cls) {
      last = 0;
      while (last < plans.size() && plans[last].cls != &cls) ++last;
      if (last == plans.size()) return nullptr;
    }
    return TObjectState::Holds(plans[last], cls) ? &plans[last] : nullptr;
  }

  // The plan of `cls`, made or remade when it does not hold.
  const TObjectState::TPlan& PlanFor(const TClass& cls) {
    if (const TObjectState::TPlan* plan = FindPlan(cls)) return *plan;
    if (last == plans.size()) plans.emplace_back();
    TObjectState::MakePlan(cls, plans[last]);
    return plans[last];
  }

  // States are marked kCaptured when the keeper captured them itself: their
  // texts fit their members, and those captured with a plan (no unknown
  // entries) restore without being checked again. States given through Keep
  // are not marked. kStandIn marks a state whose restore failed: its object
  // is a stand-in, and the state stays the object's when it is forgotten.
  static constexpr unsigned int kCaptured = 1;
  static constexpr unsigned int kStandIn = 2;
  TStore states;      // of forgotten objects
  TStore unknown;     // attribute entries of live objects that their class
                      // does not declare
  std::string bytes;  // the capture being made
  std::string unknownBytes;  // unknown entries on their way in or out
  std::size_t refused = 0;
  std::string description;                 // see KeepDescription
  std::vector<TObjectState::TPlan> plans;  // one per class captured
  std::size_t last = 0;                    // the plan used last

  // Objects forgotten with unknown entries, oldest first: the entries
  // stay until the object is gone, since a forgetting that an observer or an
  // allocation cuts short after the capture leaves it live (its state holds
  // them otherwise). Checked at each event, so the list holds the objects of
  // the event before and those whose forgetting failed.
  std::vector<unsigned int> forgetting;

  // The unknown entries of the object announced as deleted last: they stay
  // while its deletion is announced, for a history to record, and go with
  // the next deletion (a deletion that an observer cut short loses them
  // then).
  bool dying = false;
  unsigned int dyingID = 0;
  std::string dyingUnknown;

  // Lets go of the unknown entries of the objects whose forgetting is done.
  void Settle(const TWorld& served) noexcept {
    if (forgetting.empty()) return;
    std::size_t kept = 0;
    for (const unsigned int id : forgetting) {
      if (served.GetObjectByID(id) == nullptr) {
        unknown.Drop(id);
      } else {
        forgetting[kept++] = id;
      }
    }
    forgetting.resize(kept);
  }
  bool Forgetting(unsigned int id) const {
    return std::find(forgetting.begin(), forgetting.end(), id) !=
           forgetting.end();
  }
  // Takes `id` off the list, and out of the slot of the deleted; true when
  // it was on the list.
  bool Unlist(unsigned int id) noexcept {
    if (dying && dyingID == id) dying = false;
    auto found = std::find(forgetting.begin(), forgetting.end(), id);
    if (found == forgetting.end()) return false;
    forgetting.erase(found);
    return true;
  }
  // The unknown entries kept for the live object `id`.
  bool FindUnknown(unsigned int id, const char*& data,
                   std::size_t& size) const {
    if (unknown.Find(id, data, size)) return true;
    if (!dying || dyingID != id) return false;
    data = dyingUnknown.data();
    size = dyingUnknown.size();
    return true;
  }
};

TObjectKeeper::TObjectKeeper(TWorld& served)
    : world(&served), table(new TTable) {
  if (served.keeper != nullptr) {
    world = nullptr;  // the world has a keeper already
    return;
  }
  served.AddObserverFirst(*this);
  served.keeper = this;
  served.SetDeleteForgottenParts(true);
}

TObjectKeeper::~TObjectKeeper() {
  if (world == nullptr) return;
  world->RemoveObserver(*this);
  if (world->keeper == this) world->keeper = nullptr;
}

TWorld* TObjectKeeper::GetWorld() const { return world; }

std::size_t TObjectKeeper::GetCount() const { return table->states.Count(); }

std::size_t TObjectKeeper::GetBytes() const { return table->states.Bytes(); }

std::size_t TObjectKeeper::GetRefusedCount() const { return table->refused; }

bool TObjectKeeper::Find(unsigned int objectID, const char*& data,
                         std::size_t& size) const {
  return table->states.Find(objectID, data, size);
}

void TObjectKeeper::Keep(unsigned int objectID, const void* data,
                         std::size_t size) {
  table->states.Put(objectID, data, size);
}

bool TObjectKeeper::FindUnknown(unsigned int objectID, const char*& data,
                                std::size_t& size) const {
  // Entries of an object that has left are dropped at the next event.
  if (world == nullptr || world->GetObjectByID(objectID) == nullptr) {
    return false;
  }
  return table->FindUnknown(objectID, data, size);
}

void TObjectKeeper::KeepUnknown(unsigned int objectID, const void* data,
                                std::size_t size) {
  if (world == nullptr || world->GetObjectByID(objectID) == nullptr) return;
  TTable& t = *table;
  if (size == 0) {
    t.unknown.Drop(objectID);
  } else {
    t.unknown.Put(objectID, data, size);
  }
  if (t.dying && t.dyingID == objectID) t.dying = false;
}

void TObjectKeeper::Drop(unsigned int objectID) {
  table->states.Drop(objectID);
  table->unknown.Drop(objectID);
  table->Unlist(objectID);
}

void TObjectKeeper::KeepDescription(const void* data, std::size_t size) {
  if (size == 0) {
    std::string().swap(table->description);
  } else {
    std::string copy(static_cast<const char*>(data), size);
    table->description.swap(copy);
  }
}

bool TObjectKeeper::FindDescription(const char*& data,
                                    std::size_t& size) const {
  if (table->description.empty()) return false;
  data = table->description.data();
  size = table->description.size();
  return true;
}

void TObjectKeeper::OnForgetObject(TWorld& notifying, TObject& object) {
  if (&notifying != world) return;
  TTable& t = *table;
  t.Settle(notifying);
  const unsigned int id = object.GetID();
  const char* data;
  std::size_t size;
  unsigned int marks;
  const std::size_t slot = t.states.Find(id, data, size, marks);
  if (slot != TStore::kNoSlot) {
    if (marks != TTable::kCaptured) {
      // A live object with a state kept never received it (its restore ran
      // out of memory, or the host kept bytes for it): the instance is a
      // stand-in, and the state goes on as it is.
      t.Unlist(id);
      t.unknown.Drop(id);
      return;
    }
    // The keeper's own capture, kept for a live object: the forgetting that
    // made it did not complete, and the object may have changed since.
    t.states.DropAt(slot);
  }
  t.bytes.clear();
  const bool planned = !t.FindUnknown(id, data, size);
  if (planned) {
    TObjectState::Capture(object, t.PlanFor(object.GetClass()), t.bytes);
  } else {
    t.unknownBytes.assign(data, size);
    TObjectState::Capture(object, t.unknownBytes, t.bytes);
  }
  // Unknown entries stay until the object is gone.
  const bool listing = !planned && !t.Forgetting(id);
  if (listing && t.forgetting.size() == t.forgetting.capacity()) {
    t.forgetting.reserve(2 * t.forgetting.size() + 8);
  }
  // Until the state is kept, an exception leaves everything as it was (and
  // the world leaves the object live).
  // Every state captured here is marked: its texts fit their members.
  t.states.Put(id, t.bytes.data(), t.bytes.size(), TTable::kCaptured);
  if (listing) t.forgetting.push_back(id);  // within the room reserved
  Trim(t.bytes);
  Trim(t.unknownBytes);
}

void TObjectKeeper::OnRecallObject(TWorld& notifying, TObject& object) {
  if (&notifying != world) return;
  TTable& t = *table;
  t.Settle(notifying);
  const unsigned int id = object.GetID();
  // Forgotten with unknown entries: its state holds them.
  if (t.Unlist(id)) t.unknown.Drop(id);
  const char* data;
  std::size_t size;
  unsigned int marks;
  const std::size_t slot = t.states.Find(id, data, size, marks);
  if (slot == TStore::kNoSlot) return;
  const bool captured = (marks & TTable::kCaptured) != 0;
  // A state captured here leaves the record of the object's extra owners as
  // the world kept it while the object was forgotten: observers told of the
  // forgetting after the keeper may have changed it since the capture.
  const TObjectState::TOwners owners =
      captured ? TObjectState::KeepOwners : TObjectState::ReplaceOwners;
  bool restored = false;
  try {
    if (captured) {
      // Captured here; restored with a plan of the object's class unless
      // the class has changed since or the state carries unknown entries
      // (then it holds more entries than the plan, which refuses it).
      // Restoring tells nobody, so the store stays as it is until the entry
      // is dropped. A text too long for its member, written back from the
      // unknown data, is kept again.
      const TObjectState::TPlan* plan = t.FindPlan(object.GetClass());
      t.unknownBytes.clear();
      if (plan != nullptr &&
          TObjectState::RestoreCaptured(object, *plan, data, size, owners,
                                        &t.unknownBytes)) {
        if (!t.unknownBytes.empty()) {
          t.unknown.Put(id, t.unknownBytes.data(), t.unknownBytes.size());
        }
        t.states.DropAt(slot);
        Trim(t.unknownBytes);
        return;
      }
    }
    t.unknownBytes.clear();
    // On an exception the object is untouched and the state stays kept.
    restored = TObjectState::Restore(
        object, data, size, nullptr, &t.unknownBytes, nullptr,
        captured ? TObjectState::Captured : TObjectState::Outside, owners);
  } catch (...) {
    // The instance is a stand-in now: the state kept is the object's, also
    // when it is forgotten again (see OnForgetObject).
    t.states.Mark(slot, TTable::kStandIn);
    throw;
  }
  t.states.DropAt(slot);
  if (!restored) {
    ++t.refused;
  } else if (!t.unknownBytes.empty()) {
    t.unknown.Put(id, t.unknownBytes.data(), t.unknownBytes.size());
  }
  Trim(t.unknownBytes);
}

void TObjectKeeper::OnCreateObject(TWorld& notifying, TObject& object) {
  if (&notifying != world) return;
  table->Settle(notifying);
  Drop(object.GetID());
}

void TObjectKeeper::OnDeleteObject(TWorld& notifying, TObject& object) {
  if (&notifying != world) return;
  TTable& t = *table;
  t.Settle(notifying);
  const unsigned int id = object.GetID();
  t.states.Drop(id);
  t.Unlist(id);
  // Its unknown entries stay while the deletion is announced (a history
  // records them); those of the object deleted before go.
  t.dying = false;
  Trim(t.dyingUnknown);
  const char* data;
  std::size_t size;
  if (t.unknown.Find(id, data, size)) {
    try {
      t.dyingUnknown.assign(data, size);
      t.dyingID = id;
      t.dying = true;
    } catch (...) {
      // Short of memory: they go now.
    }
    t.unknown.Drop(id);
  }
}

void TObjectKeeper::OnClearWorld(TWorld& notifying) {
  if (&notifying != world) return;
  table->states.Clear();
  table->unknown.Clear();
  table->forgetting.clear();
  table->dying = false;
  std::string().swap(table->description);
}

void TObjectKeeper::OnDestroyWorld(TWorld& notifying) {
  if (&notifying != world) return;
  table->states.Clear();
  table->unknown.Clear();
  table->forgetting.clear();
  table->dying = false;
  std::string().swap(table->description);
  world = nullptr;
}

}  // namespace World
}  // namespace Movra
