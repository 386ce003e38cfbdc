// Deleting a composite whose parts are forgotten: by default only the parts
// that are live are deleted; where forgetting is memory management (a
// keeper, a lazily opened file, or the world setting) the forgotten parts
// are recalled and deleted like live ones, and undo brings them back
// forgotten.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

using TLog = std::vector<std::string>;

// A composes B under relation 1; B composes B under relation 3. Composite 1
// (A) lists parts 2 and 3 (B); part 2 lists part 4 (B), which lists part 5.
// Part 2 and part 4 are forgotten, with the stores and attributes they had.
enum TKeeping { kNone, kHost, kKeeper };

class ForgottenPartsTest : public testing::Test {
 protected:
  void Build(TKeeping keeping, bool setting) {
    meta.AddClass(a);
    meta.AddClass(b);
    a.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
    b.AddBackRelation(1, "whole", TRelation::Many, TRelation::Composition);
    b.AddRelation(3, "sub", TRelation::Many, TRelation::Composition);
    b.AddBackRelation(3, "super", TRelation::Many, TRelation::Composition);
    world = std::make_unique<TWorld>(1, meta);
    if (keeping == kKeeper) keeper = std::make_unique<TObjectKeeper>(*world);
    if (setting) world->SetDeleteForgottenParts(true);
    obs.hook = nullptr;
    if (keeping == kHost) {
      obs.hook = [this](const std::string& event, TObject& object) {
        stores.Track(event, object);
      };
    }
    world->CreateObject(a.GetID());
    for (int i = 0; i < 4; ++i) world->CreateObject(b.GetID());
    ASSERT_TRUE(Object(1).Relate(1, 2));
    ASSERT_TRUE(Object(1).Relate(1, 3));
    ASSERT_TRUE(Object(2).Relate(3, 4));
    ASSERT_TRUE(Object(4).Relate(3, 5));
    Object(2).i = 22;
    Object(4).i = 44;
    world->AddObserver(obs);
    Object(1).AddObserver(obs);
    world->ForgetObject(4);
    world->ForgetObject(2);
    log.clear();
  }

  TSample& Object(unsigned int objectID) {
    TObject* object = world->GetObjectByID(objectID);
    EXPECT_NE(object, nullptr) << objectID;
    return *static_cast<TSample*>(object);
  }
  std::vector<unsigned int> Live() const {
    std::vector<unsigned int> ids;
    for (const auto& entry : world->GetAllObjects()) {
      ids.push_back(entry.first);
    }
    return ids;
  }
  std::vector<unsigned int> Forgotten() const {
    std::vector<unsigned int> ids;
    for (const auto& entry : world->GetForgottenObjects()) {
      ids.push_back(entry.first);
    }
    return ids;
  }

  TLog log;
  TRecorder obs{log, "obs"};
  TStoreKeeper stores;
  TSampleMetaWorld meta;
  TSampleClass a{1, "A"};
  TSampleClass b{2, "B"};
  std::unique_ptr<TWorld> world;
  std::unique_ptr<TObjectKeeper> keeper;
};

// The unlinking of 1 recalls and forgets its forgotten part 2 as for any
// forgotten neighbour; then the cascade recalls 2 once more to delete it,
// and 2's own unlinking reaches its forgotten part 4, and so on.
const TLog kDeletesEveryPart = {"obs recall 2", "obs unrelate 1->2 rel=1",
                                "obs forget 2", "obs unrelate 1->3 rel=1",
                                "obs delete 1", "obs recall 2",
                                "obs recall 4", "obs forget 4",
                                "obs delete 2", "obs recall 4",
                                "obs delete 4", "obs delete 5",
                                "obs delete 3"};

TEST_F(ForgottenPartsTest, WhereForgettingIsMemoryTheCascadeDeletesThem) {
  struct TCase {
    const char* name;
    TKeeping keeping;
    bool setting;
    TLog events;
    std::vector<unsigned int> live;
    std::vector<unsigned int> forgotten;
  };
  const TCase cases[] = {
      {"a world of its own",
       kNone,
       false,
       {"obs recall 2", "obs unrelate 1->2 rel=1", "obs forget 2",
        "obs unrelate 1->3 rel=1", "obs delete 1", "obs delete 3"},
       {5},
       {2, 4}},
      {"a host that keeps the stores itself",
       kHost,
       false,
       {"obs recall 2", "obs unrelate 1->2 rel=1", "obs forget 2",
        "obs unrelate 1->3 rel=1", "obs delete 1", "obs delete 3"},
       {5},
       {2, 4}},
      {"the same host with the setting",
       kHost,
       true,
       kDeletesEveryPart,
       {},
       {}},
      {"a keeper", kKeeper, false, kDeletesEveryPart, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.keeping, c.setting);
    EXPECT_EQ(world->GetDeleteForgottenParts(),
              c.setting || c.keeping == kKeeper);
    world->DeleteObject(1);
    EXPECT_EQ(log, c.events);
    EXPECT_EQ(Live(), c.live);
    EXPECT_EQ(Forgotten(), c.forgotten);
    if (keeper) {
      EXPECT_EQ(keeper->GetCount(), 0u);
    }
    keeper.reset();
    world.reset();
  }
}

TEST_F(ForgottenPartsTest, UndoBringsThemBackForgotten) {
  Build(kKeeper, false);
  THistory history(*world);
  std::map<unsigned int, std::string> before;
  for (unsigned int id : {2u, 4u}) {
    const char* data;
    std::size_t size;
    ASSERT_TRUE(keeper->Find(id, data, size));
    before[id].assign(data, size);
  }
  world->DeleteObject(1);
  ASSERT_TRUE(history.Undo());
  EXPECT_EQ(Live(), (std::vector<unsigned int>{1, 3, 5}));
  EXPECT_EQ(Forgotten(), (std::vector<unsigned int>{2, 4}));
  for (unsigned int id : {2u, 4u}) {
    const char* data;
    std::size_t size;
    ASSERT_TRUE(keeper->Find(id, data, size));
    EXPECT_EQ(std::string(data, size), before[id]) << id;
  }
  EXPECT_EQ(Object(1).GetRelations(), (TRelationStore{{1, {2, 3}}}));
  TSample* part = static_cast<TSample*>(world->RecallObject(2));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->i, 22);
  EXPECT_EQ(part->GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(part->GetRelations(), (TRelationStore{{3, {4}}}));
  world->ForgetObject(2);

  ASSERT_TRUE(history.Redo());
  EXPECT_TRUE(Live().empty());
  EXPECT_TRUE(Forgotten().empty());
  ASSERT_TRUE(history.Undo());
  EXPECT_EQ(Live(), (std::vector<unsigned int>{1, 3, 5}));
  EXPECT_EQ(Forgotten(), (std::vector<unsigned int>{2, 4}));
  TSample* sub = static_cast<TSample*>(world->RecallObject(4));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->i, 44);
  EXPECT_EQ(sub->GetRelations(), (TRelationStore{{3, {5}}}));
}

// A forgotten part the world cannot yield stays forgotten; the cascade goes
// on with the others.
TEST_F(ForgottenPartsTest, PartThatCannotBeRecalledStays) {
  Build(kKeeper, false);
  world->RecallObject(2);
  ASSERT_TRUE(Object(2).Unrelate(3, 4));  // 4 is a part of nothing now
  ASSERT_TRUE(Object(1).Relate(1, 4));
  world->ForgetObject(2);
  b.failing = true;  // neither 2 nor 4 can be rebuilt
  log.clear();
  world->DeleteObject(1);
  b.failing = false;
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->3 rel=1", "obs delete 1", "obs delete 3"}));
  EXPECT_EQ(Forgotten(), (std::vector<unsigned int>{2, 4}));
  EXPECT_EQ(Live(), (std::vector<unsigned int>{5}));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
