// Worlds on a PostgreSQL server: world files in and out row for row, whole
// worlds saved and loaded, the lazy binding (one round trip per recall,
// fetches ahead, saves of what changed), the world's own model, and every
// error, the password never in one. Each test works in a schema of its own
// on the server of Server.h, and skips, saying why, only when there is none.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Postgres/Postgres.h>
#include <World/State.h>
#include <World/Store/Model.h>
#include <World/Store/Store.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Server.h"
#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

enum : unsigned int { kParts = 10, kBuddy = 11 };

// ----------------------------------------------------------------- helpers

// A plain connection to the server, for looking at the tables and for
// changing them behind the library's back.
class TPg {
 public:
  explicit TPg(const std::string& connection)
      : conn(PQconnectdb(connection.c_str())) {
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  }
  ~TPg() { PQfinish(conn); }
  TPg(const TPg&) = delete;
  TPg& operator=(const TPg&) = delete;

  // Runs `sql` with text parameters; the first column of the first row, or
  // "(none)"; "(error)" with the message in `error` on failure.
  std::string Value(const std::string& sql,
                    const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    PGresult* result =
        values.empty()
            ? PQexec(conn, sql.c_str())
            : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()),
                           nullptr, values.data(), nullptr, nullptr, 0);
    std::string value = "(none)";
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      error = PQresultErrorMessage(result);
      value = "(error)";
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }
  bool Run(const std::string& sql) {
    const bool ok = Value(sql) != "(error)";
    EXPECT_TRUE(ok) << sql << ": " << error;
    return ok;
  }

  std::string error;

 private:
  PGconn* conn;
};

// Every row of every table of a world file, and its two markers, in one
// text: two files with the same text hold the same rows, byte for byte.
std::string RowsOf(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::string text;
  const char* queries[] = {
      "PRAGMA application_id",
      "PRAGMA user_version",
      "SELECT * FROM world",
      "SELECT * FROM classes ORDER BY id",
      "SELECT * FROM attributes ORDER BY class_id, id",
      "SELECT * FROM relations ORDER BY class_id, direction, id",
      "SELECT * FROM objects ORDER BY id",
  };
  for (const char* query : queries) {
    text += std::string(query) + "\n";
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &statement, nullptr), SQLITE_OK)
        << query;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const int type = sqlite3_column_type(statement, i);
        text += std::to_string(type) + ":";
        const auto* bytes = static_cast<const unsigned char*>(
            sqlite3_column_blob(statement, i));
        const int size = sqlite3_column_bytes(statement, i);
        static const char kHex[] = "0123456789abcdef";
        for (int b = 0; b < size; ++b) {
          text += kHex[bytes[b] >> 4];
          text += kHex[bytes[b] & 15];
        }
        text += " ";
      }
      text += "\n";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

void Fill(TSample& sample, int k) {
  sample.d = k * 1.25;
  sample.f = static_cast<float>(k) / 4;
  sample.l = -k;
  sample.s = static_cast<short>(k % 1000);
  sample.i = k * 7;
  sample.c = static_cast<char>('a' + k % 26);
  std::snprintf(sample.text, sizeof sample.text, "text %d", k);
  sample.wide[0] = 0x263A;
  sample.wide[1] = static_cast<unsigned short>('0' + k % 10);
  sample.when.tm_year = 100 + k % 50;
  sample.when.tm_mday = 1 + k % 28;
}

std::string StateOf(const TObject& object) {
  std::string bytes;
  TObjectState::Capture(object, bytes);
  return bytes;
}

// Every object of `world` by ID: its class and its state, captured from a
// live one, the keeper's for a forgotten one. Whether an object is live or
// forgotten is left out: it is the world's own business.
std::map<unsigned int, std::string> Digest(const TWorld& world,
                                           const TObjectKeeper* keeper) {
  std::map<unsigned int, std::string> digest;
  for (const auto& entry : world.GetAllObjects()) {
    digest[entry.first] = std::to_string(entry.second->GetClass().GetID()) +
                          " " + StateOf(*entry.second);
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string state = "(none)";
    if (keeper != nullptr && keeper->Find(entry.first, data, size)) {
      state.assign(data, size);
    }
    digest[entry.first] = std::to_string(entry.second) + " " + state;
  }
  return digest;
}

TSampleClass& WithRelations(TSampleClass& cls) {
  cls.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
  cls.AddRelation(kBuddy, "buddy", TRelation::One, TRelation::Aggregation);
  cls.AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
  cls.AddBackRelation(kBuddy, "buddyOf", TRelation::Many,
                      TRelation::Aggregation);
  return cls;
}

template <class TCall>
TWorldDatabaseError::TCause CauseOf(TCall call, std::string* what = nullptr) {
  try {
    call();
  } catch (const TWorldDatabaseError& error) {
    if (what != nullptr) *what = error.what();
    return error.GetCause();
  }
  ADD_FAILURE() << "no TWorldDatabaseError";
  return TWorldDatabaseError::Failed;
}

// ----------------------------------------------------------------- fixture

// Sample (1) with relations 10 (parts, Many composition) and 11 (buddy, One
// aggregation), declared both ways; Derived (2) inherits them. The world
// lives in a schema of its own, dropped afterwards; files go to a scratch
// directory removed afterwards.
class PostgresTest : public testing::Test {
 protected:
  void SetUp() override {
    const TTestServer& server = TTestServer::Get();
    if (!server.IsUp()) {
      GTEST_SKIP() << "no PostgreSQL server for this test: "
                   << server.GetWhyNot();
    }
    connection = server.GetConnection();
    static int serial = 0;
    options.schema =
        "mwtest_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    options.lockWaitMs = 50;
    meta.AddClass(base);
    meta.AddClass(derived);
    char pattern[] = "/tmp/movra-pg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (connection.empty()) return;
    TPg pg(connection);
    pg.Value("DROP SCHEMA IF EXISTS \"" + options.schema + "\" CASCADE");
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string Table(const std::string& name) const {
    return "\"" + options.schema + "\"." + name;
  }

  std::unique_ptr<TWorld> NewWorld() const {
    return std::unique_ptr<TWorld>(meta.InstantiateWorld(1));
  }

  // Objects 1..n of both classes with every attribute set; each third one
  // composes the next two, each fifth has the first as buddy; the counter
  // raised past them.
  void Populate(TWorld& world, int n) {
    for (int k = 1; k <= n; ++k) {
      Fill(*static_cast<TSample*>(world.CreateObject(k % 2 == 0 ? 2 : 1)), k);
    }
    for (int k = 3; k + 2 <= n; k += 3) {
      world.GetObjectByID(k)->Relate(kParts, k + 1);
      world.GetObjectByID(k)->Relate(kParts, k + 2);
    }
    for (int k = 5; k <= n; k += 5) world.GetObjectByID(k)->Relate(kBuddy, 1);
    world.RaiseLastObjectID(static_cast<unsigned int>(n) + 10);
  }

  // The process ID of the server's connection that holds the world's
  // shared lock (a lazy binding's), or "(none)".
  std::string BindingBackend(TPg& pg) const {
    return pg.Value(
        "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND "
        "classid = 1299601252 AND objid = hashtext($1)::oid AND "
        "objsubid = 2 AND mode = 'ShareLock' AND granted",
        {options.schema});
  }

  TSampleClass base{1, "Sample"};
  TSampleClass derived{2, "Derived", WithRelations(base)};
  TSampleMetaWorld meta;
  std::string connection;
  TWorldDatabaseOptions options;
  std::string dir;
};

// ------------------------------------------------ world files in and out

TEST_F(PostgresTest, WorldFileGoesInAndComesOutWithTheSameRows) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Populate(*world, 40);
  for (unsigned int id : {4u, 7u, 8u, 30u}) world->ForgetObject(id);
  world->CreateForgottenObject(1, 45);  // forgotten with no state anywhere
  TWorldFile::Save(*world, Path("in.world"));
  {
    // What another model left in the file: an attribute only data knows of,
    // a class without objects.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("in.world").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO attributes VALUES "
                           "(1, 77, NULL, 4, 'Int', 0); "
                           "INSERT INTO classes VALUES (9, 'Unused', NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TWorldDatabase::Import(Path("in.world"), connection, options);
  TWorldDatabase::Export(connection, Path("out.world"), options);
  EXPECT_EQ(RowsOf(Path("out.world")), RowsOf(Path("in.world")));

  const std::string image = TWorldDatabase::ExportImage(connection, options);
  auto loaded = NewWorld();
  TObjectKeeper loadedKeeper(*loaded);
  TWorldFile::LoadImage(*loaded, image.data(), image.size(), "image");
  EXPECT_EQ(Digest(*loaded, &loadedKeeper), Digest(*world, &keeper));

  // A world saved straight into the server holds the rows a file would.
  TWorldDatabase::Save(*world, connection, options);
  TWorldFile::Save(*world, Path("direct.world"));
  TWorldDatabase::Export(connection, Path("again.world"), options);
  EXPECT_EQ(RowsOf(Path("again.world")), RowsOf(Path("direct.world")));
}

TEST_F(PostgresTest, SaveAndLoadGiveBackTheWorldAndReplaceTheOneThere) {
  auto first = NewWorld();
  Populate(*first, 50);
  TWorldDatabase::Save(*first, connection, options);
  TPg pg(connection);
  ASSERT_TRUE(pg.Run("CREATE TABLE " + Table("host_notes") + "(t text)"));

  auto source = NewWorld();
  TObjectKeeper sourceKeeper(*source);
  Populate(*source, 12);
  source->ForgetObject(5);
  TWorldDatabase::Save(*source, connection, options);
  EXPECT_EQ(pg.Value("SELECT count(*) FROM " + Table("objects")), "12");
  EXPECT_EQ(pg.Value("SELECT count(*) FROM " + Table("host_notes")), "0");

  auto copy = NewWorld();
  TObjectKeeper copyKeeper(*copy);
  const TWorldFileReport report =
      TWorldDatabase::Load(*copy, connection, options);
  EXPECT_TRUE(report.IsEmpty()) << report.ToString();
  EXPECT_EQ(copy->GetLastObjectID(), 22u);
  EXPECT_EQ(copy->GetForgottenObjects().size(), 1u);
  EXPECT_EQ(Digest(*copy, &copyKeeper), Digest(*source, &sourceKeeper));
}

TEST_F(PostgresTest, FailedImportLeavesTheWorldThatWasThere) {
  auto world = NewWorld();
  Populate(*world, 20);
  TWorldDatabase::Save(*world, connection, options);
  TWorldDatabase::Export(connection, Path("before.world"), options);

  auto other = NewWorld();
  Populate(*other, 5);
  TWorldFile::Save(*other, Path("bad.world"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("bad.world").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE objects SET forgotten = 7 WHERE id = 4",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  try {
    TWorldDatabase::Import(Path("bad.world"), connection, options);
    ADD_FAILURE() << "a file with an invalid row was imported";
  } catch (const TWorldFileError& error) {
    EXPECT_EQ(error.GetCause(), TWorldFileError::Corrupt) << error.what();
  }
  TWorldDatabase::Export(connection, Path("after.world"), options);
  EXPECT_EQ(RowsOf(Path("after.world")), RowsOf(Path("before.world")));
}

TEST_F(PostgresTest, ExistsAndDropTellAndRemoveOnlyTheWorld) {
  EXPECT_FALSE(TWorldDatabase::Exists(connection, options));
  TWorldDatabase::Drop(connection, options);  // nothing there: nothing done
  auto world = NewWorld();
  Populate(*world, 3);
  TWorldDatabase::Save(*world, connection, options);
  EXPECT_TRUE(TWorldDatabase::Exists(connection, options));
  TWorldDatabase::Drop(connection, options);
  EXPECT_FALSE(TWorldDatabase::Exists(connection, options));
  TPg pg(connection);
  EXPECT_EQ(pg.Value("SELECT count(*) FROM pg_namespace WHERE nspname = $1",
                     {options.schema}),
            "0");

  // A schema that holds a table of the host's stays, with the table.
  TWorldDatabase::Save(*world, connection, options);
  ASSERT_TRUE(pg.Run("CREATE TABLE " + Table("host_notes") + "(t text)"));
  TWorldDatabase::Drop(connection, options);
  EXPECT_EQ(pg.Value("SELECT count(*) FROM " + Table("host_notes")), "0");
  EXPECT_FALSE(TWorldDatabase::Exists(connection, options));
}

TEST_F(PostgresTest, OwnModelOfTheWorldOnTheServerKeepsEveryValue) {
  auto world = NewWorld();
  Populate(*world, 15);
  TWorldDatabase::Save(*world, connection, options);

  std::unique_ptr<TWorldModel> model =
      TWorldDatabase::ReadModel(connection, options);
  EXPECT_EQ(model->GetLastObjectID(), 25u);
  ASSERT_NE(model->FindClass(2), nullptr);
  EXPECT_EQ(model->FindClass(2)->GetName(), "Derived");
  std::unique_ptr<TWorld> own(model->InstantiateWorld(model->GetWorldID()));
  const TWorldFileReport report =
      TWorldDatabase::Load(*own, connection, options);
  EXPECT_TRUE(report.IsEmpty()) << report.ToString();
  EXPECT_EQ(Digest(*own, nullptr), Digest(*world, nullptr));
}

// A text whose capacity the tables do not know gets what its longest text
// needs; a schema no model can be made of is refused as corrupt.
TEST_F(PostgresTest, OwnModelMeasuresTextsAndRefusesSchemasOfNoModel) {
  auto world = NewWorld();
  Populate(*world, 15);  // the longest text: "text 15"
  TWorldDatabase::Save(*world, connection, options);
  TPg pg(connection);
  ASSERT_TRUE(
      pg.Run("UPDATE " + Table("attributes") +
             " SET capacity = 0 WHERE id = " + std::to_string(kString)));
  std::unique_ptr<TWorldModel> model =
      TWorldDatabase::ReadModel(connection, options);
  for (unsigned int classID : {1u, 2u}) {
    ASSERT_NE(model->FindClass(classID), nullptr);
    EXPECT_EQ(
        model->FindClass(classID)->GetAllAttributes().at(kString).GetCapacity(),
        8u);
  }

  ASSERT_TRUE(
      pg.Run("UPDATE " + Table("classes") + " SET parent_id = 2 WHERE id = 1"));
  std::string what;
  EXPECT_EQ(
      CauseOf([&] { TWorldDatabase::ReadModel(connection, options); }, &what),
      TWorldDatabaseError::Corrupt);
  EXPECT_NE(what.find("form a cycle"), std::string::npos) << what;
  EXPECT_NE(what.find("schema=" + options.schema), std::string::npos) << what;
}

// -------------------------------------------------------- the lazy binding

TEST_F(PostgresTest, LazyWorldFetchesEachRecallAndSavesOnlyWhatChanged) {
  auto eager = NewWorld();
  TObjectKeeper eagerKeeper(*eager);
  Populate(*eager, 60);
  TWorldDatabase::Save(*eager, connection, options);

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  EXPECT_EQ(lazy->GetObjectCount(), 0u);
  EXPECT_EQ(lazy->GetForgottenObjects().size(), 60u);
  EXPECT_EQ(lazy->GetLastObjectID(), 70u);
  EXPECT_TRUE(bound.GetReport().IsEmpty()) << bound.GetReport().ToString();

  // One round trip per recall, the object whole.
  TObject* seven = lazy->RecallObject(7);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(StateOf(*seven), StateOf(*eager->GetObjectByID(7)));
  EXPECT_EQ(bound.GetFetches(), 1u);
  EXPECT_EQ(lazy->RecallObject(7), seven);
  EXPECT_EQ(bound.GetFetches(), 1u);

  // The same edits on both worlds: a write to an object later forgotten, a
  // link to an object that stays in the database, a composite deleted with
  // its parts that only the database holds, a new object.
  const auto before = Digest(*eager, &eagerKeeper);
  for (TWorld* world : {eager.get(), lazy.get()}) {
    TObject* object = world->RecallObject(7);
    object->WriteInt(kInt, 4242);
    world->ForgetObject(7);
    world->RecallObject(20)->Relate(kBuddy, 41);
    world->RecallObject(9)->Relate(kParts, 30);
    world->DeleteObject(9);  // parts 10, 11 and 30
    Fill(*static_cast<TSample*>(world->CreateObject(1)), 99);
  }
  EXPECT_EQ(lazy->GetForgottenObjects().count(10), 0u);
  const auto after = Digest(*eager, &eagerKeeper);
  std::size_t changed = 0;
  for (unsigned int id = 1; id <= 71; ++id) {
    const bool was = before.count(id) != 0, is = after.count(id) != 0;
    if (was != is || (was && before.at(id) != after.at(id))) ++changed;
  }
  bound.Save();
  // The rows written or removed are those of the objects that changed.
  EXPECT_GT(changed, 5u);
  EXPECT_EQ(bound.GetSavedRows(), changed);
  bound.Save();
  EXPECT_EQ(bound.GetSavedRows(), 0u);

  auto fresh = NewWorld();
  TObjectKeeper freshKeeper(*fresh);
  TWorldDatabase::Load(*fresh, connection, options);
  EXPECT_EQ(Digest(*fresh, &freshKeeper), Digest(*eager, &eagerKeeper));
}

TEST_F(PostgresTest, LazyWorldFetchesLinksAheadWhenAsked) {
  auto eager = NewWorld();
  Populate(*eager, 3);
  for (int k = 0; k < 30; ++k) {
    TObject* part = eager->CreateObject(2);
    eager->GetObjectByID(1)->Relate(kParts, part->GetID());
  }
  TWorldDatabase::Save(*eager, connection, options);

  options.prefetchLinks = 64;
  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  ASSERT_NE(lazy->RecallObject(1), nullptr);
  EXPECT_EQ(bound.GetFetches(), 2u);  // the owner, then its 30 parts
  for (unsigned int id : lazy->GetObjectByID(1)->GetRelatedIDs(kParts)) {
    TObject* part = lazy->RecallObject(id);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(StateOf(*part), StateOf(*eager->GetObjectByID(id)));
  }
  EXPECT_EQ(bound.GetFetches(), 2u);

  // Asked for by the host: one round trip for all, none for their recalls;
  // a live or unknown ID is passed over.
  EXPECT_EQ(bound.Prefetch({2, 3, 1, 999}), 2u);
  EXPECT_EQ(bound.GetFetches(), 3u);
  ASSERT_NE(lazy->RecallObject(2), nullptr);
  EXPECT_EQ(StateOf(*lazy->GetObjectByID(2)),
            StateOf(*eager->GetObjectByID(2)));
  ASSERT_NE(lazy->RecallObject(3), nullptr);
  EXPECT_EQ(bound.GetFetches(), 3u);
}

// The record of a shared target's extra owners is the world's once the
// target has been recalled: an owner that lets go of it while it is being
// forgotten stays let go when the target is recalled again, from the state
// the binding kept or from the server's.
TEST_F(PostgresTest, LazyRecallKeepsTheRecordOfOwnersTheWorldHolds) {
  auto eager = NewWorld();
  Populate(*eager, 20);  // 5, 10, 15 and 20 have 1 as buddy
  TWorldDatabase::Save(*eager, connection, options);
  using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed before it is forgotten" : "unchanged");
    auto world = NewWorld();
    TLazyWorldDatabase bound(*world, connection, options);
    const auto record = [&] {
      TOwners owners;
      world->GetExtraOwners(1, owners);
      return owners;
    };
    ASSERT_NE(world->RecallObject(1), nullptr);
    ASSERT_EQ(record(), (TOwners{{kBuddy, 5}, {kBuddy, 10}, {kBuddy, 15}}));
    if (changed) world->GetObjectByID(1)->WriteInt(kInt, 99);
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
}

TEST_F(PostgresTest, WorldFileSavedFromALazyWorldHoldsTheStatesOnTheServer) {
  auto eager = NewWorld();
  Populate(*eager, 10);
  TWorldDatabase::Save(*eager, connection, options);
  TWorldFile::Save(*eager, Path("eager.world"));

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  lazy->RecallObject(3);
  TWorldFile::Save(*lazy, Path("lazy.world"));
  auto back = NewWorld();
  TObjectKeeper keeper(*back);
  TWorldFile::Load(*back, Path("lazy.world"));
  EXPECT_EQ(Digest(*back, &keeper), Digest(*eager, nullptr));
}

TEST_F(PostgresTest, StateThatDoesNotRestoreIsReportedAndNeverWrittenOver) {
  auto eager = NewWorld();
  Populate(*eager, 5);
  TWorldDatabase::Save(*eager, connection, options);
  TPg pg(connection);
  ASSERT_TRUE(pg.Run("UPDATE " + Table("objects") +
                     " SET state = '\\x5301ff' WHERE id = 2"));

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  EXPECT_EQ(CauseOf([&] { lazy->RecallObject(2); }),
            TWorldDatabaseError::Corrupt);
  // The stand-in the factory built is live, but not the object.
  ASSERT_NE(lazy->GetObjectByID(2), nullptr);
  lazy->GetObjectByID(2)->WriteInt(kInt, 5);
  bound.Save();
  lazy->ForgetObject(2);
  bound.Save();
  EXPECT_EQ(pg.Value("SELECT encode(state, 'hex') FROM " + Table("objects") +
                     " WHERE id = 2"),
            "5301ff");
}

// A later version of the sample model: class 1 "Sample" declares the int
// (5) as a float and an attribute of its own, and nothing else.
class TLater : public TObject {
 public:
  TLater(TWorld& owner, unsigned int objectID, const TClass& laterClass)
      : TObject(owner, objectID), cls(laterClass) {}
  const TClass& GetClass() const override { return cls; }
  float i = 0;
  int extra = 42;

 private:
  const TClass& cls;
};

class TLaterClass : public TClass {
 public:
  TLaterClass() : TClass(1, "Sample") {
    AddAttribute(kInt, "i", TFloatType::GetSingleton(), &TLater::i);
    AddAttribute(20, "extra", TIntType::GetSingleton(), &TLater::extra);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TLater(world, objectID, *this);
  }
};

TEST_F(PostgresTest, SaveOfAnotherModelDescribesTheDataItLeaves) {
  auto world = NewWorld();
  for (int k = 1; k <= 3; ++k) {
    Fill(*static_cast<TSample*>(world->CreateObject(1)), k);
  }
  TWorldDatabase::Save(*world, connection, options);

  TLaterClass later;
  TSampleMetaWorld laterMeta;
  laterMeta.AddClass(later);
  std::unique_ptr<TWorld> lazy(laterMeta.InstantiateWorld(1));
  TLazyWorldDatabase bound(*lazy, connection, options);
  ASSERT_EQ(bound.GetReport().classes.size(), 1u);
  EXPECT_EQ(bound.GetReport().classes[0].mismatchedAttributes,
            std::vector<unsigned int>{kInt});
  // The values the later class does not declare come back with the object.
  auto* two = static_cast<TLater*>(lazy->RecallObject(2));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->i, 0.0f);
  two->i = 2.5f;
  bound.Save();

  TPg pg(connection);
  EXPECT_EQ(pg.Value("SELECT type_name FROM " + Table("attributes") +
                     " WHERE class_id = 1 AND id = 5"),
            "Float");
  EXPECT_EQ(pg.Value("SELECT type_name FROM " + Table("attributes") +
                     " WHERE class_id = 1 AND id = 1"),
            "Double");  // kept for the data that still holds it
  // The rows left as they were no longer hold an int where the schema says
  // float; every other value stays.
  const std::string image = TWorldDatabase::ExportImage(connection, options);
  auto back = NewWorld();
  TObjectKeeper keeper(*back);
  TWorldFile::LoadImage(*back, image.data(), image.size(), "image");
  const auto* three = static_cast<const TSample*>(back->GetObjectByID(3));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->i, 0);
  EXPECT_EQ(three->d, 3 * 1.25);
  EXPECT_STREQ(three->text, "text 3");
}

// ------------------------------------------------------------------ errors

TEST_F(PostgresTest, ConnectionsThatFailAreRefusedWithoutThePassword) {
  static const char kSecret[] = "Sw0rdfish-Secret";
  const std::string missing = dir + "/no-server-here";
  struct {
    const char* name;
    std::string connection;
  } cases[] = {
      {"no server", "host=" + missing + " port=5432 password=" + kSecret},
      {"unparsable", "host=/x password=" + std::string(kSecret) + " junk"},
      {"quoted", "host=/x password='" + std::string(kSecret) + "' 'bad"},
      {"uri", "postgresql://me:" + std::string(kSecret) + "%zz@/db"},
      {"no database",
       connection + " dbname=no_such_db password=" + std::string(kSecret)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string what;
    EXPECT_EQ(
        CauseOf([&] { TWorldDatabase::Exists(c.connection, options); }, &what),
        TWorldDatabaseError::Refused);
    EXPECT_EQ(what.find("Sw0rdfish"), std::string::npos) << what;
    EXPECT_NE(what.find("schema=" + options.schema), std::string::npos) << what;
    auto world = NewWorld();
    EXPECT_EQ(CauseOf([&] {
                TLazyWorldDatabase bound(*world, c.connection, options);
              }),
              TWorldDatabaseError::Refused);
  }
  // The password of the environment neither.
  ::setenv("PGPASSWORD", kSecret, 1);
  std::string what;
  CauseOf([&] { TWorldDatabase::Exists("host=" + missing, options); }, &what);
  ::unsetenv("PGPASSWORD");
  EXPECT_EQ(what.find("Sw0rdfish"), std::string::npos) << what;
}

TEST_F(PostgresTest, SchemaNamesThatAreNotPlainIdentifiersAreRefused) {
  for (const std::string& name : std::vector<std::string>{
           "", "with-dash", "9lives", "quote\"d", "semi;colon", "sp ace",
           std::string(64, 'a'), std::string("zero\0byte", 9)}) {
    SCOPED_TRACE(name);
    TWorldDatabaseOptions bad = options;
    bad.schema = name;
    auto world = NewWorld();
    EXPECT_EQ(CauseOf([&] { TWorldDatabase::Save(*world, connection, bad); }),
              TWorldDatabaseError::BadName);
    EXPECT_EQ(
        CauseOf([&] { TLazyWorldDatabase bound(*world, connection, bad); }),
        TWorldDatabaseError::BadName);
  }
  TWorldDatabaseOptions longest = options;
  longest.schema = "Mixed_Case_" + std::string(52, 'x');
  auto world = NewWorld();
  Populate(*world, 2);
  TWorldDatabase::Save(*world, connection, longest);
  EXPECT_TRUE(TWorldDatabase::Exists(connection, longest));
  TWorldDatabase::Drop(connection, longest);
}

TEST_F(PostgresTest, SchemasWithoutAWorldOfThisFormatAreRefused) {
  auto world = NewWorld();
  Populate(*world, 4);
  struct {
    const char* name;
    // Run on a schema holding the world just saved (or nothing, when
    // `save` is false).
    bool save;
    const char* sql;
    TWorldDatabaseError::TCause open;   // what a lazy opening says
    TWorldDatabaseError::TCause save_;  // what a save over it says
  } cases[] = {
      {"no schema", false, "", TWorldDatabaseError::Missing,
       TWorldDatabaseError::Failed},
      {"empty schema", false, "CREATE SCHEMA @", TWorldDatabaseError::Missing,
       TWorldDatabaseError::Failed},
      {"a host's table under a world's name", false,
       "CREATE SCHEMA @; CREATE TABLE @.objects(x int)",
       TWorldDatabaseError::Foreign, TWorldDatabaseError::Foreign},
      {"another program's marker", true,
       "UPDATE @.format SET application_id = 7", TWorldDatabaseError::Foreign,
       TWorldDatabaseError::Foreign},
      {"a later format", true, "UPDATE @.format SET version = 2",
       TWorldDatabaseError::NewerFormat, TWorldDatabaseError::NewerFormat},
      {"a column gone", true, "ALTER TABLE @.objects DROP COLUMN state",
       TWorldDatabaseError::Corrupt, TWorldDatabaseError::Failed},
      {"two world rows", true,
       "INSERT INTO @.world(id, last_object_id) VALUES (1, 1)",
       TWorldDatabaseError::Corrupt, TWorldDatabaseError::Failed},
      {"an ID out of range", true,
       "UPDATE @.objects SET id = 4294967296 WHERE id = 3",
       TWorldDatabaseError::Corrupt, TWorldDatabaseError::Failed},
  };
  TPg pg(connection);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pg.Value("DROP SCHEMA IF EXISTS \"" + options.schema + "\" CASCADE");
    if (c.save) TWorldDatabase::Save(*world, connection, options);
    std::string sql;
    for (const char* at = c.sql; *at != '\0'; ++at) {
      sql += *at == '@' ? "\"" + options.schema + "\"" : std::string(1, *at);
    }
    if (!sql.empty()) {
      ASSERT_TRUE(pg.Run(sql));
    }
    auto lazy = NewWorld();
    std::string what;
    EXPECT_EQ(
        CauseOf([&] { TLazyWorldDatabase bound(*lazy, connection, options); },
                &what),
        c.open)
        << what;
    EXPECT_EQ(lazy->GetForgottenObjects().size(), 0u);
    EXPECT_TRUE(lazy->GetAllObservers().empty());
    EXPECT_EQ(CauseOf([&] {
                TWorldDatabase::Export(connection, Path("x.world"), options);
              }),
              c.open);
    if (c.save_ != TWorldDatabaseError::Failed) {
      EXPECT_EQ(
          CauseOf([&] { TWorldDatabase::Save(*world, connection, options); }),
          c.save_);
    }
  }
}

TEST_F(PostgresTest, OpenWorldIsLockedAgainstOtherWriters) {
  auto world = NewWorld();
  Populate(*world, 6);
  TWorldDatabase::Save(*world, connection, options);

  // The bindings wait long enough for a closed connection's lock to go;
  // the writers from outside do not wait.
  TWorldDatabaseOptions waiting = options;
  waiting.lockWaitMs = 2000;
  auto first = NewWorld();
  std::unique_ptr<TLazyWorldDatabase> one(
      new TLazyWorldDatabase(*first, connection, waiting));
  first->RecallObject(2)->WriteInt(kInt, 1);
  EXPECT_EQ(CauseOf([&] { TWorldDatabase::Save(*world, connection, options); }),
            TWorldDatabaseError::Locked);
  EXPECT_EQ(CauseOf([&] { TWorldDatabase::Drop(connection, options); }),
            TWorldDatabaseError::Locked);
  // Readers are welcome, a second binding too; then neither can save.
  TWorldDatabase::Export(connection, Path("read.world"), options);
  auto second = NewWorld();
  std::unique_ptr<TLazyWorldDatabase> two(
      new TLazyWorldDatabase(*second, connection, waiting));
  EXPECT_EQ(CauseOf([&] { one->Save(); }), TWorldDatabaseError::Locked);
  two.reset();
  one->Save();
  EXPECT_EQ(one->GetSavedRows(), 1u);
  one.reset();
  TWorldDatabase::Save(*world, connection, waiting);
}

TEST_F(PostgresTest, LazyOpeningRefusesWorldsItCannotServe) {
  auto world = NewWorld();
  Populate(*world, 2);
  TWorldDatabase::Save(*world, connection, options);
  EXPECT_EQ(
      CauseOf([&] { TLazyWorldDatabase bound(*world, connection, options); }),
      TWorldDatabaseError::NotEmpty);
  EXPECT_EQ(CauseOf([&] { TWorldDatabase::Load(*world, connection, options); }),
            TWorldDatabaseError::NotEmpty);
  auto kept = NewWorld();
  TObjectKeeper keeper(*kept);
  EXPECT_EQ(
      CauseOf([&] { TLazyWorldDatabase bound(*kept, connection, options); }),
      TWorldDatabaseError::HasKeeper);

  // A world that goes before its binding leaves nothing to save.
  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  EXPECT_EQ(
      CauseOf([&] { TLazyWorldDatabase again(*lazy, connection, options); }),
      TWorldDatabaseError::HasKeeper);
  lazy.reset();
  EXPECT_EQ(bound.GetWorld(), nullptr);
  EXPECT_EQ(CauseOf([&] { bound.Save(); }), TWorldDatabaseError::Detached);
}

TEST_F(PostgresTest, LostConnectionIsMadeAgainAtTheNextRecall) {
  auto world = NewWorld();
  Populate(*world, 8);
  TWorldDatabase::Save(*world, connection, options);

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  lazy->RecallObject(1)->WriteInt(kInt, 11);
  TPg pg(connection);
  const std::string backend = BindingBackend(pg);
  ASSERT_NE(backend, "(none)");
  ASSERT_EQ(pg.Value("SELECT pg_terminate_backend($1, 10000)", {backend}), "t");

  TObject* two = lazy->RecallObject(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(StateOf(*two), StateOf(*world->GetObjectByID(2)));
  EXPECT_NE(BindingBackend(pg), "(none)");  // the lock is held again
  ASSERT_EQ(
      pg.Value("SELECT pg_terminate_backend($1, 10000)", {BindingBackend(pg)}),
      "t");
  bound.Save();
  EXPECT_EQ(bound.GetSavedRows(), 1u);
  EXPECT_EQ(pg.Value("SELECT count(*) FROM " + Table("objects")), "8");
}

TEST_F(PostgresTest, WorldWrittenWhileTheConnectionWasDownIsNotWrittenOver) {
  auto world = NewWorld();
  Populate(*world, 8);
  TWorldDatabase::Save(*world, connection, options);

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, connection, options);
  lazy->RecallObject(1)->WriteInt(kInt, 11);
  TPg pg(connection);
  ASSERT_EQ(
      pg.Value("SELECT pg_terminate_backend($1, 10000)", {BindingBackend(pg)}),
      "t");
  // With the binding's lock gone, another client writes the world.
  auto other = NewWorld();
  Populate(*other, 3);
  TWorldDatabase::Save(*other, connection, options);

  EXPECT_EQ(CauseOf([&] { lazy->RecallObject(5); }), TWorldDatabaseError::Lost);
  EXPECT_EQ(CauseOf([&] { bound.Save(); }), TWorldDatabaseError::Lost);
  EXPECT_EQ(pg.Value("SELECT count(*) FROM " + Table("objects")), "3");
}

TEST_F(PostgresTest, ServerRestartedUnderALazyWorldIsReachedAgain) {
  // A cluster of this test's own, to stop and start.
  TCluster cluster;
  if (!cluster.IsUp()) {
    GTEST_SKIP() << "no cluster of the test's own: " << cluster.GetWhyNot();
  }
  const std::string own = cluster.GetConnection();
  auto world = NewWorld();
  Populate(*world, 8);
  TWorldDatabase::Save(*world, own, options);

  auto lazy = NewWorld();
  TLazyWorldDatabase bound(*lazy, own, options);
  ASSERT_NE(lazy->RecallObject(1), nullptr);
  lazy->GetObjectByID(1)->WriteInt(kInt, 11);
  ASSERT_TRUE(cluster.Stop()) << cluster.GetWhyNot();
  // While the server is down a recall fails; the object it leaves live is
  // a stand-in, never written over the database's row.
  EXPECT_EQ(CauseOf([&] { lazy->RecallObject(2); }), TWorldDatabaseError::Lost);
  EXPECT_EQ(CauseOf([&] { bound.Save(); }), TWorldDatabaseError::Lost);
  ASSERT_TRUE(cluster.Start()) << cluster.GetWhyNot();

  lazy->ForgetObject(2);
  TObject* two = lazy->RecallObject(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(StateOf(*two), StateOf(*world->GetObjectByID(2)));
  bound.Save();
  EXPECT_EQ(bound.GetSavedRows(), 1u);
  auto back = NewWorld();
  world->GetObjectByID(1)->WriteInt(kInt, 11);
  TWorldDatabase::Load(*back, own, options);
  EXPECT_EQ(Digest(*back, nullptr), Digest(*world, nullptr));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
