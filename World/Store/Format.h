// The contents of a world file apart from the objects' rows: the world's row,
// the schema of the meta world as the file describes it, and the report that
// compares a file's schema and states with the meta world. Internal to the
// store library; not installed.
#ifndef WORLD_STORE_FORMAT_H_
#define WORLD_STORE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "World/State.h"
#include "World/Store/Database.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

class TClass;
class TMetaWorld;
class TWorld;

namespace Store {

// One row of the attributes table. An attribute known only from the data
// (kept for a model that declared it) has no name.
struct TSchemaAttribute {
  bool named = true;
  std::string name;
  unsigned int typeID = 0;
  std::string typeName;
  unsigned int capacity = 0;

  bool operator==(const TSchemaAttribute& o) const {
    return named == o.named && name == o.name && typeID == o.typeID &&
           typeName == o.typeName && capacity == o.capacity;
  }
};

// One row of the relations table; direction 0 is a relation, 1 a back
// relation.
struct TSchemaRelation {
  std::string name;
  unsigned int multiplicity = 0;
  unsigned int association = 0;
  unsigned int declaringClassID = 0;

  bool operator==(const TSchemaRelation& o) const {
    return name == o.name && multiplicity == o.multiplicity &&
           association == o.association &&
           declaringClassID == o.declaringClassID;
  }
};

struct TSchemaClass {
  std::string name;
  bool hasParent = false;
  unsigned int parentID = 0;
  std::map<unsigned int, TSchemaAttribute> attributes;
  // Keyed by (direction, relation ID).
  std::map<std::pair<unsigned int, unsigned int>, TSchemaRelation> relations;

  bool operator==(const TSchemaClass& o) const {
    return name == o.name && hasParent == o.hasParent &&
           parentID == o.parentID && attributes == o.attributes &&
           relations == o.relations;
  }
};

// Class ID to class.
using TSchema = std::map<unsigned int, TSchemaClass>;

// The schema of `cls` (with its ancestors) added to `schema`, unless there.
void AddClass(TSchema& schema, const TClass& cls);
// The class's entry in `schema` made the model's: its name and parent, the
// attributes and relations `cls` declares as it declares them; rows of
// attributes and relations it lacks stay. Its ancestors are added unless
// there. Returns true when `schema` described an attribute that `cls`
// declares with another value kind (rows of the class in the file then hold
// values that the class's own view of them leaves out).
bool DescribeClass(TSchema& schema, const TClass& cls);
// The schema of every class of the meta world.
TSchema ModelSchema(const TMetaWorld& meta);
// Adds to `into` the classes, attributes and relations of `from` that it
// lacks.
void MergeSchema(TSchema& into, const TSchema& from);
// What the file's schema says of the classes of `meta` that the classes
// themselves do not: the rows of the attributes and relations they lack.
// Classes the meta world lacks are left out.
TSchema UnmodelledSchema(const TSchema& file, const TMetaWorld& meta);
// Adds to `schema` the attributes of a state of class `classID` that the
// class lacks there, as attributes known only from the data. False, adding
// nothing, when the bytes are not a valid state of that class.
bool AddDataAttributes(TSchema& schema, unsigned int classID, const void* data,
                       std::size_t size);

// A kept state as a save writes it for a forgotten object of class
// `classID`, which `cls` describes (null when the meta world lacks it): the
// state itself, or in `scratch` the class's own view of it (see
// TObjectState::DropMismatched), with `data` and `size` moved there; the
// attributes only the data knows of are added to `schema`. False when the
// bytes are not a valid state of the class: the object is saved with none.
bool PrepareKept(TSchema& schema, const TClass* cls, unsigned int classID,
                 const void*& data, std::size_t& size, std::string& scratch);

// The schema as bytes, to be kept elsewhere (TObjectKeeper's description),
// and back: false, `schema` unspecified, when the bytes are not one.
void EncodeSchema(const TSchema& schema, std::string& bytes);
bool DecodeSchema(const void* data, std::size_t size, TSchema& schema);

TSchema ReadSchema(TDatabase& database);
void WriteSchema(TDatabase& database, const TSchema& schema);

// Drops this format's tables (and whatever hangs on them) and creates them
// empty; sets the format marker and version. Inside a write transaction.
void CreateTables(TDatabase& database);

struct TWorldRow {
  unsigned int worldID = 0;
  unsigned int lastObjectID = 0;
};
TWorldRow ReadWorldRow(TDatabase& database);
void WriteWorldRow(TDatabase& database, const TWorldRow& row);

// A column holding an ID: false unless it is an integer from 0 to 2^32 - 1.
bool ReadID(const TStatement& statement, int column, unsigned int& id);
inline bool ReadID(sqlite3_value* value, unsigned int& id) {
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return false;
  const std::int64_t number = sqlite3_value_int64(value);
  if (number < 0 || number > 0xFFFFFFFFll) return false;
  id = static_cast<unsigned int>(number);
  return true;
}

// Tells the progress callback of TWorldFileOptions how far an operation on
// the file at `path` has got, and throws Cancelled when it says stop.
class TProgress {
 public:
  TProgress(const TWorldFileOptions& options, const std::string& path)
      : callback(options.progress ? &options.progress : nullptr),
        step(options.progressStep != 0 ? options.progressStep : 1),
        file(path) {}

  // Whether anybody listens: the total is worth counting.
  bool IsOn() const { return callback != nullptr; }
  // The first call, with `done` 0.
  void Start(std::size_t objects) {
    total = objects;
    done = 0;
    next = step;
    if (callback != nullptr) Tell();
  }
  // One more object.
  void Step() {
    if (callback != nullptr && ++done == next) {
      next += step;
      if (done < total) Tell();
    }
  }
  // The last call, with `done` at the total.
  void Finish() {
    done = total;
    if (callback != nullptr) Tell();
  }

 private:
  void Tell() const;

  const std::function<bool(std::size_t, std::size_t)>* callback;
  std::size_t step;
  const std::string& file;
  std::size_t total = 0;
  std::size_t done = 0;
  std::size_t next = 0;
};

// The number of rows of the objects table, for a progress callback.
std::size_t CountObjects(TDatabase& database);

// Collects what a load or a lazy opening finds, class by class.
class TReportBuilder {
 public:
  // Compares the file's schema with the meta world.
  void CompareSchema(const TSchema& file, const TMetaWorld& meta);

  // Counts objects of `classID` in the file; `missing` when the meta world
  // lacks the class.
  void CountObjects(unsigned int classID, bool missing, std::size_t count);
  // What a restore of an object of `classID` passed over; false when it
  // passed over nothing (and nothing is added).
  bool AddRestore(unsigned int classID, const TObjectState::TReport& report);
  // Values of attributes the class lacks that no keeper can hold (on
  // objects built live by a load).
  void AddDropped(unsigned int classID, std::size_t count);
  // What a restore of these decoded contents into `cls` would pass over.
  void AddDecoded(const TClass& cls, const TObjectState::TContents& contents);

  // True when the file describes the class exactly as the meta world does:
  // the same attributes with the same kinds and capacities. Its states then
  // restore without anything to report.
  bool IsExact(unsigned int classID) const {
    auto found = entries.find(classID);
    return found != entries.end() && found->second.exact;
  }

  // The classes with a difference.
  void Build(TWorldFileReport& report) const;

 private:
  struct TEntry {
    std::string name;
    bool missing = false;
    std::size_t objects = 0;
    std::set<unsigned int> unknown, mismatched, oversized, unbounded, added;
    std::set<unsigned int> unknownRelations, addedRelations;
    std::size_t skipped = 0;
    std::size_t dropped = 0;
    bool exact = false;
  };
  TEntry& At(unsigned int classID);
  std::map<unsigned int, TEntry> entries;
};

}  // namespace Store
}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_FORMAT_H_
