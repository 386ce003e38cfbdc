// The process-wide world manager. Every test deletes the worlds it files and
// leaves a meta world registered that lives as long as the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// A world that counts its destructions.
class TCountingWorld : public TWorld {
 public:
  TCountingWorld(unsigned int worldID, const TMetaWorld& meta)
      : TWorld(worldID, meta) {}
  // Runs for a filed world when the manager deletes it and for a spare one when its caller does,
  // so the count covers both kinds of owner.
  ~TCountingWorld() override { ++destroyed; }
  // Shared by all counting worlds, whichever meta world built them. The fixture's constructor sets
  // it back to 0, so each test reads absolute counts.
  static int destroyed;
};
int TCountingWorld::destroyed = 0;

// A meta world building counting worlds, or none while `failing` is set.
class TCountingMetaWorld : public TMetaWorld {
 public:
  // The call is counted before `failing` is looked at, so a refused request still raises
  // `instantiated`.
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    ++instantiated;
    if (failing) return nullptr;
    return new TCountingWorld(worldID, *this);
  }
  // Mutable because InstantiateWorld is const and still has to count.
  mutable int instantiated = 0;
  bool failing = false;
};

// The meta world left registered after each test: it outlives the manager's
// users, so a later CreateWorld never reaches a destroyed one.
TCountingMetaWorld& LastingMetaWorld() {
  // Held through a pointer that is never deleted, so no static destructor ends the meta world at
  // process exit.
  static TCountingMetaWorld* meta = new TCountingMetaWorld;
  return *meta;
}

class WorldManagerTest : public ::testing::Test {
 protected:
  WorldManagerTest() : manager(TWorldManager::GetSingleton()) {
    meta.AddClass(cls);
    other.AddClass(cls);
    TCountingWorld::destroyed = 0;
  }
  void SetUp() override {
    // The manager is shared by the whole process. A world still filed under 7 or 8 would make
    // CreateWorld hand the test an unfiled second world, so the test stops here instead.
    for (unsigned int worldID : kWorldIDs) {
      ASSERT_EQ(manager.GetWorld(worldID), nullptr)
          << "world " << worldID << " left filed by another test";
    }
    manager.RegisterMetaWorld(meta);
  }
  void TearDown() override {
    // Needs no check for what the test filed, since an ID without a world is ignored. The worlds
    // go while `meta` and `other`, which they refer to, still exist: the fixture's members are
    // destroyed only after TearDown.
    for (unsigned int worldID : kWorldIDs) manager.DeleteWorld(worldID);
    manager.RegisterMetaWorld(LastingMetaWorld());
  }

  static constexpr unsigned int kWorldIDs[] = {7, 8};
  TWorldManager& manager;
  TSampleClass cls{1, "Sample"};
  TCountingMetaWorld meta;
  TCountingMetaWorld other;
};
// Before C++17 a static constexpr member needs this definition once it is used by reference, as
// the range-based loops over the array do.
constexpr unsigned int WorldManagerTest::kWorldIDs[];

TEST_F(WorldManagerTest, SingletonIsOneInstance) {
  EXPECT_EQ(&TWorldManager::GetSingleton(), &TWorldManager::GetSingleton());
  EXPECT_EQ(&TWorldManager::GetSingleton(), &manager);
}

TEST_F(WorldManagerTest, ReplacedMetaWorldServesOnlyLaterWorlds) {
  EXPECT_EQ(manager.GetMetaWorld(), &meta);
  // Built before the replacement, this world must go on reporting `meta`; only world 8 comes from
  // `other`, so each factory is asked once.
  TWorld* before = manager.CreateWorld(7);
  ASSERT_NE(before, nullptr);
  manager.RegisterMetaWorld(other);
  EXPECT_EQ(manager.GetMetaWorld(), &other);
  TWorld* after = manager.CreateWorld(8);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(&before->GetMetaWorld(), &meta);
  EXPECT_EQ(&after->GetMetaWorld(), &other);
  EXPECT_EQ(meta.instantiated, 1);
  EXPECT_EQ(other.instantiated, 1);
}

TEST_F(WorldManagerTest, CreatedWorldIsFiledUnderItsId) {
  TWorld* world = manager.CreateWorld(7);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->GetID(), 7u);
  EXPECT_EQ(&world->GetMetaWorld(), &meta);
  EXPECT_EQ(manager.GetWorld(7), world);
  EXPECT_EQ(manager.GetWorld(8), nullptr);
  EXPECT_EQ(TCountingWorld::destroyed, 0);
}

TEST_F(WorldManagerTest, SecondWorldUnderAFiledIdBelongsToTheCaller) {
  TWorld* filed = manager.CreateWorld(7);
  ASSERT_NE(filed, nullptr);
  // The manager does not file this world, so DeleteWorld cannot reach it; the unique_ptr frees it
  // even when an assertion ends the test early.
  std::unique_ptr<TWorld> spare(manager.CreateWorld(7));
  ASSERT_NE(spare, nullptr);
  EXPECT_NE(spare.get(), filed);
  EXPECT_EQ(spare->GetID(), 7u);
  EXPECT_EQ(meta.instantiated, 2);  // the factory is asked all the same
  EXPECT_EQ(manager.GetWorld(7), filed);

  ASSERT_NE(filed->CreateObject(1), nullptr);
  TObject* kept = spare->CreateObject(1);
  ASSERT_NE(kept, nullptr);
  // Taken with one object in each world: deleting the filed world brings the count to live - 1,
  // resetting the spare to live - 2.
  const long live = TSample::live;
  manager.DeleteWorld(7);  // the filed world only
  EXPECT_EQ(TCountingWorld::destroyed, 1);
  EXPECT_EQ(TSample::live, live - 1);
  EXPECT_EQ(spare->GetObjectByID(1), kept);
  EXPECT_EQ(manager.GetWorld(7), nullptr);
  spare.reset();
  EXPECT_EQ(TCountingWorld::destroyed, 2);
  EXPECT_EQ(TSample::live, live - 2);
}

TEST_F(WorldManagerTest, DeleteWorldDestroysTheWorldAndItsObjectsSilently) {
  TWorld* world = manager.CreateWorld(7);
  ASSERT_NE(world, nullptr);
  std::vector<std::string> log;
  TRecorder recorder(log);
  ASSERT_NE(world->CreateObject(1), nullptr);
  ASSERT_NE(world->CreateObject(1), nullptr);
  // Attached after both creations, so the log is still empty when the deletion starts and any
  // entry would come from DeleteWorld.
  world->AddObserver(recorder);
  world->GetObjectByID(1)->AddObserver(recorder);
  const long live = TSample::live;
  const long destroyed = TSample::destroyed;

  manager.DeleteWorld(7);
  EXPECT_EQ(TCountingWorld::destroyed, 1);
  EXPECT_EQ(TSample::live, live - 2);
  EXPECT_EQ(TSample::destroyed, destroyed + 2);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(manager.GetWorld(7), nullptr);

  manager.DeleteWorld(7);  // nothing filed: nothing happens
  EXPECT_EQ(TCountingWorld::destroyed, 1);
  EXPECT_EQ(TSample::destroyed, destroyed + 2);
}

TEST_F(WorldManagerTest, UnknownIdsAreIgnored) {
  EXPECT_EQ(manager.GetWorld(7), nullptr);
  manager.DeleteWorld(7);
  EXPECT_EQ(TCountingWorld::destroyed, 0);
  EXPECT_EQ(manager.GetWorld(7), nullptr);
}

TEST_F(WorldManagerTest, FailingFactoryCreatesAndFilesNothing) {
  meta.failing = true;
  EXPECT_EQ(manager.CreateWorld(7), nullptr);
  EXPECT_EQ(meta.instantiated, 1);
  EXPECT_EQ(manager.GetWorld(7), nullptr);
  // With the factory working again, the same ID can be created and filed, so the refusal left
  // nothing behind under 7.
  meta.failing = false;
  TWorld* world = manager.CreateWorld(7);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(manager.GetWorld(7), world);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
