// A world file's own model: the classes its schema describes, made as
// dynamic classes (World/Dynamic.h) in a meta world, so that a program
// without the classes of the host that wrote the file opens its objects as
// objects, edits them and saves them. TWorldFile::ReadModel makes one. The
// model owns its classes; it must outlive every world made from it.
#ifndef WORLD_STORE_MODEL_H_
#define WORLD_STORE_MODEL_H_

#include <memory>
#include <string>

#include "World/Dynamic.h"
#include "World/MetaWorld.h"
#include "World/Store/Export.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

// The model, read from a file:
//
//   std::unique_ptr<TWorldModel> model = TWorldFile::ReadModel("doc.world");
//   std::unique_ptr<TWorld>
//   world(model->InstantiateWorld(model->GetWorldID())); TObjectKeeper
//   keeper(*world);        // keeps the data no class names
//   TWorldFile::Load(*world, "doc.world");
//   ...                                  // read, write, relate, delete
//   TWorldFile::Save(*world, "doc.world");
//
// (or TLazyWorldFile file(*world, "doc.world") to open it lazily).
//
// Every class of the schema is registered, abstract parents included, each
// with exactly the descriptors the schema lists for it: attributes by ID,
// name, value kind and capacity, relations and back relations with their
// multiplicity, association and declaring class, its parent. A class
// derived from another holds the parent's descriptors in the parent's
// places. So a load into a world of the model restores every value and link
// of the file, and a save writes the same rows again: the schema as it was,
// and for every object the state it had.
//
// What the model makes of what a schema describes otherwise:
// - an attribute without a name (data kept for another model) is declared
//   by no class: its values are unknown data, which a keeper or a lazy
//   binding keeps and a save writes back, with its row;
// - a text whose capacity the schema does not know (0: a member defined
//   from a raw member pointer) gets the capacity that the longest of its
//   texts in the file needs, so that every text comes back; a save then
//   writes that capacity;
// - a kind of the host's own (a type ID above DateTime) has a stand-in kind
//   with the file's type ID and name, whose values are nothing: states hold
//   built-in kinds only, so the file has no value for it. Reads through it
//   leave the destination alone and writes change nothing;
// - a relation whose declaring class the schema does not describe names a
//   stand-in class with that ID, which is not registered.
class MOVRA_WORLD_STORE_EXPORT TWorldModel : public TMetaWorldOf<TWorld> {
 public:
  ~TWorldModel() override;
  TWorldModel(const TWorldModel&) = delete;
  TWorldModel& operator=(const TWorldModel&) = delete;

  // The file as it was named, and the world ID and ID counter it holds.
  const std::string& GetPath() const;
  unsigned int GetWorldID() const;
  unsigned int GetLastObjectID() const;

  // The class the schema describes under `classID`, or null.
  TDynamicClass* FindClass(unsigned int classID) const;

 private:
  friend class TWorldFile;
  friend class TModelReader;
  TWorldModel();
  // Defines and registers the class `classID`, a root when `parent` is
  // null, else derived from it with kDescribedParent.
  TDynamicClass& Describe(unsigned int classID, const std::string& name,
                          const TDynamicClass* parent);

  struct TData;
  std::unique_ptr<TData> data;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_MODEL_H_
