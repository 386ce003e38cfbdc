#include "World/Class.h"

#include <tuple>
#include <utility>

namespace Movra {
namespace World {

namespace {

// Inserts a descriptor built from `args` under `id` unless the ID is taken,
// keeping the index in step; returns the entry stored under `id`.
template <class Map, class Index, class... Args>
const typename Map::mapped_type& InsertFirst(Map& map, Index& index,
                                             unsigned int id, Args&&... args) {
  // One search serves both the duplicate test and the insertion hint. With IDs 2 and 5 held,
  // adding 4 stops at 5, the exact place to insert before; adding 5 returns the stored entry and
  // leaves `args` unused.
  auto it = map.lower_bound(id);
  if (it != map.end() && it->first == id) return it->second;
  index.Prepare(id, map);
  // Key and descriptor are constructed directly inside the map node.
  it = map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(std::forward<Args>(args)...));
  // The index needs the address of the stored entry, which exists only after the emplace. Map
  // nodes do not move, so later insertions leave it valid.
  index.Set(id, &it->second);
  return it->second;
}

// Inserts copies of the entries of `source` whose IDs `map` does not hold.
template <class Map, class Index>
void InsertMissing(Map& map, Index& index, const Map& source) {
  // When `source` is `map` itself, every ID is found and nothing is inserted while the loop runs.
  for (const auto& entry : source)
    InsertFirst(map, index, entry.first, entry.second);
}

// Library-owned placeholders handed out for IDs a registry does not hold.
template <class Descriptor>
const Descriptor& Missing() {
  // One instance per descriptor type, built on first use and shared by all classes.
  static const Descriptor placeholder;
  return placeholder;
}

}  // namespace

TClass::TClass(unsigned int classID, const std::string& className)
    : id(classID), name(className), parentClass(nullptr) {}

TClass::TClass(unsigned int classID, const std::string& className,
               const TClass& parent)
    : methods(parent.methods),
      id(classID),
      name(className),
      parentClass(&parent),
      attributes(parent.attributes),
      relations(parent.relations),
      backRelations(parent.backRelations) {
  // The copied maps have new nodes, so the indexes must be filled from them and not taken from the
  // parent.
  RebuildIndexes();
}

TClass::TClass(unsigned int classID, const std::string& className,
               const TClass& parent, TDescribedParent)
    : id(classID), name(className), parentClass(&parent) {}

TClass::TClass(const TClass& other)
    : methods(other.methods),
      id(other.id),
      name(other.name),
      parentClass(other.parentClass),
      attributes(other.attributes),
      relations(other.relations),
      backRelations(other.backRelations),
      interfaces(other.interfaces) {
  RebuildIndexes();
}

TClass& TClass::operator=(const TClass& other) {
  if (this == &other) return *this;
  // The maps hold const values and cannot be assigned in place: build copies
  // first, so that a failed allocation leaves this class as it was.
  std::map<unsigned int, const TMethod> newMethods(other.methods);
  std::map<unsigned int, const TAttribute> newAttributes(other.attributes);
  std::map<unsigned int, TRelation> newRelations(other.relations);
  std::map<unsigned int, TRelation> newBackRelations(other.backRelations);
  std::vector<const TClass*> newInterfaces(other.interfaces);
  std::string newName(other.name);
  // From here until RebuildIndexes the indexes still refer to the old entries, now held by the
  // locals, so no lookup may come in between. Those entries die on return, and references to them
  // with them.
  methods.swap(newMethods);
  attributes.swap(newAttributes);
  relations.swap(newRelations);
  backRelations.swap(newBackRelations);
  interfaces.swap(newInterfaces);
  name.swap(newName);
  id = other.id;
  parentClass = other.parentClass;
  RebuildIndexes();
  return *this;
}

TClass::~TClass() = default;

THostObject::~THostObject() = default;

void TClass::RebuildIndexes() {
  attributeIndex.Rebuild(attributes);
  methodIndex.Rebuild(methods);
  relationIndex.Rebuild(relations);
  backRelationIndex.Rebuild(backRelations);
}

const TAttribute& TClass::AddAttribute(unsigned int attributeID,
                                       const std::string& attributeName,
                                       const TType& type,
                                       char TObject::*memberOffset) {
  return AddAttribute(attributeID, attributeName, type, memberOffset, 0);
}

const TAttribute& TClass::AddAttribute(unsigned int attributeID,
                                       const std::string& attributeName,
                                       const TType& type,
                                       char TObject::*memberOffset,
                                       unsigned int capacity) {
  // The ID is passed twice: first as the map key, then as the descriptor's own ID.
  return InsertFirst(attributes, attributeIndex, attributeID, attributeID,
                     attributeName, type, memberOffset, capacity);
}

const TMethod& TClass::AddMethod(unsigned int methodID,
                                 const std::string& methodName,
                                 TMethodCallback callback) {
  return InsertFirst(methods, methodIndex, methodID, methodID, methodName,
                     callback);
}

const TMethod& TClass::AddMethod(const TMethod& method) {
  return InsertFirst(methods, methodIndex, method.GetID(), method);
}

const TRelation& TClass::AddRelation(unsigned int relationID,
                                     const std::string& relationName,
                                     TRelation::TMultiplicity multiplicity,
                                     TRelation::TAssociation association) {
  return InsertFirst(relations, relationIndex, relationID, relationID,
                     relationName, *this, multiplicity, association);
}

const TRelation& TClass::AddBackRelation(unsigned int relationID,
                                         const std::string& relationName,
                                         TRelation::TMultiplicity multiplicity,
                                         TRelation::TAssociation association) {
  return InsertFirst(backRelations, backRelationIndex, relationID, relationID,
                     relationName, *this, multiplicity, association);
}

const TRelation& TClass::InsertRelation(const TRelation& relation) {
  return InsertFirst(relations, relationIndex,
                     static_cast<unsigned int>(relation.GetID()), relation);
}

const TRelation& TClass::InsertBackRelation(const TRelation& relation) {
  return InsertFirst(backRelations, backRelationIndex,
                     static_cast<unsigned int>(relation.GetID()), relation);
}

// Existing entries win, so the order of calls matters: if two interfaces both define attribute 7,
// the one added first supplies it.
void TClass::AddInterface(const TClass& interfaceClass) {
  InsertMissing(attributes, attributeIndex, interfaceClass.attributes);
  InsertMissing(methods, methodIndex, interfaceClass.methods);
}

const TClass* TClass::GetRootClass() const {
  const TClass* root = this;
  while (root->parentClass != nullptr) root = root->parentClass;
  return root;
}

// With class 3 derived from 2 and 2 from 1, asking 3 about 1 compares 3, 2, 1 and succeeds; asking
// 1 about 3 compares only 1 and fails.
bool TClass::Instanceof(const TClass& other) const {
  for (const TClass* c = this; c != nullptr; c = c->parentClass) {
    if (c->id == other.id) return true;
  }
  return false;
}

// A returned ID of 0 does not prove absence, since 0 can itself be registered.
const TAttribute& TClass::GetAttribute(unsigned int attributeID) const {
  const TAttribute* found = FindAttribute(attributeID);
  return found ? *found : Missing<TAttribute>();
}

const TMethod& TClass::GetMethod(unsigned int methodID) const {
  const TMethod* found = FindMethod(methodID);
  return found ? *found : Missing<TMethod>();
}

// HasRelation tells a stored relation from the placeholder.
const TRelation& TClass::GetRelation(unsigned int relationID) const {
  const TRelation* found = FindRelation(relationID);
  return found ? *found : Missing<TRelation>();
}

const TRelation& TClass::GetBackRelation(unsigned int relationID) const {
  const TRelation* found = FindBackRelation(relationID);
  return found ? *found : Missing<TRelation>();
}

}  // namespace World
}  // namespace Movra
