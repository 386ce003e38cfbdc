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
#include <type_traits>
#include <vector>

#include "World/Attribute.h"
#include "World/Export.h"
#include "World/Internal.h"
#include "World/Method.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/Relation.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

// The text capacity that a member of type `Member` gives an attribute of kind
// `Kind` (0 for the kinds that are not texts), or a compile-time error naming
// the member type the kind needs.
template <class Kind, class Member>
constexpr unsigned int AttributeCapacity() {
  constexpr bool signed32 = std::is_integral<Member>::value &&
                            std::is_signed<Member>::value &&
                            sizeof(Member) == 4;
  constexpr bool signed16 = std::is_integral<Member>::value &&
                            std::is_signed<Member>::value &&
                            sizeof(Member) == 2;
  using Unit = std::remove_extent_t<Member>;
  constexpr bool array =
      std::rank<Member>::value == 1 && std::extent<Member>::value > 0;
  if constexpr (std::is_same<Kind, TDoubleType>::value) {
    static_assert(std::is_same<Member, double>::value,
                  "a Double attribute needs a double member");
  } else if constexpr (std::is_same<Kind, TFloatType>::value) {
    static_assert(std::is_same<Member, float>::value,
                  "a Float attribute needs a float member");
  } else if constexpr (std::is_same<Kind, TLongType>::value) {
    static_assert(signed32,
                  "a Long attribute stores 32 bits: declare the member "
                  "std::int32_t (a 64-bit long does not fit)");
  } else if constexpr (std::is_same<Kind, TIntType>::value) {
    static_assert(signed32,
                  "an Int attribute needs a signed 32-bit member: int or "
                  "std::int32_t");
  } else if constexpr (std::is_same<Kind, TShortType>::value) {
    static_assert(signed16,
                  "a Short attribute needs a signed 16-bit member: short or "
                  "std::int16_t");
  } else if constexpr (std::is_same<Kind, TCharType>::value) {
    static_assert(std::is_same<Member, char>::value,
                  "a Char attribute needs a char member");
  } else if constexpr (std::is_same<Kind, TStringType>::value) {
    static_assert(array && std::is_same<Unit, char>::value,
                  "a String attribute needs a char[N] member, N counting the "
                  "terminator");
    return static_cast<unsigned int>(std::extent<Member>::value);
  } else if constexpr (std::is_same<Kind, TWideStringType>::value) {
    static_assert(array && std::is_same<Unit, unsigned short>::value,
                  "a WString attribute needs an unsigned short[N] member, N "
                  "counting the terminator");
    return static_cast<unsigned int>(std::extent<Member>::value);
  } else if constexpr (std::is_same<Kind, TDateTimeType>::value) {
    static_assert(std::is_same<Member, struct tm>::value,
                  "a DateTime attribute needs a struct tm member");
  } else {
    static_assert(!std::is_same<Kind, TType>::value,
                  "AddAttribute from a member needs the kind's own type: pass "
                  "its singleton (TFloatType::GetSingleton(), ...), or use "
                  "AttributeMember for a kind known only at run time");
  }
  return 0;
}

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
  // Defines an attribute from the host's data member itself:
  //   AddAttribute(kSpeed, "speed", TFloatType::GetSingleton(),
  //   &TRobot::speed);
  // The member's type must fit the kind, which is checked at compile time: a
  // double for Double, a float for Float, a signed 32-bit integer (int,
  // std::int32_t) for Long and Int, a signed 16-bit one for Short, a char for
  // Char, a char[N] for String, an unsigned short[N] for WString, a struct tm
  // for DateTime. The capacity N of a text array is recorded in the
  // descriptor, so that text writes refuse a text that does not fit. A kind
  // of the host's own accepts any member.
  template <class Kind, class Host, class Member,
            class = std::enable_if_t<std::is_base_of<TType, Kind>::value &&
                                     !std::is_same<Host, TObject>::value>>
  const TAttribute& AddAttribute(unsigned int attributeID,
                                 const std::string& attributeName,
                                 const Kind& type, Member Host::*member) {
    static_assert(std::is_base_of<TObject, Host>::value,
                  "AddAttribute: the member must be a data member of the "
                  "host's TObject subclass");
    return AddAttribute(attributeID, attributeName, type,
                        AttributeMember(member),
                        AttributeCapacity<Kind, Member>());
  }
  // The raw form: the member pointer converted to `char TObject::*` (see
  // AttributeMember). The capacity of a text member is unknown, unless given.
  const TAttribute& AddAttribute(unsigned int id, const std::string& name,
                                 const TType& type,
                                 char TObject::*memberOffset);
  const TAttribute& AddAttribute(unsigned int id, const std::string& name,
                                 const TType& type, char TObject::*memberOffset,
                                 unsigned int capacity);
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

 protected:
  // The tag of the constructor below.
  struct TDescribedParent {};
  // A class derived from `parent` whose registries start empty: the class
  // adds every descriptor itself, inherited ones included, as a model read
  // from a description that lists them all (a world file's schema) does.
  TClass(unsigned int id, const std::string& name, const TClass& parent,
         TDescribedParent);
  // Insert a copy of a descriptor built elsewhere, under its own ID and with
  // its own declaring class; on a duplicate the stored entry is returned.
  const TRelation& InsertRelation(const TRelation& relation);
  const TRelation& InsertBackRelation(const TRelation& relation);

 private:
  friend class TObject;
  friend class TObjectState;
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

  // The attribute and relation IDs hosts use most are small: they have
  // direct slots, so that a by-ID access with a constant ID finds its
  // descriptor with one load.
  TIdIndex<const TAttribute*, TEntryAddress<const TAttribute*>, false, 32>
      attributeIndex;
  TIdIndex<const TMethod*> methodIndex;
  TIdIndex<const TRelation*, TEntryAddress<const TRelation*>, false, 16>
      relationIndex;
  TIdIndex<const TRelation*, TEntryAddress<const TRelation*>, false, 16>
      backRelationIndex;
};

// ------------------------------------------------------------------------
// Host classes in one line. A host object derived from THostObject keeps the
// class that built it and answers GetClass with it; TClassOf<Host> is that
// class, whose factory builds a Host; TMetaWorld::Define makes one:
//
//   class TRobot : public THostObject {
//    public:
//     using THostObject::THostObject;
//     float speed = 0;
//   };
//   TMetaWorldOf<> meta;
//   auto& robot = meta.Define<TRobot>(kRobot, "Robot");
//   robot.AddAttribute(kSpeed, "speed", TFloatType::GetSingleton(),
//                      &TRobot::speed);
//
// which stands for the long form: a GetClass override returning a stored
// class reference, a TClass subclass whose InstantiateObject returns
// `new TRobot(world, objectID, *this)`, and a TMetaWorld subclass whose
// InstantiateWorld returns `new TWorld(worldID, *this)`.

// The base of a host object that keeps the class that built it. One host
// type may stand for several classes (each object answers with its own).
// The class must outlive the object, as every class does.
class MOVRA_WORLD_EXPORT THostObject : public TObject {
 public:
  // The constructor TClassOf's factory calls.
  THostObject(TWorld& home, unsigned int objectID, const TClass& cls)
      : TObject(home, objectID), objectClass(cls) {}
  ~THostObject() override;
  const TClass& GetClass() const override { return objectClass; }

 private:
  const TClass& objectClass;
};

// The class descriptor of host type `Host`: a TClass whose factory builds a
// Host for the world under the ID it is given, as
// `new Host(world, objectID, *this)`, or `new Host(world, objectID)` for a
// host whose constructor takes no class (one that answers GetClass itself).
// A class of an abstract host type builds no objects (CreateObject returns
// null). Checked at compile time: Host derives from TObject and, unless it
// is abstract, has one of the two constructors. Everything else is TClass's.
template <class Host>
class TClassOf : public TClass {
  static_assert(std::is_base_of<TObject, Host>::value,
                "TClassOf<Host>: the host type must derive from TObject "
                "(THostObject, say)");
  static constexpr bool kTakesClass =
      std::is_constructible<Host, TWorld&, unsigned int, const TClass&>::value;
  static constexpr bool kTakesNoClass =
      std::is_constructible<Host, TWorld&, unsigned int>::value;
  static_assert(std::is_abstract<Host>::value || kTakesClass || kTakesNoClass,
                "TClassOf<Host>: the host type needs a public constructor "
                "Host(TWorld&, unsigned int, const TClass&) (derive from "
                "THostObject and write `using THostObject::THostObject;`) or "
                "Host(TWorld&, unsigned int)");

 public:
  TClassOf(unsigned int classID, const std::string& className)
      : TClass(classID, className) {}
  // Copies the parent's descriptors as TClass's derived constructor does.
  // REQUIRES: Host's objects have the parent's members where the parent's
  // descriptors locate them: Host derives from the parent's host type.
  TClassOf(unsigned int classID, const std::string& className,
           const TClass& parent)
      : TClass(classID, className, parent) {}

  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    if constexpr (std::is_abstract<Host>::value) {
      return nullptr;
    } else if constexpr (kTakesClass) {
      return new Host(world, objectID, *this);
    } else {
      return new Host(world, objectID);
    }
  }
};

// ------------------------------------------------------------------------
// TObject's attribute accessors, defined here where TClass and TWorld are
// complete. Inline so that the host's compiler sees the whole fast path: one
// virtual GetClass() and one table load per lookup, a compare of the kind, a
// compare of the value, a store.

inline const TAttribute* TObject::FindAttribute(
    unsigned int attributeID) const {
  return GetClass().FindAttribute(attributeID);
}

template <class Call>
MOVRA_WORLD_ALWAYS_INLINE void TObject::Notify(const Call& call) {
  // The object's own list is walked unless the byte says only the world's
  // has observers (an empty list costs a test of its size); the world's bit
  // is read after that walk, whose observers may have registered the world's
  // first world-wide observer. The walk of the object's own list keeps it in
  // use; the walk of the world's list marks it so.
  if ((observed & kWorldObservers) == 0) {
    NotifyObservers<false>(observers, notifying, observersRemoved, call);
  } else if (observed != kWorldObservers) {
    // With world-wide observers (a history is one), the world counts these
    // walks, so that the history refuses to undo while one runs.
    struct TWalks {
      unsigned int& count;
      ~TWalks() { --count; }
    } walks{++world.objectWalks};
    NotifyObservers<false>(observers, notifying, observersRemoved, call);
  }
  if ((observed & kWorldObservers) != 0) {
    // The walk of the world's list marks the object in use too; an own
    // observer removed meanwhile stays nulled until the next walk of the
    // object's own list compacts it.
    NotifyObservers<false>(world.objectObservers, world.objectNotifying,
                           world.objectObserversRemoved, call,
                           TMark<TNotifying>{notifying});
  }
}

// What OnWrite receives: a pointer argument as it is (a text, a record, the
// generic write's pointer); for a value passed by value, the address of a
// copy made only when somebody is told, so that the value itself need not
// live in memory on the paths that tell nobody.
template <class NewValue, class Tell>
MOVRA_WORLD_ALWAYS_INLINE void TellNewValue(const NewValue& newValue,
                                            const Tell& tell) {
  if constexpr (std::is_pointer<NewValue>::value) {
    tell(static_cast<const void*>(newValue));
  } else {
    const NewValue copy = newValue;
    tell(static_cast<const void*>(&copy));
  }
}

template <class NewValue, class Test, class Store>
MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::WriteChecked(
    const TAttribute& attribute, const NewValue& newValue, const Test& test,
    const Store& store) {
  const TWriteResult tested = test(attribute);
  if (tested != Written) return tested;
  // One byte tells whether there is anyone to tell.
  if (observed != 0) {
    TellNewValue(newValue, [&](const void* told) {
      Notify([&](IObjectObserver& observer) {
        observer.OnWrite(*this, attribute, told);
      });
    });
  }
  store(attribute);
  return Written;
}

template <class NewValue, class Test, class Store>
MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::WriteChecked(
    unsigned int attributeID, const NewValue& newValue, const Test& test,
    const Store& store) {
  const TAttribute* attribute = FindAttribute(attributeID);
  if (attribute == nullptr) return Refused;
  const TWriteResult tested = test(*attribute);
  if (tested != Written) return tested;
  if (observed != 0) {
    TellNewValue(newValue, [&](const void* told) {
      Notify([&](IObjectObserver& observer) {
        if (const TAttribute* current = FindAttribute(attributeID)) {
          observer.OnWrite(*this, *current, told);
        }
      });
    });
  }
  attribute = FindAttribute(attributeID);
  if (attribute == nullptr) return Refused;
  store(*attribute);
  return Written;
}

// Defines the writes of one family, taking `Value`, by descriptor and by ID,
// checked (TryWrite...) and plain (Write..., the checked one without its
// result). `kind` is the family's type ID: a descriptor of another kind (or
// a placeholder) is refused before anything else is looked at. For
// descriptor `a` of that kind, `refuse` tells whether the write of `value`
// is refused and `same` whether it is no change; `newValue` is what
// OnWrite's pointer is made from (see TellNewValue); `store` stores `value`
// through `a`.
#define MOVRA_WORLD_DEFINE_WRITE(Name, Value, kind, newValue, refuse, same,    \
                                 store)                                        \
  MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::TryWrite##Name(     \
      const TAttribute& attribute, Value value) {                              \
    return WriteChecked(                                                       \
        attribute, newValue,                                                   \
        [&](const TAttribute& a) {                                             \
          if (MOVRA_WORLD_UNLIKELY(a.GetTypeID() != kind) || (refuse)) {       \
            return Refused;                                                    \
          }                                                                    \
          return (same) ? Unchanged : Written;                                 \
        },                                                                     \
        [&](const TAttribute& a) { store; });                                  \
  }                                                                            \
  MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::TryWrite##Name(     \
      unsigned int attributeID, Value value) {                                 \
    return WriteChecked(                                                       \
        attributeID, newValue,                                                 \
        [&](const TAttribute& a) {                                             \
          if (MOVRA_WORLD_UNLIKELY(a.GetTypeID() != kind) || (refuse)) {       \
            return Refused;                                                    \
          }                                                                    \
          return (same) ? Unchanged : Written;                                 \
        },                                                                     \
        [&](const TAttribute& a) { store; });                                  \
  }                                                                            \
  inline void TObject::Write##Name(const TAttribute& attribute, Value value) { \
    TryWrite##Name(attribute, value);                                          \
  }                                                                            \
  MOVRA_WORLD_ALWAYS_INLINE void TObject::Write##Name(                         \
      unsigned int attributeID, Value value) {                                 \
    TryWrite##Name(attributeID, value);                                        \
  }
#define MOVRA_WORLD_DEFINE_READ(Name, Value, kind, missing)             \
  MOVRA_WORLD_ALWAYS_INLINE Value TObject::Read##Name(                  \
      const TAttribute& attribute) const {                              \
    return MOVRA_WORLD_UNLIKELY(attribute.GetTypeID() != kind)          \
               ? missing                                                \
               : attribute.Read##Name(this);                            \
  }                                                                     \
  MOVRA_WORLD_ALWAYS_INLINE Value TObject::Read##Name(                  \
      unsigned int attributeID) const {                                 \
    const TAttribute* attribute = FindAttribute(attributeID);           \
    return attribute == nullptr ||                                      \
                   MOVRA_WORLD_UNLIKELY(attribute->GetTypeID() != kind) \
               ? missing                                                \
               : attribute->Read##Name(this);                           \
  }
#define MOVRA_WORLD_DEFINE_ACCESS(Name, Value, kind, missing, same) \
  MOVRA_WORLD_DEFINE_READ(Name, Value, kind, missing)               \
  MOVRA_WORLD_DEFINE_WRITE(Name, Value, kind, value, false, same,   \
                           a.Write##Name(this, value))

MOVRA_WORLD_DEFINE_ACCESS(Float, float, TType::Float, 0.0f,
                          a.ReadFloat(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Double, double, TType::Double, 0.0,
                          a.ReadDouble(this) == value)
// Long keeps 32 bits: a value that narrows to the stored one is no change.
MOVRA_WORLD_DEFINE_ACCESS(Long, long, TType::Long, 0L,
                          a.ReadLong(this) == static_cast<std::int32_t>(value))
MOVRA_WORLD_DEFINE_ACCESS(Short, short, TType::Short, short(0),
                          a.ReadShort(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Int, int, TType::Int, 0, a.ReadInt(this) == value)
MOVRA_WORLD_DEFINE_ACCESS(Char, char, TType::Char, '\0',
                          a.ReadChar(this) == value)

// The text families refuse a text that does not fit a member of known
// capacity, as they refuse another kind; the store then copies without
// testing the length again.
MOVRA_WORLD_DEFINE_READ(String, char*, TType::String, nullptr)
MOVRA_WORLD_DEFINE_WRITE(
    String, const char*, TType::String, value, !a.Fits(value),
    TStringType::GetSingleton().TStringType::Compare(a.ReadString(this), value),
    a.CopyString(this, value))
MOVRA_WORLD_DEFINE_READ(WideString, unsigned short*, TType::WString, nullptr)
MOVRA_WORLD_DEFINE_WRITE(WideString, const unsigned short*, TType::WString,
                         value, !a.Fits(value),
                         TWideStringType::GetSingleton()
                             .TWideStringType::Compare(a.ReadWideString(this),
                                                       value),
                         a.CopyWideString(this, value))
MOVRA_WORLD_DEFINE_READ(DateTime, struct tm&, TType::DateTime,
                        MissingDateTime())
MOVRA_WORLD_DEFINE_WRITE(DateTime, const struct tm&, TType::DateTime, &value,
                         false,
                         TDateTimeType::GetSingleton().TDateTimeType::Compare(
                             &a.ReadDateTime(this), &value),
                         a.WriteDateTime(this, value))

#undef MOVRA_WORLD_DEFINE_ACCESS
#undef MOVRA_WORLD_DEFINE_READ
#undef MOVRA_WORLD_DEFINE_WRITE

inline void TObject::WriteString(const TAttribute& attribute, char* value) {
  WriteString(attribute, static_cast<const char*>(value));
}
inline void TObject::WriteString(unsigned int attributeID, char* value) {
  WriteString(attributeID, static_cast<const char*>(value));
}
inline void TObject::WriteString(const TAttribute& attribute,
                                 const std::string& value) {
  WriteString(attribute, value.c_str());
}
inline void TObject::WriteString(unsigned int attributeID,
                                 const std::string& value) {
  WriteString(attributeID, value.c_str());
}
inline TObject::TWriteResult TObject::TryWriteString(
    const TAttribute& attribute, const std::string& value) {
  return TryWriteString(attribute, value.c_str());
}
inline TObject::TWriteResult TObject::TryWriteString(unsigned int attributeID,
                                                     const std::string& value) {
  return TryWriteString(attributeID, value.c_str());
}
inline void TObject::WriteWideString(const TAttribute& attribute,
                                     unsigned short* value) {
  WriteWideString(attribute, static_cast<const unsigned short*>(value));
}
inline void TObject::WriteWideString(unsigned int attributeID,
                                     unsigned short* value) {
  WriteWideString(attributeID, static_cast<const unsigned short*>(value));
}
inline void TObject::WriteDateTime(const TAttribute& attribute,
                                   struct tm& value) {
  WriteDateTime(attribute, static_cast<const struct tm&>(value));
}
inline void TObject::WriteDateTime(unsigned int attributeID, struct tm& value) {
  WriteDateTime(attributeID, static_cast<const struct tm&>(value));
}

// The generic family goes through the attribute's value kind. It refuses a
// placeholder descriptor, and a text that does not fit a member of known
// capacity. The comparison comes before the length test, so that an
// unchanged value costs no more than it did without one.
inline void TObject::Read(const TAttribute& attribute, void* value) const {
  // A placeholder is told by its null kind, which the call loads anyway.
  const TType* kind = attribute.type;
  if (MOVRA_WORLD_UNLIKELY(kind == nullptr)) return;
  kind->Read(&(this->*attribute.memberOffset), value);
}

inline void TObject::Read(unsigned int attributeID, void* value) const {
  if (const TAttribute* attribute = FindAttribute(attributeID)) {
    attribute->Read(this, value);
  }
}

MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::TryWrite(
    const TAttribute& attribute, void* value) {
  return WriteChecked(
      attribute, value,
      [&](const TAttribute& a) {
        if (MOVRA_WORLD_UNLIKELY(a.type == nullptr)) return Refused;
        if (a.Compare(this, value)) return Unchanged;
        return a.FitsGeneric(value) ? Written : Refused;
      },
      [&](const TAttribute& a) { a.CopyGeneric(this, value); });
}

MOVRA_WORLD_ALWAYS_INLINE TObject::TWriteResult TObject::TryWrite(
    unsigned int attributeID, void* value) {
  return WriteChecked(
      attributeID, value,
      [&](const TAttribute& a) {
        if (a.Compare(this, value)) return Unchanged;
        return a.FitsGeneric(value) ? Written : Refused;
      },
      [&](const TAttribute& a) { a.CopyGeneric(this, value); });
}

inline void TObject::Write(const TAttribute& attribute, void* value) {
  TryWrite(attribute, value);
}

inline void TObject::Write(unsigned int attributeID, void* value) {
  TryWrite(attributeID, value);
}

}  // namespace World
}  // namespace Movra

#endif  // WORLD_CLASS_H_
