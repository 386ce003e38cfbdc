#include "World/Store/Database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "World/Store/SqliteFile.h"

namespace Movra {
namespace World {
namespace Store {

// Ends with a null pointer, which is where CreateTables stops. The statements have no IF NOT
// EXISTS, so old tables must be dropped first. The nullable columns carry meaning: a class without
// a parent, an attribute whose name is not known. The world table has no key, so its single row is
// kept by WriteWorldRow and checked by ReadWorldRow.
const char* const kSchema[] = {
    "CREATE TABLE world("
    "id INTEGER NOT NULL, "
    "last_object_id INTEGER NOT NULL)",
    "CREATE TABLE classes("
    "id INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "parent_id INTEGER)",
    "CREATE TABLE attributes("
    "class_id INTEGER NOT NULL, "
    "id INTEGER NOT NULL, "
    "name TEXT, "
    "type_id INTEGER NOT NULL, "
    "type_name TEXT, "
    "capacity INTEGER NOT NULL, "
    "PRIMARY KEY (class_id, id)) WITHOUT ROWID",
    "CREATE TABLE relations("
    "class_id INTEGER NOT NULL, "
    "direction INTEGER NOT NULL, "
    "id INTEGER NOT NULL, "
    "name TEXT NOT NULL, "
    "multiplicity INTEGER NOT NULL, "
    "association INTEGER NOT NULL, "
    "declaring_class_id INTEGER NOT NULL, "
    "PRIMARY KEY (class_id, direction, id)) WITHOUT ROWID",
    "CREATE TABLE objects("
    "id INTEGER PRIMARY KEY, "
    "class_id INTEGER NOT NULL, "
    "forgotten INTEGER NOT NULL, "
    "state BLOB)",
    nullptr};

namespace {

// Works on the text alone: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the
// result can go straight to stat.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xFF
// is 10, SQLITE_IOERR. Switching on that byte files extended codes under their family, and a code
// not listed becomes Failed.
TWorldFileError::TCause CauseOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TWorldFileError::Locked;
    case SQLITE_FULL:
      return TWorldFileError::DiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
      return TWorldFileError::Corrupt;
    case SQLITE_NOTADB:
      return TWorldFileError::Foreign;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return TWorldFileError::Unreadable;
    case SQLITE_READONLY:
      return TWorldFileError::Unwritable;
    case SQLITE_IOERR:
      // Here the whole code matters, since the primary one does not tell a failed read from a
      // failed write. It needs a connection that returns extended codes.
      if (code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ) {
        return TWorldFileError::Unreadable;
      }
      return TWorldFileError::Failed;
    default:
      return TWorldFileError::Failed;
  }
}

// Compares device and inode, so two spellings, a symbolic link or a hard link of one file count as
// the same. A path that cannot be examined gives false, also when both strings are equal.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
    return false;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ---------------------------------------------------------------- TDatabase

TDatabase::TDatabase(const std::string& name, TMode mode, int lockWaitMs)
    : path(name), writing(mode == kCreate) {
  if (path.empty()) {
    throw TWorldFileError(TWorldFileError::Missing, path, "no file name");
  }
  // The system would read the name only up to the zero: another file.
  if (path.find('\0') != std::string::npos) {
    throw TWorldFileError(TWorldFileError::Missing, path,
                          "the file name holds a zero byte");
  }
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && mode != kCreate) {
    throw TWorldFileError(errno == ENOENT || errno == ENOTDIR
                              ? TWorldFileError::Missing
                              : TWorldFileError::Unreadable,
                          path, std::strerror(errno));
  }
  if (exists && !S_ISREG(info.st_mode)) {
    throw TWorldFileError(
        mode == kCreate ? TWorldFileError::Unwritable
                        : TWorldFileError::Unreadable,
        path, S_ISDIR(info.st_mode) ? "a directory" : "not a regular file");
  }
  if (!exists && ::stat(Parent(path).c_str(), &info) != 0) {
    throw TWorldFileError(TWorldFileError::Missing, path,
                          "the directory does not exist");
  }
  if (!exists && ::access(Parent(path).c_str(), W_OK | X_OK) != 0) {
    throw TWorldFileError(TWorldFileError::Unwritable, path,
                          std::string("the directory cannot be written: ") +
                              std::strerror(errno));
  }
  const int flags =
      (mode == kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
      (mode == kCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX |
      SQLITE_OPEN_EXRESCODE;
  const int code =
      sqlite3_open_v2(SqliteFileName(path).c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
    std::string detail =
        db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close(db);
    db = nullptr;
    if ((code & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
    TWorldFileError::TCause cause = CauseOf(code);
    if (mode == kCreate && cause == TWorldFileError::Unreadable) {
      cause = TWorldFileError::Unwritable;
    } else if (error == EACCES || error == EPERM || error == EROFS) {
      cause = mode == kCreate ? TWorldFileError::Unwritable
                              : TWorldFileError::Unreadable;
    }
    if (error != 0) detail += std::string(": ") + std::strerror(error);
    throw TWorldFileError(cause, path, "cannot open: " + detail);
  }
  Configure();
  SetLockWait(lockWaitMs);
  if (mode == kReadOnly) ExecuteQuietly("PRAGMA query_only = ON");
}

TDatabase::TDatabase(const std::string& name, const void* data,
                     std::size_t size)
    : path(name), inMemory(true) {
  const int code = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
    throw std::bad_alloc();
  }
  Configure();
  // Null data leaves an ordinary empty database that can be written. Data that is not null with
  // size 0 is an image without bytes, which CheckFormat refuses for reading as an empty file.
  if (data != nullptr) {
    image = static_cast<const unsigned char*>(data);
    imageSize = size;
    // SQLite only reads the image (SQLITE_DESERIALIZE_READONLY): the cast
    // away from const writes nothing.
    static unsigned char none = 0;
    // An empty image still needs an address to pass, so a static byte stands in; the size of 0
    // keeps it from being read.
    unsigned char* bytes =
        size != 0 ? const_cast<unsigned char*>(image) : &none;
    const int result = sqlite3_deserialize(
        db, "main", bytes, static_cast<sqlite3_int64>(size),
        static_cast<sqlite3_int64>(size), SQLITE_DESERIALIZE_READONLY);
    if (result != SQLITE_OK) Fail(result, "cannot read the image");
  }
}

TDatabase::TDatabase(const std::string& name, std::nullptr_t) : path(name) {
  // An empty name is SQLite's private temporary database on disk.
  const int code = sqlite3_open_v2(
      "", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
    throw TWorldFileError(CauseOf(code), path,
                          "cannot open a scratch database");
  }
  Configure();
  // The content ends with the connection, so nothing has to survive a crash: the journal can stay
  // in memory and no write waits for the disk. A negative cache size counts KiB, so -4096 allows
  // about 4 MiB.
  Execute(
      "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; "
      "PRAGMA cache_size = -4096");
}

TDatabase::~TDatabase() { sqlite3_close(db); }

void TDatabase::Configure() { TreatFileAsData(db, kBusyTimeoutMs); }

void TDatabase::SetLockWait(int lockWaitMs) {
  sqlite3_busy_timeout(db, lockWaitMs > 0 ? lockWaitMs : 0);
}

// A file opened for reading and writing falls back to read-only when the system does not allow
// writes, so this is asked of SQLite and not derived from the mode.
bool TDatabase::IsReadOnly() const {
  return sqlite3_db_readonly(db, "main") == 1;
}

// Takes several statements separated by semicolons and stops at the first that fails. The earlier
// ones stay in effect unless a transaction around them is rolled back.
void TDatabase::Execute(const char* sql) {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Fail(code, "cannot run \"" + std::string(sql) + "\"");
}

void TDatabase::ExecuteQuietly(const char* sql) noexcept {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void TDatabase::Fail(int code, const std::string& what) const {
  if (code == SQLITE_READONLY_ROLLBACK) {
    throw TWorldFileError(TWorldFileError::Unreadable, path,
                          "a save was cut short: its journal beside the file "
                          "waits to be rolled back, which the next program "
                          "to open the file for writing will do");
  }
  // SQLite also runs out of memory on the sizes a damaged file claims, so
  // this is an error of the file's, not std::bad_alloc.
  TWorldFileError::TCause cause = CauseOf(code);
  if (writing && cause == TWorldFileError::Unreadable &&
      (code & 0xFF) != SQLITE_IOERR) {
    // The file or its journal cannot be opened for writing.
    cause = TWorldFileError::Unwritable;
  }
  std::string detail = what + " (" + sqlite3_errmsg(db) + ")";
  const int error = sqlite3_system_errno(db);
  if ((code & 0xFF) == SQLITE_IOERR && error != 0) {
    if (error == ENOSPC
#ifdef EDQUOT
        || error == EDQUOT
#endif
    ) {
      cause = TWorldFileError::DiskFull;
    }
    detail += std::string(": ") + std::strerror(error);
  }
  if (cause == TWorldFileError::Corrupt || cause == TWorldFileError::Foreign ||
      code == SQLITE_IOERR_SHORT_READ) {
    // A file cut short reads as damaged pages: say what it is.
    CheckLength();
  }
  throw TWorldFileError(cause, path, detail);
}

void TDatabase::Fail(TWorldFileError::TCause cause,
                     const std::string& what) const {
  // CheckLength throws Truncated itself if the length is wrong. When it returns, the cause the
  // caller gave stands.
  if (cause == TWorldFileError::Corrupt) CheckLength();
  throw TWorldFileError(cause, path, what);
}

void TDatabase::CheckLength() const {
  unsigned char header[100] = {};
  std::size_t read = 0;
  std::size_t size = 0;
  if (inMemory) {
    if (image == nullptr) return;
    size = imageSize;
    read = size < sizeof header ? size : sizeof header;
    std::memcpy(header, image, read);
  } else {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return;
    size = static_cast<std::size_t>(info.st_size);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    read = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
  }
  if (size == 0) return;  // an empty file is an empty database to SQLite
  // A page size SQLite does not know is left to SQLite to refuse.
  const TSqliteHeader said = TSqliteHeader::Read(header, read, size);
  switch (said.verdict) {
    case TSqliteHeader::NotSqlite:
      throw TWorldFileError(TWorldFileError::Foreign, path,
                            "not an SQLite database");
    case TSqliteHeader::CutInHeader:
      throw TWorldFileError(TWorldFileError::Truncated, path,
                            "the file ends inside its header (" +
                                std::to_string(size) +
                                (size == 1 ? " byte)" : " bytes)"));
    case TSqliteHeader::CutInPage:
      throw TWorldFileError(
          TWorldFileError::Truncated, path,
          "the file ends inside a page (" + std::to_string(size) + " bytes)");
    case TSqliteHeader::ShorterThanSaid:
      throw TWorldFileError(TWorldFileError::Truncated, path,
                            "the file has " + std::to_string(size) +
                                " bytes, its header says " +
                                std::to_string(said.expected));
    default:
      return;
  }
}

void TDatabase::CheckFormat(bool forSave) {
  std::int64_t tables = 0;
  {
    TStatement count(*this, "SELECT count(*) FROM sqlite_master");
    if (count.Step()) tables = count.Integer(0);
  }
  CheckLength();
  std::int64_t application = 0;
  std::int64_t version = 0;
  {
    TStatement query(*this, "PRAGMA application_id");
    if (query.Step()) application = query.Integer(0);
  }
  {
    TStatement query(*this, "PRAGMA user_version");
    if (query.Step()) version = query.Integer(0);
  }
  if (application == 0 && version == 0 && tables == 0) {
    if (forSave) return;
    struct stat info;
    const bool noBytes =
        inMemory ? imageSize == 0
                 : ::stat(path.c_str(), &info) == 0 && info.st_size == 0;
    if (noBytes) {
      throw TWorldFileError(TWorldFileError::Truncated, path,
                            "the file is empty");
    }
    throw TWorldFileError(TWorldFileError::Foreign, path,
                          "an SQLite database without world tables");
  }
  if (application != TWorldFile::kApplicationID) {
    Fail(TWorldFileError::Foreign,
         "an SQLite database of another program (application_id " +
             std::to_string(application) + ")");
  }
  if (version > TWorldFile::kFormatVersion) {
    Fail(TWorldFileError::NewerFormat,
         "format version " + std::to_string(version) +
             ", this library reads up to " +
             std::to_string(TWorldFile::kFormatVersion));
  }
  if (version < 1 && !forSave) {
    Fail(TWorldFileError::Corrupt, "format version " + std::to_string(version));
  }
  if (forSave) return;
  TStatement type(*this, "SELECT type FROM sqlite_master WHERE name = ?1");
  for (const TWorldTable& table : kWorldTables) {
    type.Bind(1, std::string(table.name));
    const bool found = type.Step() && type.Text(0) == "table";
    type.Reset();
    if (!found) {
      Fail(TWorldFileError::Corrupt,
           "the table \"" + std::string(table.name) + "\" is missing");
    }
  }
  for (const TWorldTable& table : kWorldTables) {
    sqlite3_stmt* statement = nullptr;
    const int code =
        sqlite3_prepare_v2(db, table.columns, -1, &statement, nullptr);
    sqlite3_finalize(statement);
    if (code == SQLITE_ERROR) {
      Fail(TWorldFileError::Corrupt,
           std::string("a table lacks a column (") + sqlite3_errmsg(db) + ")");
    }
    if (code != SQLITE_OK) Fail(code, "cannot read the schema");
  }
}

std::string TDatabase::Serialize() {
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  if (bytes == nullptr) {
    if (size == 0) return std::string();
    throw std::bad_alloc();
  }
  std::string result;
  // The buffer belongs to SQLite and must be freed on both ways out, also when the string cannot
  // get its memory.
  try {
    result.assign(reinterpret_cast<const char*>(bytes),
                  static_cast<std::size_t>(size));
  } catch (...) {
    sqlite3_free(bytes);
    throw;
  }
  sqlite3_free(bytes);
  return result;
}

// --------------------------------------------------------------- TStatement

TStatement::TStatement(TDatabase& owner, const char* sql) : database(owner) {
  // The persistent flag tells SQLite that the statement will be kept and reused, so it spares the
  // connection's small pool of fast memory.
  const int code = sqlite3_prepare_v3(
      database.Get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
    database.Fail(code, "cannot prepare \"" + std::string(sql) + "\"");
  }
}

TStatement::~TStatement() { sqlite3_finalize(statement); }

void TStatement::Bind(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(statement, index, value);
  if (code != SQLITE_OK) database.Fail(code, "cannot bind a value");
}

void TStatement::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be passed.
  const int code =
      sqlite3_bind_text(statement, index, text.data(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) database.Fail(code, "cannot bind a text");
}

void TStatement::BindBlob(int index, const void* data, std::size_t size) {
  static const char none = 0;
  // A null pointer would bind NULL instead of an empty blob, so size 0 passes the address of a
  // static byte. The bytes are not copied.
  const int code =
      sqlite3_bind_blob64(statement, index, size != 0 ? data : &none,
                          static_cast<sqlite3_uint64>(size), SQLITE_STATIC);
  if (code != SQLITE_OK) database.Fail(code, "cannot bind a state");
}

void TStatement::BindNull(int index) {
  const int code = sqlite3_bind_null(statement, index);
  if (code != SQLITE_OK) database.Fail(code, "cannot bind a value");
}

bool TStatement::Step() {
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Resets before throwing, so the failed statement does not stay active and hold its lock. The
  // bindings are kept here, unlike in Reset.
  sqlite3_reset(statement);
  database.Fail(code,
                "cannot run \"" + std::string(sqlite3_sql(statement)) + "\"");
}

void TStatement::Run() {
  while (Step()) {
  }
  Reset();
}

// Resetting alone keeps the old values. Clearing them drops the pointer BindBlob left and makes a
// parameter that is not bound again NULL.
void TStatement::Reset() {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

std::string TStatement::Text(int column) const {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. NULL becomes an empty string, and zero bytes inside the text are kept.
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  return std::string(
      reinterpret_cast<const char*>(text),
      static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

const void* TStatement::Blob(int column, std::size_t& size) const {
  // For an empty blob SQLite returns null with size 0, the same as for NULL; IsNull tells them
  // apart.
  const void* data = sqlite3_column_blob(statement, column);
  size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return data;
}

// ------------------------------------------------------------- TTransaction

TTransaction::TTransaction(TDatabase& owner, const char* begin)
    : database(owner) {
  database.Execute(begin);
}

TTransaction::~TTransaction() {
  // After some errors, such as a full disk, SQLite may already have rolled back and returned to
  // autocommit, and a second ROLLBACK would fail. Errors are swallowed because a destructor must
  // not throw.
  if (open && sqlite3_get_autocommit(database.Get()) == 0) {
    database.ExecuteQuietly("ROLLBACK");
  }
}

void TTransaction::Commit() {
  database.Execute("COMMIT");
  // Reached only if COMMIT succeeded. If it throws, for instance on a lock, the transaction still
  // counts as open and the destructor rolls it back.
  open = false;
}

}  // namespace Store
}  // namespace World
}  // namespace Movra
