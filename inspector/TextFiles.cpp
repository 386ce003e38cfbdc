#include "inspector/TextFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "World/MetaWorld.h"
#include "World/Store/SqliteFile.h"
#include "World/Store/Store.h"
#include "World/World.h"

namespace Movra {
namespace World {
namespace Inspector {

namespace {

TJsonRelation RelationOf(const TFileRelation& relation) {
  TJsonRelation result;
  result.name = relation.name;
  result.multiplicity = relation.multiplicity;
  result.association = relation.association;
  result.declaringClassID = relation.declaringClassID;
  return result;
}

}  // namespace

TJsonHead HeadOf(const TWorldFileRows& reader) {
  TJsonHead head;
  head.worldID = reader.GetWorldID();
  head.lastObjectID = reader.GetLastObjectID();
  for (const auto& item : reader.GetSchema().classes) {
    const TFileClass& cls = item.second;
    TJsonClass& entry = head.classes[item.first];
    entry.name = cls.name;
    entry.hasParent = cls.hasParent;
    entry.parentID = cls.parentID;
    for (const auto& attribute : cls.attributes) {
      TJsonAttribute& out = entry.attributes[attribute.first];
      out.named = attribute.second.named;
      out.name = attribute.second.name;
      out.typeID = attribute.second.typeID;
      out.typeName = attribute.second.typeName;
      out.capacity = attribute.second.capacity;
    }
    for (const auto& relation : cls.relations) {
      entry.relations.emplace(relation.first, RelationOf(relation.second));
    }
    for (const auto& relation : cls.backRelations) {
      entry.backRelations.emplace(relation.first, RelationOf(relation.second));
    }
  }
  return head;
}

// -------------------------------------------------------------- TFileSource

TFileSource::TFileSource(const TWorldFileRows& fileReader)
    : reader(fileReader), head(HeadOf(fileReader)) {}

TFileSource::~TFileSource() = default;

const std::string& TFileSource::GetName() const { return reader.GetPath(); }
const TJsonHead& TFileSource::GetHead() const { return head; }

void TFileSource::ForEachObject(
    const std::function<bool(const TSourceObject&)>& visit) {
  TSourceObject row;
  reader.ForEachObject([&](const TFileObject& object) {
    row.id = object.id;
    row.classID = object.classID;
    row.forgotten = object.forgotten;
    row.state = object.hasState ? object.state : nullptr;
    row.size = object.hasState ? object.stateSize : 0;
    return visit(row);
  });
}

// ------------------------------------------------------------------- export

void ExportFile(const TWorldFileRows& reader, std::ostream& out) {
  TJsonWriter writer(out);
  writer.WriteHead(HeadOf(reader));
  std::string error;
  reader.ForEachObject([&](const TFileObject& object) {
    if (!writer.WriteObject(object.id, object.classID, object.forgotten,
                            object.hasState ? object.state : nullptr,
                            object.stateSize, &error)) {
      throw TWorldFileError(
          TWorldFileError::Corrupt, reader.GetPath(),
          "the state of object " + std::to_string(object.id) + ": " + error);
    }
    return true;
  });
  writer.WriteEnd();
}

// ------------------------------------------------------------------- import

namespace {

// A meta world without classes: the world whose empty file a save makes,
// with the tables the document's rows then go into.
class TNoClasses : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

// A connection to the new file, closed with the object; a failure throws
// TWorldFileError naming the file as the caller named it.
class TConnection {
 public:
  TConnection(const std::string& file, const std::string& shownName)
      : name(shownName) {
    const int code =
        sqlite3_open_v2(Store::SqliteFileName(file).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code != SQLITE_OK) Fail(code, "cannot open the new file");
    Store::TreatFileAsData(db, 1000);
    Execute("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
  }
  ~TConnection() { sqlite3_close(db); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  [[noreturn]] void Fail(int code, const std::string& what) const {
    const int primary = code & 0xFF;
    const TWorldFileError::TCause cause =
        primary == SQLITE_FULL ? TWorldFileError::DiskFull
        : primary == SQLITE_BUSY || primary == SQLITE_LOCKED
            ? TWorldFileError::Locked
        : primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ||
                primary == SQLITE_PERM || primary == SQLITE_IOERR
            ? TWorldFileError::Unwritable
            : TWorldFileError::Failed;
    throw TWorldFileError(
        cause, name,
        what + ": " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
  }

  void Execute(const char* sql) {
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) Fail(code, "cannot write the new file");
  }

  sqlite3* Get() const { return db; }

 private:
  sqlite3* db = nullptr;
  std::string name;
};

// A prepared insert; every SQL text is a constant of this file, every value
// a bound parameter.
class TInsert {
 public:
  TInsert(TConnection& connection, const char* sql) : db(connection) {
    const int code = sqlite3_prepare_v2(db.Get(), sql, -1, &statement, nullptr);
    if (code != SQLITE_OK) db.Fail(code, "cannot write the new file");
  }
  ~TInsert() { sqlite3_finalize(statement); }
  TInsert(const TInsert&) = delete;
  TInsert& operator=(const TInsert&) = delete;

  TInsert& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(statement, index, value));
    return *this;
  }
  TInsert& Bind(int index, const std::string& text) {
    Check(sqlite3_bind_text(statement, index, text.data(),
                            static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
  }
  TInsert& BindBlob(int index, const void* data, std::size_t size) {
    Check(sqlite3_bind_blob64(statement, index, data, size, SQLITE_STATIC));
    return *this;
  }
  TInsert& BindNull(int index) {
    Check(sqlite3_bind_null(statement, index));
    return *this;
  }
  void Run() {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (code != SQLITE_DONE) db.Fail(code, "cannot write the new file");
  }

 private:
  void Check(int code) {
    if (code != SQLITE_OK) db.Fail(code, "cannot write the new file");
  }

  TConnection& db;
  sqlite3_stmt* statement = nullptr;
};

void InsertRelations(TInsert& insert, unsigned int classID,
                     unsigned int direction,
                     const std::map<unsigned int, TJsonRelation>& relations) {
  for (const auto& item : relations) {
    insert.Bind(1, classID)
        .Bind(2, direction)
        .Bind(3, item.first)
        .Bind(4, item.second.name)
        .Bind(5, item.second.multiplicity)
        .Bind(6, item.second.association)
        .Bind(7, item.second.declaringClassID)
        .Run();
  }
}

void InsertSchema(TConnection& db, const TJsonHead& head) {
  TInsert classes(
      db, "INSERT INTO classes(id, name, parent_id) VALUES (?1, ?2, ?3)");
  TInsert attributes(db,
                     "INSERT INTO attributes(class_id, id, name, type_id, "
                     "type_name, capacity) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  TInsert relations(db,
                    "INSERT INTO relations(class_id, direction, id, name, "
                    "multiplicity, association, declaring_class_id) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  for (const auto& item : head.classes) {
    const TJsonClass& cls = item.second;
    classes.Bind(1, item.first).Bind(2, cls.name);
    if (cls.hasParent) {
      classes.Bind(3, cls.parentID);
    } else {
      classes.BindNull(3);
    }
    classes.Run();
    for (const auto& attribute : cls.attributes) {
      attributes.Bind(1, item.first).Bind(2, attribute.first);
      if (attribute.second.named) {
        attributes.Bind(3, attribute.second.name);
      } else {
        attributes.BindNull(3);
      }
      attributes.Bind(4, attribute.second.typeID)
          .Bind(5, attribute.second.typeName)
          .Bind(6, attribute.second.capacity)
          .Run();
    }
    InsertRelations(relations, item.first, 0, cls.relations);
    InsertRelations(relations, item.first, 1, cls.backRelations);
  }
}

// The temporary file beside `path`, removed unless it was renamed.
class TScratch {
 public:
  explicit TScratch(const std::string& path) : name(path + ".XXXXXX") {
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0) {
      const int error = errno;
      name.clear();
      throw TWorldFileError(error == ENOENT ? TWorldFileError::Missing
                                            : TWorldFileError::Unwritable,
                            path, std::strerror(error));
    }
    // The mode a new file gets (the scratch file is made private).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info;
    const mode_t mode = ::stat(path.c_str(), &info) == 0
                            ? (info.st_mode & 07777)
                            : (0666 & ~mask);
    ::fchmod(fd, mode);
    ::close(fd);
  }
  ~TScratch() {
    if (!name.empty()) {
      ::unlink(name.c_str());
      ::unlink((name + "-journal").c_str());
    }
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  const std::string& GetName() const { return name; }
  void RenameTo(const std::string& path) {
    if (::rename(name.c_str(), path.c_str()) != 0) {
      throw TWorldFileError(TWorldFileError::Unwritable, path,
                            std::strerror(errno));
    }
    name.clear();
  }

 private:
  std::string name;
};

}  // namespace

void ImportFile(TJsonReader& reader, const std::string& path) {
  // A file that is there and is not a world file stays.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    try {
      TWorldFileRows existing(path);
    } catch (const TWorldFileError& error) {
      if (error.GetCause() == TWorldFileError::Foreign ||
          error.GetCause() == TWorldFileError::NewerFormat) {
        throw TWorldFileError(TWorldFileError::Foreign, path,
                              std::string("not replaced: ") + error.what());
      }
    }
  }

  const TJsonHead& head = reader.GetHead();
  TScratch scratch(path);
  {
    const TNoClasses none;
    TWorld world(head.worldID, none);
    world.RaiseLastObjectID(head.lastObjectID);
    TWorldFile::Save(world, scratch.GetName());
  }
  TConnection db(scratch.GetName(), path);
  db.Execute("BEGIN IMMEDIATE");
  InsertSchema(db, head);

  TInsert objects(db,
                  "INSERT INTO objects(id, class_id, forgotten, state) "
                  "VALUES (?1, ?2, ?3, ?4)");
  TJsonObject object;
  while (reader.Next(object)) {
    if (head.FindClass(object.classID) == nullptr) {
      throw TJsonError(reader.GetName(), object.line,
                       "class of object " + std::to_string(object.id),
                       "class " + std::to_string(object.classID) +
                           " is not in the document's model");
    }
    objects.Bind(1, object.id)
        .Bind(2, object.classID)
        .Bind(3, object.forgotten ? 1 : 0);
    if (object.hasState) {
      objects.BindBlob(4, object.state.data(), object.state.size());
    } else {
      objects.BindNull(4);
    }
    objects.Run();
  }
  db.Execute("COMMIT");
  scratch.RenameTo(path);
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
