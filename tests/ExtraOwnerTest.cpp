// Targets shared by several owners: the record of extra owners keeps link
// order through every change and its undo and redo, and Relate refuses a
// link that exists however the owner's list came to hold it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

using TLog = std::vector<std::string>;
using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;

// Class A owns relation 1 (Many); class B is its target. Owners 1 to 6 of
// class A relate target 7 of class B in turn, so that 7's back store names
// 6 and the record holds 1 to 5 in link order; 8 is an owner that does not
// list 7 yet. A history records every change.
class ExtraOwnerTest : public testing::Test {
 public:
  ExtraOwnerTest() {
    meta.AddClass(a);
    meta.AddClass(b);
    a.AddRelation(1, "r", TRelation::Many, TRelation::Aggregation);
    b.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
    for (int i = 0; i < 6; ++i) world->CreateObject(a.GetID());
    world->CreateObject(b.GetID());
    world->CreateObject(a.GetID());
    for (unsigned int owner = 1; owner <= 6; ++owner) {
      EXPECT_TRUE(Object(owner).Relate(1, kTarget));
    }
    Object(kTarget).AddObserver(obs);
    history = std::make_unique<THistory>(*world);
  }

  static constexpr unsigned int kTarget = 7;

  TSample& Object(unsigned int objectID) {
    TObject* object = world->GetObjectByID(objectID);
    EXPECT_NE(object, nullptr) << objectID;
    return *static_cast<TSample*>(object);
  }

  TOwners Record(unsigned int targetID = kTarget) {
    TOwners owners;
    world->GetExtraOwners(targetID, owners);
    return owners;
  }

  // The record and every relation store of the world, for comparing whole
  // states.
  struct TState {
    TOwners record;
    std::vector<TRelationStore> relations;
    std::vector<TBackStore> backs;
    bool operator==(const TState& other) const {
      return record == other.record && relations == other.relations &&
             backs == other.backs;
    }
  };
  TState Now() {
    TState state;
    state.record = Record();
    for (const auto& entry : world->GetAllObjects()) {
      const auto& sample = static_cast<const TSample&>(*entry.second);
      state.relations.push_back(sample.GetRelations());
      state.backs.push_back(sample.GetBackRelations());
    }
    return state;
  }

  TLog log;
  TRecorder obs{log, "obs"};
  TSampleMetaWorld meta;
  TSampleClass a{1, "A"};
  TSampleClass b{2, "B"};
  std::unique_ptr<TWorld> world{new TWorld(1, meta)};
  std::unique_ptr<THistory> history;
};

TOwners Owners(std::initializer_list<unsigned int> ids) {
  TOwners owners;
  for (unsigned int id : ids) owners.emplace_back(1, id);
  return owners;
}

TEST_F(ExtraOwnerTest, LinkOrderHoldsThroughEveryChangeUndoAndRedo) {
  ASSERT_EQ(Record(), Owners({1, 2, 3, 4, 5}));
  struct TCase {
    const char* name;
    std::function<void(ExtraOwnerTest&)> change;
    TOwners after;
    // What the target's observers hear, when it is the acting object.
    TLog heard;
  };
  const std::vector<TCase> cases = {
      {"an owner in the middle unrelates its link",
       [](ExtraOwnerTest& t) { t.Object(3).Unrelate(1, kTarget); },
       Owners({1, 2, 4, 5}),
       {}},
      {"the first owner unrelates its whole relation",
       [](ExtraOwnerTest& t) { t.Object(1).Unrelate(1); },
       Owners({2, 3, 4, 5}),
       {}},
      {"the last recorded owner unrelates",
       [](ExtraOwnerTest& t) { t.Object(5).Unrelate(1, kTarget); },
       Owners({1, 2, 3, 4}),
       {}},
      {"the target unrelates one owner in the middle",
       [](ExtraOwnerTest& t) { t.Object(kTarget).Unrelate(1, 4); },
       Owners({1, 2, 3, 5}),
       {"obs unrelate 4->7 rel=1"}},
      {"the named owner lets go, the record stays",
       [](ExtraOwnerTest& t) { t.Object(6).Unrelate(1, kTarget); },
       Owners({1, 2, 3, 4, 5}),
       {}},
      {"a new owner relates: the named one goes last",
       [](ExtraOwnerTest& t) { t.Object(8).Relate(1, kTarget); },
       Owners({1, 2, 3, 4, 5, 6}),
       {}},
      {"an owner goes, then relates again at the end",
       [](ExtraOwnerTest& t) {
         t.Object(2).Unrelate(1, kTarget);
         t.Object(2).Relate(1, kTarget);
       },
       Owners({1, 3, 4, 5, 6}),
       {}},
      {"an owner in the middle is deleted",
       [](ExtraOwnerTest& t) { t.world->DeleteObject(2); },
       Owners({1, 3, 4, 5}),
       {}},
      {"the target unrelates every owner",
       [](ExtraOwnerTest& t) {
         t.Object(3).Unrelate(1, kTarget);
         t.Object(kTarget).Unrelate(1);
       },
       {},
       {"obs unrelate 6->7 rel=1", "obs unrelate 1->7 rel=1",
        "obs unrelate 2->7 rel=1", "obs unrelate 4->7 rel=1",
        "obs unrelate 5->7 rel=1"}},
      {"the target relates an owner from its end",
       [](ExtraOwnerTest& t) { t.Object(kTarget).Relate(1, 8); },
       {},
       {"obs unrelate 6->7 rel=1", "obs unrelate 1->7 rel=1",
        "obs unrelate 2->7 rel=1", "obs unrelate 3->7 rel=1",
        "obs unrelate 4->7 rel=1", "obs unrelate 5->7 rel=1",
        "obs relate 8->7 rel=1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    history->Clear();
    const TState before = Now();
    log.clear();
    history->BeginStep(c.name);
    c.change(*this);
    history->EndStep();
    EXPECT_EQ(log, c.heard);
    const TState after = Now();
    EXPECT_EQ(after.record, c.after);
    ASSERT_TRUE(history->Undo());
    EXPECT_TRUE(Now() == before);
    EXPECT_EQ(Record(), before.record);
    ASSERT_TRUE(history->Redo());
    EXPECT_TRUE(Now() == after);
    ASSERT_TRUE(history->Undo());
    EXPECT_TRUE(Now() == before);
  }
}

TEST_F(ExtraOwnerTest, DeletedTargetReachesEveryOwnerAndComesBackInOrder) {
  Object(3).Unrelate(1, kTarget);
  Object(3).Relate(1, kTarget);  // 6 recorded, 3 named
  history->Clear();
  const TState before = Now();
  log.clear();
  world->DeleteObject(kTarget);
  // The named owner first, then the others in link order; each owner's
  // list loses the target.
  EXPECT_EQ(log, (TLog{"obs unrelate 3->7 rel=1", "obs unrelate 1->7 rel=1",
                       "obs unrelate 2->7 rel=1", "obs unrelate 4->7 rel=1",
                       "obs unrelate 5->7 rel=1", "obs unrelate 6->7 rel=1"}));
  for (unsigned int owner = 1; owner <= 6; ++owner) {
    EXPECT_EQ(Object(owner).GetRelations(), (TRelationStore{{1, {}}}));
  }
  EXPECT_TRUE(Record().empty());
  ASSERT_TRUE(history->Undo());
  EXPECT_TRUE(Now() == before);
  EXPECT_EQ(Record(), Owners({1, 2, 4, 5, 6}));
}

// An owner recorded more than once (a record set by the host) loses its
// first record, and undo puts each back where it stood, also after another
// owner's second record.
TEST_F(ExtraOwnerTest, RepeatedOwnersComeBackAtTheirOwnPlace) {
  world->SetExtraOwners(kTarget, Owners({2, 3, 2, 4, 3}));
  struct TCase {
    unsigned int owner;
    TOwners after;
  };
  for (const TCase& c : std::vector<TCase>{{4, Owners({2, 3, 2, 3})},
                                           {2, Owners({3, 2, 4, 3})},
                                           {3, Owners({2, 2, 4, 3})}}) {
    SCOPED_TRACE(c.owner);
    history->Clear();
    ASSERT_TRUE(Object(c.owner).Unrelate(1, kTarget));
    EXPECT_EQ(Record(), c.after);
    ASSERT_TRUE(history->Undo());
    EXPECT_EQ(Record(), Owners({2, 3, 2, 4, 3}));
    ASSERT_TRUE(history->Redo());
    EXPECT_EQ(Record(), c.after);
    ASSERT_TRUE(history->Undo());
  }
}

// Many owners of one target: the record of a long run of links made and
// undone in a different order is what the links left.
TEST_F(ExtraOwnerTest, ManyOwnersOfOneTargetKeepTheirOrder) {
  const unsigned int first = world->GetLastObjectID() + 1;
  constexpr unsigned int kOwners = 3000;
  for (unsigned int i = 0; i < kOwners; ++i) {
    ASSERT_NE(world->CreateObject(a.GetID()), nullptr);
  }
  history->Clear();
  TOwners expected = Record();
  expected.emplace_back(1, 6);
  for (unsigned int i = 0; i < kOwners; ++i) {
    ASSERT_TRUE(Object(first + i).Relate(1, kTarget));
    if (i + 1 < kOwners) expected.emplace_back(1, first + i);
  }
  // Every third new owner goes again, from both ends of the link.
  for (unsigned int i = 0; i < kOwners - 1; i += 3) {
    if (i % 2 == 0) {
      ASSERT_TRUE(Object(first + i).Unrelate(1, kTarget));
    } else {
      ASSERT_TRUE(Object(kTarget).Unrelate(1, first + i));
    }
  }
  TOwners kept;
  for (const auto& pair : expected) {
    const unsigned int n = pair.second - first;
    if (pair.second < first || n % 3 != 0) kept.push_back(pair);
  }
  EXPECT_EQ(Record(), kept);
  while (history->Undo()) {
  }
  EXPECT_EQ(Record(), Owners({1, 2, 3, 4, 5}));
  while (history->Redo()) {
  }
  EXPECT_EQ(Record(), kept);
}

// With a keeper, the record of a forgotten target is the world's: what an
// observer told of the forgetting after the keeper changes in it is what the
// recall finds, not the record the keeper captured; the recalled stores are
// the captured ones.
TEST_F(ExtraOwnerTest, KeptTargetComesBackWithTheRecordTheWorldKept) {
  history.reset();
  // Runs `act` when the world forgets the target.
  struct TOnForget : TWorldObserver {
    std::function<void()> act;
    void OnForgetObject(TWorld&, TObject& object) override {
      if (object.GetID() == kTarget && act) std::exchange(act, nullptr)();
    }
  };
  struct TCase {
    const char* name;
    std::function<void(ExtraOwnerTest&)> change;
    TOwners after;
  };
  const std::vector<TCase> cases = {
      {"a recorded owner unrelates",
       [](ExtraOwnerTest& t) { t.Object(3).Unrelate(1, kTarget); },
       Owners({1, 2, 4, 5})},
      {"a recorded owner is deleted",
       [](ExtraOwnerTest& t) { t.world->DeleteObject(2); },
       Owners({1, 3, 4, 5})},
      {"the host sets the record",
       [](ExtraOwnerTest& t) {
         t.world->SetExtraOwners(kTarget, Owners({4, 2}));
       },
       Owners({4, 2})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    world = std::make_unique<TWorld>(1, meta);
    TObjectKeeper keeper(*world);
    TOnForget onForget;
    world->AddObserver(onForget);
    for (int i = 0; i < 6; ++i) world->CreateObject(a.GetID());
    world->CreateObject(b.GetID());
    world->CreateObject(a.GetID());
    for (unsigned int owner = 1; owner <= 6; ++owner) {
      ASSERT_TRUE(Object(owner).Relate(1, kTarget));
    }
    onForget.act = [&] { c.change(*this); };
    world->ForgetObject(kTarget);
    ASSERT_EQ(onForget.act, nullptr);
    ASSERT_NE(world->RecallObject(kTarget), nullptr);
    EXPECT_EQ(Record(), c.after);
    EXPECT_TRUE(Object(kTarget).HasBackRelatedObject(1, 6));
    world->RemoveObserver(onForget);
    world.reset();
  }
}

// ------------------------------------------------------------ Relate
// Relate refuses a link the owner's list holds already, whatever put it
// there: the relation operations leave the back store or the record naming
// the owner, any other path marks the instance so that its test is the
// full one.

TEST_F(ExtraOwnerTest, RelateRefusesALinkListedBehindTheOperations) {
  history.reset();
  struct TCase {
    const char* name;
    // Leaves owner 8 listing the target once, with neither the target's
    // back store nor the record naming 8; returns the owner now under 8.
    std::function<TSample&(ExtraOwnerTest&)> list;
  };
  const std::vector<TCase> cases = {
      {"a primitive appends to the owner's list",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).AddRelation(1, kTarget);
         return t.Object(8);
       }},
      {"the owner's list is written through GetRelations",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).GetRelations()[1].push_back(kTarget);
         return t.Object(8);
       }},
      {"the target's back store is changed by a primitive",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).Relate(1, kTarget);  // named, 6 recorded
         t.Object(kTarget).AddBackRelation(1, 6);
         return t.Object(8);
       }},
      {"the target's back entry is removed through GetBackRelations",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).Relate(1, kTarget);
         t.Object(kTarget).GetBackRelations().erase(1);
         return t.Object(8);
       }},
      {"a clone of a marked owner is swapped in",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).AddRelation(1, kTarget);
         TObject* fresh = t.a.InstantiateObject(*t.world, 9);
         t.Object(8).Clone(*fresh);
         delete t.world->SwapObject(fresh);
         return t.Object(8);
       }},
      {"a copy of the owner is swapped in",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).AddRelation(1, kTarget);
         delete t.world->SwapObject(new TSample(t.Object(8)));
         return t.Object(8);
       }},
      {"the target is forgotten and recalled without its stores",
       [](ExtraOwnerTest& t) -> TSample& {
         t.Object(8).Relate(1, kTarget);
         t.world->ForgetObject(kTarget);
         EXPECT_NE(t.world->RecallObject(kTarget), nullptr);
         return t.Object(8);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    world = std::make_unique<TWorld>(1, meta);
    for (int i = 0; i < 6; ++i) world->CreateObject(a.GetID());
    world->CreateObject(b.GetID());
    world->CreateObject(a.GetID());
    for (unsigned int owner = 1; owner <= 6; ++owner) {
      ASSERT_TRUE(Object(owner).Relate(1, kTarget));
    }
    TSample& owner = c.list(*this);
    const TRelationStore listed = owner.GetRelations();
    EXPECT_FALSE(owner.Relate(1, kTarget));
    EXPECT_EQ(static_cast<const TSample&>(owner).GetRelations(), listed);
  }
  // The record set by the host: 1 lists the target but the record was
  // replaced without it.
  world = std::make_unique<TWorld>(1, meta);
  for (int i = 0; i < 2; ++i) world->CreateObject(a.GetID());
  world->CreateObject(b.GetID());
  ASSERT_TRUE(Object(1).Relate(1, 3));
  ASSERT_TRUE(Object(2).Relate(1, 3));  // 1 recorded
  world->SetExtraOwners(3, {});
  EXPECT_FALSE(Object(1).Relate(1, 3));
  EXPECT_EQ(static_cast<const TSample&>(Object(1)).GetRelations(),
            (TRelationStore{{1, {3}}}));
}

// An ID whose object was deleted while an owner went on listing it (a
// duplicate that the relation operations left behind a marked target) is
// still refused when a new object takes the ID.
TEST_F(ExtraOwnerTest, RelateRefusesAnIdListedBeforeItsObjectWasMade) {
  history.reset();
  // 7 loses its back store behind the operations' back, then relates 8
  // from its end: 8 now lists 7 twice.
  Object(8).Relate(1, kTarget);
  Object(kTarget).GetBackRelations().clear();
  world->SetExtraOwners(kTarget, {});
  ASSERT_TRUE(Object(kTarget).Relate(1, 8));
  EXPECT_EQ(static_cast<const TSample&>(Object(8)).GetRelations(),
            (TRelationStore{{1, {kTarget, kTarget}}}));
  world->DeleteObject(kTarget);  // takes one of the two
  ASSERT_NE(world->CreateObject(b.GetID(), kTarget), nullptr);
  EXPECT_FALSE(Object(8).Relate(1, kTarget));
  EXPECT_EQ(static_cast<const TSample&>(Object(8)).GetRelations(),
            (TRelationStore{{1, {kTarget}}}));
}

// Reading the stores through a const object marks nothing: the short test
// still runs, and still finds what the operations made.
TEST_F(ExtraOwnerTest, RelateFindsTheLinksTheOperationsMade) {
  const TSample& owner = Object(3);
  EXPECT_EQ(owner.GetRelations(), (TRelationStore{{1, {kTarget}}}));
  for (unsigned int id = 1; id <= 6; ++id) {
    EXPECT_FALSE(Object(id).Relate(1, kTarget)) << id;
  }
  EXPECT_TRUE(Object(8).Relate(1, kTarget));
  EXPECT_FALSE(Object(8).Relate(1, kTarget));
  EXPECT_EQ(Record(), Owners({1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
