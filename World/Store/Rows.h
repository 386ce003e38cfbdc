// TWorldFileRows: a world file read as the rows it holds, without a meta
// world and without building any object: the world's row, the schema as the
// file describes it, and the objects' rows with their states undecoded. For
// a program that looks at a file rather than opens it as a world (the
// movraworld inspector): it shows what a load would refuse (a state that
// does not decode, a class the schema lacks, two rows under one ID), and it
// reads the rows it is asked for and no others. To open a file as objects,
// see TWorldFile::ReadModel (World/Store/Model.h).
//
// The rows are read read-only: no byte of the file, its journal or its
// directory is written, not even to roll back the journal of a save that
// was cut short (such a file is refused as Unreadable instead, and the next
// program that opens it for writing rolls it back). A view owns its
// connection to the file and reads one snapshot of it: from its opening to
// its end it holds a shared lock, so a writer waits for it or gives up.
#ifndef WORLD_STORE_ROWS_H_
#define WORLD_STORE_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "World/Store/Export.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

// The schema as the file gives it. Names are the file's bytes, unchecked.
struct TFileAttribute {
  unsigned int id = 0;
  // False for an attribute known only from the data, which has no name.
  bool named = true;
  std::string name;
  unsigned int typeID = 0;
  std::string typeName;
  unsigned int capacity = 0;
};

struct TFileRelation {
  unsigned int id = 0;
  std::string name;
  unsigned int multiplicity = 0;  // TRelation::One 0, Many 1
  unsigned int association = 0;   // TRelation::Aggregation 0, Composition 1
  unsigned int declaringClassID = 0;
};

struct TFileClass {
  unsigned int id = 0;
  std::string name;
  // False for a class that the attributes or the relations table describes
  // and the classes table lacks (a damaged file): it has no name and no
  // parent.
  bool listed = true;
  bool hasParent = false;
  unsigned int parentID = 0;
  std::map<unsigned int, TFileAttribute> attributes;
  // The relations its objects own, and those they are the targets of.
  std::map<unsigned int, TFileRelation> relations;
  std::map<unsigned int, TFileRelation> backRelations;
};

struct TFileSchema {
  std::map<unsigned int, TFileClass> classes;

  // Null when the schema has no class under `classID`.
  const TFileClass* FindClass(unsigned int classID) const {
    auto found = classes.find(classID);
    return found == classes.end() ? nullptr : &found->second;
  }
};

// One row of the objects table. `state` points into the view's current row:
// valid only during the call that hands the row out.
struct TFileObject {
  unsigned int id = 0;
  unsigned int classID = 0;
  bool forgotten = false;
  // False when the file holds no state for the object (a forgotten object
  // whose state was nowhere when it was saved).
  bool hasState = false;
  const void* state = nullptr;
  std::size_t stateSize = 0;
};

// Objects of one class, from CountObjectsByClass.
struct TClassCount {
  unsigned int classID = 0;
  std::uint64_t live = 0;
  std::uint64_t forgotten = 0;
};

class MOVRA_WORLD_STORE_EXPORT TWorldFileRows {
 public:
  // Opens the file at `path` read-only, checks it as a load does (the
  // header and the file's length, the format marker and version, the tables
  // and their columns) and reads the world's row and the schema. Throws
  // TWorldFileError (Missing, Unreadable, Locked, Truncated, Corrupt,
  // Foreign, NewerFormat, Failed) naming `path`.
  explicit TWorldFileRows(const std::string& path);
  // The same on the `size` bytes of a world file at `data`, which must
  // outlive the view. `name` stands for the file in errors.
  TWorldFileRows(const std::string& name, const void* data, std::size_t size);
  ~TWorldFileRows();
  TWorldFileRows(const TWorldFileRows&) = delete;
  TWorldFileRows& operator=(const TWorldFileRows&) = delete;

  const std::string& GetPath() const;
  std::int64_t GetFormatVersion() const;
  unsigned int GetWorldID() const;
  unsigned int GetLastObjectID() const;
  const TFileSchema& GetSchema() const;

  // Every operation below throws TWorldFileError (Corrupt for damaged pages
  // and for a row whose fields are not what the format says, Unreadable,
  // Failed); what was handed out before stays handed out.

  // Every row of the objects table.
  std::uint64_t CountObjects() const;
  // Live and forgotten objects by class ID, ascending. `progress`, when
  // given, is called now and then while SQLite counts.
  std::vector<TClassCount> CountObjectsByClass(
      const std::function<void()>& progress = nullptr) const;

  // Calls `visit` for each object in ascending ID (only those of the classes
  // in `classIDs` when it is given: the rows of other classes are passed
  // over by their class_id column, the rest of them unread) until it returns
  // false. Throws TWorldFileError (Corrupt) for rows out of ID order (a
  // damaged page), and for an object ID on more than one row unless
  // `duplicates` lets them through (for a check that reports them), as a
  // load refuses them; the rows visited before stay visited.
  void ForEachObject(const std::function<bool(const TFileObject&)>& visit,
                     const std::vector<unsigned int>* classIDs = nullptr,
                     bool duplicates = false) const;
  // The object under `objectID`, given to `visit`; false, without a call,
  // when there is none. With several rows under the ID (a damaged file), the
  // first that SQLite finds.
  bool FindObject(unsigned int objectID,
                  const std::function<void(const TFileObject&)>& visit) const;
  // FindObject for each ID of `objectIDs` in turn: the objects the file has
  // are given to `visit`, the others passed over. Reads the rows of those
  // IDs and no other.
  void FindObjects(const std::vector<unsigned int>& objectIDs,
                   const std::function<void(const TFileObject&)>& visit) const;
  // True when a row of the objects table is of class `classID`.
  bool HasObjectsOfClass(unsigned int classID) const;
  // The object IDs that more than one row holds, in ascending ID, with the
  // number of rows of each. Only a table rebuilt without its key can hold
  // such rows; none for a sound file.
  std::vector<std::pair<unsigned int, std::uint64_t>> FindDuplicateIDs() const;

  // SQLite's check of the file's pages and tables (quick_check): one text
  // per damage found, none for a sound file. `progress`, when given, is
  // called now and then while the check runs.
  std::vector<std::string> CheckPages(
      const std::function<void()>& progress = nullptr) const;

 private:
  struct TData;
  std::unique_ptr<TData> data;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_ROWS_H_
