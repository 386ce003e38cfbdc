// TMetaWorld: the data model of one application: its classes by class ID,
// and the factory of its worlds. The host derives from it and implements
// InstantiateWorld. A meta world refers to its classes without owning them;
// it must outlive every world made from it.
#ifndef WORLD_METAWORLD_H_
#define WORLD_METAWORLD_H_

#include <map>

#include "World/Export.h"
#include "World/Internal.h"

namespace Movra {
namespace World {

class TClass;
class TWorld;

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
};

}  // namespace World
}  // namespace Movra

// Hosts that include this header describe classes too.
#include "World/Class.h"

#endif  // WORLD_METAWORLD_H_
