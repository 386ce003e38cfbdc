// What the store library and the inspector both know of an SQLite file: how
// a path is handed to SQLite so that it always names a file, what the
// 100-byte header says of the file's length, which tables and columns a
// world file has, and how a connection to a file is set up so that the file
// is only ever data. Internal to the project; not
// installed.
#ifndef WORLD_STORE_SQLITEFILE_H_
#define WORLD_STORE_SQLITEFILE_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Movra {
namespace World {
namespace Store {

// SQLite takes an empty name, ":memory:" and (with URIs on, as Debian builds
// it) a name that starts with "file:" for something other than a file: such
// relative names get a "./" in front, so that a path always names a file.
inline std::string SqliteFileName(const std::string& path) {
  if (path.empty() || path[0] == ':' || path.compare(0, 5, "file:") == 0) {
    return "./" + path;
  }
  return path;
}

// The size of an SQLite file's header.
constexpr std::size_t kSqliteHeaderSize = 100;

// What the header of a file of `size` bytes, of which `read` bytes are at
// `header`, says.
struct TSqliteHeader {
  enum TVerdict {
    Whole,            // a database whose length fits its header
    NotSqlite,        // the first bytes are not SQLite's magic string
    CutInHeader,      // SQLite's magic, but the file ends inside the header
    BadPageSize,      // no valid page size
    CutInPage,        // the file ends inside a page
    ShorterThanSaid,  // shorter than the page count in the header says
  };
  TVerdict verdict = Whole;
  std::uint64_t expected = 0;  // for ShorterThanSaid: the length it says

  static TSqliteHeader Read(const unsigned char* header, std::size_t read,
                            std::uint64_t size) {
    static const unsigned char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e',
                                             ' ', 'f', 'o', 'r', 'm', 'a',
                                             't', ' ', '3', 0};
    TSqliteHeader result;
    if (std::memcmp(header, kMagic, read < 16 ? read : 16) != 0 || read == 0) {
      result.verdict = NotSqlite;
    } else if (read < kSqliteHeaderSize) {
      result.verdict = CutInHeader;
    } else {
      std::uint32_t pageSize = BigEndian(header + 16, 2);
      if (pageSize == 1) pageSize = 65536;
      // The page count in the header is valid when its version matches the
      // change counter; otherwise SQLite goes by the file's length.
      const std::uint32_t pages = BigEndian(header + 28, 4);
      if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        result.verdict = BadPageSize;
      } else if (pages != 0 &&
                 BigEndian(header + 92, 4) == BigEndian(header + 24, 4)) {
        result.expected = static_cast<std::uint64_t>(pages) * pageSize;
        if (size < result.expected) result.verdict = ShorterThanSaid;
      } else if (size % pageSize != 0) {
        result.verdict = CutInPage;
      }
    }
    return result;
  }

 private:
  static std::uint32_t BigEndian(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
  }
};

// The tables of a world file (format version 1), in the order they are
// created, each with a query of the columns every reader relies on:
// preparing it fails when the table or a column is missing.
struct TWorldTable {
  const char* name;
  const char* columns;
};
constexpr TWorldTable kWorldTables[] = {
    {"world", "SELECT id, last_object_id FROM world"},
    {"classes", "SELECT id, name, parent_id FROM classes"},
    {"attributes",
     "SELECT class_id, id, name, type_id, type_name, capacity FROM "
     "attributes"},
    {"relations",
     "SELECT class_id, direction, id, name, multiplicity, association, "
     "declaring_class_id FROM relations"},
    {"objects", "SELECT id, class_id, forgotten, state FROM objects"},
};

// Sets up a connection just opened: extended result codes, a wait of
// `busyMs` for a lock, and a file that is data, never code: none of its
// triggers or views runs, no function it names is trusted, the schema
// cannot be changed behind the connection's back, no extension loads, and
// every cell is checked as it is read.
inline void TreatFileAsData(sqlite3* db, int busyMs) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
}

}  // namespace Store
}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_SQLITEFILE_H_
