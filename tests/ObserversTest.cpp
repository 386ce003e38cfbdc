// Observers: the base classes TObjectObserver and TWorldObserver with their
// empty operations, the world's own end told to TWorldObserver (OnClearWorld,
// OnDestroyWorld), and world-wide object observers, told of every object a
// world holds after the object's own observers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

using TLog = std::vector<std::string>;

static_assert(!std::is_abstract<TObjectObserver>::value &&
                  std::is_base_of<IObjectObserver, TObjectObserver>::value,
              "TObjectObserver implements every operation");
static_assert(!std::is_abstract<TWorldObserver>::value &&
                  std::is_base_of<IWorldObserver, TWorldObserver>::value,
              "TWorldObserver implements every operation");
static_assert(std::has_virtual_destructor<TObjectObserver>::value &&
                  std::has_virtual_destructor<TWorldObserver>::value,
              "");

// Overrides one operation only: writes.
class TWriteCounter : public TObjectObserver {
 public:
  void OnWrite(TObject&, const TAttribute&, const void*) override { ++writes; }
  int writes = 0;
};

// A TWorldObserver that logs the world's own end, and nothing else.
class TEndRecorder : public TWorldObserver {
 public:
  TEndRecorder(TLog& sharedLog, std::string observerName)
      : log(sharedLog), name(std::move(observerName)) {}
  void OnClearWorld(TWorld& world) override {
    log.push_back(name + " clear " + std::to_string(world.GetID()) +
                  " objects=" + std::to_string(world.GetObjectCount()));
    if (hook) hook(world);
  }
  void OnDestroyWorld(TWorld& world) override {
    log.push_back(name + " destroy " + std::to_string(world.GetID()) +
                  " objects=" + std::to_string(world.GetObjectCount()) +
                  " live=" + std::to_string(TSample::live));
    if (hook) hook(world);
  }
  std::function<void(TWorld&)> hook;

 private:
  TLog& log;
  std::string name;
};

// A plain world observer, to be destroyed while still listed.
class TPlainWorldObserver final : public IWorldObserver {
 public:
  void OnCreateObject(TWorld&, TObject&) override {}
  void OnDeleteObject(TWorld&, TObject&) override {}
  void OnRecallObject(TWorld&, TObject&) override {}
  void OnForgetObject(TWorld&, TObject&) override {}
};

// Class 1 owns relation 1 (Many) over objects of class 2, which declares it
// as a back relation. "own" watches objects, "wide" and "late" are
// world-wide object observers.
class ObserversTest : public testing::Test {
 protected:
  ObserversTest() {
    owners.AddRelation(1, "r", TRelation::Many, TRelation::Aggregation);
    targets.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
    meta.AddClass(owners);
    meta.AddClass(targets);
  }

  TSample& Make(TWorld& in, unsigned int classID) {
    TObject* object = in.CreateObject(classID);
    EXPECT_NE(object, nullptr);
    return *static_cast<TSample*>(object);
  }

  TLog log;
  TRecorder own{log, "own"};
  TRecorder wide{log, "wide"};
  TRecorder late{log, "late"};
  TSampleMetaWorld meta;
  TSampleClass owners{1, "Owner"};
  TSampleClass targets{2, "Target"};
  TWorld world{1, meta};
};

// ------------------------------------------------------- the base classes

TEST_F(ObserversTest, BaseClassesHearEverythingAndDoNothing) {
  TObjectObserver objectObserver;
  TWorldObserver worldObserver;
  TWriteCounter counter;
  {
    TWorld scratch(2, meta);
    scratch.AddObserver(worldObserver);
    scratch.AddObjectObserver(objectObserver);
    TSample& owner = Make(scratch, 1);
    TSample& target = Make(scratch, 2);
    owner.AddObserver(objectObserver);
    owner.AddObserver(counter);
    owner.WriteInt(kInt, 1);
    owner.Write(kFloat, &owner.f);  // unchanged: nobody told
    ASSERT_TRUE(owner.Relate(1, target.GetID()));
    ASSERT_TRUE(owner.Unrelate(1, target.GetID()));
    scratch.ForgetObject(target.GetID());
    ASSERT_NE(scratch.RecallObject(2), nullptr);
    scratch.DeleteObject(2);
    testing::internal::CaptureStdout();
    scratch.DeleteAllObjects();
    testing::internal::GetCapturedStdout();
    Make(scratch, 1);
  }  // OnDestroyWorld
  EXPECT_EQ(counter.writes, 1);
  // The reserved operations exist and do nothing.
  objectObserver.OnReserved1();
  objectObserver.OnReserved2();
}

// ------------------------------------------------- the world's own end

TEST_F(ObserversTest, ClearWorldIsToldOnceAfterTheDeletionsInListOrder) {
  TEndRecorder first(log, "first");
  TEndRecorder second(log, "second");
  TEndRecorder listed(log, "listed");
  TWorld cleared(3, meta);  // ends before its observers
  cleared.AddObserver(first);
  cleared.AddObserver(own);  // a plain IWorldObserver: told of the deletions
  std::vector<IWorldObserver*> rest = {&second, &first};
  cleared.AddObserver(second);
  cleared.AddObserver(first);  // twice: told twice
  // An observer put into the list directly is not known as a TWorldObserver.
  cleared.GetAllObservers().push_back(&listed);
  Make(cleared, 1);
  Make(cleared, 2);
  log.clear();
  testing::internal::CaptureStdout();
  cleared.DeleteAllObjects();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log,
            (TLog{"own delete 1", "own delete 2", "first clear 3 objects=0",
                  "second clear 3 objects=0", "first clear 3 objects=0"}));

  // Nothing to clear: nobody is told.
  log.clear();
  cleared.DeleteAllObjects();
  EXPECT_TRUE(log.empty());

  // SetAllObservers registers as AddObserver does; removal stops the calls.
  cleared.SetAllObservers(rest);
  cleared.RemoveObserver(first);
  Make(cleared, 1);
  log.clear();
  testing::internal::CaptureStdout();
  cleared.DeleteAllObjects();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, (TLog{"second clear 3 objects=0"}));

  // AddObserverFirst registers in front of the others.
  cleared.AddObserverFirst(first);
  EXPECT_EQ(cleared.GetAllObservers(),
            (std::vector<IWorldObserver*>{&first, &second}));
  Make(cleared, 1);
  log.clear();
  testing::internal::CaptureStdout();
  cleared.DeleteAllObjects();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, (TLog{"first clear 3 objects=0", "second clear 3 objects=0"}));
}

TEST_F(ObserversTest, DestroyWorldComesFirstOnceAndOnlyFromTheOriginal) {
  TEndRecorder first(log, "first");
  TEndRecorder second(log, "second");
  auto doomed = std::make_unique<TWorld>(5, meta);
  doomed->AddObserver(first);
  doomed->AddObserver(own);
  doomed->AddObserver(second);
  Make(*doomed, 1);
  Make(*doomed, 2);
  const long liveBefore = TSample::live;
  log.clear();
  {
    TWorld copy(*doomed);  // shares the objects; its end tells nobody
  }
  EXPECT_TRUE(log.empty());
  doomed.reset();
  // Told before any object is destroyed, the world still intact; the plain
  // observer hears nothing of the world's end.
  const std::string live = " live=" + std::to_string(liveBefore);
  EXPECT_EQ(log, (TLog{"first destroy 5 objects=2" + live,
                       "second destroy 5 objects=2" + live}));
  EXPECT_EQ(TSample::live, liveBefore - 2);
}

TEST_F(ObserversTest, PlainObserverGoneBeforeTheWorldIsNeverTouched) {
  TEndRecorder ending(log, "ending");
  {
    TWorld doomed(5, meta);
    // A plain observer on the heap, destroyed while still listed: the
    // world's end walks the list but never touches the entry (the
    // sanitizers would see it).
    auto gone = std::make_unique<TPlainWorldObserver>();
    doomed.AddObserver(*gone);
    doomed.AddObserver(ending);
    gone.reset();
  }
  EXPECT_EQ(log, (TLog{"ending destroy 5 objects=0 live=" +
                       std::to_string(TSample::live)}));
}

// ------------------------------------------- world-wide object observers

TEST_F(ObserversTest, WorldWideObserverHearsEveryOperationAfterTheObjectsOwn) {
  TSample& owner = Make(world, 1);
  TSample& target = Make(world, 2);
  owner.AddObserver(own);
  target.AddObserver(own);
  world.AddObjectObserver(wide);
  const TAttribute& f = owners.GetAttribute(kFloat);
  float value = 7;
  log.clear();
  owner.WriteInt(kInt, 1);
  owner.WriteFloat(f, 2);
  owner.Write(kFloat, &value);
  value = 8;
  owner.Write(f, &value);
  EXPECT_EQ(wide.lastNewValue, &value);  // the same pointer as the object's
  owner.WriteString(kString, "text");
  ASSERT_TRUE(owner.Relate(1, target.GetID()));
  ASSERT_TRUE(target.Unrelate(1, owner.GetID()));
  owner.WriteInt(kInt, 1);  // unchanged: nobody told
  EXPECT_EQ(log, (TLog{"own write 1 attr=5", "wide write 1 attr=5",
                       "own write 1 attr=2", "wide write 1 attr=2",
                       "own write 1 attr=2", "wide write 1 attr=2",
                       "own write 1 attr=2", "wide write 1 attr=2",
                       "own write 1 attr=7", "wide write 1 attr=7",
                       "own relate 1->2 rel=1", "wide relate 1->2 rel=1",
                       "own unrelate 1->2 rel=1", "wide unrelate 1->2 rel=1"}));

  // Deleting an object unrelates it: told too.
  ASSERT_TRUE(owner.Relate(1, target.GetID()));
  log.clear();
  world.DeleteObject(target.GetID());
  EXPECT_EQ(log, (TLog{"own unrelate 1->2 rel=1", "wide unrelate 1->2 rel=1"}));
}

TEST_F(ObserversTest, WorldWideObserverReachesEveryObjectTheWorldHolds) {
  // Built before the registration: one kept, one forgotten and recalled
  // after it, one swapped in after it.
  TSample& kept = Make(world, 1);
  const unsigned int recalledID = Make(world, 1).GetID();
  auto* replacement = new TSample(world, 3, owners);
  world.AddObjectObserver(wide);
  world.ForgetObject(recalledID);
  Make(world, 1);  // object 3, created after the registration
  std::unique_ptr<TObject> replaced(world.SwapObject(replacement));
  ASSERT_TRUE(world.CreateForgottenObject(1, 10));
  log.clear();
  kept.WriteInt(kInt, 1);
  static_cast<TSample*>(world.RecallObject(recalledID))->WriteInt(kInt, 1);
  replacement->WriteInt(kInt, 1);
  static_cast<TSample*>(world.RecallObject(10))->WriteInt(kInt, 1);
  EXPECT_EQ(log, (TLog{"wide write 1 attr=5", "wide write 2 attr=5",
                       "wide write 3 attr=5", "wide write 10 attr=5"}));

  // Its own last observer gone, an object still tells the world's.
  log.clear();
  replacement->AddObserver(own);
  replacement->RemoveObserver(own);
  replacement->WriteInt(kInt, 2);
  EXPECT_EQ(log, (TLog{"wide write 3 attr=5"}));
  // The last world-wide observer gone, writes tell nobody; a new one is
  // heard again at once.
  world.RemoveObjectObserver(wide);
  replacement->WriteInt(kInt, 3);
  EXPECT_EQ(log.size(), 1u);
  world.AddObjectObserver(late);
  replacement->WriteInt(kInt, 4);
  EXPECT_EQ(log.back(), "late write 3 attr=5");
}

TEST_F(ObserversTest, WorldWideListFollowsTheObserverListRules) {
  TSample& object = Make(world, 1);
  world.AddObjectObserver(wide);
  world.AddObjectObserver(late);
  world.AddObjectObserver(wide);  // twice: told twice
  log.clear();
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (TLog{"wide write 1 attr=5", "late write 1 attr=5",
                       "wide write 1 attr=5"}));
  EXPECT_EQ(world.GetAllObjectObservers().size(), 3u);

  // The first match goes; a stranger is ignored.
  world.RemoveObjectObserver(wide);
  world.RemoveObjectObserver(own);
  log.clear();
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (TLog{"late write 1 attr=5", "wide write 1 attr=5"}));

  // Changed from inside a notification: removed before it is reached, not
  // told; added, first told of the next event.
  bool once = false;
  late.hook = [&](const std::string&, TObject&) {
    if (once) return;
    once = true;
    world.RemoveObjectObserver(wide);
    world.AddObjectObserver(own);
  };
  log.clear();
  object.WriteInt(kInt, 3);
  EXPECT_EQ(log, (TLog{"late write 1 attr=5"}));
  log.clear();
  object.WriteInt(kInt, 4);
  EXPECT_EQ(log, (TLog{"late write 1 attr=5", "own write 1 attr=5"}));
}

TEST_F(ObserversTest, NestedWriteFromAWorldWideObserverCompletesFirst) {
  TSample& object = Make(world, 1);
  object.AddObserver(own);
  world.AddObjectObserver(wide);
  bool nested = false;
  wide.hook = [&](const std::string& event, TObject& o) {
    if (event != "write" || nested) return;
    nested = true;
    static_cast<TSample&>(o).WriteShort(kShort, 9);
  };
  log.clear();
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (TLog{"own write 1 attr=5", "wide write 1 attr=5",
                       "own write 1 attr=4", "wide write 1 attr=4"}));
  EXPECT_EQ(object.i, 1);
  EXPECT_EQ(object.s, 9);
}

TEST_F(ObserversTest, ClassIsAskedOncePerObserverOfEitherList) {
  TSample& object = Make(world, 1);
  const auto countedWrite = [&](int value) {
    TSample::getClassCalls = 0;
    object.WriteInt(kInt, value);
    return TSample::getClassCalls;
  };
  // Nobody registered: the test and the store, as before world-wide
  // observers existed.
  EXPECT_EQ(countedWrite(1), 2);
  world.AddObjectObserver(wide);
  world.RemoveObjectObserver(wide);
  EXPECT_EQ(countedWrite(2), 2);
  // One of the object's own and one world-wide: once more for each.
  object.AddObserver(own);
  world.AddObjectObserver(wide);
  EXPECT_EQ(countedWrite(3), 4);
  TSample::getClassCalls = 0;
  object.WriteInt(owners.GetAttribute(kInt), 4);
  EXPECT_EQ(TSample::getClassCalls, 0);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
