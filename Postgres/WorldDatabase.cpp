// TWorldDatabaseError and TWorldDatabase: whole worlds and world files to
// and from a server.

#include <utility>

#include "Postgres/Connection.h"
#include "Postgres/Tables.h"
#include "World/Postgres/Postgres.h"
#include "World/Store/Companion.h"
#include "World/Store/Model.h"
#include "World/Store/Rows.h"
#include "World/World.h"

namespace Movra {
namespace World {

// ------------------------------------------------------- TWorldDatabaseError

struct TWorldDatabaseError::TText {
  std::string server;
  std::string detail;
  std::string sqlState;
};

TWorldDatabaseError::TWorldDatabaseError(TCause errorCause,
                                         const std::string& server,
                                         const std::string& detail,
                                         const std::string& sqlState)
    : std::runtime_error(server + ": " + GetCauseName(errorCause) + ": " +
                         detail),
      cause(errorCause),
      text(std::make_shared<const TText>(TText{server, detail, sqlState})) {}

TWorldDatabaseError::TWorldDatabaseError(
    const TWorldDatabaseError& other) noexcept = default;
TWorldDatabaseError& TWorldDatabaseError::operator=(
    const TWorldDatabaseError& other) noexcept = default;
TWorldDatabaseError::~TWorldDatabaseError() = default;

const std::string& TWorldDatabaseError::GetServer() const {
  return text->server;
}
const std::string& TWorldDatabaseError::GetDetail() const {
  return text->detail;
}
const std::string& TWorldDatabaseError::GetSqlState() const {
  return text->sqlState;
}

const char* TWorldDatabaseError::GetCauseName(TCause cause) {
  switch (cause) {
    case Refused:
      return "refused";
    case Lost:
      return "connection lost";
    case Missing:
      return "missing";
    case Foreign:
      return "not a world";
    case NewerFormat:
      return "newer format";
    case Corrupt:
      return "corrupt";
    case Locked:
      return "locked";
    case Denied:
      return "denied";
    case DiskFull:
      return "disk full";
    case UnknownClass:
      return "unknown class";
    case NotEmpty:
      return "world not empty";
    case HasKeeper:
      return "world has a keeper";
    case Detached:
      return "world destroyed";
    case BadName:
      return "bad schema name";
    case Failed:
      break;
  }
  return "failed";
}

// ----------------------------------------------------------- TWorldDatabase

namespace {

using Postgres::TConnection;
using Postgres::TLockMode;
using Postgres::TTransaction;

// What a world file's error on an image made from the server is, as this
// library's.
TWorldDatabaseError::TCause CauseOf(TWorldFileError::TCause cause) {
  switch (cause) {
    case TWorldFileError::Truncated:
    case TWorldFileError::Corrupt:
      return TWorldDatabaseError::Corrupt;
    case TWorldFileError::Foreign:
      return TWorldDatabaseError::Foreign;
    case TWorldFileError::NewerFormat:
      return TWorldDatabaseError::NewerFormat;
    case TWorldFileError::UnknownClass:
      return TWorldDatabaseError::UnknownClass;
    case TWorldFileError::NotEmpty:
      return TWorldDatabaseError::NotEmpty;
    case TWorldFileError::HasKeeper:
      return TWorldDatabaseError::HasKeeper;
    case TWorldFileError::DiskFull:
      return TWorldDatabaseError::DiskFull;
    default:
      return TWorldDatabaseError::Failed;
  }
}

[[noreturn]] void Rethrow(const TWorldFileError& error,
                          const std::string& server) {
  throw TWorldDatabaseError(CauseOf(error.GetCause()), server,
                            error.GetDetail());
}

// Writes the rows of `rows` as the world in the schema, replacing the one
// there, in one transaction.
void WriteWorld(const std::string& conninfo,
                const TWorldDatabaseOptions& options,
                const TWorldFileRows& rows) {
  TConnection connection(conninfo, options.schema);
  TTransaction transaction(connection, "BEGIN");
  Postgres::TakeLock(connection, TLockMode::Exclusive, options.lockWaitMs);
  Postgres::CreateTables(connection);
  Postgres::CopyObjectsIn(connection, rows);
  Postgres::WriteWorldRow(connection,
                          {rows.GetWorldID(), rows.GetLastObjectID()});
  Postgres::WriteSchema(connection, Store::SchemaOf(rows.GetSchema()));
  transaction.Commit();
}

// The world in the schema, read in one snapshot: the schema and the world
// row when it is made, the objects' rows by CopyTo.
class TSnapshot {
 public:
  TSnapshot(const std::string& conninfo, const TWorldDatabaseOptions& options)
      : connection(conninfo, options.schema),
        transaction(connection,
                    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") {
    Postgres::CheckFormat(connection);
    schema = Postgres::ReadSchema(connection);
    world = Postgres::ReadWorldRow(connection);
  }

  const std::string& GetServer() const { return connection.GetServer(); }

  // Every row into `writer`; then commits the writer.
  void CopyTo(Store::TRowWriter& writer) {
    Postgres::TObjectScan scan(connection, true);
    Store::TObjectRow row;
    while (scan.Next(row)) writer.Add(row);
    writer.Commit(schema, world.row);
    transaction.Commit();
  }

  // The world's own model (TWorldDatabase::ReadModel): the rows' states are
  // read only when a text's capacity is to be measured.
  std::unique_ptr<TWorldModel> Model() {
    std::unique_ptr<TWorldModel> model = Store::MakeModel(
        schema, world.row.worldID, world.row.lastObjectID, GetServer(),
        [this](const TWorldModel::TStateVisitor& visit) {
          Postgres::TObjectScan scan(connection, true);
          Store::TObjectRow row;
          while (scan.Next(row)) {
            if (row.hasState) {
              visit(row.classID, row.state.data(), row.state.size());
            }
          }
        },
        [this](unsigned int, const std::string&, const std::string& detail) {
          connection.Fail(TWorldDatabaseError::Corrupt, detail);
        });
    transaction.Commit();
    return model;
  }

 private:
  TConnection connection;
  TTransaction transaction;
  Store::TSchema schema;
  Postgres::TWorldRow world;
};

// The image of the world in the schema, and the server's description.
std::pair<std::string, std::string> Image(
    const std::string& conninfo, const TWorldDatabaseOptions& options) {
  TSnapshot snapshot(conninfo, options);
  const std::string& server = snapshot.GetServer();
  try {
    Store::TRowWriter writer(nullptr, server);
    snapshot.CopyTo(writer);
    return std::make_pair(writer.GetImage(), server);
  } catch (const TWorldFileError& error) {
    Rethrow(error, server);
  }
}

}  // namespace

void TWorldDatabase::Save(const TWorld& world, const std::string& connection,
                          const TWorldDatabaseOptions& options,
                          const TObjectKeeper* keeper) {
  std::string image;
  try {
    image = TWorldFile::SaveImage(world, keeper);
  } catch (const TWorldFileError& error) {
    Rethrow(error, "schema=" + options.schema);
  }
  std::unique_ptr<TWorldFileRows> rows;
  try {
    rows.reset(new TWorldFileRows("(image)", image.data(), image.size()));
  } catch (const TWorldFileError& error) {
    Rethrow(error, "schema=" + options.schema);
  }
  WriteWorld(connection, options, *rows);
}

void TWorldDatabase::Import(const std::string& path,
                            const std::string& connection,
                            const TWorldDatabaseOptions& options) {
  TWorldFileRows rows(path);
  WriteWorld(connection, options, rows);
}

void TWorldDatabase::Export(const std::string& connection,
                            const std::string& path,
                            const TWorldDatabaseOptions& options) {
  // The server is asked first, so that a server that is not there leaves
  // the file alone.
  TSnapshot snapshot(connection, options);
  Store::TRowWriter writer(path);
  snapshot.CopyTo(writer);
}

std::string TWorldDatabase::ExportImage(const std::string& connection,
                                        const TWorldDatabaseOptions& options) {
  return Image(connection, options).first;
}

TWorldFileReport TWorldDatabase::Load(TWorld& world,
                                      const std::string& connection,
                                      const TWorldDatabaseOptions& options,
                                      TObjectKeeper* keeper) {
  if (world.GetObjectCount() != 0 || !world.GetForgottenObjects().empty()) {
    throw TWorldDatabaseError(TWorldDatabaseError::NotEmpty,
                              "schema=" + options.schema,
                              "the world holds objects");
  }
  const auto image = Image(connection, options);
  try {
    return TWorldFile::LoadImage(world, image.first.data(), image.first.size(),
                                 image.second, keeper);
  } catch (const TWorldFileError& error) {
    Rethrow(error, image.second);
  }
}

std::unique_ptr<TWorldModel> TWorldDatabase::ReadModel(
    const std::string& connection, const TWorldDatabaseOptions& options) {
  return TSnapshot(connection, options).Model();
}

bool TWorldDatabase::Exists(const std::string& connection,
                            const TWorldDatabaseOptions& options) {
  TConnection check(connection, options.schema);
  return Postgres::Inspect(check) == Postgres::TContents::World;
}

void TWorldDatabase::Drop(const std::string& connection,
                          const TWorldDatabaseOptions& options) {
  TConnection check(connection, options.schema);
  TTransaction transaction(check, "BEGIN");
  Postgres::TakeLock(check, TLockMode::Exclusive, options.lockWaitMs);
  switch (Postgres::Inspect(check)) {
    case Postgres::TContents::Nothing:
      return;
    case Postgres::TContents::Foreign:
      check.Fail(TWorldDatabaseError::Foreign,
                 "the schema's tables are not a world's");
    case Postgres::TContents::World:
    case Postgres::TContents::Newer:
      Postgres::DropTables(check);
      break;
  }
  transaction.Commit();
}

}  // namespace World
}  // namespace Movra
