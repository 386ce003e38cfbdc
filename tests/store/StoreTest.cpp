// World files: saving and loading whole worlds, the lazy binding to a file,
// versions of the model, every error, and what a killed save leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/State.h>
#include <World/Store/Rows.h>
#include <World/Store/Store.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FaultVfs.h"
#include "common/Files.h"
#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

#ifdef MOVRA_WORLD_MEMCHECK
// Sizes of the killed saves below: the earlier save has a quarter of this. Builds for the memory
// checker use the smaller number.
constexpr int kLarge = 600;
#else
constexpr int kLarge = 20000;
#endif

using TLog = std::vector<std::string>;

// These IDs also appear as plain 10 and 11 in SQL text below; change both together.
enum : unsigned int { kParts = 10, kBuddy = 11 };

// ----------------------------------------------------------------- helpers

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A raw connection to a file, for looking into it and for changing it
// behind the library's back.
class TSql {
 public:
  // Creates a database where the path names none, which some damage cases use after an unlink.
  explicit TSql(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  // A temporary such as TSql(path).Run(...) closes here at the end of its statement, so the file
  // is free again when the library opens it next.
  ~TSql() { sqlite3_close(db); }
  // Runs several statements separated by semicolons and stops at the first error, whose code it
  // returns.
  int Run(const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The first column of the first row, or -1 when the statement fails or gives no row; a NULL
  // reads as 0. Conditions in SQL come back as 1 or 0.
  std::int64_t Integer(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    // Also ends the read of the statement, so outside a transaction no lock stays behind.
    // Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    return value;
  }
  sqlite3* db = nullptr;
};

// Fills every attribute of a sample object with values derived from `k`.
void Fill(TSample& sample, int k) {
  // Both fractions are exact in binary for the small `k` used here, so tests compare with ==. For
  // k = 5: d 6.25, f 1.25, l -5, i 35, c 'f', text "text 5".
  sample.d = k * 1.25;
  sample.f = static_cast<float>(k) / 4;
  sample.l = -k;
  // The remainder keeps large worlds within the range of a short.
  sample.s = static_cast<short>(k % 1000);
  sample.i = k * 7;
  sample.c = static_cast<char>('a' + k % 26);
  std::snprintf(sample.text, sizeof sample.text, "text %d", k);
  sample.wide[0] = 0x263A;
  sample.wide[1] = static_cast<unsigned short>('0' + k % 10);
  sample.wide[2] = 0;
  // Years 2000 to 2049 and days 1 to 28, which exist in every month.
  sample.when.tm_year = 100 + k % 50;
  sample.when.tm_mday = 1 + k % 28;
  sample.when.tm_isdst = -1;
}

std::string StateOf(const TObject& object) {
  std::string bytes;
  TObjectState::Capture(object, bytes);
  return bytes;
}

// Every live object of `world` by ID with its class and captured state;
// every forgotten one with its class, and the state `keeper` keeps for it.
std::map<unsigned int, std::string> Contents(const TWorld& world,
                                             const TObjectKeeper* keeper) {
  // Comparing two of these maps compares IDs, classes, live or forgotten, and states in one go,
  // with a printable difference.
  std::map<unsigned int, std::string> contents;
  for (const auto& entry : world.GetAllObjects()) {
    contents[entry.first] = "live " +
                            std::to_string(entry.second->GetClass().GetID()) +
                            " " + StateOf(*entry.second);
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    const char* data = nullptr;
    std::size_t size = 0;
    // Stands for a forgotten object without a kept state, and for each forgotten one when no
    // keeper is given: such a comparison covers only their IDs and classes.
    std::string state = "(none)";
    if (keeper != nullptr && keeper->Find(entry.first, data, size)) {
      state.assign(data, size);
    }
    contents[entry.first] =
        "forgotten " + std::to_string(entry.second) + " " + state;
  }
  return contents;
}

// Returns its argument so that the fixture can declare the relations on `base` in the very
// expression that constructs `derived` from it.
TSampleClass& WithRelations(TSampleClass& cls) {
  cls.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
  cls.AddRelation(kBuddy, "buddy", TRelation::One, TRelation::Aggregation);
  cls.AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
  cls.AddBackRelation(kBuddy, "buddyOf", TRelation::Many,
                      TRelation::Aggregation);
  return cls;
}

// A later version of the sample class's model: class 1 "Sample" declares
// the double, the int as a float, a text of eight characters and an
// attribute of its own; the other attributes are gone.
class TNewer : public TObject {
 public:
  TNewer(TWorld& owner, unsigned int objectID, const TClass& newerClass)
      : TObject(owner, objectID), cls(newerClass) {}
  const TClass& GetClass() const override { return cls; }
  double d = 0;
  float i = 0;
  char text[8] = {};
  // The default shows whether a load left the attribute alone: a file that lacks attribute 20 must
  // leave 42.
  int extra = 42;

 private:
  const TClass& cls;
};

class TNewerClass : public TClass {
 public:
  // Takes the ID and name of the sample class, so rows of class 1 are matched with this one.
  // Attribute kInt keeps its ID but changes its type, and relation kBuddy is absent, which gives
  // the loader a mismatch and an unknown relation to report.
  TNewerClass() : TClass(1, "Sample") {
    AddAttribute(kDouble, "d", TDoubleType::GetSingleton(), &TNewer::d);
    AddAttribute(kInt, "i", TFloatType::GetSingleton(), &TNewer::i);
    AddAttribute(kString, "text", TStringType::GetSingleton(), &TNewer::text);
    AddAttribute(20, "extra", TIntType::GetSingleton(), &TNewer::extra);
    AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
    AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    ++instantiated;
    return new TNewer(world, objectID, *this);
  }
  mutable int instantiated = 0;
};

// ----------------------------------------------------------------- fixture

// A class Sample (1) with relations 10 (parts, Many composition) and 11
// (buddy, One aggregation), declared both ways; Derived (2) inherits them.
// A later model has Sample in its newer version (TNewerClass) and Derived
// as it is. Files go to a scratch directory removed afterwards.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // `derived` goes into both models, so objects of class 2 read the same under each; only class
    // 1 differs.
    meta.AddClass(base);
    meta.AddClass(derived);
    laterMeta.AddClass(laterSample);
    laterMeta.AddClass(derived);
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/movra-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // Every world has ID 1, which the check of the table `world` relies on.
  std::unique_ptr<TWorld> NewWorld(const TMetaWorld& model) const {
    return std::unique_ptr<TWorld>(model.InstantiateWorld(1));
  }
  std::unique_ptr<TWorld> NewWorld() const { return NewWorld(meta); }

  TSample& Create(TWorld& world, unsigned int classID, int k) {
    // The cast holds only in worlds whose classes 1 and 2 build TSample; under laterMeta class 1
    // builds TNewer.
    auto* sample = static_cast<TSample*>(world.CreateObject(classID));
    Fill(*sample, k);
    return *sample;
  }

  // Objects 1..n of both classes with every attribute set; each third one
  // composes the next, each fifth has the first as buddy; then the counter is
  // raised past them.
  void Populate(TWorld& world, int n) {
    // Relies on a fresh world, where the k-th object gets ID k. Odd IDs are of class 1, even ones
    // of class 2.
    for (int k = 1; k <= n; ++k) Create(world, k % 2 == 0 ? 2 : 1, k);
    // Stops before n so that the part k + 1 exists. For n = 12 the pairs are 3-4, 6-7 and 9-10,
    // and 5 and 10 have buddy 1; the expected row counts below follow from these links.
    for (int k = 3; k < n; k += 3)
      world.GetObjectByID(k)->Relate(kParts, k + 1);
    for (int k = 5; k <= n; k += 5) world.GetObjectByID(k)->Relate(kBuddy, 1);
    // For n = 30 the counter is 40, so the next object would get 41.
    world.RaiseLastObjectID(static_cast<unsigned int>(n) + 10);
  }

  // A file of the sample model: objects 1..n, the ones from `forgetFrom` on
  // forgotten with their states kept.
  void WriteSample(const std::string& path, int n, int forgetFrom = 0) {
    auto world = NewWorld();
    // Must live until the save is done: without a keeper, forgotten objects are saved with no
    // state.
    TObjectKeeper keeper(*world);
    Populate(*world, n);
    // 0 forgets nothing; WriteSample(path, 12, 10) forgets 10, 11 and 12.
    for (int k = forgetFrom; forgetFrom != 0 && k <= n; ++k) {
      world->ForgetObject(k);
    }
    TWorldFile::Save(*world, path);
  }

  // The order of the members matters: `base` must exist, with its relations, before `derived` is
  // built on it, and the classes are declared ahead of the meta worlds so that they are destroyed
  // after them.
  TSampleClass base{1, "Sample"};
  TSampleClass derived{2, "Derived", WithRelations(base)};
  TSampleMetaWorld meta;
  TNewerClass laterSample;
  TSampleMetaWorld laterMeta;
  std::string dir;
};

// ------------------------------------------------------- save, load, images

TEST_F(StoreTest, LoadGivesBackEveryObjectUnderItsIdWithCounter) {
  auto source = NewWorld();
  TObjectKeeper sourceKeeper(*source);
  Populate(*source, 30);
  // 4 and 7 are parts (of 3 and 6), 27 is the whole of 28, 30 has a buddy, and 8 has no links.
  for (unsigned int id : {4u, 7u, 8u, 27u, 30u}) source->ForgetObject(id);
  TWorldFile::Save(*source, Path("w.world"));

  auto copy = NewWorld();
  TObjectKeeper copyKeeper(*copy);
  const TWorldFileReport report = TWorldFile::Load(*copy, Path("w.world"));
  EXPECT_TRUE(report.IsEmpty()) << report.ToString();
  // The counter was raised to 30 + 10; five of the thirty objects are forgotten, which leaves 25
  // live.
  EXPECT_EQ(copy->GetLastObjectID(), 40u);
  EXPECT_EQ(copy->GetObjectCount(), 25u);
  EXPECT_EQ(Contents(*copy, &copyKeeper), Contents(*source, &sourceKeeper));

  // A forgotten object comes back whole, links at both ends included, and a
  // recalled composite still cascades to its parts.
  TObject* recalled = copy->RecallObject(7);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(StateOf(*recalled), StateOf(*source->RecallObject(7)));
  // 3 was live all along: recalling a live ID just gives the object. Its part 4 is still
  // forgotten, yet the link is there.
  EXPECT_TRUE(copy->RecallObject(3)->HasRelatedObject(kParts, 4));
  ASSERT_NE(copy->RecallObject(27), nullptr);
  copy->DeleteObject(27);
  // 28 was a part of 27 and went with it, so there is nothing to recall.
  EXPECT_EQ(copy->RecallObject(28), nullptr);
}

// Compares three ways: file against image, and image against the source, so an error common to
// both paths would show as well.
TEST_F(StoreTest, SaveAndLoadOfImagesMatchTheFiles) {
  auto source = NewWorld();
  Populate(*source, 12);
  TWorldFile::Save(*source, Path("w.world"));
  const std::string image = TWorldFile::SaveImage(*source);
  auto fromFile = NewWorld();
  auto fromImage = NewWorld();
  TWorldFile::Load(*fromFile, Path("w.world"));
  TWorldFile::LoadImage(*fromImage, image.data(), image.size(), "image");
  EXPECT_EQ(Contents(*fromImage, nullptr), Contents(*fromFile, nullptr));
  EXPECT_EQ(Contents(*fromImage, nullptr), Contents(*source, nullptr));
}

// Goes from 50 objects to 5, so rows left over from the earlier save would show in the count.
TEST_F(StoreTest, SaveReplacesThePreviousWorldAndKeepsOtherTables) {
  WriteSample(Path("w.world"), 50);
  {
    TSql sql(Path("w.world"));
    ASSERT_EQ(sql.Run("CREATE TABLE host_notes(text); "
                      "INSERT INTO host_notes VALUES ('mine')"),
              SQLITE_OK);
  }
  auto smaller = NewWorld();
  Populate(*smaller, 5);
  TWorldFile::Save(*smaller, Path("w.world"));
  TSql sql(Path("w.world"));
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM objects"), 5);
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM host_notes"), 1);
}

// Six objects, of which 5 and 6 are forgotten: observers must hear of the four live ones only.
TEST_F(StoreTest, LoadTellsObserversOfWholeLiveObjectsOnceAllAreIn) {
  WriteSample(Path("w.world"), 6, 5);
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  TLog log;
  TRecorder recorder(log);
  world->AddObserver(recorder);
  std::vector<bool> whole;
  // Runs within each notification and records whether the world was complete by then: all four
  // live, both forgotten, and the attributes filled (i is 7 times the ID). Telling observers while
  // objects are still being built would give false here.
  recorder.hook = [&](const std::string&, TObject& object) {
    const auto& sample = static_cast<const TSample&>(object);
    whole.push_back(world->GetObjectCount() == 4 &&
                    world->GetForgottenObjects().size() == 2 &&
                    sample.i == static_cast<int>(object.GetID()) * 7);
  };
  TWorldFile::Load(*world, Path("w.world"));
  EXPECT_EQ(log, (TLog{"obs create 1", "obs create 2", "obs create 3",
                       "obs create 4"}));
  EXPECT_EQ(whole, std::vector<bool>(4, true));
  // The recorder is declared after the world and so is destroyed before it; it must be taken off
  // first.
  world->RemoveObserver(recorder);
}

TEST_F(StoreTest, ForgottenObjectsWithoutKeeperAreSavedAndLoaded) {
  // Saved without a keeper: the forgotten objects have no state anywhere.
  auto source = NewWorld();
  Populate(*source, 4);
  source->ForgetObject(2);
  TWorldFile::Save(*source, Path("none.world"));
  {
    TSql sql(Path("none.world"));
    // Three facts in one row: no state, marked forgotten, and the class still known, which is what
    // a later load needs to list the object.
    EXPECT_EQ(sql.Integer("SELECT state IS NULL AND forgotten = 1 AND "
                          "class_id = 2 FROM objects WHERE id = 2"),
              1);
  }
  auto world = NewWorld();
  TWorldFile::Load(*world, Path("none.world"));
  // Maps ID 2 to its class, which is 2 as well because even IDs are of class 2.
  EXPECT_EQ(world->GetForgottenObjects(),
            (std::map<unsigned int, unsigned int>{{2, 2}}));

  // Saved with states, loaded without a keeper: built live, nothing lost.
  WriteSample(Path("kept.world"), 4, 3);
  auto live = NewWorld();
  const TWorldFileReport report = TWorldFile::Load(*live, Path("kept.world"));
  // 3 and 4 were forgotten in the file; with no keeper to take their states they become live, so
  // all four objects are counted.
  EXPECT_EQ(report.forgottenLoadedLive, 2u);
  ASSERT_EQ(live->GetObjectCount(), 4u);
  EXPECT_EQ(static_cast<TSample*>(live->GetObjectByID(4))->i, 28);
}

// Bytes a keeper was given that are not a state of the object's class (here
// one of the other class) would be dropped at the recall: they are saved as
// no state, and the file loads.
TEST_F(StoreTest, KeptBytesOfAnotherClassAreSavedAsNoState) {
  auto source = NewWorld();
  TObjectKeeper keeper(*source);
  Populate(*source, 4);
  source->ForgetObject(1);  // of class 1
  source->ForgetObject(2);  // of class 2
  const char* data;
  std::size_t size;
  ASSERT_TRUE(keeper.Find(2, data, size));
  // Copied before the call of Keep, so the bytes do not depend on what the keeper does to its
  // storage.
  const std::string other(data, size);
  keeper.Keep(1, other.data(), other.size());
  TWorldFile::Save(*source, Path("w.world"));
  EXPECT_EQ(TSql(Path("w.world"))
                .Integer("SELECT state IS NULL FROM objects WHERE id = 1"),
            1);
  auto world = NewWorld();
  TObjectKeeper loaded(*world);
  TWorldFile::Load(*world, Path("w.world"));
  // Both stay listed as forgotten; only the state of 1 is gone, while 2 keeps its own.
  EXPECT_EQ(world->GetForgottenObjects().size(), 2u);
  EXPECT_FALSE(loaded.Find(1, data, size));
  EXPECT_TRUE(loaded.Find(2, data, size));
}

TEST_F(StoreTest, FileNamesAreNeverSql) {
  // Quotes and semicolons are a file name like any other; a relative name
  // that SQLite would read as a database in memory names a file.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The names must be used without a directory in front, since Path(":memory:") would no longer
  // look special to SQLite. Hence the move into the scratch directory.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  auto world = NewWorld();
  Populate(*world, 3);
  for (const char* name :
       {"x'); DROP TABLE objects; --.world", ":memory:", "file:w.world"}) {
    SCOPED_TRACE(name);
    TWorldFile::Save(*world, name);
    // Proves that the name reached the file system unchanged; a database in memory would leave no
    // file.
    EXPECT_TRUE(Exists(name));
    auto copy = NewWorld();
    TWorldFile::Load(*copy, name);
    EXPECT_EQ(Contents(*copy, nullptr), Contents(*world, nullptr));
  }
  // A name with a zero byte would name another file: refused.
  const std::string zero("w.world\0.other", 14);
  // The string is built with its length of 14, so the zero byte stays inside. Cut at the zero, the
  // name would be "w.world", which is why that file must not appear.
  EXPECT_THROW(TWorldFile::Save(*world, zero), TWorldFileError);
  EXPECT_FALSE(Exists("w.world"));
  // The working directory belongs to the whole process, and the scratch directory is about to be
  // removed.
  ASSERT_EQ(::chdir(previous), 0);
}

// Tries both ways of writing: first the save of a lazy binding, then a full save over the same
// file. Each deletes rows, so each would fire the trigger.
TEST_F(StoreTest, TriggersOfAFileNeverRun) {
  WriteSample(Path("w.world"), 3);
  {
    TSql sql(Path("w.world"));
    ASSERT_EQ(sql.Run("CREATE TABLE log(x); "
                      "CREATE TRIGGER spy AFTER DELETE ON objects "
                      "BEGIN INSERT INTO log VALUES (old.id); END"),
              SQLITE_OK);
  }
  {
    auto world = NewWorld();
    TLazyWorldFile file(*world, Path("w.world"));
    world->RecallObject(2);
    world->DeleteObject(2);
    file.Save();
    // With n = 3 there are no links, so deleting 2 touches no other object and its own row is the
    // only change.
    EXPECT_EQ(file.GetSavedRows(), 1u);
  }
  auto world = NewWorld();
  Populate(*world, 2);
  TWorldFile::Save(*world, Path("w.world"));
  TSql sql(Path("w.world"));
  // Checked after both saves: the host's table is still there, and empty.
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM log"), 0);
  // The full save also leaves no trigger in the schema.
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM sqlite_master "
                        "WHERE type = 'trigger'"),
            0);
}

// The documented tables and columns, as stock SQLite reads them.
TEST_F(StoreTest, FileDescribesItselfInItsTables) {
  auto world = NewWorld();
  Populate(*world, 4);
  world->ForgetObject(4);
  TWorldFile::Save(*world, Path("w.world"));
  TSql sql(Path("w.world"));
  EXPECT_EQ(sql.Integer("PRAGMA application_id"), TWorldFile::kApplicationID);
  EXPECT_EQ(sql.Integer("PRAGMA user_version"), TWorldFile::kFormatVersion);
  // The world's ID is 1, and the counter is 4 + 10.
  EXPECT_EQ(sql.Integer("SELECT id = 1 AND last_object_id = 14 FROM world"), 1);
  EXPECT_EQ(sql.Integer("SELECT parent_id FROM classes WHERE id = 2 AND "
                        "name = 'Derived'"),
            1);
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM classes WHERE id = 1 AND "
                        "parent_id IS NULL AND name = 'Sample'"),
            1);
  // 632 packs two columns: type 6 and a capacity of 32. The row is asked for under class 2, which
  // inherits the attribute, so inherited ones are listed for each class.
  EXPECT_EQ(sql.Integer("SELECT type_id * 100 + capacity FROM attributes "
                        "WHERE class_id = 2 AND id = 7 AND name = 'text' AND "
                        "type_name = 'String'"),
            632);
  // 11 packs multiplicity 1 and association 1, the values of a Many composition. Listed under
  // class 2, but with class 1 as the one that declares it.
  EXPECT_EQ(sql.Integer("SELECT multiplicity * 10 + association FROM "
                        "relations WHERE class_id = 2 AND direction = 0 AND "
                        "id = 10 AND name = 'parts' AND "
                        "declaring_class_id = 1"),
            11);
  // Two relations, each with a forward and a back direction.
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM relations WHERE class_id = 1"),
            4);
  EXPECT_EQ(sql.Integer("SELECT forgotten FROM objects WHERE id = 4"), 1);
  // Counts the live rows whose state starts with the bytes 53 01; several damage cases below keep
  // these bytes.
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM objects WHERE forgotten = 0 "
                        "AND substr(state, 1, 2) = x'5301'"),
            3);
}

// ------------------------------------------------------------------- errors

// Damages the page of the objects table (one leaf page): its cell of row 2
// is made row 4's, so that the rows read 1, 4, 3, 4, 5, ...
void PutRowsOutOfOrder(const std::string& path) {
  const std::int64_t root = TSql(path).Integer(
      "SELECT rootpage FROM sqlite_master WHERE name = 'objects'");
  const std::int64_t pageSize = TSql(path).Integer("PRAGMA page_size");
  std::string bytes = ReadBytes(path);
  const std::size_t page = static_cast<std::size_t>((root - 1) * pageSize);
  ASSERT_LT(page + 8, bytes.size());
  ASSERT_EQ(bytes[page], '\x0D');  // a leaf of a table
  const auto byte = [&](std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
  };
  const std::size_t cells = byte(page + 3) << 8 | byte(page + 4);
  bool changed = false;
  for (std::size_t i = 0; i < cells; ++i) {
    std::size_t at =
        page + (byte(page + 8 + 2 * i) << 8 | byte(page + 9 + 2 * i));
    while ((byte(at) & 0x80) != 0) ++at;  // the payload's size
    ++at;
    if (byte(at) == 2) {
      bytes[at] = 4;
      changed = true;
    }
  }
  ASSERT_TRUE(changed);
  WriteBytes(path, bytes);
}

// How a lazy opening meets a damage: like Load, at the recall of the damaged
// object (it reads no state when it opens), or not at all.
enum TLazyMeets { kAtOpening, kAtRecall, kNever };

struct TCorruption {
  const char* name;
  std::function<void(const std::string& path)> damage;
  TWorldFileError::TCause cause;
  TLazyMeets lazy = kAtOpening;
  // What the error's detail says, when it matters.
  const char* says = nullptr;
};

TEST_F(StoreTest, BadFilesAreRefusedLeavingWorldAndFileAsTheyWere) {
  const std::vector<TCorruption> cases = {
      {"missing", [](const std::string& path) { ::unlink(path.c_str()); },
       TWorldFileError::Missing},
      {"directory",
       [](const std::string& path) {
         ::unlink(path.c_str());
         ::mkdir(path.c_str(), 0700);
       },
       TWorldFileError::Unreadable},
      {"empty", [](const std::string& path) { WriteBytes(path, ""); },
       TWorldFileError::Truncated},
      {"cut in its header",
       [](const std::string& path) {
         WriteBytes(path, ReadBytes(path).substr(0, 60));
       },
       TWorldFileError::Truncated},
      {"cut in half",
       [](const std::string& path) {
         const std::string bytes = ReadBytes(path);
         WriteBytes(path, bytes.substr(0, bytes.size() / 2));
       },
       TWorldFileError::Truncated},
      {"pages overwritten",
       [](const std::string& path) {
         std::string bytes = ReadBytes(path);
         for (std::size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = 'x';
         WriteBytes(path, bytes);
       },
       TWorldFileError::Corrupt},
      {"state not a state",
       [](const std::string& path) {
         TSql(path).Run("UPDATE objects SET state = x'530101' WHERE id = 3");
       },
       TWorldFileError::Corrupt, kAtRecall},
      {"state of another class",
       [](const std::string& path) {
         TSql(path).Run("UPDATE objects SET class_id = 1 WHERE id = 2");
       },
       TWorldFileError::Corrupt, kAtRecall},
      {"forgotten state not a state",
       [](const std::string& path) {
         TSql(path).Run(
             "UPDATE objects SET state = x'5301FF', forgotten = 1 "
             "WHERE id = 3");
       },
       TWorldFileError::Corrupt, kAtRecall},
      {"ID out of range",
       [](const std::string& path) {
         TSql(path).Run("UPDATE objects SET id = 1 << 40 WHERE id = 3");
       },
       TWorldFileError::Corrupt},
      {"an object ID twice (the table rebuilt without its key)",
       [](const std::string& path) {
         TSql(path).Run(
             "CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects; "
             "CREATE TABLE objects(id INTEGER, class_id INTEGER NOT NULL, "
             "forgotten INTEGER NOT NULL, state BLOB); "
             "INSERT INTO objects SELECT * FROM copy; "
             "INSERT INTO objects SELECT * FROM copy WHERE id = 5; "
             "DROP TABLE copy");
       },
       TWorldFileError::Corrupt, kAtOpening, "object 5 has more than one row"},
      {"an object ID twice apart (a damaged page, rows out of order)",
       [](const std::string& path) { PutRowsOutOfOrder(path); },
       TWorldFileError::Corrupt, kAtOpening, "rows out of order"},
      {"table missing",
       [](const std::string& path) { TSql(path).Run("DROP TABLE classes"); },
       TWorldFileError::Corrupt},
      {"world row missing",
       [](const std::string& path) { TSql(path).Run("DELETE FROM world"); },
       TWorldFileError::Corrupt},
      {"text file",
       [](const std::string& path) {
         WriteBytes(path, std::string(5000, 'w'));
       },
       TWorldFileError::Foreign},
      {"database of another program",
       [](const std::string& path) {
         ::unlink(path.c_str());
         TSql(path).Run("CREATE TABLE objects(id)");
       },
       TWorldFileError::Foreign},
      {"database without tables",
       [](const std::string& path) {
         ::unlink(path.c_str());
         TSql(path).Run("CREATE TABLE t(x); DROP TABLE t");
       },
       TWorldFileError::Foreign},
      {"another program's marker",
       [](const std::string& path) {
         TSql(path).Run("PRAGMA application_id = 7");
       },
       TWorldFileError::Foreign},
      {"newer format",
       [](const std::string& path) {
         TSql(path).Run("PRAGMA user_version = 2");
       },
       TWorldFileError::NewerFormat},
      {"format version below 1",
       [](const std::string& path) {
         TSql(path).Run("PRAGMA user_version = -1");
       },
       TWorldFileError::Corrupt},
      {"class the meta world lacks",
       [](const std::string& path) {
         TSql(path).Run("UPDATE objects SET class_id = 99 WHERE id = 2");
       },
       TWorldFileError::UnknownClass, kNever},
  };
  for (const TCorruption& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string path = Path(std::string("bad-") + bad.name);
    WriteSample(path, 12, 10);
    bad.damage(path);
    const std::string before = ReadBytes(path);
    for (int lazy = 0; lazy < 2; ++lazy) {
      SCOPED_TRACE(lazy != 0 ? "lazy" : "load");
      if (lazy != 0 && bad.lazy == kNever) continue;
      auto world = NewWorld();
      // A lazy file keeps the forgotten objects itself.
      std::unique_ptr<TObjectKeeper> keeper;
      if (lazy == 0) keeper.reset(new TObjectKeeper(*world));
      TLog log;
      TRecorder recorder(log);
      world->AddObserver(recorder);
      const std::size_t observers = world->GetAllObservers().size();
      try {
        if (lazy != 0) {
          TLazyWorldFile file(*world, path);
          // A lazy opening reads no state: a damaged one shows at its
          // recall.
          for (unsigned int id = 1; id <= 12; ++id) world->RecallObject(id);
          ADD_FAILURE() << "opened";
        } else {
          TWorldFile::Load(*world, path);
          ADD_FAILURE() << "loaded";
        }
      } catch (const TWorldFileError& error) {
        EXPECT_EQ(error.GetCause(), bad.cause) << error.what();
        if (bad.says != nullptr) {
          EXPECT_NE(error.GetDetail().find(bad.says), std::string::npos)
              << error.what();
        }
        EXPECT_EQ(error.GetPath(), path);
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        if (lazy != 0 && bad.lazy == kAtRecall) continue;
        EXPECT_EQ(world->GetObjectCount(), 0u);
        EXPECT_TRUE(world->GetForgottenObjects().empty());
        EXPECT_EQ(world->GetLastObjectID(), 0u);
        if (keeper) {
          EXPECT_EQ(keeper->GetCount(), 0u);
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(world->GetAllObservers().size(), observers);
      }
      world->RemoveObserver(recorder);
      EXPECT_EQ(ReadBytes(path), before);
    }
  }
}

// The rows of a file read as rows refuse what a load refuses: rows out of
// ID order (a damaged page) wherever they are read, all the rows or those of
// some classes, also for a check that lets an ID on two rows through.
TEST_F(StoreTest, FileRowsRefuseRowsOutOfOrder) {
  WriteSample(Path("w.world"), 12);
  PutRowsOutOfOrder(Path("w.world"));
  const TWorldFileRows rows(Path("w.world"));
  const std::vector<unsigned int> both = {1, 2};
  struct TCase {
    const char* name;
    const std::vector<unsigned int>* classIDs;
    bool duplicates;
  };
  for (const TCase& c : {TCase{"all rows", nullptr, false},
                         TCase{"the rows of classes", &both, false},
                         TCase{"ID on two rows let through", nullptr, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned int> visited;
    try {
      rows.ForEachObject(
          [&visited](const TFileObject& object) {
            visited.push_back(object.id);
            return true;
          },
          c.classIDs, c.duplicates);
      ADD_FAILURE() << "read";
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::Corrupt) << error.what();
      EXPECT_NE(error.GetDetail().find("object 3 comes after object 4: rows "
                                       "out of order"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(visited, (std::vector<unsigned int>{1, 4}));
  }

  // An ID on two rows, in the rows of some classes too.
  WriteSample(Path("twice.world"), 12);
  TSql(Path("twice.world"))
      .Run(
          "CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects; "
          "CREATE TABLE objects(id INTEGER, class_id INTEGER NOT NULL, "
          "forgotten INTEGER NOT NULL, state BLOB); "
          "INSERT INTO objects SELECT * FROM copy; "
          "INSERT INTO objects SELECT * FROM copy WHERE id = 5; "
          "DROP TABLE copy");
  const TWorldFileRows twice(Path("twice.world"));
  for (const std::vector<unsigned int>* classIDs :
       {static_cast<const std::vector<unsigned int>*>(nullptr), &both}) {
    SCOPED_TRACE(classIDs != nullptr ? "the rows of classes" : "all rows");
    std::size_t visited = 0;
    try {
      twice.ForEachObject(
          [&visited](const TFileObject&) { return ++visited != 0; }, classIDs);
      ADD_FAILURE() << "read";
    } catch (const TWorldFileError& error) {
      EXPECT_NE(error.GetDetail().find("object 5 has more than one row"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(visited, 5u);
  }
}

// After these steps no object is live and only 1 is forgotten: a forgotten object alone is enough
// for the refusal.
TEST_F(StoreTest, LoadAndOpenRefuseAWorldThatHoldsObjects) {
  WriteSample(Path("w.world"), 3);
  auto world = NewWorld();
  world->CreateObject(1);
  world->CreateObject(1);
  world->ForgetObject(1);
  world->DeleteObject(2);
  try {
    TWorldFile::Load(*world, Path("w.world"));
    ADD_FAILURE();
  } catch (const TWorldFileError& error) {
    EXPECT_EQ(error.GetCause(), TWorldFileError::NotEmpty);
  }
  EXPECT_THROW(TLazyWorldFile(*world, Path("w.world")), TWorldFileError);
  EXPECT_EQ(world->GetForgottenObjects().size(), 1u);
}

// One keeper of forgotten objects per world: a lazy file is refused by a
// world that has a keeper or another lazy file, and a keeper built for a
// world that has a lazy file is not attached.
TEST_F(StoreTest, LazyFileAndKeeperAreNeverAttachedTogether) {
  WriteSample(Path("w.world"), 4);
  WriteSample(Path("empty.world"), 0);
  for (const char* first : {"keeper", "lazy file", "lazy file of no object"}) {
    SCOPED_TRACE(first);
    auto world = NewWorld();
    std::unique_ptr<TObjectKeeper> keeper;
    std::unique_ptr<TLazyWorldFile> file;
    if (std::string(first) == "keeper") {
      keeper.reset(new TObjectKeeper(*world));
    } else {
      file.reset(new TLazyWorldFile(
          *world,
          Path(std::string(first) == "lazy file" ? "w.world" : "empty.world")));
    }
    const TWorldObserver* kept = world->GetKeeper();
    ASSERT_NE(kept, nullptr);
    const std::vector<IWorldObserver*> observers = world->GetAllObservers();
    const std::size_t forgotten = world->GetForgottenObjects().size();
    try {
      TLazyWorldFile second(*world, Path("empty.world"));
      ADD_FAILURE() << "opened";
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::HasKeeper) << error.what();
      EXPECT_EQ(error.GetPath(), Path("empty.world"));
    }
    if (file) {
      TObjectKeeper late(*world);
      EXPECT_EQ(late.GetWorld(), nullptr);
    }
    EXPECT_EQ(world->GetKeeper(), kept);
    EXPECT_EQ(world->GetAllObservers(), observers);
    EXPECT_EQ(world->GetForgottenObjects().size(), forgotten);
    // The one attached still serves the world.
    if (forgotten != 0) {
      auto* sample = static_cast<TSample*>(world->RecallObject(4));
      ASSERT_NE(sample, nullptr);
      EXPECT_NE(sample->i, 0);
    }
  }
  // Once the first is gone, the other is accepted.
  auto world = NewWorld();
  { TObjectKeeper keeper(*world); }
  EXPECT_EQ(world->GetKeeper(), nullptr);
  TLazyWorldFile file(*world, Path("w.world"));
  EXPECT_EQ(world->GetKeeper(), &file);
}

// The bytes come from a saved file, cut at several lengths. Losing the last 4096 bytes leaves a
// good header that promises more than there is.
TEST_F(StoreTest, ImagesThatAreNotWorldFilesAreRefused) {
  WriteSample(Path("w.world"), 5);
  const std::string image = ReadBytes(Path("w.world"));
  const struct {
    std::string bytes;
    TWorldFileError::TCause cause;
  } cases[] = {
      {"", TWorldFileError::Truncated},
      {image.substr(0, 30), TWorldFileError::Truncated},
      {image.substr(0, image.size() - 4096), TWorldFileError::Truncated},
      {std::string(8192, '\x01'), TWorldFileError::Foreign},
  };
  for (const auto& bad : cases) {
    auto world = NewWorld();
    try {
      TWorldFile::LoadImage(*world, bad.bytes.data(), bad.bytes.size(), "img");
      ADD_FAILURE() << bad.bytes.size();
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), bad.cause) << error.what();
      EXPECT_EQ(world->GetObjectCount(), 0u);
    }
  }
}

// Unlike a damaged world file at loading, these are refused because overwriting them would destroy
// something that is not this library's, or is newer than it understands.
TEST_F(StoreTest, SaveRefusesFilesItMustNotReplace) {
  auto world = NewWorld();
  Populate(*world, 3);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    TWorldFileError::TCause cause;
  } cases[] = {
      {"text", [](const std::string& p) { WriteBytes(p, "notes\n"); },
       TWorldFileError::Foreign},
      {"foreign",
       [](const std::string& p) { TSql(p).Run("CREATE TABLE t(x)"); },
       TWorldFileError::Foreign},
      {"newer",
       [this](const std::string& p) {
         // A world file of two objects whose format number is then raised.
         WriteSample(p, 2);
         TSql(p).Run("PRAGMA user_version = 9");
       },
       TWorldFileError::NewerFormat},
      {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
       TWorldFileError::Unwritable},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string path = Path(bad.name);
    bad.make(path);
    const std::string before = ReadBytes(path);
    try {
      TWorldFile::Save(*world, path);
      ADD_FAILURE();
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), bad.cause) << error.what();
    }
    EXPECT_EQ(ReadBytes(path), before);
  }
  try {
    TWorldFile::Save(*world, Path("no/such/dir/w.world"));
    ADD_FAILURE();
  } catch (const TWorldFileError& error) {
    // A directory that does not exist is reported as Missing, not as Unwritable.
    EXPECT_EQ(error.GetCause(), TWorldFileError::Missing) << error.what();
  }
}

TEST_F(StoreTest, LockedFilesAreReportedAndLeftAlone) {
  WriteSample(Path("w.world"), 5);
  const std::string before = ReadBytes(Path("w.world"));
  auto world = NewWorld();
  // Eight objects against five in the file, so a save that got through would change it.
  Populate(*world, 8);
  {
    // A writer holds the file: nobody reads it.
    TSql other(Path("w.world"));
    // An exclusive lock keeps out readers as well, unlike the shared one in the second half.
    ASSERT_EQ(other.Run("BEGIN EXCLUSIVE"), SQLITE_OK);
    auto copy = NewWorld();
    try {
      TWorldFile::Load(*copy, Path("w.world"));
      ADD_FAILURE();
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::Locked) << error.what();
    }
    EXPECT_EQ(copy->GetObjectCount(), 0u);
    try {
      TLazyWorldFile file(*copy, Path("w.world"));
      ADD_FAILURE();
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::Locked) << error.what();
    }
  }
  {
    // A reader holds it: nobody writes it.
    TSql other(Path("w.world"));
    // A plain BEGIN takes no lock yet. The SELECT in the next line takes a shared one, and the
    // open transaction holds it after the statement is finalized.
    ASSERT_EQ(other.Run("BEGIN"), SQLITE_OK);
    ASSERT_EQ(other.Integer("SELECT count(*) FROM objects"), 5);
    try {
      TWorldFile::Save(*world, Path("w.world"));
      ADD_FAILURE();
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::Locked) << error.what();
    }
  }
  EXPECT_EQ(ReadBytes(Path("w.world")), before);
}

TEST_F(StoreTest, FullDiskLeavesThePreviousFileAndNoNewOne) {
  WriteSample(Path("w.world"), 10);
  const std::string before = ReadBytes(Path("w.world"));
  auto world = NewWorld();
  // Large enough to need more than the largest budget below.
  Populate(*world, 2000);
  TFaultVfs disk;
  // Stops the save at different depths: at the first write that grows a file, after the first 4096
  // bytes, and well into the data.
  for (std::int64_t budget : {0, 4096, 100000}) {
    SCOPED_TRACE(budget);
    // Set once for both saves, so the second starts with what the first left over.
    disk.FailWritesAfter(budget);
    for (const std::string& path : {Path("w.world"), Path("new.world")}) {
      try {
        TWorldFile::Save(*world, path);
        ADD_FAILURE();
      } catch (const TWorldFileError& error) {
        EXPECT_EQ(error.GetCause(), TWorldFileError::DiskFull) << error.what();
      }
    }
    // The fault is lifted before the files are looked at.
    disk.FailWritesAfter(-1);
    // A failed save of the existing file restores it, one of a new file removes it, and neither
    // leaves a journal.
    EXPECT_EQ(ReadBytes(Path("w.world")), before);
    EXPECT_FALSE(Exists(Path("new.world")));
    EXPECT_FALSE(Exists(Path("w.world-journal")));
  }
  // Reads that fail are an unreadable file.
  disk.FailReads(true);
  auto copy = NewWorld();
  try {
    TWorldFile::Load(*copy, Path("w.world"));
    ADD_FAILURE();
  } catch (const TWorldFileError& error) {
    EXPECT_EQ(error.GetCause(), TWorldFileError::Unreadable) << error.what();
  }
  disk.FailReads(false);
  // Uses the same world as the failed load, which therefore must have left it empty: Load refuses
  // a world that holds objects.
  TWorldFile::Load(*copy, Path("w.world"));
  EXPECT_EQ(copy->GetObjectCount(), 10u);
}

// ------------------------------------------------------- versions of models

// The newer model reads a file of the sample model; what it does not know
// goes back into the file, where the sample model finds it again.
TEST_F(StoreTest, NewerModelReportsAndKeepsWhatItDoesNotKnow) {
  {
    auto world = NewWorld();
    Populate(*world, 6);
    auto* long_text = static_cast<TSample*>(world->GetObjectByID(5));
    // Too long for the eight characters of the newer class, while "text 1" with its closing zero
    // takes seven.
    std::strcpy(long_text->text, "far too long for eight");
    TWorldFile::Save(*world, Path("w.world"));
  }
  TNewerClass newer;
  TSampleMetaWorld newerMeta;
  newerMeta.AddClass(newer);
  // Class 2 is gone from the newer model: its objects stay in the file.
  auto world = NewWorld(newerMeta);
  {
    TLazyWorldFile file(*world, Path("w.world"));
    // Objects 1, 3 and 5; the rows of class 2 are not entered into the world at all.
    EXPECT_EQ(world->GetForgottenObjects().size(), 3u);
    // The counter still covers them, so new objects cannot take the ID of a row the world does not
    // show.
    EXPECT_EQ(world->GetLastObjectID(), 16u);
    for (unsigned int id : {1u, 3u, 5u}) {
      auto* object = static_cast<TNewer*>(world->RecallObject(id));
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->d, id * 1.25);
      EXPECT_EQ(object->i, 0.0f);  // saved as an Int
      EXPECT_EQ(object->extra, 42);
      // Changes each recalled object, so each must be written at the save below.
      object->extra = 7;
    }
    EXPECT_STREQ(static_cast<TNewer*>(world->GetObjectByID(1))->text, "text 1");
    // An oversized text is left out whole rather than cut to fit.
    EXPECT_STREQ(static_cast<TNewer*>(world->GetObjectByID(5))->text, "");
    const TWorldFileReport& report = file.GetReport();
    ASSERT_EQ(report.classes.size(), 2u) << report.ToString();
    const auto& sample = report.classes[0];
    EXPECT_EQ(sample.classID, 1u);
    EXPECT_EQ(sample.objects, 3u);
    // The nine attributes of the sample class without the double, the int and the text, which the
    // newer class still declares.
    EXPECT_EQ(sample.unknownAttributes,
              (std::vector<unsigned int>{kFloat, kLong, kShort, kChar, kWide,
                                         kDate}));
    EXPECT_EQ(sample.mismatchedAttributes, (std::vector<unsigned int>{kInt}));
    EXPECT_EQ(sample.oversizedAttributes, (std::vector<unsigned int>{kString}));
    EXPECT_EQ(sample.newAttributes, (std::vector<unsigned int>{20}));
    EXPECT_EQ(sample.unknownRelations, (std::vector<unsigned int>{kBuddy}));
    // The int of 1, 3 and 5 has another type, and the text of 5 is too long. The count grows with
    // the recalls, so it is read after them.
    EXPECT_EQ(sample.skippedValues, 4u);  // three ints, one text
    EXPECT_TRUE(report.classes[1].missing);
    EXPECT_EQ(report.classes[1].name, "Derived");
    EXPECT_EQ(report.classes[1].objects, 3u);
    world->ForgetObject(3);
    file.Save();
    // 1 and 5 live, 3 forgotten since; the rows of class 2 are not touched.
    EXPECT_EQ(file.GetSavedRows(), 3u);
    // A save to another file takes the rows of the missing class along.
    TWorldFile::Save(*world, Path("copy.world"));
    EXPECT_EQ(TSql(Path("copy.world"))
                  .Integer("SELECT count(*) FROM objects WHERE class_id = 2"),
              3);
  }
  auto back = NewWorld();
  TWorldFile::Load(*back, Path("w.world"));
  ASSERT_EQ(back->GetObjectCount(), 6u);
  for (unsigned int id = 1; id <= 6; ++id) {
    SCOPED_TRACE(id);
    const auto& sample = *static_cast<TSample*>(back->GetObjectByID(id));
    // Only a holder for the values of Fill, built directly and not through CreateObject, so it is
    // no object of the world's.
    TSample expected(*back, id, base);
    Fill(expected, static_cast<int>(id));
    EXPECT_EQ(sample.f, expected.f);
    EXPECT_EQ(sample.l, expected.l);
    EXPECT_EQ(sample.c, expected.c);
    EXPECT_EQ(std::memcmp(sample.wide, expected.wide, sizeof sample.wide), 0);
    EXPECT_EQ(sample.when.tm_year, expected.when.tm_year);
    // The newer model wrote its own view of what it knows.
    EXPECT_EQ(sample.i, id % 2 == 1 ? 0 : expected.i);
  }
  // 4 is of the class the newer model lacked; the link to it survived the rewriting of 3.
  EXPECT_TRUE(back->GetObjectByID(3)->HasRelatedObject(kParts, 4));
  // Relation 11 was unknown to the newer model, yet it came back with the rewritten row of 5.
  EXPECT_TRUE(back->GetObjectByID(5)->HasRelatedObject(kBuddy, 1));
  // The schema names what only the data knows of.
  TSql sql(Path("w.world"));
  // The nine attributes of the sample class and the newer model's own, number 20.
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM attributes WHERE class_id = 1"),
            10);
  EXPECT_EQ(sql.Integer("SELECT type_id FROM attributes WHERE class_id = 1 "
                        "AND id = 20 AND name = 'extra'"),
            4);
}

TEST_F(StoreTest, KeeperCarriesUnknownAttributesOfForgottenObjects) {
  WriteSample(Path("w.world"), 4, 1);  // all forgotten, states kept
  {
    auto world = NewWorld(laterMeta);
    TObjectKeeper keeper(*world);
    const TWorldFileReport report = TWorldFile::Load(*world, Path("w.world"));
    ASSERT_FALSE(report.classes.empty());
    // As in the test before: float, long, short, char, wide text and date.
    EXPECT_EQ(report.classes[0].unknownAttributes.size(), 6u);
    EXPECT_EQ(world->GetForgottenObjects().size(), 4u);
    world->RecallObject(1);
    // The forget captures the object through the newer class, which has no members for those six,
    // so they must be carried over from the state that was kept before.
    world->ForgetObject(1);
    TWorldFile::Save(*world, Path("again.world"));
  }
  auto back = NewWorld();
  TObjectKeeper keeper(*back);
  TWorldFile::Load(*back, Path("again.world"));
  auto* sample = static_cast<TSample*>(back->RecallObject(1));
  ASSERT_NE(sample, nullptr);
  // Fill gave object 1 a long of -1; TNewer has no member that could have held it.
  EXPECT_EQ(sample->l, -1);
  EXPECT_EQ(sample->wide[0], 0x263A);
}

// Loaded live under a keeper, the unknown attributes stay beside the objects:
// saved again whether the objects stay live or are forgotten in between.
TEST_F(StoreTest, KeeperCarriesUnknownAttributesOfLiveObjects) {
  WriteSample(Path("w.world"), 4);  // all live
  {
    auto world = NewWorld(laterMeta);
    TObjectKeeper keeper(*world);
    const TWorldFileReport report = TWorldFile::Load(*world, Path("w.world"));
    ASSERT_FALSE(report.classes.empty());
    // With a keeper nothing is dropped: the unknown values go to it while the objects are live.
    EXPECT_EQ(report.classes[0].droppedValues, 0u) << report.ToString();
    const char* data;
    std::size_t size;
    EXPECT_TRUE(keeper.FindUnknown(1, data, size));
    EXPECT_FALSE(keeper.FindUnknown(2, data, size));  // Derived: all known
    // The saved row must combine this new value of a known attribute with the old unknown ones.
    static_cast<TNewer*>(world->GetObjectByID(1))->d = 9.5;
    // Takes 3 through a kept state and back, while 1 stays live throughout.
    world->ForgetObject(3);
    world->RecallObject(3);
    TWorldFile::Save(*world, Path("again.world"));
    // Deleting an object drops what was kept for it.
    world->DeleteObject(1);
    EXPECT_FALSE(keeper.FindUnknown(1, data, size));
  }
  auto back = NewWorld();
  TWorldFile::Load(*back, Path("again.world"));
  // Only 1 and 3 are of the class that changed; 2 and 4 are Derived.
  for (unsigned int id : {1u, 3u}) {
    SCOPED_TRACE(id);
    const auto& sample = *static_cast<TSample*>(back->GetObjectByID(id));
    TSample expected(*back, id, base);
    Fill(expected, static_cast<int>(id));
    EXPECT_EQ(sample.l, expected.l);
    EXPECT_EQ(std::memcmp(sample.wide, expected.wide, sizeof sample.wide), 0);
    EXPECT_EQ(sample.when.tm_year, expected.when.tm_year);
  }
  EXPECT_EQ(static_cast<TSample*>(back->GetObjectByID(1))->d, 9.5);
}

// Without a keeper. Of the two objects only 1 is of class 1, so its six unknown attributes are six
// dropped values, and its int, declared as a float, is the one skipped.
TEST_F(StoreTest, LoadReportsUnknownAttributesOfLiveObjectsAsDropped) {
  WriteSample(Path("w.world"), 2);
  auto world = NewWorld(laterMeta);
  const TWorldFileReport report = TWorldFile::Load(*world, Path("w.world"));
  ASSERT_FALSE(report.classes.empty());
  EXPECT_EQ(report.classes[0].droppedValues, 6u) << report.ToString();
  EXPECT_EQ(report.classes[0].skippedValues, 1u);
}

// A model whose class 1 defines its int and its text from raw member
// pointers: the text's capacity is unknown.
class TRaw : public TObject {
 public:
  TRaw(TWorld& owner, unsigned int objectID, const TClass& rawClass)
      : TObject(owner, objectID), cls(rawClass) {}
  const TClass& GetClass() const override { return cls; }
  int i = 0;
  char text[32] = {};

 private:
  const TClass& cls;
};

class TRawClass : public TClass {
 public:
  TRawClass() : TClass(1, "Sample") {
    // The wrapped pointer tells nothing of the array's size, so `text` has no known capacity even
    // though the member has 32 characters.
    AddAttribute(kInt, "i", TIntType::GetSingleton(),
                 AttributeMember(&TRaw::i));
    AddAttribute(kString, "text", TStringType::GetSingleton(),
                 AttributeMember(&TRaw::text));
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TRaw(world, objectID, *this);
  }
};

TEST_F(StoreTest, TextsForMembersOfUnknownCapacityAreNotTakenFromFiles) {
  // Leaves 1 and 2 live and 3 forgotten, to cover both ways a state gets into the world.
  WriteSample(Path("w.world"), 3, 3);
  TRawClass raw;
  TSampleMetaWorld rawMeta;
  rawMeta.AddClass(raw);
  rawMeta.AddClass(derived);
  auto world = NewWorld(rawMeta);
  TObjectKeeper keeper(*world);
  const TWorldFileReport report = TWorldFile::Load(*world, Path("w.world"));
  ASSERT_FALSE(report.classes.empty());
  EXPECT_EQ(report.classes[0].unboundedAttributes,
            (std::vector<unsigned int>{kString}))
      << report.ToString();
  const auto* live = static_cast<const TRaw*>(world->GetObjectByID(1));
  ASSERT_NE(live, nullptr);
  // "text 1" would fit, but with no capacity to check against, the value is not copied. The int
  // beside it loads as usual.
  EXPECT_STREQ(live->text, "");
  EXPECT_EQ(live->i, 7);
  // A forgotten object's state reaches the keeper as bytes from outside.
  const auto* recalled = static_cast<const TRaw*>(world->RecallObject(3));
  ASSERT_NE(recalled, nullptr);
  EXPECT_STREQ(recalled->text, "");
  // 3 times 7: only the text is held back at the recall, too.
  EXPECT_EQ(recalled->i, 21);
}

// The report reads as English whatever its counts: one of a thing is
// singular.
TEST(WorldFileReportTest, CountsReadAsEnglish) {
  struct TCase {
    std::size_t count;
    const char* text;
  };
  const TCase cases[] = {
      {1,
       "class 5 \"Node\" (1 object); 1 value skipped; 1 unknown value "
       "dropped\n1 forgotten object loaded live (no keeper)\n"},
      {2,
       "class 5 \"Node\" (2 objects); 2 values skipped; 2 unknown values "
       "dropped\n2 forgotten objects loaded live (no keeper)\n"},
  };
  for (const TCase& row : cases) {
    TWorldFileReport report;
    TWorldFileReport::TClassReport entry;
    entry.classID = 5;
    entry.name = "Node";
    entry.objects = row.count;
    entry.skippedValues = row.count;
    entry.droppedValues = row.count;
    report.classes.push_back(entry);
    report.forgottenLoadedLive = row.count;
    EXPECT_EQ(report.ToString(), row.text) << row.count;
  }
}

// What a reader of the file finds between its schema and its rows: every
// attribute of a state must be in its class's schema with the state's kind,
// every relation ID of its stores in its class's relations of that
// direction. One line per fault.
std::vector<std::string> SchemaFaults(const std::string& path) {
  std::vector<std::string> faults;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open " + path};
  }
  const auto each = [db](const char* sql,
                         const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      row(statement);
    }
    sqlite3_finalize(statement);
  };
  const auto id = [](sqlite3_stmt* statement, int column) {
    return static_cast<unsigned int>(sqlite3_column_int64(statement, column));
  };
  std::map<std::pair<unsigned int, unsigned int>, unsigned int> kinds;
  std::set<std::tuple<unsigned int, unsigned int, unsigned int>> relations;
  each("SELECT class_id, id, type_id FROM attributes", [&](sqlite3_stmt* s) {
    kinds[{id(s, 0), id(s, 1)}] = id(s, 2);
  });
  each("SELECT class_id, direction, id FROM relations", [&](sqlite3_stmt* s) {
    relations.emplace(id(s, 0), id(s, 1), id(s, 2));
  });
  each(
      "SELECT id, class_id, state FROM objects WHERE state IS NOT NULL",
      [&](sqlite3_stmt* s) {
        const std::string object = "object " + std::to_string(id(s, 0));
        const unsigned int cls = id(s, 1);
        TObjectState::TContents contents;
        if (!TObjectState::Decode(sqlite3_column_blob(s, 2),
                                  sqlite3_column_bytes(s, 2), contents)) {
          faults.push_back(object + ": no state");
          return;
        }
        for (const TObjectState::TValue& value : contents.attributes) {
          auto found = kinds.find({cls, value.attributeID});
          if (found == kinds.end()) {
            faults.push_back(object + ": attribute " +
                             std::to_string(value.attributeID) +
                             " not in the schema");
          } else if (found->second != value.typeID) {
            faults.push_back(
                object + ": attribute " + std::to_string(value.attributeID) +
                " holds " + std::to_string(value.typeID) +
                ", the schema says " + std::to_string(found->second));
          }
        }
        for (const auto& list : contents.relations) {
          if (relations.count({cls, 0, list.first}) == 0) {
            faults.push_back(object + ": relation " +
                             std::to_string(list.first) + " not in the schema");
          }
        }
        for (const auto& back : contents.backRelations) {
          if (relations.count({cls, 1, back.first}) == 0) {
            faults.push_back(object + ": back relation " +
                             std::to_string(back.first) + " not in the schema");
          }
        }
      });
  sqlite3_close(db);
  return faults;
}

// The schema tables of a file, as text.
std::string SchemaOf(const std::string& path) {
  std::string text;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (const char* sql :
       {"SELECT id, name, parent_id FROM classes ORDER BY id",
        "SELECT class_id, id, name, type_id, type_name, capacity FROM "
        "attributes ORDER BY class_id, id",
        "SELECT class_id, direction, id, name, multiplicity, association, "
        "declaring_class_id FROM relations ORDER BY 1, 2, 3"}) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* cell = sqlite3_column_text(statement, i);
        text += cell != nullptr ? reinterpret_cast<const char*>(cell) : "NULL";
        text += i + 1 < sqlite3_column_count(statement) ? "|" : "\n";
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

// An older model saves a file of the sample model: whatever it does, the
// file's schema describes every row it leaves, names the attributes and
// relations only the rows know of, and changes only where the rows did.
TEST_F(StoreTest, SavesOfAnotherModelDescribeTheRowsTheyLeave) {
  const struct {
    const char* name;
    // Saves the file at `path`, or another file of its own, whose path it
    // returns.
    std::function<std::string(const std::string& path)> save;
    bool schemaUnchanged;
  } cases[] = {
      {"lazy, nothing changed",
       [this](const std::string& path) {
         auto world = NewWorld(laterMeta);
         TLazyWorldFile file(*world, path);
         for (unsigned int id = 1; id <= 12; ++id) world->RecallObject(id);
         for (unsigned int id = 1; id <= 12; ++id) world->ForgetObject(id);
         file.Save();
         EXPECT_EQ(file.GetSavedRows(), 0u);
         return path;
       },
       true},
      {"lazy, one object changed",
       [this](const std::string& path) {
         auto world = NewWorld(laterMeta);
         TLazyWorldFile file(*world, path);
         static_cast<TNewer*>(world->RecallObject(3))->extra = 7;
         file.Save();
         return path;
       },
       false},
      {"lazy, saved to another file",
       [this](const std::string& path) {
         auto world = NewWorld(laterMeta);
         TLazyWorldFile file(*world, path);
         static_cast<TNewer*>(world->RecallObject(3))->extra = 7;
         world->RecallObject(5);
         TWorldFile::Save(*world, Path("copy.world"));
         return Path("copy.world");
       },
       false},
      {"keeper, loaded and saved",
       [this](const std::string& path) {
         auto world = NewWorld(laterMeta);
         TObjectKeeper keeper(*world);
         TWorldFile::Load(*world, path);
         world->RecallObject(9);
         world->ForgetObject(9);
         TWorldFile::Save(*world, Path("copy.world"));
         return Path("copy.world");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("w.world");
    ::unlink(Path("copy.world").c_str());
    WriteSample(path, 12, 7);  // 7 to 12 forgotten, their states kept
    const std::string before = SchemaOf(path);
    const std::string saved = c.save(path);
    EXPECT_EQ(SchemaFaults(saved), std::vector<std::string>());
    if (c.schemaUnchanged) {
      EXPECT_EQ(SchemaOf(saved), before);
    }
    // The attributes and the relation the older model lacks keep their
    // names.
    TSql sql(saved);
    EXPECT_EQ(sql.Integer("SELECT count(*) FROM attributes WHERE class_id = 1 "
                          "AND id = 2 AND name = 'f' AND type_id = 1"),
              1);
    EXPECT_EQ(sql.Integer("SELECT count(*) FROM relations WHERE class_id = 1 "
                          "AND direction = 0 AND id = 11 AND name = 'buddy'"),
              1);
    // The sample model finds its own data again where the older model did
    // not write its own view of it.
    auto back = NewWorld();
    TObjectKeeper keeper(*back);
    TWorldFile::Load(*back, saved);
    auto* object = static_cast<TSample*>(back->RecallObject(11));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->l, -11);
    EXPECT_EQ(object->wide[0], 0x263A);
  }
}

// A model of the sample class whose text member holds 8 characters, the
// other attributes alike.
class TShortText : public TObject {
 public:
  TShortText(TWorld& owner, unsigned int objectID, const TClass& shortClass)
      : TObject(owner, objectID), cls(shortClass) {}
  const TClass& GetClass() const override { return cls; }
  double d = 0;
  float f = 0;
  std::int32_t l = 0;
  short s = 0;
  int i = 0;
  char c = 0;
  char text[8] = {};
  unsigned short wide[16] = {};
  struct tm when = {};

 private:
  const TClass& cls;
};

class TShortTextClass : public TClass {
 public:
  TShortTextClass() : TClass(1, "Sample") {
    AddAttribute(kDouble, "d", TDoubleType::GetSingleton(), &TShortText::d);
    AddAttribute(kFloat, "f", TFloatType::GetSingleton(), &TShortText::f);
    AddAttribute(kLong, "l", TLongType::GetSingleton(), &TShortText::l);
    AddAttribute(kShort, "s", TShortType::GetSingleton(), &TShortText::s);
    AddAttribute(kInt, "i", TIntType::GetSingleton(), &TShortText::i);
    AddAttribute(kChar, "c", TCharType::GetSingleton(), &TShortText::c);
    AddAttribute(kString, "text", TStringType::GetSingleton(),
                 &TShortText::text);
    AddAttribute(kWide, "wide", TWideStringType::GetSingleton(),
                 &TShortText::wide);
    AddAttribute(kDate, "when", TDateTimeType::GetSingleton(),
                 &TShortText::when);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TShortText(world, objectID, *this);
  }
};

// A text too long for the older model's member is kept as the data it does
// not know is, and saved again, unless the older model gave the member a
// text of its own.
TEST_F(StoreTest, TextsTooLongForAnOlderModelAreSavedAgain) {
  const std::string longText = "far too long for eight";
  const struct {
    const char* name;
    // Works on the file at `path` with the older model and saves it there.
    std::function<void(TWorld& world, const std::string& path)> work;
    const char* expected;  // the text of object 3 (of class 1) afterwards
  } cases[] = {
      {"keeper, live",
       [](TWorld& world, const std::string& path) {
         TObjectKeeper keeper(world);
         TWorldFile::Load(world, path);
         TWorldFile::Save(world, path);
       },
       nullptr},
      {"keeper, forgotten and recalled twice",
       [](TWorld& world, const std::string& path) {
         TObjectKeeper keeper(world);
         TWorldFile::Load(world, path);
         for (int round = 0; round < 2; ++round) {
           world.ForgetObject(3);
           ASSERT_NE(world.RecallObject(3), nullptr);
         }
         world.ForgetObject(3);
         TWorldFile::Save(world, path);
       },
       nullptr},
      {"lazy, another attribute changed",
       [](TWorld& world, const std::string& path) {
         TLazyWorldFile file(world, path);
         static_cast<TShortText*>(world.RecallObject(3))->d = 0.5;
         world.ForgetObject(3);
         ASSERT_NE(world.RecallObject(3), nullptr);
         file.Save();
         EXPECT_EQ(file.GetSavedRows(), 1u);
       },
       nullptr},
      {"keeper, a text of its own",
       [](TWorld& world, const std::string& path) {
         TObjectKeeper keeper(world);
         TWorldFile::Load(world, path);
         world.GetObjectByID(3)->WriteString(kString, "mine");
         world.ForgetObject(3);
         TWorldFile::Save(world, path);
       },
       "mine"},
      {"lazy, a text of its own",
       [](TWorld& world, const std::string& path) {
         TLazyWorldFile file(world, path);
         world.RecallObject(3)->WriteString(kString, "mine");
         file.Save();
       },
       "mine"},
  };
  TShortTextClass shortClass;
  TSampleMetaWorld olderMeta;
  olderMeta.AddClass(shortClass);
  olderMeta.AddClass(derived);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("w.world");
    {
      auto world = NewWorld();
      Populate(*world, 3);
      std::strcpy(static_cast<TSample*>(world->GetObjectByID(3))->text,
                  longText.c_str());
      TWorldFile::Save(*world, path);
    }
    {
      auto older = NewWorld(olderMeta);
      c.work(*older, path);
    }
    auto back = NewWorld();
    TWorldFile::Load(*back, path);
    ASSERT_NE(back->GetObjectByID(3), nullptr);
    EXPECT_EQ(std::string(static_cast<TSample*>(back->GetObjectByID(3))->text),
              c.expected != nullptr ? c.expected : longText);
    EXPECT_EQ(SchemaFaults(path), std::vector<std::string>());
  }
}

// --------------------------------------------------------------- lazy mode

TEST_F(StoreTest, LazyOpeningBuildsNoInstance) {
  WriteSample(Path("w.world"), 40, 31);
  auto world = NewWorld();
  // Writing the sample built objects through the same classes, so the counters start over here.
  base.instantiated = derived.instantiated = 0;
  TLazyWorldFile file(*world, Path("w.world"));
  EXPECT_EQ(base.instantiated + derived.instantiated, 0);
  EXPECT_EQ(world->GetObjectCount(), 0u);
  // All forty, including the thirty saved as live: after a lazy opening each object is a forgotten
  // one until it is recalled.
  EXPECT_EQ(world->GetForgottenObjects().size(), 40u);
  EXPECT_EQ(world->GetForgottenObjects().at(2), 2u);
  EXPECT_EQ(world->GetLastObjectID(), 50u);
  // The binding stands first among the observers.
  EXPECT_EQ(world->GetAllObservers().front(), &file);
  EXPECT_TRUE(file.GetReport().IsEmpty());

  // Each recall builds the one object, whole.
  auto reference = NewWorld();
  // Loaded without a keeper, so 33, forgotten in the file, is live here and can be compared. It
  // also shows that a bound file can still be read by others.
  TWorldFile::Load(*reference, Path("w.world"));
  base.instantiated = derived.instantiated = 0;
  TObject* object = world->RecallObject(33);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(base.instantiated + derived.instantiated, 1);
  EXPECT_EQ(StateOf(*object), StateOf(*reference->GetObjectByID(33)));
  // 33 has 34 as a part, and still only 33 is built: a recall does not pull in related objects.
  EXPECT_EQ(world->GetObjectCount(), 1u);
}

TEST_F(StoreTest, LazySaveWritesOnlyWhatChanged) {
  WriteSample(Path("w.world"), 30);
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  auto saveCount = [&] {
    file.Save();
    return file.GetSavedRows();
  };
  EXPECT_EQ(saveCount(), 0u);

  // Recalled and forgotten unchanged: nothing to write.
  for (unsigned int id = 1; id <= 10; ++id) world->RecallObject(id);
  for (unsigned int id = 1; id <= 5; ++id) world->ForgetObject(id);
  // A recall and a forget alone are no change, though ten objects passed through memory.
  EXPECT_EQ(saveCount(), 0u);

  // A write on a live object, another on one forgotten since, a relation
  // made from a live object to a forgotten one (both ends change).
  world->GetObjectByID(6)->WriteInt(kInt, -6);
  world->GetObjectByID(7)->WriteString(kString, "seven");
  world->ForgetObject(7);
  ASSERT_TRUE(world->GetObjectByID(8)->Relate(kParts, 20));
  EXPECT_TRUE(world->GetForgottenObjects().count(20) != 0);
  // Rows 6, 7, 8 and 20. Object 20 was never recalled, but its record of owners now names 8.
  EXPECT_EQ(saveCount(), 4u);
  // A save settles its changes, so the next one starts from nothing.
  EXPECT_EQ(saveCount(), 0u);

  // A member changed behind the library's back is found by its capture.
  static_cast<TSample*>(world->GetObjectByID(9))->d = 99;
  // A deletion (10 had 1 as buddy: forgotten 1 loses it from its record of
  // owners), a new object, a forgotten new object.
  world->DeleteObject(10);
  world->CreateObject(1);
  world->ForgetObject(world->CreateObject(2)->GetID());
  // 9 (the changed member, and its part 10 is gone), 10 (deleted), 1 (no longer the buddy of 10),
  // and the new 41 and 42. The two changes of 9 make one row.
  EXPECT_EQ(saveCount(), 5u);

  auto back = NewWorld();
  TWorldFile::Load(*back, Path("w.world"));
  // 30 less one deleted plus two new. There is no keeper, so the forgotten ones load as live.
  EXPECT_EQ(back->GetObjectCount(), 31u);
  EXPECT_EQ(static_cast<TSample*>(back->GetObjectByID(6))->i, -6);
  EXPECT_STREQ(static_cast<TSample*>(back->GetObjectByID(7))->text, "seven");
  EXPECT_TRUE(back->GetObjectByID(20)->HasBackRelatedObject(kParts, 8));
  EXPECT_EQ(static_cast<TSample*>(back->GetObjectByID(9))->d, 99);
  EXPECT_EQ(back->GetObjectByID(10), nullptr);
  EXPECT_EQ(back->GetLastObjectID(), 42u);
  EXPECT_EQ(Contents(*back, nullptr).size(), 31u);

  // Clearing the world empties the file at the next save.
  world->CreateObject(1);
  // Clearing also sets the counter back: the object created next gets ID 1, as the last check
  // shows.
  world->DeleteAllObjects();
  world->ForgetObject(world->CreateObject(1)->GetID());
  file.Save();
  TSql sql(Path("w.world"));
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM objects"), 1);
  EXPECT_EQ(sql.Integer("SELECT last_object_id FROM world"), 1);
}

TEST_F(StoreTest, LazyForgetKeepsStatesUntilSaveAndKillLosesOnlyThose) {
  WriteSample(Path("w.world"), 8);
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  // The raw bytes before any change, to show that neither the write nor the forget touches the
  // file.
  const std::string saved = ReadBytes(Path("w.world"));
  static_cast<TSample*>(world->RecallObject(2))->i = 1000;
  world->ForgetObject(2);
  // Forgetting changed nothing in the file yet; recall sees the new state.
  EXPECT_EQ(ReadBytes(Path("w.world")), saved);
  // The file still holds 14 for this object, so 1000 must come from the state held in memory.
  EXPECT_EQ(static_cast<TSample*>(world->RecallObject(2))->i, 1000);
  world->ForgetObject(2);
  file.Save();
  auto back = NewWorld();
  TWorldFile::Load(*back, Path("w.world"));
  EXPECT_EQ(static_cast<TSample*>(back->GetObjectByID(2))->i, 1000);
}

TEST_F(StoreTest, LazyFileIsLockedAgainstOtherWriters) {
  WriteSample(Path("w.world"), 4);
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  TSql other(Path("w.world"));
  // The binding's lock lets others read but not write.
  EXPECT_EQ(other.Integer("SELECT count(*) FROM objects"), 4);
  EXPECT_EQ(other.Run("DELETE FROM objects"), SQLITE_BUSY);
  world->RecallObject(1)->WriteInt(kInt, 5);
  file.Save();
  EXPECT_EQ(file.GetSavedRows(), 1u);
  // The lock outlives the save; were it released at the commit, another writer could slip in
  // between two saves.
  EXPECT_EQ(other.Run("DELETE FROM objects"), SQLITE_BUSY);
  EXPECT_EQ(other.Integer("SELECT count(*) FROM objects"), 4);
  // A save that fails leaves everything to retry.
  ASSERT_EQ(other.Run("BEGIN; SELECT * FROM objects"), SQLITE_OK);
  // The transaction of `other` is still open, and its shared lock keeps the binding from
  // committing.
  other.Integer("SELECT count(*) FROM objects");
  world->GetObjectByID(1)->WriteInt(kInt, 6);
  EXPECT_THROW(file.Save(), TWorldFileError);
  ASSERT_EQ(other.Run("COMMIT"), SQLITE_OK);
  file.Save();
  // The row was still counted as changed after the failure, so the second try writes it.
  EXPECT_EQ(file.GetSavedRows(), 1u);
  EXPECT_EQ(other.Integer("SELECT count(*) FROM objects"), 4);
  // The failed save and its retry did not cost the binding its lock either.
  EXPECT_EQ(other.Run("DELETE FROM objects"), SQLITE_BUSY);
}

// The copy must gather states from three places: the live object 5, the changed and forgotten 4,
// whose state is not in the file yet, and the file itself for the rest. The reference world gets
// the same change by hand.
TEST_F(StoreTest, SaveOfALazyWorldTakesItsStatesFromTheFile) {
  WriteSample(Path("w.world"), 12, 9);
  auto reference = NewWorld();
  TObjectKeeper referenceKeeper(*reference);
  TWorldFile::Load(*reference, Path("w.world"));
  for (unsigned int id = 1; id <= 12; ++id) reference->RecallObject(id);

  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  world->RecallObject(4)->WriteInt(kInt, 0);
  world->ForgetObject(4);
  static_cast<TSample*>(reference->GetObjectByID(4))->i = 0;
  world->RecallObject(5);
  TWorldFile::Save(*world, Path("copy.world"));

  // Saving to the bound file itself is the binding's save.
  world->GetObjectByID(5)->WriteInt(kInt, 1);
  TWorldFile::Save(*world, Path("w.world"));
  // 4 and 5. The save to the other file did not settle the change of 4, which the bound file was
  // still missing.
  EXPECT_EQ(file.GetSavedRows(), 2u);

  auto copy = NewWorld();
  TWorldFile::Load(*copy, Path("copy.world"));
  for (unsigned int id = 1; id <= 12; ++id) copy->RecallObject(id);
  // The copy was made before the int of 5 was set to 1, so the reference does not have that
  // change.
  EXPECT_EQ(Contents(*copy, nullptr), Contents(*reference, nullptr));
}

TEST_F(StoreTest, LazyRecallOfADamagedStateThrowsAndKeepsTheRow) {
  WriteSample(Path("w.world"), 3);
  TSql(Path("w.world")).Run("UPDATE objects SET state = x'5301' WHERE id = 2");
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  // The error comes out of the recall itself, with the file open and in use.
  EXPECT_THROW(world->RecallObject(2), TWorldFileError);
  // The object exists after the throw, but without its saved state.
  ASSERT_NE(world->GetObjectByID(2), nullptr);
  world->GetObjectByID(2)->WriteInt(kInt, 1);
  world->ForgetObject(2);
  file.Save();
  // Writing this object would replace the damaged bytes with mere defaults, so neither its change
  // nor its forgetting reaches the file.
  EXPECT_EQ(file.GetSavedRows(), 0u);
  TSql sql(Path("w.world"));
  // Still the two bytes put there above.
  EXPECT_EQ(sql.Integer("SELECT length(state) FROM objects WHERE id = 2"), 2);
}

TEST_F(StoreTest, LazyFileLetsGoOfItsDestroyedWorld) {
  WriteSample(Path("w.world"), 3);
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  world->RecallObject(1);
  // Destroys the world before the binding, the reverse of the order in the other tests.
  world.reset();
  EXPECT_EQ(file.GetWorld(), nullptr);
  try {
    file.Save();
    ADD_FAILURE();
  } catch (const TWorldFileError& error) {
    // With no world left there is nothing to save, and the call says so instead of doing nothing.
    EXPECT_EQ(error.GetCause(), TWorldFileError::Detached);
  }
}

TEST_F(StoreTest, LazyFileOpensReadOnlyFilesForReading) {
  WriteSample(Path("w.world"), 3);
  ASSERT_EQ(::chmod(Path("w.world").c_str(), 0444), 0);
  // The directory is closed as well, since SQLite creates its journal next to the file.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  // A user such as root may write in spite of the mode, and then the test proves nothing. The mode
  // of the directory is restored first, so that TearDown can remove it.
  if (::access(Path("w.world").c_str(), W_OK) == 0) {
    ::chmod(dir.c_str(), 0755);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  auto world = NewWorld();
  {
    TLazyWorldFile file(*world, Path("w.world"));
    EXPECT_NE(world->RecallObject(1), nullptr);
    try {
      file.Save();
      ADD_FAILURE();
    } catch (const TWorldFileError& error) {
      // Opening and recalling work; only the save is refused.
      EXPECT_EQ(error.GetCause(), TWorldFileError::Unwritable);
    }
  }
  ::chmod(dir.c_str(), 0755);
}

// ------------------------------------------- failed loads, locks, progress

// A load that fails leaves the world as it was, records of the host in it
// included: the extra owners it recorded for IDs the file holds, and the
// states it gave the keeper.
TEST_F(StoreTest, FailedLoadLeavesTheHostsRecordsAlone) {
  const struct {
    const char* name;
    const char* damage;
  } cases[] = {
      {"a bad state in the last row",
       "UPDATE objects SET state = x'5301' WHERE id = 12"},
      {"an ID twice in the last rows",
       "CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects; "
       "CREATE TABLE objects(id INTEGER, class_id INTEGER NOT NULL, "
       "forgotten INTEGER NOT NULL, state BLOB); "
       "INSERT INTO objects SELECT * FROM copy; "
       "INSERT INTO objects SELECT * FROM copy WHERE id = 12; "
       "DROP TABLE copy"},
  };
  const std::vector<std::pair<unsigned int, unsigned int>> owners = {
      {kBuddy, 7}, {kBuddy, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("w.world");
    WriteSample(path, 12, 11);  // 11 and 12 forgotten, their states kept
    ASSERT_EQ(TSql(path).Run(c.damage), SQLITE_OK);
    auto world = NewWorld();
    TObjectKeeper keeper(*world);
    // Records for an object the load builds live and for a forgotten one.
    world->SetExtraOwners(2, owners);
    const std::string given = "not a state, but the host's own bytes";
    keeper.Keep(11, given.data(), given.size());
    EXPECT_THROW(TWorldFile::Load(*world, path), TWorldFileError);
    std::vector<std::pair<unsigned int, unsigned int>> found;
    world->GetExtraOwners(2, found);
    EXPECT_EQ(found, owners);
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(keeper.Find(11, data, size));
    EXPECT_EQ(std::string(data, size), given);
    EXPECT_FALSE(keeper.Find(12, data, size));
    EXPECT_EQ(world->GetObjectCount(), 0u);
    EXPECT_TRUE(world->GetForgottenObjects().empty());
  }
}

// Runs `work` in a child process as a user the file permissions bind (the
// user nobody when the tests run as root); its result is the child's exit
// status, 77 when no such user can be had.
int AsUnprivileged(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(77);
    }
    _exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StoreTest, SavesIntoADirectoryTheUserMayNotWriteAreUnwritable) {
  const std::string locked = Path("locked");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  WriteSample(locked + "/old.world", 3);
  ASSERT_EQ(::chmod((locked + "/old.world").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const std::string before = ReadBytes(locked + "/old.world");
  auto world = NewWorld();
  Populate(*world, 3);
  const struct {
    const char* name;
    std::function<void()> save;
  } cases[] = {
      {"a new file", [&] { TWorldFile::Save(*world, locked + "/new.world"); }},
      {"a file it may write",
       [&] { TWorldFile::Save(*world, locked + "/old.world"); }},
      {"a lazy file it may write",
       [&] {
         auto bound = NewWorld();
         TLazyWorldFile file(*bound, locked + "/old.world");
         bound->RecallObject(1)->WriteInt(kInt, 99);
         file.Save();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = AsUnprivileged([&] {
      if (::access(locked.c_str(), W_OK) == 0) return 77;
      try {
        c.save();
        return 2;
      } catch (const TWorldFileError& error) {
        return error.GetCause() == TWorldFileError::Unwritable ? 0 : 3;
      }
    });
    if (status == 77) {
      ::chmod(locked.c_str(), 0755);
      GTEST_SKIP() << "permissions do not bind any user here";
    }
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Exists(locked + "/new.world"));
    EXPECT_EQ(ReadBytes(locked + "/old.world"), before);
  }
  ::chmod(locked.c_str(), 0755);
}

TEST_F(StoreTest, LockWaitIsTheHostsToChoose) {
  const std::string path = Path("w.world");
  WriteSample(path, 5);
  TSql other(path);
  TWorldFileOptions patient;
  patient.lockWaitMs = 60000;
  TWorldFileOptions impatient;
  impatient.lockWaitMs = 0;
  const struct {
    const char* name;
    std::function<void(const TWorldFileOptions&)> use;
  } cases[] = {
      {"load",
       [&](const TWorldFileOptions& options) {
         auto world = NewWorld();
         TWorldFile::Load(*world, path, options);
         EXPECT_EQ(world->GetObjectCount(), 5u);
       }},
      {"save",
       [&](const TWorldFileOptions& options) {
         auto world = NewWorld();
         Populate(*world, 5);
         TWorldFile::Save(*world, path, options);
       }},
      {"lazy opening",
       [&](const TWorldFileOptions& options) {
         auto world = NewWorld();
         TLazyWorldFile file(*world, path, options);
         EXPECT_EQ(world->GetForgottenObjects().size(), 5u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another writer holds the file: given up at once, or waited for until
    // it lets go.
    ASSERT_EQ(other.Run("BEGIN EXCLUSIVE"), SQLITE_OK);
    try {
      c.use(impatient);
      ADD_FAILURE() << "not locked";
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), TWorldFileError::Locked) << error.what();
    }
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      other.Run("COMMIT");
    });
    c.use(patient);
    release.join();
  }
}

// Progress for saves, loads and lazy openings and saves: told from 0 to the
// total, and a cancellation leaves the world and the file as they were.
TEST_F(StoreTest, ProgressIsToldAndCancellingChangesNothing) {
  constexpr std::size_t kObjects = 40;
  const std::string path = Path("w.world");
  struct TCase {
    const char* name;
    // Runs the operation with `options`.
    std::function<void(const TWorldFileOptions& options)> run;
  };
  std::unique_ptr<TWorld> world;
  std::unique_ptr<TObjectKeeper> keeper;
  std::unique_ptr<TLazyWorldFile> bound;
  const TCase cases[] = {
      {"save to a new file",
       [&](const TWorldFileOptions& options) {
         TWorldFile::Save(*world, Path("new.world"), options);
       }},
      {"save over a file",
       [&](const TWorldFileOptions& options) {
         TWorldFile::Save(*world, path, options);
       }},
      {"save of an image",
       [&](const TWorldFileOptions& options) {
         TWorldFile::SaveImage(*world, options);
       }},
      {"load",
       [&](const TWorldFileOptions& options) {
         auto loaded = NewWorld();
         TObjectKeeper loadedKeeper(*loaded);
         try {
           TWorldFile::Load(*loaded, path, options);
         } catch (...) {
           EXPECT_EQ(loaded->GetObjectCount(), 0u);
           EXPECT_TRUE(loaded->GetForgottenObjects().empty());
           EXPECT_EQ(loadedKeeper.GetCount(), 0u);
           throw;
         }
       }},
      {"lazy opening",
       [&](const TWorldFileOptions& options) {
         auto opened = NewWorld();
         try {
           TLazyWorldFile file(*opened, path, options);
         } catch (...) {
           EXPECT_TRUE(opened->GetForgottenObjects().empty());
           EXPECT_TRUE(opened->GetAllObservers().empty());
           throw;
         }
       }},
      {"lazy save",
       [&](const TWorldFileOptions& options) {
         bound->SetOptions(options);
         bound->Save();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSample(path, static_cast<int>(kObjects), 31);
    ::unlink(Path("new.world").c_str());
    keeper.reset();
    bound.reset();
    world = NewWorld();
    if (std::string(c.name) == "lazy save") {
      bound.reset(new TLazyWorldFile(*world, path));
      for (unsigned int id = 1; id <= kObjects; ++id) {
        world->RecallObject(id)->WriteInt(kInt, -1);
      }
    } else {
      keeper.reset(new TObjectKeeper(*world));
      Populate(*world, static_cast<int>(kObjects));
      for (unsigned int id = 30; id <= kObjects; ++id) world->ForgetObject(id);
    }
    const std::string before = ReadBytes(path);
    for (bool cancel : {true, false}) {
      SCOPED_TRACE(cancel ? "cancelled" : "to the end");
      std::vector<std::pair<std::size_t, std::size_t>> calls;
      TWorldFileOptions options;
      options.progressStep = 7;
      options.progress = [&](std::size_t done, std::size_t total) {
        calls.emplace_back(done, total);
        return !(cancel && calls.size() == 3);
      };
      try {
        c.run(options);
        EXPECT_FALSE(cancel);
      } catch (const TWorldFileError& error) {
        EXPECT_TRUE(cancel);
        EXPECT_EQ(error.GetCause(), TWorldFileError::Cancelled) << error.what();
      }
      EXPECT_EQ(world->GetObjectCount() + world->GetForgottenObjects().size(),
                kObjects);
      if (cancel) {
        EXPECT_EQ(calls.size(), 3u);
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_FALSE(Exists(Path("new.world")));
        EXPECT_FALSE(Exists(path + "-journal"));
        continue;
      }
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), std::make_pair(std::size_t{0}, kObjects));
      EXPECT_EQ(calls.back(), std::make_pair(kObjects, kObjects));
      for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, kObjects);
        EXPECT_GE(calls[i].first, calls[i - 1].first + 1);
        EXPECT_LE(calls[i].first, calls[i - 1].first + 7);
      }
    }
    // A cancelled lazy save kept every change for the next one.
    if (bound) {
      EXPECT_EQ(bound->GetSavedRows(), kObjects);
    }
  }
}

// --------------------------------------------------------- killed processes

// A world of `n` objects whose int attribute is `mark`.
void MarkedWorld(TWorld& world, int n, int mark) {
  for (int k = 1; k <= n; ++k) {
    auto* sample = static_cast<TSample*>(world.CreateObject(1));
    Fill(*sample, k);
    // Overrides the value from Fill, so that each row tells which save it belongs to.
    sample->i = mark;
  }
}

// "previous", "next" or what else the file holds.
std::string WhichSave(const TMetaWorld& meta, const std::string& path,
                      int previous, int next) {
  // Loading a file with a journal left beside it makes SQLite roll the unfinished save back first,
  // so this also does the recovery the tests are about.
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
  try {
    TWorldFile::Load(*world, path);
  } catch (const TWorldFileError& error) {
    // A file that does not load gives its error text, which matches neither name and fails the
    // caller with the reason.
    return error.what();
  }
  int marks[2] = {0, 0};
  for (const auto& entry : world->GetAllObjects()) {
    const int mark = static_cast<TSample*>(entry.second)->i;
    if (mark == 1 || mark == 2) ++marks[mark - 1];
  }
  const int count = static_cast<int>(world->GetObjectCount());
  // Both the number of objects and their marks must fit. With 5000 and 20000, a file of 20000 rows
  // of which some have mark 1 is a mix.
  if (count == previous && marks[0] == previous) return "previous";
  if (count == next && marks[1] == next) return "next";
  return "a mix of " + std::to_string(marks[0]) + " and " +
         std::to_string(marks[1]);
}

// Runs `save` in a child process that kills itself at its `n`-th write,
// sync or deletion (never when 0), and returns the operations it counted
// when it was not killed.
std::int64_t SaveInChild(const std::function<void()>& save, std::int64_t n,
                         bool* killed) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  // The child gets a copy of the parent's memory, so `save` can use a world built before the fork.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    // Installed in the child only; SQLite in the parent keeps its default VFS and can read the
    // file without faults.
    TFaultVfs vfs;
    vfs.KillAt(n);
    save();
    const std::int64_t operations = vfs.GetOperations();
    if (::write(pipeEnds[1], &operations, sizeof operations) < 0) _exit(2);
    // Leaves at once, without running the parent's destructors or the rest of the test run a
    // second time.
    _exit(0);
  }
  ::close(pipeEnds[1]);
  std::int64_t operations = -1;
  // A killed child never writes, and its end of the pipe closes with it: the read then returns 0
  // bytes and the result is -1. This works only because the parent has closed its own writing end,
  // or the read would wait forever.
  if (::read(pipeEnds[0], &operations, sizeof operations) !=
      static_cast<ssize_t>(sizeof operations)) {
    operations = -1;
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return operations;
}

TEST_F(StoreTest, SaveKilledAtAnyWriteLeavesThePreviousSaveWhole) {
  // A different number of objects and a different mark for each save, so WhichSave can tell them
  // apart.
  const int previous = kLarge / 4;
  const std::string path = Path("w.world");
  {
    auto world = NewWorld();
    MarkedWorld(*world, previous, 1);
    TWorldFile::Save(*world, path);
  }
  auto world = NewWorld();
  MarkedWorld(*world, kLarge, 2);
  const auto save = [&] { TWorldFile::Save(*world, path); };

  // A dry run on a copy counts the writes, syncs and deletions of the save.
  const std::string before = ReadBytes(path);
  bool killed = false;
  // 0 means no kill, so this save completes and replaces the file; the loop restores it from
  // `before`.
  const std::int64_t total = SaveInChild(save, 0, &killed);
  ASSERT_GT(total, 10);
  ASSERT_FALSE(killed);
  ASSERT_EQ(WhichSave(meta, path, previous, kLarge), "next");

  // Killed before each sampled operation up to the deletion of the journal,
  // which commits: the previous save, whole. After it: the new one.
  std::vector<std::int64_t> points;
  // The step is a little over a 24th of the total, so there are at most 24 samples. For a total of
  // 240 it is 11: 1, 12, 23 and so on up to 232.
  for (std::int64_t k = 1; k <= total; k += 1 + total / 24) points.push_back(k);
  // Adds the last five one by one, where the commit takes place.
  for (std::int64_t k = total - 4; k <= total; ++k) points.push_back(k);
  int previousSeen = 0;
  for (std::int64_t k : points) {
    SCOPED_TRACE(k);
    // Puts back the earlier save. The journal of the child killed before must go too, or SQLite
    // would roll it back into the restored file.
    WriteBytes(path, before);
    ::unlink((path + "-journal").c_str());
    SaveInChild(save, k, &killed);
    ASSERT_TRUE(killed);
    const std::string found = WhichSave(meta, path, previous, kLarge);
    EXPECT_TRUE(found == "previous" || found == "next") << found;
    if (found == "previous") ++previousSeen;
    // In the last five operations either save may be found, but before them only the earlier one.
    if (k < total - 4) {
      EXPECT_EQ(found, "previous");
    }
  }
  // Guards against a run in which the kills came too late to test anything.
  EXPECT_GE(previousSeen, 20);
}

TEST_F(StoreTest, SaveKilledFromOutsideLeavesThePreviousSaveWhole) {
  const int previous = kLarge / 4;
  const std::string path = Path("w.world");
  {
    auto world = NewWorld();
    MarkedWorld(*world, previous, 1);
    TWorldFile::Save(*world, path);
  }
  for (int delayMs : {0, 2, 5, 20}) {
    SCOPED_TRACE(delayMs);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      auto world = NewWorld();
      // Four times the usual size, to make the save last long enough for the delays to fall within
      // it.
      MarkedWorld(*world, kLarge * 4, 2);
      char ready = 1;
      // Sent once the world is built, so that the parent's delay is measured from the start of the
      // save.
      if (::write(pipeEnds[1], &ready, 1) != 1) _exit(2);
      TWorldFile::Save(*world, path);
      _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1);
    ::usleep(static_cast<useconds_t>(delayMs * 1000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const std::string found = WhichSave(meta, path, previous, kLarge * 4);
    if (WIFSIGNALED(status)) {
      EXPECT_TRUE(found == "previous" || found == "next") << found;
    }
    // The file now holds the new save, so further rounds would have no earlier one to find.
    if (found == "next") break;  // the save was quicker than the kill
    // The earlier save is intact, so the next round can start from the same file.
    EXPECT_EQ(found, "previous");
  }
}

// Deleting a composite in a lazily opened world deletes its parts, which are
// all forgotten there, from the file too: a root composing 3 parts of 11
// objects each, beside an object of its own.
TEST_F(StoreTest, LazyDeletionOfACompositeLeavesNoPartInTheFile) {
  {
    auto world = NewWorld();
    TObject* root = world->CreateObject(2);
    for (int k = 0; k < 3; ++k) {
      TObject* part = world->CreateObject(2);
      ASSERT_TRUE(root->Relate(kParts, part->GetID()));
      for (int j = 0; j < 10; ++j) {
        ASSERT_TRUE(part->Relate(kParts, world->CreateObject(2)->GetID()));
      }
    }
    world->CreateObject(2);  // 35
    ASSERT_EQ(world->GetObjectCount(), 35u);
    TWorldFile::Save(*world, Path("w.world"));
  }
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  ASSERT_NE(world->RecallObject(1), nullptr);
  world->DeleteObject(1);
  file.Save();
  TSql sql(Path("w.world"));
  EXPECT_EQ(sql.Integer("SELECT count(*) FROM objects"), 1);
  EXPECT_EQ(sql.Integer("SELECT id FROM objects"), 35);
}

// A recall whose read of the state fails (here the disk's) leaves a stand-in
// live, the object its factory built: no save writes it over the row, and a
// later recall brings the object back whole.
TEST_F(StoreTest, LazyRecallThatCannotReadTheStateLeavesTheRowAlone) {
  std::string expected;
  {
    auto world = NewWorld();
    for (int k = 1; k <= 3001; ++k) Create(*world, 1, k);
    // Object 1's state lists 3000 parts: it runs on beyond its row's page,
    // which the opening does not read.
    for (unsigned int part = 2; part <= 3001; ++part) {
      ASSERT_TRUE(world->GetObjectByID(1)->Relate(kParts, part));
    }
    expected = CaptureOf(*world->GetObjectByID(1));
    TWorldFile::Save(*world, Path("w.world"));
  }
  auto world = NewWorld();
  TFaultVfs disk;
  TLazyWorldFile file(*world, Path("w.world"));
  disk.FailReads(true);
  EXPECT_THROW(world->RecallObject(1), TWorldFileError);
  disk.FailReads(false);
  ASSERT_NE(world->GetObjectByID(1), nullptr);
  EXPECT_FALSE(CaptureOf(*world->GetObjectByID(1)) == expected);
  file.Save();
  EXPECT_EQ(file.GetSavedRows(), 0u);
  world->ForgetObject(1);
  file.Save();
  EXPECT_EQ(file.GetSavedRows(), 0u);
  const TObject* back = world->RecallObject(1);
  ASSERT_NE(back, nullptr);
  const std::string state = CaptureOf(*back);
  EXPECT_TRUE(state == expected)
      << state.size() << " bytes, not the " << expected.size() << " saved";
}

// The record of a shared target's extra owners is the world's once the
// target has been recalled: an owner that lets go of it while it is being
// forgotten (after the binding took its state, unchanged from the file's)
// stays let go when the target is recalled from the file again.
TEST_F(StoreTest, LazyRecallKeepsTheRecordOfOwnersTheWorldHolds) {
  WriteSample(Path("w.world"), 20);  // 5, 10, 15 and 20 have 1 as buddy
  auto world = NewWorld();
  TLazyWorldFile file(*world, Path("w.world"));
  using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;
  const auto record = [&] {
    TOwners owners;
    world->GetExtraOwners(1, owners);
    return owners;
  };
  ASSERT_NE(world->RecallObject(1), nullptr);
  ASSERT_EQ(record(), (TOwners{{kBuddy, 5}, {kBuddy, 10}, {kBuddy, 15}}));
  struct TLetGo : TWorldObserver {
    TWorld* world = nullptr;
    void OnForgetObject(TWorld&, TObject& object) override {
      if (object.GetID() == 1) world->RecallObject(10)->Unrelate(kBuddy, 1);
    }
  } letGo;
  letGo.world = world.get();
  world->AddObserver(letGo);
  world->ForgetObject(1);
  world->RemoveObserver(letGo);
  ASSERT_NE(world->RecallObject(1), nullptr);
  EXPECT_EQ(record(), (TOwners{{kBuddy, 5}, {kBuddy, 15}}));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
