#include "World/Store/Store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "World/Class.h"
#include "World/Keeper.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/State.h"
#include "World/Store/Binding.h"
#include "World/Store/Database.h"
#include "World/Store/Format.h"
#include "World/World.h"

namespace Movra {
namespace World {

// ----------------------------------------------------------- TWorldFileError

struct TWorldFileError::TText {
  // Both strings are immutable and shared, so copying the exception copies a pointer and allocates
  // nothing, which is what lets its copy operations be noexcept.
  std::string path;
  std::string detail;
};

TWorldFileError::TWorldFileError(TCause errorCause, const std::string& path,
                                 const std::string& detail)
    : std::runtime_error(path + ": " + GetCauseName(errorCause) + ": " +
                         detail),
      cause(errorCause),
      text(std::make_shared<const TText>(TText{path, detail})) {}

TWorldFileError::TWorldFileError(const TWorldFileError& other) noexcept =
    default;
TWorldFileError& TWorldFileError::operator=(
    const TWorldFileError& other) noexcept = default;
TWorldFileError::~TWorldFileError() = default;

const std::string& TWorldFileError::GetPath() const { return text->path; }
const std::string& TWorldFileError::GetDetail() const { return text->detail; }

const char* TWorldFileError::GetCauseName(TCause cause) {
  switch (cause) {
    case Missing:
      return "missing";
    case Unreadable:
      return "unreadable";
    case Unwritable:
      return "unwritable";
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
    case Cancelled:
      return "cancelled";
    case Failed:
      break;
  }
  return "failed";
}

// ---------------------------------------------------------- TWorldFileReport

namespace {

// Appends "; what: 3 7" for the IDs 3 and 7 and nothing for an empty list, so a class's line shows
// just the differences it has.
void List(std::ostream& out, const char* what,
          const std::vector<unsigned int>& ids) {
  if (ids.empty()) return;
  out << "; " << what << ":";
  for (unsigned int id : ids) out << " " << id;
}

// "1 object", "2 objects".
std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string TWorldFileReport::ToString() const {
  std::ostringstream out;
  for (const TClassReport& entry : classes) {
    out << "class " << entry.classID << " \"" << entry.name << "\" ("
        << Count(entry.objects, "object", "objects") << ")";
    if (entry.missing) {
      out << ": not in the meta world\n";
      continue;
    }
    List(out, "attributes the class lacks", entry.unknownAttributes);
    List(out, "attributes of another kind", entry.mismatchedAttributes);
    List(out, "texts too long", entry.oversizedAttributes);
    List(out, "texts for members of unknown capacity",
         entry.unboundedAttributes);
    List(out, "attributes new to the file", entry.newAttributes);
    List(out, "relations the class lacks", entry.unknownRelations);
    List(out, "relations new to the file", entry.newRelations);
    if (entry.skippedValues != 0) {
      out << "; " << Count(entry.skippedValues, "value", "values")
          << " skipped";
    }
    if (entry.droppedValues != 0) {
      out << "; "
          << Count(entry.droppedValues, "unknown value", "unknown values")
          << " dropped";
    }
    out << "\n";
  }
  if (forgottenLoadedLive != 0) {
    out << Count(forgottenLoadedLive, "forgotten object", "forgotten objects")
        << " loaded live (no keeper)\n";
  }
  return out.str();
}

// ---------------------------------------------------------------- TWorldFile

namespace {

using Store::TDatabase;
using Store::TStatement;
using Store::TTransaction;

// Forgotten objects count too: they occupy IDs just as live ones do, and a row of the file could
// carry the same ID.
bool IsEmptyWorld(const TWorld& world) {
  return world.GetObjectCount() == 0 && world.GetForgottenObjects().empty();
}

// The keeper and the lazy file registered with `world`. Reading the list
// changes nothing; the list is only open to reading through a non-const
// world.
struct TSources {
  TObjectKeeper* keeper = nullptr;
  TLazyWorldFile* binding = nullptr;
  // Any other keeper of the world's forgotten objects.
  const IForgottenStates* states = nullptr;
};

TSources FindSources(const TWorld& world) {
  TSources sources;
  for (IWorldObserver* observer :
       const_cast<TWorld&>(world).GetAllObservers()) {
    if (observer == nullptr) continue;
    if (sources.keeper == nullptr) {
      auto* keeper = dynamic_cast<TObjectKeeper*>(observer);
      if (keeper != nullptr && keeper->GetWorld() == &world) {
        sources.keeper = keeper;
      }
    }
    if (sources.binding == nullptr) {
      auto* binding = dynamic_cast<TLazyWorldFile*>(observer);
      if (binding != nullptr && binding->GetWorld() == &world) {
        sources.binding = binding;
      }
    }
  }
  sources.states = dynamic_cast<const IForgottenStates*>(world.GetKeeper());
  return sources;
}

}  // namespace

// Writes every table of the file inside the caller's transaction.
class TWorldWriter {
 public:
  static void Write(TDatabase& db, const TWorld& world,
                    const TObjectKeeper* keeper, TLazyWorldFile* binding,
                    const IForgottenStates* states,
                    Store::TProgress& progress) {
    TLazyWorldFile::TData* lazy =
        binding != nullptr ? binding->data.get() : nullptr;
    const TMetaWorld& meta = world.GetMetaWorld();
    // The model's schema, and what the file the world came from says of the
    // data kept for another model: the names and kinds of attributes and
    // relations the classes lack.
    Store::TSchema schema = Store::ModelSchema(meta);
    if (lazy != nullptr) {
      Store::MergeSchema(schema, lazy->fileSchema);
    } else if (keeper != nullptr) {
      const char* data = nullptr;
      std::size_t size = 0;
      Store::TSchema kept;
      if (keeper->FindDescription(data, size) &&
          Store::DecodeSchema(data, size, kept)) {
        Store::MergeSchema(schema, kept);
      }
    }
    Store::CreateTables(db);

    TStatement insert(db,
                      "INSERT INTO objects(id, class_id, forgotten, state) "
                      "VALUES (?1, ?2, ?3, ?4)");
    const auto& live = world.GetAllObjects();
    const auto& forgotten = world.GetForgottenObjects();
    progress.Start(live.size() + forgotten.size());
    auto l = live.begin();
    auto f = forgotten.begin();
    std::string bytes;
    std::string state;
    std::string scratch;
    unsigned int lastClassID = 0;
    bool anyClass = false;
    while (l != live.end() || f != forgotten.end()) {
      progress.Step();
      if (f == forgotten.end() || (l != live.end() && l->first < f->first)) {
        const TObject& object = *l->second;
        const TClass& cls = object.GetClass();
        // A class the meta world does not list still gets its schema.
        if (!anyClass || cls.GetID() != lastClassID) {
          Store::AddClass(schema, cls);
          lastClassID = cls.GetID();
          anyClass = true;
        }
        bytes.clear();
        const std::string* unknown =
            lazy != nullptr ? lazy->FindUnknown(l->first) : nullptr;
        const char* kept = nullptr;
        std::size_t keptSize = 0;
        if (unknown == nullptr && keeper != nullptr &&
            keeper->FindUnknown(l->first, kept, keptSize)) {
          state.assign(kept, keptSize);
          unknown = &state;
        }
        if (unknown != nullptr) {
          TObjectState::Capture(object, *unknown, bytes);
          Store::AddDataAttributes(schema, cls.GetID(), bytes.data(),
                                   bytes.size());
        } else {
          TObjectState::Capture(object, bytes);
        }
        insert.Bind(1, static_cast<std::int64_t>(l->first));
        insert.Bind(2, static_cast<std::int64_t>(cls.GetID()));
        insert.Bind(3, std::int64_t{0});
        insert.BindBlob(4, bytes.data(), bytes.size());
        insert.Run();
        ++l;
        continue;
      }
      insert.Bind(1, static_cast<std::int64_t>(f->first));
      insert.Bind(2, static_cast<std::int64_t>(f->second));
      insert.Bind(3, std::int64_t{1});
      auto found = meta.GetClasses().find(f->second);
      const TClass* cls =
          found != meta.GetClasses().end() ? found->second : nullptr;
      const char* kept = nullptr;
      const void* data = nullptr;
      std::size_t size = 0;
      if (keeper != nullptr && keeper->Find(f->first, kept, size)) {
        // A kept state that is not a valid one of the object's class would
        // be dropped by the keeper at the recall (and refused by a load):
        // it is saved as no state.
        data = kept;
        if (Store::PrepareKept(schema, cls, f->second, data, size, scratch)) {
          insert.BindBlob(4, data, size);
        } else {
          insert.BindNull(4);
        }
      } else if (lazy != nullptr && lazy->FindState(f->first, state)) {
        // A state of the file that does not restore is copied as it is.
        data = state.data();
        size = state.size();
        Store::PrepareKept(schema, cls, f->second, data, size, scratch);
        insert.BindBlob(4, data, size);
      } else if (states != nullptr &&
                 states->FindForgottenState(f->first, state)) {
        // So is a state kept elsewhere.
        data = state.data();
        size = state.size();
        Store::PrepareKept(schema, cls, f->second, data, size, scratch);
        insert.BindBlob(4, data, size);
      } else {
        insert.BindNull(4);
      }
      insert.Run();
      ++f;
    }
    if (lazy != nullptr && !lazy->cleared) CopyMissing(*lazy, insert, world);

    Store::WriteWorldRow(db, {world.GetID(), world.GetLastObjectID()});
    Store::WriteSchema(db, schema);
    progress.Finish();
  }

 private:
  // The rows of the objects whose class the meta world lacks, copied from
  // the lazy file as they are.
  static void CopyMissing(TLazyWorldFile::TData& lazy, TStatement& insert,
                          const TWorld& world) {
    // Reads through the binding's own connection while the inserts go to the target database. The
    // one statement serves all missing classes, bound anew for each.
    TStatement rows(lazy.file,
                    "SELECT id, forgotten, state FROM objects "
                    "WHERE class_id = ?1");
    for (unsigned int classID : lazy.missingClasses) {
      rows.Bind(1, static_cast<std::int64_t>(classID));
      while (rows.Step()) {
        unsigned int id = 0;
        if (!Store::ReadID(rows, 0, id)) continue;
        // An ID the world uses by now already got its row from the merge, and that row stands.
        if (world.GetObjectByID(id) != nullptr ||
            world.GetForgottenObjects().count(id) != 0) {
          continue;
        }
        insert.Bind(1, static_cast<std::int64_t>(id));
        insert.Bind(2, static_cast<std::int64_t>(classID));
        insert.Bind(3, rows.Integer(1));
        std::size_t size = 0;
        const void* data = rows.Blob(2, size);
        // SQLite gives a null pointer for an empty blob as well as for NULL, so the column's type
        // decides here and not the pointer.
        if (rows.IsNull(2)) {
          insert.BindNull(4);
        } else {
          insert.BindBlob(4, data, size);
        }
        insert.Run();
      }
      // SQLite refuses to bind a statement that has been stepped and not reset, so the next class
      // ID could not be set without this.
      rows.Reset();
    }
  }
};

// Reads a whole world file into an empty world.
class TWorldReader {
 public:
  static TWorldFileReport Read(TDatabase& db, TWorld& world,
                               TObjectKeeper* keeper,
                               Store::TProgress& progress) {
    db.CheckFormat(false);
    if (keeper == nullptr) keeper = FindSources(world).keeper;

    TTransaction snapshot(db, "BEGIN");
    const Store::TSchema schema = Store::ReadSchema(db);
    const Store::TWorldRow row = Store::ReadWorldRow(db);
    const TMetaWorld& meta = world.GetMetaWorld();
    Store::TReportBuilder builder;
    builder.CompareSchema(schema, meta);
    TWorldFileReport report;
    progress.Start(progress.IsOn() ? Store::CountObjects(db) : 0);

    TPending pending(world, keeper);
    const auto& classes = meta.GetClasses();
    TStatement rows(db,
                    "SELECT id, class_id, forgotten, state FROM objects "
                    "ORDER BY id");
    const TClass* cls = nullptr;
    unsigned int classID = 0;
    // Each class restores with a plan; the states that follow it (all of a
    // class the file describes as the meta world does) have nothing to
    // report or keep.
    std::map<unsigned int, TObjectState::TPlan> plans;
    const TObjectState::TPlan* plan = nullptr;
    std::size_t run = 0;
    unsigned int maxID = 0;
    TObjectState::TReport restored;
    TObjectState::TContents contents;
    std::string unknown;
    std::string error;
    bool any = false;
    unsigned int previousID = 0;
    while (rows.Step()) {
      sqlite3_value* const idValue = rows.Value(0);
      sqlite3_value* const classValue = rows.Value(1);
      sqlite3_value* const flagValue = rows.Value(2);
      sqlite3_value* const stateValue = rows.Value(3);
      unsigned int id = 0, rowClass = 0;
      const int stateType = sqlite3_value_type(stateValue);
      if (!Store::ReadID(idValue, id) || !Store::ReadID(classValue, rowClass) ||
          sqlite3_value_type(flagValue) != SQLITE_INTEGER ||
          (stateType != SQLITE_BLOB && stateType != SQLITE_NULL)) {
        db.Fail(TWorldFileError::Corrupt, "an object row with invalid columns");
      }
      // The rows come in ascending ID: the same ID twice is a damaged file
      // (a lost key), which would make two objects of one, and so is an ID
      // below the one before (a damaged page), behind which the same ID may
      // come twice apart.
      if (any && id == previousID) {
        db.Fail(TWorldFileError::Corrupt,
                "object " + std::to_string(id) + " has more than one row");
      }
      if (any && id < previousID) {
        db.Fail(TWorldFileError::Corrupt,
                "object " + std::to_string(id) + " comes after object " +
                    std::to_string(previousID) + ": rows out of order");
      }
      any = true;
      previousID = id;
      const std::int64_t flag = sqlite3_value_int64(flagValue);
      if (flag != 0 && flag != 1) {
        db.Fail(TWorldFileError::Corrupt, "object " + std::to_string(id) +
                                              " has a forgotten flag of " +
                                              std::to_string(flag));
      }
      const bool forgotten = flag != 0;
      const bool hasState = stateType == SQLITE_BLOB;
      if (cls == nullptr || rowClass != classID) {
        if (run != 0) builder.CountObjects(classID, false, run);
        run = 0;
        auto found = classes.find(rowClass);
        if (found == classes.end()) {
          auto named = schema.find(rowClass);
          throw TWorldFileError(
              TWorldFileError::UnknownClass, db.GetPath(),
              "object " + std::to_string(id) + " is of class " +
                  std::to_string(rowClass) +
                  (named != schema.end() ? " \"" + named->second.name + "\""
                                         : std::string()) +
                  ", which the meta world lacks");
        }
        cls = found->second;
        classID = rowClass;
        TObjectState::TPlan& made = plans[classID];
        if (made.cls == nullptr) TObjectState::MakePlan(*cls, made);
        plan = &made;
      }
      ++run;
      maxID = std::max(maxID, id);
      progress.Step();

      std::size_t size = 0;
      const void* data = nullptr;
      if (hasState) {
        data = sqlite3_value_blob(stateValue);
        size = static_cast<std::size_t>(sqlite3_value_bytes(stateValue));
      }
      if (!forgotten || (hasState && keeper == nullptr)) {
        TObject& object = pending.Build(*cls, id, db.GetPath());
        if (forgotten) ++report.forgottenLoadedLive;
        if (!hasState) continue;
        // A new object: one that a failed load destroys.
        if (!TObjectState::RestoreNew(object, *plan, data, size, &restored,
                                      &unknown, &error)) {
          db.Fail(TWorldFileError::Corrupt,
                  "the state of object " + std::to_string(id) + ": " + error);
        }
        builder.AddRestore(classID, restored);
        if (!unknown.empty()) {
          if (keeper != nullptr) {
            pending.KeepUnknown(id, unknown);
          } else {
            builder.AddDropped(classID, restored.unknown.size());
          }
        }
        continue;
      }
      if (hasState) {
        if (!TObjectState::Decode(data, size, contents, &error)) {
          db.Fail(TWorldFileError::Corrupt,
                  "the state of object " + std::to_string(id) + ": " + error);
        }
        if (contents.classID != classID) {
          db.Fail(TWorldFileError::Corrupt, "the state of object " +
                                                std::to_string(id) +
                                                " is not a state of its class");
        }
        builder.AddDecoded(*cls, contents);
        pending.Keep(id, data, size);
      }
      pending.Forgotten(id, classID);
    }
    if (run != 0) builder.CountObjects(classID, false, run);
    progress.Finish();
    snapshot.Commit();

    // The keeper learns what the file says of the data it keeps for another
    // model, for the next save to name it again.
    std::string description;
    if (keeper != nullptr) {
      const Store::TSchema unmodelled = Store::UnmodelledSchema(schema, meta);
      if (!unmodelled.empty()) Store::EncodeSchema(unmodelled, description);
      pending.Describe(description);
    }

    // Nothing can fail any more but an allocation: file everything.
    const TWorld::TLoadScope loading(world);
    world.RaiseLastObjectID(std::max(row.lastObjectID, maxID));
    pending.File();
    builder.Build(report);
    pending.Announce();
    pending.GiveUnknown();
    return report;
  }

 private:
  // The objects read so far, not filed yet: dropped again when the load
  // fails, with everything the reading changed put back.
  class TPending {
   public:
    TPending(TWorld& home, TObjectKeeper* objectKeeper)
        : world(home), keeper(objectKeeper) {}
    ~TPending() {
      for (TObject* object : built) {
        if (object == nullptr) continue;  // filed
        const unsigned int id = object->GetID();
        delete object;
        // The restores replaced the world's records of extra owners.
        try {
          world.SetExtraOwners(id, OwnersBefore(id));
        } catch (...) {
          // Short of memory: the record stays as the file had it.
        }
      }
      if (filed) return;
      for (unsigned int id : kept) keeper->Drop(id);
      try {
        for (const auto& entry : replaced) {
          keeper->Keep(entry.first, entry.second.data(), entry.second.size());
        }
        if (described) {
          keeper->KeepDescription(description.data(), description.size());
        }
      } catch (...) {
        // Short of memory: what the keeper held before is lost.
      }
    }

    TObject& Build(const TClass& cls, unsigned int id,
                   const std::string& path) {
      Room(built);
      // The host may have recorded extra owners for the ID: the restore
      // replaces them, a failed load puts them back.
      owners.clear();
      world.GetExtraOwners(id, owners);
      if (!owners.empty()) {
        Room(ownersBefore);
        ownersBefore.emplace_back(id, owners);
      }
      std::unique_ptr<TObject> object(cls.InstantiateObject(world, id));
      if (!object || object->GetID() != id) {
        throw TWorldFileError(TWorldFileError::Failed, path,
                              "the factory of class " +
                                  std::to_string(cls.GetID()) +
                                  " built no object " + std::to_string(id));
      }
      built.push_back(object.release());
      return *built.back();
    }

    void Keep(unsigned int id, const void* data, std::size_t size) {
      Room(kept);
      // What the keeper held for the ID before is put back if the load
      // fails.
      const char* before = nullptr;
      std::size_t beforeSize = 0;
      if (keeper->Find(id, before, beforeSize)) {
        Room(replaced);
        replaced.emplace_back(id, std::string(before, beforeSize));
      }
      keeper->Keep(id, data, size);
      kept.push_back(id);
    }

    // The unknown attributes of a live object, for the keeper.
    void KeepUnknown(unsigned int id, const std::string& entries) {
      Room(unknown);
      unknown.emplace_back(id, entries);
    }

    void Forgotten(unsigned int id, unsigned int classID) {
      forgotten.emplace_back(id, classID);
    }

    // Hands the keeper the file's description of the data it keeps for
    // another model.
    void Describe(const std::string& bytes) {
      const char* data = nullptr;
      std::size_t size = 0;
      if (keeper->FindDescription(data, size)) description.assign(data, size);
      keeper->KeepDescription(bytes.data(), bytes.size());
      described = true;
    }

    void File() {
      filed = true;
      // The objects were built long before: the bytes of each that its
      // filing reads (its ID) are fetched a few objects ahead.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < built.size(); ++i) {
#if defined(__GNUC__)
        if (i + kAhead < built.size()) __builtin_prefetch(built[i + kAhead]);
#endif
        world.SwapObject(built[i]);
        built[i] = nullptr;
      }
      built.clear();
      for (const auto& entry : forgotten) {
        world.CreateForgottenObject(entry.second, entry.first);
      }
    }

    // OnCreateObject for each live object, in ascending ID; an object that
    // an observer has deleted meanwhile is not announced further.
    void Announce() {
      auto& observers = world.GetAllObservers();
      if (observers.empty()) return;
      std::vector<std::pair<unsigned int, TObject*>> objects;
      objects.reserve(world.GetObjectCount());
      for (const auto& entry : world.GetAllObjects()) {
        objects.push_back(entry);
      }
      for (const auto& entry : objects) {
        for (std::size_t i = 0; i < observers.size(); ++i) {
          if (world.GetObjectByID(entry.first) != entry.second) break;
          if (observers[i] != nullptr) {
            observers[i]->OnCreateObject(world, *entry.second);
          }
        }
      }
    }

    // Hands the keeper the unknown attributes of the live objects, once the
    // objects are announced (the keeper drops what it holds for an object
    // it is told of as created); an object deleted or forgotten meanwhile
    // takes none.
    void GiveUnknown() {
      for (const auto& entry : unknown) {
        // No null check is needed, because entries are queued only when there is a keeper.
        keeper->KeepUnknown(entry.first, entry.second.data(),
                            entry.second.size());
      }
    }

   private:
    // Room for one more element, so that the push after a step that must
    // not be undone cannot fail.
    template <class T>
    static void Room(std::vector<T>& items) {
      if (items.size() == items.capacity()) {
        // Growing in proportion keeps the pushes cheap on average: from empty, the requested
        // capacities are 64, 192, 448. The added 64 also gets an empty vector started.
        items.reserve(2 * items.capacity() + 64);
      }
    }

    // The record of extra owners the world held for `id` before the load.
    const std::vector<std::pair<unsigned int, unsigned int>>& OwnersBefore(
        unsigned int id) const {
      static const std::vector<std::pair<unsigned int, unsigned int>> kNone;
      auto found =
          std::lower_bound(ownersBefore.begin(), ownersBefore.end(), id,
                           [](const auto& entry, unsigned int key) {
                             return entry.first < key;
                           });
      return found != ownersBefore.end() && found->first == id ? found->second
                                                               : kNone;
    }

    TWorld& world;
    TObjectKeeper* keeper;
    std::vector<TObject*> built;
    // IDs in ascending order, as the rows come.
    std::vector<std::pair<unsigned int,
                          std::vector<std::pair<unsigned int, unsigned int>>>>
        ownersBefore;
    std::vector<std::pair<unsigned int, unsigned int>> owners;
    // States given to the keeper, and what it held before for the IDs it
    // held something for.
    std::vector<unsigned int> kept;
    std::vector<std::pair<unsigned int, std::string>> replaced;
    std::vector<std::pair<unsigned int, unsigned int>> forgotten;
    std::vector<std::pair<unsigned int, std::string>> unknown;
    std::string description;
    bool described = false;
    bool filed = false;
  };
};

void TWorldFile::Save(const TWorld& world, const std::string& path,
                      const TObjectKeeper* keeper) {
  Save(world, path, TWorldFileOptions(), keeper);
}

void TWorldFile::Save(const TWorld& world, const std::string& path,
                      const TWorldFileOptions& options,
                      const TObjectKeeper* keeper) {
  const TSources sources = FindSources(world);
  if (keeper == nullptr) keeper = sources.keeper;
  if (sources.binding != nullptr &&
      Store::SameFile(sources.binding->GetPath(), path)) {
    sources.binding->data->Save(options);
    return;
  }
  struct stat info;
  const bool existed =
      path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) == 0;
  try {
    TDatabase db(path, TDatabase::kCreate, options.lockWaitMs);
    db.Execute(
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
        "PRAGMA cache_size = -65536");
    db.CheckFormat(true);
    TTransaction transaction(db, "BEGIN IMMEDIATE");
    Store::TProgress progress(options, path);
    TWorldWriter::Write(db, world, keeper, sources.binding, sources.states,
                        progress);
    transaction.Commit();
  } catch (...) {
    if (!existed) {
      ::unlink(path.c_str());
      ::unlink((path + "-journal").c_str());
    }
    throw;
  }
}

std::string TWorldFile::SaveImage(const TWorld& world,
                                  const TObjectKeeper* keeper) {
  return SaveImage(world, TWorldFileOptions(), keeper);
}

std::string TWorldFile::SaveImage(const TWorld& world,
                                  const TWorldFileOptions& options,
                                  const TObjectKeeper* keeper) {
  const TSources sources = FindSources(world);
  if (keeper == nullptr) keeper = sources.keeper;
  const std::string name = "(image)";
  TDatabase db(name, nullptr, 0);
  TTransaction transaction(db, "BEGIN");
  Store::TProgress progress(options, name);
  TWorldWriter::Write(db, world, keeper, sources.binding, sources.states,
                      progress);
  transaction.Commit();
  return db.Serialize();
}

TWorldFileReport TWorldFile::Load(TWorld& world, const std::string& path,
                                  TObjectKeeper* keeper) {
  return Load(world, path, TWorldFileOptions(), keeper);
}

TWorldFileReport TWorldFile::Load(TWorld& world, const std::string& path,
                                  const TWorldFileOptions& options,
                                  TObjectKeeper* keeper) {
  if (!IsEmptyWorld(world)) {
    throw TWorldFileError(TWorldFileError::NotEmpty, path,
                          "the world holds objects");
  }
  TDatabase db(path, TDatabase::kRead, options.lockWaitMs);
  Store::TProgress progress(options, path);
  return TWorldReader::Read(db, world, keeper, progress);
}

TWorldFileReport TWorldFile::LoadImage(TWorld& world, const void* data,
                                       std::size_t size,
                                       const std::string& name,
                                       TObjectKeeper* keeper) {
  return LoadImage(world, data, size, name, TWorldFileOptions(), keeper);
}

TWorldFileReport TWorldFile::LoadImage(TWorld& world, const void* data,
                                       std::size_t size,
                                       const std::string& name,
                                       const TWorldFileOptions& options,
                                       TObjectKeeper* keeper) {
  if (!IsEmptyWorld(world)) {
    throw TWorldFileError(TWorldFileError::NotEmpty, name,
                          "the world holds objects");
  }
  TDatabase db(name, data, size);
  Store::TProgress progress(options, name);
  return TWorldReader::Read(db, world, keeper, progress);
}

}  // namespace World
}  // namespace Movra
