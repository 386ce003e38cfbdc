#include "inspector/WorldFile.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "World/Store/SqliteFile.h"

namespace Movra {
namespace World {
namespace Inspector {

namespace {

// How long a read waits for a writer's lock before it gives up.
constexpr int kBusyTimeoutMs = 1000;

// The file constructor reads at most this many bytes itself, and the image constructor offers
// CheckHeader no more than this.
constexpr std::size_t kHeaderSize = Store::kSqliteHeaderSize;

// Sorts an SQLite result code into a cause. The low byte of an extended code is its primary code,
// so SQLITE_BUSY_RECOVERY, 261, gives 261 & 0xFF = 5, SQLITE_BUSY, and counts as Locked. Codes not
// listed, such as SQLITE_NOMEM, become Failed.
TFileError::TCause CauseOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TFileError::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
    case SQLITE_SCHEMA:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
      return TFileError::Corrupt;
    case SQLITE_NOTADB:
      return TFileError::Foreign;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
      return TFileError::Unreadable;
    default:
      return TFileError::Failed;
  }
}

}  // namespace

// --------------------------------------------------------------- TFileError

TFileError::TFileError(TCause errorCause, const std::string& path,
                       const std::string& what)
    : std::runtime_error(path + ": " + GetCauseName(errorCause) + ": " + what),
      cause(errorCause),
      detail(what) {}

TFileError::~TFileError() = default;

// The text becomes part of the exception's message. The strings are literals, so the pointer stays
// valid for the whole run.
const char* TFileError::GetCauseName(TCause cause) {
  switch (cause) {
    case Missing:
      return "missing";
    case Unreadable:
      return "unreadable";
    case Locked:
      return "locked";
    case Truncated:
      return "truncated";
    case Corrupt:
      return "corrupt";
    case Foreign:
      return "not a world file";
    case NewerFormat:
      return "newer format";
    // Leaves the switch for the return below it, which also serves a value outside the
    // enumeration.
    case Failed:
      break;
  }
  return "failed";
}

// Gives a pointer to the schema's own entry, not a copy, and null for an ID the schema lacks, so a
// caller tests it before use.
const TFileClass* TFileSchema::FindClass(unsigned int classID) const {
  auto found = classes.find(classID);
  return found == classes.end() ? nullptr : &found->second;
}

// ------------------------------------------------------------------- TQuery

// A prepared statement, finalised with the query. Every SQL text is a
// constant of this file; values come in through bound parameters only.
class TWorldFileReader::TQuery {
 public:
  TQuery(const TWorldFileReader& fileReader, const char* sql)
      : reader(fileReader) {
    // Fail throws out of this constructor, and the destructor of a half-built query does not run,
    // so the statement is finalised here on failure.
    const int code =
        sqlite3_prepare_v2(reader.db.handle, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK) {
      sqlite3_finalize(statement);
      statement = nullptr;
      reader.Fail(code, "cannot read the file");
    }
  }
  ~TQuery() { sqlite3_finalize(statement); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // Parameters count from 1, as in "?1", while the columns of the reading methods below count from
  // 0.
  void Bind(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(statement, index, value);
    if (code != SQLITE_OK) reader.Fail(code, "cannot read the file");
  }
  void Bind(int index, const char* text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text need not outlive the
    // call.
    const int code =
        sqlite3_bind_text(statement, index, text, -1, SQLITE_TRANSIENT);
    if (code != SQLITE_OK) reader.Fail(code, "cannot read the file");
  }

  // Makes the statement ready to run again, its parameters kept.
  void Reset() { sqlite3_reset(statement); }

  // True when a row is there, false at the end.
  bool Step() {
    // Fail does not return, so no value is needed after it. The extended code is asked of the
    // connection because the step itself may give only the primary one, which would hide cases
    // such as SQLITE_READONLY_ROLLBACK.
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    reader.Fail(sqlite3_extended_errcode(reader.db.handle),
                "cannot read the file");
  }

  int Type(int column) const { return sqlite3_column_type(statement, column); }
  std::int64_t Integer(int column) const {
    return sqlite3_column_int64(statement, column);
  }
  std::string Text(int column) const {
    // The byte count is asked after the text, so that it measures the UTF-8 form just produced;
    // with it, a zero byte inside the text does not cut the string. NULL reads as an empty string,
    // and callers that must tell the two apart ask Type.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return std::string();
    return std::string(
        reinterpret_cast<const char*>(text),
        static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  }
  const void* Blob(int column, std::size_t& size) const {
    // The bytes belong to SQLite and last only until the query steps on or is finalised. A blob of
    // length zero gives a null pointer and size 0.
    const void* data = sqlite3_column_blob(statement, column);
    size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    return data;
  }

  // An ID column: an integer from 0 to 2^32 - 1, or the file is corrupt.
  unsigned int ID(int column, const char* what) const {
    // SQLite converts on request: the text "12" would read as 12 and NULL as 0. That is why the
    // type is tested along with the range. 4294967295 passes; -1 and 4294967296 do not.
    const std::int64_t value = Integer(column);
    if (Type(column) != SQLITE_INTEGER || value < 0 || value > UINT_MAX) {
      throw TFileError(
          TFileError::Corrupt, reader.path,
          std::string(what) + " is not an ID (" +
              (Type(column) == SQLITE_INTEGER ? std::to_string(value)
                                              : "not an integer") +
              ")");
    }
    return static_cast<unsigned int>(value);
  }

 private:
  const TWorldFileReader& reader;
  sqlite3_stmt* statement = nullptr;
};

// ----------------------------------------------------------- TProgressScope

// Calls `progress` now and then while SQLite works on one statement, for as
// long as the scope lasts.
class TWorldFileReader::TProgressScope {
 public:
  // Keeps a reference to the function, not a copy, so the function must outlive the scope. An
  // empty function installs no handler. A connection has room for one handler only, so two scopes
  // on one reader must not overlap: the inner one would replace the outer one's handler and then
  // remove it.
  TProgressScope(const TWorldFileReader& fileReader,
                 const std::function<void()>& call)
      : reader(fileReader), progress(call) {
    if (progress) {
      // The handler runs about once per 100000 instructions of SQLite's virtual machine. The const
      // is cast away only to fit the C interface's void pointer; Call puts it back.
      sqlite3_progress_handler(reader.db.handle, 100000, &Call,
                               const_cast<std::function<void()>*>(&progress));
    }
  }
  ~TProgressScope() {
    if (progress)
      sqlite3_progress_handler(reader.db.handle, 0, nullptr, nullptr);
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  static int Call(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    // Zero lets the statement go on; any other value would make SQLite interrupt it.
    return 0;
  }

  const TWorldFileReader& reader;
  const std::function<void()>& progress;
};

// --------------------------------------------------------- TWorldFileReader

TWorldFileReader::TWorldFileReader(const std::string& filePath)
    : path(filePath) {
  if (path.empty()) throw TFileError(TFileError::Missing, path, "no file name");
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // Kept at once, since building the message may itself change errno. ENOTDIR means that a part
    // of the path before the last is not a directory, so the file cannot exist and counts as
    // missing.
    const int error = errno;
    throw TFileError(error == ENOENT || error == ENOTDIR
                         ? TFileError::Missing
                         : TFileError::Unreadable,
                     path, std::strerror(error));
  }
  // Tested before the file is opened, because opening a named pipe for reading would wait for a
  // writer.
  if (!S_ISREG(info.st_mode)) {
    throw TFileError(
        TFileError::Unreadable, path,
        S_ISDIR(info.st_mode) ? "a directory" : "not a regular file");
  }
  // The header first: it tells a foreign or cut file apart before SQLite
  // gives its more general errors.
  unsigned char header[kHeaderSize] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw TFileError(TFileError::Unreadable, path, std::strerror(errno));
  }
  // A short read is no error here: a file smaller than the header just gives a smaller count,
  // which CheckHeader judges. Only ferror tells a real read error from the end of the file, and it
  // must be asked before the stream is closed.
  const std::size_t read = std::fread(header, 1, sizeof header, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw TFileError(TFileError::Unreadable, path, "read error");
  CheckHeader(header, read, static_cast<std::uint64_t>(info.st_size));

  // Read-only: SQLite writes nothing, not even to roll back the journal of
  // a save that was cut short (it refuses the file instead).
  const int code =
      sqlite3_open_v2(Store::SqliteFileName(path).c_str(), &db.handle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands out a connection even when opening fails, and the message is read from it; the
  // handle is null only when there was no memory for one. When this constructor throws, the member
  // db still closes the handle.
  if (code != SQLITE_OK) {
    if (db.handle == nullptr) throw std::bad_alloc();
    Fail(sqlite3_extended_errcode(db.handle), "cannot open");
  }
  // The order matters: ReadFormat proves that the tables and columns exist which ReadWorldRow and
  // ReadSchema then select from.
  Configure();
  ReadFormat();
  ReadWorldRow();
  ReadSchema();
}

// Reads an image in place. SQLite neither copies nor frees the bytes, so the caller keeps them,
// unchanged, until the reader is gone. The name serves only in messages.
TWorldFileReader::TWorldFileReader(const std::string& name, const void* data,
                                   std::size_t size)
    : path(name) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Passes the bytes really there, at most a header's worth, beside the full size: an image of 40
  // bytes is never read past its end.
  CheckHeader(bytes, size < kHeaderSize ? size : kHeaderSize, size);
  // The empty in-memory database is only a holder for the image, which replaces it as "main"
  // below.
  const int code =
      sqlite3_open_v2(":memory:", &db.handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    if (db.handle == nullptr) throw std::bad_alloc();
    Fail(sqlite3_extended_errcode(db.handle), "cannot open");
  }
  // SQLite only reads the image (SQLITE_DESERIALIZE_READONLY): the cast away
  // from const writes nothing.
  const int result = sqlite3_deserialize(
      db.handle, "main", const_cast<unsigned char*>(bytes),
      static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
      SQLITE_DESERIALIZE_READONLY);
  if (result != SQLITE_OK) Fail(result, "cannot read the image");
  Configure();
  ReadFormat();
  ReadWorldRow();
  ReadSchema();
}

TWorldFileReader::~TWorldFileReader() = default;

// SQLite refuses to close a connection that still has statements. Each statement here is finalised
// before the method that prepared it ends, so none is left by now. Closing a null handle does
// nothing.
TWorldFileReader::TConnection::~TConnection() { sqlite3_close(handle); }

// Ends in a throw on every path; callers count on it not returning. The code picks the cause,
// while the connection supplies the words. For SQLITE_IOERR_READ, 266, the low byte is 10,
// SQLITE_IOERR, so the cause is Unreadable and the system's own error text is added when there is
// one.
void TWorldFileReader::Fail(int code, const std::string& what) const {
  // SQLite says "out of memory" also when a damaged file asks for more than
  // it will ever allocate: that is the file's fault as much as the
  // machine's, and reported like any other failure to read it.
  std::string detail = what;
  if (db.handle != nullptr) {
    detail += std::string(" (") + sqlite3_errmsg(db.handle) + ")";
  }
  // Compared in full, before any masking: the low byte alone is plain SQLITE_READONLY, which would
  // lose this explanation.
  if (code == SQLITE_READONLY_ROLLBACK) {
    throw TFileError(TFileError::Unreadable, path,
                     "a save was cut short: its journal beside the file "
                     "waits to be rolled back, which the next program to "
                     "open the file for writing (the store library does) "
                     "will do");
  }
  // The system's error number is used only for failed input or opening; with other codes it could
  // be left from an earlier call and mislead.
  const int error = db.handle != nullptr ? sqlite3_system_errno(db.handle) : 0;
  if (((code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN) &&
      error != 0) {
    detail += std::string(": ") + std::strerror(error);
  }
  throw TFileError(CauseOf(code), path, detail);
}

void TWorldFileReader::CheckHeader(const unsigned char* header,
                                   std::size_t read, std::uint64_t size) const {
  if (size == 0) throw TFileError(TFileError::Truncated, path, "empty file");
  const Store::TSqliteHeader said =
      Store::TSqliteHeader::Read(header, read, size);
  switch (said.verdict) {
    case Store::TSqliteHeader::Whole:
      return;
    case Store::TSqliteHeader::NotSqlite:
      throw TFileError(TFileError::Foreign, path, "not an SQLite database");
    case Store::TSqliteHeader::CutInHeader:
      throw TFileError(TFileError::Truncated, path,
                       "the file ends inside its header (" +
                           std::to_string(size) +
                           (size == 1 ? " byte)" : " bytes)"));
    case Store::TSqliteHeader::BadPageSize:
      throw TFileError(TFileError::Corrupt, path,
                       "the header gives no valid page size");
    case Store::TSqliteHeader::CutInPage:
      throw TFileError(
          TFileError::Truncated, path,
          "the file ends inside a page (" + std::to_string(size) + " bytes)");
    case Store::TSqliteHeader::ShorterThanSaid:
      throw TFileError(TFileError::Truncated, path,
                       "the file has " + std::to_string(size) +
                           " bytes, its header says " +
                           std::to_string(said.expected));
  }
}

void TWorldFileReader::Configure() {
  Store::TreatFileAsData(db.handle, kBusyTimeoutMs);
  // And nothing is written.
  sqlite3_exec(db.handle, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
}

// Goes from the general to the particular: whose database it is, then its version, then its
// tables. In another order a foreign database would be reported as a corrupt world file for
// lacking tables it never had.
void TWorldFileReader::ReadFormat() {
  std::int64_t tables = 0;
  {
    TQuery count(*this, "SELECT count(*) FROM sqlite_master");
    if (count.Step()) tables = count.Integer(0);
  }
  std::int64_t application = 0;
  {
    TQuery query(*this, "PRAGMA application_id");
    if (query.Step()) application = query.Integer(0);
  }
  {
    TQuery query(*this, "PRAGMA user_version");
    if (query.Step()) formatVersion = query.Integer(0);
  }
  // All three must be zero. A database with tables but no application ID goes on to the next test,
  // which names the ID it found.
  if (application == 0 && formatVersion == 0 && tables == 0) {
    throw TFileError(TFileError::Foreign, path,
                     "an empty SQLite database, without a world");
  }
  if (application != kApplicationID) {
    throw TFileError(TFileError::Foreign, path,
                     "an SQLite database of another program (application_id " +
                         std::to_string(application) + ")");
  }
  if (formatVersion > kFormatVersion) {
    throw TFileError(TFileError::NewerFormat, path,
                     "format version " + std::to_string(formatVersion) +
                         ", this program reads up to " +
                         std::to_string(kFormatVersion));
  }
  // The version is a signed number in the file, so this catches negative values as well as a 0
  // beside the right application ID.
  if (formatVersion < 1) {
    throw TFileError(TFileError::Corrupt, path,
                     "format version " + std::to_string(formatVersion));
  }
  for (const Store::TWorldTable& table : Store::kWorldTables) {
    bool found = false;
    {
      // Asking for the type, not just the name, refuses a view or an index that bears a table's
      // name.
      TQuery type(*this, "SELECT type FROM sqlite_master WHERE name = ?1");
      type.Bind(1, table.name);
      found = type.Step() && type.Text(0) == "table";
    }
    if (!found) {
      throw TFileError(
          TFileError::Corrupt, path,
          std::string("the table \"") + table.name + "\" is missing");
    }
    // The statement is prepared and never run: preparing alone makes SQLite resolve every column
    // it names. A missing column gives SQLITE_ERROR; other codes, such as a lock or damage, go to
    // Fail for their own cause.
    sqlite3_stmt* statement = nullptr;
    const int columns =
        sqlite3_prepare_v2(db.handle, table.columns, -1, &statement, nullptr);
    sqlite3_finalize(statement);
    if (columns == SQLITE_ERROR) {
      throw TFileError(TFileError::Corrupt, path,
                       std::string("the table \"") + table.name +
                           "\" lacks a column (" + sqlite3_errmsg(db.handle) +
                           ")");
    }
    if (columns != SQLITE_OK) Fail(columns, "cannot read the schema");
  }
}

// Requires exactly one row. Both values are taken before the second step, which moves the query
// off the first row.
void TWorldFileReader::ReadWorldRow() {
  TQuery query(*this, "SELECT id, last_object_id FROM world");
  if (!query.Step()) {
    throw TFileError(TFileError::Corrupt, path, "the world's row is missing");
  }
  worldID = query.ID(0, "the world's ID");
  lastObjectID = query.ID(1, "the world's ID counter");
  if (query.Step()) {
    throw TFileError(TFileError::Corrupt, path,
                     "the world table holds more than one row");
  }
}

void TWorldFileReader::ReadSchema() {
  {
    // Classes come first, because the attribute and relation rows below are attached to them. A
    // parent that is not among the classes is let through here, so the file can still be opened
    // and looked at.
    TQuery query(*this, "SELECT id, name, parent_id FROM classes ORDER BY id");
    while (query.Step()) {
      TFileClass cls;
      cls.id = query.ID(0, "a class ID");
      cls.name = query.Text(1);
      cls.hasParent = query.Type(2) != SQLITE_NULL;
      if (cls.hasParent) cls.parentID = query.ID(2, "a parent class ID");
      schema.classes.emplace(cls.id, std::move(cls));
    }
  }
  // Finds the class a row belongs to, which must be in the row's column 0. The pointer stays good
  // while rows are added, since the loops below put nothing more into the map of classes itself.
  auto classOf = [this](const TQuery& query, const char* table) {
    const unsigned int classID = query.ID(0, "a class ID");
    auto found = schema.classes.find(classID);
    if (found == schema.classes.end()) {
      throw TFileError(TFileError::Corrupt, path,
                       std::string("the ") + table + " table names class " +
                           std::to_string(classID) +
                           ", which the classes table lacks");
    }
    return &found->second;
  };
  {
    TQuery query(*this,
                 "SELECT class_id, id, name, type_id, type_name, capacity "
                 "FROM attributes ORDER BY class_id, id");
    while (query.Step()) {
      TFileClass* cls = classOf(query, "attributes");
      TFileAttribute attribute;
      attribute.id = query.ID(1, "an attribute ID");
      // A NULL name and an empty one both read as empty text; this flag keeps them apart.
      attribute.named = query.Type(2) != SQLITE_NULL;
      attribute.name = query.Text(2);
      attribute.typeID = query.ID(3, "a value type ID");
      attribute.typeName = query.Text(4);
      // Numbers that are not IDs go through ID too, for its test of type and range: a NULL or a
      // negative capacity makes the file corrupt.
      attribute.capacity = query.ID(5, "a text capacity");
      cls->attributes.emplace(attribute.id, std::move(attribute));
    }
  }
  {
    TQuery query(*this,
                 "SELECT class_id, direction, id, name, multiplicity, "
                 "association, declaring_class_id FROM relations "
                 "ORDER BY class_id, direction, id");
    while (query.Step()) {
      TFileClass* cls = classOf(query, "relations");
      // ID allows anything up to 2^32 - 1, so the direction is narrowed further: 0 puts the
      // relation among the class's own, 1 among its back relations, and 2 is refused.
      const unsigned int direction = query.ID(1, "a relation's direction");
      if (direction > 1) {
        throw TFileError(
            TFileError::Corrupt, path,
            "a relation's direction is " + std::to_string(direction));
      }
      TFileRelation relation;
      relation.id = query.ID(2, "a relation ID");
      relation.name = query.Text(3);
      relation.multiplicity = query.ID(4, "a multiplicity");
      relation.association = query.ID(5, "an association");
      relation.declaringClassID = query.ID(6, "a declaring class ID");
      (direction == 0 ? cls->relations : cls->backRelations)
          .emplace(relation.id, std::move(relation));
    }
  }
}

std::uint64_t TWorldFileReader::CountObjects() const {
  TQuery query(*this, "SELECT count(*) FROM objects");
  return query.Step() ? static_cast<std::uint64_t>(query.Integer(0)) : 0;
}

// Folds the groups of one class into one entry. Rows (3, 0, 5), (3, 1, 2) and (7, 0, 1) give class
// 3 with 5 live and 2 forgotten, and class 7 with 1 live. Classes without objects get no entry.
std::vector<TClassCount> TWorldFileReader::CountObjectsByClass(
    const std::function<void()>& progress) const {
  // Declared before the query, so the handler is in place while the query is prepared and run, and
  // is removed after it is finalised.
  const TProgressScope scope(*this, progress);
  TQuery query(*this,
               "SELECT class_id, forgotten <> 0, count(*) FROM objects "
               "GROUP BY class_id, forgotten <> 0 ORDER BY class_id");
  std::vector<TClassCount> counts;
  while (query.Step()) {
    const unsigned int classID = query.ID(0, "an object's class ID");
    // Comparing with the last entry alone is enough because the rows are ordered by class; without
    // that order a class could get several entries.
    if (counts.empty() || counts.back().classID != classID) {
      counts.push_back(TClassCount());
      counts.back().classID = classID;
    }
    // Added rather than assigned: a NULL flag would form a group of its own, which reads as 0 and
    // joins the live ones.
    const auto count = static_cast<std::uint64_t>(query.Integer(2));
    (query.Integer(1) != 0 ? counts.back().forgotten : counts.back().live) +=
        count;
  }
  return counts;
}

namespace {

// The fields of an object's row, checked.
template <class Query>
TFileObject ObjectOf(const Query& query, const std::string& path) {
  // Counts on both callers selecting id, class_id, forgotten and state in this order. The state is
  // not copied: it points into the query's current row and is lost when the query steps on or
  // ends.
  TFileObject object;
  object.id = query.ID(0, "an object ID");
  object.classID = query.ID(1, "an object's class ID");
  const std::int64_t forgotten = query.Integer(2);
  if (query.Type(2) != SQLITE_INTEGER || forgotten < 0 || forgotten > 1) {
    throw TFileError(TFileError::Corrupt, path,
                     "object " + std::to_string(object.id) +
                         ": the forgotten flag is neither 0 nor 1");
  }
  object.forgotten = forgotten != 0;
  const int stateType = query.Type(3);
  if (stateType != SQLITE_NULL && stateType != SQLITE_BLOB) {
    throw TFileError(
        TFileError::Corrupt, path,
        "object " + std::to_string(object.id) + ": the state is not a blob");
  }
  // Keeps an object without a state apart from one with an empty state, whose data pointer is null
  // as well.
  object.hasState = stateType == SQLITE_BLOB;
  if (object.hasState) object.state = query.Blob(3, object.stateSize);
  return object;
}

}  // namespace

void TWorldFileReader::ForEachObject(
    const std::function<bool(const TFileObject&)>& visit,
    const std::vector<unsigned int>* classIDs, bool duplicates) const {
  if (classIDs == nullptr) {
    TQuery query(*this,
                 "SELECT id, class_id, forgotten, state FROM objects "
                 "ORDER BY id");
    bool any = false;
    unsigned int previous = 0;
    while (query.Step()) {
      const TFileObject object = ObjectOf(query, path);
      // The rows come in ascending ID: the same ID twice is a damaged file.
      if (!duplicates && any && object.id == previous) {
        throw TFileError(
            TFileError::Corrupt, path,
            "object " + std::to_string(object.id) + " has more than one row");
      }
      any = true;
      previous = object.id;
      if (!visit(object)) return;
    }
    return;
  }
  if (classIDs->empty()) return;
  // SQLite passes over the rows of classes outside the range of the wanted
  // ones; a row within it is tested by its class alone, so that the rest of
  // a row of another class is never read.
  const auto range = std::minmax_element(classIDs->begin(), classIDs->end());
  TQuery query(*this,
               "SELECT id, class_id, forgotten, state FROM objects "
               "WHERE class_id BETWEEN ?1 AND ?2 ORDER BY id");
  query.Bind(1, *range.first);
  query.Bind(2, *range.second);
  while (query.Step()) {
    if (query.Type(1) == SQLITE_INTEGER &&
        std::find(classIDs->begin(), classIDs->end(), query.Integer(1)) ==
            classIDs->end()) {
      continue;
    }
    if (!visit(ObjectOf(query, path))) return;
  }
}

// Returns false without calling `visit` when no row has the ID. As with ForEachObject, the state
// lasts only for the call.
bool TWorldFileReader::FindObject(
    unsigned int objectID,
    const std::function<void(const TFileObject&)>& visit) const {
  TQuery query(*this,
               "SELECT id, class_id, forgotten, state FROM objects "
               "WHERE id = ?1");
  query.Bind(1, objectID);
  if (!query.Step()) return false;
  visit(ObjectOf(query, path));
  return true;
}

void TWorldFileReader::FindObjects(
    const std::vector<unsigned int>& objectIDs,
    const std::function<void(const TFileObject&)>& visit) const {
  TQuery query(*this,
               "SELECT id, class_id, forgotten, state FROM objects "
               "WHERE id = ?1");
  for (const unsigned int objectID : objectIDs) {
    query.Reset();
    query.Bind(1, objectID);
    if (query.Step()) visit(ObjectOf(query, path));
  }
}

bool TWorldFileReader::HasObjectsOfClass(unsigned int classID) const {
  TQuery query(*this, "SELECT 1 FROM objects WHERE class_id = ?1 LIMIT 1");
  query.Bind(1, classID);
  return query.Step();
}

std::vector<std::pair<unsigned int, std::uint64_t>>
TWorldFileReader::FindDuplicateIDs() const {
  TQuery query(*this,
               "SELECT id, count(*) FROM objects GROUP BY id "
               "HAVING count(*) > 1 ORDER BY id");
  std::vector<std::pair<unsigned int, std::uint64_t>> duplicates;
  while (query.Step()) {
    duplicates.emplace_back(query.ID(0, "an object ID"),
                            static_cast<std::uint64_t>(query.Integer(1)));
  }
  return duplicates;
}

// SQLite answers with the single row "ok" or with one row per problem, so an empty result means it
// found none. Damage that stops the statement itself does not end up in the list: Step throws
// TFileError instead, and the problems gathered so far are lost.
std::vector<std::string> TWorldFileReader::CheckPages(
    const std::function<void()>& progress) const {
  const TProgressScope scope(*this, progress);
  std::vector<std::string> damage;
  TQuery query(*this, "PRAGMA quick_check");
  while (query.Step()) {
    std::string text = query.Text(0);
    if (text != "ok") damage.push_back(std::move(text));
  }
  return damage;
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
