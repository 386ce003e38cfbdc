#include "World/ExtraOwners.h"

#include <algorithm>
#include <stdexcept>

namespace Movra {
namespace World {

namespace {

// Grows `list` so that `more` elements fit beside `spare` free ones,
// geometrically. May throw, changing nothing.
template <class Item>
void MakeRoom(std::vector<Item>& list, std::size_t spare, std::size_t more) {
  const std::size_t room = spare + (list.capacity() - list.size());
  if (room >= more) return;
  list.reserve(std::max(
      {list.size() + more - spare, 2 * list.capacity(), std::size_t{16}}));
}

}  // namespace

// ------------------------------------------------------------------ tables

template <class Key>
void TExtraOwnerRecord::TTable<Key>::Reserve(std::size_t more) {
  const std::size_t need = count + more;
  if (need * 4 <= slots.size() * 3) return;
  std::size_t capacity = std::max<std::size_t>(16, 2 * slots.size());
  while (need * 4 > capacity * 3) capacity *= 2;
  unsigned int bits = 0;
  while ((std::size_t{1} << bits) < capacity) ++bits;
  TTable grown;
  grown.slots.resize(capacity, TSlot{Key(), kNone});
  grown.mask = capacity - 1;
  grown.shift = 64 - bits;
  for (const TSlot& slot : slots) {
    if (slot.value != kNone) grown.Insert(slot.key, slot.value);
  }
  std::swap(*this, grown);
}

template <class Key>
void TExtraOwnerRecord::TTable<Key>::Insert(const Key& key,
                                            std::uint32_t value) noexcept {
  std::size_t i = Home(key);
  while (slots[i].value != kNone) i = (i + 1) & mask;
  slots[i].key = key;
  slots[i].value = value;
  ++count;
}

template <class Key>
void TExtraOwnerRecord::TTable<Key>::Erase(const Key& key) noexcept {
  if (count == 0) return;
  std::size_t hole = Home(key);
  for (;; hole = (hole + 1) & mask) {
    if (slots[hole].value == kNone) return;
    if (slots[hole].key == key) break;
  }
  // Entries after the hole move back into it unless that would put them
  // before their home slot.
  for (std::size_t next = (hole + 1) & mask; slots[next].value != kNone;
       next = (next + 1) & mask) {
    const std::size_t home = Home(slots[next].key);
    const bool stays = hole <= next ? (hole < home && home <= next)
                                    : (hole < home || home <= next);
    if (stays) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole].value = kNone;
  --count;
}

// ----------------------------------------------------------------- lists

void TExtraOwnerRecord::Reserve(std::size_t moreNodes, std::size_t moreGroups) {
  if (nodes.size() - freeNodeCount + moreNodes > kMaxNodes) {
    throw std::length_error("TExtraOwnerRecord: too many records");
  }
  MakeRoom(nodes, freeNodeCount, moreNodes);
  MakeRoom(groups, freeGroupCount, moreGroups);
  owners.Reserve(moreNodes);
  targets.Reserve(moreGroups);
}

void TExtraOwnerRecord::ReserveOwner(unsigned int ownerID) {
  if (byOwner.empty()) base = ownerID;
  const std::size_t offset = ownerID - base;
  if (ownerID < base || offset < byOwner.size()) return;
  // As far as about twice the records held, so that sparse owner IDs cost
  // a few slots per record at most; owners beyond go to the hash index.
  const std::size_t reach = 2 * (used + 1) + 64;
  if (offset >= reach) return;
  const std::size_t room = std::size_t{0xFFFFFFFFu} - base + 1;
  const std::size_t old = byOwner.size();
  const std::size_t size =
      std::min({reach, room, std::max(offset + 1, 2 * old + 16)});
  byOwner.resize(size, kNoChain);
  // Owners the hash index took while they were beyond the window may have
  // records there.
  if (hashedFloor - base < size) {
    for (std::size_t i = std::max<std::size_t>(old, hashedFloor - base);
         i < size; ++i) {
      byOwner[i] = kNoChain | kInHash;
    }
  }
}

std::uint32_t TExtraOwnerRecord::FindFirst(const TOwnerKey& key) const {
  if (const std::uint32_t* slot = SlotOf(key.owner)) {
    for (std::uint32_t n = *slot & kNoChain; n != kNoChain;
         n = nodes[n].chain) {
      const TGroup& group = groups[nodes[n].group];
      if (group.target == key.target && group.relation == key.relation) {
        return n;
      }
    }
    if ((*slot & kInHash) == 0) return kNone;
  }
  return owners.Find(key);
}

void TExtraOwnerRecord::InsertFirst(const TOwnerKey& key,
                                    std::uint32_t n) noexcept {
  if (std::uint32_t* slot = SlotOf(key.owner)) {
    unsigned int length = 0;
    for (std::uint32_t m = *slot & kNoChain; m != kNoChain;
         m = nodes[m].chain) {
      ++length;
    }
    if (length < kChained) {
      nodes[n].chain = *slot & kNoChain;
      *slot = n | (*slot & kInHash);
      return;
    }
    *slot |= kInHash;
  } else if (key.owner >= base) {
    hashedFloor = std::min(hashedFloor, key.owner);
  }
  nodes[n].chain = kNoChain;
  owners.Insert(key, n);
}

void TExtraOwnerRecord::ReplaceFirst(const TOwnerKey& key, std::uint32_t first,
                                     std::uint32_t next) noexcept {
  if (std::uint32_t* slot = SlotOf(key.owner)) {
    // The chain, if the first record is in it.
    std::uint32_t* link = nullptr;
    if ((*slot & kNoChain) == first) {
      link = slot;
    } else {
      for (std::uint32_t m = *slot & kNoChain; m != kNoChain;
           m = nodes[m].chain) {
        if (nodes[m].chain == first) {
          link = &nodes[m].chain;
          break;
        }
      }
    }
    if (link != nullptr) {
      const std::uint32_t rest = nodes[first].chain;
      const std::uint32_t mark = link == slot ? (*slot & kInHash) : 0;
      if (next != kNone) {
        nodes[next].chain = rest;
        *link = next | mark;
      } else {
        *link = rest | mark;
      }
      return;
    }
  }
  if (next != kNone) {
    owners.At(key) = next;
  } else {
    owners.Erase(key);
  }
}

void TExtraOwnerRecord::AddToKey(const TOwnerKey& key,
                                 std::uint32_t n) noexcept {
  const std::uint32_t first = FindFirst(key);
  if (first == kNone) {
    InsertFirst(key, n);
    return;
  }
  std::uint32_t last = first;
  while (nodes[last].same != kNone) last = nodes[last].same;
  nodes[last].same = n;
}

std::uint32_t TExtraOwnerRecord::FindGroup(unsigned int targetID,
                                           unsigned int relationID,
                                           std::uint32_t* before) const {
  std::uint32_t previous = kNone;
  std::uint32_t g = targets.Find(targetID);
  while (g != kNone && groups[g].relation < relationID) {
    previous = g;
    g = groups[g].next;
  }
  if (before != nullptr) *before = previous;
  return g != kNone && groups[g].relation == relationID ? g : kNone;
}

std::uint32_t TExtraOwnerRecord::MakeGroup(unsigned int targetID,
                                           unsigned int relationID) {
  std::uint32_t before = kNone;
  const std::uint32_t found = FindGroup(targetID, relationID, &before);
  if (found != kNone) return found;
  std::uint32_t g;
  if (freeGroups != kNone) {
    g = freeGroups;
    freeGroups = groups[g].next;
    --freeGroupCount;
  } else {
    g = static_cast<std::uint32_t>(groups.size());
    groups.emplace_back();  // within the room Reserve made
  }
  TGroup& group = groups[g];
  group.target = targetID;
  group.relation = relationID;
  group.head = group.tail = kNone;
  if (before == kNone) {
    const std::uint32_t first = targets.Find(targetID);
    group.next = first;
    if (first == kNone) {
      targets.Insert(targetID, g);
    } else {
      targets.At(targetID) = g;
    }
  } else {
    group.next = groups[before].next;
    groups[before].next = g;
  }
  return g;
}

std::uint32_t TExtraOwnerRecord::LinkNode(std::uint32_t g, std::uint32_t after,
                                          unsigned int ownerID) noexcept {
  std::uint32_t n;
  if (freeNodes != kNone) {
    n = freeNodes;
    freeNodes = nodes[n].next;
    --freeNodeCount;
  } else {
    n = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();  // within the room Reserve made
  }
  TGroup& group = groups[g];
  TNode& node = nodes[n];
  node.owner = ownerID;
  node.same = kNone;
  node.group = g;
  node.chain = kNoChain;
  node.prev = after;
  node.next = after == kNone ? group.head : nodes[after].next;
  if (node.prev == kNone) {
    group.head = n;
  } else {
    nodes[node.prev].next = n;
  }
  if (node.next == kNone) {
    group.tail = n;
  } else {
    nodes[node.next].prev = n;
  }
  ++used;
  return n;
}

void TExtraOwnerRecord::UnlinkNode(std::uint32_t n) noexcept {
  TNode& node = nodes[n];
  const std::uint32_t g = node.group;
  TGroup& group = groups[g];
  if (node.prev == kNone) {
    group.head = node.next;
  } else {
    nodes[node.prev].next = node.next;
  }
  if (node.next == kNone) {
    group.tail = node.prev;
  } else {
    nodes[node.next].prev = node.prev;
  }
  node.next = freeNodes;
  freeNodes = n;
  ++freeNodeCount;
  --used;
  if (group.head != kNone) return;
  // The emptied list leaves its target's chain.
  std::uint32_t before = kNone;
  FindGroup(group.target, group.relation, &before);
  if (before != kNone) {
    groups[before].next = group.next;
  } else if (group.next != kNone) {
    targets.At(group.target) = group.next;
  } else {
    targets.Erase(group.target);
  }
  group.next = freeGroups;
  freeGroups = g;
  ++freeGroupCount;
}

// ------------------------------------------------------------- operations

void TExtraOwnerRecord::Append(unsigned int targetID, unsigned int relationID,
                               unsigned int ownerID) {
  Reserve(1, 1);
  ReserveOwner(ownerID);
  const std::uint32_t g = MakeGroup(targetID, relationID);
  const std::uint32_t n = LinkNode(g, groups[g].tail, ownerID);
  AddToKey({targetID, relationID, ownerID}, n);
}

bool TExtraOwnerRecord::Drop(unsigned int targetID, unsigned int relationID,
                             unsigned int ownerID,
                             TExtraPlace* place) noexcept {
  if (used == 0) return false;
  const TOwnerKey key{targetID, relationID, ownerID};
  const std::uint32_t n = FindFirst(key);
  if (n == kNone) return false;
  if (place != nullptr) {
    const std::uint32_t previous = nodes[n].prev;
    place->first = previous == kNone;
    place->previous = 0;
    place->rank = 0;
    if (previous != kNone) {
      place->previous = nodes[previous].owner;
      std::uint32_t k =
          FindFirst({targetID, relationID, nodes[previous].owner});
      for (; k != previous && k != kNone; k = nodes[k].same) ++place->rank;
    }
  }
  ReplaceFirst(key, n, nodes[n].same);
  UnlinkNode(n);
  if (used == 0) Recycle();
  return true;
}

void TExtraOwnerRecord::PutBack(unsigned int targetID, unsigned int relationID,
                                unsigned int ownerID,
                                const TExtraPlace& place) {
  Reserve(1, 1);
  ReserveOwner(ownerID);
  const std::uint32_t g = MakeGroup(targetID, relationID);
  std::uint32_t after = kNone;
  if (!place.first) {
    after = FindFirst({targetID, relationID, place.previous});
    for (unsigned int k = 0; k < place.rank && after != kNone; ++k) {
      after = nodes[after].same;
    }
    if (after == kNone) after = groups[g].tail;
  }
  const std::uint32_t n = LinkNode(g, after, ownerID);
  const TOwnerKey key{targetID, relationID, ownerID};
  const std::uint32_t first = FindFirst(key);
  if (first == kNone) {
    InsertFirst(key, n);
  } else {
    nodes[n].same = first;
    ReplaceFirst(key, first, n);
  }
}

bool TExtraOwnerRecord::DropLast(unsigned int targetID, unsigned int relationID,
                                 unsigned int ownerID) noexcept {
  if (used == 0) return false;
  const TOwnerKey key{targetID, relationID, ownerID};
  std::uint32_t n = FindFirst(key);
  if (n == kNone) return false;
  std::uint32_t before = kNone;
  while (nodes[n].same != kNone) {
    before = n;
    n = nodes[n].same;
  }
  if (before == kNone) {
    ReplaceFirst(key, n, kNone);
  } else {
    nodes[before].same = kNone;
  }
  UnlinkNode(n);
  if (used == 0) Recycle();
  return true;
}

void TExtraOwnerRecord::Get(unsigned int targetID, TPairs& result) const {
  if (used == 0) return;
  for (std::uint32_t g = targets.Find(targetID); g != kNone;
       g = groups[g].next) {
    for (std::uint32_t n = groups[g].head; n != kNone; n = nodes[n].next) {
      result.emplace_back(groups[g].relation, nodes[n].owner);
    }
  }
}

void TExtraOwnerRecord::Get(unsigned int targetID, unsigned int relationID,
                            std::vector<unsigned int>& result) const {
  if (used == 0) return;
  const std::uint32_t g = FindGroup(targetID, relationID);
  if (g == kNone) return;
  for (std::uint32_t n = groups[g].head; n != kNone; n = nodes[n].next) {
    result.push_back(nodes[n].owner);
  }
}

void TExtraOwnerRecord::Set(unsigned int targetID, const TPairs& pairs) {
  // All the room first, so that nothing below allocates.
  Reserve(pairs.size(), pairs.size());
  for (const auto& pair : pairs) ReserveOwner(pair.second);
  Erase(targetID);
  std::uint32_t g = kNone;
  for (const auto& pair : pairs) {
    if (g == kNone || groups[g].relation != pair.first) {
      g = MakeGroup(targetID, pair.first);
    }
    const std::uint32_t n = LinkNode(g, groups[g].tail, pair.second);
    AddToKey({targetID, pair.first, pair.second}, n);
  }
}

void TExtraOwnerRecord::Erase(unsigned int targetID) noexcept {
  if (used == 0) return;
  std::uint32_t g = targets.Find(targetID);
  while (g != kNone) {
    const std::uint32_t next = groups[g].next;
    const unsigned int relationID = groups[g].relation;
    // In list order, each record is the first of its owner's when it goes.
    while (groups[g].head != kNone) {
      const std::uint32_t n = groups[g].head;
      ReplaceFirst({targetID, relationID, nodes[n].owner}, n, nodes[n].same);
      UnlinkNode(n);  // the last one frees the list
    }
    g = next;
  }
  if (used == 0) Recycle();
}

void TExtraOwnerRecord::Recycle() noexcept {
  nodes.clear();
  groups.clear();
  freeNodes = freeGroups = kNone;
  freeNodeCount = freeGroupCount = 0;
  hashedFloor = 0xFFFFFFFFu;
}

void TExtraOwnerRecord::Clear() noexcept {
  std::vector<TNode>().swap(nodes);
  std::vector<TGroup>().swap(groups);
  std::vector<std::uint32_t>().swap(byOwner);
  base = 0;
  hashedFloor = 0xFFFFFFFFu;
  freeNodes = freeGroups = kNone;
  freeNodeCount = freeGroupCount = 0;
  used = 0;
  owners.Clear();
  targets.Clear();
}

}  // namespace World
}  // namespace Movra
