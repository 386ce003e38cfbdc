// TLazyWorldFile: a world bound to its file, recalled object by object.

#include <algorithm>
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

// -------------------------------------------------------------------- TData

TLazyWorldFile::TData::TData(TWorld& home, const std::string& path,
                             const TWorldFileOptions& given)
    : world(&home),
      options(given),
      file(path, TDatabase::kWrite, given.lockWaitMs) {
  readOnly = file.IsReadOnly();
  file.Execute(
      "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
      "PRAGMA cache_size = -16384");
}

// Steps a query once and leaves it unreset, which keeps SQLite's read transaction, and so its
// shared lock, open on the file. Other connections can still read, but cannot commit a change
// while the rows here are recalled one by one. Without a row the statement would be finished and
// hold nothing, hence the failure.
void TLazyWorldFile::TData::HoldLock() {
  holder.reset(new TStatement(file, "SELECT name FROM sqlite_master"));
  if (!holder->Step()) {
    file.Fail(TWorldFileError::Corrupt, "the schema is empty");
  }
}

// Opens the scratch database on first use. The members are set after the table and both statements
// exist, so a failure on the way leaves `scratch` null and the next call starts over.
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

// Chooses where the newest state of an object lies: the scratch database if the ID is pending,
// else the file, else nowhere (null) once the world was cleared, since the file's rows are then
// obsolete. The query comes back bound but not stepped; the caller steps it and must reset it.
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

// Copies the bytes out before the reset, because the blob belongs to the statement's current row.
// False when there is no row, the state is NULL or there is no place to look.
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

// ----------------------------------------------------------- TLazyWorldFile

TLazyWorldFile::TLazyWorldFile(TWorld& world, const std::string& path,
                               const TWorldFileOptions& options) {
  if (world.GetKeeper() != nullptr) {
    throw TWorldFileError(TWorldFileError::HasKeeper, path,
                          "the world's forgotten objects have a keeper");
  }
  if (world.GetObjectCount() != 0 || !world.GetForgottenObjects().empty()) {
    throw TWorldFileError(TWorldFileError::NotEmpty, path,
                          "the world holds objects");
  }
  data.reset(new TData(world, path, options));
  TData& d = *data;
  d.file.CheckFormat(false);
  d.HoldLock();
  d.fileSchema = Store::ReadSchema(d.file);
  d.worldRow = Store::ReadWorldRow(d.file);
  const TMetaWorld& meta = world.GetMetaWorld();
  d.notes.CompareSchema(d.fileSchema, meta);
  d.selectState.reset(
      new TStatement(d.file, "SELECT state FROM objects WHERE id = ?1"));

  // Every row is read and checked before anything is filed, so that a
  // damaged file leaves the world as it was.
  std::vector<std::pair<unsigned int, unsigned int>> rows;
  unsigned int maxID = 0;
  {
    Store::TProgress progress(options, path);
    progress.Start(progress.IsOn() ? Store::CountObjects(d.file) : 0);
    TStatement scan(d.file, "SELECT id, class_id FROM objects ORDER BY id");
    const auto& classes = meta.GetClasses();
    unsigned int classID = 0;
    bool known = false;
    std::size_t run = 0;
    bool any = false;
    unsigned int previousID = 0;
    while (scan.Step()) {
      unsigned int id = 0, rowClass = 0;
      if (!Store::ReadID(scan.Value(0), id) ||
          !Store::ReadID(scan.Value(1), rowClass)) {
        d.file.Fail(TWorldFileError::Corrupt,
                    "an object row with invalid columns");
      }
      // Rows come in ascending ID: the same ID twice is a damaged file, and
      // so is an ID below the one before (a damaged page).
      if (any && id == previousID) {
        d.file.Fail(TWorldFileError::Corrupt,
                    "object " + std::to_string(id) + " has more than one row");
      }
      if (any && id < previousID) {
        d.file.Fail(TWorldFileError::Corrupt,
                    "object " + std::to_string(id) + " comes after object " +
                        std::to_string(previousID) + ": rows out of order");
      }
      any = true;
      previousID = id;
      if (run == 0 || rowClass != classID) {
        if (run != 0) d.notes.CountObjects(classID, !known, run);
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
      progress.Step();
    }
    if (run != 0) d.notes.CountObjects(classID, !known, run);
    progress.Finish();
  }

  world.AddObserverFirst(*this);
  world.keeper = this;
  world.SetDeleteForgottenParts(true);
  try {
    const TWorld::TLoadScope loading(world);
    world.RaiseLastObjectID(std::max(d.worldRow.lastObjectID, maxID));
    for (const auto& row : rows) {
      world.CreateForgottenObject(row.second, row.first);
    }
  } catch (...) {
    world.RemoveObserver(*this);
    world.keeper = nullptr;
    throw;
  }
}

TLazyWorldFile::~TLazyWorldFile() {
  TWorld* world = data->world;
  if (world == nullptr) return;
  world->RemoveObserver(*this);
  if (world->keeper == this) world->keeper = nullptr;
}

const std::string& TLazyWorldFile::GetPath() const {
  return data->file.GetPath();
}

TWorld* TLazyWorldFile::GetWorld() const { return data->world; }

const TWorldFileReport& TLazyWorldFile::GetReport() const {
  return data->notes.GetReport();
}

std::size_t TLazyWorldFile::GetSavedRows() const { return data->savedRows; }

bool TLazyWorldFile::FindUnknown(unsigned int objectID, const char*& bytes,
                                 std::size_t& size) const {
  const TData& d = *data;
  if (d.world == nullptr || d.world->GetObjectByID(objectID) == nullptr) {
    return false;
  }
  const std::string* unknown = d.FindUnknown(objectID);
  if (unknown == nullptr) return false;
  bytes = unknown->data();
  size = unknown->size();
  return true;
}

void TLazyWorldFile::KeepUnknown(unsigned int objectID, const void* bytes,
                                 std::size_t size) {
  TData& d = *data;
  if (d.world == nullptr || d.world->GetObjectByID(objectID) == nullptr) {
    return;
  }
  d.notes.KeepUnknown(objectID, bytes, size);
}

void TLazyWorldFile::OnRecallObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  bool fromScratch = false;
  TStatement* query = nullptr;
  std::string error;
  bool restored = false;
  try {
    query = d.StateQuery(id, fromScratch);
    // After a clearing no row of the file stands for the object.
    if (query == nullptr) return;
    const void* state = nullptr;
    std::size_t size = 0;
    if (query->Step() && !query->IsNull(0)) {
      state = query->Blob(0, size);
    }
    // The scratch database holds this process's own captures; the file's
    // bytes are of outside origin.
    restored = d.notes.Recall(world, object, state, size, fromScratch, error);
  } catch (...) {
    // The object stands in for the one the file holds: it is not written
    // over the row.
    if (query != nullptr) query->Reset();
    d.notes.Break(id);
    throw;
  }
  query->Reset();
  if (!restored) {
    throw TWorldFileError(
        TWorldFileError::Corrupt, d.file.GetPath(),
        "the state of object " + std::to_string(id) + ": " + error);
  }
  if (fromScratch) d.pending.erase(id);
}

void TLazyWorldFile::OnForgetObject(TWorld& world, TObject& object) {
  TData& d = *data;
  if (&world != d.world) return;
  const unsigned int id = object.GetID();
  if (const std::string* changed = d.notes.CaptureForgotten(world, object)) {
    d.Scratch();
    const bool inserted = d.pending.insert(id).second;
    try {
      d.putScratch->Bind(1, static_cast<std::int64_t>(id));
      d.putScratch->BindBlob(2, changed->data(), changed->size());
      d.putScratch->Run();
    } catch (...) {
      d.putScratch->Reset();
      if (inserted) d.pending.erase(id);
      throw;
    }
  }
  d.notes.Forgotten(id);
}

void TLazyWorldFile::OnCreateObject(TWorld& world, TObject& object) {
  if (&world == data->world) data->notes.Created(object.GetID());
}

void TLazyWorldFile::OnDeleteObject(TWorld& world, TObject& object) {
  if (&world == data->world) data->notes.Deleted(object.GetID());
}

void TLazyWorldFile::OnClearWorld(TWorld& world) {
  TData& d = *data;
  if (&world != d.world) return;
  d.cleared = true;
  d.pending.clear();
  d.notes.Cleared();
  d.missingClasses.clear();
  if (d.scratch) d.scratch->ExecuteQuietly("DELETE FROM pending");
}

void TLazyWorldFile::OnDestroyWorld(TWorld& world) {
  // From here on Save throws Detached and the destructor leaves the world alone.
  if (&world == data->world) data->world = nullptr;
}

void TLazyWorldFile::Save() { data->Save(data->options); }

void TLazyWorldFile::SetOptions(const TWorldFileOptions& options) {
  data->options = options;
  data->file.SetLockWait(options.lockWaitMs);
}

void TLazyWorldFile::TData::Save(const TWorldFileOptions& with) {
  const std::string& path = file.GetPath();
  if (world == nullptr) {
    throw TWorldFileError(TWorldFileError::Detached, path,
                          "the world of the binding has been destroyed");
  }
  if (readOnly) {
    throw TWorldFileError(TWorldFileError::Unwritable, path,
                          "the file was opened read-only");
  }
  TWorld& home = *world;
  const TMetaWorld& meta = home.GetMetaWorld();
  const auto& forgotten = home.GetForgottenObjects();
  std::size_t rows = 0;
  std::vector<std::pair<unsigned int, std::uint64_t>> written;
  Store::TSaveSchema schema(fileSchema);
  std::unordered_set<unsigned int> rewritten;
  const std::unordered_set<unsigned int>& deleted = notes.GetDeleted();
  const Store::TWorldRow newRow{home.GetID(), home.GetLastObjectID()};
  Store::TProgress progress(with, path);
  {
    Store::TWriting writing(file);
    TTransaction transaction(file, "BEGIN IMMEDIATE");
    progress.Start(deleted.size() + pending.size() + home.GetObjectCount());
    if (cleared) {
      file.Execute("DELETE FROM objects");
      rows += static_cast<std::size_t>(sqlite3_changes(file.Get()));
    } else if (!deleted.empty()) {
      TStatement erase(file, "DELETE FROM objects WHERE id = ?1");
      for (unsigned int id : deleted) {
        progress.Step();
        if (home.GetObjectByID(id) != nullptr || forgotten.count(id) != 0) {
          continue;  // the ID is in use again: its row is rewritten below
        }
        erase.Bind(1, static_cast<std::int64_t>(id));
        erase.Run();
        rows += static_cast<std::size_t>(sqlite3_changes(file.Get()));
      }
    }
    TStatement upsert(file,
                      "INSERT OR REPLACE INTO objects(id, class_id, "
                      "forgotten, state) VALUES (?1, ?2, ?3, ?4)");
    if (!pending.empty()) {
      std::vector<unsigned int> ids(pending.begin(), pending.end());
      std::sort(ids.begin(), ids.end());
      Scratch();
      for (unsigned int id : ids) {
        progress.Step();
        auto record = forgotten.find(id);
        if (record == forgotten.end()) continue;
        getScratch->Bind(1, static_cast<std::int64_t>(id));
        try {
          if (getScratch->Step()) {
            std::size_t size = 0;
            const void* state = getScratch->Blob(0, size);
            schema.AddForgotten(meta, record->second, state, size);
            upsert.Bind(1, static_cast<std::int64_t>(id));
            upsert.Bind(2, static_cast<std::int64_t>(record->second));
            upsert.Bind(3, std::int64_t{1});
            upsert.BindBlob(4, state, size);
            upsert.Run();
            rewritten.insert(id);
            ++rows;
          }
        } catch (...) {
          getScratch->Reset();
          throw;
        }
        getScratch->Reset();
      }
    }
    for (const auto& entry : home.GetAllObjects()) {
      progress.Step();
      const unsigned int id = entry.first;
      const TObject& object = *entry.second;
      std::uint64_t hash = 0;
      const std::string* bytes = notes.CaptureChanged(schema, object, hash);
      if (bytes == nullptr) continue;
      upsert.Bind(1, static_cast<std::int64_t>(id));
      upsert.Bind(2, static_cast<std::int64_t>(object.GetClass().GetID()));
      upsert.Bind(3, std::int64_t{0});
      upsert.BindBlob(4, bytes->data(), bytes->size());
      upsert.Run();
      written.emplace_back(id, hash);
      rewritten.insert(id);
      ++rows;
    }
    if (!schema.GetOtherKind().empty()) {
      rows += GiveModelView(schema.GetOtherKind(), rewritten);
    }
    if (newRow.worldID != worldRow.worldID ||
        newRow.lastObjectID != worldRow.lastObjectID) {
      Store::WriteWorldRow(file, newRow);
    }
    if (!(schema.Get() == fileSchema)) Store::WriteSchema(file, schema.Get());
    progress.Finish();
    transaction.Commit();
  }

  // The file holds all of it now.
  pending.clear();
  if (scratch) scratch->ExecuteQuietly("DELETE FROM pending");
  notes.Saved(home, written);
  cleared = false;
  worldRow = newRow;
  fileSchema.swap(schema.Get());
  savedRows = rows;
}

std::size_t TLazyWorldFile::TData::GiveModelView(
    const std::vector<const TClass*>& classes,
    const std::unordered_set<unsigned int>& rewritten) {
  std::vector<std::pair<unsigned int, std::string>> changed;
  {
    TStatement rows(file,
                    "SELECT id, state FROM objects WHERE class_id = ?1 AND "
                    "state IS NOT NULL");
    std::size_t dropped = 0;
    for (const TClass* cls : classes) {
      rows.Bind(1, static_cast<std::int64_t>(cls->GetID()));
      while (rows.Step()) {
        unsigned int id = 0;
        if (!Store::ReadID(rows, 0, id) || rewritten.count(id) != 0) continue;
        std::size_t size = 0;
        const void* state = rows.Blob(1, size);
        std::string view;
        // A state that is not a valid one is left as it is.
        if (TObjectState::DropMismatched(*cls, state, size, view, &dropped) &&
            dropped != 0) {
          changed.emplace_back(id, std::move(view));
        }
      }
      rows.Reset();
    }
  }
  TStatement update(file, "UPDATE objects SET state = ?2 WHERE id = ?1");
  for (const auto& entry : changed) {
    update.Bind(1, static_cast<std::int64_t>(entry.first));
    update.BindBlob(2, entry.second.data(), entry.second.size());
    update.Run();
  }
  return changed.size();
}

}  // namespace World
}  // namespace Movra
