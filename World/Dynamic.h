// Dynamic classes: classes defined at run time from names, value kinds and
// text capacities, with no C++ type of the host's behind them. Their objects
// are all of one generic host type, TDynamicObject, which keeps its values
// in one block laid out by its class, right behind the object in the same
// allocation. A dynamic class owns its layout, its default values and the
// functions of its methods; objects refer to their class, which must outlive
// them, as every class must.
#ifndef WORLD_DYNAMIC_H_
#define WORLD_DYNAMIC_H_

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "World/Class.h"
#include "World/Export.h"

namespace Movra {
namespace World {

class TDynamicObject;

// Every attribute of a dynamic class has its place in the class's block: it
// is aligned as its kind needs (a double on 8 bytes, a struct tm as the
// platform aligns it, ...), a String takes its capacity in characters and a
// WString its capacity in 16-bit units, in place, terminator included. Its
// descriptor is an ordinary TAttribute whose member pointer designates that
// place in every object of the class, so everything that goes through
// descriptors works on dynamic objects as on host objects: observed reads
// and writes by ID, by descriptor and generic, TObjectState and the keeper,
// the history, Clone, the picture, world files.
//
// Methods run functions the host gives (TFunction): a method's callback is a
// member function of TDynamicObject that runs the function the object's
// class holds for that method, so TMethod::Execute and TObject::Execute work
// as for host methods.
//
// Derivation copies, as TClass's does: a class derived from a parent starts
// with the parent's descriptors, layout, defaults and functions as they are
// then, and lays out its own attributes after them. The parent of a dynamic
// class is a dynamic class.
//
// Growth: an attribute can be added while objects of the class are live.
// Those objects' blocks are too small for it, so each of them is rebuilt, as
// a forgetting and a recall by its world: world observers are told
// OnForgetObject and then OnRecallObject, the new instance holds every value
// and link the old one held and the new attribute's default, and like every
// recalled instance it starts without object observers of its own (world-wide
// object observers stay). Pointers to the old instances are dangling
// afterwards, as after any forgetting. Forgotten objects need nothing: their
// states lack the attribute, so a recall gives them its default. Objects of
// classes derived from this one are not touched (derivation is a snapshot).
class MOVRA_WORLD_EXPORT TDynamicClass : public TClass {
 public:
  // The function of a method: called with the object the method runs on and
  // the arguments as the caller passed them, one pointer per argument.
  using TFunction = std::function<void(
      TDynamicObject& object, const std::vector<const void*>& arguments)>;

  // The most methods one class holds, inherited ones included.
  static constexpr unsigned int kMaxMethods = 256;
  // The alignment of a value of a kind of the host's own.
  static constexpr std::size_t kHostKindAlignment = 8;

  // The tag of the described derivation below.
  using TDescribedParent = TClass::TDescribedParent;
  static constexpr TDescribedParent kDescribedParent{};

  // A root class: no attributes, an empty block.
  TDynamicClass(unsigned int id, const std::string& name);
  // A class derived from `parent`: its descriptors (as TClass's derived
  // constructor copies them), its layout and defaults, and its methods'
  // functions, as they are now.
  TDynamicClass(unsigned int id, const std::string& name,
                const TDynamicClass& parent);
  // A class derived from `parent` that starts with none of the parent's
  // descriptors, but with its layout and defaults: the caller adds every
  // descriptor itself, the inherited ones with AddInheritedAttribute and the
  // relations as they are (AddRelation of a descriptor), as a model read from
  // a description that lists them all does (a world file's schema).
  TDynamicClass(unsigned int id, const std::string& name,
                const TDynamicClass& parent, TDescribedParent);
  TDynamicClass(const TDynamicClass&) = delete;
  TDynamicClass& operator=(const TDynamicClass&) = delete;
  // REQUIRES: no object of the class is alive.
  ~TDynamicClass() override;

  // Builds a TDynamicObject with the class's default values. Null while the
  // class is gaining an attribute (see Growth above), for an object that is
  // not one of those being rebuilt.
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override;

  // ------------------------------------------------------------ definition
  // Adds an attribute of value kind `type` with its place in the block.
  // `capacity`: for String and WString the capacity of the text in
  // characters or units, terminator included (at least 1); for a kind of the
  // host's own the size of its stored form in bytes (at least 1; aligned on
  // kHostKindAlignment); not used for the other kinds. `initial`, when
  // given, points to the default value in the kind's stored form, which
  // every new object starts with (otherwise zero: 0, an empty text, a
  // zeroed record).
  //
  // An ID the class holds already returns the stored descriptor, changing
  // nothing. Refused, returning a placeholder descriptor (ID 0, no kind, as
  // TClass::GetAttribute gives for an absent ID) and changing nothing: a
  // text kind without capacity, a host kind without size, a kind that
  // reports a built-in type ID without being its singleton, an initial text
  // that does not fit, a block that would pass 1 GiB, and, with objects live
  // (see Growth above), live objects that the rebuild cannot reach (an
  // instance that is not filed in its world, a world whose meta world has
  // another class under this ID) or that an observer kept live. An
  // exception of a world observer during the rebuild passes to the caller:
  // when it came from forgetting, every object is recalled as it was and the
  // attribute is not added; when it came from recalling, the attribute is
  // added and the objects not recalled stay forgotten (a keeper or a lazy
  // world file has their states). REQUIRES: not called from inside a
  // notification of an object of the class.
  const TAttribute& AddAttribute(unsigned int id, const std::string& name,
                                 const TType& type, unsigned int capacity = 0,
                                 const void* initial = nullptr);
  // In a class derived with kDescribedParent: adds the parent's descriptor
  // of `id`, in its place, with its default. The stored descriptor when the
  // class holds `id` already; a placeholder when the parent lacks it, or the
  // class was not derived so.
  const TAttribute& AddInheritedAttribute(unsigned int id);

  // Adds a method whose calls run `function`. The stored descriptor when the
  // class holds `id` already (the function is not taken); a placeholder (ID
  // 0, no callback) when the class holds kMaxMethods methods.
  const TMethod& AddMethod(unsigned int id, const std::string& name,
                           TFunction function);
  // The same for a method built beforehand with its parameters (its own
  // callback is not used).
  const TMethod& AddMethod(const TMethod& method, TFunction function);

  // TClass's relations and back relations, and a descriptor built elsewhere,
  // as it is (its declaring class kept).
  using TClass::AddBackRelation;
  using TClass::AddRelation;
  const TRelation& AddRelation(const TRelation& relation);
  const TRelation& AddBackRelation(const TRelation& relation);

  // Adds the attributes (each in a place of this class's block, with the
  // interface's default) and the methods (with their functions) of
  // `interfaceClass` whose IDs this class does not hold, as
  // TClass::AddInterface does for host classes; attributes are added as by
  // AddAttribute, with its refusals.
  void AddInterface(const TDynamicClass& interfaceClass);

  // ---------------------------------------------------------------- layout
  // The bytes of an object's values, and the default values themselves.
  std::size_t GetBlockSize() const { return blockSize; }
  const void* GetDefaults() const { return defaults.data(); }
  // Objects of the class alive now, in every world (filed or not).
  std::size_t GetInstanceCount() const;

 protected:
  // Called by each object of the class as it is destroyed (by its world, or
  // by whoever owns an instance the world handed back), after the object has
  // left the class's count: the place for a host's own bookkeeping of the
  // instances, which it cannot derive from. The object's values and stores
  // are intact; its world may be in the middle of being destroyed, so the
  // call must not reach the world or other objects. Nothing by default.
  virtual void OnDestroyObject(const TDynamicObject& object) const noexcept;

 private:
  friend class TDynamicObject;

  // An attribute's place in the block and its size in bytes.
  struct TPlace {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // An object that a rebuild forgets and recalls.
  struct TRebuilt {
    TWorld* world;
    unsigned int objectID;
  };

  // The place for a new attribute; false when the attribute is refused.
  bool PlaceFor(const TType& type, unsigned int capacity, const void* initial,
                TPlace& place) const;
  // Lays the attribute out and adds its descriptor.
  const TAttribute& Place(unsigned int id, const std::string& name,
                          const TType& type, unsigned int capacity,
                          const void* initial, const TPlace& place);
  // AddAttribute with objects live: forget them, place, recall them.
  const TAttribute& Grow(unsigned int id, const std::string& name,
                         const TType& type, unsigned int capacity,
                         const void* initial, const TPlace& place);
  // Recalls the rebuilt objects that are still forgotten; the first
  // exception of an observer is kept in `failure`, the others dropped.
  void RecallRebuilt(const std::vector<TRebuilt>& objects,
                     std::exception_ptr& failure);

  // The instance count of `world`, kept by the objects themselves.
  void Enter(const TWorld& world) const;
  void Leave(const TWorld& world) const noexcept;
  // Runs the function of method slot `slot` on `object`.
  void Run(std::size_t slot, TDynamicObject& object,
           const std::vector<const void*>& arguments) const;

  const TDynamicClass* describedParent = nullptr;
  std::size_t blockSize = 0;
  std::vector<unsigned char> defaults;
  std::map<unsigned int, TPlace> places;
  std::deque<TFunction> functions;
  std::map<unsigned int, std::size_t> methodSlots;
  // Instances alive, by world.
  mutable std::vector<std::pair<const TWorld*, std::size_t>> instances;
  // The states of the objects a rebuild has forgotten, by world and ID,
  // restored by the factory when the rebuild recalls them.
  mutable std::map<std::pair<const TWorld*, unsigned int>, std::string>
      rebuilding;
  // True while a rebuild has objects forgotten in the old layout.
  bool growing = false;
};

// An object of a dynamic class. Built only by its class, destroyed by its
// world like any object; it cannot be copied. Its values follow it in the
// same allocation, GetBlockSize() bytes laid out by its class.
class MOVRA_WORLD_EXPORT TDynamicObject final : public TObject {
 public:
  TDynamicObject(const TDynamicObject&) = delete;
  TDynamicObject& operator=(const TDynamicObject&) = delete;
  ~TDynamicObject() override;

  const TClass& GetClass() const override { return *objectClass; }
  const TDynamicClass& GetDynamicClass() const { return *objectClass; }

  // The block of values. Changes made through it reach no observer.
  void* GetValues();
  const void* GetValues() const;

  // The allocation of the object and its values is one block.
  static void operator delete(void* memory) { ::operator delete(memory); }

 private:
  friend class TDynamicClass;

  struct TBlockSize {
    std::size_t bytes;
  };

  TDynamicObject(TWorld& home, unsigned int objectID, const TDynamicClass& cls);

  // Room for the object and `block.bytes` of values behind it.
  static void* operator new(std::size_t size, TBlockSize block);
  static void operator delete(void* memory, TBlockSize block);

  // The callback of the method in slot `Slot`.
  template <std::size_t Slot>
  void Invoke(const std::vector<const void*>& arguments);
  static TMethodCallback Invoker(std::size_t slot);
  template <std::size_t... Slots>
  static const TMethodCallback* Invokers(std::index_sequence<Slots...>);

  // Where the values start, from the start of the object.
  static std::size_t ValuesOffset();

  const TDynamicClass* objectClass;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_DYNAMIC_H_
