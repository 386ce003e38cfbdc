// TClass: the run-time description of one class of world objects, and the
// factory of its objects. The host derives from it and implements
// InstantiateObject. A class owns its descriptors by value; it refers to its
// parent and interface classes without owning them. Classes are owned by the
// host and must outlive every meta world, world, object and subclass that
// refers to them.
#ifndef WORLD_CLASS_H_
#define WORLD_CLASS_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "World/Attribute.h"
#include "World/Export.h"
#include "World/Internal.h"
#include "World/Method.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/Relation.h"
#include "World/Type.h"

namespace Movra {
namespace World {

class TWorld;

// Registries never replace: every Add... inserts only when the ID is absent;
// on a duplicate the first definition stays and the stored entry is returned.
// References handed out stay valid while the class lives and is not assigned
// to, since no insertion moves an existing entry.
class MOVRA_WORLD_EXPORT TClass {
 public:
  // A root class: no parent, empty registries.
  TClass(unsigned int id, const std::string& name);
  // A class derived from `parent`: copies the parent's four registries as they
  // are now (a snapshot; later additions to the parent do not reach it), but
  // not its interfaces list.
  TClass(unsigned int id, const std::string& name, const TClass& parent);
  // Copies every member, parent and interfaces included.
  TClass(const TClass& other);
  TClass& operator=(const TClass& other);
  virtual ~TClass();

  // Builds a new object of the host class for `world` under `objectID` and
  // hands ownership to the caller. The world files it under the ID the object
  // reports, so the object must be built with exactly this ID. The library
  // calls it from TWorld::CreateObject and TWorld::RecallObject; returning
  // null makes those calls fail without changing the world.
  virtual TObject* InstantiateObject(TWorld& world,
                                     unsigned int objectID) const = 0;

  // ------------------------------------------------------------- definition
  const TAttribute& AddAttribute(unsigned int id, const std::string& name,
                                 const TType& type,
                                 char TObject::*memberOffset);
  const TMethod& AddMethod(unsigned int id, const std::string& name,
                           TMethodCallback callback);
  // Inserts a copy of a method built beforehand, parameters included, under
  // its own ID: the way to give a class's method its parameter list.
  const TMethod& AddMethod(const TMethod& method);
  // The new descriptor names this class as its declaring class.
  const TRelation& AddRelation(unsigned int id, const std::string& name,
                               TRelation::TMultiplicity multiplicity,
                               TRelation::TAssociation association);
  const TRelation& AddBackRelation(unsigned int id, const std::string& name,
                                   TRelation::TMultiplicity multiplicity,
                                   TRelation::TAssociation association);
  // Copies the interface's attributes and methods whose IDs this class does
  // not hold yet. Relations, parent and the interface's own interfaces are not
  // copied, and the interface is not added to GetInterfaces().
  void AddInterface(const TClass& interfaceClass);

  // ---------------------------------------------------------------- queries
  unsigned int GetID() const { return id; }
  const std::string& GetName() const { return name; }
  const TClass* GetParentClass() const { return parentClass; }
  const TClass* GetRootClass() const;
  // True when `other`'s class ID is this class's or an ancestor's (compared by
  // ID, not identity; interfaces play no part).
  bool Instanceof(const TClass& other) const;

  // The descriptor stored under `id`. An absent ID yields a default-
  // constructed descriptor owned by the library (ID 0, empty name).
  const TAttribute& GetAttribute(unsigned int attributeID) const;
  const TMethod& GetMethod(unsigned int methodID) const;
  const TRelation& GetRelation(unsigned int relationID) const;
  const TRelation& GetBackRelation(unsigned int relationID) const;

  bool HasRelation(unsigned int relationID) const {
    return FindRelation(relationID) != nullptr;
  }
  bool HasBackRelation(unsigned int relationID) const {
    return FindBackRelation(relationID) != nullptr;
  }

  // The registries themselves, in ascending ID.
  const std::map<unsigned int, const TAttribute>& GetAllAttributes() const {
    return attributes;
  }
  const std::map<unsigned int, const TMethod>& GetAllMethods() const {
    return methods;
  }
  const std::map<unsigned int, TRelation>& GetAllRelations() const {
    return relations;
  }
  const std::map<unsigned int, TRelation>& GetAllBackRelations() const {
    return backRelations;
  }
  const std::vector<const TClass*>& GetInterfaces() const { return interfaces; }

 private:
  friend class TObject;
  friend class TWorld;

  // The entry under an ID, or null. One bounds check and one load for the
  // small IDs hosts use.
  const TAttribute* FindAttribute(unsigned int attributeID) const {
    return attributeIndex.Find(attributeID, attributes);
  }
  const TMethod* FindMethod(unsigned int methodID) const {
    return methodIndex.Find(methodID, methods);
  }
  const TRelation* FindRelation(unsigned int relationID) const {
    return relationIndex.Find(relationID, relations);
  }
  const TRelation* FindBackRelation(unsigned int relationID) const {
    return backRelationIndex.Find(relationID, backRelations);
  }

  void RebuildIndexes();

  std::map<unsigned int, const TMethod> methods;
  unsigned int id;
  std::string name;
  const TClass* parentClass;
  std::map<unsigned int, const TAttribute> attributes;
  std::map<unsigned int, TRelation> relations;
  std::map<unsigned int, TRelation> backRelations;
  std::vector<const TClass*> interfaces;

  TIdIndex<const TAttribute*> attributeIndex;
  TIdIndex<const TMethod*> methodIndex;
  TIdIndex<const TRelation*> relationIndex;
  TIdIndex<const TRelation*> backRelationIndex;
};

// ------------------------------------------------------------------------
// TObject's attribute accessors, defined here where TClass is complete.
// Inline so that the host's compiler sees the whole fast path: one virtual
// GetClass() and one table load per lookup, a compare, a store.

inline const TAttribute* TObject::FindAttribute(
    unsigned int attributeID) const {
  return GetClass().FindAttribute(attributeID);
}

template <class Same, class Store>
inline void TObject::WriteChecked(const TAttribute& attribute,
                                  const void* newValue, const Same& same,
                                  const Store& store) {
  if (same(attribute)) return;
  NotifyObservers(observers, notifying, observersRemoved,
                  [&](IObjectObserver& observer) {
                    observer.OnWrite(*this, attribute, newValue);
                  });
  store(attribute);
}

template <class Same, class Store>
inline void TObject::WriteChecked(unsigned int attributeID,
                                  const void* newValue, const Same& same,
                                  const Store& store) {
  const TAttribute* attribute = FindAttribute(attributeID);
  if (attribute == nullptr || same(*attribute)) return;
  NotifyObservers(
      observers, notifying, observersRemoved, [&](IObjectObserver& observer) {
        if (const TAttribute* current = FindAttribute(attributeID)) {
          observer.OnWrite(*this, *current, newValue);
        }
      });
  attribute = FindAttribute(attributeID);
  if (attribute != nullptr) store(*attribute);
}

// Defines the reads and writes of one family. `same` tests the stored value
// of descriptor `a` against `value`; `newValue` is what OnWrite receives.
#define MOVRA_WORLD_DEFINE_ACCESS(Name, Value, missing, newValue, same)        \
  inline Value TObject::Read##Name(const TAttribute& attribute) const {        \
    return attribute.Read##Name(this);                                         \
  }                                                                            \
  inline Value TObject::Read##Name(unsigned int attributeID) const {           \
    const TAttribute* attribute = FindAttribute(attributeID);                  \
    return attribute != nullptr ? attribute->Read##Name(this) : missing;       \
  }                                                                            \
  inline void TObject::Write##Name(const TAttribute& attribute, Value value) { \
    WriteChecked(                                                              \
        attribute, newValue, [&](const TAttribute& a) { return same; },        \
        [&](const TAttribute& a) { a.Write##Name(this, value); });             \
  }                                                                            \
  inline void TObject::Write##Name(unsigned int attributeID, Value value) {    \
    WriteChecked(                                                              \
        attributeID, newValue, [&](const TAttribute& a) { return same; },      \
        [&](const TAttribute& a) { a.Write##Name(this, value); });             \
  }

MOVRA_WORLD_DEFINE_ACCESS(Float, float, 0.0f, &value,
                          a.ReadFloat(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Double, double, 0.0, &value,
                          a.ReadDouble(this) == value)
// Long keeps 32 bits: a value that narrows to the stored one is no change.
MOVRA_WORLD_DEFINE_ACCESS(Long, long, 0L, &value,
                          a.ReadLong(this) == static_cast<std::int32_t>(value))
MOVRA_WORLD_DEFINE_ACCESS(Short, short, short(0), &value,
                          a.ReadShort(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Int, int, 0, &value, a.ReadInt(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Char, char, '\0', &value, a.ReadChar(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(
    String, char*, nullptr, value,
    TStringType::GetSingleton().TStringType::Compare(a.ReadString(this), value))
MOVRA_WORLD_DEFINE_ACCESS(WideString, unsigned short*, nullptr, value,
                          TWideStringType::GetSingleton()
                              .TWideStringType::Compare(a.ReadWideString(this),
                                                        value))
MOVRA_WORLD_DEFINE_ACCESS(DateTime, struct tm&, MissingDateTime(), &value,
                          TDateTimeType::GetSingleton().TDateTimeType::Compare(
                              &a.ReadDateTime(this), &value))

#undef MOVRA_WORLD_DEFINE_ACCESS

// The generic family goes through the attribute's value kind.
inline void TObject::Read(const TAttribute& attribute, void* value) const {
  attribute.Read(this, value);
}

inline void TObject::Read(unsigned int attributeID, void* value) const {
  if (const TAttribute* attribute = FindAttribute(attributeID)) {
    attribute->Read(this, value);
  }
}

inline void TObject::Write(const TAttribute& attribute, void* value) {
  WriteChecked(
      attribute, value,
      [&](const TAttribute& a) { return a.Compare(this, value); },
      [&](const TAttribute& a) { a.Write(this, value); });
}

inline void TObject::Write(unsigned int attributeID, void* value) {
  WriteChecked(
      attributeID, value,
      [&](const TAttribute& a) { return a.Compare(this, value); },
      [&](const TAttribute& a) { a.Write(this, value); });
}

}  // namespace World
}  // namespace Movra

#endif  // WORLD_CLASS_H_
