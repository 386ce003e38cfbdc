// Fuzz target for the object world: decodes its input into a sequence of
// operations on a small data model and, after each one, checks the world
// against an independent model kept here.
//
// Two models run side by side:
//  - the tracker follows the world observer events and knows the state of
//    every object ID (live, forgotten, free), its class and the counter of
//    automatic IDs, whatever observers do;
//  - the predictor simulates each top-level operation on its own copy of the
//    relation stores and predicts the exact sequence of observer events, the
//    result and the stores afterwards. When an observer acted from inside a
//    notification (nested operations, observer list changes) the operation
//    is not predicted; the predictor then takes over the world's stores.
// Independently of both, the relation stores and the world's record of extra
// owners are checked against the store rules, every host instance is tracked
// from construction to destruction, and each input ends by destroying the
// world with no instance left. Classes A and B are host classes; C is a
// dynamic class (TDynamicClass), whose objects the checks see the same way.
// Inputs choose a host that saves the stores of forgotten objects itself, a
// keeper of forgotten objects, or a world bound to a world file from the
// start (TLazyWorldFile).
#include <World/MovraWorld.h>
#ifdef MOVRA_WORLD_FUZZ_STORE
#include <World/Store/Store.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Check.h"
#include "Model.h"

namespace {

using namespace Movra::World;
using namespace MovraFuzz;

using TRelStore = std::map<unsigned int, std::vector<unsigned int>>;
using TBackStore = std::map<unsigned int, unsigned int>;
// A target's extra owners: (relation ID, owner ID) in ascending relation ID,
// link order within one relation.
using TExtra = std::vector<std::pair<unsigned int, unsigned int>>;

// ------------------------------------------------------------------ input

struct TReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool Empty() const { return size == 0; }
  std::uint8_t U8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
    return v;
  }
};
TReader gIn;

// ------------------------------------------------------------ data model

// The classes, attributes and relations of Model.h, as the model here knows
// them.
const unsigned int kRelations[] = {10, 11, 13, 14, 15, 20};

bool Forward(unsigned int cls, unsigned int r) {
  switch (cls) {
    case kA:
      return r == 10 || r == 11 || r == 14;
    case kB:
      return r == 13;
    case kC:
      return r == 15;
  }
  return false;
}
bool Backward(unsigned int cls, unsigned int r) {
  switch (cls) {
    case kA:
      return r == 13 || r == 14 || r == 15;
    case kB:
      return r == 10 || r == 11 || r == 15;
    case kC:
      return r == 10 || r == 13;
  }
  return false;
}
bool IsOne(unsigned int r) { return r == 11 || r == 13; }
bool IsComposition(unsigned int r) { return r == 10 || r == 13 || r == 14; }

// -------------------------------------------------------- host instances

struct TSaved {
  TRelStore rel;
  TBackStore back;
};

TWorld* gWorld = nullptr;
bool gPersist = false;   // the host saves the stores of forgotten objects
bool gFailNext = false;  // the next factory call returns null
std::map<unsigned int, TSaved> gSaved;  // stores saved at OnForgetObject

struct THost;
// Every host instance alive, with a generation number.
std::unordered_map<const TObject*, std::uint64_t> gLive;
std::uint64_t gGeneration = 0;
// The observer list of each instance, as registered through this fuzzer.
std::unordered_map<const TObject*, std::vector<IObjectObserver*>> gObs;

class THostClass;

class THostInstance : public TObject {
 public:
  THostInstance(TWorld& owner, unsigned int objectID,
                const THostClass& hostClass)
      : TObject(owner, objectID), cls(hostClass) {
    if (!gLive.emplace(this, ++gGeneration).second) Fail("instance reused");
  }
  ~THostInstance() override {
    if (gLive.erase(this) != 1) Fail("instance destroyed twice");
    gObs.erase(this);
  }
  const TClass& GetClass() const override;
  using TObject::GetBackRelations;
  using TObject::GetRelations;
  // The stores read without marking them as changed behind the relation
  // operations' back, so that Relate's short test is what runs.
  const TRelStore& Rel() const { return GetRelations(); }
  const TBackStore& Back() const { return GetBackRelations(); }

  double d = 0;
  float f = 0;
  int i = 0;
  char text[16] = {};

 private:
  const THostClass& cls;
};

// What the checks see of an instance of any class, a host object or a
// dynamic object alike: its four values, where its class's descriptors
// locate them, and both relation stores (protected in TObject, reached
// through member pointers named in a class derived from it).
struct TStoreAccess : TObject {
  using TObject::GetBackRelations;
  using TObject::GetRelations;
};

template <class T>
T& ValueOf(TObject& object, unsigned int attributeID) {
  return *static_cast<T*>(const_cast<void*>(
      object.GetClass().GetAttribute(attributeID).GetDataPointer(object)));
}

struct THost {
  explicit THost(TObject& instance)
      : object(&instance),
        d(ValueOf<double>(instance, kD)),
        f(ValueOf<float>(instance, kF)),
        i(ValueOf<int>(instance, kI)),
        text(ValueOf<char[16]>(instance, kText)) {}
  unsigned int GetID() const { return object->GetID(); }
  const TClass& GetClass() const { return object->GetClass(); }
  // The stores for writing, as a host's subclass reaches them (which marks
  // them as changed behind the relation operations), and for reading.
  TRelStore& GetRelations() const {
    return (object->*static_cast<TRelStore& (TObject::*)()>(
                         &TStoreAccess::GetRelations))();
  }
  TBackStore& GetBackRelations() const {
    return (object->*static_cast<TBackStore& (TObject::*)()>(
                         &TStoreAccess::GetBackRelations))();
  }
  const TRelStore& Rel() const { return object->GetAllRelatedIDs(); }
  const TBackStore& Back() const { return object->GetAllBackRelatedIDs(); }
  void GetRelatedObjects(unsigned int r,
                         std::vector<const TObject*>& related) const {
    object->GetRelatedObjects(r, related);
  }
  bool HasRelatedObject(unsigned int r, unsigned int id) const {
    return object->HasRelatedObject(r, id);
  }
  void GetBackRelatedObjects(unsigned int r,
                             std::vector<const TObject*>& related) const {
    object->GetBackRelatedObjects(r, related);
  }
  bool HasBackRelatedObject(unsigned int r, unsigned int id) const {
    return object->HasBackRelatedObject(r, id);
  }
  operator const TObject&() const { return *object; }

  TObject* object;
  double& d;
  float& f;
  int& i;
  char (&text)[16];
};
// The views handed out during one top-level operation.
std::deque<THost> gViews;

// ------------------------------------------------------------- the keeper
// With a keeper attached (in persisting inputs chosen by the first byte), the
// host saves nothing itself: the keeper, first in the observer list, brings
// every forgotten object back, and each recalled object must equal,
// attribute by attribute and store by store, what it held when it was
// forgotten. The keeper holds a state for exactly the forgotten objects.

std::unique_ptr<TObjectKeeper> gKeeper;

// ------------------------------------------------------------ the lazy file
// In persisting inputs that choose it instead of a keeper, the world is bound
// to a world file from its start (a TLazyWorldFile on an empty file): the
// binding, first in the observer list, captures each forgotten object and
// restores it on recall, from its scratch database or, after a save, from
// the file, and the model treats it as it treats the keeper. After each
// deletion the file is saved and read back: no object in it may be left a
// part, by a composition, of an object the file no longer holds.
bool gLazyMode = false;
#ifdef MOVRA_WORLD_FUZZ_STORE
std::unique_ptr<TLazyWorldFile> gLazy;
std::string gLazyPath;
#endif

// Whether something other than the host brings forgotten objects back whole
// (and the world deletes forgotten parts with their composites).
bool Kept() { return gKeeper != nullptr || gLazyMode; }

struct TWhole {
  double d;
  float f;
  int i;
  std::string text;
  TSaved stores;
};
std::map<unsigned int, TWhole> gWhole;  // taken at OnForgetObject

void NoteForgotten(THost& host) {
  gWhole[host.GetID()] = {
      host.d, host.f, host.i, host.text, {host.Rel(), host.Back()}};
}

void CheckRecalled(THost& host) {
  const unsigned int id = host.GetID();
  auto whole = gWhole.find(id);
  CHECKV(whole != gWhole.end(), id, 0);
  const TWhole& was = whole->second;
  CHECKV(std::memcmp(&host.d, &was.d, sizeof was.d) == 0, id, kD);
  CHECKV(std::memcmp(&host.f, &was.f, sizeof was.f) == 0, id, kF);
  CHECKV(host.i == was.i, id, kI);
  CHECKV(host.text == was.text, id, kText);
  CHECKV(host.Rel() == was.stores.rel, id, 0);
  CHECKV(host.Back() == was.stores.back, id, 0);
  gWhole.erase(whole);
}

class THostClass : public TClass {
 public:
  THostClass(unsigned int classID, const char* className)
      : TClass(classID, className) {
    AddModelAttributes<THostInstance>(*this);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    if (gFailNext) {
      gFailNext = false;
      return nullptr;
    }
    auto* object = new THostInstance(world, objectID, *this);
    auto saved = gSaved.find(objectID);
    if (saved != gSaved.end()) {
      if (!Kept()) {  // else the keeper or the lazy file restores them
        object->GetRelations() = saved->second.rel;
        object->GetBackRelations() = saved->second.back;
      }
      gSaved.erase(saved);
    }
    return object;
  }
};

const TClass& THostInstance::GetClass() const { return cls; }

// Class C's objects: dynamic objects, tracked from construction to
// destruction as host instances are, built by a factory that fails when
// told to and puts back the stores the host saved.
class TDynamicHostClass : public TDynamicClass {
 public:
  TDynamicHostClass(unsigned int classID, const char* className)
      : TDynamicClass(classID, className) {
    AddModelAttributes(*this);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    if (gFailNext) {
      gFailNext = false;
      return nullptr;
    }
    TObject* object = TDynamicClass::InstantiateObject(world, objectID);
    if (object == nullptr) return nullptr;
    if (!gLive.emplace(object, ++gGeneration).second) Fail("instance reused");
    auto saved = gSaved.find(objectID);
    if (saved != gSaved.end()) {
      if (!gKeeper) {  // else the keeper restores them
        THost(*object).GetRelations() = saved->second.rel;
        THost(*object).GetBackRelations() = saved->second.back;
      }
      gSaved.erase(saved);
    }
    return object;
  }

 protected:
  void OnDestroyObject(const TDynamicObject& object) const noexcept override {
    if (gLive.erase(&object) != 1) Fail("instance destroyed twice");
    gObs.erase(&object);
  }
};

class THostMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

THostClass* gClassA;
THostClass* gClassB;
TDynamicHostClass* gClassC;
THostMetaWorld* gMeta;

const TClass& ClassOf(unsigned int cls) {
  if (cls == kC) return *gClassC;
  return cls == kA ? *gClassA : *gClassB;
}

THost* Host(TObject* object) {
  if (object == nullptr) return nullptr;
  gViews.emplace_back(*object);
  return &gViews.back();
}

TExtra ExtraOwners(unsigned int target) {
  TExtra owners;
  gWorld->GetExtraOwners(target, owners);
  return owners;
}
bool Recorded(const TExtra& owners, unsigned int r, unsigned int owner) {
  return std::find(owners.begin(), owners.end(), std::make_pair(r, owner)) !=
         owners.end();
}

// ----------------------------------------------------------------- events

enum TKind : std::uint8_t {
  kCreate,
  kDelete,
  kRecall,
  kForget,
  kWrite,
  kRelate,
  kUnrelate
};
struct TEvent {
  TKind kind;
  unsigned int a;
  unsigned int b;
  unsigned int r;
  bool operator==(const TEvent& o) const {
    return kind == o.kind && a == o.a && b == o.b && r == o.r;
  }
};
std::vector<TEvent> gLog;
bool gReentered = false;  // an observer acted during the current operation
std::set<unsigned int> gAmnesic;  // IDs whose stores were dropped

// -------------------------------------------------------------- tracker
// ID states as the world observer events tell them.

enum TState : std::uint8_t { kFree = 0, kLiveState = 1, kForgotten = 2 };
struct TTracked {
  TState state;
  unsigned int cls;
};
std::map<unsigned int, TTracked> gTracked;  // free IDs are absent
unsigned int gCounter = 0;                  // automatic ID counter
int gPendingCreate = 0;  // 1: automatic, 2: chosen, awaiting the event
unsigned int gPendingID = 0;
bool gInClear = false;  // inside DeleteAllObjects

TState StateOf(unsigned int id) {
  auto it = gTracked.find(id);
  return it == gTracked.end() ? kFree : it->second.state;
}

class TTracker : public IWorldObserver {
 public:
  void OnCreateObject(TWorld& world, TObject& object) override {
    CHECK(&world == gWorld);
    const unsigned int id = object.GetID();
    CHECKV(world.GetObjectByID(id) == &object, id, 0);
    CHECKV(StateOf(id) == kFree, id, 0);
    if (gPendingCreate == 1) {
      // The counter never hands out a live or forgotten ID.
      CHECK(gCounter != std::numeric_limits<unsigned int>::max());
      CHECKV(id == gCounter + 1, id, gCounter);
    } else if (gPendingCreate == 2) {
      CHECKV(id == gPendingID, id, gPendingID);
    }
    gPendingCreate = 0;
    gTracked[id] = {kLiveState, object.GetClass().GetID()};
    if (id > gCounter) gCounter = id;
    gLog.push_back({kCreate, id, 0, 0});
  }
  void OnDeleteObject(TWorld& world, TObject& object) override {
    CHECK(&world == gWorld);
    const unsigned int id = object.GetID();
    CHECKV(world.GetObjectByID(id) == &object, id, 0);
    CHECKV(StateOf(id) == kLiveState, id, 0);
    if (!gInClear && !gReentered) {
      // DeleteObject has undone the object's links by now, except a back
      // entry under an ID that its class declares as a relation only: the
      // unlinking takes such an ID as owner.
      const unsigned int cls = object.GetClass().GetID();
      for (const auto& back : Host(&object)->Back()) {
        CHECKV(Forward(cls, back.first) && !Backward(cls, back.first), id,
               back.first);
      }
      CHECKV(Host(&object)->Rel().empty(), id, 0);
      CHECKV(ExtraOwners(id).empty(), id, 0);
    }
    gTracked.erase(id);
    gLog.push_back({kDelete, id, 0, 0});
  }
  void OnRecallObject(TWorld& world, TObject& object) override {
    CHECK(&world == gWorld);
    const unsigned int id = object.GetID();
    CHECKV(world.GetObjectByID(id) == &object, id, 0);
    auto it = gTracked.find(id);
    CHECKV(it != gTracked.end() && it->second.state == kForgotten, id, 0);
    CHECKV(object.GetClass().GetID() == it->second.cls, id, 0);
    it->second.state = kLiveState;
    if (Kept()) CheckRecalled(*Host(&object));
    gLog.push_back({kRecall, id, 0, 0});
  }
  void OnForgetObject(TWorld& world, TObject& object) override {
    CHECK(&world == gWorld);
    const unsigned int id = object.GetID();
    CHECKV(world.GetObjectByID(id) == &object, id, 0);
    auto it = gTracked.find(id);
    CHECKV(it != gTracked.end() && it->second.state == kLiveState, id, 0);
    it->second.state = kForgotten;
    it->second.cls = object.GetClass().GetID();
    if (!gPersist) gAmnesic.insert(id);
    if (gPersist) {
      gSaved[id] = {Host(&object)->Rel(), Host(&object)->Back()};
    }
    if (Kept()) NoteForgotten(*Host(&object));
    gLog.push_back({kForget, id, 0, 0});
  }
};
TTracker gTracker;

// The keeper holds a state for every forgotten object and for no other.
void CheckKeeper() {
  std::size_t forgotten = 0;
  for (const auto& entry : gTracked) {
    const char* data;
    std::size_t size;
    const bool kept = gKeeper->Find(entry.first, data, size);
    CHECKV(kept == (entry.second.state == kForgotten), entry.first, kept);
    if (kept) ++forgotten;
  }
  CHECKV(gKeeper->GetCount() == forgotten,
         static_cast<unsigned>(gKeeper->GetCount()),
         static_cast<unsigned>(forgotten));
  CHECK(gKeeper->GetRefusedCount() == 0);
}

// A passive object observer: logs each event and checks its moment.

class TCounter : public IObjectObserver {
 public:
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override {
    CHECK(gLive.count(&object) == 1);
    // The old value is still stored and differs from the new one.
    if (!gReentered) {
      CHECKV(!attribute.Compare(&object, const_cast<void*>(newValue)),
             object.GetID(), attribute.GetID());
    }
    gLog.push_back({kWrite, object.GetID(), attribute.GetID(), 0});
  }
  void OnReserved1() override { Fail("OnReserved1 called"); }
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override {
    const auto r = static_cast<unsigned int>(relation.GetID());
    CHECK(gLive.count(&owner) == 1 && gLive.count(&target) == 1);
    CHECK(relation.GetClass().HasRelation(r));
    if (!gReentered) {
      // Both stores hold the new link.
      CHECKV(owner.HasRelatedObject(r, target.GetID()), owner.GetID(), r);
      CHECKV(target.HasBackRelatedObject(r, owner.GetID()), target.GetID(), r);
      CHECKV(!Recorded(ExtraOwners(target.GetID()), r, owner.GetID()),
             target.GetID(), r);
    }
    gLog.push_back({kRelate, owner.GetID(), target.GetID(), r});
  }
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override {
    CHECK(gLive.count(&owner) == 1 && gLive.count(&target) == 1);
    const auto r = static_cast<unsigned int>(relation.GetID());
    if (!gReentered) {
      CHECKV(!target.HasBackRelatedObject(r, owner.GetID()), target.GetID(), r);
      CHECKV(!Recorded(ExtraOwners(target.GetID()), r, owner.GetID()),
             target.GetID(), r);
    }
    gLog.push_back({kUnrelate, owner.GetID(), target.GetID(), r});
  }
  void OnReserved2() override { Fail("OnReserved2 called"); }
};
TCounter gCount;

// ------------------------------------------------------- acting observers

bool gTrace = false;       // MOVRA_FUZZ_TRACE: log each operation to stderr
int gDepth = 0;            // nesting of operations run from observers
int gBudget = 0;           // observer actions left for this input
int gDeleting = 0;         // DeleteObject calls in progress
bool gDeletedTop = false;  // the top-level operation was a deletion
std::vector<unsigned int> gPins;  // IDs that must not be destroyed now

bool Pinned(unsigned int id) {
  return std::find(gPins.begin(), gPins.end(), id) != gPins.end();
}

struct TPin {
  std::size_t size;
  explicit TPin(std::initializer_list<unsigned int> ids) : size(gPins.size()) {
    gPins.insert(gPins.end(), ids);
  }
  ~TPin() { gPins.resize(size); }
};

void RunOp(bool top);
int gQuiet = 0;  // observers do nothing while set

// Operation counts, printed at exit when MOVRA_FUZZ_STATS is set.
long gPredictedOps = 0;
long gReenteredOps = 0;
long gActions = 0;
long gLazyInputs = 0;
long gFileChecks = 0;

// Whether deleting `id` would reach a pinned object through the composition
// cascade as the stores stand now.
bool CascadeReachesPin(unsigned int id) {
  std::vector<unsigned int> todo{id};
  std::set<unsigned int> seen;
  while (!todo.empty()) {
    const unsigned int next = todo.back();
    todo.pop_back();
    if (!seen.insert(next).second) continue;
    TObject* object = gWorld->GetObjectByID(next);
    if (object == nullptr) continue;
    if (Pinned(next)) return true;
    const unsigned int cls = object->GetClass().GetID();
    for (const auto& entry : Host(object)->Rel()) {
      if (!Forward(cls, entry.first) || !IsComposition(entry.first)) continue;
      todo.insert(todo.end(), entry.second.begin(), entry.second.end());
    }
  }
  return false;
}

void Act(std::initializer_list<unsigned int> pins) {
  if (gInClear || gQuiet > 0 || gDepth >= 3 || gBudget <= 0 || gIn.Empty()) {
    return;
  }
  if (gIn.U8() % 3 != 0) return;
  --gBudget;
  ++gActions;
  gReentered = true;
  TPin pin(pins);
  ++gDepth;
  RunOp(false);
  --gDepth;
}

class TActor : public IObjectObserver {
 public:
  void OnWrite(TObject& object, const TAttribute&, const void*) override {
    Act({object.GetID()});
  }
  void OnReserved1() override { Fail("OnReserved1 called"); }
  void OnRelate(TObject& owner, TObject& target, const TRelation&) override {
    Act({owner.GetID(), target.GetID()});
  }
  void OnUnrelate(TObject& owner, TObject& target, const TRelation&) override {
    Act({owner.GetID(), target.GetID()});
  }
  void OnReserved2() override { Fail("OnReserved2 called"); }
};
TActor gActors[2];

class TWorldActor : public IWorldObserver {
 public:
  void OnCreateObject(TWorld&, TObject& o) override { Act({o.GetID()}); }
  void OnDeleteObject(TWorld&, TObject& o) override { Act({o.GetID()}); }
  void OnRecallObject(TWorld&, TObject& o) override { Act({o.GetID()}); }
  void OnForgetObject(TWorld&, TObject& o) override { Act({o.GetID()}); }
};
TWorldActor gWorldActors[2];

IObjectObserver* PickObjectObserver(std::uint8_t b) {
  switch (b % 4) {
    case 0:
    case 1:
      return &gCount;
    case 2:
      return &gActors[0];
    default:
      return &gActors[1];
  }
}

// Pairs (owner, relation, target) exempt from the store rules; see below.
std::set<std::tuple<unsigned int, unsigned int, unsigned int>> gExempt;

// -------------------------------------------------------------- predictor

struct TModelObject {
  TState state;
  unsigned int cls;
  TRelStore rel;
  TBackStore back;
  int observers;  // registrations of the counting observer
  TExtra extra;   // kept by the world: survives forgetting
};
std::map<unsigned int, TModelObject> gModel;  // free IDs are absent
unsigned int gModelCounter = 0;
bool gModelFail = false;
std::vector<TEvent> gExpected;

int CountObservers(const TObject* object) {
  auto it = gObs.find(object);
  if (it == gObs.end()) return 0;
  return static_cast<int>(std::count(it->second.begin(), it->second.end(),
                                     static_cast<IObjectObserver*>(&gCount)));
}

TModelObject* Model(unsigned int id) {
  auto it = gModel.find(id);
  return it == gModel.end() ? nullptr : &it->second;
}
bool ModelLive(unsigned int id) {
  TModelObject* m = Model(id);
  return m != nullptr && m->state == kLiveState;
}

void Expect(TKind kind, unsigned int owner, unsigned int a, unsigned int b,
            unsigned int r) {
  TModelObject* m = Model(owner);
  const int n = m != nullptr ? m->observers : 0;
  for (int k = 0; k < n; ++k) gExpected.push_back({kind, a, b, r});
}

bool ModelFactory() {
  if (gModelFail) {
    gModelFail = false;
    return false;
  }
  return true;
}

// Finds `id` live or recalls it; `recalled` tells which.
bool ModelFind(unsigned int id, bool& recalled) {
  recalled = false;
  TModelObject* m = Model(id);
  if (m == nullptr) return false;
  if (m->state == kLiveState) return true;
  if (!ModelFactory()) return false;
  m->state = kLiveState;
  m->observers = 0;
  if (!gPersist) {
    m->rel.clear();
    m->back.clear();
  }
  gExpected.push_back({kRecall, id, 0, 0});
  recalled = true;
  return true;
}

void ModelForget(unsigned int id) {
  TModelObject* m = Model(id);
  gExpected.push_back({kForget, id, 0, 0});
  m->state = kForgotten;
  m->observers = 0;
  if (!gPersist) {
    m->rel.clear();
    m->back.clear();
  }
}

bool Lists(const TModelObject& m, unsigned int r, unsigned int id) {
  auto it = m.rel.find(r);
  return it != m.rel.end() && std::find(it->second.begin(), it->second.end(),
                                        id) != it->second.end();
}
void RemoveFirst(TModelObject& m, unsigned int r, unsigned int id) {
  auto it = m.rel.find(r);
  if (it == m.rel.end()) return;
  auto pos = std::find(it->second.begin(), it->second.end(), id);
  if (pos != it->second.end()) it->second.erase(pos);
}
void RemoveBackIf(TModelObject& m, unsigned int r, unsigned int owner) {
  auto it = m.back.find(r);
  if (it != m.back.end() && it->second == owner) m.back.erase(it);
}

// The world's record of extra owners, as the model keeps it.
void ModelAddExtra(unsigned int t, unsigned int r, unsigned int owner) {
  TExtra& extra = Model(t)->extra;
  auto pos = extra.begin();
  while (pos != extra.end() && pos->first <= r) ++pos;
  extra.insert(pos, {r, owner});
}
void ModelDropExtra(unsigned int t, unsigned int r, unsigned int owner) {
  TModelObject* m = Model(t);
  if (m == nullptr) return;
  auto pos =
      std::find(m->extra.begin(), m->extra.end(), std::make_pair(r, owner));
  if (pos != m->extra.end()) m->extra.erase(pos);
}
// Whether a former owner replaced in a back store may still list the target:
// a live one is asked, a forgotten one is taken to.
bool ModelMayList(unsigned int owner, unsigned int r, unsigned int t) {
  TModelObject* m = Model(owner);
  if (m == nullptr) return false;
  return m->state != kLiveState || Lists(*m, r, t);
}

void ModelUnrelateAsOwner(unsigned int a, unsigned int r) {
  TModelObject* m = Model(a);
  auto entry = m->rel.find(r);
  if (entry == m->rel.end()) return;
  const std::vector<unsigned int> targets = entry->second;
  m->rel.erase(entry);
  for (unsigned int t : targets) {
    bool recalled;
    if (!ModelFind(t, recalled)) {
      // A forgotten target that cannot be recalled keeps its back entry.
      if (Model(t) != nullptr) gExempt.emplace(a, r, t);
      ModelDropExtra(t, r, a);
      continue;
    }
    RemoveBackIf(*Model(t), r, a);
    ModelDropExtra(t, r, a);
    Expect(kUnrelate, a, a, t, r);
    if (recalled) ModelForget(t);
  }
}

void ModelUnrelateAsTarget(unsigned int a, unsigned int r) {
  TModelObject* m = Model(a);
  auto entry = m->back.find(r);
  if (entry != m->back.end()) {
    const unsigned int owner = entry->second;
    bool recalled;
    if (ModelFind(owner, recalled)) {
      RemoveFirst(*Model(owner), r, a);
      RemoveBackIf(*Model(a), r, owner);
      Expect(kUnrelate, a, owner, a, r);
      if (recalled) ModelForget(owner);
    } else {
      // An owner that cannot be recalled keeps listing this object.
      if (Model(owner) != nullptr) gExempt.emplace(owner, r, a);
      Model(a)->back.erase(r);
    }
  }
  // Then the extra owners, in link order.
  std::vector<unsigned int> owners;
  for (const auto& pair : Model(a)->extra) {
    if (pair.first == r) owners.push_back(pair.second);
  }
  for (unsigned int owner : owners) {
    bool recalled;
    if (ModelFind(owner, recalled)) {
      ModelDropExtra(a, r, owner);
      // An owner that no longer lists this object is passed over silently.
      if (Lists(*Model(owner), r, a)) {
        RemoveFirst(*Model(owner), r, a);
        Expect(kUnrelate, a, owner, a, r);
      }
      if (recalled) ModelForget(owner);
    } else {
      if (Model(owner) != nullptr) gExempt.emplace(owner, r, a);
      ModelDropExtra(a, r, owner);
    }
  }
}

bool ModelUnrelateAll(unsigned int a, unsigned int r) {
  const unsigned int cls = Model(a)->cls;
  if (Forward(cls, r)) {
    ModelUnrelateAsOwner(a, r);
    return true;
  }
  if (Backward(cls, r)) {
    ModelUnrelateAsTarget(a, r);
    return true;
  }
  return false;
}

bool ModelRelate(unsigned int a, unsigned int r, unsigned int x) {
  const unsigned int cls = Model(a)->cls;
  const bool forward = Forward(cls, r);
  if (!forward && !Backward(cls, r)) return false;
  bool recalled;
  if (!ModelFind(x, recalled)) return false;
  bool result = [&] {
    const unsigned int otherCls = Model(x)->cls;
    const bool otherForward = Forward(otherCls, r);
    if (!otherForward && !Backward(otherCls, r)) return false;
    unsigned int owner = a, target = x;
    if (forward) {
      if (Lists(*Model(a), r, x)) return false;
      if (IsOne(r)) ModelUnrelateAsOwner(a, r);
    } else {
      if (!otherForward) return false;
      auto back = Model(a)->back.find(r);
      if (back != Model(a)->back.end() && back->second == x) return false;
      ModelUnrelateAsTarget(a, r);
      owner = x;
      target = a;
    }
    auto former = Model(target)->back.find(r);
    if (former != Model(target)->back.end() && former->second != owner &&
        ModelMayList(former->second, r, target)) {
      // The former owner keeps listing the target: an extra owner.
      ModelAddExtra(target, r, former->second);
    }
    Model(target)->back[r] = owner;
    Model(owner)->rel[r].push_back(target);
    ModelDropExtra(target, r, owner);
    Expect(kRelate, a, owner, target, r);
    return true;
  }();
  if (recalled) ModelForget(x);
  return result;
}

bool ModelUnrelate(unsigned int a, unsigned int r, unsigned int x) {
  const unsigned int cls = Model(a)->cls;
  const bool forward = Forward(cls, r);
  if (!forward && !Backward(cls, r)) return false;
  bool recalled;
  if (!ModelFind(x, recalled)) return false;
  bool result = [&] {
    const unsigned int otherCls = Model(x)->cls;
    if (!Forward(otherCls, r) && !Backward(otherCls, r)) return false;
    if (forward) {
      if (!Lists(*Model(a), r, x)) return false;
      RemoveFirst(*Model(a), r, x);
      RemoveBackIf(*Model(x), r, a);
      ModelDropExtra(x, r, a);
      Expect(kUnrelate, a, a, x, r);
    } else {
      auto back = Model(a)->back.find(r);
      if (back != Model(a)->back.end() && back->second == x) {
        RemoveFirst(*Model(x), r, a);
        RemoveBackIf(*Model(a), r, x);
      } else if (Recorded(Model(a)->extra, r, x) && Lists(*Model(x), r, a)) {
        // An extra owner: the link exists, seen from the owner's end.
        RemoveFirst(*Model(x), r, a);
        ModelDropExtra(a, r, x);
      } else {
        return false;
      }
      Expect(kUnrelate, a, x, a, r);
    }
    return true;
  }();
  if (recalled) ModelForget(x);
  return result;
}

// Deletes `x`, a live object or, as a part reached by a cascade in a world
// with a keeper or a lazy file (where forgetting is memory management), a
// forgotten one, which is recalled first.
void ModelDelete(unsigned int x, bool part = false) {
  if (!ModelLive(x)) {
    TModelObject* m = Model(x);
    if (!part || !Kept() || m == nullptr || m->state != kForgotten) return;
    bool recalled;
    if (!ModelFind(x, recalled)) return;  // it stays forgotten
  }
  const unsigned int cls = Model(x)->cls;
  std::vector<unsigned int> parts, ids, backs;
  for (const auto& entry : Model(x)->rel) {
    if (Forward(cls, entry.first) && IsComposition(entry.first)) {
      parts.insert(parts.end(), entry.second.begin(), entry.second.end());
    }
    ids.push_back(entry.first);
  }
  // As target: the relation IDs of the back store and of the extra owners.
  std::set<unsigned int> targetOf;
  for (const auto& entry : Model(x)->back) targetOf.insert(entry.first);
  for (const auto& pair : Model(x)->extra) targetOf.insert(pair.first);
  backs.assign(targetOf.begin(), targetOf.end());
  for (unsigned int r : ids) ModelUnrelateAll(x, r);
  for (unsigned int r : backs) {
    ModelUnrelateAll(x, r);
    // Taken as owner only, a relation the class declares as a relation also
    // detaches the object from its owners under it.
    if (Forward(cls, r)) ModelUnrelateAsTarget(x, r);
  }
  gExpected.push_back({kDelete, x, 0, 0});
  gModel.erase(x);
  for (unsigned int p : parts) ModelDelete(p, true);
}

bool ModelCreate(unsigned int cls, bool chosen, unsigned int id) {
  if (chosen && Model(id) != nullptr) return false;
  if (cls != kA && cls != kB && cls != kC) return false;
  if (!chosen) {
    if (gModelCounter == std::numeric_limits<unsigned int>::max()) return false;
    id = gModelCounter + 1;
  }
  if (!ModelFactory()) return false;
  if (id > gModelCounter) gModelCounter = id;
  gModel[id] = {kLiveState, cls, {}, {}, 0, {}};
  gExpected.push_back({kCreate, id, 0, 0});
  return true;
}

// Takes the world's state over after an operation that was not predicted.
void ModelSync() {
  gModel.clear();
  for (const auto& entry : gTracked) {
    TModelObject m{entry.second.state,      entry.second.cls, {}, {}, 0,
                   ExtraOwners(entry.first)};
    if (entry.second.state == kLiveState) {
      THost* host = Host(gWorld->GetObjectByID(entry.first));
      CHECKV(host != nullptr, entry.first, 0);
      m.rel = host->Rel();
      m.back = host->Back();
    } else if (gPersist) {
      auto saved = gSaved.find(entry.first);
      if (saved != gSaved.end()) {
        m.rel = saved->second.rel;
        m.back = saved->second.back;
      }
    }
    gModel.emplace(entry.first, std::move(m));
  }
  gModelCounter = gCounter;
}

void ModelRefreshObservers() {
  for (auto& entry : gModel) {
    entry.second.observers =
        entry.second.state == kLiveState
            ? CountObservers(gWorld->GetObjectByID(entry.first))
            : 0;
  }
}

// ------------------------------------------------------- store invariants
// The store rules: a target names each owner that lists it, or the world
// records that owner as an extra owner; an owner a target names lists it; a
// recorded owner lists its target and is not the one the target names.
// Pairs (owner, relation, target) exempt from the rules: those left by an
// operation
// during which observers acted (their outcome is the nested operations'
// business); links to a forgotten object that could not be recalled; those
// of objects that lost their stores to forgetting; and those naming an ID
// that was reused by a new object. An exemption lapses once the pair is
// gone from both stores and from the record.

struct TStores {
  const TRelStore* rel;
  const TBackStore* back;
};

bool StoresOf(unsigned int id, TStores& s) {
  TState st = StateOf(id);
  if (st == kLiveState) {
    THost* host = Host(gWorld->GetObjectByID(id));
    s = {&host->Rel(), &host->Back()};
    return true;
  }
  if (st == kForgotten && gPersist) {
    static const TRelStore kNoRel;
    static const TBackStore kNoBack;
    auto saved = gSaved.find(id);
    if (saved == gSaved.end()) {
      s = {&kNoRel, &kNoBack};
    } else {
      s = {&saved->second.rel, &saved->second.back};
    }
    return true;
  }
  return false;
}

bool ListsIn(const TStores& s, unsigned int r, unsigned int id) {
  auto it = s.rel->find(r);
  return it != s.rel->end() && std::find(it->second.begin(), it->second.end(),
                                         id) != it->second.end();
}

// Calls visit(owner, r, target, ok) for every pair that breaks the rules.
template <class Visit>
void ForEachBrokenPair(const Visit& visit) {
  for (const auto& entry : gTracked) {
    const unsigned int o = entry.first;
    TStores so;
    if (!StoresOf(o, so)) continue;
    // Owner -> target: the target names this owner, or the world records
    // it as an extra owner (relating from the owner's side leaves former
    // owners listing the target).
    for (const auto& rel : *so.rel) {
      for (unsigned int t : rel.second) {
        TStores st;
        if (!StoresOf(t, st)) continue;
        auto back = st.back->find(rel.first);
        const bool ok = (back != st.back->end() && back->second == o) ||
                        Recorded(ExtraOwners(t), rel.first, o);
        if (!ok) visit(o, rel.first, t);
      }
    }
    // Target -> owner: the named owner exists and lists this target.
    for (const auto& back : *so.back) {
      TStores sn;
      if (!StoresOf(back.second, sn) || !ListsIn(sn, back.first, o)) {
        visit(back.second, back.first, o);
      }
    }
    // Record -> owner: a recorded owner lists this target and is not the one
    // its back store names.
    for (const auto& pair : ExtraOwners(o)) {
      TStores sn;
      const bool named = so.back->count(pair.first) != 0 &&
                         so.back->at(pair.first) == pair.second;
      if (named || !StoresOf(pair.second, sn) || !ListsIn(sn, pair.first, o)) {
        visit(pair.second, pair.first, o);
      }
    }
  }
}

bool Exempt(unsigned int o, unsigned int r, unsigned int t) {
  return gExempt.count(std::make_tuple(o, r, t)) != 0 ||
         gAmnesic.count(o) != 0 || gAmnesic.count(t) != 0;
}

void DumpStores() {
  for (const auto& entry : gTracked) {
    TStores s;
    if (!StoresOf(entry.first, s)) continue;
    std::fprintf(stderr, "  %u (class %u, %s):", entry.first, entry.second.cls,
                 entry.second.state == kLiveState ? "live" : "forgotten");
    for (const auto& rel : *s.rel) {
      std::fprintf(stderr, " r%u=[", rel.first);
      for (unsigned int t : rel.second) std::fprintf(stderr, " %u", t);
      std::fprintf(stderr, " ]");
    }
    for (const auto& back : *s.back) {
      std::fprintf(stderr, " back%u=%u", back.first, back.second);
    }
    for (const auto& pair : ExtraOwners(entry.first)) {
      std::fprintf(stderr, " extra%u=%u", pair.first, pair.second);
    }
    std::fputc('\n', stderr);
  }
}

void CheckStoreRules() {
  ForEachBrokenPair([](unsigned int o, unsigned int r, unsigned int t) {
    if (!Exempt(o, r, t)) {
      DumpStores();
      Fail("store rule broken (owner, target)", o, t);
    }
  });
  for (auto it = gExempt.begin(); it != gExempt.end();) {
    const unsigned int o = std::get<0>(*it), r = std::get<1>(*it),
                       t = std::get<2>(*it);
    TStores so, st;
    const bool listed = StoresOf(o, so) && ListsIn(so, r, t);
    bool named = false;
    if (StoresOf(t, st)) {
      auto back = st.back->find(r);
      named = back != st.back->end() && back->second == o;
    }
    const bool recorded = Recorded(ExtraOwners(t), r, o);
    it = listed || named || recorded ? std::next(it) : gExempt.erase(it);
  }
}

// After an operation during which observers acted: exempts the pairs that
// break the rules.
void ExemptUnpredictedPairs() {
  ForEachBrokenPair([](unsigned int o, unsigned int r, unsigned int t) {
    gExempt.emplace(o, r, t);
  });
}

// Exempts every pair that names `id`, before a new object takes the ID over.
// A free ID has no record of extra owners.
void ExemptReferencesTo(unsigned int id) {
  CHECKV(ExtraOwners(id).empty(), id, 0);
  for (const auto& entry : gTracked) {
    for (const auto& pair : ExtraOwners(entry.first)) {
      if (pair.second == id) gExempt.emplace(id, pair.first, entry.first);
    }
    TStores s;
    if (!StoresOf(entry.first, s)) continue;
    for (const auto& rel : *s.rel) {
      for (unsigned int t : rel.second) {
        if (t == id) gExempt.emplace(entry.first, rel.first, id);
      }
    }
    for (const auto& back : *s.back) {
      if (back.second == id) gExempt.emplace(id, back.first, entry.first);
    }
  }
}

// After a deletion in a world with a keeper: no object of the world is left
// a part, by a composition, of an object that is gone, but for the links the
// world could not reach (exempt).
void CheckNoOrphans() {
  for (const auto& entry : gTracked) {
    TStores s;
    if (!StoresOf(entry.first, s)) continue;
    for (const auto& back : *s.back) {
      if (!IsComposition(back.first) || StateOf(back.second) != kFree) continue;
      if (Exempt(back.second, back.first, entry.first)) continue;
      DumpStores();
      Fail("part left without its composite", entry.first, back.second);
    }
  }
}

// ------------------------------------------------------------- full check

void CheckWorld() {
  const auto& objects = gWorld->GetAllObjects();
  CHECK(gWorld->GetObjectCount() == objects.size());
  // Every instance alive is filed (nothing leaks between operations), and
  // every filed instance is alive, reports its own ID and this world.
  CHECKV(gLive.size() == objects.size(), static_cast<unsigned>(gLive.size()),
         static_cast<unsigned>(objects.size()));
  std::size_t liveTracked = 0;
  for (const auto& entry : objects) {
    CHECKV(gLive.count(entry.second) == 1, entry.first, 0);
    CHECKV(entry.second->GetID() == entry.first, entry.first, 0);
    CHECKV(&entry.second->GetWorld() == gWorld, entry.first, 0);
    CHECKV(gWorld->GetObjectByID(entry.first) == entry.second, entry.first, 0);
    CHECKV(StateOf(entry.first) == kLiveState, entry.first, 0);
    CHECKV(entry.second->GetClass().GetID() == gTracked[entry.first].cls,
           entry.first, 0);
  }
  for (const auto& entry : gTracked) {
    if (entry.second.state == kLiveState) ++liveTracked;
    if (entry.second.state == kForgotten) {
      CHECKV(gWorld->GetObjectByID(entry.first) == nullptr, entry.first, 0);
    }
    CHECKV(entry.first <= gCounter, entry.first, gCounter);
  }
  CHECK(liveTracked == objects.size());
  // Entries the fuzzer registered for instances that are gone.
  for (const auto& entry : gObs) CHECK(gLive.count(entry.first) == 1);
  // The lookups by class and the relation queries agree with the stores.
  for (unsigned int cls : {kA, kB, kC, kUnknownClass}) {
    std::vector<TObject*> found{nullptr};
    gWorld->GetObjectsByClassID(cls, found);
    std::vector<TObject*> expected{nullptr};
    for (const auto& entry : objects) {
      if (gTracked[entry.first].cls == cls) expected.push_back(entry.second);
    }
    CHECKV(found == expected, cls, static_cast<unsigned>(found.size()));
  }
  for (const auto& entry : objects) {
    THost* host = Host(entry.second);
    for (unsigned int r : kRelations) {
      std::vector<const TObject*> related;
      host->GetRelatedObjects(r, related);
      auto list = host->Rel().find(r);
      if (list == host->Rel().end()) {
        CHECKV(related.empty(), entry.first, r);
      } else {
        CHECKV(related.size() == list->second.size(), entry.first, r);
        for (std::size_t k = 0; k < related.size(); ++k) {
          CHECKV(related[k] == gWorld->GetObjectByID(list->second[k]),
                 entry.first, r);
          CHECKV(host->HasRelatedObject(r, list->second[k]), entry.first, r);
        }
      }
      std::vector<const TObject*> owner;
      host->GetBackRelatedObjects(r, owner);
      auto back = host->Back().find(r);
      if (back == host->Back().end()) {
        CHECKV(owner.empty(), entry.first, r);
      } else {
        CHECKV(owner.size() == 1 &&
                   owner[0] == gWorld->GetObjectByID(back->second),
               entry.first, r);
        CHECKV(host->HasBackRelatedObject(r, back->second), entry.first, r);
      }
    }
  }
}

void DumpEvents(const char* title, const std::vector<TEvent>& events) {
  static const char* const kNames[] = {"create", "delete", "recall",  "forget",
                                       "write",  "relate", "unrelate"};
  std::fprintf(stderr, "%s:\n", title);
  for (const TEvent& e : events) {
    std::fprintf(stderr, "  %s %u %u %u\n", kNames[e.kind], e.a, e.b, e.r);
  }
}

void CompareModel() {
  if (!(gExpected == gLog)) {
    DumpEvents("expected events", gExpected);
    DumpEvents("observed events", gLog);
  }
  CHECKV(gModelCounter == gCounter, gModelCounter, gCounter);
  CHECKV(gModel.size() == gTracked.size(), static_cast<unsigned>(gModel.size()),
         static_cast<unsigned>(gTracked.size()));
  for (const auto& entry : gModel) {
    auto tracked = gTracked.find(entry.first);
    CHECKV(tracked != gTracked.end(), entry.first, 0);
    CHECKV(tracked->second.state == entry.second.state, entry.first, 0);
    CHECKV(tracked->second.cls == entry.second.cls, entry.first, 0);
    TStores s;
    if (StoresOf(entry.first, s)) {
      CHECKV(*s.rel == entry.second.rel, entry.first, 0);
      CHECKV(*s.back == entry.second.back, entry.first, 0);
    }
    CHECKV(ExtraOwners(entry.first) == entry.second.extra, entry.first, 0);
  }
  CHECKV(gExpected.size() == gLog.size(),
         static_cast<unsigned>(gExpected.size()),
         static_cast<unsigned>(gLog.size()));
  for (std::size_t k = 0; k < gLog.size(); ++k) {
    CHECKV(gExpected[k] == gLog[k], static_cast<unsigned>(k), gLog[k].a);
  }
}

// ------------------------------------------------------------- operations

// An object ID: mostly one the world knows (live or forgotten), else a small
// one, or one of a few far-off IDs.
unsigned int PickID() {
  const std::uint8_t b = gIn.U8();
  if (b < 128 && !gTracked.empty()) {
    auto it = gTracked.begin();
    std::advance(it, b % gTracked.size());
    return it->first;
  }
  if (b < 248) return b % 24;
  switch (b % 4) {
    case 0:
      return std::numeric_limits<unsigned int>::max();
    case 1:
      return std::numeric_limits<unsigned int>::max() - 1;
    case 2:
      return 1000;
    default:
      return gCounter + 1;
  }
}

unsigned int PickClass() {
  const std::uint8_t b = gIn.U8() % 8;
  return b < 3 ? kA : b < 5 ? kB : b < 7 ? kC : kUnknownClass;
}

unsigned int PickRelation() {
  return kRelations[gIn.U8() % (sizeof kRelations / sizeof *kRelations)];
}

// A live object chosen by the input, or null when there is none.
TObject* PickLive() {
  const auto& objects = gWorld->GetAllObjects();
  if (objects.empty()) return nullptr;
  const std::uint8_t b = gIn.U8();
  auto it = objects.begin();
  std::advance(it, b % objects.size());
  return it->second;
}

void AddObjectObserver(TObject& object, IObjectObserver& observer) {
  object.AddObserver(observer);
  gObs[&object].push_back(&observer);
}

void RemoveObjectObserver(TObject& object, IObjectObserver& observer) {
  object.RemoveObserver(observer);
  auto it = gObs.find(&object);
  if (it == gObs.end()) return;
  auto pos = std::find(it->second.begin(), it->second.end(), &observer);
  if (pos != it->second.end()) it->second.erase(pos);
}

double PickDouble() {
  switch (gIn.U8() % 6) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return 0.0;
    case 2:
      return -0.0;
    case 3:
      return 1.5;
    default: {
      const std::uint32_t hi = gIn.U32();
      const std::uint64_t bits = (static_cast<std::uint64_t>(hi) << 32) | hi;
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

float PickFloat() {
  switch (gIn.U8() % 5) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return 0.0f;
    case 2:
      return -0.0f;
    default: {
      const std::uint32_t bits = gIn.U32();
      float v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

// A write of one attribute, typed or generic, by descriptor or by ID.
void DoWrite(bool top) {
  TObject* object = PickLive();
  if (object == nullptr) return;
  const unsigned int id = object->GetID();
  TPin pin({id});
  THost* host = Host(object);
  const std::uint8_t how = gIn.U8();
  const bool generic = (how & 1) != 0;
  const bool byID = (how & 2) != 0;
  const unsigned int attrs[] = {kD, kF, kI, kText, kUnknownAttr};
  const unsigned int attr = attrs[(how >> 2) % 5];
  const TClass& cls = object->GetClass();
  if (attr == kUnknownAttr) {
    // Refused by ID without touching anything; the descriptor forms need a
    // descriptor of the class.
    const double d = host->d;
    const int i = host->i;
    char text[16];
    std::memcpy(text, host->text, sizeof text);
    object->WriteDouble(attr, 2.5);
    object->WriteInt(attr, 7);
    char t[] = "zz";
    object->WriteString(attr, t);
    CHECK(std::memcmp(&d, &host->d, sizeof d) == 0 && i == host->i &&
          std::memcmp(text, host->text, sizeof text) == 0);
    return;
  }
  const TAttribute& descriptor = cls.GetAttribute(attr);
  double dv = 0;
  float fv = 0;
  int iv = 0;
  char tv[16] = {};
  void* value = nullptr;
  bool changed = false;
  switch (attr) {
    case kD:
      dv = PickDouble();
      value = &dv;
      changed = !(host->d == dv);
      break;
    case kF:
      fv = PickFloat();
      value = &fv;
      changed = !(host->f == fv);
      break;
    case kI:
      iv = static_cast<int>(gIn.U32() % 5);
      value = &iv;
      changed = host->i != iv;
      break;
    default: {
      const std::uint8_t len = gIn.U8() % 16;  // fits with the terminator
      for (std::uint8_t k = 0; k < len; ++k) {
        tv[k] = static_cast<char>('a' + gIn.U8() % 3);
      }
      value = tv;
      changed = std::strcmp(host->text, tv) != 0;
      break;
    }
  }
  if (top && changed) {
    for (int k = 0; k < CountObservers(object); ++k) {
      gExpected.push_back({kWrite, id, attr, 0});
    }
  }
  if (generic) {
    if (byID) {
      object->Write(attr, value);
    } else {
      object->Write(descriptor, value);
    }
  } else {
    switch (attr) {
      case kD:
        byID ? object->WriteDouble(attr, dv)
             : object->WriteDouble(descriptor, dv);
        break;
      case kF:
        byID ? object->WriteFloat(attr, fv)
             : object->WriteFloat(descriptor, fv);
        break;
      case kI:
        byID ? object->WriteInt(attr, iv) : object->WriteInt(descriptor, iv);
        break;
      default:
        byID ? object->WriteString(attr, tv)
             : object->WriteString(descriptor, tv);
        break;
    }
  }
  if (!gReentered) {
    CHECKV(gWorld->GetObjectByID(id) == object, id, 0);
    switch (attr) {
      case kD:
        CHECKV(std::isnan(dv) ? std::isnan(host->d) : host->d == dv, id, 0);
        break;
      case kF:
        CHECKV(std::isnan(fv) ? std::isnan(host->f) : host->f == fv, id, 0);
        break;
      case kI:
        CHECKV(host->i == iv, id, 0);
        break;
      default:
        CHECKV(std::strcmp(host->text, tv) == 0, id, 0);
        break;
    }
  }
}

// Clones a live object into a fresh instance of its class and swaps that in.
void DoCloneSwap(bool top) {
  TObject* source = PickLive();
  const std::uint8_t how = gIn.U8();
  if (source == nullptr) return;
  const unsigned int id = source->GetID();
  if (!top && (Pinned(id) || gDeleting > 0)) return;
  if ((how & 1) != 0) {
    // Into itself: nothing changes but NaN attributes, which are rewritten.
    TPin pin({id});
    THost* host = Host(source);
    if (top) {
      const int n = CountObservers(source);
      for (int k = 0; k < n && std::isnan(host->d); ++k) {
        gExpected.push_back({kWrite, id, kD, 0});
      }
      for (int k = 0; k < n && std::isnan(host->f); ++k) {
        gExpected.push_back({kWrite, id, kF, 0});
      }
    }
    source->Clone(*source);
    if (!gReentered) CHECK(source->GetID() == id);
    return;
  }
  const bool saveFail = gFailNext;
  gFailNext = false;
  std::unique_ptr<TObject> fresh(
      ClassOf(source->GetClass().GetID()).InstantiateObject(*gWorld, id));
  gFailNext = saveFail;
  THost* src = Host(source);
  const bool observe = (how & 2) != 0;
  if (observe) AddObjectObserver(*fresh, gCount);
  if (top && observe) {
    // The fresh instance holds the defaults; each attribute that differs is
    // written, in ascending attribute ID.
    if (!(src->d == 0.0)) gExpected.push_back({kWrite, id, kD, 0});
    if (!(src->f == 0.0f)) gExpected.push_back({kWrite, id, kF, 0});
    if (src->i != 0) gExpected.push_back({kWrite, id, kI, 0});
    if (src->text[0] != 0) gExpected.push_back({kWrite, id, kText, 0});
  }
  source->Clone(*fresh);
  THost* copy = Host(fresh.get());
  CHECK(copy->GetID() == id);
  CHECKV(copy->Rel() == src->Rel(), id, 0);
  CHECKV(copy->Back() == src->Back(), id, 0);
  CHECKV(std::strcmp(copy->text, src->text) == 0 && copy->i == src->i, id, 0);
  TObject* previous = gWorld->SwapObject(fresh.release());
  CHECKV(previous == source, id, 0);
  CHECKV(gWorld->GetObjectByID(id) == copy->object, id, 0);
  delete previous;
}

#ifdef MOVRA_WORLD_FUZZ_STORE
// Saves the world into the image of a world file and loads that into a
// second world, which must then hold what the model holds: every live object
// of its class with both stores and the same state (attributes included),
// every forgotten record with its class (and, with a keeper, the state it
// keeps), and the counter. Nothing in the first world changes and nobody is
// told.
void DoSaveReload() {
  const std::string image = TWorldFile::SaveImage(*gWorld);
  std::unique_ptr<TWorld> copy(gMeta->InstantiateWorld(2));
  std::unique_ptr<TObjectKeeper> copyKeeper;
  if (Kept()) copyKeeper = std::make_unique<TObjectKeeper>(*copy);
  // The factory must hand out no saved stores, and must not fail.
  std::map<unsigned int, TSaved> saved;
  saved.swap(gSaved);
  const bool failNext = gFailNext;
  gFailNext = false;
  try {
    TWorldFile::LoadImage(*copy, image.data(), image.size(), "image");
  } catch (const TWorldFileError& error) {
    Fail(error.what());
  }
  gSaved.swap(saved);
  gFailNext = failNext;
  CHECKV(copy->GetLastObjectID() == gModelCounter, copy->GetLastObjectID(),
         gModelCounter);
  CHECKV(copy->GetObjectCount() + copy->GetForgottenObjects().size() ==
             gModel.size(),
         copy->GetObjectCount(), gModel.size());
  for (const auto& entry : gModel) {
    const unsigned int id = entry.first;
    const TModelObject& m = entry.second;
    if (m.state == kForgotten) {
      auto record = copy->GetForgottenObjects().find(id);
      CHECKV(record != copy->GetForgottenObjects().end() &&
                 record->second == m.cls,
             id, m.cls);
      if (gKeeper) {
        const char *kept = nullptr, *loaded = nullptr;
        std::size_t keptSize = 0, loadedSize = 0;
        const bool found = gKeeper->Find(id, kept, keptSize);
        CHECKV(found == copyKeeper->Find(id, loaded, loadedSize), id, 0);
        CHECKV(!found || (keptSize == loadedSize &&
                          std::memcmp(kept, loaded, keptSize) == 0),
               id, 0);
      }
      continue;
    }
    THost* host = Host(copy->GetObjectByID(id));
    CHECKV(host != nullptr && host->GetClass().GetID() == m.cls, id, m.cls);
    CHECKV(host->Rel() == m.rel, id, 0);
    CHECKV(host->Back() == m.back, id, 0);
    std::string original, reloaded;
    TObjectState::Capture(*gWorld->GetObjectByID(id), original);
    TObjectState::Capture(*host, reloaded);
    CHECKV(original == reloaded, id, 0);
  }
}

// Saves the lazy file and reads it back into a world of its own, all of it
// built live: every part in it, by a composition, names an owner the file
// holds, but for the links the world could not reach (exempt).
void CheckLazyFile() {
  ++gFileChecks;
  try {
    gLazy->Save();
  } catch (const TWorldFileError& error) {
    Fail(error.what());
  }
  std::unique_ptr<TWorld> copy(gMeta->InstantiateWorld(3));
  std::map<unsigned int, TSaved> saved;
  saved.swap(gSaved);
  const bool failNext = gFailNext;
  gFailNext = false;
  try {
    TWorldFile::Load(*copy, gLazyPath);
  } catch (const TWorldFileError& error) {
    Fail(error.what());
  }
  gSaved.swap(saved);
  gFailNext = failNext;
  // The file holds the objects of the world, live and forgotten.
  CHECKV(copy->GetObjectCount() + copy->GetForgottenObjects().size() ==
             gTracked.size(),
         copy->GetObjectCount(), static_cast<unsigned>(gTracked.size()));
  for (const auto& entry : copy->GetAllObjects()) {
    CHECKV(StateOf(entry.first) != kFree, entry.first, 0);
    for (const auto& back : Host(entry.second)->Back()) {
      if (!IsComposition(back.first) ||
          copy->GetObjectByID(back.second) != nullptr ||
          Exempt(back.second, back.first, entry.first)) {
        continue;
      }
      DumpStores();
      Fail("a part in the file without its composite", entry.first,
           back.second);
    }
  }
}

void RemoveLazyFile() {
  std::remove(gLazyPath.c_str());
  std::remove((gLazyPath + "-journal").c_str());
}

// Binds the new world to an empty world file of this process's own.
void OpenLazyFile() {
  if (gLazyPath.empty()) {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    gLazyPath = std::string(dir) + "/movra-world-fuzz-" +
                std::to_string(static_cast<long>(::getpid())) + ".world";
  }
  RemoveLazyFile();
  try {
    std::unique_ptr<TWorld> empty(gMeta->InstantiateWorld(3));
    TWorldFile::Save(*empty, gLazyPath);
    gLazy = std::make_unique<TLazyWorldFile>(*gWorld, gLazyPath);
  } catch (const TWorldFileError& error) {
    Fail(error.what());
  }
}

#endif

__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
  if (!gTrace) return;
  std::fprintf(stderr, "%*s", 2 * gDepth, "");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// ------------------------------------------------------------------ history
// A history records every input's world. Operation 8 undoes or redoes one
// step now and then, and each input ends by undoing everything, which must
// give back the object IDs (and their classes) the world held when the
// history last started afresh, and by redoing as many steps, which must give
// back the IDs of the end. Attribute values cannot be compared: this host
// keeps no attributes across forgetting. Nor can the IDs when the host does
// not save the stores of forgotten objects either: a store lost to
// forgetting changes what a later deletion takes with it.

THistory* gHistory = nullptr;
using TIDs = std::map<unsigned int, unsigned int>;  // ID to class
TIDs gHistoryStart;  // the IDs when the history last started afresh

TIDs ExistingIDs() {
  TIDs ids(gWorld->GetForgottenObjects());
  for (const auto& entry : gWorld->GetAllObjects()) {
    ids[entry.first] = entry.second->GetClass().GetID();
  }
  return ids;
}

// Undoes or redoes steps with observers quiet, as a change nobody predicts.
void ReplayHistory(bool undo, bool all) {
  gReentered = true;
  ++gQuiet;
  const bool failNext = gFailNext;
  gFailNext = false;
  do {
    Trace("%s", undo ? "undo" : "redo");
  } while ((undo ? gHistory->Undo() : gHistory->Redo()) && all);
  gFailNext = failNext;
  --gQuiet;
}

void CheckHistoryRoundTrip() {
  const TIDs end = ExistingIDs();
  const std::size_t steps = gHistory->GetUndoCount();
  ReplayHistory(true, true);
  CheckWorld();
  if (gPersist) {
    CHECKV(ExistingIDs() == gHistoryStart,
           static_cast<unsigned>(ExistingIDs().size()),
           static_cast<unsigned>(gHistoryStart.size()));
  }
  for (std::size_t k = 0; k < steps; ++k) ReplayHistory(false, false);
  CheckWorld();
  if (gPersist) {
    CHECKV(ExistingIDs() == end, static_cast<unsigned>(ExistingIDs().size()),
           static_cast<unsigned>(end.size()));
  }
}

void RunOp(bool top) {
  const std::uint8_t op = gIn.U8() % 16;
  Trace("op %u", op);
  bool result = false;
  switch (op) {
    case 0:
    case 1: {
      const unsigned int cls = PickClass();
      const bool chosen = op == 1;
      const unsigned int id = chosen ? PickID() : 0;
      if (chosen && StateOf(id) == kFree) ExemptReferencesTo(id);
      if (top) result = ModelCreate(cls, chosen, id);
      gPendingCreate = chosen ? 2 : 1;
      gPendingID = id;
      TObject* object =
          chosen ? gWorld->CreateObject(cls, id) : gWorld->CreateObject(cls);
      gPendingCreate = 0;
      Trace("create class %u id %u -> %u", cls, id,
            object != nullptr ? object->GetID() : 0u);
      if (top && !gReentered) CHECKV((object != nullptr) == result, cls, id);
      if (object != nullptr && !gReentered) {
        CHECK(object->GetClass().GetID() == cls);
        if (chosen) CHECK(object->GetID() == id);
      }
      return;
    }
    case 2: {
      const unsigned int id = PickID();
      if (!top && (Pinned(id) || gDeleting > 0)) return;
      if (top && ModelLive(id)) ModelForget(id);
      TPin pin({id});
      gWorld->ForgetObject(id);
      Trace("forget %u", id);
      return;
    }
    case 3: {
      const unsigned int id = PickID();
      TObject* before = gWorld->GetObjectByID(id);
      bool expect = false;
      if (top) {
        bool recalled;
        expect = ModelFind(id, recalled);
      }
      TPin pin({id});
      TObject* object = gWorld->RecallObject(id);
      Trace("recall %u -> %d", id, object != nullptr);
      if (top && !gReentered) CHECKV((object != nullptr) == expect, id, 0);
      if (before != nullptr) CHECKV(object == before, id, 0);
      if (object != nullptr && !gReentered) {
        CHECK(object->GetID() == id && gWorld->GetObjectByID(id) == object);
      }
      return;
    }
    case 4:
    case 5: {
      TObject* actor = PickLive();
      const unsigned int r = PickRelation();
      const unsigned int x = PickID();
      if (actor == nullptr) return;
      const unsigned int a = actor->GetID();
      if (top) result = op == 4 ? ModelRelate(a, r, x) : ModelUnrelate(a, r, x);
      TPin pin({a, x});
      const bool actual = op == 4 ? actor->Relate(r, x) : actor->Unrelate(r, x);
      Trace("%s %u %u %u -> %d", op == 4 ? "relate" : "unrelate", a, r, x,
            actual);
      if (top && !gReentered) CHECKV(actual == result, a, x);
      return;
    }
    case 6: {
      TObject* actor = PickLive();
      const unsigned int r = PickRelation();
      if (actor == nullptr) return;
      const unsigned int a = actor->GetID();
      if (top) result = ModelUnrelateAll(a, r);
      TPin pin({a});
      const bool actual = actor->Unrelate(r);
      Trace("unrelate-all %u %u -> %d", a, r, actual);
      if (top && !gReentered) CHECKV(actual == result, a, r);
      return;
    }
    case 7: {
      const unsigned int id = PickID();
      if (!top && (gDeleting > 0 || CascadeReachesPin(id))) return;
      if (top) ModelDelete(id);
      TPin pin({id});
      // A deletion from inside a notification runs without further actions,
      // which could extend its cascade to objects in use.
      if (!top) ++gQuiet;
      ++gDeleting;
      gWorld->DeleteObject(id);
      Trace("delete %u", id);
      --gDeleting;
      if (!top) --gQuiet;
      if (!gReentered) CHECKV(gWorld->GetObjectByID(id) == nullptr, id, 0);
      if (top && !gReentered && Kept()) CheckNoOrphans();
      if (top) gDeletedTop = true;
      return;
    }
    case 8: {
      if (!top) return;
      const std::uint8_t roll = gIn.U8() % 4;
      if (roll == 1 || roll == 2) {
        ReplayHistory(roll == 1, false);
        return;
      }
      if (roll != 0) return;
      const bool any = !gWorld->GetAllObjects().empty();
      if (any) {
        for (const auto& entry : gModel) {
          if (entry.second.state == kLiveState) {
            gExpected.push_back({kDelete, entry.first, 0, 0});
          }
        }
        gModel.clear();
        gModelCounter = 0;
      }
      gInClear = true;
      gWorld->DeleteAllObjects();
      gInClear = false;
      if (any) {
        CHECK(gWorld->GetAllObjects().empty());
        gTracked.clear();
        gCounter = 0;
        gSaved.clear();
        gWhole.clear();
        gExempt.clear();
        gAmnesic.clear();
        gHistoryStart.clear();  // clearing the world clears its history
      }
      return;
    }
    case 9:
      DoCloneSwap(top);
      return;
    case 10:
    case 11:
      DoWrite(top);
      return;
    case 12: {
      TObject* object = PickLive();
      const std::uint8_t how = gIn.U8();
      if (object == nullptr) return;
      if (!top) gReentered = true;
      IObjectObserver* observer = PickObjectObserver(how >> 1);
      if ((how & 1) != 0) {
        AddObjectObserver(*object, *observer);
      } else {
        RemoveObjectObserver(*object, *observer);
      }
      return;
    }
    case 13: {
      const std::uint8_t how = gIn.U8();
      IWorldObserver& observer = gWorldActors[(how >> 1) & 1];
      if (!top) gReentered = true;
      if ((how & 1) != 0) {
        gWorld->AddObserver(observer);
      } else {
        gWorld->RemoveObserver(observer);
      }
      return;
    }
#ifdef MOVRA_WORLD_FUZZ_STORE
    case 14:
      // Seldom: a save and a load cost as much as many operations.
      if (top && gIn.U8() % 8 == 0) DoSaveReload();
      return;
#endif
    default:
      if (top) {
        gFailNext = true;
        gModelFail = true;
      }
      return;
  }
}

void RunTopLevel() {
  gViews.clear();
  gExpected.clear();
  gLog.clear();
  gReentered = false;
  gDeletedTop = false;
  ModelRefreshObservers();
  const bool armed = gFailNext;
  RunOp(true);
  // A failing factory is armed for the one operation after the arming.
  if (armed) gFailNext = gModelFail = false;
  CheckWorld();
  if (gKeeper) CheckKeeper();
  if (gReentered) {
    ++gReenteredOps;
    ExemptUnpredictedPairs();
    ModelSync();
  } else {
    ++gPredictedOps;
    CompareModel();
  }
  CheckStoreRules();
#ifdef MOVRA_WORLD_FUZZ_STORE
  // With the pairs that observers left exempt.
  if (gDeletedTop && gLazy) CheckLazyFile();
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // DeleteAllObjects writes a trace line to standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  gTrace = std::getenv("MOVRA_FUZZ_TRACE") != nullptr;
  if (std::getenv("MOVRA_FUZZ_STATS") != nullptr) {
    std::atexit([] {
      std::fprintf(stderr,
                   "MovraWorldFuzz: %ld operations predicted exactly, %ld with "
                   "observer actions (%ld actions); %ld inputs with a lazy "
                   "file, %ld files read back after a deletion\n",
                   gPredictedOps, gReenteredOps, gActions, gLazyInputs,
                   gFileChecks);
    });
  }
  gClassA = new THostClass(kA, "A");
  gClassB = new THostClass(kB, "B");
  gClassC = new TDynamicHostClass(kC, "C");
  AddModelRelations(*gClassA, *gClassB, *gClassC);
  gMeta = new THostMetaWorld;
  gMeta->AddClass(*gClassA);
  gMeta->AddClass(*gClassB);
  gMeta->AddClass(*gClassC);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  gIn = {data, size};
  const std::uint8_t mode = gIn.U8();
  gPersist = (mode & 1) != 0;
  gFailNext = gModelFail = false;
  gTracked.clear();
  gCounter = 0;
  gModel.clear();
  gModelCounter = 0;
  gSaved.clear();
  gWhole.clear();
  gExempt.clear();
  gAmnesic.clear();
  gBudget = 48;
  gWorld = gMeta->InstantiateWorld(1);
  gWorld->AddObserver(gTracker);
  gLazyMode = false;
#ifdef MOVRA_WORLD_FUZZ_STORE
  // Bound to a file instead of a keeper.
  gLazyMode = gPersist && (mode & 2) != 0 && (mode & 8) != 0;
  if (gLazyMode) {
    ++gLazyInputs;
    OpenLazyFile();
  }
#endif
  if (gPersist && (mode & 2) != 0 && !gLazyMode) {
    gKeeper = std::make_unique<TObjectKeeper>(*gWorld);
  }
  gHistory = new THistory(*gWorld);
  gHistoryStart.clear();
  for (int steps = 0; steps < 400 && !gIn.Empty(); ++steps) RunTopLevel();
  gExpected.clear();
  gLog.clear();
  CheckHistoryRoundTrip();
  delete gHistory;
  gHistory = nullptr;
  // The keeper goes before or after its world; the lazy file right before.
  if ((mode & 4) != 0) gKeeper.reset();
#ifdef MOVRA_WORLD_FUZZ_STORE
  if (gLazy) {
    gLazy.reset();
    RemoveLazyFile();
  }
#endif
  delete gWorld;
  gWorld = nullptr;
  if (gKeeper)
    CHECK(gKeeper->GetWorld() == nullptr && gKeeper->GetCount() == 0);
  gKeeper.reset();
  gViews.clear();
  CHECKV(gLive.empty(), static_cast<unsigned>(gLive.size()), 0);
  CHECK(gObs.empty());
  return 0;
}
