// Relations between objects: the two stores and their primitives, the
// queries, and Relate / Unrelate keeping both ends in step, with forgotten
// ends recalled for the call and forgotten again.
#include <gtest/gtest.h>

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
using TList = std::vector<unsigned int>;

// Records which descriptor each relation notification carried.
class TDescriptorProbe : public IObjectObserver {
 public:
  void OnWrite(TObject&, const TAttribute&, const void*) override {}
  void OnReserved1() override {}
  void OnRelate(TObject&, TObject&, const TRelation& relation) override {
    seen.push_back(&relation);
  }
  void OnUnrelate(TObject&, TObject&, const TRelation& relation) override {
    seen.push_back(&relation);
  }
  void OnReserved2() override {}

  std::vector<const TRelation*> seen;
};

// Class A declares relation 1 as a relation, class B as a back relation;
// class X does not know relation 1. One recorder, "obs", watches the world
// (and keeps the stores of forgotten objects) and the acting objects; a
// second one, "other", watches objects that must hear nothing.
class ObjectRelationTest : public testing::Test {
 protected:
  ObjectRelationTest() {
    meta.AddClass(a);
    meta.AddClass(b);
    meta.AddClass(x);
    world.AddObserver(obs);
    obs.hook = [this](const std::string& event, TObject& object) {
      keeper.Track(event, object);
    };
  }

  void Declare(TRelation::TMultiplicity multiplicity,
               TRelation::TAssociation association = TRelation::Aggregation) {
    a.AddRelation(1, "r", multiplicity, association);
    b.AddBackRelation(1, "r", multiplicity, association);
  }

  // Creates an object of `cls`; the creation event is not kept in the log.
  TSample& Make(const TClass& cls) {
    TObject* object = world.CreateObject(cls.GetID());
    EXPECT_NE(object, nullptr);
    log.clear();
    return *static_cast<TSample*>(object);
  }

  // Forgets an object made by Make; the events are not kept in the log.
  unsigned int Forget(TSample& object) {
    const unsigned int objectID = object.GetID();
    world.ForgetObject(objectID);
    EXPECT_EQ(world.GetObjectByID(objectID), nullptr);
    log.clear();
    return objectID;
  }

  bool IsForgotten(unsigned int objectID) {
    return Testing::IsForgotten(world, objectID, log);
  }

  TLog log;
  TStoreKeeper keeper;
  TRecorder obs{log, "obs"};
  TRecorder other{log, "other"};
  TSampleMetaWorld meta;
  TSampleClass a{1, "A"};
  TSampleClass b{2, "B"};
  TSampleClass x{3, "X"};
  TWorld world{1, meta};
};

TEST_F(ObjectRelationTest, PrimitivesChangeOneStoreAndTellNobody) {
  TSample& o = Make(a);
  o.AddObserver(obs);

  // Undeclared relation IDs, duplicates and IDs of no object are accepted.
  o.AddRelation(9, 5);
  o.AddRelation(9, 6);
  o.AddRelation(9, 5);
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{9, {5, 6, 5}}}));
  o.RemoveRelation(9, 5);
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{9, {6, 5}}}));
  o.RemoveRelation(9, 7);  // not listed
  o.RemoveRelation(8, 6);  // no entry
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{9, {6, 5}}}));
  o.RemoveRelation(9, 6);
  o.RemoveRelation(9, 5);
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{9, {}}}));  // the entry stays
  o.AddRelation(4, 1);
  o.RemoveRelation(9);
  o.RemoveRelation(3);  // no entry
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{4, {1}}}));

  o.AddBackRelation(9, 5);
  o.AddBackRelation(9, 6);  // replaces
  EXPECT_EQ(o.GetBackRelations(), (TBackStore{{9, 6}}));
  o.RemoveBackRelation(9, 5);  // names another owner: stays
  EXPECT_EQ(o.GetBackRelations(), (TBackStore{{9, 6}}));
  o.RemoveBackRelation(9, 6);
  EXPECT_TRUE(o.GetBackRelations().empty());
  o.AddBackRelation(2, 7);
  o.RemoveBackRelation(3);  // no entry
  o.RemoveBackRelation(2);
  EXPECT_TRUE(o.GetBackRelations().empty());
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{4, {1}}}));

  EXPECT_TRUE(log.empty());
}

TEST_F(ObjectRelationTest, QueriesReadStoresWithoutRecalling) {
  Declare(TRelation::Many);
  TSample& o = Make(a);
  TSample& p = Make(b);
  TSample& q = Make(b);
  TSample& r = Make(b);
  ASSERT_TRUE(o.Relate(1, p.GetID()));
  ASSERT_TRUE(o.Relate(1, q.GetID()));
  ASSERT_TRUE(o.Relate(1, r.GetID()));
  TSample* live = &p;
  const unsigned int forgotten = Forget(q);
  const unsigned int deleted = r.GetID();
  world.DeleteObject(deleted);
  o.AddRelation(1, deleted);  // a stale ID, as a host may leave one
  log.clear();

  EXPECT_TRUE(o.HasRelatedObject(1, live->GetID()));
  EXPECT_TRUE(o.HasRelatedObject(1, forgotten));
  EXPECT_FALSE(o.HasRelatedObject(2, live->GetID()));
  EXPECT_FALSE(o.HasRelatedObject(1, o.GetID()));
  EXPECT_TRUE(live->HasBackRelatedObject(1, o.GetID()));
  EXPECT_FALSE(live->HasBackRelatedObject(1, live->GetID()));
  EXPECT_FALSE(live->HasBackRelatedObject(2, o.GetID()));

  // Appends one element per listed ID, null for the forgotten and the
  // deleted one, after what the vector held; never clears it.
  TSample& marker = Make(x);
  std::vector<const TObject*> objects{&marker, nullptr};
  o.GetRelatedObjects(1, objects);
  EXPECT_EQ(objects, (std::vector<const TObject*>{&marker, nullptr, live,
                                                  nullptr, nullptr}));
  o.GetRelatedObjects(2, objects);  // no entry: unchanged
  EXPECT_EQ(objects.size(), 5u);

  std::vector<const TObject*> owners{&marker};
  live->GetBackRelatedObjects(1, owners);
  EXPECT_EQ(owners, (std::vector<const TObject*>{&marker, &o}));
  live->GetBackRelatedObjects(2, owners);  // no entry: unchanged
  EXPECT_EQ(owners.size(), 2u);
  o.GetBackRelatedObjects(1, owners);  // o has no owner
  EXPECT_EQ(owners.size(), 2u);
  // An owner that is not live is handed out as null.
  const unsigned int ownerID = Forget(o);
  live->GetBackRelatedObjects(1, owners);
  EXPECT_EQ(owners, (std::vector<const TObject*>{&marker, &o, nullptr}));
  EXPECT_TRUE(live->HasBackRelatedObject(1, ownerID));

  EXPECT_TRUE(log.empty());  // nothing recalled, nobody told
  EXPECT_EQ(world.GetObjectByID(forgotten), nullptr);
}

TEST_F(ObjectRelationTest, IdReadsGiveTheStoresAsTheyStandWithoutRecalling) {
  Declare(TRelation::Many);
  TSample& o = Make(a);
  TSample& p = Make(b);
  TSample& q = Make(b);
  TSample& r = Make(b);
  ASSERT_TRUE(o.Relate(1, p.GetID()));
  ASSERT_TRUE(o.Relate(1, q.GetID()));
  ASSERT_TRUE(o.Relate(1, r.GetID()));
  const unsigned int forgotten = Forget(q);
  const unsigned int deleted = r.GetID();
  world.DeleteObject(deleted);
  o.AddRelation(1, deleted);    // a stale ID, as a host may leave one
  o.AddRelation(3, p.GetID());  // an entry of a relation A does not declare
  log.clear();

  // Every listed ID, whether or not the world holds the object live, from a
  // const object.
  const TSample& owner = o;
  EXPECT_EQ(owner.GetRelatedIDs(1), (TList{p.GetID(), forgotten, deleted}));
  EXPECT_EQ(owner.GetRelatedIDs(3), (TList{p.GetID()}));
  EXPECT_TRUE(owner.GetRelatedIDs(2).empty());  // no entry
  EXPECT_EQ(owner.GetAllRelatedIDs(), o.GetRelations());
  EXPECT_EQ(p.GetAllBackRelatedIDs(), p.GetBackRelations());

  unsigned int named = 99;
  EXPECT_TRUE(p.GetBackRelatedID(1, named));
  EXPECT_EQ(named, o.GetID());
  named = 99;
  EXPECT_FALSE(p.GetBackRelatedID(2, named));  // no entry: left alone
  EXPECT_FALSE(o.GetBackRelatedID(1, named));
  EXPECT_EQ(named, 99u);
  // The owner's ID stays readable once the owner is forgotten.
  const unsigned int ownerID = Forget(o);
  EXPECT_TRUE(p.GetBackRelatedID(1, named));
  EXPECT_EQ(named, ownerID);

  // An entry that lists nothing reads as empty, and stays in the store.
  TSample& s = Make(a);
  ASSERT_TRUE(s.Relate(1, p.GetID()));
  ASSERT_TRUE(s.Unrelate(1, p.GetID()));
  log.clear();
  EXPECT_TRUE(s.GetRelatedIDs(1).empty());
  EXPECT_EQ(s.GetAllRelatedIDs(), (TRelationStore{{1, {}}}));

  EXPECT_TRUE(log.empty());  // nothing recalled, nobody told
  EXPECT_EQ(world.GetObjectByID(forgotten), nullptr);
  EXPECT_EQ(world.GetObjectByID(ownerID), nullptr);
}

TEST_F(ObjectRelationTest, RelateFromOwnerAppendsAndTellsActingObjectOnly) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  TSample& q = Make(b);  // 3
  o.AddObserver(obs);
  p.AddObserver(other);
  q.AddObserver(other);
  TDescriptorProbe probe;
  o.AddObserver(probe);

  EXPECT_TRUE(o.Relate(1, 2));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_TRUE(o.Relate(1, 3));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2, 3}}}));
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_FALSE(o.Relate(1, 2));  // the link exists
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2, 3}}}));
  EXPECT_TRUE(o.GetBackRelations().empty());

  EXPECT_EQ(log, (TLog{"obs relate 1->2 rel=1", "obs relate 1->3 rel=1"}));
  EXPECT_EQ(probe.seen, (std::vector<const TRelation*>{&a.GetRelation(1),
                                                       &a.GetRelation(1)}));
}

TEST_F(ObjectRelationTest, RelateFromTargetMakesSameLinkOwnerFirst) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  p.AddObserver(obs);
  o.AddObserver(other);
  TDescriptorProbe probe;
  p.AddObserver(probe);

  EXPECT_TRUE(p.Relate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_TRUE(p.GetRelations().empty());
  EXPECT_TRUE(o.GetBackRelations().empty());
  EXPECT_FALSE(p.Relate(1, 1));  // the link exists
  EXPECT_FALSE(o.Relate(1, 2));  // seen from the other end too
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));

  EXPECT_EQ(log, (TLog{"obs relate 1->2 rel=1"}));
  // The owner's class supplies the descriptor, whichever end acts.
  EXPECT_EQ(probe.seen, (std::vector<const TRelation*>{&a.GetRelation(1)}));
}

TEST_F(ObjectRelationTest, RelateAcceptsEitherDeclarationOnTheOtherClass) {
  Declare(TRelation::Many);
  TSample& o1 = Make(a);  // 1
  TSample& o2 = Make(a);  // 2: A declares 1 as a relation only
  o1.AddObserver(obs);
  EXPECT_TRUE(o1.Relate(1, 2));
  EXPECT_EQ(o1.GetRelations(), (TRelationStore{{1, {2}}}));
  EXPECT_EQ(o2.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(log, (TLog{"obs relate 1->2 rel=1"}));
}

TEST_F(ObjectRelationTest, RelateOneUnrelatesEveryOldTargetBeforeLinking) {
  Declare(TRelation::One);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  TSample& q = Make(b);  // 3
  Make(b);               // 4
  TSample& s = Make(b);  // 5
  o.AddObserver(obs);

  EXPECT_TRUE(o.Relate(1, 2));
  EXPECT_TRUE(o.Relate(1, 3));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {3}}}));
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(log, (TLog{"obs relate 1->2 rel=1", "obs unrelate 1->2 rel=1",
                       "obs relate 1->3 rel=1"}));

  // Linked from the targets' side, a One owner may hold several targets;
  // relating from the owner's side then unlinks all of them, in list order,
  // each old target recalled and forgotten in turn, before the new link.
  ASSERT_TRUE(s.Relate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {3, 5}}}));
  Forget(q);
  world.ForgetObject(4);
  log.clear();
  EXPECT_TRUE(o.Relate(1, 4));
  EXPECT_EQ(log,
            (TLog{"obs recall 4", "obs recall 3", "obs unrelate 1->3 rel=1",
                  "obs forget 3", "obs unrelate 1->5 rel=1",
                  "obs relate 1->4 rel=1", "obs forget 4"}));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {4}}}));
  EXPECT_TRUE(keeper.BackRelations(3).empty());
  EXPECT_TRUE(s.GetBackRelations().empty());
  EXPECT_EQ(keeper.BackRelations(4), (TBackStore{{1, 1}}));
  EXPECT_TRUE(IsForgotten(3));
  EXPECT_TRUE(IsForgotten(4));
}

TEST_F(ObjectRelationTest, RelateFromTargetIgnoresOwnerMultiplicity) {
  Declare(TRelation::One);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  TSample& q = Make(b);  // 3
  EXPECT_TRUE(p.Relate(1, 1));
  EXPECT_TRUE(q.Relate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2, 3}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 1}}));
}

TEST_F(ObjectRelationTest, RelateFromNewOwnerLeavesFormerOwnerListingTarget) {
  Declare(TRelation::Many);
  TSample& o1 = Make(a);  // 1
  TSample& o2 = Make(a);  // 2
  TSample& p = Make(b);   // 3
  o1.AddObserver(obs);
  o2.AddObserver(obs);

  EXPECT_TRUE(o1.Relate(1, 3));
  EXPECT_TRUE(o2.Relate(1, 3));
  EXPECT_EQ(o1.GetRelations(), (TRelationStore{{1, {3}}}));
  EXPECT_EQ(o2.GetRelations(), (TRelationStore{{1, {3}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 2}}));

  // The former owner's link goes; the back entry names the newer owner and
  // stays.
  EXPECT_TRUE(o1.Unrelate(1, 3));
  EXPECT_EQ(o1.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 2}}));
  EXPECT_EQ(log, (TLog{"obs relate 1->3 rel=1", "obs relate 2->3 rel=1",
                       "obs unrelate 1->3 rel=1"}));
}

TEST_F(ObjectRelationTest, RelateFromTargetDetachesItFromFormerOwner) {
  Declare(TRelation::Many);
  TSample& o1 = Make(a);  // 1
  TSample& o2 = Make(a);  // 2
  TSample& p = Make(b);   // 3
  TSample& q = Make(b);   // 4
  ASSERT_TRUE(o1.Relate(1, 3));
  ASSERT_TRUE(o1.Relate(1, 4));
  p.AddObserver(obs);
  o1.AddObserver(other);
  o2.AddObserver(other);

  EXPECT_TRUE(p.Relate(1, 2));
  EXPECT_EQ(o1.GetRelations(), (TRelationStore{{1, {4}}}));
  EXPECT_EQ(o2.GetRelations(), (TRelationStore{{1, {3}}}));
  EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 2}}));
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->3 rel=1", "obs relate 2->3 rel=1"}));
}

TEST_F(ObjectRelationTest, RefusalsReturnFalseAndChangeNothing) {
  Declare(TRelation::Many);
  TSample& o = Make(a);                            // 1
  TSample& p = Make(b);                            // 2
  TSample& foreign = Make(x);                      // 3
  TSample& q = Make(b);                            // 4: linked to nobody
  const unsigned int forgotten = Forget(Make(b));  // 5
  ASSERT_TRUE(o.Relate(1, 2));
  o.AddObserver(obs);
  p.AddObserver(obs);
  foreign.AddObserver(obs);
  q.AddObserver(obs);
  log.clear();

  struct TCase {
    const char* what;
    bool (*call)(TSample& owner, TSample& target, TSample& stranger,
                 TSample& loner, unsigned int forgottenID);
  };
  const TCase cases[] = {
      // Foreign to the acting object: the other object is not even looked up
      // (a forgotten one would be recalled).
      {"x.Relate(1, forgotten)",
       [](TSample&, TSample&, TSample& f, TSample&, unsigned int id) {
         return f.Relate(1, id);
       }},
      {"x.Unrelate(1, forgotten)",
       [](TSample&, TSample&, TSample& f, TSample&, unsigned int id) {
         return f.Unrelate(1, id);
       }},
      {"x.Unrelate(1)", [](TSample&, TSample&, TSample& f, TSample&,
                           unsigned int) { return f.Unrelate(1); }},
      {"a.Relate(2, p): foreign relation ID",
       [](TSample& owner, TSample& target, TSample&, TSample&, unsigned int) {
         return owner.Relate(2, target.GetID());
       }},
      // Foreign to the other object's class.
      {"a.Relate(1, x)",
       [](TSample& owner, TSample&, TSample& f, TSample&, unsigned int) {
         return owner.Relate(1, f.GetID());
       }},
      {"a.Unrelate(1, x)",
       [](TSample& owner, TSample&, TSample& f, TSample&, unsigned int) {
         return owner.Unrelate(1, f.GetID());
       }},
      // Neither live nor forgotten.
      {"a.Relate(1, 99)", [](TSample& owner, TSample&, TSample&, TSample&,
                             unsigned int) { return owner.Relate(1, 99); }},
      {"p.Relate(1, 99)", [](TSample&, TSample& target, TSample&, TSample&,
                             unsigned int) { return target.Relate(1, 99); }},
      {"a.Unrelate(1, 99)", [](TSample& owner, TSample&, TSample&, TSample&,
                               unsigned int) { return owner.Unrelate(1, 99); }},
      // The link exists already.
      {"a.Relate(1, p)",
       [](TSample& owner, TSample& target, TSample&, TSample&, unsigned int) {
         return owner.Relate(1, target.GetID());
       }},
      {"p.Relate(1, a)",
       [](TSample& owner, TSample& target, TSample&, TSample&, unsigned int) {
         return target.Relate(1, owner.GetID());
       }},
      // The link does not exist, as seen from the acting end.
      {"a.Unrelate(1, q)",
       [](TSample& owner, TSample&, TSample&, TSample& loner, unsigned int) {
         return owner.Unrelate(1, loner.GetID());
       }},
      {"q.Unrelate(1, a)",
       [](TSample& owner, TSample&, TSample&, TSample& loner, unsigned int) {
         return loner.Unrelate(1, owner.GetID());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call(o, p, foreign, q, forgotten));
    EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));
    EXPECT_TRUE(o.GetBackRelations().empty());
    EXPECT_EQ(p.GetBackRelations(), (TBackStore{{1, 1}}));
    EXPECT_TRUE(p.GetRelations().empty());
    EXPECT_TRUE(q.GetBackRelations().empty());
    EXPECT_TRUE(foreign.GetRelations().empty());
    EXPECT_TRUE(foreign.GetBackRelations().empty());
    EXPECT_TRUE(log.empty());
    log.clear();
  }
  EXPECT_TRUE(IsForgotten(forgotten));
}

TEST_F(ObjectRelationTest, RefusalAfterRecallForgetsTheObjectAgain) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  Make(b);               // 2
  Make(x);               // 3
  Make(b);               // 4
  ASSERT_TRUE(o.Relate(1, 2));
  Forget(*static_cast<TSample*>(world.GetObjectByID(2)));
  Forget(*static_cast<TSample*>(world.GetObjectByID(3)));
  Forget(*static_cast<TSample*>(world.GetObjectByID(4)));
  o.AddObserver(obs);

  struct TCase {
    const char* what;
    bool (*call)(TSample& o);
    unsigned int recalled;
  };
  const TCase cases[] = {
      {"a.Relate(1, p): link exists",
       [](TSample& owner) { return owner.Relate(1, 2); }, 2},
      {"a.Relate(1, x): foreign to x",
       [](TSample& owner) { return owner.Relate(1, 3); }, 3},
      {"a.Unrelate(1, x): foreign to x",
       [](TSample& owner) { return owner.Unrelate(1, 3); }, 3},
      {"a.Unrelate(1, q): no link",
       [](TSample& owner) { return owner.Unrelate(1, 4); }, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_FALSE(c.call(o));
    const std::string id = std::to_string(c.recalled);
    EXPECT_EQ(log, (TLog{"obs recall " + id, "obs forget " + id}));
    EXPECT_EQ(world.GetObjectByID(c.recalled), nullptr);
    EXPECT_EQ(world.GetObjectCount(), 1u);
    EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));
  }
  EXPECT_EQ(keeper.BackRelations(2), (TBackStore{{1, 1}}));
  EXPECT_TRUE(keeper.BackRelations(4).empty());
  EXPECT_TRUE(IsForgotten(2));
  EXPECT_TRUE(IsForgotten(3));
  EXPECT_TRUE(IsForgotten(4));
}

TEST_F(ObjectRelationTest, OwnerClassWithoutDescriptorIsRefused) {
  Declare(TRelation::Many);
  TSampleClass c(4, "C");  // declares 1 only as a back relation, like B
  c.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  meta.AddClass(c);
  TSample& o = Make(c);  // 1
  TSample& p = Make(b);  // 2
  o.AddObserver(obs);
  p.AddObserver(obs);

  EXPECT_FALSE(o.Relate(1, 2));
  EXPECT_FALSE(p.Relate(1, 1));
  for (TSample* each : {&o, &p}) {
    EXPECT_TRUE(each->GetRelations().empty());
    EXPECT_TRUE(each->GetBackRelations().empty());
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(ObjectRelationTest,
       UnrelateWithoutOwnerDescriptorUsesOwnBackDescriptor) {
  Declare(TRelation::Many);
  TSampleClass c(4, "C");
  const TRelation& back =
      c.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  meta.AddClass(c);
  TSample& o = Make(c);  // 1
  TSample& p = Make(b);  // 2
  TDescriptorProbe probe;
  o.AddObserver(obs);
  o.AddObserver(probe);

  // p (B) owns o (C) by the primitives; neither class declares 1 as a
  // relation. Both forms of Unrelate remove such a link from o's side.
  p.AddRelation(1, 1);
  o.AddBackRelation(1, 2);
  EXPECT_TRUE(o.Unrelate(1, 2));
  EXPECT_EQ(p.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(o.GetBackRelations().empty());

  p.AddRelation(1, 1);
  o.AddBackRelation(1, 2);
  EXPECT_TRUE(o.Unrelate(1));
  EXPECT_EQ(p.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(o.GetBackRelations().empty());

  EXPECT_EQ(log, (TLog{"obs unrelate 2->1 rel=1", "obs unrelate 2->1 rel=1"}));
  EXPECT_EQ(probe.seen, (std::vector<const TRelation*>{&back, &back}));
}

TEST_F(ObjectRelationTest, UnrelateOneLinkRemovesFirstOccurrenceAndKeepsEntry) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  TSample& q = Make(b);  // 3
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  o.AddRelation(1, 2);  // a duplicate, by the primitive
  o.AddObserver(obs);
  p.AddObserver(other);

  EXPECT_TRUE(o.Unrelate(1, 2));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {3, 2}}}));
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_TRUE(o.Unrelate(1, 2));
  EXPECT_TRUE(o.Unrelate(1, 3));
  EXPECT_FALSE(o.Unrelate(1, 3));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(q.GetBackRelations().empty());
  EXPECT_FALSE(o.HasRelatedObject(1, 2));
  std::vector<const TObject*> objects;
  o.GetRelatedObjects(1, objects);
  EXPECT_TRUE(objects.empty());

  // From the target's end.
  ASSERT_TRUE(o.Relate(1, 2));
  p.AddObserver(obs);
  log.clear();
  EXPECT_TRUE(p.Unrelate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_EQ(log,
            (TLog{"other unrelate 1->2 rel=1", "obs unrelate 1->2 rel=1"}));
}

TEST_F(ObjectRelationTest, UnrelateAllAsOwnerDropsEntryThenVisitsEachTarget) {
  Declare(TRelation::Many);
  TSample& o = Make(a);   // 1
  TSample& o2 = Make(a);  // 2
  TSample& p = Make(b);   // 3
  TSample& q = Make(b);   // 4
  o.AddObserver(obs);

  EXPECT_TRUE(o.Unrelate(1));  // no entry
  EXPECT_TRUE(log.empty());

  ASSERT_TRUE(o.Relate(1, 3));
  ASSERT_TRUE(o.Relate(1, 4));
  ASSERT_TRUE(o2.Relate(1, 4));  // q's back entry now names o2
  log.clear();
  std::vector<bool> entryGone;
  other.hook = [&](const std::string&, TObject&) {
    entryGone.push_back(o.GetRelations().count(1) == 0);
  };
  o.AddObserver(other);

  EXPECT_TRUE(o.Unrelate(1));
  EXPECT_TRUE(o.GetRelations().empty());
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 2}}));  // names o2: kept
  EXPECT_EQ(o2.GetRelations(), (TRelationStore{{1, {4}}}));
  EXPECT_EQ(log,
            (TLog{"obs unrelate 1->3 rel=1", "other unrelate 1->3 rel=1",
                  "obs unrelate 1->4 rel=1", "other unrelate 1->4 rel=1"}));
  EXPECT_EQ(entryGone, (std::vector<bool>{true, true}));
}

TEST_F(ObjectRelationTest, UnrelateAllAsTargetDetachesFromOwner) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  TSample& q = Make(b);  // 3
  p.AddObserver(obs);
  TDescriptorProbe probe;
  p.AddObserver(probe);

  EXPECT_TRUE(p.Unrelate(1));  // no owner
  EXPECT_TRUE(log.empty());

  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  o.AddRelation(1, 2);  // listed twice: only the first occurrence goes
  EXPECT_TRUE(p.Unrelate(1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {3, 2}}}));
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_EQ(q.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->2 rel=1"}));
  EXPECT_EQ(probe.seen, (std::vector<const TRelation*>{&a.GetRelation(1)}));
}

TEST_F(ObjectRelationTest, UnrelateAllDeclaredBothWaysTakesOwnerSideOnly) {
  TSampleClass d(4, "D");
  d.AddRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  d.AddBackRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  meta.AddClass(d);
  TSample& top = Make(d);     // 1
  TSample& middle = Make(d);  // 2
  TSample& leaf = Make(d);    // 3
  ASSERT_TRUE(top.Relate(1, 2));
  ASSERT_TRUE(middle.Relate(1, 3));
  middle.AddObserver(obs);

  EXPECT_TRUE(middle.Unrelate(1));
  EXPECT_TRUE(middle.GetRelations().empty());
  EXPECT_TRUE(leaf.GetBackRelations().empty());
  EXPECT_EQ(middle.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_EQ(top.GetRelations(), (TRelationStore{{1, {2}}}));
  EXPECT_EQ(log, (TLog{"obs unrelate 2->3 rel=1"}));
}

TEST_F(ObjectRelationTest, ForgottenEndsAreRecalledAndForgottenAgain) {
  Declare(TRelation::Many);
  TSample& o = Make(a);   // 1
  TSample& p = Make(b);   // 2
  TSample& q3 = Make(b);  // 3
  o.AddObserver(obs);
  Forget(p);

  // Relate: recalled, linked, announced, forgotten; the host kept the link.
  EXPECT_TRUE(o.Relate(1, 2));
  EXPECT_EQ(log,
            (TLog{"obs recall 2", "obs relate 1->2 rel=1", "obs forget 2"}));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {2}}}));
  EXPECT_EQ(keeper.BackRelations(2), (TBackStore{{1, 1}}));
  EXPECT_EQ(world.GetObjectByID(2), nullptr);

  // Unrelate one link: the same round trip.
  log.clear();
  EXPECT_TRUE(o.Unrelate(1, 2));
  EXPECT_EQ(log,
            (TLog{"obs recall 2", "obs unrelate 1->2 rel=1", "obs forget 2"}));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(keeper.BackRelations(2).empty());

  // Unrelate all as owner: each forgotten target in turn, live ones as they
  // are.
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  log.clear();
  EXPECT_TRUE(o.Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs recall 2", "obs unrelate 1->2 rel=1",
                       "obs forget 2", "obs unrelate 1->3 rel=1"}));
  EXPECT_TRUE(keeper.BackRelations(2).empty());
  EXPECT_TRUE(q3.GetBackRelations().empty());

  // Unrelate all as target, with the owner forgotten.
  ASSERT_TRUE(o.Relate(1, 3));
  q3.AddObserver(obs);
  Forget(o);
  EXPECT_TRUE(q3.Unrelate(1));
  EXPECT_EQ(log,
            (TLog{"obs recall 1", "obs unrelate 1->3 rel=1", "obs forget 1"}));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(q3.GetBackRelations().empty());

  // Relate from the target's side with the owner forgotten.
  log.clear();
  EXPECT_TRUE(q3.Relate(1, 1));
  EXPECT_EQ(log,
            (TLog{"obs recall 1", "obs relate 1->3 rel=1", "obs forget 1"}));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{1, {3}}}));
  EXPECT_EQ(q3.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_TRUE(IsForgotten(1));
  EXPECT_TRUE(IsForgotten(2));
}

TEST_F(ObjectRelationTest, UnrelateAllSkipsIdsTheWorldCannotYield) {
  Declare(TRelation::Many);
  TSample& o = Make(a);  // 1
  TSample& p = Make(b);  // 2
  Make(b);               // 3
  TSample& r = Make(b);  // 4
  ASSERT_TRUE(o.Relate(1, 2));
  ASSERT_TRUE(o.Relate(1, 3));
  o.AddRelation(1, 99);  // never handed out
  ASSERT_TRUE(o.Relate(1, 4));
  Forget(*static_cast<TSample*>(world.GetObjectByID(3)));
  b.failing = true;  // 3 cannot be rebuilt
  o.AddObserver(obs);
  p.AddObserver(other);

  EXPECT_TRUE(o.Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->2 rel=1", "obs unrelate 1->4 rel=1"}));
  EXPECT_TRUE(o.GetRelations().empty());
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_TRUE(r.GetBackRelations().empty());
  EXPECT_EQ(world.GetObjectByID(3), nullptr);
  b.failing = false;
  EXPECT_TRUE(IsForgotten(3));  // the record survived the failed recall

  // As target: the back entry naming a dead owner goes, nobody is told.
  log.clear();
  p.AddObserver(obs);
  p.AddBackRelation(1, 99);
  EXPECT_TRUE(p.Unrelate(1));
  EXPECT_TRUE(p.GetBackRelations().empty());
  EXPECT_TRUE(log.empty());
}

// ------------------------------------------------------------ extra owners
// Three owners relate one target from the owners' end: its back store names
// the latest, the world records the two others as extra owners, in the order
// they linked it.

class ObjectExtraOwnerTest : public ObjectRelationTest {
 protected:
  using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;

  ObjectExtraOwnerTest() {
    Declare(TRelation::Many);
    for (int i = 0; i < 3; ++i) Make(a);  // 1, 2, 3: owners
    Make(b);                              // 4: the target
    Make(a);                              // 5: a fourth owner, unlinked
    for (unsigned int owner : {1u, 2u, 3u}) {
      EXPECT_TRUE(Object(owner).Relate(1, 4));
    }
    Object(4).AddObserver(obs);
    log.clear();
  }

  TSample& Object(unsigned int objectID) {
    TObject* object = world.GetObjectByID(objectID);
    EXPECT_NE(object, nullptr);
    return *static_cast<TSample*>(object);
  }

  TOwners ExtraOwners(unsigned int targetID) {
    TOwners owners;
    world.GetExtraOwners(targetID, owners);
    return owners;
  }

  // True when no owner of 1 to 5 lists 4 and 4 names no owner.
  bool Unlinked() {
    for (unsigned int owner : {1u, 2u, 3u, 5u}) {
      if (Object(owner).HasRelatedObject(1, 4)) return false;
    }
    return Object(4).GetBackRelations().empty() && ExtraOwners(4).empty();
  }
};

TEST_F(ObjectExtraOwnerTest, OwnersReplacedInTheBackStoreAreRecorded) {
  EXPECT_EQ(Object(4).GetBackRelations(), (TBackStore{{1, 3}}));
  TOwners owners{{9, 9}};  // appended to, never cleared
  world.GetExtraOwners(4, owners);
  EXPECT_EQ(owners, (TOwners{{9, 9}, {1, 1}, {1, 2}}));
  EXPECT_TRUE(ExtraOwners(1).empty());

  // Each owner's own unlinking takes it out of the record: by one link, and
  // by the whole relation.
  EXPECT_TRUE(Object(1).Unrelate(1, 4));
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 2}}));
  EXPECT_TRUE(Object(2).Unrelate(1));
  EXPECT_TRUE(ExtraOwners(4).empty());
  EXPECT_EQ(Object(4).GetBackRelations(), (TBackStore{{1, 3}}));

  // A back entry that names an owner which no longer lists the target
  // records nothing when a newer owner takes its place.
  Object(4).AddBackRelation(1, 1);
  EXPECT_TRUE(Object(5).Relate(1, 4));
  EXPECT_TRUE(ExtraOwners(4).empty());
  EXPECT_TRUE(log.empty());  // the target heard nothing of the owners' acts
}

TEST_F(ObjectExtraOwnerTest, UnrelateAllFromTargetReachesEveryOwner) {
  EXPECT_TRUE(Object(4).Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs unrelate 3->4 rel=1", "obs unrelate 1->4 rel=1",
                       "obs unrelate 2->4 rel=1"}));
  EXPECT_TRUE(Unlinked());
  for (unsigned int owner : {1u, 2u, 3u}) {
    EXPECT_EQ(Object(owner).GetRelations(), (TRelationStore{{1, {}}}));
  }
}

TEST_F(ObjectExtraOwnerTest, ExtraOwnersOutliveTheNamedOwnersLink) {
  // The named owner lets go: the back entry goes, the others stay recorded
  // and are still reached from the target's end.
  EXPECT_TRUE(Object(3).Unrelate(1, 4));
  EXPECT_TRUE(Object(4).GetBackRelations().empty());
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 1}, {1, 2}}));
  log.clear();
  EXPECT_TRUE(Object(4).Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->4 rel=1", "obs unrelate 2->4 rel=1"}));
  EXPECT_TRUE(Unlinked());
}

TEST_F(ObjectExtraOwnerTest, UnrelateOneLinkFromTargetTakesAnExtraOwner) {
  TDescriptorProbe probe;
  Object(4).AddObserver(probe);
  EXPECT_TRUE(Object(4).Unrelate(1, 1));
  EXPECT_EQ(Object(1).GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 2}}));
  EXPECT_EQ(Object(4).GetBackRelations(), (TBackStore{{1, 3}}));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->4 rel=1"}));
  EXPECT_EQ(probe.seen, (std::vector<const TRelation*>{&a.GetRelation(1)}));

  // That link exists no more; an owner that never listed the target has none.
  log.clear();
  EXPECT_FALSE(Object(4).Unrelate(1, 1));
  EXPECT_FALSE(Object(4).Unrelate(1, 5));
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 2}}));
  EXPECT_TRUE(log.empty());
  Object(4).RemoveObserver(probe);
}

TEST_F(ObjectExtraOwnerTest, RelateFromTargetDetachesItFromEveryOwner) {
  EXPECT_TRUE(Object(4).Relate(1, 5));
  EXPECT_EQ(log, (TLog{"obs unrelate 3->4 rel=1", "obs unrelate 1->4 rel=1",
                       "obs unrelate 2->4 rel=1", "obs relate 5->4 rel=1"}));
  EXPECT_EQ(Object(5).GetRelations(), (TRelationStore{{1, {4}}}));
  EXPECT_EQ(Object(4).GetBackRelations(), (TBackStore{{1, 5}}));
  EXPECT_TRUE(ExtraOwners(4).empty());

  // Relating to an extra owner makes it the only owner, at the end of its
  // list.
  ASSERT_TRUE(Object(1).Relate(1, 4));  // records 5
  log.clear();
  EXPECT_TRUE(Object(4).Relate(1, 5));
  EXPECT_EQ(log, (TLog{"obs unrelate 1->4 rel=1", "obs unrelate 5->4 rel=1",
                       "obs relate 5->4 rel=1"}));
  EXPECT_EQ(Object(1).GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_EQ(Object(5).GetRelations(), (TRelationStore{{1, {4}}}));
  EXPECT_TRUE(ExtraOwners(4).empty());
}

TEST_F(ObjectExtraOwnerTest, ForgottenExtraOwnerIsRecalledAndForgottenAgain) {
  world.ForgetObject(1);
  log.clear();
  EXPECT_TRUE(Object(4).Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs unrelate 3->4 rel=1", "obs recall 1",
                       "obs unrelate 1->4 rel=1", "obs forget 1",
                       "obs unrelate 2->4 rel=1"}));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(IsForgotten(1));
  EXPECT_TRUE(ExtraOwners(4).empty());
}

TEST_F(ObjectExtraOwnerTest, OwnersTheWorldCannotYieldAreSkippedSilently) {
  world.ForgetObject(1);
  Object(2).RemoveRelation(1, 4);  // no longer lists the target
  a.failing = true;                // 1 cannot be rebuilt
  log.clear();
  EXPECT_TRUE(Object(4).Unrelate(1));
  a.failing = false;
  EXPECT_EQ(log, (TLog{"obs unrelate 3->4 rel=1"}));
  EXPECT_TRUE(ExtraOwners(4).empty());
  EXPECT_TRUE(IsForgotten(1));
  EXPECT_EQ(keeper.Relations(1), (TRelationStore{{1, {4}}}));
}

TEST_F(ObjectExtraOwnerTest, RecordSurvivesForgettingAndRecallingTheTarget) {
  world.ForgetObject(4);
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 1}, {1, 2}}));
  TObject* recalled = world.RecallObject(4);
  ASSERT_NE(recalled, nullptr);
  EXPECT_EQ(ExtraOwners(4), (TOwners{{1, 1}, {1, 2}}));
  recalled->AddObserver(obs);
  log.clear();
  EXPECT_TRUE(recalled->Unrelate(1));
  EXPECT_EQ(log, (TLog{"obs unrelate 3->4 rel=1", "obs unrelate 1->4 rel=1",
                       "obs unrelate 2->4 rel=1"}));
  EXPECT_TRUE(Unlinked());
}

TEST_F(ObjectExtraOwnerTest, SetExtraOwnersReplacesTheRecordRaw) {
  // Any target ID, live or not; nobody is told. The pairs come back in
  // ascending relation ID, in the given order within one relation.
  world.SetExtraOwners(77, {{3, 8}, {1, 9}, {3, 6}, {1, 2}});
  EXPECT_EQ(ExtraOwners(77), (TOwners{{1, 9}, {1, 2}, {3, 8}, {3, 6}}));
  world.SetExtraOwners(77, {});
  EXPECT_TRUE(ExtraOwners(77).empty());

  // A record put back this way is what the target's end reaches.
  const TOwners captured = ExtraOwners(4);
  world.SetExtraOwners(4, {});
  world.SetExtraOwners(4, captured);
  EXPECT_EQ(ExtraOwners(4), captured);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(Object(4).Unrelate(1));
  EXPECT_EQ(log.size(), 3u);
  EXPECT_TRUE(Unlinked());
}

TEST_F(ObjectRelationTest, ObjectMayBeRelatedToItself) {
  a.AddRelation(1, "r", TRelation::Many, TRelation::Aggregation);
  TSample& o = Make(a);  // 1
  o.AddObserver(obs);

  EXPECT_TRUE(o.Relate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {1}}}));
  EXPECT_EQ(o.GetBackRelations(), (TBackStore{{1, 1}}));
  EXPECT_FALSE(o.Relate(1, 1));
  EXPECT_TRUE(o.Unrelate(1, 1));
  EXPECT_EQ(o.GetRelations(), (TRelationStore{{1, {}}}));
  EXPECT_TRUE(o.GetBackRelations().empty());

  EXPECT_TRUE(o.Relate(1, 1));
  EXPECT_TRUE(o.Unrelate(1));
  EXPECT_TRUE(o.GetRelations().empty());
  EXPECT_TRUE(o.GetBackRelations().empty());
  EXPECT_EQ(log, (TLog{"obs relate 1->1 rel=1", "obs unrelate 1->1 rel=1",
                       "obs relate 1->1 rel=1", "obs unrelate 1->1 rel=1"}));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
