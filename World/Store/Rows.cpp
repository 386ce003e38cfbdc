// TWorldFileRows: the rows of a world file, read with the store's own
// connection, format check and schema reader.
#include "World/Store/Rows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "World/Store/Database.h"
#include "World/Store/Format.h"

namespace Movra {
namespace World {

using Store::TDatabase;
using Store::TStatement;
using Store::TTransaction;

struct TWorldFileRows::TData {
  TData(const std::string& path) : db(path, TDatabase::kReadOnly) {}
  TData(const std::string& name, const void* bytes, std::size_t size)
      : db(name, bytes, size) {}

  // Checks the format and reads the world's row and the schema, inside the
  // read transaction that the view keeps open.
  void Open();

  // An ID column of an object's row: an integer from 0 to 2^32 - 1, or the
  // file is corrupt.
  unsigned int ID(const TStatement& row, int column, const char* what) {
    unsigned int id = 0;
    if (!Store::ReadID(row, column, id)) {
      db.Fail(TWorldFileError::Corrupt,
              std::string(what) + " is not an ID (" +
                  (row.Type(column) == SQLITE_INTEGER
                       ? std::to_string(row.Integer(column))
                       : std::string("not an integer")) +
                  ")");
    }
    return id;
  }
  // The fields of the row `row` holds, checked (id, class_id, forgotten,
  // state).
  TFileObject ObjectOf(const TStatement& row);

  TDatabase db;
  std::unique_ptr<TTransaction> snapshot;
  std::int64_t formatVersion = 0;
  Store::TWorldRow worldRow;
  TFileSchema schema;
};

namespace {

// Calls `progress` now and then while SQLite works on one statement, for as
// long as the scope lasts.
class TProgressScope {
 public:
  TProgressScope(TDatabase& database, const std::function<void()>& call)
      : db(database), progress(call) {
    if (progress) {
      sqlite3_progress_handler(db.Get(), 100000, &Call,
                               const_cast<std::function<void()>*>(&progress));
    }
  }
  ~TProgressScope() {
    if (progress) sqlite3_progress_handler(db.Get(), 0, nullptr, nullptr);
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  static int Call(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
  }

  TDatabase& db;
  const std::function<void()>& progress;
};

void AddRelation(TFileClass& cls, unsigned int direction, unsigned int id,
                 const Store::TSchemaRelation& row) {
  TFileRelation relation;
  relation.id = id;
  relation.name = row.name;
  relation.multiplicity = row.multiplicity;
  relation.association = row.association;
  relation.declaringClassID = row.declaringClassID;
  (direction == 0 ? cls.relations : cls.backRelations)
      .emplace(id, std::move(relation));
}

}  // namespace

void TWorldFileRows::TData::Open() {
  db.CheckFormat(false);
  snapshot.reset(new TTransaction(db, "BEGIN"));
  {
    TStatement version(db, "PRAGMA user_version");
    if (version.Step()) formatVersion = version.Integer(0);
  }
  worldRow = Store::ReadWorldRow(db);
  const Store::TSchema read = Store::ReadSchema(db);
  // The schema reader makes a class of every ID the attributes and relations
  // tables name; those the classes table lacks are told apart.
  std::set<unsigned int> listed;
  {
    TStatement classes(db, "SELECT id FROM classes");
    while (classes.Step()) {
      unsigned int id = 0;
      if (Store::ReadID(classes, 0, id)) listed.insert(id);
    }
  }
  for (const auto& item : read) {
    TFileClass& cls = schema.classes[item.first];
    cls.id = item.first;
    cls.name = item.second.name;
    cls.listed = listed.count(item.first) != 0;
    cls.hasParent = item.second.hasParent;
    cls.parentID = item.second.parentID;
    for (const auto& attribute : item.second.attributes) {
      TFileAttribute& out = cls.attributes[attribute.first];
      out.id = attribute.first;
      out.named = attribute.second.named;
      out.name = attribute.second.name;
      out.typeID = attribute.second.typeID;
      out.typeName = attribute.second.typeName;
      out.capacity = attribute.second.capacity;
    }
    for (const auto& relation : item.second.relations) {
      AddRelation(cls, relation.first.first, relation.first.second,
                  relation.second);
    }
  }
}

TFileObject TWorldFileRows::TData::ObjectOf(const TStatement& row) {
  TFileObject object;
  object.id = ID(row, 0, "an object ID");
  object.classID = ID(row, 1, "an object's class ID");
  const std::int64_t forgotten = row.Integer(2);
  if (row.Type(2) != SQLITE_INTEGER || forgotten < 0 || forgotten > 1) {
    db.Fail(TWorldFileError::Corrupt,
            "object " + std::to_string(object.id) +
                ": the forgotten flag is neither 0 nor 1");
  }
  object.forgotten = forgotten != 0;
  const int stateType = row.Type(3);
  if (stateType != SQLITE_NULL && stateType != SQLITE_BLOB) {
    db.Fail(TWorldFileError::Corrupt, "object " + std::to_string(object.id) +
                                          ": the state is not a blob");
  }
  object.hasState = stateType == SQLITE_BLOB;
  if (object.hasState) object.state = row.Blob(3, object.stateSize);
  return object;
}

// ----------------------------------------------------------- TWorldFileRows

TWorldFileRows::TWorldFileRows(const std::string& path)
    : data(new TData(path)) {
  data->Open();
}

TWorldFileRows::TWorldFileRows(const std::string& name, const void* bytes,
                               std::size_t size)
    : data(new TData(name, bytes, size)) {
  data->Open();
}

TWorldFileRows::~TWorldFileRows() = default;

const std::string& TWorldFileRows::GetPath() const {
  return data->db.GetPath();
}
std::int64_t TWorldFileRows::GetFormatVersion() const {
  return data->formatVersion;
}
unsigned int TWorldFileRows::GetWorldID() const {
  return data->worldRow.worldID;
}
unsigned int TWorldFileRows::GetLastObjectID() const {
  return data->worldRow.lastObjectID;
}
const TFileSchema& TWorldFileRows::GetSchema() const { return data->schema; }

std::uint64_t TWorldFileRows::CountObjects() const {
  TStatement query(data->db, "SELECT count(*) FROM objects");
  return query.Step() ? static_cast<std::uint64_t>(query.Integer(0)) : 0;
}

std::vector<TClassCount> TWorldFileRows::CountObjectsByClass(
    const std::function<void()>& progress) const {
  const TProgressScope scope(data->db, progress);
  TStatement query(data->db,
                   "SELECT class_id, forgotten <> 0, count(*) FROM objects "
                   "GROUP BY class_id, forgotten <> 0 ORDER BY class_id");
  std::vector<TClassCount> counts;
  while (query.Step()) {
    const unsigned int classID = data->ID(query, 0, "an object's class ID");
    if (counts.empty() || counts.back().classID != classID) {
      counts.push_back(TClassCount());
      counts.back().classID = classID;
    }
    const auto count = static_cast<std::uint64_t>(query.Integer(2));
    (query.Integer(1) != 0 ? counts.back().forgotten : counts.back().live) +=
        count;
  }
  return counts;
}

void TWorldFileRows::ForEachObject(
    const std::function<bool(const TFileObject&)>& visit,
    const std::vector<unsigned int>* classIDs, bool duplicates) const {
  if (classIDs != nullptr && classIDs->empty()) return;
  // The rows come in ascending ID: the same ID twice is a damaged file (a
  // table without its key), and so is an ID below the one before (a damaged
  // page), as a load finds them.
  bool any = false;
  unsigned int previous = 0;
  const auto inOrder = [&](const TFileObject& object) {
    if (any && object.id < previous) {
      data->db.Fail(TWorldFileError::Corrupt,
                    "object " + std::to_string(object.id) +
                        " comes after object " + std::to_string(previous) +
                        ": rows out of order");
    }
    if (!duplicates && any && object.id == previous) {
      data->db.Fail(
          TWorldFileError::Corrupt,
          "object " + std::to_string(object.id) + " has more than one row");
    }
    any = true;
    previous = object.id;
  };
  if (classIDs == nullptr) {
    TStatement query(data->db,
                     "SELECT id, class_id, forgotten, state FROM objects "
                     "ORDER BY id");
    while (query.Step()) {
      const TFileObject object = data->ObjectOf(query);
      inOrder(object);
      if (!visit(object)) return;
    }
    return;
  }
  // SQLite passes over the rows of classes outside the range of the wanted
  // ones; a row within it is tested by its class alone, so that the rest of
  // a row of another class is never read.
  const auto range = std::minmax_element(classIDs->begin(), classIDs->end());
  TStatement query(data->db,
                   "SELECT id, class_id, forgotten, state FROM objects "
                   "WHERE class_id BETWEEN ?1 AND ?2 ORDER BY id");
  query.Bind(1, static_cast<std::int64_t>(*range.first));
  query.Bind(2, static_cast<std::int64_t>(*range.second));
  while (query.Step()) {
    if (query.Type(1) == SQLITE_INTEGER &&
        std::find(classIDs->begin(), classIDs->end(), query.Integer(1)) ==
            classIDs->end()) {
      continue;
    }
    const TFileObject object = data->ObjectOf(query);
    inOrder(object);
    if (!visit(object)) return;
  }
}

bool TWorldFileRows::FindObject(
    unsigned int objectID,
    const std::function<void(const TFileObject&)>& visit) const {
  TStatement query(data->db,
                   "SELECT id, class_id, forgotten, state FROM objects "
                   "WHERE id = ?1");
  query.Bind(1, static_cast<std::int64_t>(objectID));
  if (!query.Step()) return false;
  visit(data->ObjectOf(query));
  return true;
}

void TWorldFileRows::FindObjects(
    const std::vector<unsigned int>& objectIDs,
    const std::function<void(const TFileObject&)>& visit) const {
  TStatement query(data->db,
                   "SELECT id, class_id, forgotten, state FROM objects "
                   "WHERE id = ?1");
  for (const unsigned int objectID : objectIDs) {
    query.Reset();
    query.Bind(1, static_cast<std::int64_t>(objectID));
    if (query.Step()) visit(data->ObjectOf(query));
  }
}

bool TWorldFileRows::HasObjectsOfClass(unsigned int classID) const {
  TStatement query(data->db,
                   "SELECT 1 FROM objects WHERE class_id = ?1 LIMIT 1");
  query.Bind(1, static_cast<std::int64_t>(classID));
  return query.Step();
}

std::vector<std::pair<unsigned int, std::uint64_t>>
TWorldFileRows::FindDuplicateIDs() const {
  TStatement query(data->db,
                   "SELECT id, count(*) FROM objects GROUP BY id "
                   "HAVING count(*) > 1 ORDER BY id");
  std::vector<std::pair<unsigned int, std::uint64_t>> duplicates;
  while (query.Step()) {
    duplicates.emplace_back(data->ID(query, 0, "an object ID"),
                            static_cast<std::uint64_t>(query.Integer(1)));
  }
  return duplicates;
}

std::vector<std::string> TWorldFileRows::CheckPages(
    const std::function<void()>& progress) const {
  const TProgressScope scope(data->db, progress);
  std::vector<std::string> damage;
  TStatement query(data->db, "PRAGMA quick_check");
  while (query.Step()) {
    std::string text = query.Text(0);
    if (text != "ok") damage.push_back(std::move(text));
  }
  return damage;
}

}  // namespace World
}  // namespace Movra
