// A world file's own model: the classes its schema describes, made as
// dynamic classes (World/Dynamic.h) in a meta world, so that a program
// without the classes of the host that wrote the file opens its objects as
// objects, edits them and saves them. TWorldFile::ReadModel makes one of a
// file, TWorldModel::FromSchema of a schema given otherwise (a JSON
// document's model). The model owns its classes; it must outlive every world
// made from it.
#ifndef WORLD_STORE_MODEL_H_
#define WORLD_STORE_MODEL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "World/Dynamic.h"
#include "World/MetaWorld.h"
#include "World/Store/Export.h"
#include "World/Store/Rows.h"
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

  // Hands `visit` the class ID and the TObjectState bytes of an object's
  // state, once per object with a state; the bytes need to live only for
  // the call.
  using TStateVisitor = std::function<void(
      unsigned int classID, const void* state, std::size_t size)>;
  // Calls the visitor it is given for every object of the described world.
  using TStateSource = std::function<void(const TStateVisitor& visit)>;
  // Told what keeps a schema from being a model: the class, the part of it
  // ("parent", "attribute 7", "relation 10", "back relation 10") and what
  // is wrong, in words that name the class.
  using TRefusal =
      std::function<void(unsigned int classID, const std::string& part,
                         const std::string& detail)>;

  // The model of a schema given in the shape of a world file's schema tables
  // (TFileSchema; the map keys are the IDs, the `id` and `listed` members
  // are not read), for a world described other than by a world file: a JSON
  // document's model (TWorldJson::ReadModel). The classes are made exactly
  // as TWorldFile::ReadModel makes a file's, by the same code. `name` stands
  // for the description in errors and is GetPath(); `worldID` and
  // `lastObjectID` are its world's ID and ID counter.
  //
  // `states` is called, once, only when a named text has capacity 0
  // (unknown): it hands over the states of the described world's objects,
  // and each such text gets the capacity its longest text in the states of
  // its class (and of the classes that inherit it) needs, terminator
  // included. Without it, such a text holds the empty text only. States
  // that are not valid are passed over.
  //
  // Throws TWorldFileError (Corrupt), naming `name`, for a schema no model
  // can be made of: a parent the schema does not describe, parents in a
  // cycle, an invalid multiplicity or association, a text too large to lay
  // out; `refuse`, when given, is called first and may throw an exception
  // of the caller's own instead. An exception of `states` passes to the
  // caller. Nothing is made then.
  static std::unique_ptr<TWorldModel> FromSchema(
      const TFileSchema& schema, unsigned int worldID,
      unsigned int lastObjectID, const std::string& name,
      const TStateSource& states = nullptr, const TRefusal& refuse = nullptr);

  // The file (or description) as it was named, and the world ID and ID
  // counter it holds.
  const std::string& GetPath() const;
  unsigned int GetWorldID() const;
  unsigned int GetLastObjectID() const;

  // The class the schema describes under `classID`, or null.
  TDynamicClass* FindClass(unsigned int classID) const;

 private:
  friend class TWorldFile;
  friend class TModelMaker;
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
