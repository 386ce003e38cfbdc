#include "Postgres/Tables.h"

#include <set>
#include <utility>

namespace Movra {
namespace World {
namespace Postgres {

namespace {

using TCause = TWorldDatabaseError::TCause;

// The world's tables, in the order they are created. The first six hold a
// world file's rows (and the format marker); the last three serve the
// clients that share the world.
const char* const kTables[] = {
    "format",  "world",   "classes",   "attributes", "relations",
    "objects", "journal", "id_blocks", "clients",
};

const char* const kCreate[] = {
    "CREATE TABLE @.format("
    "application_id integer NOT NULL, "
    "version integer NOT NULL)",
    "CREATE TABLE @.world("
    "id bigint NOT NULL, "
    "last_object_id bigint NOT NULL, "
    "generation bigint NOT NULL DEFAULT 0, "
    "checkpoint bigint NOT NULL DEFAULT 0)",
    "CREATE TABLE @.classes("
    "id bigint PRIMARY KEY, "
    "name text NOT NULL, "
    "parent_id bigint)",
    "CREATE TABLE @.attributes("
    "class_id bigint NOT NULL, "
    "id bigint NOT NULL, "
    "name text, "
    "type_id bigint NOT NULL, "
    "type_name text, "
    "capacity bigint NOT NULL, "
    "PRIMARY KEY (class_id, id))",
    "CREATE TABLE @.relations("
    "class_id bigint NOT NULL, "
    "direction bigint NOT NULL, "
    "id bigint NOT NULL, "
    "name text NOT NULL, "
    "multiplicity bigint NOT NULL, "
    "association bigint NOT NULL, "
    "declaring_class_id bigint NOT NULL, "
    "PRIMARY KEY (class_id, direction, id))",
    "CREATE TABLE @.objects("
    "id bigint PRIMARY KEY, "
    "class_id bigint NOT NULL, "
    "forgotten smallint NOT NULL, "
    "state bytea)",
    // One row per step a client appended: `seq` orders the journal, and a
    // client's own (client, step) makes an append that is sent again after
    // a lost connection land once.
    "CREATE TABLE @.journal("
    "seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "client bigint NOT NULL, "
    "step bigint NOT NULL, "
    "changes bytea NOT NULL, "
    "committed_at timestamptz NOT NULL DEFAULT now(), "
    "UNIQUE (client, step))",
    // The blocks of object IDs that clients reserved for the objects they
    // create.
    "CREATE TABLE @.id_blocks("
    "first_id bigint PRIMARY KEY, "
    "last_id bigint NOT NULL, "
    "client bigint NOT NULL, "
    "CHECK (first_id <= last_id))",
    "CREATE TABLE @.clients("
    "id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "applied bigint NOT NULL DEFAULT 0, "
    "joined_at timestamptz NOT NULL DEFAULT now())",
};

// A query of the columns every reader relies on, per table: it fails when
// a table or a column is missing.
const char kColumns[] =
    "SELECT application_id, version FROM @.format LIMIT 0; "
    "SELECT id, last_object_id, generation, checkpoint FROM @.world LIMIT 0; "
    "SELECT id, name, parent_id FROM @.classes LIMIT 0; "
    "SELECT class_id, id, name, type_id, type_name, capacity "
    "FROM @.attributes LIMIT 0; "
    "SELECT class_id, direction, id, name, multiplicity, association, "
    "declaring_class_id FROM @.relations LIMIT 0; "
    "SELECT id, class_id, forgotten, state FROM @.objects LIMIT 0; "
    "SELECT seq, client, step, changes FROM @.journal LIMIT 0; "
    "SELECT first_id, last_id, client FROM @.id_blocks LIMIT 0; "
    "SELECT id, applied FROM @.clients LIMIT 0";

// Rows of COPY data gathered before they go to the server.
constexpr std::size_t kCopyBatch = 1 << 20;

std::int64_t Big(unsigned int value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::string Sql(const TConnection& connection, const char* text) {
  std::string sql;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '@') {
      sql += connection.GetQuoted();
    } else {
      sql += *at;
    }
  }
  return sql;
}

bool ReadID(std::int64_t value, unsigned int& id) {
  if (value < 0 || value > 0xFFFFFFFFll) return false;
  id = static_cast<unsigned int>(value);
  return true;
}

TContents Inspect(TConnection& connection) {
  TResult tables = connection.Execute(
      "SELECT c.relname FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = $1 AND c.relname IN ('format', 'world', 'classes', "
      "'attributes', 'relations', 'objects', 'journal', 'id_blocks', "
      "'clients')",
      TParams().Text(connection.GetSchema()));
  std::set<std::string> names;
  for (int i = 0; i < tables.Rows(); ++i) names.insert(tables.Text(i, 0));
  if (names.empty()) return TContents::Nothing;
  if (names.count("format") == 0) return TContents::Foreign;
  TResult marker = connection.Execute(
      Sql(connection,
          "SELECT application_id::bigint, version::bigint FROM @.format"),
      TParams());
  if (marker.Rows() != 1 || marker.IsNull(0, 0) || marker.IsNull(0, 1) ||
      marker.Integer(0, 0) != TWorldFile::kApplicationID) {
    return TContents::Foreign;
  }
  if (marker.Integer(0, 1) > TWorldDatabase::kFormatVersion) {
    return TContents::Newer;
  }
  return TContents::World;
}

void CheckFormat(TConnection& connection) {
  TResult format;
  {
    TResult schema = connection.Execute(
        "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1",
        TParams().Text(connection.GetSchema()));
    if (schema.Rows() == 0) {
      connection.Fail(
          TWorldDatabaseError::Missing,
          "the database has no schema \"" + connection.GetSchema() + "\"");
    }
  }
  switch (Inspect(connection)) {
    case TContents::Nothing:
      connection.Fail(TWorldDatabaseError::Missing,
                      "the schema holds no world");
    case TContents::Foreign:
      connection.Fail(TWorldDatabaseError::Foreign,
                      "the schema's tables are not a world's");
    case TContents::Newer:
      connection.Fail(TWorldDatabaseError::NewerFormat,
                      "the world is of a later format version than " +
                          std::to_string(TWorldDatabase::kFormatVersion));
    case TContents::World:
      break;
  }
  TResult version = connection.Execute(
      Sql(connection, "SELECT version::bigint FROM @.format"), TParams());
  if (version.Integer(0, 0) < 1) {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "the format table holds an invalid version");
  }
  try {
    connection.Execute(Sql(connection, kColumns));
  } catch (const TWorldDatabaseError& error) {
    if (error.GetCause() == TWorldDatabaseError::Lost) throw;
    connection.Fail(
        TWorldDatabaseError::Corrupt,
        "a table or a column of the world is missing: " + error.GetDetail(),
        error.GetSqlState());
  }
}

void CreateTables(TConnection& connection) {
  switch (Inspect(connection)) {
    case TContents::Foreign:
      connection.Fail(TWorldDatabaseError::Foreign,
                      "the schema holds tables of another program under the "
                      "world's names");
    case TContents::Newer:
      connection.Fail(TWorldDatabaseError::NewerFormat,
                      "the schema holds a world of a later format version");
    case TContents::World:
      DropTables(connection);
      break;
    case TContents::Nothing:
      break;
  }
  connection.Execute(Sql(connection, "CREATE SCHEMA IF NOT EXISTS @"));
  std::string sql;
  for (const char* table : kCreate) {
    sql += Sql(connection, table);
    sql += "; ";
  }
  connection.Execute(sql);
  connection.Execute(Sql(connection,
                         "INSERT INTO @.format(application_id, version) "
                         "VALUES ($1, $2)"),
                     TParams()
                         .Int4(TWorldFile::kApplicationID)
                         .Int4(TWorldDatabase::kFormatVersion));
}

void DropTables(TConnection& connection) {
  std::string sql = "DROP TABLE IF EXISTS ";
  bool first = true;
  for (const char* table : kTables) {
    if (!first) sql += ", ";
    first = false;
    // The names are this library's own constants.
    sql += Sql(connection, "@.");
    sql += table;
  }
  connection.Execute(sql + " CASCADE");
  TResult left = connection.Execute(
      "SELECT 1 FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = $1 LIMIT 1",
      TParams().Text(connection.GetSchema()));
  if (left.Rows() == 0) {
    // RESTRICT: a schema that holds anything else (functions, types) stays.
    TResult other = connection.Execute(
        "SELECT 1 FROM pg_catalog.pg_proc p "
        "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = $1 UNION ALL "
        "SELECT 1 FROM pg_catalog.pg_type t "
        "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
        "WHERE n.nspname = $1 LIMIT 1",
        TParams().Text(connection.GetSchema()));
    if (other.Rows() == 0) {
      connection.Execute(Sql(connection, "DROP SCHEMA IF EXISTS @ RESTRICT"));
    }
  }
}

TWorldRow ReadWorldRow(TConnection& connection) {
  TResult rows = connection.Execute(
      Sql(connection, "SELECT id, last_object_id, generation FROM @.world"),
      TParams());
  TWorldRow row;
  if (rows.Rows() != 1 || rows.IsNull(0, 0) || rows.IsNull(0, 1) ||
      !ReadID(rows.Integer(0, 0), row.row.worldID) ||
      !ReadID(rows.Integer(0, 1), row.row.lastObjectID)) {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "the world table does not hold one valid row");
  }
  row.generation = rows.Integer(0, 2);
  return row;
}

std::int64_t WriteWorldRow(TConnection& connection,
                           const Store::TWorldRow& row) {
  connection.Execute(Sql(connection, "DELETE FROM @.world"));
  TResult generation = connection.Execute(
      Sql(connection,
          "INSERT INTO @.world(id, last_object_id, generation) "
          "VALUES ($1, $2, pg_catalog.txid_current()) RETURNING generation"),
      TParams().Int8(Big(row.worldID)).Int8(Big(row.lastObjectID)));
  return generation.Integer(0, 0);
}

Store::TSchema ReadSchema(TConnection& connection) {
  Store::TSchema schema;
  auto corrupt = [&](const char* what) {
    connection.Fail(TWorldDatabaseError::Corrupt, what);
  };
  {
    TResult rows = connection.Execute(
        Sql(connection, "SELECT id, name, parent_id FROM @.classes"),
        TParams());
    for (int i = 0; i < rows.Rows(); ++i) {
      unsigned int id = 0;
      Store::TSchemaClass entry;
      if (!ReadID(rows.Integer(i, 0), id) ||
          (!rows.IsNull(i, 2) && !ReadID(rows.Integer(i, 2), entry.parentID))) {
        corrupt("a class row with an invalid ID");
      }
      entry.hasParent = !rows.IsNull(i, 2);
      entry.name = rows.Text(i, 1);
      schema[id] = std::move(entry);
    }
  }
  {
    TResult rows = connection.Execute(
        Sql(connection,
            "SELECT class_id, id, name, type_id, type_name, capacity "
            "FROM @.attributes"),
        TParams());
    for (int i = 0; i < rows.Rows(); ++i) {
      unsigned int classID = 0, id = 0;
      Store::TSchemaAttribute row;
      if (!ReadID(rows.Integer(i, 0), classID) ||
          !ReadID(rows.Integer(i, 1), id) ||
          !ReadID(rows.Integer(i, 3), row.typeID) ||
          !ReadID(rows.Integer(i, 5), row.capacity)) {
        corrupt("an attribute row with an invalid number");
      }
      row.named = !rows.IsNull(i, 2);
      row.name = rows.Text(i, 2);
      row.typeName = rows.Text(i, 4);
      schema[classID].attributes[id] = std::move(row);
    }
  }
  {
    TResult rows = connection.Execute(
        Sql(connection,
            "SELECT class_id, direction, id, name, multiplicity, "
            "association, declaring_class_id FROM @.relations"),
        TParams());
    for (int i = 0; i < rows.Rows(); ++i) {
      unsigned int classID = 0, direction = 0, id = 0;
      Store::TSchemaRelation row;
      if (!ReadID(rows.Integer(i, 0), classID) ||
          !ReadID(rows.Integer(i, 1), direction) ||
          !ReadID(rows.Integer(i, 2), id) ||
          !ReadID(rows.Integer(i, 4), row.multiplicity) ||
          !ReadID(rows.Integer(i, 5), row.association) ||
          !ReadID(rows.Integer(i, 6), row.declaringClassID) || direction > 1) {
        corrupt("a relation row with an invalid number");
      }
      row.name = rows.Text(i, 3);
      schema[classID].relations[std::make_pair(direction, id)] = std::move(row);
    }
  }
  return schema;
}

void WriteSchema(TConnection& connection, const Store::TSchema& schema) {
  connection.Execute(Sql(connection,
                         "DELETE FROM @.classes; DELETE FROM @.attributes; "
                         "DELETE FROM @.relations"));
  TCopyRows classes, attributes, relations;
  for (const auto& item : schema) {
    const Store::TSchemaClass& entry = item.second;
    classes.Begin(3);
    classes.Int8(Big(item.first));
    classes.Text(entry.name);
    if (entry.hasParent) {
      classes.Int8(Big(entry.parentID));
    } else {
      classes.Null();
    }
    for (const auto& attribute : entry.attributes) {
      const Store::TSchemaAttribute& row = attribute.second;
      attributes.Begin(6);
      attributes.Int8(Big(item.first));
      attributes.Int8(Big(attribute.first));
      if (row.named) {
        attributes.Text(row.name);
      } else {
        attributes.Null();
      }
      attributes.Int8(Big(row.typeID));
      attributes.Text(row.typeName);
      attributes.Int8(Big(row.capacity));
    }
    for (const auto& relation : entry.relations) {
      const Store::TSchemaRelation& row = relation.second;
      relations.Begin(7);
      relations.Int8(Big(item.first));
      relations.Int8(Big(relation.first.first));
      relations.Int8(Big(relation.first.second));
      relations.Text(row.name);
      relations.Int8(Big(row.multiplicity));
      relations.Int8(Big(row.association));
      relations.Int8(Big(row.declaringClassID));
    }
  }
  const std::pair<const char*, TCopyRows*> copies[] = {
      {"COPY @.classes(id, name, parent_id) FROM STDIN (FORMAT binary)",
       &classes},
      {"COPY @.attributes(class_id, id, name, type_id, type_name, capacity) "
       "FROM STDIN (FORMAT binary)",
       &attributes},
      {"COPY @.relations(class_id, direction, id, name, multiplicity, "
       "association, declaring_class_id) FROM STDIN (FORMAT binary)",
       &relations},
  };
  for (const auto& copy : copies) {
    copy.second->Finish();
    connection.BeginCopyIn(Sql(connection, copy.first));
    connection.PutCopy(copy.second->Bytes());
    connection.EndCopyIn();
  }
}

void CopyObjectsIn(TConnection& connection, const TWorldFileRows& file) {
  connection.BeginCopyIn(Sql(connection,
                             "COPY @.objects(id, class_id, forgotten, state) "
                             "FROM STDIN (FORMAT binary)"));
  TCopyRows rows;
  file.ForEachObject([&](const TFileObject& row) {
    rows.Begin(4);
    rows.Int8(Big(row.id));
    rows.Int8(Big(row.classID));
    rows.Int2(row.forgotten ? 1 : 0);
    if (row.hasState) {
      rows.Bytes(row.state, row.stateSize);
    } else {
      rows.Null();
    }
    if (rows.Size() >= kCopyBatch) {
      connection.PutCopy(rows.Bytes());
      rows.Clear();
    }
    return true;
  });
  rows.Finish();
  connection.PutCopy(rows.Bytes());
  connection.EndCopyIn();
}

// -------------------------------------------------------------- TObjectScan

TObjectScan::TObjectScan(TConnection& home, bool withStates)
    : connection(home), reader(home), states(withStates) {
  connection.BeginCopyOut(Sql(
      connection,
      withStates ? "COPY (SELECT id, class_id, forgotten, state FROM "
                   "@.objects ORDER BY id) TO STDOUT (FORMAT binary)"
                 : "COPY (SELECT id, class_id FROM @.objects ORDER BY id) TO "
                   "STDOUT (FORMAT binary)"));
}

bool TObjectScan::Next(Store::TObjectRow& row) {
  if (!reader.Next()) return false;
  const int fields = states ? 4 : 2;
  if (reader.Fields() != fields || reader.IsNull(0) || reader.IsNull(1) ||
      reader.Length(0) != 8 || reader.Length(1) != 8 ||
      !ReadID(reader.Integer(0), row.id) ||
      !ReadID(reader.Integer(1), row.classID)) {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "an object row with invalid columns");
  }
  row.forgotten = false;
  row.hasState = false;
  row.state.clear();
  if (!states) return true;
  if (reader.IsNull(2) || reader.Length(2) != 2) {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "an object row with invalid columns");
  }
  const std::int64_t flag = reader.Integer(2);
  if (flag != 0 && flag != 1) {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "object " + std::to_string(row.id) +
                        " has a forgotten flag of " + std::to_string(flag));
  }
  row.forgotten = flag != 0;
  row.hasState = !reader.IsNull(3);
  if (row.hasState) row.state.assign(reader.Data(3), reader.Length(3));
  return true;
}

}  // namespace Postgres
}  // namespace World
}  // namespace Movra
