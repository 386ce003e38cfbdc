// What the store library shares with the project's companions that keep
// worlds elsewhere and copy them to and from world files (the database
// server's library): a world file's rows written as they are into a new file
// or image, in one transaction (TWorldFileRows in Rows.h reads them), and
// models of schemas kept elsewhere; what a lazy binding notes is
// LazyNotes.h's. The schema is Format.h's. Exported from the store library
// for those companions; not installed. A writer owns its connection to the
// file.
#ifndef WORLD_STORE_COMPANION_H_
#define WORLD_STORE_COMPANION_H_

#include <cstddef>
#include <memory>
#include <string>

#include "World/Store/Export.h"
#include "World/Store/Format.h"
#include "World/Store/Model.h"

namespace Movra {
namespace World {
namespace Store {

// One row of the objects table.
struct TObjectRow {
  unsigned int id = 0;
  unsigned int classID = 0;
  bool forgotten = false;
  // False for a row whose state is NULL (none was known when it was saved).
  bool hasState = false;
  std::string state;
};

// Writes a world file's rows in one transaction: the file's tables are
// created (replacing the format's tables of a world file saved there
// before, leaving other tables alone) when the writer is built, the rows
// are added, and Commit writes the schema and the world row and commits.
// A writer dropped without Commit leaves the file as it was, and removes a
// file it created.
class MOVRA_WORLD_STORE_EXPORT TRowWriter {
 public:
  // A world file at `path`. Throws TWorldFileError as TWorldFile::Save does
  // (Foreign or NewerFormat for an existing file that is not a world file
  // this library wrote, Locked, DiskFull, Unwritable, Missing for a missing
  // directory, Failed).
  explicit TRowWriter(const std::string& path);
  // An image in memory (GetImage); `name` stands for it in errors.
  explicit TRowWriter(std::nullptr_t, const std::string& name);
  ~TRowWriter();
  TRowWriter(const TRowWriter&) = delete;
  TRowWriter& operator=(const TRowWriter&) = delete;

  // Adds one object row. Throws TWorldFileError (a second row of one ID,
  // DiskFull, Failed).
  void Add(const TObjectRow& row);
  // Writes the schema and the world row, and commits.
  void Commit(const TSchema& schema, const TWorldRow& world);
  // The bytes of an image in memory, once committed.
  std::string GetImage();

 private:
  struct TData;
  std::unique_ptr<TData> data;
};

// A schema as TWorldFileRows gives it, in the form the schema tables are
// written from (what a save writes).
MOVRA_WORLD_STORE_EXPORT TSchema SchemaOf(const TFileSchema& schema);
// TWorldModel::FromSchema on a schema in that form: the model of a world
// kept elsewhere, made as a world file's is, refused as FromSchema refuses.
MOVRA_WORLD_STORE_EXPORT std::unique_ptr<TWorldModel> MakeModel(
    TSchema schema, unsigned int worldID, unsigned int lastObjectID,
    const std::string& name, const TWorldModel::TStateSource& states,
    const TWorldModel::TRefusal& refuse);

}  // namespace Store
}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_COMPANION_H_
