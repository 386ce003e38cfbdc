// The SQLite plumbing of the world files: a connection and a prepared
// statement that finalise themselves, the mapping of SQLite's errors to the
// causes of TWorldFileError, and the format's schema. Internal to the store
// library; not installed.
#ifndef WORLD_STORE_DATABASE_H_
#define WORLD_STORE_DATABASE_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "World/Store/Store.h"

namespace Movra {
namespace World {
namespace Store {

// How long a connection waits for another one's lock before it gives up with
// Locked, unless TWorldFileOptions say otherwise.
constexpr int kBusyTimeoutMs = 250;

// The tables of format version 1, in the order they are created. The README
// describes each column.
extern const char* const kSchema[];

// A connection to one database file (or to an image in memory). Every
// failure throws TWorldFileError naming `path`, the file as the caller named
// it.
class TDatabase {
 public:
  enum TMode { kRead, kWrite, kCreate, kReadOnly };

  // Opens the file at `path` (kRead, kWrite and kReadOnly need it to exist;
  // kRead is read-write too when the file allows it, so that SQLite can roll
  // back a journal left by a crash). kReadOnly writes no byte of the file,
  // its journal or its directory: a journal left by a crash stays, and the
  // first read fails with Unreadable. Sets the connection up: defensive
  // mode, no triggers or views, a wait of `lockWaitMs` for another
  // connection's lock. A kCreate connection is writing from the start (see
  // SetWriting).
  TDatabase(const std::string& path, TMode mode,
            int lockWaitMs = kBusyTimeoutMs);
  // A private database in memory, or one holding the `size` bytes at `data`
  // (read only; the bytes must outlive the connection). `name` stands for
  // the file in errors.
  TDatabase(const std::string& name, const void* data, std::size_t size);
  // A private scratch database on disk, deleted when it is closed.
  explicit TDatabase(const std::string& name, std::nullptr_t);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  sqlite3* Get() const { return db; }
  const std::string& GetPath() const { return path; }
  bool IsReadOnly() const;

  // The wait for another connection's lock, in milliseconds (0 or less: none).
  void SetLockWait(int lockWaitMs);
  // While writing, a file or journal that cannot be opened or created is
  // Unwritable rather than Unreadable.
  void SetWriting(bool on) { writing = on; }

  // Runs statements without results.
  void Execute(const char* sql);
  // Runs statements and swallows any error (for ROLLBACK on a failure path).
  void ExecuteQuietly(const char* sql) noexcept;

  // The error of the latest call on this connection that returned `code`.
  [[noreturn]] void Fail(int code, const std::string& what) const;
  [[noreturn]] void Fail(TWorldFileError::TCause cause,
                         const std::string& what) const;

  // Checks that the database is a world file this library reads: the
  // header and the file's length, the format marker and version and, unless
  // `forSave` (a save replaces the tables), the tables and their columns.
  // Throws Truncated, Corrupt, Foreign or NewerFormat. A database with no
  // table at all and no marker (a new or empty file) passes for `forSave`;
  // for reading it is Truncated when the file or image has no byte, Foreign
  // otherwise.
  void CheckFormat(bool forSave);

  // The bytes of the database (SaveImage).
  std::string Serialize();

 private:
  void Configure();
  // Reads the header of the file or image and throws Truncated when it is
  // shorter than the header says.
  void CheckLength() const;

  sqlite3* db = nullptr;
  std::string path;
  // The image of a database in memory, if any (CheckLength reads it).
  const unsigned char* image = nullptr;
  std::size_t imageSize = 0;
  bool inMemory = false;
  bool writing = false;
};

// Marks a connection as writing for the life of the scope.
class TWriting {
 public:
  explicit TWriting(TDatabase& database) : db(database) { db.SetWriting(true); }
  ~TWriting() { db.SetWriting(false); }
  TWriting(const TWriting&) = delete;
  TWriting& operator=(const TWriting&) = delete;

 private:
  TDatabase& db;
};

// A prepared statement, reset after each use. Column and parameter indexes
// are SQLite's: parameters from 1, columns from 0.
class TStatement {
 public:
  TStatement(TDatabase& database, const char* sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(int index, std::int64_t value);
  void Bind(int index, const std::string& text);
  // The blob must stay valid until the statement is reset.
  void BindBlob(int index, const void* data, std::size_t size);
  void BindNull(int index);

  // True when a row is there; false when the statement is done. Throws on an
  // error.
  bool Step();
  // Runs a statement without results to its end and resets it.
  void Run();
  void Reset();

  std::int64_t Integer(int column) const {
    return sqlite3_column_int64(statement, column);
  }
  bool IsNull(int column) const {
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
  }
  int Type(int column) const { return sqlite3_column_type(statement, column); }
  // The value of a column, valid until the next step or reset: reading a
  // row's columns through their values costs less than a call per column
  // and question.
  sqlite3_value* Value(int column) const {
    return sqlite3_column_value(statement, column);
  }
  std::string Text(int column) const;
  // The blob of a column: valid until the next step or reset.
  const void* Blob(int column, std::size_t& size) const;

 private:
  TDatabase& database;
  sqlite3_stmt* statement = nullptr;
};

// Ends an open transaction with ROLLBACK unless Commit was called.
class TTransaction {
 public:
  TTransaction(TDatabase& database, const char* begin);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TDatabase& database;
  bool open = true;
};

// The cause of TWorldFileError for an SQLite result code.
TWorldFileError::TCause CauseOf(int code);

// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace Store
}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_DATABASE_H_
