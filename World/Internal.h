// Library-internal helpers shared by the registries and observer lists of
// classes, objects and worlds. Hosts never use them directly.
#ifndef WORLD_INTERNAL_H_
#define WORLD_INTERNAL_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "World/Type.h"

// Marks a condition that the inline fast paths expect to be false (a
// refused access), so that the compiler lays the common case out straight.
#if defined(__GNUC__) || defined(__clang__)
#define MOVRA_WORLD_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define MOVRA_WORLD_UNLIKELY(condition) (condition)
#endif

// Keeps a function that a fast path calls only now and then out of it.
#if defined(__GNUC__) || defined(__clang__)
#define MOVRA_WORLD_NOINLINE __attribute__((noinline))
#else
#define MOVRA_WORLD_NOINLINE
#endif

// Keeps a fast path inline at its callers whatever the compiler's size
// heuristics say.
#if defined(__GNUC__) || defined(__clang__)
#define MOVRA_WORLD_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MOVRA_WORLD_ALWAYS_INLINE inline
#endif

namespace Movra {
namespace World {

// Projections from a registry entry to the slot kept for it: the address of
// the stored descriptor, the stored value itself, or the entry's iterator.
// Null(map) is the slot that stands for no entry.
template <class Slot>
struct TEntryAddress {
  template <class Iterator>
  Slot operator()(Iterator it) const {
    return &it->second;
  }
  template <class Map>
  static Slot Null(const Map&) {
    return Slot();
  }
};
template <class Slot>
struct TEntryValue {
  template <class Iterator>
  Slot operator()(Iterator it) const {
    return it->second;
  }
  template <class Map>
  static Slot Null(const Map&) {
    return Slot();
  }
};
// The entry itself, so that an entry found through the index is removed
// without a second search of the map. The map's end stands for no entry;
// the index then belongs to that one map object (a copy rebuilds its own).
template <class Map>
struct TEntryIterator {
  using Slot = typename Map::const_iterator;
  template <class Iterator>
  Slot operator()(Iterator it) const {
    return it;
  }
  static Slot Null(const Map& map) { return map.end(); }
};

// The slots above which an index's buffer counts as large (64 KiB of
// pointers).
constexpr std::size_t kLargeIndexSlots = 8192;

// TIdIndex: a dense table from IDs to slots, kept beside an ordered registry
// map so that a hot lookup costs one subtraction, one bounds check and one
// load. The map stays the source of truth (hosts iterate it); IDs outside
// the table's window are found in the map.
//
// The window starts at `base` and grows only for IDs within twice the number
// of entries (plus a small floor), so it costs a few pointers per entry
// however sparse the IDs are. With `Slide`, an ID far above the window moves
// the window up to it: a world whose counter has run far ahead of its
// oldest live objects keeps its recent objects in the table.
//
// No table stays far larger than its map needs: a slide gives a large buffer
// (more than kLargeIndexSlots slots and four times the new window) back to
// the heap and starts a new one sized for the entries left, and so does the
// next Prepare after FitLater, which a world calls when most of its entries
// went at once (a large cascade). A smaller buffer is reused, so that a
// window moving along with rising IDs (objects created and deleted in
// batches) allocates nothing once it has grown to the batch's size. Giving
// a large buffer back also lets the heap merge the small blocks freed with
// the entries (glibc does so on any large free): what is filed next then
// lands in merged memory rather than scattered over the free lists that the
// removal left. That merge is paid by the filing that frees the buffer.
//
// With `Direct`, the IDs below it also have slots of their own inside the
// index, so that a lookup of such an ID costs one compare and one load, and
// a lookup of a constant ID (the enumerators hosts name attributes by) one
// load. Only for pointer slots, in an index that does not slide.
template <class Slot, class Project = TEntryAddress<Slot>, bool Slide = false,
          std::size_t Direct = 0>
class TIdIndex {
  static_assert(Direct == 0 || (!Slide && std::is_pointer<Slot>::value),
                "direct slots are for pointer slots of an index that does "
                "not slide");

 public:
  TIdIndex() { ClearDirect(); }

  // The slot for `id`: the entry filed under it, or the null slot.
  template <class Map>
  Slot Find(unsigned int id, const Map& map) const {
    if constexpr (Direct > 0) {
      if (id < Direct) return direct[id];
    }
    // Without sliding the window starts at 0.
    const unsigned int offset = Slide ? id - base : id;  // wraps below it
    if (offset < table.size()) return table[offset];
    if (map.empty()) return Project::Null(map);
    auto it = map.find(id);
    return it == map.end() ? Project::Null(map) : Project()(it);
  }

  // Makes room for `id` if it lies within reach of the window, filling the
  // new range from `map`. Call before inserting into the map, then Set the
  // new entry's slot. May throw std::bad_alloc, in which case nothing
  // changed.
  template <class Map>
  void Prepare(unsigned int id, const Map& map) {
    if constexpr (Slide) {
      if (MOVRA_WORLD_UNLIKELY(fitPending)) Fit(map);
    }
    const std::size_t offset = id - base;
    if (offset < table.size() || id < base) return;
    const std::size_t reach = Reach(map.size());
    if (offset < reach) {
      // Grow geometrically, so that IDs handed out in ascending order resize
      // the table only now and then.
      // The window never reaches past the largest ID, so that the offset of
      // an ID below it cannot wrap into the window.
      const std::size_t room =
          std::size_t{std::numeric_limits<unsigned int>::max()} - base + 1;
      const std::size_t old = table.size();
      table.resize(std::min({reach, room, std::max(offset + 1, 2 * old + 16)}),
                   Project::Null(map));
      Fill(map, old);
    } else if constexpr (Slide) {
      // Move the window up so that it ends at `id`.
      const std::size_t size = reach / 2 + 1;
      if (IsOversized(size)) {
        std::vector<Slot> moved(size, Project::Null(map));
        table.swap(moved);  // the large buffer is freed
      } else {
        table.assign(size, Project::Null(map));  // within the capacity
      }
      base = id - static_cast<unsigned int>(reach / 2);
      Fill(map, 0);
    }
  }

  // Records `slot` under `id` when the window covers it. Never throws.
  void Set(unsigned int id, Slot slot) noexcept {
    if constexpr (Direct > 0) {
      if (id < Direct) direct[id] = slot;
    }
    const unsigned int offset = id - base;
    if (offset < table.size()) table[offset] = slot;
  }

  // Rebuilds the table from scratch for `map`.
  template <class Map>
  void Rebuild(const Map& map) {
    Clear();
    for (auto it = map.begin(); it != map.end(); ++it) {
      Prepare(it->first, map);
      Set(it->first, Project()(it));
    }
  }

  void Clear() noexcept {
    table.clear();
    base = 0;
    fitPending = false;
    ClearDirect();
  }

  // After most of the map's entries went: at the next Prepare, a table far
  // larger than the entries left need is built again, for them, in a buffer
  // of its own, and the large one is freed. That costs one pass over the
  // entries left, and only when the table is at least eight times their
  // number; it does nothing when the table is not oversized, or when the new
  // buffer cannot be had.
  void FitLater() noexcept {
    if constexpr (Slide) fitPending = true;
  }

 private:
  void ClearDirect() noexcept {
    if constexpr (Direct > 0) {
      for (Slot& slot : direct) slot = Slot();
    }
  }

  static std::size_t Reach(std::size_t count) { return 2 * count + 64; }

  template <class Map>
  void Fit(const Map& map) noexcept {
    fitPending = false;
    if (!IsOversized(Reach(map.size()) / 2 + 1)) return;
    try {
      TIdIndex fitted;
      fitted.Rebuild(map);
      *this = std::move(fitted);
    } catch (...) {
      // The table as it was still serves every lookup.
    }
  }

  // Whether the buffer is large and far larger than `size` slots need.
  bool IsOversized(std::size_t size) const noexcept {
    return table.capacity() > std::max(4 * size, kLargeIndexSlots);
  }

  // Fills the table from offset `from` on with the entries of `map`.
  template <class Map>
  void Fill(const Map& map, std::size_t from) {
    const std::size_t first = base + from;
    if (first > std::numeric_limits<unsigned int>::max()) return;
    for (auto it = map.lower_bound(static_cast<unsigned int>(first));
         it != map.end() && it->first - base < table.size(); ++it) {
      table[it->first - base] = Project()(it);
    }
  }

  struct TNoDirect {};
  using TDirect = Slot[Direct > 0 ? Direct : 1];
  std::conditional_t<(Direct > 0), TDirect, TNoDirect> direct;
  std::vector<Slot> table;
  unsigned int base = 0;
  // FitLater was called: the next Prepare fits the table.
  bool fitPending = false;
};

// TNodePool: a few nodes of one map type, freed from one map and kept to be
// filed again in any map of that type through node handles, so that filing
// an entry soon after another was removed takes no heap block. It holds at
// most kNodePoolCapacity nodes and never more than were given to it: a
// container that once held that many entries keeps that much of its memory.
// Its owner clears it after a removal far larger than the pool (a world
// after a cascade of more than kNodePoolCapacity objects), so that no nodes
// of a large removed tree are carried over into what is filed next.
constexpr std::size_t kNodePoolCapacity = 256;

template <class Map>
class TNodePool {
 public:
  using TNode = typename Map::node_type;

  TNodePool() = default;
  TNodePool(const TNodePool&) = delete;
  TNodePool& operator=(const TNodePool&) = delete;

  // A kept node, or an empty handle when there is none.
  TNode Take() noexcept {
    if (nodes.empty()) return TNode();
    TNode node = std::move(nodes.back());
    nodes.pop_back();
    return node;
  }

  // Keeps `node` if there is room; otherwise it is freed with the handle.
  void Give(TNode&& node) noexcept {
    if (node.empty() || nodes.size() == kNodePoolCapacity) return;
    if (nodes.capacity() == 0) {
      try {
        nodes.reserve(kNodePoolCapacity);
      } catch (...) {
        return;  // the node is freed instead
      }
    }
    nodes.push_back(std::move(node));  // within the capacity: cannot throw
  }

  // Frees the kept nodes (the pool's own buffer stays).
  void Clear() noexcept { nodes.clear(); }

 private:
  std::vector<TNode> nodes;
};

// The width of a numeric kind's stored value; 0 for the others.
inline std::size_t NumericWidth(unsigned int kind) {
  switch (kind) {
    case TType::Double:
      return 8;
    case TType::Float:
    case TType::Long:
    case TType::Int:
      return 4;
    case TType::Short:
      return 2;
    case TType::Char:
      return 1;
    default:
      return 0;
  }
}

// The length of a zero-terminated text held in a member of `capacity`
// characters or units (0: unknown): through its terminator, and never past
// a known capacity.
template <class Unit>
std::size_t TextLength(const Unit* text, std::size_t capacity) {
  const std::size_t limit =
      capacity == 0 ? std::numeric_limits<std::size_t>::max() : capacity;
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}
inline std::size_t TextLength(const char* text, std::size_t capacity) {
  if (capacity == 0) return std::strlen(text);
  const void* zero = std::memchr(text, 0, capacity);
  return zero != nullptr
             ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
             : capacity;
}

// Sets the nine standard fields of `t` from `fields`, which holds them in the
// order tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday,
// tm_isdst. Other fields of the platform's struct tm keep their values.
template <class Int>
inline void SetDateTimeFields(struct tm& t, const Int* fields) {
  t.tm_sec = fields[0];
  t.tm_min = fields[1];
  t.tm_hour = fields[2];
  t.tm_mday = fields[3];
  t.tm_mon = fields[4];
  t.tm_year = fields[5];
  t.tm_wday = fields[6];
  t.tm_yday = fields[7];
  t.tm_isdst = fields[8];
}

// Observer lists. A notification walks the entries present when it began,
// by index, so the list may change under it without harm: an entry removed
// during a walk is nulled rather than erased (indices stay stable) and the
// list is compacted when the outermost walk ends; an entry appended during a
// walk is not visited by it.

// Drops the entries nulled during a walk.
template <class Observer>
void CompactObservers(std::vector<Observer*>& list, bool& removed) {
  removed = false;
  list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
}

// Calls `call(observer)` on each observer of `list`; `depth` and `removed`
// are the list owner's walk state. Inline, so that a write's notification
// costs little more than the observer calls themselves.
//
// `Shrinks`: whether the list may get shorter during the walk. An object's
// observer lists change only through the add and remove operations, which
// null an entry rather than erase it during a walk, so they never do: their
// walk tests the count taken at its start only. A list its owner hands out
// for change (a world's observer list) is tested against its size as well.
//
// `mark`: a second depth that the walk raises for as long as it runs (see
// TMark); by default none.
struct TNoMark {
  void Raise() const noexcept {}
  void Lower() const noexcept {}
};
template <class Depth>
struct TMark {
  Depth& depth;
  void Raise() const noexcept { ++depth; }
  void Lower() const noexcept { --depth; }
};
template <bool Shrinks = true, class Observer, class Depth, class Call,
          class Mark = TNoMark>
MOVRA_WORLD_ALWAYS_INLINE void NotifyObservers(std::vector<Observer*>& list,
                                               Depth& depth, bool& removed,
                                               const Call& call,
                                               const Mark& mark = Mark()) {
  const std::size_t count = list.size();
  if (count == 0) return;
  struct TWalk {
    std::vector<Observer*>& list;
    Depth& depth;
    bool& removed;
    const Mark& mark;
    ~TWalk() {
      --depth;
      mark.Lower();
      // Removals are rare: tested first.
      if (removed && depth == 0) CompactObservers(list, removed);
    }
  } walk{list, depth, removed, mark};
  ++depth;
  mark.Raise();
  std::size_t i = 0;
  do {  // count > 0
    if (Shrinks && i >= list.size()) break;
    // Read afresh: an observer added during the walk may move the entries.
    if (Observer* observer = list.data()[i]) call(*observer);
  } while (++i < count);
}

// Removes the first entry equal to `observer`, keeping the others' order.
template <class Observer, class Depth>
void RemoveObserver(std::vector<Observer*>& list, Observer* observer,
                    Depth depth, bool& removed) {
  auto it = std::find(list.begin(), list.end(), observer);
  if (it == list.end()) return;
  if (depth == 0) {
    list.erase(it);
  } else {
    *it = nullptr;
    removed = true;
  }
}

// A copy of an observer list without the entries nulled by a running walk.
template <class Observer>
std::vector<Observer*> CopyObservers(const std::vector<Observer*>& list) {
  std::vector<Observer*> copy;
  copy.reserve(list.size());
  for (Observer* observer : list) {
    if (observer != nullptr) copy.push_back(observer);
  }
  return copy;
}

}  // namespace World
}  // namespace Movra

#endif  // WORLD_INTERNAL_H_
