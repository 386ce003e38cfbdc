// TExtraOwnerRecord: the world's record of extra owners (see
// TWorld::GetExtraOwners), kept so that every operation on it costs the same
// however many owners share one target. Library plumbing that World.h
// includes; hosts never use it directly.
#ifndef WORLD_EXTRAOWNERS_H_
#define WORLD_EXTRAOWNERS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Movra {
namespace World {

// Where an owner stood among the extra owners of one target under one
// relation: first, or right after the `rank`-th record (counting from 0) of
// owner `previous` there. A record names an owner more than once only when
// it was set that way (TWorld::SetExtraOwners).
struct TExtraPlace {
  bool first = true;
  unsigned int previous = 0;
  unsigned int rank = 0;
};

// The record as a whole: for each target, its relation IDs in ascending
// order, and for each of those the owners in link order, in a list. Each
// (target, relation, owner) is found from the owner: a table indexed by
// owner ID leads to the few lists that owner stands in, and a hash index
// takes the owners beyond the table's window and those in many lists.
// Adding an owner at the end, dropping one, testing one, putting one back
// at its place and finding a target's owners cost O(1) expected, however
// many owners a target has; only the relation IDs of one target are walked
// in order, and an owner recorded more than once under one target and
// relation is found by walking its own records.
//
// Owners are mostly reached in the order of their IDs (a cascade deletes
// a scene in the order it was built, an undo puts it back in reverse), so
// the table by owner ID and the records, allocated in link order, are read
// and written in sequence rather than at random places.
class TExtraOwnerRecord {
 public:
  using TPairs = std::vector<std::pair<unsigned int, unsigned int>>;

  bool Empty() const { return used == 0; }
  // Whether `targetID` has extra owners.
  bool Has(unsigned int targetID) const {
    return used != 0 && targets.Find(targetID) != kNone;
  }
  // Whether `ownerID` is recorded for `targetID` under `relationID`.
  bool Has(unsigned int targetID, unsigned int relationID,
           unsigned int ownerID) const {
    return used != 0 && FindFirst({targetID, relationID, ownerID}) != kNone;
  }

  // Appends `ownerID` after the other owners of `targetID` under
  // `relationID`. Changes nothing if it throws.
  void Append(unsigned int targetID, unsigned int relationID,
              unsigned int ownerID);
  // Removes the first record of `ownerID` under `targetID` and `relationID`,
  // telling `place` (when not null) where it stood; false when there is
  // none.
  bool Drop(unsigned int targetID, unsigned int relationID,
            unsigned int ownerID, TExtraPlace* place) noexcept;
  // Puts `ownerID` back at `place`, as the first record of that owner there:
  // what Drop took out. A place that the record no longer holds puts it
  // last. Changes nothing if it throws.
  void PutBack(unsigned int targetID, unsigned int relationID,
               unsigned int ownerID, const TExtraPlace& place);
  // Removes the last record of `ownerID` under `targetID` and `relationID`:
  // what Append added. False when there is none.
  bool DropLast(unsigned int targetID, unsigned int relationID,
                unsigned int ownerID) noexcept;

  // Appends the record of `targetID` as (relation ID, owner ID) pairs.
  void Get(unsigned int targetID, TPairs& result) const;
  // Appends the owners of `targetID` under `relationID`, in link order.
  void Get(unsigned int targetID, unsigned int relationID,
           std::vector<unsigned int>& result) const;
  // Calls visit(relationID) for each relation ID of `targetID`'s record, in
  // ascending order.
  template <class Visit>
  void ForEachRelation(unsigned int targetID, const Visit& visit) const {
    if (used == 0) return;
    for (std::uint32_t g = targets.Find(targetID); g != kNone;
         g = groups[g].next) {
      visit(groups[g].relation);
    }
  }

  // Replaces the record of `targetID` with `pairs`, which are in ascending
  // relation ID. Changes nothing if it throws.
  void Set(unsigned int targetID, const TPairs& pairs);
  // Drops the record of `targetID`.
  void Erase(unsigned int targetID) noexcept;
  // Drops everything, memory included. A record that empties otherwise
  // keeps its memory for the owners to come, as a vector keeps its
  // capacity.
  void Clear() noexcept;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct TOwnerKey {
    unsigned int target = 0;
    unsigned int relation = 0;
    unsigned int owner = 0;
    bool operator==(const TOwnerKey& other) const {
      return target == other.target && relation == other.relation &&
             owner == other.owner;
    }
    std::uint64_t Hash() const {
      const std::uint64_t mixed =
          ((std::uint64_t{target} << 32) | owner) * 0x9E3779B97F4A7C15u;
      return (mixed ^ (mixed >> 29)) + relation * 0xC2B2AE3D27D4EB4Fu;
    }
  };
  struct TTargetKey {
    unsigned int target = 0;
    TTargetKey() = default;
    TTargetKey(unsigned int id) : target(id) {}  // NOLINT: a key is an ID
    bool operator==(const TTargetKey& other) const {
      return target == other.target;
    }
    std::uint64_t Hash() const { return std::uint64_t{target}; }
  };

  // An open-addressing table from keys to indices, probed linearly and
  // kept without tombstones (a removal shifts the entries behind it back).
  template <class Key>
  class TTable {
   public:
    std::uint32_t Find(const Key& key) const {
      if (count == 0) return kNone;
      for (std::size_t i = Home(key);; i = (i + 1) & mask) {
        const TSlot& slot = slots[i];
        if (slot.value == kNone) return kNone;
        if (slot.key == key) return slot.value;
      }
    }
    // The value stored for `key`, which must be present.
    std::uint32_t& At(const Key& key) {
      for (std::size_t i = Home(key);; i = (i + 1) & mask) {
        if (slots[i].value != kNone && slots[i].key == key) {
          return slots[i].value;
        }
      }
    }
    // Makes room for `more` entries beyond those held. May throw,
    // changing nothing.
    void Reserve(std::size_t more);
    // Adds `key`, which is absent, with `value`; needs the room Reserve
    // made.
    void Insert(const Key& key, std::uint32_t value) noexcept;
    void Erase(const Key& key) noexcept;
    void Clear() noexcept {
      std::vector<TSlot>().swap(slots);
      mask = 0;
      shift = 64;
      count = 0;
    }

   private:
    struct TSlot {
      Key key;
      std::uint32_t value;  // kNone: an empty slot
    };
    std::size_t Home(const Key& key) const {
      return static_cast<std::size_t>((key.Hash() * 0x9E3779B97F4A7C15u) >>
                                      shift);
    }

    std::vector<TSlot> slots;
    std::size_t mask = 0;
    unsigned int shift = 64;
    std::size_t count = 0;
  };

  // One record: an owner in its relation's list.
  struct TNode {
    unsigned int owner;
    std::uint32_t prev;
    std::uint32_t next;   // in the list; in the free list, the next free
    std::uint32_t same;   // the next record of the same owner there
    std::uint32_t group;  // the list
    // For the first record of an owner in a list, when the owner's table
    // slot leads to it: the first record of the owner's next list there.
    std::uint32_t chain;
  };
  // The list of one target's owners under one relation.
  struct TGroup {
    unsigned int target;
    unsigned int relation;
    std::uint32_t head;
    std::uint32_t tail;
    std::uint32_t next;  // the target's next relation; the next free
  };

  // The table by owner ID. A slot holds the first record, in the first
  // list, of each of up to kChained lists of its owner, linked by `chain`;
  // kInHash marks an owner whose further lists the hash index holds.
  static constexpr std::uint32_t kInHash = 0x80000000u;
  static constexpr std::uint32_t kNoChain = 0x7FFFFFFFu;
  static constexpr unsigned int kChained = 8;
  // The most records: below the marks.
  static constexpr std::size_t kMaxNodes = kNoChain;

  // Makes room for `nodes` more records in `groups` more lists, under new
  // targets as well, and for the table slot of `ownerID` when the window
  // may cover it. May throw, changing nothing.
  void Reserve(std::size_t moreNodes, std::size_t moreGroups);
  void ReserveOwner(unsigned int ownerID);
  // The table slot of `ownerID`, or null when the window does not cover it.
  std::uint32_t* SlotOf(unsigned int ownerID) {
    const unsigned int offset = ownerID - base;
    return offset < byOwner.size() ? &byOwner[offset] : nullptr;
  }
  const std::uint32_t* SlotOf(unsigned int ownerID) const {
    const unsigned int offset = ownerID - base;
    return offset < byOwner.size() ? &byOwner[offset] : nullptr;
  }
  // The first record of `key`, or kNone.
  std::uint32_t FindFirst(const TOwnerKey& key) const;
  // Files record `n` as the first of `key`, which has none; with the room
  // Reserve made.
  void InsertFirst(const TOwnerKey& key, std::uint32_t n) noexcept;
  // Makes `next` (kNone: none) the first record of `key` in place of
  // `first`.
  void ReplaceFirst(const TOwnerKey& key, std::uint32_t first,
                    std::uint32_t next) noexcept;
  // Files record `n`, just linked, under its key: first, or after the
  // key's last record.
  void AddToKey(const TOwnerKey& key, std::uint32_t n) noexcept;
  // The list of `targetID` under `relationID`, or kNone; `before` is set to
  // the list before it in the target's chain (kNone: the first).
  std::uint32_t FindGroup(unsigned int targetID, unsigned int relationID,
                          std::uint32_t* before = nullptr) const;
  // The same, made (empty) if there is none, with the room Reserve made.
  std::uint32_t MakeGroup(unsigned int targetID, unsigned int relationID);
  // Links a new record of `ownerID` into list `group` after node `after`
  // (kNone: first); with the room Reserve made.
  std::uint32_t LinkNode(std::uint32_t group, std::uint32_t after,
                         unsigned int ownerID) noexcept;
  // Unlinks node `n` from its list and frees it; the list goes when it is
  // emptied. Leaves the index alone.
  void UnlinkNode(std::uint32_t n) noexcept;
  // Once no record is left: the records and lists start again from the
  // front of their buffers, which keep their memory (so that owners linked
  // again, an undo's say, are laid out in order as before).
  void Recycle() noexcept;

  std::vector<TNode> nodes;
  std::vector<TGroup> groups;
  std::uint32_t freeNodes = kNone;
  std::uint32_t freeGroups = kNone;
  std::size_t freeNodeCount = 0;
  std::size_t freeGroupCount = 0;
  std::size_t used = 0;  // records held
  // Owner ID - base to the owner's records (see kChained), for the owners
  // from `base` up; the window grows with the record, up to about twice as
  // many IDs as it holds records.
  std::vector<std::uint32_t> byOwner;
  unsigned int base = 0;
  // The lowest owner ID above the window that the hash index took: the
  // window grows over it with its slots marked kInHash.
  unsigned int hashedFloor = 0xFFFFFFFFu;
  // (target, relation, owner) to the owner's first record there, for the
  // owners that the table does not lead to.
  TTable<TOwnerKey> owners;
  // Target to the first of its lists.
  TTable<TTargetKey> targets;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_EXTRAOWNERS_H_
