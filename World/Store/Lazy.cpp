// TLazyWorldFile: a world bound to its file, recalled object by object.

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "World/Class.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/State.h"
#include "World/Store/Binding.h"
#include "World/Store/Store.h"
#include "World/World.h"

namespace Movra {
namespace World {

using Store::TDatabase;
using Store::TStatement;
using Store::TTransaction;

namespace Store {

std::uint64_t HashOf(const std::string& bytes) {
  return static_cast<std::uint64_t>(
      std::hash<std::string_view>()(std::string_view(bytes)));
}

}  // namespace Store

// -------------------------------------------------------------------- TData

TLazyWorldFile::TData::TData(TWorld& home, const std::string& path)
    : world(&home), file(path, TDatabase::kWrite) {
  readOnly = file.IsReadOnly();
  file.Execute(
      "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
      "PRAGMA cache_size = -16384");
}

void TLazyWorldFile::TData::HoldLock() {
  holder.reset(new TStatement(file, "SELECT name FROM sqlite_master"));
  if (!holder->Step()) {
    file.Fail(TWorldFileError::Corrupt, "the schema is empty");
  }
}

TDatabase& TLazyWorldFile::TData::Scratch() {
  if (!scratch) {
    std::unique_ptr<TDatabase> opened(new TDatabase(file.GetPath(), nullptr));
    opened->Execute(
        "CREATE TABLE pending(id INTEGER PRIMARY KEY, state BLOB NOT NULL)");
    std::unique_ptr<TStatement> put(new TStatement(
        *opened, "INSERT OR REPLACE INTO pending(id, state) VALUES (?1, ?2)"));
    std::unique_ptr<TStatement> get(
        new TStatement(*opened, "SELECT state FROM pending WHERE id = ?1"));
    scratch = std::move(opened);
    putScratch = std::move(put);
    getScratch = std::move(get);
  }
  return *scratch;
}

TStatement* TLazyWorldFile::TData::StateQuery(unsigned int objectID,
                                              bool& fromScratch) {
  fromScratch = pending.count(objectID) != 0;
  TStatement* query = nullptr;
  if (fromScratch) {
    Scratch();
    query = getScratch.get();
  } else if (!cleared) {
    query = selectState.get();
  } else {
    return nullptr;
  }
  query->Bind(1, static_cast<std::int64_t>(objectID));
  return query;
}

bool TLazyWorldFile::TData::FindState(unsigned int objectID,
                                      std::string& state) {
  bool fromScratch;
  TStatement* query = StateQuery(objectID, fromScratch);
  if (query == nullptr) return false;
  bool found = false;
  if (query->Step() && !query->IsNull(0)) {
    std::size_t size = 0;
    const void* blob = query->Blob(0, size);
    state.assign(static_cast<const char*>(blob), size);
    found = true;
  }
  query->Reset();
  return found;
}

void TLazyWorldFile::TData::Untrack(unsigned int objectID) {
  liveHashes.erase(objectID);
  unknown.erase(objectID);
  broken.erase(objectID);
  owned.erase(objectID);
}

const std::string* TLazyWorldFile::TData::FindUnknown(
    unsigned int objectID) const {
  auto found = unknown.find(objectID);
  return found == unknown.end() ? nullptr : &found->second;
}

// ----------------------------------------------------------- TLazyWorldFile

TLazyWorldFile::TLazyWorldFile(TWorld& world, const std::string& path) {
  if (world.GetObjectCount() != 0 || !world.GetForgottenObjects().empty()) {
    throw TWorldFileError(TWorldFileError::NotEmpty, path,
                          "the world holds objects");
  }
  data.reset(new TData(world, path));
  TData& d = *data;
  d.file.CheckFormat(false);
  d.HoldLock();
  d.fileSchema = Store::ReadSchema(d.file);
  d.worldRow = Store::ReadWorldRow(d.file);
  const TMetaWorld& meta = world.GetMetaWorld();
  d.builder.CompareSchema(d.fileSchema, meta);
  d.selectState.reset(
      new TStatement(d.file, "SELECT state FROM objects WHERE id = ?1"));

  // Every row is read and checked before anything is filed, so that a
  // damaged file leaves the world as it was.
  std::vector<std::pair<unsigned int, unsigned int>> rows;
  unsigned int maxID = 0;
  {
    TStatement scan(d.file, "SELECT id, class_id FROM objects ORDER BY id");
    const auto& classes = meta.GetClasses();
    unsigned int classID = 0;
    bool known = false;
    std::size_t run = 0;
    while (scan.Step()) {
      unsigned int id = 0, rowClass = 0;
      if (!Store::ReadID(scan, 0, id) || !Store::ReadID(scan, 1, rowClass)) {
        d.file.Fail(TWorldFileError::Corrupt,
                    "an object row with invalid columns");
      }
      if (run == 0 || rowClass != classID) {
        if (run != 0) d.builder.CountObjects(classID, !known, run);
        run = 0;
        classID = rowClass;
        known = classes.count(classID) != 0;
        if (!known &&
            std::find(d.missingClasses.begin(), d.missingClasses.end(),
                      classID) == d.missingClasses.end()) {
          d.missingClasses.push_back(classID);
        }
      }
      ++run;
      maxID = std::max(maxID, id);
      if (known) rows.emplace_back(id, classID);
    }
    if (run != 0) d.builder.CountObjects(classID, !known, run);
  }

  world.AddObserverFirst(*this);
  world.SetDeleteForgottenParts(true);
  try {
    world.RaiseLastObjectID(std::max(d.worldRow.lastObjectID, maxID));
    for (const auto& row : rows) {
      world.CreateForgottenObject(row.second, row.first);
    }
  } catch (...) {
    world.RemoveObserver(*this);
    throw;
  }
}

TLazyWorldFile::~TLazyWorldFile() {
  if (data->world != nullptr) data->world->RemoveObserver(*this);
}

const std::string& TLazyWorldFile::GetPath() const {
  return data->file.GetPath();
}

TWorld* TLazyWorldFile::GetWorld() const { return data->world; }

const TWorldFileReport& TLazyWorldFile::GetReport() const {
  if (data->reportStale) {
    data->builder.Build(data->report);
    data->reportStale = false;
  }
  return data->report;
}

std::size_t TLazyWorldFile::GetSavedRows() const { return data->savedRows; }

void TLazyWorldFile::OnRecallObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  bool fromScratch;
  TStatement* query = d.StateQuery(id, fromScratch);
  if (query == nullptr) return;
  std::string unknown;
  if (query->Step() && !query->IsNull(0)) {
    std::size_t size = 0;
    const void* state = query->Blob(0, size);
    TObjectState::TReport report;
    std::string error;
    // A class the file describes as the meta world does has nothing to
    // report or keep: its states restore without the report's extra pass.
    const bool reporting = !d.builder.IsExact(object.GetClass().GetID());
    // The scratch database holds this process's own captures; the file's
    // bytes are of outside origin. The record of the object's extra owners
    // is the world's once the object has been in memory here (it survives
    // forgetting, with whatever changed it after the capture): only the
    // first recall of an object with extra owners from the file brings it
    // in.
    std::vector<std::pair<unsigned int, unsigned int>> held;
    if (!fromScratch && d.owned.count(id) == 0) world.GetExtraOwners(id, held);
    const bool keep = fromScratch || d.owned.count(id) != 0 || !held.empty();
    if (!TObjectState::Restore(
            object, state, size, reporting ? &report : nullptr,
            reporting ? &unknown : nullptr, &error,
            fromScratch ? TObjectState::Captured : TObjectState::Outside,
            keep ? TObjectState::KeepOwners : TObjectState::ReplaceOwners)) {
      query->Reset();
      d.broken.insert(id);
      throw TWorldFileError(
          TWorldFileError::Corrupt, d.file.GetPath(),
          "the state of object " + std::to_string(id) + ": " + error);
    }
    if (d.builder.AddRestore(object.GetClass().GetID(), report)) {
      d.reportStale = true;
    }
    if (!keep) {
      world.GetExtraOwners(id, held);
      if (!held.empty()) d.owned.insert(id);
    }
  }
  query->Reset();
  if (fromScratch) {
    d.pending.erase(id);
  } else {
    // What the file holds for the object, in the form this model captures
    // it: a later save writes the object only when that changes.
    d.bytes.clear();
    TObjectState::Capture(object, unknown, d.bytes);
    d.liveHashes[id] = Store::HashOf(d.bytes);
  }
  if (!unknown.empty()) d.unknown[id] = std::move(unknown);
}

void TLazyWorldFile::OnForgetObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  // Its record of extra owners is the world's from now on (see
  // OnRecallObject).
  std::vector<std::pair<unsigned int, unsigned int>> owners;
  world.GetExtraOwners(id, owners);
  if (!owners.empty()) d.owned.insert(id);
  auto hash = d.liveHashes.find(id);
  auto unknown = d.unknown.find(id);
  if (d.broken.count(id) == 0) {
    d.bytes.clear();
    if (unknown != d.unknown.end()) {
      TObjectState::Capture(object, unknown->second, d.bytes);
    } else {
      TObjectState::Capture(object, d.bytes);
    }
    if (hash == d.liveHashes.end() || hash->second != Store::HashOf(d.bytes)) {
      d.Scratch();
      const bool inserted = d.pending.insert(id).second;
      try {
        d.putScratch->Bind(1, static_cast<std::int64_t>(id));
        d.putScratch->BindBlob(2, d.bytes.data(), d.bytes.size());
        d.putScratch->Run();
      } catch (...) {
        d.putScratch->Reset();
        if (inserted) d.pending.erase(id);
        throw;
      }
    }
  }
  if (hash != d.liveHashes.end()) d.liveHashes.erase(hash);
  if (unknown != d.unknown.end()) d.unknown.erase(unknown);
}

void TLazyWorldFile::OnCreateObject(TWorld& world, TObject& object) {
  if (&world == data->world) data->Untrack(object.GetID());
}

void TLazyWorldFile::OnDeleteObject(TWorld& world, TObject& object) {
  if (&world != data->world) return;
  data->deleted.insert(object.GetID());
  data->Untrack(object.GetID());
}

void TLazyWorldFile::OnClearWorld(TWorld& world) {
  TData& d = *data;
  if (&world != d.world) return;
  d.cleared = true;
  d.pending.clear();
  d.liveHashes.clear();
  d.unknown.clear();
  d.deleted.clear();
  d.broken.clear();
  d.owned.clear();
  d.missingClasses.clear();
  if (d.scratch) d.scratch->ExecuteQuietly("DELETE FROM pending");
}

void TLazyWorldFile::OnDestroyWorld(TWorld& world) {
  if (&world == data->world) data->world = nullptr;
}

void TLazyWorldFile::Save() {
  TData& d = *data;
  const std::string& path = d.file.GetPath();
  if (d.world == nullptr) {
    throw TWorldFileError(TWorldFileError::Detached, path,
                          "the world of the binding has been destroyed");
  }
  if (d.readOnly) {
    throw TWorldFileError(TWorldFileError::Unwritable, path,
                          "the file was opened read-only");
  }
  TWorld& world = *d.world;
  const auto& forgotten = world.GetForgottenObjects();
  std::size_t rows = 0;
  std::vector<std::pair<unsigned int, std::uint64_t>> written;
  Store::TSchema schema = Store::ModelSchema(world.GetMetaWorld());
  const Store::TWorldRow worldRow{world.GetID(), world.GetLastObjectID()};
  {
    TTransaction transaction(d.file, "BEGIN IMMEDIATE");
    if (d.cleared) {
      d.file.Execute("DELETE FROM objects");
      rows += static_cast<std::size_t>(sqlite3_changes(d.file.Get()));
    } else if (!d.deleted.empty()) {
      TStatement erase(d.file, "DELETE FROM objects WHERE id = ?1");
      for (unsigned int id : d.deleted) {
        if (world.GetObjectByID(id) != nullptr || forgotten.count(id) != 0) {
          continue;  // the ID is in use again: its row is rewritten below
        }
        erase.Bind(1, static_cast<std::int64_t>(id));
        erase.Run();
        rows += static_cast<std::size_t>(sqlite3_changes(d.file.Get()));
      }
    }
    TStatement upsert(d.file,
                      "INSERT OR REPLACE INTO objects(id, class_id, "
                      "forgotten, state) VALUES (?1, ?2, ?3, ?4)");
    if (!d.pending.empty()) {
      std::vector<unsigned int> ids(d.pending.begin(), d.pending.end());
      std::sort(ids.begin(), ids.end());
      d.Scratch();
      for (unsigned int id : ids) {
        auto record = forgotten.find(id);
        if (record == forgotten.end()) continue;
        d.getScratch->Bind(1, static_cast<std::int64_t>(id));
        if (d.getScratch->Step()) {
          std::size_t size = 0;
          const void* state = d.getScratch->Blob(0, size);
          upsert.Bind(1, static_cast<std::int64_t>(id));
          upsert.Bind(2, static_cast<std::int64_t>(record->second));
          upsert.Bind(3, std::int64_t{1});
          upsert.BindBlob(4, state, size);
          try {
            upsert.Run();
          } catch (...) {
            d.getScratch->Reset();
            throw;
          }
          ++rows;
        }
        d.getScratch->Reset();
      }
    }
    unsigned int lastClassID = 0;
    bool anyClass = false;
    for (const auto& entry : world.GetAllObjects()) {
      const unsigned int id = entry.first;
      const TObject& object = *entry.second;
      const TClass& cls = object.GetClass();
      if (!anyClass || cls.GetID() != lastClassID) {
        Store::AddClass(schema, cls);
        lastClassID = cls.GetID();
        anyClass = true;
      }
      if (d.broken.count(id) != 0) continue;
      d.bytes.clear();
      if (const std::string* unknown = d.FindUnknown(id)) {
        TObjectState::Capture(object, *unknown, d.bytes);
      } else {
        TObjectState::Capture(object, d.bytes);
      }
      const std::uint64_t hash = Store::HashOf(d.bytes);
      auto known = d.liveHashes.find(id);
      if (known != d.liveHashes.end() && known->second == hash) continue;
      upsert.Bind(1, static_cast<std::int64_t>(id));
      upsert.Bind(2, static_cast<std::int64_t>(cls.GetID()));
      upsert.Bind(3, std::int64_t{0});
      upsert.BindBlob(4, d.bytes.data(), d.bytes.size());
      upsert.Run();
      written.emplace_back(id, hash);
      ++rows;
    }
    if (worldRow.worldID != d.worldRow.worldID ||
        worldRow.lastObjectID != d.worldRow.lastObjectID) {
      Store::WriteWorldRow(d.file, worldRow);
    }
    Store::MergeSchema(schema, d.fileSchema);
    if (!(schema == d.fileSchema)) Store::WriteSchema(d.file, schema);
    transaction.Commit();
  }

  // The file holds all of it now.
  d.pending.clear();
  if (d.scratch) d.scratch->ExecuteQuietly("DELETE FROM pending");
  d.deleted.clear();
  d.cleared = false;
  d.worldRow = worldRow;
  d.fileSchema.swap(schema);
  d.savedRows = rows;
  for (const auto& entry : written) d.liveHashes[entry.first] = entry.second;
}

}  // namespace World
}  // namespace Movra
