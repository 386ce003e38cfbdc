// A world file's own model (TWorldFile::ReadModel): a file written by the
// host's model opens, loads and saves with the dynamic classes made from its
// schema, and back with the host's model, every value, link and unknown
// datum intact; the rows a save writes again are the file's; schemas that
// are unusual or corrupt.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/MovraWorld.h>
#include <World/Store/Model.h>
#include <World/Store/Store.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

enum : unsigned int { kParts = 10, kBuddy = 11, kUnknown = 50 };

// A raw connection to a file, for its rows and for changing its schema
// behind the library's back.
class TSql {
 public:
  explicit TSql(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~TSql() { sqlite3_close(db); }
  TSql(const TSql&) = delete;
  TSql& operator=(const TSql&) = delete;

  void Run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error),
              SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }

  // Every row of `table` in key order, each column with its SQLite type,
  // blobs in hex: equal texts mean byte-equal rows.
  std::string Rows(const std::string& table, const std::string& order) {
    std::ostringstream out;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM " + table + " ORDER BY " + order;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const int type = sqlite3_column_type(statement, c);
        out << type << ":";
        if (type == SQLITE_BLOB) {
          const auto* bytes = static_cast<const unsigned char*>(
              sqlite3_column_blob(statement, c));
          char hex[3];
          for (int i = 0; i < sqlite3_column_bytes(statement, c); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            out << hex;
          }
        } else if (type != SQLITE_NULL) {
          out << sqlite3_column_text(statement, c);
        }
        out << "|";
      }
      out << "\n";
    }
    sqlite3_finalize(statement);
    return out.str();
  }

  // The rows of every table of the format.
  std::string AllRows() {
    return Rows("world", "id") + Rows("classes", "id") +
           Rows("attributes", "class_id, id") +
           Rows("relations", "class_id, direction, id") + Rows("objects", "id");
  }

  sqlite3* db = nullptr;
};

// An unknown attribute entry as a state holds it: attribute 50, an Int.
const char kUnknownEntry[] = {'\x32', '\x04', '\x2a', '\x00', '\x00', '\x00'};

// The host's model: Sample (1) with an attribute of each kind, its
// relations 10 (parts, Many composition) and 11 (buddy, One aggregation)
// declared both ways, and Derived (2) inheriting it. Files go to a scratch
// directory removed afterwards.
class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    base.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
    base.AddRelation(kBuddy, "buddy", TRelation::One, TRelation::Aggregation);
    base.AddBackRelation(kParts, "whole", TRelation::One,
                         TRelation::Composition);
    base.AddBackRelation(kBuddy, "buddyOf", TRelation::Many,
                         TRelation::Aggregation);
    derived.reset(new TSampleClass(2, "Derived", base));
    meta.AddClass(base);
    meta.AddClass(*derived);
    char pattern[] = "/tmp/movra-model-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // World 5 of the host's model: 12 objects of both classes with every
  // value set (a NaN and a negative zero among them), composed in a chain,
  // buddies, two owners of one target, an unknown datum on a live object,
  // objects 10 to 12 forgotten; then saved to `path`. Its digest.
  std::string WriteHostFile(const std::string& path) {
    std::unique_ptr<TWorld> world(meta.InstantiateWorld(5));
    TObjectKeeper keeper(*world);
    for (int k = 1; k <= 12; ++k) {
      TObject* object = world->CreateObject(k % 3 == 0 ? 2 : 1);
      object->WriteDouble(kDouble, k == 4 ? -0.0 : k * 1.25);
      object->WriteFloat(kFloat, k == 5 ? std::nanf("7") : k / 4.0f);
      object->WriteLong(kLong, -70000L * k);
      object->WriteShort(kShort, static_cast<short>(-k));
      object->WriteInt(kInt, k * 7);
      object->WriteChar(kChar, static_cast<char>('a' + k));
      object->WriteString(kString, "text " + std::to_string(k));
      const unsigned short wide[] = {0x263A, static_cast<unsigned short>(k),
                                     0xD83D, 0xDE00, 0};
      object->WriteWideString(kWide, wide);
      struct tm date = {};
      date.tm_year = 100 + k;
      date.tm_mday = k;
      date.tm_isdst = -1;
      object->WriteDateTime(kDate, date);
    }
    for (unsigned int k = 1; k < 12; k += 2) {
      world->GetObjectByID(k)->Relate(kParts, k + 1);
    }
    world->GetObjectByID(3)->Relate(kBuddy, 1);
    world->GetObjectByID(4)->Relate(kBuddy, 1);
    world->GetObjectByID(9)->Relate(kParts, 2);  // 2 has two owners now
    keeper.KeepUnknown(6, kUnknownEntry, sizeof kUnknownEntry);
    for (unsigned int id : {10u, 11u, 12u}) world->ForgetObject(id);
    world->RaiseLastObjectID(20);
    TWorldFile::Save(*world, path);
    return DigestByDescriptors(*world, keeper);
  }

  TSampleClass base{1, "Sample"};
  std::unique_ptr<TSampleClass> derived;
  TSampleMetaWorld meta;
  std::string dir;
};

TEST_F(ModelTest, FileRoundTripsThroughItsOwnModelAndBackToTheHosts) {
  const std::string hostFile = Path("host.world");
  const std::string hostDigest = WriteHostFile(hostFile);

  // The dynamic model in: the same classes, values, links and unknown datum.
  std::unique_ptr<TWorldModel> model = TWorldFile::ReadModel(hostFile);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetWorldID(), 5u);
  EXPECT_EQ(model->GetLastObjectID(), 20u);
  ASSERT_NE(model->FindClass(1), nullptr);
  ASSERT_NE(model->FindClass(2), nullptr);
  EXPECT_EQ(model->FindClass(2)->GetParentClass(), model->FindClass(1));
  EXPECT_EQ(model->FindClass(3), nullptr);
  EXPECT_EQ(&model->FindClass(2)->GetRelation(kParts).GetClass(),
            model->FindClass(1));
  std::unique_ptr<TWorld> dynamic(model->InstantiateWorld(5));
  {
    TObjectKeeper keeper(*dynamic);
    const TWorldFileReport report = TWorldFile::Load(*dynamic, hostFile);
    // The unnamed attribute is the only difference: data no class names.
    ASSERT_EQ(report.classes.size(), 1u) << report.ToString();
    EXPECT_EQ(report.classes[0].unknownAttributes,
              std::vector<unsigned int>{kUnknown});
    EXPECT_EQ(report.classes[0].droppedValues, 0u);
    EXPECT_EQ(DigestByDescriptors(*dynamic, keeper), hostDigest);
    TObject* part = dynamic->GetObjectByID(2);
    ASSERT_NE(dynamic_cast<TDynamicObject*>(part), nullptr);
    EXPECT_STREQ(part->ReadString(kString), "text 2");

    // Saved again: the same rows, byte for byte.
    TWorldFile::Save(*dynamic, Path("dynamic.world"));
  }
  {
    TSql host(hostFile), again(Path("dynamic.world"));
    const std::string objects = host.Rows("objects", "id");
    EXPECT_EQ(std::count(objects.begin(), objects.end(), '\n'), 12);
    EXPECT_EQ(again.AllRows(), host.AllRows());
  }

  // And back into the host's model.
  std::unique_ptr<TWorld> back(meta.InstantiateWorld(5));
  TObjectKeeper keeper(*back);
  const TWorldFileReport report =
      TWorldFile::Load(*back, Path("dynamic.world"));
  EXPECT_EQ(DigestByDescriptors(*back, keeper), hostDigest);
  const char* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(keeper.FindUnknown(6, data, size));
  EXPECT_EQ(std::string(data, size),
            std::string(kUnknownEntry, sizeof kUnknownEntry));
  // The forgotten objects come back whole in the host's model.
  TObject* recalled = back->RecallObject(11);
  ASSERT_NE(recalled, nullptr);
  EXPECT_STREQ(static_cast<TSample*>(recalled)->text, "text 11");
}

TEST_F(ModelTest, LazyOpeningWithItsOwnModelWritesOnlyWhatChanged) {
  const std::string path = Path("lazy.world");
  WriteHostFile(path);
  TSql before(path);
  const std::string rows = before.AllRows();
  std::unique_ptr<TWorldModel> model = TWorldFile::ReadModel(path);
  std::unique_ptr<TWorld> world(model->InstantiateWorld(5));
  {
    TLazyWorldFile file(*world, path);
    EXPECT_EQ(world->GetForgottenObjects().size(), 12u);
    // Every object read, none changed: nothing to write.
    for (unsigned int id = 1; id <= 12; ++id) {
      ASSERT_NE(world->RecallObject(id), nullptr) << id;
    }
    EXPECT_TRUE(world->GetObjectByID(1)->HasRelatedObject(kParts, 2));
    EXPECT_EQ(world->GetObjectByID(12)->ReadInt(kInt), 84);
    file.Save();
    EXPECT_EQ(file.GetSavedRows(), 0u);
    EXPECT_EQ(before.AllRows(), rows);
    // One changed object: one row.
    world->GetObjectByID(7)->WriteString(kString, "edited");
    file.Save();
    EXPECT_EQ(file.GetSavedRows(), 1u);
  }
  std::unique_ptr<TWorld> host(meta.InstantiateWorld(5));
  TObjectKeeper keeper(*host);
  TWorldFile::Load(*host, path);
  EXPECT_STREQ(static_cast<TSample*>(host->GetObjectByID(7))->text, "edited");
  EXPECT_EQ(static_cast<TSample*>(host->GetObjectByID(6))->i, 42);
}

TEST_F(ModelTest, UnusualSchemasStillMakeAModelThatKeepsEveryValue) {
  const std::string path = Path("odd.world");
  WriteHostFile(path);
  {
    TSql sql(path);
    // A text of unknown capacity; a kind of the host's own; a relation whose
    // declaring class the file does not describe.
    sql.Run("UPDATE attributes SET capacity = 0 WHERE id = 7");
    sql.Run(
        "INSERT INTO attributes(class_id, id, name, type_id, type_name, "
        "capacity) VALUES (1, 60, 'pair', 20, 'Pair', 0), "
        "(2, 60, 'pair', 20, 'Pair', 0)");
    sql.Run(
        "INSERT INTO relations(class_id, direction, id, name, multiplicity, "
        "association, declaring_class_id) VALUES "
        "(2, 0, 70, 'far', 1, 0, 99)");
  }
  std::unique_ptr<TWorldModel> model = TWorldFile::ReadModel(path);
  TDynamicClass& sample = *model->FindClass(1);
  // The longest text, "text 10" and its terminator, sets the capacity.
  EXPECT_EQ(sample.GetAttribute(kString).GetCapacity(), 8u);
  EXPECT_EQ(model->FindClass(2)->GetAttribute(kString).GetCapacity(), 8u);
  EXPECT_EQ(sample.GetAttribute(60).GetTypeID(), 20u);
  EXPECT_EQ(sample.GetAttribute(60).GetType().GetName(), "Pair");
  const TRelation& far = model->FindClass(2)->GetRelation(70);
  EXPECT_EQ(far.GetClass().GetID(), 99u);
  EXPECT_EQ(model->FindClass(99), nullptr);

  std::unique_ptr<TWorld> world(model->InstantiateWorld(5));
  TObjectKeeper keeper(*world);
  TWorldFile::Load(*world, path);
  TObject* object = world->GetObjectByID(3);
  EXPECT_STREQ(object->ReadString(kString), "text 3");
  // The host kind holds nothing: reads leave the destination alone.
  int pair[2] = {-1, -1};
  object->Read(60, pair);
  EXPECT_EQ(pair[0], -1);
  object->Write(60, pair);
  EXPECT_EQ(world->RecallObject(10)->ReadString(kString),
            std::string("text 10"));
  world->ForgetObject(10);

  // Saved: the same rows but the capacity the texts were given.
  TWorldFile::Save(*world, Path("again.world"));
  TSql file(path), again(Path("again.world"));
  file.Run("UPDATE attributes SET capacity = 8 WHERE id = 7");
  EXPECT_EQ(again.AllRows(), file.AllRows());
}

TEST_F(ModelTest, SchemasNoModelCanBeMadeOfAreRefused) {
  static const struct {
    const char* what;
    const char* sql;
    TWorldFileError::TCause cause;
  } cases[] = {
      {"a parent the file does not describe",
       "UPDATE classes SET parent_id = 42 WHERE id = 2",
       TWorldFileError::Corrupt},
      {"parents in a cycle", "UPDATE classes SET parent_id = 2 WHERE id = 1",
       TWorldFileError::Corrupt},
      {"an invalid multiplicity",
       "UPDATE relations SET multiplicity = 2 WHERE id = 10",
       TWorldFileError::Corrupt},
      {"a text too large to lay out",
       "UPDATE attributes SET capacity = 3000000000 WHERE id = 7",
       TWorldFileError::Corrupt},
      {"another program's database", "PRAGMA application_id = 7",
       TWorldFileError::Foreign},
  };
  const std::string original = Path("good.world");
  WriteHostFile(original);
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("bad" + std::to_string(++k) + ".world");
    ASSERT_EQ(std::system(("cp '" + original + "' '" + path + "'").c_str()), 0);
    {
      TSql sql(path);
      sql.Run(c.sql);
    }
    try {
      TWorldFile::ReadModel(path);
      ADD_FAILURE() << "no error";
    } catch (const TWorldFileError& error) {
      EXPECT_EQ(error.GetCause(), c.cause) << error.what();
      EXPECT_EQ(error.GetPath(), path);
    }
  }
  try {
    TWorldFile::ReadModel(Path("none.world"));
    ADD_FAILURE() << "no error";
  } catch (const TWorldFileError& error) {
    EXPECT_EQ(error.GetCause(), TWorldFileError::Missing);
  }
}

TEST_F(ModelTest, ImageOfAWorldMakesTheSameModel) {
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(3));
  TObject* object = world->CreateObject(2);
  object->WriteString(kString, "in memory");
  const std::string image = TWorldFile::SaveImage(*world);
  std::unique_ptr<TWorldModel> model =
      TWorldFile::ReadModelImage(image.data(), image.size(), "(image)");
  EXPECT_EQ(model->GetPath(), "(image)");
  std::unique_ptr<TWorld> copy(model->InstantiateWorld(model->GetWorldID()));
  EXPECT_TRUE(
      TWorldFile::LoadImage(*copy, image.data(), image.size(), "(image)")
          .IsEmpty());
  EXPECT_STREQ(copy->GetObjectByID(1)->ReadString(kString), "in memory");
  EXPECT_EQ(TWorldFile::SaveImage(*copy), image);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
