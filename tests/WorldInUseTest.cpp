// Objects in use: an object that an operation is using, or that observers are
// being told about, is not deleted, forgotten or swapped out from inside the
// notification, and its world is not cleared then; every other object of the
// world stays open to observers, as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

using TLog = std::vector<std::string>;

// The objects of every scene: o (1, class A) composes t (2, class B) under
// relation 1; u (3, B) is unlinked; x (4, B) is forgotten; z (5, A) stands
// apart. The next automatic ID is 6.
enum : unsigned int { kO = 1, kT = 2, kU = 3, kX = 4, kZ = 5, kNext = 6 };

// What an observer tries on an object from inside a notification.
enum TMisuse { kDelete, kForget, kSwap, kClear };

const char* MisuseName(TMisuse misuse) {
  switch (misuse) {
    case kDelete:
      return "delete";
    case kForget:
      return "forget";
    case kSwap:
      return "swap";
    case kClear:
      return "clear";
  }
  return "";
}

// The world's live objects with their stores and the forgotten IDs, as text.
std::string Summary(const TWorld& world) {
  std::ostringstream out;
  for (const auto& entry : world.GetAllObjects()) {
    const auto& sample = *static_cast<const TSample*>(entry.second);
    out << entry.first << ":" << sample.GetClass().GetID() << " i=" << sample.i
        << " [";
    for (const auto& relation : sample.GetAllRelatedIDs()) {
      out << relation.first << ":";
      for (unsigned int id : relation.second) out << id << ",";
    }
    out << "] <";
    for (const auto& back : sample.GetAllBackRelatedIDs()) {
      out << back.first << ":" << back.second << ",";
    }
    out << "> ";
  }
  out << "forgotten";
  for (const auto& entry : world.GetForgottenObjects()) {
    out << " " << entry.first;
  }
  return out.str();
}

class WorldInUseTest : public testing::Test {
 protected:
  WorldInUseTest() {
    a.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
    b.AddBackRelation(1, "parts", TRelation::Many, TRelation::Composition);
    meta.AddClass(a);
    meta.AddClass(b);
  }

  // A world holding the scene's objects, each watched by `first` and
  // `second`, the world watched by both and by `wide` for every object.
  std::unique_ptr<TWorld> NewScene() {
    auto world = std::make_unique<TWorld>(1, meta);
    for (unsigned int classID : {1u, 2u, 2u, 2u, 1u}) {
      world->CreateObject(classID);
    }
    EXPECT_TRUE(world->GetObjectByID(kO)->Relate(1, kT));
    world->ForgetObject(kX);
    for (const auto& entry : world->GetAllObjects()) {
      entry.second->AddObserver(first);
      entry.second->AddObserver(second);
    }
    world->AddObserver(first);
    world->AddObserver(second);
    world->AddObjectObserver(wide);
    world->AddObjectObserver(second);
    return world;
  }

  // Runs `trigger` on a new scene, with `first` (or `wide`) carrying `hook`
  // from the first notification of `event` about `subject` on; gives the
  // log, what the scene ends as and what it printed.
  struct TOutcome {
    TLog log;
    std::string summary;
    std::string printed;
  };
  TOutcome Run(const std::function<void(TWorld&)>& trigger, bool onWide,
               const std::string& event, unsigned int subject,
               const std::function<void(TWorld&)>& hook) {
    std::unique_ptr<TWorld> world = NewScene();
    log.clear();
    bool done = false;
    TRecorder& carrier = onWide ? wide : first;
    carrier.hook = [&](const std::string& told, TObject& object) {
      if (done || !hook || told != event || object.GetID() != subject) return;
      done = true;
      hook(*world);
    };
    testing::internal::CaptureStdout();
    trigger(*world);
    TOutcome outcome{log, Summary(*world),
                     testing::internal::GetCapturedStdout()};
    carrier.hook = nullptr;
    EXPECT_TRUE(done || !hook) << "the notification never came";
    return outcome;
  }

  TLog log;
  TRecorder first{log, "first"};
  TRecorder second{log, "second"};
  TRecorder wide{log, "wide"};
  TSampleMetaWorld meta;
  TSampleClass a{1, "A"};
  TSampleClass b{2, "B"};
};

// One notification: what sets it off, which notification the misuse comes
// from (the event, about the object `subject`, told to `first` or to the
// world-wide `wide`), and the object it is aimed at.
struct TNotification {
  const char* name;
  std::function<void(TWorld&)> trigger;
  bool onWide;
  const char* event;
  unsigned int subject;
  unsigned int victim;
};

TSample& Of(TWorld& world, unsigned int objectID) {
  return *static_cast<TSample*>(world.GetObjectByID(objectID));
}

const std::vector<TNotification>& Notifications() {
  static const std::vector<TNotification> cases = {
      {"OwnObserverOfAWrite", [](TWorld& w) { Of(w, kT).WriteInt(kInt, 5); },
       false, "write", kT, kT},
      {"WorldWideObserverOfAWrite",
       [](TWorld& w) { Of(w, kT).WriteInt(kInt, 5); }, true, "write", kT, kT},
      {"RelateTheActingOwner",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Relate(1, kU)); }, false, "relate",
       kO, kO},
      {"RelateTheTarget",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Relate(1, kU)); }, false, "relate",
       kO, kU},
      {"RelateFromTheTargetTheOwner",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kU).Relate(1, kO)); }, false, "relate",
       kO, kO},
      {"RelateFromTheTargetTheActingTarget",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kU).Relate(1, kO)); }, false, "relate",
       kO, kU},
      {"UnrelateTheOwner",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Unrelate(1, kT)); }, false,
       "unrelate", kO, kO},
      {"UnrelateTheTarget",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Unrelate(1, kT)); }, false,
       "unrelate", kO, kT},
      {"UnrelateAllTheTarget",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Unrelate(1)); }, false, "unrelate",
       kO, kT},
      // The acting object while the world recalls the other end for it.
      {"RecallOfARelatedObjectTheActingOwner",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Relate(1, kX)); }, false, "recall",
       kX, kO},
      {"RecallOfARelatedObjectTheRecalled",
       [](TWorld& w) { EXPECT_TRUE(Of(w, kO).Relate(1, kX)); }, false, "recall",
       kX, kX},
      {"CreateObject", [](TWorld& w) { EXPECT_NE(w.CreateObject(2), nullptr); },
       false, "create", kNext, kNext},
      {"RecallObject",
       [](TWorld& w) { EXPECT_NE(w.RecallObject(kX), nullptr); }, false,
       "recall", kX, kX},
      {"ForgetObject", [](TWorld& w) { w.ForgetObject(kU); }, false, "forget",
       kU, kU},
      {"DeleteObjectTheDeleted", [](TWorld& w) { w.DeleteObject(kU); }, false,
       "delete", kU, kU},
      {"DeleteObjectUnlinkingTheOwner", [](TWorld& w) { w.DeleteObject(kT); },
       false, "unrelate", kO, kO},
      {"DeleteObjectUnlinkingTheDeleted", [](TWorld& w) { w.DeleteObject(kT); },
       false, "unrelate", kO, kT},
      {"CascadeThePart", [](TWorld& w) { w.DeleteObject(kO); }, false, "delete",
       kT, kT},
      {"DeleteAllObjectsTheDeleted", [](TWorld& w) { w.DeleteAllObjects(); },
       false, "delete", kO, kO},
      // During a clear every object of the world is left alone.
      {"DeleteAllObjectsALaterObject", [](TWorld& w) { w.DeleteAllObjects(); },
       false, "delete", kO, kZ},
  };
  return cases;
}

TEST_F(WorldInUseTest, ObjectInUseIsNeitherDeletedForgottenSwappedNorCleared) {
  for (const TNotification& c : Notifications()) {
    // What the operation does undisturbed.
    const TOutcome plain = Run(c.trigger, c.onWide, c.event, c.subject, {});
    for (TMisuse misuse : {kDelete, kForget, kSwap, kClear}) {
      SCOPED_TRACE(std::string(c.name) + " " + MisuseName(misuse));
      const TOutcome misused =
          Run(c.trigger, c.onWide, c.event, c.subject, [&](TWorld& world) {
            TObject* victim = world.GetObjectByID(c.victim);
            ASSERT_NE(victim, nullptr);
            const unsigned int count = world.GetObjectCount();
            EXPECT_EQ(victim->IsInUse(), c.victim != kZ);
            switch (misuse) {
              case kDelete:
                world.DeleteObject(c.victim);
                break;
              case kForget:
                world.ForgetObject(c.victim);
                break;
              case kSwap: {
                auto* replacement = new TSample(
                    world, c.victim, c.victim == kO || c.victim == kZ ? a : b);
                // Refused: the caller keeps the instance it offered.
                TObject* back = world.SwapObject(replacement);
                EXPECT_EQ(back, replacement);
                delete back;
                break;
              }
              case kClear:
                world.DeleteAllObjects();
                break;
            }
            EXPECT_EQ(world.GetObjectByID(c.victim), victim);
            EXPECT_EQ(world.GetObjectCount(), count);
          });
      // A refused call did nothing at all: every observer is told what it
      // is told without it, and the scene ends the same.
      EXPECT_EQ(misused.log, plain.log);
      EXPECT_EQ(misused.summary, plain.summary);
      EXPECT_EQ(misused.printed, plain.printed);
    }
  }
}

TEST_F(WorldInUseTest, OtherObjectsStayOpenToObservers) {
  for (const TNotification& c : Notifications()) {
    // A clear leaves every object alone; z takes part in none of the other
    // operations.
    if (std::string(c.name).rfind("DeleteAllObjects", 0) == 0) continue;
    for (TMisuse misuse : {kDelete, kForget}) {
      SCOPED_TRACE(std::string(c.name) + " " + MisuseName(misuse));
      const TOutcome outcome =
          Run(c.trigger, c.onWide, c.event, c.subject, [&](TWorld& world) {
            if (misuse == kDelete) {
              world.DeleteObject(kZ);
            } else {
              world.ForgetObject(kZ);
            }
            EXPECT_EQ(world.GetObjectByID(kZ), nullptr);
          });
      // z's deletion or forgetting shows among the events, told whole.
      const std::string told =
          misuse == kDelete ? "second delete 5" : "second forget 5";
      EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), told), 1);
      EXPECT_EQ(outcome.summary.find("5:1"), std::string::npos);
      const std::string forgotten =
          outcome.summary.substr(outcome.summary.find("forgotten"));
      EXPECT_EQ(forgotten.find(" 5") != std::string::npos, misuse == kForget);
    }
  }
}

TEST_F(WorldInUseTest, CascadeObserverMayDeleteTheOtherObjectsOfTheCascade) {
  // o composes t and u; from the announcement of one, an observer deletes
  // another: each object is announced and destroyed once, the others of
  // the cascade in their order.
  struct TCase {
    unsigned int announced;
    unsigned int deleted;
    TLog deletions;
  };
  const TCase cases[] = {
      {kT, kU, {"first delete 1", "first delete 2", "first delete 3"}},
      {kO, kT, {"first delete 1", "first delete 2", "first delete 3"}},
      {kO, kU, {"first delete 1", "first delete 3", "first delete 2"}},
      // The owner is being deleted already: nothing more happens.
      {kT, kO, {"first delete 1", "first delete 2", "first delete 3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " deletes " +
                 std::to_string(c.deleted));
    const long destroyed = TSample::destroyed;
    const TOutcome outcome = Run(
        [](TWorld& world) {
          ASSERT_TRUE(Of(world, kO).Relate(1, kU));
          world.DeleteObject(kO);
        },
        false, "delete", c.announced,
        [&](TWorld& world) { world.DeleteObject(c.deleted); });
    TLog deletions;
    for (const std::string& line : outcome.log) {
      if (line.rfind("first delete", 0) == 0) deletions.push_back(line);
    }
    EXPECT_EQ(deletions, c.deletions);
    EXPECT_EQ(outcome.summary, "5:1 i=0 [] <> forgotten 4");
    // Every object the scene built is destroyed once.
    EXPECT_EQ(TSample::destroyed - destroyed, 5);
  }
}

TEST_F(WorldInUseTest, PartInUseOutlivesItsDeletedOwner) {
  // While t's write is being told, its owner is deleted: the owner goes,
  // the part stays live, detached, and its write is stored.
  const TOutcome outcome =
      Run([](TWorld& world) { Of(world, kT).WriteInt(kInt, 7); }, false,
          "write", kT, [](TWorld& world) { world.DeleteObject(kO); });
  EXPECT_EQ(outcome.summary,
            "2:2 i=7 [] <> 3:2 i=0 [] <> 5:1 i=0 [] <> forgotten 4");
  EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(),
                       std::string("first delete 1")),
            1);
  EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(),
                       std::string("first delete 2")),
            0);
}

TEST_F(WorldInUseTest, WorldBeingClearedRefusesEveryChangeOfItsObjects) {
  std::unique_ptr<TWorld> world = NewScene();
  const long live = TSample::live;
  std::vector<bool> refused;
  first.hook = [&](const std::string& event, TObject& object) {
    if (event != "delete" || object.GetID() != kO) return;
    TWorld& w = *world;
    refused.push_back(w.CreateObject(1) == nullptr);
    refused.push_back(w.CreateObject(1, 50) == nullptr);
    refused.push_back(!w.CreateForgottenObject(1, 60));
    refused.push_back(w.RecallObject(kX) == nullptr);
    w.DeleteObject(kZ);
    w.ForgetObject(kU);
    refused.push_back(w.GetObjectByID(kZ) != nullptr &&
                      w.GetObjectByID(kU) != nullptr);
    auto* replacement = new TSample(w, kZ, a);
    TObject* back = w.SwapObject(replacement);
    refused.push_back(back == replacement);
    delete back;
  };
  testing::internal::CaptureStdout();
  world->DeleteAllObjects();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeleteAllObjects.\n");
  first.hook = nullptr;
  EXPECT_EQ(refused, std::vector<bool>(6, true));
  EXPECT_EQ(Summary(*world), "forgotten");
  EXPECT_EQ(TSample::live, live - 4);  // each live object destroyed once
  ASSERT_NE(world->CreateObject(1), nullptr);
  EXPECT_EQ(world->GetObjectByID(1)->GetID(), 1u);
}

TEST_F(WorldInUseTest, ObjectsAreInUseOnlyWhileTheyAreUsed) {
  std::unique_ptr<TWorld> world = NewScene();
  for (const auto& entry : world->GetAllObjects()) {
    EXPECT_FALSE(entry.second->IsInUse());
  }
  // Inside nested notifications the mark counts: the object is still in use
  // when the inner one has ended.
  std::vector<bool> inUse;
  bool nested = false;
  first.hook = [&](const std::string& event, TObject& object) {
    if (event != "write" || object.GetID() != kT) return;
    if (!nested) {
      nested = true;
      static_cast<TSample&>(object).WriteShort(kShort, 3);
    }
    inUse.push_back(object.IsInUse());
  };
  Of(*world, kT).WriteInt(kInt, 1);
  first.hook = nullptr;
  EXPECT_EQ(inUse, std::vector<bool>(2, true));
  EXPECT_FALSE(Of(*world, kT).IsInUse());
  // Once it is over, the object can go.
  world->DeleteObject(kT);
  EXPECT_EQ(world->GetObjectByID(kT), nullptr);
}

TEST_F(WorldInUseTest, WorldWideObserverMayChangeTheObjectsOwnList) {
  // While the world's list is walked for a write, the object is in use: an
  // own observer removed then is told no more, the others as before.
  std::unique_ptr<TWorld> world = NewScene();
  TSample& t = Of(*world, kT);
  bool once = false;
  wide.hook = [&](const std::string& event, TObject& object) {
    if (event != "write" || once) return;
    once = true;
    EXPECT_TRUE(object.IsInUse());
    object.RemoveObserver(first);
    object.AddObserver(first);
    object.RemoveObserver(second);
  };
  log.clear();
  t.WriteInt(kInt, 1);
  t.WriteInt(kInt, 2);
  wide.hook = nullptr;
  EXPECT_EQ(log, (TLog{"first write 2 attr=5", "second write 2 attr=5",
                       "wide write 2 attr=5", "second write 2 attr=5",
                       "first write 2 attr=5", "wide write 2 attr=5",
                       "second write 2 attr=5"}));
  EXPECT_FALSE(t.IsInUse());
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
