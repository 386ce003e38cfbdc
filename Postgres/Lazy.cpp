// TLazyWorldDatabase: a world bound to its tables on a server, recalled
// object by object.

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Postgres/Connection.h"
#include "Postgres/Tables.h"
#include "World/Class.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/Postgres/Postgres.h"
#include "World/State.h"
#include "World/Store/Companion.h"
#include "World/Store/LazyNotes.h"
#include "World/World.h"

namespace Movra {
namespace World {

using Postgres::Sql;
using Postgres::TConnection;
using Postgres::TLockMode;
using Postgres::TParams;
using Postgres::TResult;
using Postgres::TTransaction;

namespace {

constexpr char kSelectState[] = "SELECT state FROM @.objects WHERE id = $1";
constexpr char kSelectStates[] =
    "SELECT id, state FROM @.objects WHERE id = ANY($1)";

// States fetched ahead and not yet recalled, at most: past it, the oldest
// guesses are dropped.
constexpr std::size_t kPrefetchedLimit = 1 << 16;

}  // namespace

struct TLazyWorldDatabase::TData {
  TData(TWorld& home, const TWorldDatabaseOptions& settings)
      : world(&home), options(settings) {}

  // Runs `work` on the connection; when the connection turns out to be
  // broken, makes it again once and runs `work` again. Only for reads,
  // and for writes whose transaction is all of `work`.
  template <class TWork>
  auto Retrying(TWork work) -> decltype(work()) {
    Usable();
    try {
      return work();
    } catch (const TWorldDatabaseError& error) {
      if (error.GetCause() != TWorldDatabaseError::Lost) throw;
      Reconnect();
      return work();
    }
  }

  // Throws Lost for a binding that no longer matches the database, and
  // makes a broken connection again.
  void Usable() {
    if (stale) {
      throw TWorldDatabaseError(
          TWorldDatabaseError::Lost, connection->GetServer(),
          "the world was written by another client while the connection "
          "was down: reopen it");
    }
    if (connection->IsBroken()) Reconnect();
  }

  // Makes the connection again, takes the shared lock again, and checks
  // that nobody wrote the world meanwhile.
  void Reconnect() {
    if (!connection->Reconnect()) {
      throw TWorldDatabaseError(
          TWorldDatabaseError::Lost, connection->GetServer(),
          "cannot connect again: " + connection->LastMessage());
    }
    Postgres::TakeLock(*connection, TLockMode::Shared, options.lockWaitMs);
    const Postgres::TWorldRow now = Postgres::ReadWorldRow(*connection);
    if (now.generation == worldRow.generation) return;
    if (attempted != 0 && now.generation == attempted) {
      // A save whose commit was on its way when the connection broke did
      // commit: the database is what this binding wrote.
      worldRow.generation = now.generation;
      return;
    }
    stale = true;
    Usable();
  }

  // The database's state of `objectID`: false when it has none.
  bool Fetch(unsigned int objectID, std::string& state) {
    return Retrying([&]() {
      TResult result =
          connection->Run("movraworld_state", Sql(*connection, kSelectState),
                          TParams().Int8(static_cast<std::int64_t>(objectID)));
      ++fetches;
      if (result.Rows() != 1 || result.IsNull(0, 0)) return false;
      state.assign(result.Value(0, 0), result.Length(0, 0));
      return true;
    });
  }

  // Fetches the states of those of `ids` that a recall would take from the
  // database and that are not fetched already.
  std::size_t FetchAhead(const std::vector<unsigned int>& ids) {
    std::vector<unsigned int> wanted;
    const auto& forgotten = world->GetForgottenObjects();
    for (unsigned int id : ids) {
      if (forgotten.count(id) == 0 || pending.count(id) != 0 ||
          prefetched.count(id) != 0) {
        continue;
      }
      wanted.push_back(id);
    }
    if (wanted.empty() || cleared) return 0;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (prefetched.size() + wanted.size() > kPrefetchedLimit) {
      prefetched.clear();
    }
    return Retrying([&]() {
      TResult result =
          connection->Run("movraworld_states", Sql(*connection, kSelectStates),
                          TParams().Int8Array(wanted));
      ++fetches;
      std::size_t got = 0;
      for (int i = 0; i < result.Rows(); ++i) {
        unsigned int id = 0;
        if (result.IsNull(i, 1) ||
            !Postgres::ReadID(result.Integer(i, 0), id)) {
          continue;
        }
        prefetched[id].assign(result.Value(i, 1), result.Length(i, 1));
        ++got;
      }
      return got;
    });
  }

  // The state a recall of forgotten `objectID` restores, and whether this
  // process captured it (a change not yet saved). False when there is none.
  bool FindState(unsigned int objectID, std::string& state, bool& captured) {
    captured = false;
    auto kept = pending.find(objectID);
    if (kept != pending.end()) {
      state = kept->second;
      captured = true;
      return true;
    }
    if (cleared) return false;
    auto ahead = prefetched.find(objectID);
    if (ahead != prefetched.end()) {
      state = std::move(ahead->second);
      prefetched.erase(ahead);
      return true;
    }
    return Fetch(objectID, state);
  }

  // Rewrites the rows of `classes` that this save does not write, whose
  // states hold values of another kind than the class declares, as the
  // class's own view of them (TObjectState::DropMismatched): the schema now
  // says the class's kinds. Returns how many rows changed. Inside the
  // save's transaction.
  std::size_t GiveModelView(const std::vector<const TClass*>& classes,
                            const std::unordered_set<unsigned int>& rewritten) {
    TConnection& c = *connection;
    Postgres::TCopyRows views;
    std::size_t changed = 0;
    for (const TClass* cls : classes) {
      TResult result = c.Execute(
          Sql(c,
              "SELECT id, state FROM @.objects WHERE class_id = $1 AND "
              "state IS NOT NULL"),
          TParams().Int8(cls->GetID()));
      std::string view;
      for (int i = 0; i < result.Rows(); ++i) {
        unsigned int id = 0;
        if (!Postgres::ReadID(result.Integer(i, 0), id) ||
            rewritten.count(id) != 0) {
          continue;
        }
        view.clear();
        std::size_t dropped = 0;
        // A state that is not a valid one is left as it is.
        if (TObjectState::DropMismatched(*cls, result.Value(i, 1),
                                         result.Length(i, 1), view, &dropped) &&
            dropped != 0) {
          views.Begin(2);
          views.Int8(id);
          views.Bytes(view.data(), view.size());
          ++changed;
        }
      }
    }
    if (changed == 0) return 0;
    views.Finish();
    c.Execute(
        "CREATE TEMPORARY TABLE IF NOT EXISTS movraworld_views("
        "id bigint, state bytea) ON COMMIT DELETE ROWS");
    c.BeginCopyIn(
        "COPY pg_temp.movraworld_views(id, state) FROM STDIN (FORMAT binary)");
    c.PutCopy(views.Bytes());
    c.EndCopyIn();
    c.Execute(Sql(c,
                  "UPDATE @.objects o SET state = v.state "
                  "FROM pg_temp.movraworld_views v WHERE o.id = v.id"));
    return changed;
  }

  TWorld* world;
  TWorldDatabaseOptions options;
  std::unique_ptr<TConnection> connection;
  Store::TSchema schema;
  Postgres::TWorldRow worldRow;
  // What is noted of the objects, and the report.
  Store::TLazyNotes notes;
  // The world was written by another client while the connection was down.
  bool stale = false;
  // The generation of the last save that was sent but not seen to commit.
  std::int64_t attempted = 0;

  // Forgotten objects changed since the last save, with their states.
  std::unordered_map<unsigned int, std::string> pending;
  // States of forgotten objects fetched ahead of their recall, as the
  // database holds them.
  std::unordered_map<unsigned int, std::string> prefetched;
  // The world was cleared since the last save.
  bool cleared = false;
  std::size_t savedRows = 0;
  std::size_t fetches = 0;
};

// -------------------------------------------------------- TLazyWorldDatabase

TLazyWorldDatabase::TLazyWorldDatabase(TWorld& world,
                                       const std::string& connection,
                                       const TWorldDatabaseOptions& options) {
  const std::string where = "schema=" + options.schema;
  if (world.GetKeeper() != nullptr) {
    throw TWorldDatabaseError(TWorldDatabaseError::HasKeeper, where,
                              "the world's forgotten objects have a keeper");
  }
  if (world.GetObjectCount() != 0 || !world.GetForgottenObjects().empty()) {
    throw TWorldDatabaseError(TWorldDatabaseError::NotEmpty, where,
                              "the world holds objects");
  }
  data.reset(new TData(world, options));
  TData& d = *data;
  d.connection.reset(new TConnection(connection, options.schema));
  TConnection& c = *d.connection;
  // The lock first, in a statement of its own: what is read after it is
  // what no other client can write while the binding is open.
  Postgres::TakeLock(c, TLockMode::Shared, options.lockWaitMs);

  // Every row is read and checked before anything is filed, so that a
  // damaged world leaves the world as it was.
  const TMetaWorld& meta = world.GetMetaWorld();
  std::vector<std::pair<unsigned int, unsigned int>> rows;
  unsigned int maxID = 0;
  {
    TTransaction snapshot(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    Postgres::CheckFormat(c);
    d.schema = Postgres::ReadSchema(c);
    d.worldRow = Postgres::ReadWorldRow(c);
    d.notes.CompareSchema(d.schema, meta);
    const auto& classes = meta.GetClasses();
    Postgres::TObjectScan scan(c, false);
    Store::TObjectRow row;
    unsigned int classID = 0;
    bool known = false;
    std::size_t run = 0;
    bool any = false;
    unsigned int previousID = 0;
    while (scan.Next(row)) {
      // Rows come in ascending ID: the same ID twice is a damaged table.
      if (any && row.id == previousID) {
        c.Fail(TWorldDatabaseError::Corrupt,
               "object " + std::to_string(row.id) + " has more than one row");
      }
      any = true;
      previousID = row.id;
      if (run == 0 || row.classID != classID) {
        if (run != 0) d.notes.CountObjects(classID, !known, run);
        run = 0;
        classID = row.classID;
        known = classes.count(classID) != 0;
      }
      ++run;
      maxID = std::max(maxID, row.id);
      if (known) rows.emplace_back(row.id, classID);
    }
    if (run != 0) d.notes.CountObjects(classID, !known, run);
    snapshot.Commit();
  }

  world.AddObserverFirst(*this);
  world.keeper = this;
  world.SetDeleteForgottenParts(true);
  try {
    const TWorld::TLoadScope loading(world);
    world.RaiseLastObjectID(std::max(d.worldRow.row.lastObjectID, maxID));
    for (const auto& row : rows) {
      world.CreateForgottenObject(row.second, row.first);
    }
  } catch (...) {
    world.RemoveObserver(*this);
    world.keeper = nullptr;
    throw;
  }
}

TLazyWorldDatabase::~TLazyWorldDatabase() {
  TWorld* world = data->world;
  if (world == nullptr) return;
  world->RemoveObserver(*this);
  if (world->keeper == this) world->keeper = nullptr;
}

const std::string& TLazyWorldDatabase::GetServer() const {
  return data->connection->GetServer();
}

TWorld* TLazyWorldDatabase::GetWorld() const { return data->world; }

const TWorldFileReport& TLazyWorldDatabase::GetReport() const {
  return data->notes.GetReport();
}

std::size_t TLazyWorldDatabase::GetSavedRows() const { return data->savedRows; }

std::size_t TLazyWorldDatabase::GetFetches() const { return data->fetches; }

std::size_t TLazyWorldDatabase::Prefetch(
    const std::vector<unsigned int>& objectIDs) {
  TData& d = *data;
  if (d.world == nullptr) {
    throw TWorldDatabaseError(TWorldDatabaseError::Detached,
                              d.connection->GetServer(),
                              "the world of the binding has been destroyed");
  }
  return d.FetchAhead(objectIDs);
}

bool TLazyWorldDatabase::FindUnknown(unsigned int objectID, const char*& bytes,
                                     std::size_t& size) const {
  const TData& d = *data;
  if (d.world == nullptr || d.world->GetObjectByID(objectID) == nullptr) {
    return false;
  }
  const std::string* unknown = d.notes.FindUnknown(objectID);
  if (unknown == nullptr) return false;
  bytes = unknown->data();
  size = unknown->size();
  return true;
}

void TLazyWorldDatabase::KeepUnknown(unsigned int objectID, const void* bytes,
                                     std::size_t size) {
  TData& d = *data;
  if (d.world == nullptr || d.world->GetObjectByID(objectID) == nullptr) {
    return;
  }
  d.notes.KeepUnknown(objectID, bytes, size);
}

bool TLazyWorldDatabase::FindForgottenState(unsigned int objectID,
                                            std::string& state) const {
  TData& d = *data;
  if (d.world == nullptr ||
      d.world->GetForgottenObjects().count(objectID) == 0) {
    return false;
  }
  auto kept = d.pending.find(objectID);
  if (kept != d.pending.end()) {
    state = kept->second;
    return true;
  }
  if (d.cleared) return false;
  auto ahead = d.prefetched.find(objectID);
  if (ahead != d.prefetched.end()) {
    state = ahead->second;
    return true;
  }
  return d.Fetch(objectID, state);
}

void TLazyWorldDatabase::OnRecallObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  // After a clearing no row of the database stands for the object.
  if (d.cleared && d.pending.count(id) == 0) return;
  std::string state;
  bool captured = false;
  bool found = false;
  try {
    found = d.FindState(id, state, captured);
  } catch (...) {
    // The object stands in for the one the database holds: it is not
    // written over the row.
    d.notes.Break(id);
    throw;
  }
  // This process's own captures are of this model; the database's bytes
  // are of outside origin.
  std::string error;
  if (!d.notes.Recall(world, object, found ? state.data() : nullptr,
                      state.size(), captured, error)) {
    throw TWorldDatabaseError(
        TWorldDatabaseError::Corrupt, d.connection->GetServer(),
        "the state of object " + std::to_string(id) + ": " + error);
  }
  if (captured) d.pending.erase(id);

  if (d.options.prefetchLinks != 0 && !captured && found) {
    std::vector<unsigned int> links;
    for (const auto& entry : object.GetAllRelatedIDs()) {
      for (unsigned int target : entry.second) {
        if (links.size() == d.options.prefetchLinks) break;
        if (world.GetObjectByID(target) == nullptr) links.push_back(target);
      }
    }
    // A guess that fails costs the recalls it would have saved, no more.
    try {
      d.FetchAhead(links);
    } catch (const TWorldDatabaseError&) {
    }
  }
}

void TLazyWorldDatabase::OnForgetObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  if (const std::string* changed = d.notes.CaptureForgotten(world, object)) {
    d.pending[id] = *changed;
  }
  d.notes.Forgotten(id);
}

void TLazyWorldDatabase::OnCreateObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  d.notes.Created(object.GetID());
  d.prefetched.erase(object.GetID());
}

void TLazyWorldDatabase::OnDeleteObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  d.notes.Deleted(object.GetID());
  d.prefetched.erase(object.GetID());
}

void TLazyWorldDatabase::OnClearWorld(TWorld& world) {
  TData& d = *data;
  if (&world != d.world) return;
  d.cleared = true;
  d.pending.clear();
  d.notes.Cleared();
  d.prefetched.clear();
}

void TLazyWorldDatabase::OnDestroyWorld(TWorld& world) {
  if (&world == data->world) data->world = nullptr;
}

void TLazyWorldDatabase::Save() {
  TData& d = *data;
  const std::string& server = d.connection->GetServer();
  if (d.world == nullptr) {
    throw TWorldDatabaseError(TWorldDatabaseError::Detached, server,
                              "the world of the binding has been destroyed");
  }
  TWorld& world = *d.world;
  const auto& forgotten = world.GetForgottenObjects();

  // What to write, gathered before the transaction: the rows, the IDs whose
  // rows go, the schema and the world's row.
  Postgres::TCopyRows rows;
  std::size_t count = 0;
  std::vector<std::pair<unsigned int, std::uint64_t>> written;
  std::unordered_set<unsigned int> rewritten;
  std::vector<unsigned int> erased;
  Store::TSaveSchema schema(d.schema);
  const TMetaWorld& meta = world.GetMetaWorld();
  const Store::TWorldRow worldRow{world.GetID(), world.GetLastObjectID()};
  if (!d.cleared) {
    for (unsigned int id : d.notes.GetDeleted()) {
      if (world.GetObjectByID(id) != nullptr || forgotten.count(id) != 0) {
        continue;  // the ID is in use again: its row is rewritten below
      }
      erased.push_back(id);
    }
    std::sort(erased.begin(), erased.end());
  }
  {
    std::vector<unsigned int> ids;
    ids.reserve(d.pending.size());
    for (const auto& entry : d.pending) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    for (unsigned int id : ids) {
      auto record = forgotten.find(id);
      if (record == forgotten.end()) continue;
      const std::string& state = d.pending.at(id);
      schema.AddForgotten(meta, record->second, state.data(), state.size());
      rows.Begin(4);
      rows.Int8(id);
      rows.Int8(record->second);
      rows.Int2(1);
      rows.Bytes(state.data(), state.size());
      rewritten.insert(id);
      ++count;
    }
  }
  for (const auto& entry : world.GetAllObjects()) {
    const unsigned int id = entry.first;
    const TObject& object = *entry.second;
    std::uint64_t hash = 0;
    const std::string* bytes = d.notes.CaptureChanged(schema, object, hash);
    if (bytes == nullptr) continue;
    rows.Begin(4);
    rows.Int8(id);
    rows.Int8(object.GetClass().GetID());
    rows.Int2(0);
    rows.Bytes(bytes->data(), bytes->size());
    written.emplace_back(id, hash);
    rewritten.insert(id);
    ++count;
  }
  rows.Finish();
  const bool schemaChanged = !(schema.Get() == d.schema);
  const bool worldChanged =
      worldRow.worldID != d.worldRow.row.worldID ||
      worldRow.lastObjectID != d.worldRow.row.lastObjectID;
  if (!d.cleared && erased.empty() && count == 0 && !schemaChanged &&
      !worldChanged) {
    d.Usable();
    d.savedRows = 0;
    return;
  }

  std::size_t changedRows = 0;
  std::int64_t generation = 0;
  auto write = [&]() {
    TConnection& c = *d.connection;
    changedRows = 0;
    TTransaction transaction(c, "BEGIN");
    Postgres::TakeLock(c, TLockMode::Exclusive, d.options.lockWaitMs);
    const Postgres::TWorldRow now = Postgres::ReadWorldRow(c);
    if (now.generation != d.worldRow.generation) {
      d.stale = true;
      d.Usable();
    }
    if (d.cleared) {
      TResult result = c.Execute(Sql(c, "DELETE FROM @.objects"));
      changedRows += std::strtoull(PQcmdTuples(result.Get()), nullptr, 10);
    } else if (!erased.empty()) {
      TResult result =
          c.Execute(Sql(c, "DELETE FROM @.objects WHERE id = ANY($1)"),
                    TParams().Int8Array(erased));
      changedRows += std::strtoull(PQcmdTuples(result.Get()), nullptr, 10);
    }
    if (count != 0) {
      c.Execute(
          "CREATE TEMPORARY TABLE IF NOT EXISTS movraworld_rows("
          "id bigint, class_id bigint, forgotten smallint, state bytea) "
          "ON COMMIT DELETE ROWS");
      c.BeginCopyIn(
          "COPY pg_temp.movraworld_rows(id, class_id, forgotten, state) "
          "FROM STDIN (FORMAT binary)");
      c.PutCopy(rows.Bytes());
      c.EndCopyIn();
      c.Execute(Sql(c,
                    "INSERT INTO @.objects(id, class_id, forgotten, state) "
                    "SELECT id, class_id, forgotten, state "
                    "FROM pg_temp.movraworld_rows "
                    "ON CONFLICT (id) DO UPDATE SET "
                    "class_id = EXCLUDED.class_id, "
                    "forgotten = EXCLUDED.forgotten, state = EXCLUDED.state"));
      changedRows += count;
    }
    if (!schema.GetOtherKind().empty() && !d.cleared) {
      changedRows += d.GiveModelView(schema.GetOtherKind(), rewritten);
    }
    generation = Postgres::WriteWorldRow(c, worldRow);
    if (schemaChanged) Postgres::WriteSchema(c, schema.Get());
    d.attempted = generation;
    transaction.Commit();
  };
  d.Usable();
  try {
    write();
  } catch (const TWorldDatabaseError& error) {
    if (error.GetCause() != TWorldDatabaseError::Lost || d.stale) throw;
    // Made again, the connection tells whether the commit landed; if it
    // did not, the save runs once more.
    const std::int64_t sent = d.attempted;
    d.Reconnect();
    if (sent == 0 || d.worldRow.generation != sent) {
      write();
    } else {
      generation = sent;
    }
  }
  d.attempted = 0;

  // The database holds all of it now.
  d.pending.clear();
  d.notes.Saved(world, written);
  d.cleared = false;
  d.worldRow.row = worldRow;
  d.worldRow.generation = generation;
  d.schema.swap(schema.Get());
  d.savedRows = changedRows;
}

}  // namespace World
}  // namespace Movra
