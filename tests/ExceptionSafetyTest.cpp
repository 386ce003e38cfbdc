// Exceptions thrown by host code (observers, class factories, GetClass,
// method callbacks) pass through the library unchanged and leave the world
// valid: nothing leaks, the registry names no destroyed instance, no instance
// is destroyed twice, and the stores of the objects involved are as before
// the call or as after a step the operation had already announced.
//
// Most cases are table-driven: a scenario is run once to count its
// notifications, then once more for each of them with an observer that
// throws at exactly that notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Allocation.h"
#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// The exception thrown by host code; `point` tells where.
struct TBoom {
  int point;
};

// Countdowns: host code throws when its countdown reaches zero. Zero or
// below means disarmed.
int notificationCountdown = 0;
int notificationCount = 0;  // notifications seen since the last reset
int classCountdown = 0;
int classCalls = 0;
bool factoryThrows = false;

void NotificationPoint() {
  ++notificationCount;
  if (notificationCountdown > 0 && --notificationCountdown == 0) {
    throw TBoom{notificationCount};
  }
}

// Object IDs of the scenarios.
enum : unsigned int { a = 1, a2 = 2, p = 3, q = 4, r = 5, s = 6 };
// Relations: A declares 1 (Many composition) and 2 (One aggregation); B
// declares 1 and 2 as back relations and 3 (Many composition) both ways.
enum : unsigned int { kParts = 1, kBuddy = 2, kSub = 3 };
enum : unsigned int { kClassA = 1, kClassB = 2 };

class TBoomSample : public TSample {
 public:
  TBoomSample(TWorld& owner, unsigned int objectID,
              const TSampleClass& sampleClass)
      : TSample(owner, objectID, sampleClass) {}
  const TClass& GetClass() const override {
    ++classCalls;
    if (classCountdown > 0 && --classCountdown == 0) throw TBoom{classCalls};
    return TSample::GetClass();
  }
  void Boom(const std::vector<const void*>&) { throw TBoom{-2}; }

  using TSample::GetBackRelations;
  using TSample::GetRelations;
};

class TBoomClass : public TSampleClass {
 public:
  TBoomClass(unsigned int classID, const std::string& className)
      : TSampleClass(classID, className) {
    AddMethod(2, "Boom", MethodCallback(&TBoomSample::Boom));
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    ++instantiated;
    if (factoryThrows) throw TBoom{-1};
    return new TBoomSample(world, objectID, *this);
  }
};

// One world with the two classes, a recorder registered with the world and
// with every object made through Make, and the checks of a valid world.
struct TScene {
  TScene() : classA(kClassA, "A"), classB(kClassB, "B"), recorder(log) {
    AddPartsAndBuddy(classA, classB);
    classB.AddRelation(kSub, "sub", TRelation::Many, TRelation::Composition);
    classB.AddBackRelation(kSub, "super", TRelation::Many,
                           TRelation::Composition);
    meta.AddClass(classA);
    meta.AddClass(classB);
    baseline = TSample::live;
    world.reset(new TWorld(1, meta));
    recorder.hook = [](const std::string&, TObject&) { NotificationPoint(); };
    world->AddObserver(recorder);
  }
  ~TScene() {
    world.reset();
    // The world destroyed everything it held: nothing leaked.
    EXPECT_EQ(TSample::live, baseline);
    notificationCountdown = 0;
    classCountdown = 0;
    factoryThrows = false;
  }

  TBoomSample* Make(unsigned int classID, unsigned int objectID) {
    TObject* object = world->CreateObject(classID, objectID);
    EXPECT_NE(object, nullptr);
    object->AddObserver(recorder);
    return Object(objectID);
  }
  TBoomSample* Object(unsigned int objectID) const {
    return static_cast<TBoomSample*>(world->GetObjectByID(objectID));
  }
  void Link(unsigned int owner, unsigned int relation, unsigned int target) {
    ASSERT_TRUE(Object(owner)->Relate(relation, target));
  }
  bool Linked(unsigned int owner, unsigned int relation,
              unsigned int target) const {
    TBoomSample* o = Object(owner);
    TBoomSample* t = Object(target);
    return o != nullptr && t != nullptr &&
           o->HasRelatedObject(relation, target) &&
           t->HasBackRelatedObject(relation, owner);
  }
  std::vector<unsigned int> List(unsigned int owner,
                                 unsigned int relation) const {
    auto& relations = Object(owner)->GetRelations();
    auto it = relations.find(relation);
    return it == relations.end() ? std::vector<unsigned int>() : it->second;
  }
  bool HasEntry(unsigned int owner, unsigned int relation) const {
    return Object(owner)->GetRelations().count(relation) != 0;
  }
  bool HasBack(unsigned int target, unsigned int relation) const {
    return Object(target)->GetBackRelations().count(relation) != 0;
  }
  bool Live(unsigned int objectID) const {
    return world->GetObjectByID(objectID) != nullptr;
  }

  // Whether the world records `owner` as an extra owner of `target`.
  bool Recorded(unsigned int target, unsigned int relation,
                unsigned int owner) const {
    std::vector<std::pair<unsigned int, unsigned int>> owners;
    world->GetExtraOwners(target, owners);
    return std::find(owners.begin(), owners.end(),
                     std::make_pair(relation, owner)) != owners.end();
  }

  // A valid world: every instance alive is filed once (no leak, no
  // destroyed instance in the registry) and reports its own ID and world.
  // With `strictLinks`, the two ends of every link between live objects
  // agree: a target names each owner that lists it, or the world records
  // that owner as an extra owner; every recorded owner lists its target and
  // is not the one the target names.
  void Validate(bool strictLinks) const {
    const auto& objects = world->GetAllObjects();
    EXPECT_EQ(TSample::live - baseline, static_cast<long>(objects.size()));
    std::set<const TObject*> seen;
    for (const auto& entry : objects) {
      ASSERT_NE(entry.second, nullptr);
      EXPECT_TRUE(seen.insert(entry.second).second);
      EXPECT_EQ(entry.second->GetID(), entry.first);
      EXPECT_EQ(&entry.second->GetWorld(), world.get());
    }
    if (!strictLinks) return;
    for (const auto& entry : objects) {
      auto* object = static_cast<TBoomSample*>(entry.second);
      for (const auto& rel : object->GetRelations()) {
        for (unsigned int target : rel.second) {
          if (!Live(target)) continue;
          EXPECT_TRUE(
              Object(target)->HasBackRelatedObject(rel.first, entry.first) ||
              Recorded(target, rel.first, entry.first))
              << entry.first << " lists " << target << " under " << rel.first;
        }
      }
      std::vector<std::pair<unsigned int, unsigned int>> owners;
      world->GetExtraOwners(entry.first, owners);
      for (const auto& owner : owners) {
        EXPECT_FALSE(object->HasBackRelatedObject(owner.first, owner.second))
            << entry.first << " names its extra owner " << owner.second;
        if (!Live(owner.second)) continue;
        EXPECT_TRUE(
            Object(owner.second)->HasRelatedObject(owner.first, entry.first))
            << owner.second << " is recorded for " << entry.first;
      }
      for (const auto& back : object->GetBackRelations()) {
        ASSERT_TRUE(Live(back.second))
            << entry.first << " names " << back.second;
        EXPECT_TRUE(
            Object(back.second)->HasRelatedObject(back.first, entry.first))
            << entry.first << " names " << back.second;
      }
    }
  }

  TSampleMetaWorld meta;
  TBoomClass classA;
  TBoomClass classB;
  std::vector<std::string> log;
  TRecorder recorder;
  std::unique_ptr<TWorld> world;
  // Set by the scenarios that keep forgotten objects whole; it outlives the
  // world.
  std::unique_ptr<TObjectKeeper> keeper;
  long baseline = 0;
};

// Runs `op` on a fresh scene built by `setup` once without throwing to count
// its notifications, then once for each notification k with an observer
// throwing there; `check` sees the scene after the exception, with k and the
// events logged up to the throw.
void ForEachNotification(
    const std::function<void(TScene&)>& setup,
    const std::function<void(TScene&)>& op,
    const std::function<void(TScene&, int, const std::vector<std::string>&)>&
        check,
    bool strictLinks = true) {
  int total = 0;
  {
    TScene scene;
    setup(scene);
    scene.log.clear();
    notificationCount = 0;
    testing::internal::CaptureStdout();
    op(scene);
    testing::internal::GetCapturedStdout();
    total = notificationCount;
  }
  ASSERT_GT(total, 0);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("throwing at notification " + std::to_string(k) + " of " +
                 std::to_string(total));
    TScene scene;
    setup(scene);
    scene.log.clear();
    notificationCount = 0;
    notificationCountdown = k;
    bool thrown = false;
    testing::internal::CaptureStdout();
    try {
      op(scene);
    } catch (const TBoom& boom) {
      thrown = true;
      EXPECT_EQ(boom.point, k);  // the host's own exception, unchanged
    }
    testing::internal::GetCapturedStdout();
    notificationCountdown = 0;
    EXPECT_TRUE(thrown);
    scene.Validate(strictLinks);
    check(scene, k, scene.log);
  }
}

std::vector<unsigned int> Ids(std::initializer_list<unsigned int> ids) {
  return ids;
}

// ---------------------------------------------------------------- writes

TEST(ExceptionSafetyTest, ThrowingOnWriteLeavesTheOldValue) {
  ForEachNotification(
      [](TScene& scene) {
        TBoomSample* object = scene.Make(kClassA, a);
        object->AddObserver(scene.recorder);  // told twice
        object->d = 1.0;
      },
      [](TScene& scene) { scene.Object(a)->WriteDouble(kDouble, 2.0); },
      [](TScene& scene, int, const std::vector<std::string>&) {
        EXPECT_EQ(scene.Object(a)->d, 1.0);  // the store comes last
      });
}

TEST(ExceptionSafetyTest, ThrowingOnWriteDuringCloneStopsBeforeIdAndStores) {
  ForEachNotification(
      [](TScene& scene) {
        TBoomSample* source = scene.Make(kClassB, p);
        TBoomSample* target = scene.Make(kClassB, q);
        scene.Make(kClassB, r);
        scene.Link(q, kSub, r);
        source->d = 1.0;
        source->i = 2;
        std::strcpy(source->text, "abc");
        (void)target;
      },
      [](TScene& scene) { scene.Object(p)->Clone(*scene.Object(q)); },
      [](TScene& scene, int k, const std::vector<std::string>&) {
        TBoomSample* target = scene.Object(q);
        // Attributes are copied in ascending ID: d, then i, then text.
        EXPECT_EQ(target->d, k > 1 ? 1.0 : 0.0);
        EXPECT_EQ(target->i, k > 2 ? 2 : 0);
        EXPECT_STREQ(target->text, "");
        // The ID and the stores are copied only after every write.
        EXPECT_EQ(target->GetID(), q);
        EXPECT_TRUE(scene.Linked(q, kSub, r));
      });
}

// ------------------------------------------------------------- relations

TEST(ExceptionSafetyTest, ThrowingOnRelateKeepsTheAnnouncedLink) {
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassB, p);
      },
      [](TScene& scene) { scene.Object(a)->Relate(kParts, p); },
      [](TScene& scene, int, const std::vector<std::string>&) {
        EXPECT_TRUE(scene.Linked(a, kParts, p));
      });
}

TEST(ExceptionSafetyTest, ThrowingWhileReplacingAOneTarget) {
  // a.Relate(2, q) with a buddy p: OnUnrelate (a, p), then OnRelate (a, q).
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassB, p);
        scene.Make(kClassB, q);
        scene.Link(a, kBuddy, p);
      },
      [](TScene& scene) { scene.Object(a)->Relate(kBuddy, q); },
      [](TScene& scene, int k, const std::vector<std::string>&) {
        EXPECT_FALSE(scene.HasBack(p, kBuddy));
        EXPECT_EQ(scene.List(a, kBuddy), k == 1 ? Ids({}) : Ids({q}));
        EXPECT_EQ(scene.Linked(a, kBuddy, q), k == 2);
      });
}

TEST(ExceptionSafetyTest, ThrowingWhileRelatingFromTheTargetSide) {
  // p.Relate(1, a2) while p's owner is a: OnUnrelate (a, p), then OnRelate
  // (a2, p).
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassA, a2);
        scene.Make(kClassB, p);
        scene.Link(a, kParts, p);
      },
      [](TScene& scene) { scene.Object(p)->Relate(kParts, a2); },
      [](TScene& scene, int k, const std::vector<std::string>&) {
        EXPECT_EQ(scene.List(a, kParts), Ids({}));
        EXPECT_EQ(scene.Linked(a2, kParts, p), k == 2);
        if (k == 1) {
          EXPECT_FALSE(scene.HasBack(p, kParts));
        }
      });
}

TEST(ExceptionSafetyTest, ThrowingOnUnrelateOfOneLinkKeepsItUndone) {
  for (bool fromTarget : {false, true}) {
    SCOPED_TRACE(fromTarget ? "from the target" : "from the owner");
    ForEachNotification(
        [](TScene& scene) {
          scene.Make(kClassA, a);
          scene.Make(kClassB, p);
          scene.Link(a, kParts, p);
        },
        [fromTarget](TScene& scene) {
          if (fromTarget) {
            scene.Object(p)->Unrelate(kParts, a);
          } else {
            scene.Object(a)->Unrelate(kParts, p);
          }
        },
        [](TScene& scene, int, const std::vector<std::string>&) {
          EXPECT_EQ(scene.List(a, kParts), Ids({}));
          EXPECT_FALSE(scene.HasBack(p, kParts));
        });
  }
}

TEST(ExceptionSafetyTest, ThrowingMidwayThroughUnrelateAllRestoresTheRest) {
  // a lists [p, q, r]: one OnUnrelate per target, in list order. Targets not
  // yet unlinked go back into a's store, in their order.
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        for (unsigned int id : {p, q, r}) {
          scene.Make(kClassB, id);
          scene.Link(a, kParts, id);
        }
      },
      [](TScene& scene) { scene.Object(a)->Unrelate(kParts); },
      [](TScene& scene, int k, const std::vector<std::string>&) {
        const std::vector<unsigned int> all{p, q, r};
        const std::vector<unsigned int> rest(all.begin() + k, all.end());
        EXPECT_EQ(scene.List(a, kParts), rest);
        EXPECT_EQ(scene.HasEntry(a, kParts), k < 3);
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(scene.HasBack(all[i], kParts), i >= k) << all[i];
        }
      });
}

TEST(ExceptionSafetyTest, ThrowingOnUnrelateAllFromTheTargetSide) {
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassB, p);
        scene.Make(kClassB, q);
        scene.Link(a, kParts, q);
        scene.Link(a, kParts, p);
      },
      [](TScene& scene) { scene.Object(p)->Unrelate(kParts); },
      [](TScene& scene, int, const std::vector<std::string>&) {
        EXPECT_EQ(scene.List(a, kParts), Ids({q}));
        EXPECT_FALSE(scene.HasBack(p, kParts));
      });
}

// a, a2 and r, in this order, relate p from the owners' end: p names r, the
// world records a and a2. The target's end unlinks r, a, a2 in turn, one
// OnUnrelate each.
void LinkThreeOwners(TScene& scene) {
  for (unsigned int owner : {a, a2, r, s}) scene.Make(kClassA, owner);
  scene.Make(kClassB, p);
  for (unsigned int owner : {a, a2, r}) scene.Link(owner, kParts, p);
}

TEST(ExceptionSafetyTest, ThrowingWhileUnlinkingExtraOwners) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"Unrelate(r) from the target",
       [](TScene& scene) { scene.Object(p)->Unrelate(kParts); }},
      {"Relate from the target side",
       [](TScene& scene) { scene.Object(p)->Relate(kParts, s); }},
      {"DeleteObject of the target",
       [](TScene& scene) { scene.world->DeleteObject(p); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachNotification(
        LinkThreeOwners, c.op,
        [](TScene& scene, int k, const std::vector<std::string>&) {
          // A throw at the k-th OnUnrelate leaves the first k owners
          // unlinked and the others linked and recorded as before.
          const unsigned int owners[] = {r, a, a2};
          for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("owner " + std::to_string(owners[i]));
            const bool linked = i >= k;
            EXPECT_EQ(scene.Object(owners[i])->HasRelatedObject(kParts, p),
                      linked);
            EXPECT_EQ(i == 0 ? scene.Object(p)->HasBackRelatedObject(kParts, r)
                             : scene.Recorded(p, kParts, owners[i]),
                      linked);
          }
        });
  }
}

TEST(ExceptionSafetyTest, ThrowingFactoryWhileRecallingAnExtraOwner) {
  // a, the first recorded owner, is forgotten and its recall throws: r is
  // unlinked already, a and a2 stay recorded.
  TScene scene;
  LinkThreeOwners(scene);
  scene.world->ForgetObject(a);
  factoryThrows = true;
  EXPECT_THROW(scene.Object(p)->Unrelate(kParts), TBoom);
  factoryThrows = false;
  scene.Validate(true);
  EXPECT_FALSE(scene.Live(a));
  EXPECT_FALSE(scene.Object(r)->HasRelatedObject(kParts, p));
  EXPECT_FALSE(scene.HasBack(p, kParts));
  EXPECT_TRUE(scene.Recorded(p, kParts, a));
  EXPECT_TRUE(scene.Recorded(p, kParts, a2));
}

// Relation operations that reach a forgotten object recall it for the call
// and forget it again on the way out, also when an observer throws.
TEST(ExceptionSafetyTest, ThrowingDuringATemporaryRecallForgetsAgain) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"Relate", [](TScene& scene) { scene.Object(a)->Relate(kParts, p); }},
      {"Unrelate(r, x)",
       [](TScene& scene) { scene.Object(a)->Unrelate(kBuddy, p); }},
      {"Unrelate(r)", [](TScene& scene) { scene.Object(a)->Unrelate(kBuddy); }},
      {"One replacement",
       [](TScene& scene) { scene.Object(a)->Relate(kBuddy, q); }},
      {"DeleteObject", [](TScene& scene) { scene.world->DeleteObject(a); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachNotification(
        [](TScene& scene) {
          scene.Make(kClassA, a);
          scene.Make(kClassB, p);
          scene.Make(kClassB, q);
          scene.Link(a, kBuddy, p);
          scene.world->ForgetObject(p);
        },
        c.op,
        [](TScene& scene, int k, const std::vector<std::string>& log) {
          // p ends forgotten again, unless the exception came from the
          // forgetting itself (then p stays live, as ForgetObject leaves an
          // object whose OnForgetObject threw). It is never both live and
          // forgotten: a chosen-ID creation refuses it and it can be
          // recalled.
          const bool forgetThrew = log[k - 1] == "obs forget 3";
          const bool forgottenAgain = !scene.Live(p);
          EXPECT_TRUE(forgottenAgain || forgetThrew)
              << "p stays live after: " << testing::PrintToString(log);
          if (forgottenAgain) {
            EXPECT_EQ(scene.world->CreateObject(kClassB, p), nullptr);
            EXPECT_NE(scene.world->RecallObject(p), nullptr);
          }
        },
        /*strictLinks=*/false);
  }
}

TEST(ExceptionSafetyTest, SecondExceptionWhileForgettingAgainIsSwallowed) {
  // OnRelate throws, and so does the OnForgetObject of the forgetting on the
  // way out: the first exception reaches the caller.
  TScene scene;
  scene.Make(kClassA, a);
  scene.Make(kClassB, p);
  scene.world->ForgetObject(p);
  scene.recorder.hook = [](const std::string& event, TObject&) {
    if (event == "relate") throw TBoom{1};
    if (event == "forget") throw TBoom{2};
  };
  try {
    scene.Object(a)->Relate(kParts, p);
    ADD_FAILURE() << "no exception";
  } catch (const TBoom& boom) {
    EXPECT_EQ(boom.point, 1);
  }
  scene.recorder.hook = nullptr;
  scene.Validate(false);
  EXPECT_TRUE(scene.Object(a)->HasRelatedObject(kParts, p));
}

// ---------------------------------------------------------------- deletion

TEST(ExceptionSafetyTest, ThrowingDuringDeleteCascade) {
  // a composes [p, q] under 1 and aggregates r under 2; p composes s under 3.
  // Deleting a: OnUnrelate (a, p), (a, q), (a, r); delete a; OnUnrelate
  // (p, s); delete p; delete s; delete q.
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        for (unsigned int id : {p, q, r, s}) scene.Make(kClassB, id);
        scene.Link(a, kParts, p);
        scene.Link(a, kParts, q);
        scene.Link(a, kBuddy, r);
        scene.Link(p, kSub, s);
      },
      [](TScene& scene) { scene.world->DeleteObject(a); },
      [](TScene& scene, int k, const std::vector<std::string>& log) {
        // An object whose announcement completed is gone; the one whose
        // announcement threw and those not reached stay live.
        std::set<unsigned int> announced;
        for (std::size_t i = 0; i < log.size(); ++i) {
          unsigned int id = 0;
          if (std::sscanf(log[i].c_str(), "obs delete %u", &id) == 1 &&
              static_cast<int>(i) + 1 < k) {
            announced.insert(id);
          }
        }
        for (unsigned int id : {a, p, q, r, s}) {
          EXPECT_EQ(scene.Live(id), announced.count(id) == 0) << id;
        }
        EXPECT_TRUE(scene.Live(r));
        EXPECT_EQ(scene.HasBack(r, kBuddy), k < 3);
      });
}

TEST(ExceptionSafetyTest, ThrowingDuringDeleteAllObjects) {
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassB, p);
        scene.Make(kClassB, q);
        scene.Make(kClassB, s);
        scene.world->ForgetObject(q);
      },
      [](TScene& scene) { scene.world->DeleteAllObjects(); },
      [](TScene& scene, int k, const std::vector<std::string>&) {
        // Live objects a, p, s are told in ascending ID; those told before
        // the throw are gone, the rest stay, and so do the forgotten q and
        // the counter.
        const unsigned int order[] = {a, p, s};
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(scene.Live(order[i]), i >= k - 1) << order[i];
        }
        EXPECT_EQ(scene.world->CreateObject(kClassB, q), nullptr);
        TObject* next = scene.world->CreateObject(kClassB);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->GetID(), s + 1);
        EXPECT_NE(scene.world->RecallObject(q), nullptr);
      },
      /*strictLinks=*/false);
}

// ---------------------------------------------------------- world events

TEST(ExceptionSafetyTest, ThrowingOnCreateObjectKeepsTheFiledObject) {
  for (bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "chosen ID" : "automatic ID");
    ForEachNotification(
        [](TScene& scene) { scene.Make(kClassB, p); },
        [chosen](TScene& scene) {
          if (chosen) {
            scene.world->CreateObject(kClassB, 10);
          } else {
            scene.world->CreateObject(kClassB);
          }
        },
        [chosen](TScene& scene, int, const std::vector<std::string>&) {
          const unsigned int id = chosen ? 10 : p + 1;
          EXPECT_TRUE(scene.Live(id));
          TObject* next = scene.world->CreateObject(kClassB);
          ASSERT_NE(next, nullptr);
          EXPECT_EQ(next->GetID(), id + 1);
        });
  }
}

TEST(ExceptionSafetyTest, ThrowingOnForgetObjectKeepsTheObjectLive) {
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassA, a);
        scene.Make(kClassB, p);
        scene.Link(a, kParts, p);
      },
      [](TScene& scene) { scene.world->ForgetObject(p); },
      [](TScene& scene, int, const std::vector<std::string>&) {
        EXPECT_TRUE(scene.Linked(a, kParts, p));
      });
}

TEST(ExceptionSafetyTest, ThrowingOnRecallObjectLeavesTheObjectFiled) {
  ForEachNotification(
      [](TScene& scene) {
        scene.Make(kClassB, p);
        scene.world->ForgetObject(p);
      },
      [](TScene& scene) { scene.world->RecallObject(p); },
      [](TScene& scene, int, const std::vector<std::string>&) {
        // The recall was announced: p is live, and no longer forgotten.
        ASSERT_TRUE(scene.Live(p));
        scene.world->ForgetObject(p);
        EXPECT_NE(scene.world->RecallObject(p), nullptr);
      });
}

// ------------------------------------------------------------ factories

TEST(ExceptionSafetyTest, ThrowingFactoryInCreateObjectChangesNothing) {
  TScene scene;
  scene.Make(kClassB, p);
  scene.log.clear();
  const long instantiated = scene.classB.instantiated;
  factoryThrows = true;
  EXPECT_THROW(scene.world->CreateObject(kClassB), TBoom);
  EXPECT_THROW(scene.world->CreateObject(kClassB, 20), TBoom);
  factoryThrows = false;
  EXPECT_EQ(scene.classB.instantiated, instantiated + 2);
  EXPECT_EQ(scene.log, std::vector<std::string>());
  scene.Validate(true);
  // The counter did not move, not even for the chosen ID above it.
  TObject* next = scene.world->CreateObject(kClassB);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetID(), p + 1);
  EXPECT_FALSE(scene.Live(20));
}

TEST(ExceptionSafetyTest, ThrowingFactoryInRecallKeepsTheRecord) {
  TScene scene;
  scene.Make(kClassA, a);
  scene.Make(kClassB, p);
  scene.world->ForgetObject(p);
  scene.log.clear();
  factoryThrows = true;
  EXPECT_THROW(scene.world->RecallObject(p), TBoom);
  // A relation operation reaching the forgotten object throws the same way
  // and changes no store.
  EXPECT_THROW(scene.Object(a)->Relate(kParts, p), TBoom);
  EXPECT_THROW(scene.Object(a)->Unrelate(kParts, p), TBoom);
  factoryThrows = false;
  EXPECT_EQ(scene.log, std::vector<std::string>());
  scene.Validate(true);
  EXPECT_FALSE(scene.HasEntry(a, kParts));
  EXPECT_EQ(scene.world->CreateObject(kClassB, p), nullptr);  // still forgotten
  EXPECT_NE(scene.world->RecallObject(p), nullptr);
}

TEST(ExceptionSafetyTest, ThrowingFactoryDuringUnrelateAllKeepsTheRest) {
  // a lists [p, q, r] where q is forgotten: visiting q recalls it, and the
  // factory throws there. p is unlinked; q and r go back into a's list.
  TScene scene;
  scene.Make(kClassA, a);
  for (unsigned int id : {p, q, r}) {
    scene.Make(kClassB, id);
    scene.Link(a, kParts, id);
  }
  scene.world->ForgetObject(q);
  factoryThrows = true;
  EXPECT_THROW(scene.Object(a)->Unrelate(kParts), TBoom);
  factoryThrows = false;
  scene.Validate(true);
  EXPECT_EQ(scene.List(a, kParts), Ids({q, r}));
  EXPECT_FALSE(scene.HasBack(p, kParts));
  EXPECT_TRUE(scene.Linked(a, kParts, r));
  EXPECT_FALSE(scene.Live(q));
}

// -------------------------------------------------------------- GetClass

// Every call of GetClass made by an operation, in turn, throws; the world
// stays valid and the operation can be run again to completion.
TEST(ExceptionSafetyTest, ThrowingGetClassAtEachCall) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"Relate", [](TScene& scene) { scene.Object(a)->Relate(kBuddy, r); }},
      {"Relate from the target side",
       [](TScene& scene) { scene.Object(q)->Relate(kParts, a2); }},
      {"Unrelate(r, x)",
       [](TScene& scene) { scene.Object(a)->Unrelate(kParts, q); }},
      {"Unrelate(r)", [](TScene& scene) { scene.Object(a)->Unrelate(kParts); }},
      {"DeleteObject", [](TScene& scene) { scene.world->DeleteObject(a); }},
      {"ForgetObject", [](TScene& scene) { scene.world->ForgetObject(q); }},
      {"WriteInt by ID",
       [](TScene& scene) { scene.Object(a)->WriteInt(kInt, 7); }},
      {"Execute by ID", [](TScene& scene) { scene.Object(a)->Execute(1, {}); }},
      {"Clone",
       [](TScene& scene) { scene.Object(q)->Clone(*scene.Object(q)); }},
      {"GetObjectsByClassID",
       [](TScene& scene) {
         std::vector<TObject*> found;
         scene.world->GetObjectsByClassID(kClassB, found);
       }},
  };
  // a composes [p (forgotten), q] and has the buddy r; a2 is alone.
  const auto setup = [](TScene& scene) {
    scene.Make(kClassA, a);
    scene.Make(kClassA, a2);
    for (unsigned int id : {p, q, r, s}) scene.Make(kClassB, id);
    scene.Link(a, kParts, p);
    scene.Link(a, kParts, q);
    scene.Link(a, kBuddy, s);
    scene.Link(q, kSub, s);
    scene.world->ForgetObject(p);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int total = 0;
    {
      TScene scene;
      setup(scene);
      classCalls = 0;
      c.op(scene);
      total = classCalls;
    }
    ASSERT_GT(total, 0);
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE("throwing at GetClass call " + std::to_string(n));
      TScene scene;
      setup(scene);
      classCalls = 0;
      classCountdown = n;
      EXPECT_THROW(c.op(scene), TBoom);
      classCountdown = 0;
      scene.Validate(false);
      // A forgotten object is never left both live and forgotten.
      if (!scene.Live(p)) {
        EXPECT_EQ(scene.world->CreateObject(kClassB, p), nullptr);
      }
    }
  }
}

TEST(ExceptionSafetyTest, ThrowingMethodCallbackPropagates) {
  TScene scene;
  TBoomSample* object = scene.Make(kClassA, a);
  try {
    object->Execute(2, {});
    ADD_FAILURE() << "no exception";
  } catch (const TBoom& boom) {
    EXPECT_EQ(boom.point, -2);
  }
  try {
    object->Execute(scene.classA.GetMethod(2), {});
    ADD_FAILURE() << "no exception";
  } catch (const TBoom& boom) {
    EXPECT_EQ(boom.point, -2);
  }
  scene.Validate(true);
}

// ------------------------------------------------------ allocation failure

// Runs `op` on a fresh scene built by `setup` with its n-th allocation
// failing, for n = 1, 2, ... until it completes; `check` sees the scene after
// each run, and whether the run completed.
void ForEachAllocation(const std::function<void(TScene&)>& setup,
                       const std::function<void(TScene&)>& op,
                       const std::function<void(TScene&, bool)>& check) {
  bool completed = false;
  for (long n = 1; !completed && n < 10000; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    TScene scene;
    setup(scene);
    testing::internal::CaptureStdout();
    allocationCountdown = n;
    try {
      op(scene);
      completed = true;
    } catch (const std::bad_alloc&) {
    }
    allocationCountdown = 0;
    testing::internal::GetCapturedStdout();
    check(scene, completed);
  }
  EXPECT_TRUE(completed);
}

// Every allocation an operation makes, in turn, fails: the std::bad_alloc
// reaches the caller and the world stays valid.
TEST(ExceptionSafetyTest, AllocationFailureAtEachAllocation) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"CreateObject",
       [](TScene& scene) { scene.world->CreateObject(kClassB); }},
      {"CreateObject with a chosen ID",
       [](TScene& scene) { scene.world->CreateObject(kClassB, 1000); }},
      {"Relate", [](TScene& scene) { scene.Object(a2)->Relate(kParts, r); }},
      {"Relate with a forgotten target",
       [](TScene& scene) { scene.Object(a2)->Relate(kParts, p); }},
      {"Relate from the target side",
       [](TScene& scene) { scene.Object(q)->Relate(kParts, a2); }},
      {"One replacement",
       [](TScene& scene) { scene.Object(a)->Relate(kBuddy, r); }},
      {"Unrelate(r)", [](TScene& scene) { scene.Object(a)->Unrelate(kParts); }},
      {"DeleteObject", [](TScene& scene) { scene.world->DeleteObject(a); }},
      {"DeleteAllObjects",
       [](TScene& scene) { scene.world->DeleteAllObjects(); }},
      {"ForgetObject", [](TScene& scene) { scene.world->ForgetObject(q); }},
      {"RecallObject", [](TScene& scene) { scene.world->RecallObject(p); }},
      {"Clone",
       [](TScene& scene) {
         // Into an instance of its own, not filed: its stores are copied.
         TBoomSample copy(*scene.world, 99, scene.classB);
         scene.Object(q)->Clone(copy);
       }},
      {"AddObserver",
       [](TScene& scene) { scene.Object(a)->AddObserver(scene.recorder); }},
  };
  const auto setup = [](TScene& scene) {
    scene.Make(kClassA, a);
    scene.Make(kClassA, a2);
    for (unsigned int id : {p, q, r, s}) scene.Make(kClassB, id);
    scene.Link(a, kParts, p);
    scene.Link(a, kParts, q);
    scene.Link(a, kBuddy, s);
    scene.Link(q, kSub, s);
    scene.world->ForgetObject(p);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachAllocation(setup, c.op, [&c](TScene& scene, bool completed) {
      scene.Validate(false);
      // A forgotten object is never left both live and forgotten (clearing
      // the world drops its record when it completes).
      const bool cleared =
          completed && std::strcmp(c.name, "DeleteAllObjects") == 0;
      if (!scene.Live(p) && !cleared) {
        EXPECT_EQ(scene.world->CreateObject(kClassB, p), nullptr);
      }
    });
  }
}

// The same for the operations that keep the record of extra owners: the
// record stays in step with the stores whichever allocation fails.
TEST(ExceptionSafetyTest, AllocationFailureWhereExtraOwnersAreKept) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"Relate recording an extra owner",
       [](TScene& scene) { scene.Object(s)->Relate(kParts, q); }},
      {"Unrelate(r) from the target",
       [](TScene& scene) { scene.Object(p)->Unrelate(kParts); }},
      {"Unrelate(r, x) of an extra owner",
       [](TScene& scene) { scene.Object(p)->Unrelate(kParts, a); }},
      {"Relate from the target side",
       [](TScene& scene) { scene.Object(p)->Relate(kParts, s); }},
      {"DeleteObject of the target",
       [](TScene& scene) { scene.world->DeleteObject(p); }},
      {"DeleteObject of an extra owner",
       [](TScene& scene) { scene.world->DeleteObject(a); }},
  };
  const auto setup = [](TScene& scene) {
    LinkThreeOwners(scene);
    scene.Make(kClassB, q);
    scene.Link(a, kParts, q);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachAllocation(setup, c.op,
                      [](TScene& scene, bool) { scene.Validate(true); });
  }

  // Replacing a record either completes or leaves it as it was.
  ForEachAllocation(
      setup,
      [](TScene& scene) {
        scene.world->SetExtraOwners(p, {{kParts, a2}, {kParts, a}});
      },
      [](TScene& scene, bool completed) {
        std::vector<std::pair<unsigned int, unsigned int>> owners;
        scene.world->GetExtraOwners(p, owners);
        using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;
        const TOwners before{{kParts, a}, {kParts, a2}};
        const TOwners after{{kParts, a2}, {kParts, a}};
        EXPECT_EQ(owners, completed ? after : before);
      });
}

// With a keeper of forgotten objects attached, every allocation failure of
// an operation leaves each forgotten object's state kept and each object
// whole: a capture that fails leaves its object live, a restore that fails
// leaves a stand-in that is forgotten again without its state being lost.
// Once every object is recalled, the links agree at both ends.
TEST(ExceptionSafetyTest, AllocationFailureWithTheKeeper) {
  struct TCase {
    const char* name;
    std::function<void(TScene&)> op;
  };
  const TCase cases[] = {
      {"ForgetObject", [](TScene& scene) { scene.world->ForgetObject(q); }},
      {"RecallObject", [](TScene& scene) { scene.world->RecallObject(p); }},
      {"Relate with a forgotten target",
       [](TScene& scene) { scene.Object(a2)->Relate(kParts, p); }},
      {"Relate with a forgotten owner",
       [](TScene& scene) { scene.Object(r)->Relate(kBuddy, a); }},
      {"Unrelate(r) with a forgotten target",
       [](TScene& scene) { scene.Object(q)->Unrelate(kSub); }},
      {"DeleteObject with a forgotten part",
       [](TScene& scene) { scene.world->DeleteObject(a2); }},
  };
  const auto setup = [](TScene& scene) {
    scene.keeper = std::make_unique<TObjectKeeper>(*scene.world);
    scene.Make(kClassA, a);
    scene.Make(kClassA, a2);
    for (unsigned int id : {p, q, r, s}) scene.Make(kClassB, id);
    scene.Link(a2, kParts, q);
    scene.Link(a, kBuddy, s);
    scene.Link(q, kSub, s);
    scene.Link(q, kSub, p);
    scene.Object(p)->i = 7;
    // q's state is the largest by far (a raw entry under a relation ID no
    // class declares), so that capturing and keeping it need more room.
    scene.Object(q)->GetRelations()[77].assign(300, 1000);
    scene.world->ForgetObject(p);
    scene.world->ForgetObject(s);
    scene.world->ForgetObject(a);
    // Bytes for an ID never used fill much of the keeper's room.
    const std::string filler(700, 'x');
    scene.keeper->Keep(99, filler.data(), filler.size());
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachAllocation(setup, c.op, [](TScene& scene, bool) {
      scene.Validate(false);
      TObjectKeeper& keeper = *scene.keeper;
      const char* data;
      std::size_t size;
      for (const auto& entry : scene.world->GetForgottenObjects()) {
        EXPECT_TRUE(keeper.Find(entry.first, data, size)) << entry.first;
      }
      // A stand-in left by a failed restore goes back to its state.
      for (unsigned int id : {a, a2, p, q, r, s}) {
        if (scene.Live(id) && keeper.Find(id, data, size)) {
          scene.world->ForgetObject(id);
        }
      }
      for (unsigned int id : {a, a2, p, q, r, s}) {
        scene.world->RecallObject(id);
      }
      EXPECT_EQ(keeper.GetCount(), 1u);  // the filler
      scene.Validate(true);
      // p, a forgotten part of q, goes with q when the deletion gets that
      // far (a keeper makes forgetting memory management); until then it
      // keeps its state.
      if (scene.Live(p)) {
        EXPECT_EQ(scene.Object(p)->i, 7);
      }
    });
  }
}

// A dynamic class that gains an attribute while its objects are live, with
// each allocation failing in turn: the std::bad_alloc reaches the caller,
// the attribute is added to the class or not at all, and every object comes
// back (from the keeper, if its rebuild was cut short) with its values and
// links, and the new attribute's default when the class has it.
TEST(ExceptionSafetyTest, AllocationFailureWhileADynamicClassGrows) {
  bool completed = false;
  for (long n = 1; !completed && n < 10000; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    TMetaWorldOf<> meta;
    TDynamicClass& cls = meta.DefineDynamic(1, "Item");
    cls.AddAttribute(1, "n", TIntType::GetSingleton());
    cls.AddAttribute(2, "t", TStringType::GetSingleton(), 8);
    cls.AddRelation(1, "next", TRelation::Many, TRelation::Aggregation);
    cls.AddBackRelation(1, "previous", TRelation::Many, TRelation::Aggregation);
    TWorld world(1, meta);
    TObjectKeeper keeper(world);
    for (int k = 1; k <= 3; ++k) {
      TObject* object = world.CreateObject(1);
      object->WriteInt(1, k);
      object->WriteString(2, "n" + std::to_string(k));
    }
    world.GetObjectByID(1)->Relate(1, 2);
    world.GetObjectByID(2)->Relate(1, 3);
    const int seven = 7;
    allocationCountdown = n;
    try {
      completed =
          cls.AddAttribute(3, "added", TIntType::GetSingleton(), 0, &seven)
              .GetID() == 3;
      EXPECT_TRUE(completed);
      completed = true;
    } catch (const std::bad_alloc&) {
    }
    allocationCountdown = 0;
    const bool added = cls.GetAllAttributes().count(3) != 0;
    EXPECT_TRUE(!completed || added);
    for (unsigned int id = 1; id <= 3; ++id) {
      TObject* object = world.RecallObject(id);
      ASSERT_NE(object, nullptr) << id;
      EXPECT_EQ(object->ReadInt(1), static_cast<int>(id));
      EXPECT_EQ(object->ReadString(2), "n" + std::to_string(id));
      EXPECT_EQ(object->ReadInt(3), added ? 7 : 0);
    }
    EXPECT_TRUE(world.GetObjectByID(1)->HasRelatedObject(1, 2));
    EXPECT_TRUE(world.GetObjectByID(3)->HasBackRelatedObject(1, 2));
    EXPECT_EQ(cls.GetInstanceCount(), 3u);
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
