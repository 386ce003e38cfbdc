// TObject: the base of every object that lives in a world.
// A host derives its object classes from TObject and keeps attribute values in
// ordinary data members. An object belongs to the world it was built for, which
// owns it; its observers are borrowed, and it names related objects by object
// ID only, never by pointer.
#ifndef WORLD_OBJECT_H_
#define WORLD_OBJECT_H_

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "World/Export.h"
#include "World/Internal.h"
#include "World/Observers.h"

namespace Movra {
namespace World {

class IObjectObserver;
class TAttribute;
class TClass;
class TMethod;
class TRelation;
class TWorld;

class MOVRA_WORLD_EXPORT TObject {
 public:
  // Binds the object to `world` under object ID `id`. Files nothing and tells
  // nobody: the world files the objects its class factories return.
  TObject(TWorld& world, unsigned int id);

  // Member-wise copy: the same observers (not copies of them), the same ID
  // and world, copies of both relation stores. Nobody is told; the copy is
  // not filed anywhere.
  TObject(const TObject& other);
  TObject& operator=(const TObject&) = delete;

  // Releases the observer list and the relation stores only: no observer is
  // told and no related object is updated (that is the world's work before it
  // destroys an object).
  virtual ~TObject();

  // The descriptor of this object's class. The library calls it for every
  // by-ID access, relation operation, clone, and the world's class lookups.
  virtual const TClass& GetClass() const = 0;

  unsigned int GetID() const { return id; }
  const TWorld& GetWorld() const { return world; }

  // True while the object is in use: an operation on it runs (a write
  // telling observers, a relate or unrelate at either end, a clone from it,
  // its deletion) or world observers are told about it (its creation,
  // recall, forgetting or deletion). Its world then refuses to delete,
  // forget or swap it out, and to clear (see TWorld), so that no observer
  // destroys an object that an operation is still using.
  bool IsInUse() const { return notifying != 0; }

  // ---------------------------------------------------------------- observers
  // Observers are told synchronously, in the order they were added; one added
  // twice is told twice. RemoveObserver removes the first match only and
  // ignores an observer that is not registered.
  //
  // Changing the list from inside a notification of this object is safe: an
  // observer added then is first told of the next event; one removed then is
  // not told of the current event if it has not been reached yet; every other
  // observer is told exactly once.
  void AddObserver(IObjectObserver& observer);
  void RemoveObserver(IObjectObserver& observer);

  // ------------------------------------------------------- attribute access
  // Reads tell nobody. By-descriptor reads do not ask for the class; by-ID
  // reads ask once (GetClass().GetAttribute(id)).
  //
  // A write whose value equals the stored one does nothing. Any other write
  // calls OnWrite on each observer of the object, then on each world-wide
  // object observer of its world (TWorld::AddObjectObserver), while the old
  // value is still stored, then stores. A by-ID write asks for the class once
  // for the test, once more before each observer and once more for the store.
  //
  // The accessors refuse, touching no memory, an attribute ID that the
  // object's class does not hold, an attribute of another value kind than the
  // family's, and a placeholder descriptor (a default-constructed one, or the
  // one TClass::GetAttribute returns for an absent ID): writes do nothing and
  // tell nobody, numeric reads return 0, text reads return null, ReadDateTime
  // returns a zeroed record owned by the library, and the generic Read leaves
  // the destination unchanged. Text writes (typed and generic) also refuse a
  // text that does not fit, with its terminator, into a member whose capacity
  // the descriptor knows (see TAttribute::GetCapacity).
  //
  // REQUIRES: a descriptor belongs to the object's class; a text fits, with
  // its terminator, into a member of unknown capacity.
  //
  // The accessors are inline, defined in World/Class.h (which the host's
  // class descriptors include anyway): a write's fast path then costs about
  // what hand-written code does.
  //
  // Beside each write stands a checked twin, TryWrite<Family> (TryWrite for
  // the generic one), that does exactly what the write does and says which
  // way it went (see TWriteResult). The plain writes cost what they cost
  // without it.

  // What a checked write did: Refused, touching no memory and telling
  // nobody (an attribute ID the class does not hold, another value kind, a
  // placeholder descriptor, a text that does not fit its member); Unchanged,
  // the value equal to the stored one, telling nobody; Written, the
  // observers told and the value stored.
  enum TWriteResult { Refused, Unchanged, Written };

  inline float ReadFloat(const TAttribute& attribute) const;
  inline float ReadFloat(unsigned int attributeID) const;
  inline void WriteFloat(const TAttribute& attribute, float value);
  inline void WriteFloat(unsigned int attributeID, float value);

  inline double ReadDouble(const TAttribute& attribute) const;
  inline double ReadDouble(unsigned int attributeID) const;
  inline void WriteDouble(const TAttribute& attribute, double value);
  inline void WriteDouble(unsigned int attributeID, double value);

  // Long values are stored as 32 bits: writes narrow with
  // static_cast<std::int32_t>, reads sign-extend.
  inline long ReadLong(const TAttribute& attribute) const;
  inline long ReadLong(unsigned int attributeID) const;
  inline void WriteLong(const TAttribute& attribute, long value);
  inline void WriteLong(unsigned int attributeID, long value);

  inline short ReadShort(const TAttribute& attribute) const;
  inline short ReadShort(unsigned int attributeID) const;
  inline void WriteShort(const TAttribute& attribute, short value);
  inline void WriteShort(unsigned int attributeID, short value);

  inline int ReadInt(const TAttribute& attribute) const;
  inline int ReadInt(unsigned int attributeID) const;
  inline void WriteInt(const TAttribute& attribute, int value);
  inline void WriteInt(unsigned int attributeID, int value);

  inline char ReadChar(const TAttribute& attribute) const;
  inline char ReadChar(unsigned int attributeID) const;
  inline void WriteChar(const TAttribute& attribute, char value);
  inline void WriteChar(unsigned int attributeID, char value);

  // Text and date-time reads hand out the value in place inside the object;
  // a change made through them is seen by nobody.
  inline char* ReadString(const TAttribute& attribute) const;
  inline char* ReadString(unsigned int attributeID) const;
  inline void WriteString(const TAttribute& attribute, char* value);
  inline void WriteString(unsigned int attributeID, char* value);
  inline void WriteString(const TAttribute& attribute, const char* value);
  inline void WriteString(unsigned int attributeID, const char* value);
  inline void WriteString(const TAttribute& attribute,
                          const std::string& value);
  inline void WriteString(unsigned int attributeID, const std::string& value);

  inline unsigned short* ReadWideString(const TAttribute& attribute) const;
  inline unsigned short* ReadWideString(unsigned int attributeID) const;
  inline void WriteWideString(const TAttribute& attribute,
                              unsigned short* value);
  inline void WriteWideString(unsigned int attributeID, unsigned short* value);
  inline void WriteWideString(const TAttribute& attribute,
                              const unsigned short* value);
  inline void WriteWideString(unsigned int attributeID,
                              const unsigned short* value);

  inline struct tm& ReadDateTime(const TAttribute& attribute) const;
  inline struct tm& ReadDateTime(unsigned int attributeID) const;
  inline void WriteDateTime(const TAttribute& attribute, struct tm& value);
  inline void WriteDateTime(unsigned int attributeID, struct tm& value);
  inline void WriteDateTime(const TAttribute& attribute,
                            const struct tm& value);
  inline void WriteDateTime(unsigned int attributeID, const struct tm& value);

  // Generic access through the attribute's value kind: `value` points to a
  // value in the kind's stored form. Observers receive the caller's pointer.
  // Works for a value kind of the host's own too.
  inline void Read(const TAttribute& attribute, void* value) const;
  inline void Read(unsigned int attributeID, void* value) const;
  inline void Write(const TAttribute& attribute, void* value);
  inline void Write(unsigned int attributeID, void* value);

  // The checked writes: the writes above, by descriptor and by ID, with
  // their result. A text write through a `char*`, a `std::string` or an
  // `unsigned short*` and a date-time write through a `struct tm&` take the
  // same paths as the plain overloads.
  inline TWriteResult TryWriteFloat(const TAttribute& attribute, float value);
  inline TWriteResult TryWriteFloat(unsigned int attributeID, float value);
  inline TWriteResult TryWriteDouble(const TAttribute& attribute, double value);
  inline TWriteResult TryWriteDouble(unsigned int attributeID, double value);
  inline TWriteResult TryWriteLong(const TAttribute& attribute, long value);
  inline TWriteResult TryWriteLong(unsigned int attributeID, long value);
  inline TWriteResult TryWriteShort(const TAttribute& attribute, short value);
  inline TWriteResult TryWriteShort(unsigned int attributeID, short value);
  inline TWriteResult TryWriteInt(const TAttribute& attribute, int value);
  inline TWriteResult TryWriteInt(unsigned int attributeID, int value);
  inline TWriteResult TryWriteChar(const TAttribute& attribute, char value);
  inline TWriteResult TryWriteChar(unsigned int attributeID, char value);
  inline TWriteResult TryWriteString(const TAttribute& attribute,
                                     const char* value);
  inline TWriteResult TryWriteString(unsigned int attributeID,
                                     const char* value);
  inline TWriteResult TryWriteString(const TAttribute& attribute,
                                     const std::string& value);
  inline TWriteResult TryWriteString(unsigned int attributeID,
                                     const std::string& value);
  inline TWriteResult TryWriteWideString(const TAttribute& attribute,
                                         const unsigned short* value);
  inline TWriteResult TryWriteWideString(unsigned int attributeID,
                                         const unsigned short* value);
  inline TWriteResult TryWriteDateTime(const TAttribute& attribute,
                                       const struct tm& value);
  inline TWriteResult TryWriteDateTime(unsigned int attributeID,
                                       const struct tm& value);
  inline TWriteResult TryWrite(const TAttribute& attribute, void* value);
  inline TWriteResult TryWrite(unsigned int attributeID, void* value);

  // Runs the method's callback on this object with `arguments`, one pointer
  // per argument in parameter order, unchecked. Tells nobody. By ID, a method
  // the class does not hold is not run.
  void Execute(const TMethod& method,
               const std::vector<const void*>& arguments);
  void Execute(unsigned int methodID,
               const std::vector<const void*>& arguments);

  // --------------------------------------------------------------- relations
  // The owner of a link lists the target under the relation ID in its
  // relation store; the target names its one owner under the same ID in its
  // back-relation store. When an owner relates a target that another owner
  // lists already, the back store names the newer one and the world records
  // the older one as an extra owner of the target (TWorld::GetExtraOwners);
  // the operations below reach extra owners as they reach the named one. The
  // queries read the stores only: they never recall and never notify.
  bool HasRelatedObject(unsigned int relationID, unsigned int objectID);
  bool HasBackRelatedObject(unsigned int relationID, unsigned int objectID);

  // Appends, for each ID listed under `relationID`, the live object or a null
  // pointer when the world holds no live object under that ID. Leaves
  // `objects` alone when there is no entry; never clears it.
  void GetRelatedObjects(unsigned int relationID,
                         std::vector<const TObject*>& objects);
  // Appends exactly one element (the live owner, or null) when there is a back
  // entry for `relationID`, nothing otherwise.
  void GetBackRelatedObjects(unsigned int relationID,
                             std::vector<const TObject*>& objects);

  // The stores by ID, read-only: what the object lists and names, forgotten
  // objects included, without recalling anything or telling anybody (the
  // way to walk a structure whose objects are not all live). The references
  // stay valid until the object's stores change.
  //
  // The IDs listed under `relationID`, in list order: empty when there is no
  // entry (or an entry that lists nothing).
  const std::vector<unsigned int>& GetRelatedIDs(unsigned int relationID) const;
  // The owner the back store names under `relationID`: true, with `ownerID`
  // set, when there is a back entry; false, leaving `ownerID` alone,
  // otherwise. Further owners that list this object are the world's record
  // (TWorld::GetExtraOwners).
  bool GetBackRelatedID(unsigned int relationID, unsigned int& ownerID) const;
  // The two stores whole, in ascending relation ID: relation ID to the
  // listed IDs (an entry may list nothing), and relation ID to the named
  // owner.
  const std::map<unsigned int, std::vector<unsigned int>>& GetAllRelatedIDs()
      const {
    return relations;
  }
  const std::map<unsigned int, unsigned int>& GetAllBackRelatedIDs() const {
    return backRelations;
  }

  // Links this object and `objectID` under `relationID`. The classes decide
  // which end this object is: the owner when its class declares the relation
  // (forward), the target when it declares it only as a back relation. A
  // forgotten other end is recalled for the call and forgotten again.
  // From the owner's side a One relation first unrelates the current targets;
  // from the target's side the object is first detached from its current
  // owners, as by Unrelate(relationID). After both stores hold the link,
  // this object's observers get
  // OnRelate(owner, target, the owner class's descriptor).
  // Returns false and leaves everything as it was when: the relation ID is
  // foreign to this object or to the other object's class; the other object
  // is neither live nor recallable; the link exists already; or the owner's
  // class has no descriptor for the relation (it declares it only as a back
  // relation). A refused call forgets again an object it had recalled.
  // Cost: the test that the link does not exist yet is constant when only
  // the relation operations changed both objects' stores (see GetRelations),
  // otherwise a scan of the owner's list.
  bool Relate(unsigned int relationID, unsigned int objectID);

  // Removes the link between this object and `objectID` under `relationID`,
  // as seen from this object's end, then tells this object's observers
  // OnUnrelate(owner, target, descriptor). From the target's end the owner
  // is the one its back store names or an extra owner that lists it.
  // Refusals as for Relate, plus: false when this object's end does not hold
  // the link. Cost: linear in the length of the owner's list, which keeps
  // its order (the target is found and the gap closed).
  bool Unrelate(unsigned int relationID, unsigned int objectID);

  // Removes every link of this object under `relationID`. As owner: the entry
  // goes first, then each former target, in list order, loses its back entry
  // if it names this object, and the observers get one OnUnrelate per target.
  // As target: the owner the back store names loses the first occurrence of
  // this object and the back entry goes; then each extra owner, in the order
  // they linked this object, loses its first occurrence too; the observers
  // get one OnUnrelate per owner. A relation ID declared both ways is taken
  // as owner only.
  // A stored ID for which the world yields no object is skipped silently.
  // False only when the relation ID is foreign to this object.
  bool Unrelate(unsigned int relationID);

  // ----------------------------------------------------------------- cloning
  // Copies this object's state into `target`: every attribute of a built-in
  // kind, in ascending attribute ID, through the target's by-ID typed writes
  // (so its observers hear of each change), then the object ID, then both
  // relation stores. The target's observers and world stay its own; nobody is
  // told of the ID or the stores. An attribute that the target's class lacks
  // or holds with another kind, or a text that does not fit the target's
  // member, is refused by those writes and left as it was.
  void Clone(TObject& target);

 protected:
  // The relation stores themselves and the primitives that change one store
  // of this object. None of them consults a class, looks at another object,
  // keeps the world's record of extra owners or tells an observer, and none
  // refuses anything.
  //
  // Relate proves that the owner does not list its target yet from the
  // target's back store and the world's record when only the relation
  // operations have changed the stores of both; once either instance's
  // stores were reached otherwise (these accessors and primitives, Clone
  // into it, SwapObject or a recall filing it, a restored state, a creation
  // under an ID handed out before, SetExtraOwners), its Relate scans the
  // owner's list. Reading the stores through a const object marks nothing.
  std::map<unsigned int, std::vector<unsigned int>>& GetRelations() {
    MarkUntracked();
    return relations;
  }
  std::map<unsigned int, unsigned int>& GetBackRelations() {
    MarkUntracked();
    return backRelations;
  }
  const std::map<unsigned int, std::vector<unsigned int>>& GetRelations()
      const {
    return relations;
  }
  const std::map<unsigned int, unsigned int>& GetBackRelations() const {
    return backRelations;
  }
  // Appends `objectID` to the list under `relationID` (no duplicate test).
  void AddRelation(unsigned int relationID, unsigned int objectID);
  // Sets the owner under `relationID`, replacing a former one.
  void AddBackRelation(unsigned int relationID, unsigned int objectID);
  // Removes the first occurrence of `objectID`; the entry stays, even empty.
  void RemoveRelation(unsigned int relationID, unsigned int objectID);
  // Removes the entry with its whole list.
  void RemoveRelation(unsigned int relationID);
  // Removes the back entry only when it names `objectID`.
  void RemoveBackRelation(unsigned int relationID, unsigned int objectID);
  // Removes the back entry whatever it names.
  void RemoveBackRelation(unsigned int relationID);

 private:
  friend class THistory;
  friend class TObjectState;
  friend class TPicture;  // draws the relation stores
  friend class TWorld;

  const TAttribute* FindAttribute(unsigned int attributeID) const;

  // A write's three steps: `test(descriptor)` tells a refusal (Refused) or
  // no change (Unchanged) from a change (Written), OnWrite goes to each
  // observer with `newValue` (a pointer as it is, or the address of a copy
  // of a value passed by value), `store(descriptor)` stores. By ID, the
  // descriptor is looked up for the test, for each observer and for the
  // store. Returns what was done.
  template <class NewValue, class Test, class Store>
  TWriteResult WriteChecked(const TAttribute& attribute,
                            const NewValue& newValue, const Test& test,
                            const Store& store);
  template <class NewValue, class Test, class Store>
  TWriteResult WriteChecked(unsigned int attributeID, const NewValue& newValue,
                            const Test& test, const Store& store);

  // The record ReadDateTime hands out for an attribute ID the class lacks,
  // zeroed again on every such call; one per thread.
  static struct tm& MissingDateTime();

  // Marks an object in use for its scope (see IsInUse). It counts in the
  // depth that the walks of the object's own observers keep, so that an
  // observer removed meanwhile is nulled, not erased, until the last mark
  // or walk ends and compacts the list.
  class TInUse {
   public:
    explicit TInUse(TObject& object) noexcept : used(object) {
      ++used.notifying;
    }
    ~TInUse() {
      if (--used.notifying == 0 && used.observersRemoved) {
        CompactObservers(used.observers, used.observersRemoved);
      }
    }
    TInUse(const TInUse&) = delete;
    TInUse& operator=(const TInUse&) = delete;

   private:
    TObject& used;
  };

  // Finds `objectID` among the live objects of `world` or recalls it, and
  // returns body(object) with the object in use; an object recalled here is
  // forgotten again afterwards, whatever body returns and also when it
  // throws. False, without calling body, when the world yields no object.
  template <class Body>
  static bool WithObject(TWorld& world, unsigned int objectID,
                         const Body& body);

  // Calls `call` on each observer of this object, then on each world-wide
  // object observer of its world. Inline (World/Class.h), so that a write's
  // notification costs little more than the observer calls themselves.
  template <class Call>
  void Notify(const Call& call);
  // Clears the bit of `observed` for a world that has no world-wide object
  // observers (any more).
  void RefreshWorldObserved();

  // Unrelate(relationID) for an object of class `cls`, and its two passes:
  // as owner, with the class's relation descriptor, and as target, with the
  // class's back-relation descriptor for owners whose class has none.
  bool UnrelateAll(const TClass& cls, unsigned int relationID);
  void UnrelateAsOwner(unsigned int relationID, const TRelation& relation);
  void UnrelateAsTarget(unsigned int relationID, const TRelation& fallback);
  // What TWorld::Unlink does for an object whose deletion nobody can see
  // (TWorld::Unseen), without the notifications, the trace and the record
  // of extra owners: appends the object's parts to `parts`, then detaches it
  // as owner and as target, leaving every other store as Unlink leaves it
  // and asking the same classes for their descriptors.
  void UnlinkUnseen(std::vector<unsigned int>& parts);
  // Its backward pass under `relationID`: the owner the back store names
  // loses this object.
  void DetachUnseen(unsigned int relationID);
  // The two steps of the backward pass: the owner the back store names, then
  // the extra owners the world records for this object, in link order.
  void UnrelateNamedOwner(unsigned int relationID, const TRelation& fallback);
  void UnrelateExtraOwners(unsigned int relationID, const TRelation& fallback);
  // Adds the link to both stores, or leaves both as they were if it throws.
  // Fills in what the trace of the change needs (TChangeTrace::TLink).
  static void Link(TObject& owner, TObject& target, unsigned int relationID,
                   TChangeTrace::TLink& link);
  // Tells the world's change trace, if it has one, of a link change.
  void Trace(const TChangeTrace::TLink& link);

  // Marks the stores as reached outside the relation operations (see
  // GetRelations); an instance stays marked.
  void MarkUntracked() noexcept { notifying.Mark(); }
  bool IsUntracked() const noexcept { return notifying.Marked(); }
  // Whether this object lists `target` under `relationID`: the full scan of
  // the list, spared when both instances are unmarked and neither the
  // target's back store nor the record names this object.
  bool ListsTarget(unsigned int relationID, const TObject& target);
  // Removes the back entry under `relationID` when it names `ownerID`,
  // without marking anything.
  void DropBackEntry(unsigned int relationID, unsigned int ownerID);

  // The depth of the notifications running on this object in the low 15
  // bits, counted as by a plain integer, and the mark of MarkUntracked in
  // the top one: both in the two bytes before `observersRemoved`.
  class TNotifying {
   public:
    TNotifying& operator++() noexcept {
      ++bits;
      return *this;
    }
    TNotifying& operator--() noexcept {
      --bits;
      return *this;
    }
    operator unsigned int() const noexcept { return bits & kDepth; }
    bool Marked() const noexcept { return (bits & kMark) != 0; }
    void Mark() noexcept { bits = static_cast<unsigned short>(bits | kMark); }

   private:
    static constexpr unsigned short kDepth = 0x7FFF;
    static constexpr unsigned short kMark = 0x8000;
    unsigned short bits = 0;
  };

  std::vector<IObjectObserver*> observers;
  unsigned int id;
  // Depth of the notifications running on this object and of the marks
  // that it is in use (TInUse), and whether an observer was removed during
  // one (its entry is then nulled and the list compacted when the outermost
  // ends). Fits in the padding before `world`.
  TNotifying notifying;
  bool observersRemoved = false;
  // Whom a write of this object has to tell, one bit each: its own
  // observers, its world's world-wide object observers. A write tests this
  // one byte rather than the two lists. A clear bit is always right; a set
  // one may be stale (the write then finds the list empty). The first bit is
  // kept by AddObserver and RemoveObserver, the second by the world for the
  // objects it holds (see TWorld::AddObjectObserver).
  enum : unsigned char { kOwnObservers = 1, kWorldObservers = 2 };
  unsigned char observed;
  TWorld& world;
  std::map<unsigned int, std::vector<unsigned int>> relations;
  std::map<unsigned int, unsigned int> backRelations;
};

// Forms an attribute's member pointer from a host data member, so that
//   AttributeMember(&Host::field)
// stands for
//   static_cast<char TObject::*>(reinterpret_cast<char Host::*>(&Host::field))
template <class Host, class Field>
char TObject::*AttributeMember(Field Host::*field) {
  return static_cast<char TObject::*>(reinterpret_cast<char Host::*>(field));
}

// The type of a method callback: a non-const member function of the host's
// TObject subclass, converted to TObject, taking the argument vector.
using TMethodCallback = void (TObject::*)(const std::vector<const void*>&);

// Forms a method callback from a host member function, so that
//   MethodCallback(&Host::Method)
// stands for
//   static_cast<void (TObject::*)(const std::vector<const void*>&)>(
//       &Host::Method)
template <class Host>
TMethodCallback MethodCallback(
    void (Host::*method)(const std::vector<const void*>&)) {
  return static_cast<TMethodCallback>(method);
}

}  // namespace World
}  // namespace Movra

#endif  // WORLD_OBJECT_H_
