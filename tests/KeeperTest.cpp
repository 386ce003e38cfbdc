// The keeper of forgotten objects: a forgotten object comes back whole, with
// what relation operations and deletions did to it while it was forgotten;
// kept states go with their objects; later observers see the restored
// object; unknown data of another model survives; foreign bytes are dropped;
// the keeper may go before or after its world.
#include <World/MovraWorld.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/Allocation.h"
#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// Class A composes B objects under 1 (Many) and links one under 2 (One
// aggregation); B declares both as back relations (AddPartsAndBuddy).
enum : unsigned int { kParts = 1, kBuddy = 2 };
enum : unsigned int { kClassA = 1, kClassB = 2 };

class KeeperTest : public ::testing::Test {
 public:
  KeeperTest() : classA(kClassA, "A"), classB(kClassB, "B"), recorder(log) {
    AddPartsAndBuddy(classA, classB);
    meta.AddClass(classA);
    meta.AddClass(classB);
    world = std::make_unique<TWorld>(1, meta);
    world->AddObserver(recorder);
    keeper = std::make_unique<TObjectKeeper>(*world);
  }

  TSample* Make(unsigned int classID, unsigned int objectID) {
    return static_cast<TSample*>(world->CreateObject(classID, objectID));
  }
  TSample* Object(unsigned int objectID) const {
    return static_cast<TSample*>(world->GetObjectByID(objectID));
  }
  TSample* Recall(unsigned int objectID) {
    return static_cast<TSample*>(world->RecallObject(objectID));
  }
  bool Forgotten(unsigned int objectID) const {
    return world->GetForgottenObjects().count(objectID) != 0;
  }
  TRelationStore Relations(unsigned int objectID) const {
    return Object(objectID)->GetRelations();
  }
  TBackStore Backs(unsigned int objectID) const {
    return Object(objectID)->GetBackRelations();
  }

  // A value other than the default in every attribute.
  static void Fill(TSample& sample, int seed) {
    sample.d = -0.0 - seed;
    sample.f = 1.5f * static_cast<float>(seed);
    sample.l = -7 * seed;
    sample.s = static_cast<short>(300 + seed);
    sample.i = 123456 + seed;
    sample.c = static_cast<char>('a' + seed % 26);
    const std::string text = "object " + std::to_string(seed);
    std::strcpy(sample.text, text.c_str());
    for (std::size_t k = 0; k < text.size(); ++k) {
      sample.wide[k] = static_cast<unsigned short>(0x4E00 + text[k]);
    }
    sample.when.tm_year = 100 + seed;
    sample.when.tm_mday = 1 + seed % 28;
    sample.when.tm_isdst = -1;
  }

  TSampleMetaWorld meta;
  TSampleClass classA;
  TSampleClass classB;
  std::vector<std::string> log;
  TRecorder recorder;
  std::unique_ptr<TWorld> world;
  std::unique_ptr<TObjectKeeper> keeper;
};

TEST_F(KeeperTest, ForgottenObjectsComeBackWithEveryKindAndBothStores) {
  TSample* a = Make(kClassA, 1);
  TSample* p = Make(kClassB, 2);
  Make(kClassB, 3);
  Fill(*a, 1);
  Fill(*p, 2);
  ASSERT_TRUE(a->Relate(kParts, 2));
  ASSERT_TRUE(a->Relate(kParts, 3));
  ASSERT_TRUE(a->Relate(kBuddy, 3));
  const std::string ownerBefore = CaptureOf(*a);
  const std::string partBefore = CaptureOf(*p);
  const TRelationStore ownerLinks = Relations(1);
  const TBackStore partLinks = Backs(2);

  world->ForgetObject(1);
  world->ForgetObject(2);
  EXPECT_EQ(keeper->GetCount(), 2u);
  EXPECT_EQ(keeper->GetBytes(), ownerBefore.size() + partBefore.size());
  const char* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(keeper->Find(2, data, size));
  EXPECT_EQ(std::string(data, size), partBefore);
  EXPECT_FALSE(keeper->Find(3, data, size));  // live: nothing kept

  TSample* part = Recall(2);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->d, -2.0);
  EXPECT_EQ(part->f, 3.0f);
  EXPECT_EQ(part->l, -14);
  EXPECT_EQ(part->s, 302);
  EXPECT_EQ(part->i, 123458);
  EXPECT_EQ(part->c, 'c');
  EXPECT_STREQ(part->text, "object 2");
  EXPECT_EQ(part->wide[0], 0x4E00 + 'o');
  EXPECT_EQ(part->when.tm_year, 102);
  EXPECT_EQ(part->when.tm_isdst, -1);
  EXPECT_EQ(Backs(2), partLinks);
  EXPECT_EQ(CaptureOf(*part), partBefore);
  EXPECT_EQ(keeper->GetCount(), 1u);
  EXPECT_EQ(keeper->GetBytes(), ownerBefore.size());

  ASSERT_NE(Recall(1), nullptr);
  EXPECT_EQ(Relations(1), ownerLinks);
  EXPECT_EQ(CaptureOf(*Object(1)), ownerBefore);
  EXPECT_EQ(keeper->GetCount(), 0u);
  EXPECT_EQ(keeper->GetBytes(), 0u);
  EXPECT_EQ(keeper->GetRefusedCount(), 0u);
}

// Without a keeper the recalled composite lists none of its parts, so
// deleting it leaves them live, naming a deleted owner.
TEST_F(KeeperTest, CompositeForgottenAndRecalledStillCascadesToItsParts) {
  Make(kClassA, 1);
  Make(kClassB, 2);
  Make(kClassB, 3);
  ASSERT_TRUE(Object(1)->Relate(kParts, 2));
  ASSERT_TRUE(Object(3)->Relate(kParts, 1));  // from the target's end
  world->ForgetObject(1);
  ASSERT_NE(Recall(1), nullptr);
  log.clear();
  world->DeleteObject(1);
  EXPECT_EQ(log, (std::vector<std::string>{"obs delete 1", "obs delete 2",
                                           "obs delete 3"}));
  EXPECT_EQ(world->GetObjectCount(), 0u);
  EXPECT_TRUE(world->GetForgottenObjects().empty());
}

// Relation operations and deletions recall a forgotten end, change it and
// forget it again: the change is in its state.
TEST_F(KeeperTest, RelationOperationsOnForgottenEndsSurvive) {
  Make(kClassA, 1);
  Make(kClassA, 2);
  Make(kClassB, 3);
  Make(kClassB, 4);
  Fill(*Object(3), 3);
  world->ForgetObject(3);
  world->ForgetObject(2);

  // From the owner's end to a forgotten target, and from a target's end to a
  // forgotten owner.
  ASSERT_TRUE(Object(1)->Relate(kParts, 3));
  ASSERT_TRUE(Object(4)->Relate(kBuddy, 2));
  EXPECT_TRUE(Forgotten(3) && Forgotten(2));
  ASSERT_NE(Recall(3), nullptr);
  EXPECT_EQ(Backs(3), (TBackStore{{kParts, 1}}));
  EXPECT_STREQ(Object(3)->text, "object 3");  // and the rest with it
  ASSERT_NE(Recall(2), nullptr);
  EXPECT_EQ(Relations(2), (TRelationStore{{kBuddy, {4}}}));

  // A One relation replacing its forgotten target, then unrelating it.
  ASSERT_TRUE(Object(2)->Relate(kBuddy, 3));
  world->ForgetObject(4);
  world->ForgetObject(3);
  ASSERT_NE(Recall(4), nullptr);
  EXPECT_TRUE(Backs(4).empty());  // replaced while forgotten
  world->ForgetObject(4);
  ASSERT_TRUE(Object(2)->Unrelate(kBuddy, 3));
  ASSERT_NE(Recall(3), nullptr);
  EXPECT_EQ(Backs(3), (TBackStore{{kParts, 1}}));
  world->ForgetObject(3);

  // Deleting the live owner deletes its forgotten part too: with a keeper,
  // forgetting is memory management, and the keeper drops its state.
  world->DeleteObject(1);
  EXPECT_FALSE(Forgotten(3));
  EXPECT_EQ(Recall(3), nullptr);
  const char* data;
  std::size_t size;
  EXPECT_FALSE(keeper->Find(3, data, size));
}

// Deletion, clearing, destruction and a new object under a used ID each
// drop what was kept, and no state reaches an object built afterwards.
// A class whose factory puts links into every instance it builds, as a host
// that fills the stores itself may.
class TPrefilledClass : public TSampleClass {
 public:
  using TSampleClass::TSampleClass;
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    auto* sample =
        static_cast<TSample*>(TSampleClass::InstantiateObject(world, objectID));
    sample->AddRelation(kParts, 98);
    sample->AddBackRelation(kBuddy, 99);
    return sample;
  }
};

TEST_F(KeeperTest, RecalledObjectGetsTheStoresItWasForgottenWithEvenEmpty) {
  TPrefilledClass prefilled(3, "Prefilled");
  meta.AddClass(prefilled);
  TSample* emptied = Make(3, 10);
  TSample* linked = Make(3, 11);
  emptied->RemoveRelation(kParts);
  emptied->RemoveBackRelation(kBuddy);
  linked->AddRelation(kBuddy, 12);
  const TRelationStore linkedLinks = Relations(11);
  world->ForgetObject(10);
  world->ForgetObject(11);

  ASSERT_NE(Recall(10), nullptr);
  EXPECT_EQ(Relations(10), TRelationStore());
  EXPECT_EQ(Backs(10), TBackStore());
  ASSERT_NE(Recall(11), nullptr);
  EXPECT_EQ(Relations(11), linkedLinks);
  EXPECT_EQ(Backs(11), (TBackStore{{kBuddy, 99}}));
  // The objects go before their class does.
  world->DeleteObject(10);
  world->DeleteObject(11);
}

TEST_F(KeeperTest, StatesGoWithTheirObjects) {
  struct {
    const char* name;
    // Ends what was kept; returns the IDs whose objects must now be new.
    std::vector<unsigned int> (*end)(KeeperTest&, const std::string& state);
    std::size_t kept;  // states left
  } cases[] = {
      {"DeleteObject",
       [](KeeperTest& t, const std::string& state) {
         // A live object that was given bytes to be forgotten with.
         t.keeper->Keep(3, state.data(), state.size());
         t.world->DeleteObject(3);
         EXPECT_NE(t.Make(kClassB, 3), nullptr);
         return std::vector<unsigned int>{3};
       },
       2},
      {"DeleteAllObjects",
       [](KeeperTest& t, const std::string&) {
         t.world->DeleteAllObjects();
         EXPECT_EQ(t.keeper->GetCount(), 0u);
         for (int k = 0; k < 3; ++k) t.world->CreateObject(kClassB);
         return std::vector<unsigned int>{1, 2, 3};
       },
       0},
      {"CreateObject under an ID that was kept for",
       [](KeeperTest& t, const std::string& state) {
         t.keeper->Keep(7, state.data(), state.size());
         EXPECT_NE(t.Make(kClassB, 7), nullptr);
         return std::vector<unsigned int>{7};
       },
       2},
      {"destruction of the world",
       [](KeeperTest& t, const std::string&) {
         t.world.reset();
         EXPECT_EQ(t.keeper->GetWorld(), nullptr);
         return std::vector<unsigned int>{};
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    world = std::make_unique<TWorld>(1, meta);
    keeper = std::make_unique<TObjectKeeper>(*world);
    for (unsigned int id : {1u, 2u, 3u}) Fill(*Make(kClassB, id), id);
    const std::string state = CaptureOf(*Object(1));
    world->ForgetObject(1);
    world->ForgetObject(2);
    ASSERT_EQ(keeper->GetCount(), 2u);
    const std::vector<unsigned int> fresh = c.end(*this, state);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(keeper->GetCount(), c.kept);
    if (c.kept == 0) {
      EXPECT_EQ(keeper->GetBytes(), 0u);
    }
    for (unsigned int id : fresh) {
      SCOPED_TRACE(id);
      ASSERT_NE(Object(id), nullptr);
      world->ForgetObject(id);
      ASSERT_NE(Recall(id), nullptr);
      EXPECT_EQ(CaptureOf(*Object(id)), CaptureOf(TSample(*world, id, classB)));
    }
  }
}

TEST_F(KeeperTest, StandsFirstSoLaterObserversSeeTheWholeObject) {
  EXPECT_EQ(world->GetAllObservers(),
            (std::vector<IWorldObserver*>{keeper.get(), &recorder}));
  std::vector<std::string> seen;
  TRecorder later(log, "later");
  world->AddObserver(later);
  const auto look = [&](const std::string& event, TObject& object) {
    auto& sample = static_cast<TSample&>(object);
    if (event == "recall") {
      seen.push_back(std::string(sample.text) + " " +
                     std::to_string(sample.GetBackRelations().size()));
    }
  };
  recorder.hook = look;
  later.hook = look;
  Make(kClassA, 1);
  std::strcpy(Make(kClassB, 2)->text, "whole");
  ASSERT_TRUE(Object(1)->Relate(kParts, 2));
  world->ForgetObject(2);
  ASSERT_NE(Recall(2), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"whole 1", "whole 1"}));
  world->RemoveObserver(later);

  // A copy of the world shares the observer list; the keeper ignores it.
  TWorld copy(*world);
  copy.ForgetObject(2);
  EXPECT_EQ(keeper->GetCount(), 0u);
}

// Throws from OnForgetObject while armed.
class TForgetRefuser : public TWorldObserver {
 public:
  void OnForgetObject(TWorld&, TObject&) override {
    if (armed) throw std::runtime_error("kept live");
  }
  bool armed = false;
};

// A forgetting cut short after the keeper captured the object (an observer
// behind it throws, an allocation fails) leaves the object live: what is
// written to it then survives its next forgetting.
TEST_F(KeeperTest, ForgettingCutShortAfterTheCaptureLosesNoLaterWrite) {
  TForgetRefuser refuser;
  world->AddObserver(refuser);
  Make(kClassB, 1)->WriteInt(kInt, 1);
  refuser.armed = true;
  EXPECT_THROW(world->ForgetObject(1), std::runtime_error);
  refuser.armed = false;
  ASSERT_NE(Object(1), nullptr);
  Object(1)->WriteInt(kInt, 2);
  world->ForgetObject(1);
  ASSERT_NE(Recall(1), nullptr);
  EXPECT_EQ(Object(1)->i, 2);
  world->RemoveObserver(refuser);

  // Every allocation of a forgetting in turn fails (the recorder behind the
  // keeper allocates for its log, the world for its record).
  bool completed = false;
  long failures = 0;
  for (long n = 1; !completed && n < 10000; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    Make(kClassB, 2)->WriteInt(kInt, 1);
    std::vector<std::string>().swap(log);  // its next line allocates
    bool thrown = false;
    Testing::allocationCountdown = n;
    try {
      world->ForgetObject(2);
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    completed = Testing::allocationCountdown > 0;
    Testing::allocationCountdown = 0;
    if (thrown && Object(2) != nullptr) {
      ++failures;
      Object(2)->WriteInt(kInt, 3);
      world->ForgetObject(2);
    }
    ASSERT_NE(Recall(2), nullptr);
    EXPECT_EQ(Object(2)->i, thrown ? 3 : 1);
    world->DeleteObject(2);
  }
  EXPECT_TRUE(completed);
  if (Testing::InjectsAllocationFailures()) {
    EXPECT_GT(failures, 0);
  }
}

// Two versions of class 1: the newer one has an attribute the older lacks.
// The older model's program recalls, changes and forgets an object that the
// newer one stored; the newer one still finds its attribute.
class TNewer : public TObject {
 public:
  TNewer(TWorld& owner, unsigned int objectID, const TClass& newerClass)
      : TObject(owner, objectID), cls(newerClass) {}
  const TClass& GetClass() const override { return cls; }
  using TObject::GetRelations;
  int count = 0;
  char note[12] = {};
  int tail = 0;  // right behind the note

 private:
  const TClass& cls;
};

class TNewerClass : public TClass {
 public:
  TNewerClass() : TClass(kClassA, "A") {
    AddAttribute(kInt, "count", TIntType::GetSingleton(), &TNewer::count);
    AddAttribute(40, "note", TStringType::GetSingleton(), &TNewer::note);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TNewer(world, objectID, *this);
  }
};

TEST_F(KeeperTest, UnknownDataOfANewerModelSurvivesAnOlderOne) {
  TNewerClass newerClass;
  TSampleMetaWorld newerMeta;
  newerMeta.AddClass(newerClass);
  TWorld newerWorld(2, newerMeta);
  TObjectKeeper newerKeeper(newerWorld);
  auto* stored = static_cast<TNewer*>(newerWorld.CreateObject(kClassA, 5));
  stored->count = 3;
  std::strcpy(stored->note, "from newer");
  newerWorld.ForgetObject(5);
  const char* data;
  std::size_t size;
  ASSERT_TRUE(newerKeeper.Find(5, data, size));
  const std::string newerState(data, size);

  // The older program: class 1 without attribute 40. It changes the object,
  // and a relation operation recalls and forgets it once more.
  ASSERT_TRUE(world->CreateForgottenObject(kClassA, 5));
  keeper->Keep(5, newerState.data(), newerState.size());
  TSample* older = Recall(5);
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->i, 3);
  older->i = 4;
  world->ForgetObject(5);
  ASSERT_NE(Make(kClassB, 6), nullptr);
  ASSERT_TRUE(Object(6)->Relate(kParts, 5));
  ASSERT_TRUE(keeper->Find(5, data, size));
  const std::string olderState(data, size);

  // Back in the newer program, everything is there.
  newerKeeper.Keep(5, olderState.data(), olderState.size());
  auto* back = static_cast<TNewer*>(newerWorld.RecallObject(5));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 4);
  EXPECT_STREQ(back->note, "from newer");
  EXPECT_EQ(back->GetRelations(), (TRelationStore{{kParts, {6}}}));

  // The unknown data is kept while the object is live and goes with it.
  ASSERT_NE(Recall(5), nullptr);
  ASSERT_TRUE(keeper->FindUnknown(5, data, size));
  const std::string unknown(data, size);
  world->DeleteObject(5);
  EXPECT_FALSE(keeper->FindUnknown(5, data, size));
  ASSERT_NE(Make(kClassA, 5), nullptr);
  world->ForgetObject(5);
  ASSERT_TRUE(keeper->Find(5, data, size));
  TObjectState::TContents contents;
  ASSERT_TRUE(TObjectState::Decode(data, size, contents));
  for (const TObjectState::TValue& value : contents.attributes) {
    EXPECT_NE(value.attributeID, 40u);
  }

  // Given by hand to a live object, unknown data goes with it too; an ID
  // that is not live takes none.
  keeper->KeepUnknown(5, unknown.data(), unknown.size());
  EXPECT_FALSE(keeper->FindUnknown(5, data, size));
  ASSERT_NE(Recall(5), nullptr);
  keeper->KeepUnknown(5, unknown.data(), unknown.size());
  world->ForgetObject(5);
  ASSERT_TRUE(keeper->Find(5, data, size));
  ASSERT_TRUE(TObjectState::Decode(data, size, contents));
  EXPECT_EQ(contents.attributes.back().attributeID, 40u);
}

// The keeper restores its own captures without checking them again, as long
// as the class has not changed since; a class that has gained an attribute
// meanwhile gets the captured values too, and a text member (of known
// capacity) that held no terminator is not written past its end.
TEST_F(KeeperTest, OwnCapturesRestoreWhatFitsAfterTheClassChanged) {
  TNewerClass newerClass;
  TSampleMetaWorld newerMeta;
  newerMeta.AddClass(newerClass);
  TWorld newerWorld(2, newerMeta);
  TObjectKeeper newerKeeper(newerWorld);
  auto* stored = static_cast<TNewer*>(newerWorld.CreateObject(kClassA, 1));
  stored->count = 3;
  std::memset(stored->note, 'x', sizeof stored->note);  // no terminator
  stored->tail = 9;
  newerWorld.ForgetObject(1);
  auto* back = static_cast<TNewer*>(newerWorld.RecallObject(1));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->note, "");  // skipped: it does not fit with its end
  EXPECT_EQ(back->tail, 0);      // not written over either
  EXPECT_EQ(back->count, 3);

  std::strcpy(back->note, "fits");
  back->tail = 5;
  newerWorld.ForgetObject(1);
  newerClass.AddAttribute(41, "tail", TIntType::GetSingleton(), &TNewer::tail);
  back = static_cast<TNewer*>(newerWorld.RecallObject(1));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->note, "fits");
  EXPECT_EQ(back->count, 3);
  EXPECT_EQ(back->tail, 0);  // not in the state: the factory's value
  EXPECT_EQ(newerKeeper.GetRefusedCount(), 0u);
}

// Bytes given through Keep that do not restore into the recalled object are
// dropped; the object keeps what its factory gave it.
TEST_F(KeeperTest, KeptBytesThatDoNotRestoreAreDropped) {
  TSample* b = Make(kClassB, 1);
  Fill(*b, 1);
  const std::string ofClassB = CaptureOf(*b);
  const std::string ofClassA = CaptureOf(TSample(*world, 1, classA));
  const std::string cases[] = {"", "not a state", ofClassB,
                               ofClassA.substr(0, ofClassA.size() - 1),
                               ofClassA + '\0'};
  std::size_t refused = 0;
  unsigned int id = 10;
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(world->CreateForgottenObject(kClassA, id));
    keeper->Keep(id, bytes.data(), bytes.size());
    TSample* recalled = Recall(id);
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(CaptureOf(*recalled), CaptureOf(TSample(*world, id, classA)));
    EXPECT_EQ(keeper->GetCount(), 0u);
    EXPECT_EQ(keeper->GetRefusedCount(), ++refused);
    ++id;
  }
}

TEST_F(KeeperTest, KeeperMayGoBeforeOrAfterItsWorld) {
  Fill(*Make(kClassB, 1), 1);
  world->ForgetObject(1);
  keeper.reset();
  EXPECT_EQ(world->GetAllObservers(),
            (std::vector<IWorldObserver*>{&recorder}));
  ASSERT_NE(Recall(1), nullptr);  // comes back as its factory builds it
  EXPECT_EQ(Object(1)->i, 0);

  keeper = std::make_unique<TObjectKeeper>(*world);
  world->ForgetObject(1);
  world.reset();  // the keeper lets go and touches the world no more
  EXPECT_EQ(keeper->GetWorld(), nullptr);
  EXPECT_EQ(keeper->GetCount(), 0u);
  keeper.reset();
}

TEST_F(KeeperTest, SecondKeeperOfOneWorldIsNotAttached) {
  EXPECT_EQ(world->GetKeeper(), keeper.get());
  Fill(*Make(kClassB, 1), 1);
  const std::vector<IWorldObserver*> observers = world->GetAllObservers();
  {
    TObjectKeeper second(*world);
    EXPECT_EQ(second.GetWorld(), nullptr);
    EXPECT_EQ(world->GetAllObservers(), observers);
    EXPECT_EQ(world->GetKeeper(), keeper.get());
    world->ForgetObject(1);
    EXPECT_EQ(second.GetCount(), 0u);
    EXPECT_EQ(keeper->GetCount(), 1u);
  }  // its end leaves the first in place
  EXPECT_EQ(world->GetKeeper(), keeper.get());
  EXPECT_EQ(Recall(1)->i, 123457);

  // Once the first is gone, a keeper is attached again.
  keeper.reset();
  EXPECT_EQ(world->GetKeeper(), nullptr);
  keeper = std::make_unique<TObjectKeeper>(*world);
  EXPECT_EQ(keeper->GetWorld(), world.get());
  EXPECT_EQ(world->GetKeeper(), keeper.get());
}

// Enough states, large ones among them, to fill chunks, leave holes and
// make the keeper rebuild its table while objects come and go.
TEST_F(KeeperTest, ManyAndLargeStatesComeBackWhole) {
  // Two owners: one with a sixth of the parts (a state of 3 KB, more than
  // the first chunk holds), one with the rest (17 KB, more than a chunk).
  const unsigned int owners = 2;
  const unsigned int last = owners + 10000;
  const auto ownerOf = [](unsigned int part) {
    return part % 6 == 0 ? 1u : 2u;
  };
  for (unsigned int id = 1; id <= owners; ++id) Make(kClassA, id);
  for (unsigned int id = owners + 1; id <= last; ++id) {
    Fill(*Make(kClassB, id), static_cast<int>(id));
    ASSERT_TRUE(Object(ownerOf(id))->Relate(kParts, id));
  }
  std::vector<TRelationStore> owned;
  for (unsigned int id = 1; id <= owners; ++id) owned.push_back(Relations(id));
  std::vector<int> changes(last + 1, 0);
  for (unsigned int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (unsigned int id = 1; id <= last; ++id) world->ForgetObject(id);
    EXPECT_EQ(keeper->GetCount(), last);
    // Every other part comes back, changes and goes again, twice.
    for (unsigned int id = owners + 1 + round; id <= last; id += 2) {
      for (int twice = 0; twice < 2; ++twice) {
        Recall(id)->i += 1;
        ++changes[id];
        world->ForgetObject(id);
      }
    }
    std::size_t bytes = 0;
    for (unsigned int id = 1; id <= last; ++id) {
      const char* data;
      std::size_t size;
      ASSERT_TRUE(keeper->Find(id, data, size));
      bytes += size;
    }
    EXPECT_EQ(keeper->GetBytes(), bytes);
    for (unsigned int id = last; id >= 1; --id) {
      TSample* object = Recall(id);
      ASSERT_NE(object, nullptr) << id;
      if (id <= owners) {
        EXPECT_EQ(object->GetRelations(), owned[id - 1]);
        continue;
      }
      const int seed = static_cast<int>(id);
      ASSERT_EQ(object->i, 123456 + seed + changes[id]) << id;
      ASSERT_STREQ(object->text, ("object " + std::to_string(seed)).c_str());
      ASSERT_EQ(object->GetBackRelations(), (TBackStore{{kParts, ownerOf(id)}}))
          << id;
    }
    EXPECT_EQ(keeper->GetCount(), 0u);
  }
}

// Object IDs chosen by the host may crowd the keeper's table: every state is
// still found, whatever is dropped around it.
TEST_F(KeeperTest, ScatteredIDsAreFoundWhateverIsDroppedAroundThem) {
  std::mt19937 random(7);
  std::set<unsigned int> ids;
  while (ids.size() < 3000) ids.insert(static_cast<unsigned int>(random()));
  std::vector<unsigned int> order(ids.begin(), ids.end());
  for (unsigned int id : order) {
    ASSERT_NE(Make(kClassB, id), nullptr);
    Object(id)->i = static_cast<int>(id);
    world->ForgetObject(id);
  }
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t k = 0; k < order.size(); ++k) {
    TSample* object = Recall(order[k]);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->i, static_cast<int>(order[k]));
    // Each other one goes again, so the table keeps filling and emptying.
    if (k % 2 == 0) world->ForgetObject(order[k]);
  }
  EXPECT_EQ(keeper->GetCount(), order.size() / 2);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
