// TWorldFileReader: a world file read as it lies on disk or in memory, without
// the host's classes: the world's row, the schema the file describes and the
// objects' rows with their captured states. The reader owns its read-only
// connection to the file; it never writes, and it builds no object.
#ifndef INSPECTOR_WORLDFILE_H_
#define INSPECTOR_WORLDFILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "World/Store/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Movra {
namespace World {
namespace Inspector {

// A file that cannot be read as a world file. what() reads
// "<file>: <cause>: <detail>", one line.
class TFileError : public std::runtime_error {
 public:
  enum TCause {
    // No file under the name (or a directory on its path is missing).
    Missing,
    // The file is there but cannot be read: no permission, not a regular
    // file, an error of the device, or a save that was cut short and left
    // its journal to be rolled back.
    Unreadable,
    // Another program holds a lock that keeps readers out.
    Locked,
    // The file is shorter than its own header says, or empty.
    Truncated,
    // A page, a table or a row is not what the format says.
    Corrupt,
    // Not a world file: not an SQLite database, or one of another program.
    Foreign,
    // A world file of a later format version than this reader knows.
    NewerFormat,
    // Anything else SQLite reports.
    Failed,
  };

  TFileError(TCause cause, const std::string& path, const std::string& detail);
  ~TFileError() override;

  TCause GetCause() const { return cause; }
  // What went wrong, in words, without the file's name and the cause.
  const std::string& GetDetail() const { return detail; }
  // "missing", "unreadable", ..., "failed".
  static const char* GetCauseName(TCause cause);

 private:
  TCause cause;
  std::string detail;
};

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
  const TFileClass* FindClass(unsigned int classID) const;
};

// One row of the objects table. `state` points into the reader's current
// row: valid only during the call that hands the row out.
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

// Objects of one class, from CountObjects.
struct TClassCount {
  unsigned int classID = 0;
  std::uint64_t live = 0;
  std::uint64_t forgotten = 0;
};

class TWorldFileReader {
 public:
  // The format this reader knows, the store library's: SQLite's
  // application_id and user_version of a world file.
  static constexpr std::int32_t kApplicationID = TWorldFile::kApplicationID;
  static constexpr std::int32_t kFormatVersion = TWorldFile::kFormatVersion;

  // Opens the file at `path` read-only (SQLite's read-only mode: no byte of
  // the file, its journal or its directory is written), checks that it is a
  // world file of a known version, and reads the world's row and the schema.
  // Throws TFileError naming `path`.
  explicit TWorldFileReader(const std::string& path);
  // The same on the `size` bytes of a world file at `data`, which must
  // outlive the reader. `name` stands for the file in errors.
  TWorldFileReader(const std::string& name, const void* data, std::size_t size);
  ~TWorldFileReader();
  TWorldFileReader(const TWorldFileReader&) = delete;
  TWorldFileReader& operator=(const TWorldFileReader&) = delete;

  const std::string& GetPath() const { return path; }
  std::int64_t GetFormatVersion() const { return formatVersion; }
  unsigned int GetWorldID() const { return worldID; }
  unsigned int GetLastObjectID() const { return lastObjectID; }
  const TFileSchema& GetSchema() const { return schema; }

  // Every row of the objects table.
  std::uint64_t CountObjects() const;
  // Live and forgotten objects by class ID, ascending. `progress`, when
  // given, is called now and then while SQLite counts.
  std::vector<TClassCount> CountObjectsByClass(
      const std::function<void()>& progress = nullptr) const;

  // Calls `visit` for each object in ascending ID (only those of the classes
  // in `classIDs` when it is given: the rows of other classes are passed
  // over by their class_id column, the rest of them unread) until it returns
  // false. Throws TFileError (Corrupt) for a row whose fields are not what
  // the format says, for damaged pages, and, unless `duplicates` lets them
  // through (for a check that reports them), for an object ID on more than
  // one row; the rows visited before stay visited.
  void ForEachObject(const std::function<bool(const TFileObject&)>& visit,
                     const std::vector<unsigned int>* classIDs = nullptr,
                     bool duplicates = false) const;
  // The object under `objectID`, given to `visit`; false, without a call,
  // when there is none. With several rows under the ID (a damaged file), the
  // first that SQLite finds.
  bool FindObject(unsigned int objectID,
                  const std::function<void(const TFileObject&)>& visit) const;
  // FindObject for each ID of `objectIDs` in turn, through one statement:
  // the objects the file has are given to `visit`, the others passed over.
  // Reads the rows of those IDs and no other.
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
  class TQuery;

  class TProgressScope;

  void Configure();
  void CheckHeader(const unsigned char* header, std::size_t read,
                   std::uint64_t size) const;
  void ReadFormat();
  void ReadWorldRow();
  void ReadSchema();
  [[noreturn]] void Fail(int code, const std::string& what) const;

  // Closes the connection, also when a constructor throws after opening it.
  struct TConnection {
    sqlite3* handle = nullptr;
    TConnection() = default;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection();
  };

  std::string path;
  TConnection db;
  std::int64_t formatVersion = 0;
  unsigned int worldID = 0;
  unsigned int lastObjectID = 0;
  TFileSchema schema;
};

}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_WORLDFILE_H_
