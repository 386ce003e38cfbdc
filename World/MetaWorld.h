// TMetaWorld: the data model of one application: its classes by class ID,
// and the factory of its worlds. The host derives from it and implements
// InstantiateWorld, or takes TMetaWorldOf. A meta world refers to the classes
// added to it without owning them and owns those it defines itself (Define,
// DefineDynamic); it must outlive every world made from it.
#ifndef WORLD_METAWORLD_H_
#define WORLD_METAWORLD_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "World/Export.h"
#include "World/Internal.h"

namespace Movra {
namespace World {

class TClass;
class TDynamicClass;
class TWorld;
template <class Host>
class TClassOf;

class MOVRA_WORLD_EXPORT TMetaWorld {
 public:
  TMetaWorld();
  // Copies the registry of pointers; the classes are shared, not copied.
  TMetaWorld(const TMetaWorld& other);
  TMetaWorld& operator=(const TMetaWorld& other);
  // Empties the registry; destroys no class.
  virtual ~TMetaWorld();

  // Builds a new world carrying `worldID` and bound to this meta world
  // (normally `new TWorld(worldID, *this)`) and hands ownership to the
  // caller. TWorldManager::CreateWorld calls it.
  virtual TWorld* InstantiateWorld(unsigned int worldID) const = 0;

  // Registers `cls` under its own class ID. A later class with the same ID is
  // not registered: the first keeps the ID.
  void AddClass(const TClass& cls);

  // The class registered under `classID`. An absent ID yields an empty class
  // owned by the library (ID 0, empty name, no descriptors) whose factory
  // makes no objects.
  const TClass& GetClass(unsigned int classID) const;

  const std::map<unsigned int, const TClass*>& GetClasses() const {
    return classes;
  }

  // Defines the class of host type `Host` under `classID` (see TClassOf in
  // World/Class.h) and registers it; the meta world owns it, and a copy of
  // the meta world shares it. The class is returned for its definition
  // calls:
  //   auto& node = meta.Define<TNode>(kNode, "Node");
  //   node.AddAttribute(kX, "x", TFloatType::GetSingleton(), &TNode::x);
  // As with AddClass, the first class keeps an ID: when the ID is taken by a
  // class this meta world defined for the same host type, that class is
  // returned; when it is taken otherwise, the class returned is a new one
  // that is not registered (its definitions reach no world).
  // Host is checked at compile time (a TObject with the constructor the
  // factory calls).
  template <class Host>
  TClassOf<Host>& Define(unsigned int classID, const std::string& name);
  // The same for a class derived from `parent`, whose descriptors it copies
  // as they are now. For a parent defined from a host type, the compiler
  // checks that Host derives from that type.
  template <class Host, class ParentHost>
  TClassOf<Host>& Define(unsigned int classID, const std::string& name,
                         const TClassOf<ParentHost>& parent);
  template <class Host>
  TClassOf<Host>& Define(unsigned int classID, const std::string& name,
                         const TClass& parent);

  // Defines a class of dynamic objects (World/Dynamic.h) under `classID`,
  // owned and registered as by Define. On a taken ID: the dynamic class this
  // meta world defined under it, or a new one that is not registered.
  TDynamicClass& DefineDynamic(unsigned int classID, const std::string& name);
  // Derived from `parent`, whose descriptors and layout it starts with.
  TDynamicClass& DefineDynamic(unsigned int classID, const std::string& name,
                               const TDynamicClass& parent);

 protected:
  // Takes `cls` into this meta world's ownership and registers it, unless
  // its ID is taken. Returns it.
  TClass& Own(std::shared_ptr<TClass> cls);
  // The class registered under `classID` when this meta world owns it, or
  // null.
  TClass* FindOwned(unsigned int classID) const;

 private:
  friend class TWorld;

  // The class registered under `classID`, or null. Every creation and
  // recall asks; the small class IDs hosts use have direct slots.
  const TClass* FindClass(unsigned int classID) const {
    return index.Find(classID, classes);
  }

  std::map<unsigned int, const TClass*> classes;
  // The class pointers themselves, so that a copy's index is right as it is.
  TIdIndex<const TClass*, TEntryValue<const TClass*>, false, 16> index;
  // The classes this meta world defined, registered or not.
  std::vector<std::shared_ptr<TClass>> owned;
};

// A meta world whose factory builds worlds of type `World` (a TWorld, or a
// host's subclass of it constructed from the world ID and the meta world):
// the meta world of a host that needs no subclass of its own.
//   TMetaWorldOf<> meta;  // plain TWorlds
template <class World = TWorld>
class TMetaWorldOf : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    constexpr bool kWorld =
        std::is_base_of<TWorld, World>::value &&
        std::is_constructible<World, unsigned int, const TMetaWorld&>::value;
    static_assert(kWorld,
                  "TMetaWorldOf<World>: World must derive from TWorld and "
                  "have a constructor World(unsigned int, const TMetaWorld&)");
    if constexpr (kWorld) {
      return new World(worldID, *this);
    } else {
      return nullptr;
    }
  }
};

}  // namespace World
}  // namespace Movra

// Hosts that include this header describe classes too.
#include "World/Class.h"

namespace Movra {
namespace World {

template <class Host>
TClassOf<Host>& TMetaWorld::Define(unsigned int classID,
                                   const std::string& name) {
  if (auto* same = dynamic_cast<TClassOf<Host>*>(FindOwned(classID))) {
    return *same;
  }
  return static_cast<TClassOf<Host>&>(
      Own(std::make_shared<TClassOf<Host>>(classID, name)));
}

template <class Host, class ParentHost>
TClassOf<Host>& TMetaWorld::Define(unsigned int classID,
                                   const std::string& name,
                                   const TClassOf<ParentHost>& parent) {
  static_assert(std::is_base_of<ParentHost, Host>::value,
                "Define<Host>(id, name, parent): Host must derive from the "
                "host type of the parent class, whose members the inherited "
                "descriptors locate");
  return Define<Host>(classID, name, static_cast<const TClass&>(parent));
}

template <class Host>
TClassOf<Host>& TMetaWorld::Define(unsigned int classID,
                                   const std::string& name,
                                   const TClass& parent) {
  if (auto* same = dynamic_cast<TClassOf<Host>*>(FindOwned(classID))) {
    return *same;
  }
  return static_cast<TClassOf<Host>&>(
      Own(std::make_shared<TClassOf<Host>>(classID, name, parent)));
}

}  // namespace World
}  // namespace Movra

#endif  // WORLD_METAWORLD_H_
