// Deleting an object: unlinking at both ends, the announcement, and the
// depth-first cascade through composition relations, in exact order.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

using TLog = std::vector<std::string>;

// A sample object that logs its destruction as "destroy <id>".
class TLoggedSample : public TSample {
 public:
  TLoggedSample(TWorld& owner, unsigned int objectID,
                const TSampleClass& sampleClass, TLog& destructionLog)
      : TSample(owner, objectID, sampleClass), log(destructionLog) {}
  ~TLoggedSample() override {
    log.push_back("destroy " + std::to_string(GetID()));
  }

 private:
  TLog& log;
};

class TLoggedClass : public TSampleClass {
 public:
  TLoggedClass(unsigned int classID, const std::string& className,
               TLog& destructionLog)
      : TSampleClass(classID, className), log(destructionLog) {}
  TObject* InstantiateObject(TWorld& owner,
                             unsigned int objectID) const override {
    return new TLoggedSample(owner, objectID, *this, log);
  }

 private:
  TLog& log;
};

// The length of the deep chain: long enough for a recursive cascade to run
// out of stack. Shorter under the address sanitizer, and much shorter under
// valgrind, where a million objects would take minutes: there the chain
// serves the memory checks of a long cascade.
#if defined(MOVRA_WORLD_MEMCHECK)
constexpr unsigned int kChainLength = 20000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr unsigned int kChainLength = 200000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr unsigned int kChainLength = 200000;
#else
constexpr unsigned int kChainLength = 1000000;
#endif
#else
constexpr unsigned int kChainLength = 1000000;
#endif

// Class A (1) declares relation 1 as a Many Composition and 2 as a Many
// Aggregation relation, and 4 as a back relation; class B (2) declares 1
// and 2 as back relations, 3 and 4 as Composition relations; class S (3)
// declares 3 as a back relation. Class D (4) declares 6 both ways as an
// Aggregation; the chain classes (5, and 6 with logged destruction) declare
// 5 both ways as a One Composition. The recorder "obs" watches the world (and
// keeps the stores of forgotten objects) and every object given to Watch.
class WorldDeletionTest : public testing::Test {
 protected:
  WorldDeletionTest() {
    a.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
    a.AddRelation(2, "links", TRelation::Many, TRelation::Aggregation);
    a.AddBackRelation(4, "loop", TRelation::Many, TRelation::Composition);
    b.AddBackRelation(1, "parts", TRelation::Many, TRelation::Composition);
    b.AddBackRelation(2, "links", TRelation::Many, TRelation::Aggregation);
    b.AddRelation(3, "subparts", TRelation::Many, TRelation::Composition);
    b.AddRelation(4, "loop", TRelation::Many, TRelation::Composition);
    s.AddBackRelation(3, "subparts", TRelation::Many, TRelation::Composition);
    d.AddRelation(6, "tree", TRelation::Many, TRelation::Aggregation);
    d.AddBackRelation(6, "tree", TRelation::Many, TRelation::Aggregation);
    for (TSampleClass* cls : std::vector<TSampleClass*>{&chain, &shortChain}) {
      cls->AddRelation(5, "next", TRelation::One, TRelation::Composition);
      cls->AddBackRelation(5, "next", TRelation::One, TRelation::Composition);
    }
    for (const TClass* cls :
         std::vector<const TClass*>{&a, &b, &s, &d, &chain, &shortChain}) {
      meta.AddClass(*cls);
    }
    world.AddObserver(obs);
    obs.hook = [this](const std::string& event, TObject& object) {
      keeper.Track(event, object);
    };
  }

  // Creates an object of `cls`, watched by "obs"; the creation is not
  // logged.
  TSample& Make(const TClass& cls) {
    TObject* object = world.CreateObject(cls.GetID());
    EXPECT_NE(object, nullptr);
    object->AddObserver(obs);
    log.clear();
    return *static_cast<TSample*>(object);
  }

  TSample& At(unsigned int objectID) {
    TObject* object = world.GetObjectByID(objectID);
    EXPECT_NE(object, nullptr);
    return *static_cast<TSample*>(object);
  }

  void Forget(unsigned int objectID) {
    world.ForgetObject(objectID);
    log.clear();
  }

  bool IsForgotten(unsigned int objectID) {
    return Testing::IsForgotten(world, objectID, log);
  }

  TLog log;
  TStoreKeeper keeper;
  TRecorder obs{log, "obs"};
  TSampleMetaWorld meta;
  TLoggedClass a{1, "A", log};
  TLoggedClass b{2, "B", log};
  TLoggedClass s{3, "S", log};
  TLoggedClass d{4, "D", log};
  TSampleClass chain{5, "Chain"};
  TLoggedClass shortChain{6, "ShortChain", log};
  TWorld world{1, meta};
};

TEST_F(WorldDeletionTest, IdWithoutLiveObjectIsIgnored) {
  Make(a);  // 1
  Make(b);  // 2
  Forget(2);
  world.DeleteObject(99);  // never handed out
  world.DeleteObject(2);   // forgotten
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(IsForgotten(2));

  world.DeleteObject(1);
  EXPECT_EQ(log, (TLog{"obs delete 1", "destroy 1"}));
  log.clear();
  world.DeleteObject(1);  // already deleted
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(IsForgotten(2));
}

TEST_F(WorldDeletionTest,
       DeleteUnlinksAnnouncesThenDeletesPartsAndDestroysOwnerLast) {
  TSample& o = Make(a);  // 1
  Make(b);               // 2: part
  Make(b);               // 3: part
  TSample& r = Make(b);  // 4: aggregated
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  ASSERT_TRUE(o.Relate(2, 4));
  log.clear();
  // At each announcement: the object is still filed, its links are gone,
  // and the owner being deleted is filed no more.
  std::vector<std::string> seen;
  obs.hook = [&](const std::string& event, TObject& object) {
    if (event != "delete") return;
    auto& sample = static_cast<TSample&>(object);
    seen.push_back(
        std::to_string(object.GetID()) +
        (world.GetObjectByID(object.GetID()) == &object ? " filed"
                                                        : " unfiled") +
        (sample.GetRelations().empty() && sample.GetBackRelations().empty()
             ? " unlinked"
             : " linked") +
        (world.GetObjectByID(1) == nullptr ? " owner-gone" : " owner-filed"));
  };

  world.DeleteObject(1);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->2 rel=1", "obs unrelate 1->3 rel=1",
                  "obs unrelate 1->4 rel=2", "obs delete 1", "obs delete 2",
                  "destroy 2", "obs delete 3", "destroy 3", "destroy 1"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 filed unlinked owner-filed",
                                            "2 filed unlinked owner-gone",
                                            "3 filed unlinked owner-gone"}));
  EXPECT_EQ(world.GetObjectCount(), 1u);
  EXPECT_EQ(world.GetObjectByID(4), &r);
  EXPECT_TRUE(r.GetBackRelations().empty());
  for (unsigned int objectID : {1u, 2u, 3u})
    EXPECT_FALSE(IsForgotten(objectID));

  // The counter stays; a chosen creation may take a deleted ID again.
  TObject* next = world.CreateObject(1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetID(), 5u);
  EXPECT_NE(world.CreateObject(2, 2), nullptr);
}

TEST_F(WorldDeletionTest, CascadeIsDepthFirst) {
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  Make(b);               // 3
  Make(s);               // 4: part of p
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  ASSERT_TRUE(p.Relate(3, 4));
  log.clear();

  world.DeleteObject(1);
  EXPECT_EQ(log, (TLog{"obs unrelate 1->2 rel=1", "obs unrelate 1->3 rel=1",
                       "obs delete 1", "obs unrelate 2->4 rel=3",
                       "obs delete 2", "obs delete 4", "destroy 4", "destroy 2",
                       "obs delete 3", "destroy 3", "destroy 1"}));
  EXPECT_EQ(world.GetObjectCount(), 0u);
}

TEST_F(WorldDeletionTest, DeletingPartLeavesOwnerWithoutTellingIt) {
  TSample& o = Make(a);  // 1
  Make(b);               // 2
  Make(b);               // 3
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  o.RemoveObserver(obs);
  TRecorder owner(log, "owner");
  o.AddObserver(owner);
  log.clear();

  world.DeleteObject(2);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->2 rel=1", "obs delete 2", "destroy 2"}));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {3}}}));
  EXPECT_EQ(world.GetObjectByID(1), &o);
  o.RemoveObserver(owner);
}

TEST_F(WorldDeletionTest, ForgottenNeighboursAreUpdatedAndStayForgotten) {
  TSample& o = Make(a);  // 1
  Make(b);               // 2: part, forgotten
  Make(b);               // 3: part
  Make(b);               // 4: aggregated, forgotten
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  ASSERT_TRUE(o.Relate(2, 4));
  Forget(2);
  Forget(4);
  ASSERT_EQ(keeper.BackRelations(2), (TBackStore{{1, 1}}));

  world.DeleteObject(1);
  EXPECT_EQ(log,
            (TLog{"obs recall 2", "obs unrelate 1->2 rel=1", "obs forget 2",
                  "destroy 2", "obs unrelate 1->3 rel=1", "obs recall 4",
                  "obs unrelate 1->4 rel=2", "obs forget 4", "destroy 4",
                  "obs delete 1", "obs delete 3", "destroy 3", "destroy 1"}));
  // The forgotten part was not deleted; both kept their ends updated.
  EXPECT_TRUE(IsForgotten(2));
  EXPECT_TRUE(IsForgotten(4));
  EXPECT_TRUE(keeper.BackRelations(2).empty());
  EXPECT_TRUE(keeper.BackRelations(4).empty());
}

TEST_F(WorldDeletionTest, ForgottenOwnerOfDeletedPartLosesIt) {
  TSample& o = Make(a);  // 1
  Make(b);               // 2
  Make(b);               // 3
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  Forget(1);

  world.DeleteObject(2);
  EXPECT_EQ(log,
            (TLog{"obs recall 1", "obs unrelate 1->2 rel=1", "obs forget 1",
                  "destroy 1", "obs delete 2", "destroy 2"}));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{1, {3}}}));
  EXPECT_TRUE(IsForgotten(1));
}

TEST_F(WorldDeletionTest, CompositionCycleDeletesEachObjectOnce) {
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(p.Relate(4, 1));  // p composes o, which declares 4 backward
  log.clear();

  world.DeleteObject(1);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->2 rel=1", "obs unrelate 2->1 rel=4",
                  "obs delete 1", "obs delete 2", "destroy 2", "destroy 1"}));
  EXPECT_EQ(world.GetObjectCount(), 0u);
}

TEST_F(WorldDeletionTest, PartListLeadingBackOrRepeatingIsDeletedOnce) {
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  ASSERT_TRUE(o.Relate(1, 2));
  o.AddRelation(1, 2);  // p named twice
  p.AddRelation(4, 1);  // p leads back to o, which does not name p
  log.clear();

  world.DeleteObject(1);
  // Under 4, o is being deleted and no longer filed: nothing to unlink or
  // delete for it. The second mention of p finds it gone.
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->2 rel=1", "obs unrelate 1->2 rel=1",
                  "obs delete 1", "obs delete 2", "destroy 2", "destroy 1"}));
  EXPECT_EQ(world.GetObjectCount(), 0u);
}

TEST_F(WorldDeletionTest, ObjectComposingItselfIsDeletedOnce) {
  TSample& o = Make(a);  // 1
  ASSERT_TRUE(o.Relate(1, 1));
  log.clear();

  world.DeleteObject(1);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->1 rel=1", "obs delete 1", "destroy 1"}));
  EXPECT_EQ(world.GetObjectCount(), 0u);
}

TEST_F(WorldDeletionTest, RelationDeclaredBothWaysDetachesFromOwnerToo) {
  TSample& top = Make(d);     // 1
  TSample& middle = Make(d);  // 2
  TSample& leaf = Make(d);    // 3
  TSample& other = Make(d);   // 4
  ASSERT_TRUE(top.Relate(6, 2));
  ASSERT_TRUE(middle.Relate(6, 3));
  ASSERT_TRUE(top.Relate(6, 4));
  log.clear();

  world.DeleteObject(2);
  EXPECT_EQ(log, (TLog{"obs unrelate 2->3 rel=6", "obs unrelate 1->2 rel=6",
                       "obs delete 2", "destroy 2"}));
  EXPECT_FALSE(top.HasRelatedObject(6, 2));
  EXPECT_EQ(top.GetRelations(), (TRelationStore{{6, {4}}}));
  EXPECT_TRUE(leaf.GetBackRelations().empty());
  EXPECT_EQ(other.GetBackRelations(), (TBackStore{{6, 1}}));

  // The same with the owner forgotten.
  ASSERT_TRUE(top.Relate(6, 3));
  Forget(1);
  world.DeleteObject(3);
  EXPECT_EQ(log,
            (TLog{"obs recall 1", "obs unrelate 1->3 rel=6", "obs forget 1",
                  "destroy 1", "obs delete 3", "destroy 3"}));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{6, {4}}}));
}

// An object can be the target of a relation its own class declares only as
// a relation (A owns 2, and an A object is another A's target under it):
// deleting the target detaches it from that owner as well.
TEST_F(WorldDeletionTest, TargetUnderRelationItsClassOwnsIsDetachedFromOwner) {
  TSample& owner = Make(a);  // 1
  Make(a);                   // 2
  ASSERT_TRUE(owner.Relate(2, 2));
  log.clear();

  world.DeleteObject(2);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->2 rel=2", "obs delete 2", "destroy 2"}));
  EXPECT_EQ(owner.GetRelations(), (TRelationStore{{2, {}}}));
}

// A person assigned to two tasks: both list the task under one Many
// relation, while the task's back store names only the latest owner.
// Deleting the task takes it out of both lists: the owner its back store
// names first, then the others in the order they linked it, each removal
// announced to the task's observers.
TEST_F(WorldDeletionTest, DeletedTargetLeavesEveryOwnerThatListsIt) {
  TSample& first = Make(a);   // 1
  TSample& second = Make(a);  // 2
  TSample& third = Make(a);   // 3
  TSample& task = Make(b);    // 4
  TSample& other = Make(b);   // 5
  ASSERT_TRUE(first.Relate(2, 4));
  ASSERT_TRUE(second.Relate(2, 4));
  ASSERT_TRUE(third.Relate(2, 4));
  ASSERT_TRUE(first.Relate(2, 5));
  ASSERT_EQ(task.GetBackRelations(), (TBackStore{{2, 3}}));
  log.clear();

  world.DeleteObject(4);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 3->4 rel=2", "obs unrelate 1->4 rel=2",
                  "obs unrelate 2->4 rel=2", "obs delete 4", "destroy 4"}));
  EXPECT_EQ(first.GetRelations(), (TRelationStore{{2, {5}}}));
  EXPECT_EQ(second.GetRelations(), (TRelationStore{{2, {}}}));
  EXPECT_EQ(third.GetRelations(), (TRelationStore{{2, {}}}));
  EXPECT_EQ(other.GetBackRelations(), (TBackStore{{2, 1}}));
  std::vector<std::pair<unsigned int, unsigned int>> owners;
  world.GetExtraOwners(4, owners);
  EXPECT_TRUE(owners.empty());
}

// The relation IDs under which the deleted object is a target are those of
// its back store and of its extra owners, in ascending order; a forgotten
// extra owner is recalled for its step and forgotten again.
TEST_F(WorldDeletionTest, ExtraOwnersAreVisitedByRelationIdInLinkOrder) {
  TSample& whole = Make(a);  // 1
  TSample& first = Make(a);  // 2
  TSample& named = Make(a);  // 3
  Make(b);                   // 4
  ASSERT_TRUE(first.Relate(2, 4));
  ASSERT_TRUE(named.Relate(2, 4));
  ASSERT_TRUE(named.Unrelate(2, 4));  // no back entry under 2 is left
  ASSERT_TRUE(whole.Relate(1, 4));
  Forget(2);

  world.DeleteObject(4);
  EXPECT_EQ(log, (TLog{"obs unrelate 1->4 rel=1", "obs recall 2",
                       "obs unrelate 2->4 rel=2", "obs forget 2", "destroy 2",
                       "obs delete 4", "destroy 4"}));
  EXPECT_EQ(whole.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_EQ(keeper.Relations(2), (TRelationStore{{2, {}}}));
  EXPECT_TRUE(IsForgotten(2));
}

TEST_F(WorldDeletionTest, RelationDeclaredBothWaysReachesExtraOwnersToo) {
  TSample& top = Make(d);     // 1
  TSample& other = Make(d);   // 2
  TSample& middle = Make(d);  // 3
  TSample& leaf = Make(d);    // 4
  ASSERT_TRUE(top.Relate(6, 3));
  ASSERT_TRUE(other.Relate(6, 3));
  ASSERT_TRUE(middle.Relate(6, 4));
  log.clear();

  world.DeleteObject(3);
  EXPECT_EQ(log,
            (TLog{"obs unrelate 3->4 rel=6", "obs unrelate 2->3 rel=6",
                  "obs unrelate 1->3 rel=6", "obs delete 3", "destroy 3"}));
  EXPECT_EQ(top.GetRelations(), (TRelationStore{{6, {}}}));
  EXPECT_EQ(other.GetRelations(), (TRelationStore{{6, {}}}));
  EXPECT_TRUE(leaf.GetBackRelations().empty());
}

TEST_F(WorldDeletionTest, RecordOfExtraOwnersGoesWithTheWorldsObjects) {
  TSample& first = Make(a);   // 1
  TSample& second = Make(a);  // 2
  Make(b);                    // 3
  Make(b);                    // 4: forgotten
  for (TSample* owner : {&first, &second}) {
    ASSERT_TRUE(owner->Relate(2, 3));
    ASSERT_TRUE(owner->Relate(2, 4));
  }
  Forget(4);
  std::vector<std::pair<unsigned int, unsigned int>> owners;
  world.GetExtraOwners(4, owners);
  ASSERT_EQ(owners.size(), 1u);

  testing::internal::CaptureStdout();
  world.DeleteAllObjects();
  testing::internal::GetCapturedStdout();
  owners.clear();
  world.GetExtraOwners(3, owners);
  world.GetExtraOwners(4, owners);
  EXPECT_TRUE(owners.empty());
}

TEST_F(WorldDeletionTest, UndeclaredRelationEntryIsNotComposition) {
  TSample& o = Make(a);  // 1
  Make(b);               // 2
  Make(b);               // 3
  // Entries made with the primitives: 7 is declared by no class, 4 only as
  // a back relation by A.
  o.AddRelation(7, 2);
  o.AddRelation(4, 3);
  log.clear();

  world.DeleteObject(1);
  EXPECT_EQ(log, (TLog{"obs delete 1", "destroy 1"}));
  EXPECT_NE(world.GetObjectByID(2), nullptr);
  EXPECT_NE(world.GetObjectByID(3), nullptr);
}

TEST_F(WorldDeletionTest, ChainKeepsDepthFirstOrder) {
  for (unsigned int i = 1; i <= 4; ++i)
    ASSERT_NE(world.CreateObject(6), nullptr);
  for (unsigned int i = 1; i < 4; ++i) ASSERT_TRUE(At(i).Relate(5, i + 1));
  log.clear();

  world.DeleteObject(1);
  EXPECT_EQ(
      log, (TLog{"obs delete 1", "obs delete 2", "obs delete 3", "obs delete 4",
                 "destroy 4", "destroy 3", "destroy 2", "destroy 1"}));
}

TEST_F(WorldDeletionTest, DeepCascadeDoesNotExhaustStack) {
  world.RemoveObserver(obs);
  for (unsigned int i = 0; i < kChainLength; ++i) {
    ASSERT_NE(world.CreateObject(5), nullptr);
  }
  for (unsigned int i = 1; i < kChainLength; ++i) {
    ASSERT_TRUE(world.GetObjectByID(i)->Relate(5, i + 1));
  }
  const long destroyedBefore = TSample::destroyed;

  world.DeleteObject(1);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_EQ(TSample::destroyed - destroyedBefore,
            static_cast<long>(kChainLength));
}

// A cascade far larger than the nodes a world keeps for reuse (its registry,
// records and stores) and than its index's window leaves a world that files,
// finds, links, forgets and recalls as before, round after round, and that
// still finds the objects that stayed, whatever their IDs.
TEST_F(WorldDeletionTest, WorldWorksOnAfterCascadesLargerThanItsPools) {
  world.RemoveObserver(obs);
  TObject* survivor = world.CreateObject(1);
  ASSERT_NE(survivor, nullptr);
  const unsigned int survivorID = survivor->GetID();
  const auto linked = [&] {
    std::vector<const TObject*> targets;
    survivor->GetRelatedObjects(2, targets);
    return targets.size();
  };
  // Objects created among the parts, outside the cascade.
  std::map<unsigned int, TObject*> bystanders;
  const auto checkBystanders = [&] {
    for (const auto& entry : bystanders) {
      ASSERT_EQ(world.GetObjectByID(entry.first), entry.second) << entry.first;
    }
    ASSERT_EQ(world.GetObjectCount(), 1 + bystanders.size());
  };
  for (int round = 0; round < 3; ++round) {
    TObject* root = world.CreateObject(1);
    ASSERT_NE(root, nullptr);
    std::vector<unsigned int> parts;
    for (int k = 0; k < 10000; ++k) {
      TObject* part = world.CreateObject(2);
      ASSERT_NE(part, nullptr);
      ASSERT_TRUE(root->Relate(1, part->GetID()));
      parts.push_back(part->GetID());
      if (k % 2500 == 1250) {
        TObject* bystander = world.CreateObject(2);
        ASSERT_NE(bystander, nullptr);
        bystanders[bystander->GetID()] = bystander;
      }
    }
    ASSERT_TRUE(survivor->Relate(2, parts.back()));

    world.DeleteObject(root->GetID());
    checkBystanders();
    for (unsigned int partID : parts) {
      ASSERT_EQ(world.GetObjectByID(partID), nullptr) << partID;
    }
    EXPECT_EQ(linked(), 0u) << "round " << round;

    // The next objects are filed, found and linked, and one of them (not
    // linked: no keeper holds its stores) is forgotten and recalled.
    std::vector<unsigned int> next;
    for (int k = 0; k < 300; ++k) {
      TObject* object = world.CreateObject(2);
      ASSERT_NE(object, nullptr);
      ASSERT_EQ(world.GetObjectByID(object->GetID()), object);
      next.push_back(object->GetID());
    }
    const unsigned int forgottenID = next[150];
    for (unsigned int objectID : next) {
      if (objectID != forgottenID) {
        ASSERT_TRUE(survivor->Relate(2, objectID));
      }
    }
    world.ForgetObject(forgottenID);
    EXPECT_EQ(world.GetObjectByID(forgottenID), nullptr);
    TObject* recalled = world.RecallObject(forgottenID);
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(world.GetObjectByID(forgottenID), recalled);
    for (unsigned int objectID : next) {
      if (objectID == forgottenID) continue;
      EXPECT_TRUE(survivor->HasRelatedObject(2, objectID));
      world.DeleteObject(objectID);
    }
    world.DeleteObject(forgottenID);
    checkBystanders();
    ASSERT_EQ(world.GetObjectByID(survivorID), survivor);
    EXPECT_EQ(linked(), 0u);
  }
}

// ------------------------------------------------- deletions nobody sees
// A deletion in a world without observers of any kind, trace, forgotten
// objects or extra owners takes a shorter way through the stores. Each
// scene below is deleted once in such a world and once in one with an
// observer that does nothing; both must leave the same objects with the
// same stores, destroy the same objects in the same order and ask for
// classes as often, also when one of those class lookups throws.

int classCountdown = 0;  // GetClass throws when it reaches zero

class TCountedSample : public TLoggedSample {
 public:
  using TLoggedSample::TLoggedSample;
  const TClass& GetClass() const override {
    if (classCountdown > 0 && --classCountdown == 0) throw 1;
    return TLoggedSample::GetClass();
  }
};

class TCountedClass : public TSampleClass {
 public:
  TCountedClass(unsigned int classID, const std::string& className,
                TLog& destructionLog)
      : TSampleClass(classID, className), log(destructionLog) {}
  TObject* InstantiateObject(TWorld& owner,
                             unsigned int objectID) const override {
    return new TCountedSample(owner, objectID, *this, log);
  }

 private:
  TLog& log;
};

// Class P (1) composes under 1, aggregates under 2, is composed under 3 and
// declares 4 both ways; class Q (2) is composed under 1, aggregated under 2
// and composes under 3.
struct TUnseenScene {
  explicit TUnseenScene(bool seen) {
    p.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
    p.AddRelation(2, "links", TRelation::Many, TRelation::Aggregation);
    p.AddBackRelation(3, "whole", TRelation::One, TRelation::Composition);
    p.AddRelation(4, "peers", TRelation::Many, TRelation::Aggregation);
    p.AddBackRelation(4, "peers", TRelation::Many, TRelation::Aggregation);
    q.AddBackRelation(1, "whole", TRelation::One, TRelation::Composition);
    q.AddBackRelation(2, "linked", TRelation::Many, TRelation::Aggregation);
    q.AddRelation(3, "parts", TRelation::Many, TRelation::Composition);
    meta.AddClass(p);
    meta.AddClass(q);
    if (seen) world.AddObserver(passive);
  }
  TSample& Make(unsigned int classID) {
    return *static_cast<TSample*>(world.CreateObject(classID));
  }
  TSample& At(unsigned int objectID) {
    return *static_cast<TSample*>(world.GetObjectByID(objectID));
  }
  // Every live object with both stores.
  std::string Contents() {
    std::string contents;
    for (const auto& entry : world.GetAllObjects()) {
      const auto& sample = static_cast<const TSample&>(*entry.second);
      contents += std::to_string(entry.first) + ":";
      for (const auto& relation : sample.GetRelations()) {
        contents += " r" + std::to_string(relation.first) + "=[";
        for (unsigned int id : relation.second) {
          contents += " " + std::to_string(id);
        }
        contents += " ]";
      }
      for (const auto& back : sample.GetBackRelations()) {
        contents += " b" + std::to_string(back.first) + "=" +
                    std::to_string(back.second);
      }
      contents += "\n";
    }
    return contents;
  }

  TLog log;
  TSampleMetaWorld meta;
  TCountedClass p{1, "P", log};
  TCountedClass q{2, "Q", log};
  TWorldObserver passive;
  TWorld world{1, meta};
};

TEST(WorldUnseenDeletionTest, TakesTheShortWayToTheSameEnd) {
  struct TCase {
    const char* name;
    // Builds the scene; object 1 is deleted.
    std::function<void(TUnseenScene&)> build;
  };
  const std::vector<TCase> cases = {
      {"a tree, with links to objects that stay",
       [](TUnseenScene& t) {
         for (unsigned int c : {1, 2, 2, 1, 2, 1}) t.Make(c);  // 1 to 6
         t.At(1).Relate(1, 2);
         t.At(1).Relate(1, 3);
         t.At(2).Relate(3, 4);
         t.At(1).Relate(2, 5);
         t.At(6).Relate(2, 3);
         t.At(4).Relate(2, 5);
       }},
      {"an object with an owner, and one declaring a relation both ways",
       [](TUnseenScene& t) {
         for (unsigned int c : {1, 2, 1, 1}) t.Make(c);
         t.At(2).Relate(3, 1);  // 2 composes 1
         t.At(1).Relate(4, 3);
         t.At(4).Relate(4, 1);
         t.At(1).Relate(4, 1);  // and itself
       }},
      {"a composition cycle, an object composing itself, a part twice",
       [](TUnseenScene& t) {
         for (unsigned int c : {1, 2, 1}) t.Make(c);
         t.At(1).Relate(1, 2);
         t.At(2).Relate(3, 1);
         t.At(1).Relate(1, 1);
         t.At(3).Relate(1, 2);  // 2 named by 3, listed by 1 as well
         t.At(1).AddRelation(1, 2);
       }},
      {"entries no class declares, and IDs of no object",
       [](TUnseenScene& t) {
         for (unsigned int c : {1, 2, 2, 1}) t.Make(c);
         t.At(3).Relate(3, 1);
         t.At(1).AddRelation(3, 2);  // a back relation of P, before 4
         t.At(1).Relate(4, 4);
         t.At(1).AddRelation(9, 2);  // declared by nobody
         t.At(1).AddBackRelation(9, 3);
         t.At(1).AddRelation(1, 99);  // no object
         t.At(1).AddRelation(2, 3);
         t.At(3).AddBackRelation(2, 1);
         t.At(1).AddBackRelation(4, 98);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Throwing at none of the class lookups, then at each in turn.
    long lookups = -1;
    for (long n = 0; n <= lookups || lookups < 0; ++n) {
      SCOPED_TRACE("class lookup " + std::to_string(n) + " throws");
      std::string contents[2];
      TLog destroyed[2];
      long calls[2];
      bool threw[2];
      for (int seen = 0; seen < 2; ++seen) {
        TUnseenScene scene(seen != 0);
        c.build(scene);
        scene.log.clear();
        const long before = TSample::getClassCalls;
        classCountdown = static_cast<int>(n);
        threw[seen] = false;
        try {
          scene.world.DeleteObject(1);
        } catch (int) {
          threw[seen] = true;
        }
        classCountdown = 0;
        calls[seen] = TSample::getClassCalls - before;
        contents[seen] = scene.Contents();
        destroyed[seen] = scene.log;
      }
      EXPECT_EQ(threw[0], threw[1]);
      EXPECT_EQ(threw[0], n > 0);
      EXPECT_EQ(contents[0], contents[1]);
      EXPECT_EQ(destroyed[0], destroyed[1]);
      EXPECT_EQ(calls[0], calls[1]);
      if (lookups < 0) lookups = calls[1];
    }
  }
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
