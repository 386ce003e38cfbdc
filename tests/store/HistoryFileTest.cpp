// World files and undo: loading a file or opening it lazily is no edit, and
// what a newer model wrote survives the undo of a deletion in an older one,
// whether a keeper or a lazy binding keeps it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// A newer version of the sample class, with an attribute of its own.
class TNewerSample : public TSample {
 public:
  using TSample::TSample;
  int extra = 0;
};

class TNewerSampleClass : public TSampleClass {
 public:
  TNewerSampleClass() : TSampleClass(1, "Sample") {
    AddAttribute(20, "extra", TIntType::GetSingleton(), &TNewerSample::extra);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TNewerSample(world, objectID, *this);
  }
};

class HistoryFileTest : public testing::Test {
 protected:
  void SetUp() override {
    meta.AddClass(sample);
    newerMeta.AddClass(newer);
    char pattern[] = "/tmp/movra-history-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A file of the older model: objects 1 to 3, object 2's int at 7.
  void WriteOlder(const std::string& path) {
    TWorld world(1, meta);
    for (int k = 0; k < 3; ++k) world.CreateObject(1);
    world.GetObjectByID(2)->WriteInt(kInt, 7);
    TWorldFile::Save(world, path);
  }

  // A file of the newer model: object 1 with its own attribute at 25.
  void WriteNewer(const std::string& path) {
    TWorld world(1, newerMeta);
    static_cast<TNewerSample*>(world.CreateObject(1))->extra = 25;
    TWorldFile::Save(world, path);
  }

  // The newer model's attribute of object 1 in the file at `path`.
  int ExtraOf(const std::string& path) {
    TWorld world(1, newerMeta);
    TWorldFile::Load(world, path);
    TObject* object = world.GetObjectByID(1);
    return object != nullptr ? static_cast<TNewerSample*>(object)->extra : -1;
  }

  TSampleClass sample{1, "Sample"};
  TSampleMetaWorld meta;
  TNewerSampleClass newer;
  TSampleMetaWorld newerMeta;
  std::string dir;
};

// The steps before a load belong to the contents it replaced: they go, with
// the clean mark, and nothing of the load is recorded. What is changed after
// it undoes back to the loaded world.
TEST_F(HistoryFileTest, LoadAndLazyOpeningAreNoEdits) {
  WriteOlder(Path("older.world"));
  for (const bool lazily : {false, true}) {
    SCOPED_TRACE(lazily ? "lazy opening" : "load");
    TWorld world(1, meta);
    THistory history(world);
    std::unique_ptr<TObjectKeeper> keeper;
    if (!lazily) keeper = std::make_unique<TObjectKeeper>(world);
    world.CreateObject(1);
    world.DeleteObject(1);
    ASSERT_EQ(history.GetUndoCount(), 2u);
    history.SetCleanMark();

    std::unique_ptr<TLazyWorldFile> file;
    if (lazily) {
      file = std::make_unique<TLazyWorldFile>(world, Path("older.world"));
    } else {
      TWorldFile::Load(world, Path("older.world"));
    }
    EXPECT_EQ(history.GetUndoCount(), 0u);
    EXPECT_EQ(history.GetRedoCount(), 0u);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.IsClean());

    TObject* object = world.RecallObject(2);
    ASSERT_NE(object, nullptr);
    object->WriteInt(kInt, 8);
    EXPECT_EQ(history.GetUndoCount(), 1u);
    ASSERT_TRUE(history.Undo());
    object = world.RecallObject(2);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<TSample*>(object)->i, 7);
    EXPECT_FALSE(history.Undo());
    EXPECT_EQ(world.GetObjectCount() + world.GetForgottenObjects().size(), 3u);
  }
}

// The older model loads (or opens lazily) what the newer one wrote, deletes
// the object, undoes, redoes, undoes again and saves: the newer model finds
// its attribute, whichever of the history and the keeper (or the binding)
// stands first.
TEST_F(HistoryFileTest, UndoneDeletionKeepsWhatANewerModelWrote) {
  struct {
    const char* name;
    bool lazily;
    bool historyFirst;
  } cases[] = {
      {"keeper, history first", false, true},
      {"keeper, keeper first", false, false},
      {"lazy binding, history first", true, true},
      {"lazy binding, binding first", true, false},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("newer" + std::to_string(++k) + ".world");
    WriteNewer(path);
    const std::string saved = Path("saved" + std::to_string(k) + ".world");
    {
      TWorld world(1, meta);
      std::unique_ptr<THistory> history;
      std::unique_ptr<TObjectKeeper> keeper;
      std::unique_ptr<TLazyWorldFile> file;
      // The one put at the front of the list last stands first.
      if (!c.historyFirst) history = std::make_unique<THistory>(world);
      if (c.lazily) {
        file = std::make_unique<TLazyWorldFile>(world, path);
        ASSERT_NE(world.RecallObject(1), nullptr);
      } else {
        keeper = std::make_unique<TObjectKeeper>(world);
        TWorldFile::Load(world, path);
      }
      if (c.historyFirst) history = std::make_unique<THistory>(world);
      ASSERT_EQ(history->GetUndoCount(), 0u);
      world.DeleteObject(1);
      ASSERT_TRUE(history->Undo());
      ASSERT_TRUE(history->Redo());
      ASSERT_TRUE(history->Undo());
      ASSERT_NE(world.GetObjectByID(1), nullptr);
      TWorldFile::Save(world, saved);
      if (file) file->Save();
    }
    EXPECT_EQ(ExtraOf(saved), 25);
    if (c.lazily) {
      EXPECT_EQ(ExtraOf(path), 25);
    }
  }
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
