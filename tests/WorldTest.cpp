// The world: its registry and ID counter, object creation and lookup,
// instance swapping, copying and destruction, its observers, and forgetting,
// recalling and clearing objects.
#include <climits>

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

// Class A (1) with a subclass S (2) and a second root class B (3); class U
// (4) is never registered in the meta world.
class WorldTest : public testing::Test {
 protected:
  WorldTest() {
    meta.AddClass(a);
    meta.AddClass(s);
    meta.AddClass(b);
    world.AddObserver(obs);
  }

  TObject* Create(unsigned int classID) { return world.CreateObject(classID); }

  // The ID the next automatic creation takes. Creates and deletes an object
  // (the counter stays raised, as after any automatic creation).
  unsigned int NextID() {
    const TLog before = log;
    TObject* probe = world.CreateObject(a.GetID());
    EXPECT_NE(probe, nullptr);
    const unsigned int objectID = probe != nullptr ? probe->GetID() : 0;
    world.DeleteObject(objectID);
    log = before;
    return objectID;
  }

  TLog log;
  TRecorder obs{log, "obs"};
  TSampleMetaWorld meta;
  TSampleClass a{1, "A"};
  TSampleClass s{2, "S", a};
  TSampleClass b{3, "B"};
  TSampleClass u{4, "U"};
  TWorld world{7, meta};
};

TEST_F(WorldTest, NewWorldIsEmpty) {
  EXPECT_EQ(world.GetID(), 7u);
  EXPECT_EQ(&world.GetMetaWorld(), &meta);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_TRUE(world.GetAllObjects().empty());
  for (unsigned int objectID : {0u, 1u, 2u, 1000u}) {
    EXPECT_EQ(world.GetObjectByID(objectID), nullptr);
  }
  TObject* first = Create(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetID(), 1u);
}

TEST_F(WorldTest, CreateObjectFilesBeforeTellingEachObserver) {
  TRecorder twice(log, "twice");
  world.AddObserver(twice);
  world.AddObserver(twice);
  std::vector<bool> filed;
  obs.hook = [&](const std::string&, TObject& object) {
    filed.push_back(world.GetObjectByID(object.GetID()) == &object &&
                    world.GetObjectCount() == object.GetID());
  };

  TObject* first = Create(1);
  TObject* second = Create(3);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetID(), 1u);
  EXPECT_EQ(second->GetID(), 2u);
  EXPECT_EQ(&first->GetWorld(), &world);
  EXPECT_EQ(&first->GetClass(), &a);
  EXPECT_EQ(&second->GetClass(), &b);
  EXPECT_EQ(world.GetObjectByID(2), second);
  EXPECT_EQ(world.GetObjectCount(), 2u);
  EXPECT_EQ(world.GetAllObjects(),
            (std::map<unsigned int, TObject*>{{1, first}, {2, second}}));
  EXPECT_EQ(log, (TLog{"obs create 1", "twice create 1", "twice create 1",
                       "obs create 2", "twice create 2", "twice create 2"}));
  EXPECT_EQ(filed, (std::vector<bool>{true, true}));
}

TEST_F(WorldTest, ChosenIdsMoveCounterOnlyUpwards) {
  TObject* ten = world.CreateObject(1, 10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->GetID(), 10u);
  EXPECT_EQ(Create(1)->GetID(), 11u);
  TObject* five = world.CreateObject(3, 5);  // free, below the counter
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->GetID(), 5u);
  EXPECT_EQ(&five->GetClass(), &b);
  TObject* zero = world.CreateObject(1, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->GetID(), 0u);
  EXPECT_EQ(world.GetObjectByID(0), zero);
  EXPECT_EQ(Create(1)->GetID(), 12u);
  EXPECT_EQ(log, (TLog{"obs create 10", "obs create 11", "obs create 5",
                       "obs create 0", "obs create 12"}));

  // A deleted ID is free again for a chosen creation, never for an
  // automatic one.
  world.DeleteObject(12);
  EXPECT_EQ(Create(1)->GetID(), 13u);
  ASSERT_NE(world.CreateObject(1, 12), nullptr);
  EXPECT_EQ(Create(1)->GetID(), 14u);
}

// Lookups stay exact however IDs are spread: dense, sparse, far above the
// oldest live objects (a long-lived world whose counter ran ahead), at the
// top of the range, and after objects in between went away.
TEST_F(WorldTest, LookupFindsEveryLiveIdWhereverIdsLie) {
  std::map<unsigned int, TObject*> expected;
  auto check = [&] {
    for (const auto& entry : expected) {
      ASSERT_EQ(world.GetObjectByID(entry.first), entry.second)
          << "ID " << entry.first;
    }
    for (unsigned int absent : {2u, 999u, 1000001u, 4000000001u}) {
      if (expected.count(absent) == 0) {
        EXPECT_EQ(world.GetObjectByID(absent), nullptr) << "ID " << absent;
      }
    }
    EXPECT_EQ(world.GetObjectCount(), expected.size());
  };
  TObject* oldest = Create(1);  // ID 1 stays live throughout
  expected[1] = oldest;
  for (unsigned int round = 0; round < 6; ++round) {
    std::vector<unsigned int> batch;
    for (unsigned int k = 0; k < 300; ++k) {
      TObject* object = Create(1);
      expected[object->GetID()] = object;
      batch.push_back(object->GetID());
    }
    check();
    for (unsigned int objectID : batch) {
      if (objectID % 7 != 0) {
        world.DeleteObject(objectID);
        expected.erase(objectID);
      }
    }
    check();
    // The counter runs far ahead of the live objects.
    TObject* far = world.CreateObject(1, 1000 + round * 100000);
    ASSERT_NE(far, nullptr);
    expected[far->GetID()] = far;
    check();
  }
  TObject* top = world.CreateObject(1, 4000000000u);
  ASSERT_NE(top, nullptr);
  expected[top->GetID()] = top;
  TObject* last = world.CreateObject(1, UINT_MAX);
  ASSERT_NE(last, nullptr);
  expected[UINT_MAX] = last;
  check();
  // With the counter at the top of the range, no automatic ID is left.
  EXPECT_EQ(world.CreateObject(1), nullptr);
  check();
}

// Found by the fuzzer: objects filed at the very top of the ID range must not
// hide objects with small IDs from lookups.
TEST_F(WorldTest, LookupOfSmallIdsSurvivesIdsAtTheTopOfTheRange) {
  TObject* ten = world.CreateObject(1, 10);
  TObject* eleven = world.CreateObject(1, 11);
  TObject* belowTop = world.CreateObject(1, UINT_MAX - 1);
  TObject* top = world.CreateObject(1, UINT_MAX);
  ASSERT_TRUE(ten && eleven && belowTop && top);
  for (unsigned int objectID = 0; objectID < 100; ++objectID) {
    TObject* expected = objectID == 10   ? ten
                        : objectID == 11 ? eleven
                                         : nullptr;
    EXPECT_EQ(world.GetObjectByID(objectID), expected) << "ID " << objectID;
  }
  EXPECT_EQ(world.GetObjectByID(UINT_MAX - 1), belowTop);
  EXPECT_EQ(world.GetObjectByID(UINT_MAX), top);
}

TEST_F(WorldTest, ChosenIdThatIsLiveOrForgottenIsRefused) {
  ASSERT_NE(Create(1), nullptr);  // 1
  ASSERT_NE(Create(1), nullptr);  // 2
  world.ForgetObject(2);
  log.clear();
  const int built = a.instantiated;

  EXPECT_EQ(world.CreateObject(1, 1), nullptr);
  EXPECT_EQ(world.CreateObject(3, 2), nullptr);
  EXPECT_EQ(a.instantiated, built);
  EXPECT_EQ(b.instantiated, 0);
  EXPECT_EQ(world.GetObjectCount(), 1u);
  EXPECT_EQ(world.GetObjectByID(2), nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(NextID(), 3u);
  // The forgotten record is intact: 2 comes back as an A.
  TObject* recalled = world.RecallObject(2);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(&recalled->GetClass(), &a);
}

TEST_F(WorldTest, CreateObjectRefusesUnknownClassAndFailedFactory) {
  ASSERT_NE(Create(1), nullptr);
  log.clear();

  struct TCase {
    const char* what;
    TObject* (*call)(TWorld& world);
  };
  const TCase cases[] = {
      {"unknown class, automatic ID",
       [](TWorld& w) { return w.CreateObject(4); }},
      {"unknown class, chosen ID above the counter",
       [](TWorld& w) { return w.CreateObject(4, 50); }},
      {"unknown class, chosen free ID below the counter",
       [](TWorld& w) { return w.CreateObject(99, 0); }},
      {"failing factory, automatic ID",
       [](TWorld& w) { return w.CreateObject(3); }},
      {"failing factory, chosen ID above the counter",
       [](TWorld& w) { return w.CreateObject(3, 60); }},
  };
  b.failing = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(world), nullptr);
    EXPECT_EQ(world.GetObjectCount(), 1u);
    EXPECT_EQ(world.GetObjectByID(0), nullptr);
    EXPECT_EQ(world.GetObjectByID(2), nullptr);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(b.instantiated, 2);  // the failing factory was asked, and refused
  EXPECT_EQ(u.instantiated, 0);
  b.failing = false;
  EXPECT_EQ(NextID(), 2u);
  // The refused chosen IDs were not taken either.
  EXPECT_NE(world.CreateObject(3, 50), nullptr);
  EXPECT_NE(world.CreateObject(3, 60), nullptr);
}

TEST_F(WorldTest, GetObjectsByClassIdMatchesExactClassAndAppends) {
  Create(1);  // 1 A
  Create(2);  // 2 S, a subclass of A
  Create(3);  // 3 B
  Create(1);  // 4 A
  Create(2);  // 5 S
  TObject* marker = world.GetObjectByID(3);

  std::vector<TObject*> found{marker};
  world.GetObjectsByClassID(1, found);
  EXPECT_EQ(found, (std::vector<TObject*>{marker, world.GetObjectByID(1),
                                          world.GetObjectByID(4)}));
  std::vector<TObject*> subs;
  world.GetObjectsByClassID(2, subs);
  EXPECT_EQ(subs, (std::vector<TObject*>{world.GetObjectByID(2),
                                         world.GetObjectByID(5)}));
  std::vector<TObject*> none;
  world.GetObjectsByClassID(4, none);
  EXPECT_TRUE(none.empty());

  // Forgotten objects are not found.
  world.ForgetObject(4);
  found.clear();
  world.GetObjectsByClassID(1, found);
  EXPECT_EQ(found, (std::vector<TObject*>{world.GetObjectByID(1)}));
}

TEST_F(WorldTest, SwapObjectHandsBackPreviousInstance) {
  a.AddRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  b.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  auto* owner = static_cast<TSample*>(Create(1));   // 1
  auto* target = static_cast<TSample*>(Create(3));  // 2
  ASSERT_TRUE(owner->Relate(1, 2));
  log.clear();
  const long liveBefore = TSample::live;

  auto* fresh = new TSample(world, 2, b);
  std::unique_ptr<TObject> previous(world.SwapObject(fresh));
  EXPECT_EQ(previous.get(), target);
  EXPECT_EQ(TSample::live, liveBefore + 1);  // nothing destroyed
  EXPECT_EQ(world.GetObjectByID(2), fresh);
  EXPECT_EQ(world.GetObjectCount(), 2u);
  // Links name the ID: the owner still lists 2, which is now `fresh`; the
  // new instance's stores are its own.
  std::vector<const TObject*> related;
  owner->GetRelatedObjects(1, related);
  EXPECT_EQ(related, (std::vector<const TObject*>{fresh}));
  EXPECT_TRUE(fresh->GetBackRelations().empty());
  EXPECT_EQ(target->GetBackRelations(),
            (std::map<unsigned int, unsigned int>{{1, 1}}));

  // Swapping in the filed instance changes nothing.
  EXPECT_EQ(world.SwapObject(fresh), fresh);
  EXPECT_EQ(world.GetObjectByID(2), fresh);

  // Under a free ID below the counter: filed, null returned.
  Create(1);  // 3
  world.DeleteObject(3);
  log.clear();
  auto* extra = new TSample(world, 3, a);
  EXPECT_EQ(world.SwapObject(extra), nullptr);
  EXPECT_EQ(world.GetObjectByID(3), extra);
  EXPECT_EQ(world.GetObjectCount(), 3u);
  EXPECT_EQ(NextID(), 4u);  // the counter did not move
  EXPECT_TRUE(log.empty());
}

TEST_F(WorldTest, ObserverListOperations) {
  TRecorder second(log, "second");
  TRecorder third(log, "third");
  TRecorder stranger(log, "stranger");
  world.AddObserver(second);
  world.AddObserver(third);

  world.RemoveObserver(stranger);  // not registered: ignored
  EXPECT_EQ(world.GetAllObservers(),
            (std::vector<IWorldObserver*>{&obs, &second, &third}));
  world.RemoveObserver(second);  // the middle one
  EXPECT_EQ(world.GetAllObservers(),
            (std::vector<IWorldObserver*>{&obs, &third}));
  Create(1);
  EXPECT_EQ(log, (TLog{"obs create 1", "third create 1"}));

  // Added twice, removed once: told once.
  world.AddObserver(third);
  world.RemoveObserver(third);
  EXPECT_EQ(world.GetAllObservers(),
            (std::vector<IWorldObserver*>{&obs, &third}));

  // SetAllObservers copies the vector and leaves it alone; passing the
  // world's own list changes nothing.
  std::vector<IWorldObserver*> replacement{&second, &second};
  world.SetAllObservers(replacement);
  EXPECT_EQ(replacement, (std::vector<IWorldObserver*>{&second, &second}));
  world.SetAllObservers(world.GetAllObservers());
  log.clear();
  Create(1);
  EXPECT_EQ(log, (TLog{"second create 2", "second create 2"}));

  std::vector<IWorldObserver*> silence;
  world.SetAllObservers(silence);
  log.clear();
  Create(1);
  world.ForgetObject(3);
  world.RecallObject(3);
  world.DeleteObject(3);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(silence.empty());

  // The list itself is open to change.
  world.GetAllObservers().push_back(&stranger);
  Create(1);
  EXPECT_EQ(log, (TLog{"stranger create 4"}));
}

TEST_F(WorldTest, ObserverMayChangeListDuringNotification) {
  TRecorder second(log, "second");
  TRecorder third(log, "third");
  TRecorder late(log, "late");
  world.AddObserver(second);
  world.AddObserver(third);
  // On the first event, the first observer removes the one after it (not
  // yet reached), removes itself, and adds a new one.
  bool changed = false;
  obs.hook = [&](const std::string&, TObject&) {
    if (changed) return;
    changed = true;
    world.RemoveObserver(second);
    world.RemoveObserver(obs);
    world.AddObserver(late);
  };
  Create(1);
  EXPECT_EQ(log, (TLog{"obs create 1", "third create 1"}));
  log.clear();
  Create(1);
  EXPECT_EQ(log, (TLog{"third create 2", "late create 2"}));
  EXPECT_EQ(world.GetAllObservers(),
            (std::vector<IWorldObserver*>{&third, &late}));

  // An observer already reached is removed without harm to the rest of the
  // walk; an observer may also forget objects, which nests notifications.
  log.clear();
  late.hook = [&](const std::string& event, TObject& object) {
    if (event == "create") {
      world.RemoveObserver(third);
      world.ForgetObject(object.GetID() - 1);
    }
  };
  Create(1);
  EXPECT_EQ(log, (TLog{"third create 3", "late create 3", "late forget 2"}));
  EXPECT_EQ(world.GetAllObservers(), (std::vector<IWorldObserver*>{&late}));
}

TEST_F(WorldTest, DestroyingWorldDestroysEachObjectOnceSilently) {
  const long destroyedBefore = TSample::destroyed;
  {
    TWorld local(8, meta);
    local.AddObserver(obs);
    local.CreateObject(1);
    local.CreateObject(3);
    local.CreateObject(2);
    local.ForgetObject(2);
    log.clear();
    EXPECT_EQ(TSample::destroyed, destroyedBefore + 1);
  }
  EXPECT_EQ(TSample::destroyed, destroyedBefore + 3);
  EXPECT_TRUE(log.empty());
}

TEST_F(WorldTest, CopySharesInstancesButOnlySourceDestroysThem) {
  for (bool copyFirst : {true, false}) {
    SCOPED_TRACE(copyFirst ? "copy destroyed first" : "source destroyed first");
    const long liveBefore = TSample::live;
    const long destroyedBefore = TSample::destroyed;
    auto source = std::make_unique<TWorld>(8, meta);
    source->AddObserver(obs);
    TObject* first = source->CreateObject(1);
    TObject* second = source->CreateObject(3);
    source->CreateObject(1);
    source->ForgetObject(3);
    log.clear();

    auto copy = std::make_unique<TWorld>(*source);
    EXPECT_EQ(copy->GetID(), 8u);
    EXPECT_EQ(&copy->GetMetaWorld(), &meta);
    EXPECT_EQ(copy->GetAllObjects(), source->GetAllObjects());
    EXPECT_EQ(copy->GetObjectByID(1), first);
    EXPECT_EQ(&first->GetWorld(), source.get());  // not rebound
    EXPECT_EQ(copy->GetAllObservers(), source->GetAllObservers());
    EXPECT_EQ(copy->CreateObject(1, 3),
              nullptr);                    // the forgotten record came along
    TObject* own = copy->CreateObject(3);  // the counter came along
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetID(), 4u);
    EXPECT_EQ(&own->GetWorld(), copy.get());
    EXPECT_EQ(source->GetObjectByID(4), nullptr);
    EXPECT_EQ(log, (TLog{"obs create 4"}));
    EXPECT_EQ(TSample::live, liveBefore + 3);

    if (copyFirst) {
      copy.reset();  // destroys its own object 4 only
      EXPECT_EQ(TSample::destroyed, destroyedBefore + 2);
      EXPECT_EQ(source->GetObjectByID(2), second);
      EXPECT_EQ(second->GetID(), 2u);  // still intact
      source.reset();
    } else {
      source.reset();
      EXPECT_EQ(TSample::destroyed, destroyedBefore + 3);
      copy.reset();  // must not touch the source's instances
    }
    EXPECT_EQ(TSample::destroyed, destroyedBefore + 4);
    EXPECT_EQ(TSample::live, liveBefore);
  }
}

// A copy's lookups go through its own registry: changes the source makes to
// its registry afterwards do not show through the copy, and the other way
// round.
TEST_F(WorldTest, CopyLooksObjectsUpInItsOwnRegistry) {
  TObject* first = Create(1);
  TObject* second = Create(3);
  TWorld copy(world);
  auto* swapped = new TSample(world, 1, a);
  std::unique_ptr<TObject> previous(world.SwapObject(swapped));
  EXPECT_EQ(previous.get(), first);
  EXPECT_EQ(world.GetObjectByID(1), swapped);
  EXPECT_EQ(copy.GetObjectByID(1), first);
  // The copy files its own object over the shared one, which stays the
  // source's.
  auto* own = new TSample(copy, 2, b);
  EXPECT_EQ(copy.SwapObject(own), second);
  EXPECT_EQ(copy.GetObjectByID(2), own);
  EXPECT_EQ(world.GetObjectByID(2), second);
}

TEST_F(WorldTest, ForgetObjectTellsObserversWhileFiledThenDestroys) {
  Create(1);
  Create(2);
  Create(3);
  log.clear();
  TRecorder second(log, "second");
  world.AddObserver(second);
  const long destroyedBefore = TSample::destroyed;
  std::vector<bool> intact;
  obs.hook = [&](const std::string&, TObject& object) {
    intact.push_back(world.GetObjectByID(2) == &object &&
                     world.GetObjectCount() == 3 &&
                     TSample::destroyed == destroyedBefore);
  };

  world.ForgetObject(2);
  EXPECT_EQ(world.GetObjectByID(2), nullptr);
  EXPECT_EQ(world.GetObjectCount(), 2u);
  EXPECT_EQ(TSample::destroyed, destroyedBefore + 1);
  EXPECT_EQ(intact, (std::vector<bool>{true}));

  world.ForgetObject(2);   // already forgotten
  world.ForgetObject(99);  // never used
  EXPECT_EQ(log, (TLog{"obs forget 2", "second forget 2"}));
  EXPECT_EQ(TSample::destroyed, destroyedBefore + 1);
  // An automatic ID never falls on a forgotten one.
  EXPECT_EQ(NextID(), 4u);
}

TEST_F(WorldTest, RecallObjectRebuildsRecordedClassUnderSameId) {
  Create(2);  // 1, of the subclass S
  Create(1);  // 2
  world.ForgetObject(1);
  log.clear();
  const int built = s.instantiated;
  std::vector<bool> filed;
  obs.hook = [&](const std::string&, TObject& object) {
    filed.push_back(world.GetObjectByID(1) == &object);
  };

  TObject* recalled = world.RecallObject(1);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(recalled->GetID(), 1u);
  EXPECT_EQ(&recalled->GetClass(), &s);
  EXPECT_EQ(&recalled->GetWorld(), &world);
  EXPECT_EQ(world.GetObjectByID(1), recalled);
  EXPECT_EQ(world.GetObjectCount(), 2u);
  EXPECT_EQ(s.instantiated, built + 1);
  EXPECT_EQ(filed, (std::vector<bool>{true}));

  // Live now: returned as it is, nobody told.
  EXPECT_EQ(world.RecallObject(1), recalled);
  EXPECT_EQ(world.RecallObject(2), world.GetObjectByID(2));
  EXPECT_EQ(world.RecallObject(99), nullptr);  // never used
  EXPECT_EQ(log, (TLog{"obs recall 1"}));
  EXPECT_EQ(s.instantiated, built + 1);

  // The record went: the object can be forgotten again, and deleted for good.
  world.ForgetObject(1);
  EXPECT_EQ(log, (TLog{"obs recall 1", "obs forget 1"}));
  ASSERT_NE(world.RecallObject(1), nullptr);
  world.DeleteObject(1);
  EXPECT_EQ(world.RecallObject(1), nullptr);
  EXPECT_NE(world.CreateObject(1, 1), nullptr);
}

TEST_F(WorldTest, CreateForgottenObjectFilesARecordThatRecallBuilds) {
  const int instantiated = a.instantiated + b.instantiated;
  // Brought in out of order, below and above one another.
  EXPECT_TRUE(world.CreateForgottenObject(1, 20));
  EXPECT_TRUE(world.CreateForgottenObject(3, 5));
  EXPECT_TRUE(world.CreateForgottenObject(2, 30));
  EXPECT_EQ(a.instantiated + b.instantiated, instantiated);  // no instance
  EXPECT_TRUE(log.empty());                                  // nobody told
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_EQ(world.GetForgottenObjects(),
            (std::map<unsigned int, unsigned int>{{5, 3}, {20, 1}, {30, 2}}));
  EXPECT_EQ(world.GetLastObjectID(), 30u);
  EXPECT_EQ(NextID(), 31u);

  TObject* recalled = world.RecallObject(20);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(recalled->GetID(), 20u);
  EXPECT_EQ(&recalled->GetClass(), &a);
  EXPECT_EQ(log, (TLog{"obs recall 20"}));
  EXPECT_EQ(world.GetForgottenObjects().count(20), 0u);
}

TEST_F(WorldTest, CreateForgottenObjectRefusesTakenIdsAndUnknownClasses) {
  ASSERT_NE(world.CreateObject(1, 4), nullptr);
  ASSERT_TRUE(world.CreateForgottenObject(1, 8));
  log.clear();
  EXPECT_FALSE(world.CreateForgottenObject(3, 4));   // live
  EXPECT_FALSE(world.CreateForgottenObject(3, 8));   // forgotten
  EXPECT_FALSE(world.CreateForgottenObject(4, 50));  // class not registered
  EXPECT_EQ(world.GetForgottenObjects(),
            (std::map<unsigned int, unsigned int>{{8, 1}}));
  EXPECT_EQ(&world.GetObjectByID(4)->GetClass(), &a);
  EXPECT_EQ(world.GetLastObjectID(), 8u);  // the refusal did not raise it
  EXPECT_TRUE(log.empty());
  // A chosen ID below the counter leaves it.
  EXPECT_TRUE(world.CreateForgottenObject(3, 2));
  EXPECT_EQ(world.GetLastObjectID(), 8u);
}

TEST_F(WorldTest, CounterIsReadAndRaisedButNeverLowered) {
  EXPECT_EQ(world.GetLastObjectID(), 0u);
  Create(1);
  EXPECT_EQ(world.GetLastObjectID(), 1u);
  world.RaiseLastObjectID(40);
  EXPECT_EQ(world.GetLastObjectID(), 40u);
  world.RaiseLastObjectID(7);  // at or below the counter: no change
  world.RaiseLastObjectID(40);
  EXPECT_EQ(world.GetLastObjectID(), 40u);
  EXPECT_EQ(Create(1)->GetID(), 41u);
  EXPECT_EQ(world.GetLastObjectID(), 41u);
  testing::internal::CaptureStdout();
  world.DeleteAllObjects();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(world.GetLastObjectID(), 0u);
}

TEST_F(WorldTest, FailedRecallKeepsForgottenRecord) {
  Create(3);  // 1
  world.ForgetObject(1);
  log.clear();
  b.failing = true;
  EXPECT_EQ(world.RecallObject(1), nullptr);
  EXPECT_EQ(world.GetObjectByID(1), nullptr);
  EXPECT_EQ(world.CreateObject(1, 1), nullptr);  // still forgotten
  b.failing = false;
  TObject* recalled = world.RecallObject(1);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(&recalled->GetClass(), &b);
  EXPECT_EQ(log, (TLog{"obs recall 1"}));
}

TEST_F(WorldTest, RecallOfUnregisteredClassKeepsForgottenRecord) {
  TObject* filed = Create(1);  // 1
  // Stand an instance of the unregistered class U in for object 1.
  std::unique_ptr<TObject> previous(world.SwapObject(new TSample(world, 1, u)));
  EXPECT_EQ(previous.get(), filed);
  world.ForgetObject(1);  // the record names class 4
  log.clear();

  EXPECT_EQ(world.RecallObject(1), nullptr);
  EXPECT_EQ(world.GetObjectByID(1), nullptr);
  EXPECT_EQ(world.CreateObject(1, 1), nullptr);  // the record is kept
  EXPECT_EQ(u.instantiated, 0);
  EXPECT_TRUE(log.empty());

  // Once the meta world holds the class, the recall succeeds.
  meta.AddClass(u);
  TObject* recalled = world.RecallObject(1);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(&recalled->GetClass(), &u);
  EXPECT_EQ(log, (TLog{"obs recall 1"}));
}

TEST_F(WorldTest, ForgetRecordsObjectUnderItsFiledId) {
  TObject* one = Create(1);  // 1
  TObject* two = Create(3);  // 2
  one->Clone(*two);          // two, filed under 2, now reports ID 1
  ASSERT_EQ(two->GetID(), 1u);
  log.clear();

  world.ForgetObject(2);
  EXPECT_EQ(world.GetObjectByID(2), nullptr);
  EXPECT_EQ(world.GetObjectByID(1), one);
  // 1 is live and not forgotten: it can be forgotten itself.
  world.ForgetObject(1);
  EXPECT_EQ(world.GetObjectByID(1), nullptr);
  EXPECT_EQ(log, (TLog{"obs forget 1", "obs forget 1"}));
  // Each record names its own ID and class.
  TObject* recalledTwo = world.RecallObject(2);
  TObject* recalledOne = world.RecallObject(1);
  ASSERT_NE(recalledTwo, nullptr);
  ASSERT_NE(recalledOne, nullptr);
  EXPECT_EQ(recalledTwo->GetID(), 2u);
  EXPECT_EQ(&recalledTwo->GetClass(), &b);
  EXPECT_EQ(&recalledOne->GetClass(), &a);
}

TEST_F(WorldTest, DeleteAllObjectsTellsInIdOrderAndResets) {
  a.AddRelation(1, "r", TRelation::Many, TRelation::Composition);
  b.AddBackRelation(1, "r", TRelation::Many, TRelation::Composition);
  world.CreateObject(1, 4);
  world.CreateObject(3, 2);
  world.CreateObject(1, 3);
  world.CreateObject(3, 9);
  world.ForgetObject(9);
  ASSERT_TRUE(world.GetObjectByID(4)->Relate(1, 2));
  world.GetObjectByID(4)->AddObserver(obs);
  TRecorder second(log, "second");
  world.AddObserver(second);
  log.clear();
  const long destroyedBefore = TSample::destroyed;
  std::vector<long> destroyedWhenTold;
  obs.hook = [&](const std::string&, TObject&) {
    destroyedWhenTold.push_back(TSample::destroyed - destroyedBefore);
  };

  testing::internal::CaptureStdout();
  world.DeleteAllObjects();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeleteAllObjects.\n");

  // No unlinking, one object at a time, each destroyed before the next is
  // announced.
  EXPECT_EQ(log, (TLog{"obs delete 2", "second delete 2", "obs delete 3",
                       "second delete 3", "obs delete 4", "second delete 4"}));
  EXPECT_EQ(destroyedWhenTold, (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(TSample::destroyed, destroyedBefore + 3);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_TRUE(world.GetAllObjects().empty());
  EXPECT_EQ(world.RecallObject(9), nullptr);  // forgotten records dropped
  log.clear();
  TObject* next = Create(1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetID(), 1u);
  EXPECT_NE(world.CreateObject(3, 9), nullptr);
}

TEST_F(WorldTest, DeleteAllObjectsWithoutLiveObjectsDoesNothing) {
  testing::internal::CaptureStdout();
  world.DeleteAllObjects();  // empty world
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  Create(1);
  Create(3);
  world.ForgetObject(1);
  world.ForgetObject(2);
  log.clear();
  testing::internal::CaptureStdout();
  world.DeleteAllObjects();  // forgotten objects only
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(NextID(), 3u);  // the counter was kept
  ASSERT_NE(world.RecallObject(1), nullptr);
  ASSERT_NE(world.RecallObject(2), nullptr);
  EXPECT_EQ(&world.GetObjectByID(2)->GetClass(), &b);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
