// The tables of a world on a server: their definitions, the check that a
// schema holds a world this library reads, and the reading and writing of
// the world's row, its schema and its objects' rows. The rows are those of
// a world file (World/Store/Format.h, World/Store/Rows.h); the server adds
// the format marker, the journal, the ID blocks and the clients of a shared
// world. Internal to the library; not installed.
#ifndef POSTGRES_TABLES_H_
#define POSTGRES_TABLES_H_

#include <cstdint>
#include <string>

#include "Postgres/Connection.h"
#include "World/Store/Companion.h"
#include "World/Store/Rows.h"

namespace Movra {
namespace World {
namespace Postgres {

// `text`, one of the library's constant statements, with each '@' replaced
// by the connection's schema, quoted.
std::string Sql(const TConnection& connection, const char* text);

// What a schema holds.
enum class TContents {
  Nothing,  // no schema, or none of the world's tables in it
  World,    // a world of a format this library reads
  Newer,    // a world of a later format
  Foreign,  // tables of another program under the world's names
};
TContents Inspect(TConnection& connection);

// Checks that the schema holds a world this library reads, its tables and
// their columns as the format says. Throws Missing, Foreign, NewerFormat or
// Corrupt.
void CheckFormat(TConnection& connection);

// Creates the schema if it is not there and the world's tables in it, empty
// but for the format marker, dropping those of a world held there before
// (and whatever hangs on them). Inside a transaction holding the world's
// exclusive lock. Throws Foreign or NewerFormat for a schema whose tables
// are not a world's of this format or an older one.
void CreateTables(TConnection& connection);
// Drops the world's tables, and the schema when nothing else is left in it.
void DropTables(TConnection& connection);

// The world's row, with the server's own column: the generation, the ID of
// the transaction that last wrote the world's rows (a client that lost its
// connection tells by it whether the world changed meanwhile).
struct TWorldRow {
  Store::TWorldRow row;
  std::int64_t generation = 0;
};
TWorldRow ReadWorldRow(TConnection& connection);
// Replaces the world's row, in a new generation: the writing transaction's.
// Returns it.
std::int64_t WriteWorldRow(TConnection& connection,
                           const Store::TWorldRow& row);

Store::TSchema ReadSchema(TConnection& connection);
// Replaces the schema's rows.
void WriteSchema(TConnection& connection, const Store::TSchema& schema);

// Copies every object row of `rows` into the objects table (empty before),
// in pieces of about a megabyte.
void CopyObjectsIn(TConnection& connection, const TWorldFileRows& rows);

// Reads the objects table in ascending ID, one row at a time.
class TObjectScan {
 public:
  // `columns`: every column (id, class_id, forgotten, state) or only the
  // first two.
  TObjectScan(TConnection& connection, bool withStates);
  // False after the last row. Throws Corrupt for a row whose columns are
  // not what the format says.
  bool Next(Store::TObjectRow& row);

 private:
  TConnection& connection;
  TCopyReader reader;
  bool states;
};

// A column holding an ID: false unless it is an integer from 0 to 2^32 - 1.
bool ReadID(std::int64_t value, unsigned int& id);

}  // namespace Postgres
}  // namespace World
}  // namespace Movra

#endif  // POSTGRES_TABLES_H_
