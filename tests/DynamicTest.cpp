// Dynamic classes: the layout of the values block, observed access of every
// kind, defaults and refusals, methods run from the host's functions,
// relations, deletion, forgetting with the keeper, the history, cloning, the
// picture, derivation, interfaces, and attributes added while objects of the
// class are live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

enum : unsigned int { kItem = 1, kBox = 2, kCrate = 3 };
enum : unsigned int {
  kD = 1,
  kF = 2,
  kL = 3,
  kS = 4,
  kI = 5,
  kC = 6,
  kT = 7,
  kW = 8,
  kM = 9,
  kAdded = 20,
};
enum : unsigned int { kItems = 1, kTag = 2 };

// A value kind of the host's own: two ints.
class TPairType : public TType {
 public:
  const std::string& GetName() const override {
    static const std::string name = "Pair";
    return name;
  }
  unsigned int GetTypeID() const override { return 20; }
  void Write(void* storage, const void* source) const override {
    std::memcpy(storage, source, 2 * sizeof(int));
  }
  void Read(const void* storage, void* destination) const override {
    std::memcpy(destination, storage, 2 * sizeof(int));
  }
  bool Compare(const void* a, const void* b) const override {
    return std::memcmp(a, b, 2 * sizeof(int)) == 0;
  }
};

// A kind that claims a built-in type ID without being its singleton.
class TImpostorType : public TPairType {
 public:
  unsigned int GetTypeID() const override { return TType::Int; }
};

struct tm Date(int year, int day) {
  struct tm date = {};
  date.tm_year = year - 1900;
  date.tm_mday = day;
  date.tm_isdst = -1;
  return date;
}

std::string Capture(const TObject& object) {
  std::string bytes;
  TObjectState::Capture(object, bytes);
  return bytes;
}

// Items hold one attribute of each kind (texts of 12 characters and 6
// units), with defaults for some; boxes compose items under "items" (Many)
// and tag one under "tag" (One aggregation).
class DynamicTest : public testing::Test {
 protected:
  DynamicTest()
      : item(meta.DefineDynamic(kItem, "Item")),
        box(meta.DefineDynamic(kBox, "Box")) {
    const double d = 1.5;
    const char* text = "none";
    item.AddAttribute(kD, "d", TDoubleType::GetSingleton(), 0, &d);
    item.AddAttribute(kF, "f", TFloatType::GetSingleton());
    item.AddAttribute(kL, "l", TLongType::GetSingleton());
    item.AddAttribute(kS, "s", TShortType::GetSingleton());
    item.AddAttribute(kI, "i", TIntType::GetSingleton());
    item.AddAttribute(kC, "c", TCharType::GetSingleton());
    item.AddAttribute(kT, "t", TStringType::GetSingleton(), 12, text);
    item.AddAttribute(kW, "w", TWideStringType::GetSingleton(), 6);
    item.AddAttribute(kM, "m", TDateTimeType::GetSingleton());
    item.AddBackRelation(kItems, "box", TRelation::Many,
                         TRelation::Composition);
    item.AddBackRelation(kTag, "tagOf", TRelation::One, TRelation::Aggregation);
    box.AddAttribute(kT, "t", TStringType::GetSingleton(), 8);
    box.AddRelation(kItems, "items", TRelation::Many, TRelation::Composition);
    box.AddRelation(kTag, "tag", TRelation::One, TRelation::Aggregation);
  }

  TDynamicObject& Make(const TClass& cls) {
    TObject* object = world.CreateObject(cls.GetID());
    EXPECT_NE(object, nullptr);
    return *static_cast<TDynamicObject*>(object);
  }

  TMetaWorldOf<> meta;
  TDynamicClass& item;
  TDynamicClass& box;
  TWorld world{1, meta};
  std::vector<std::string> log;
  TRecorder recorder{log};
};

TEST_F(DynamicTest, EveryKindHasItsPlaceInTheObjectsBlock) {
  static const struct {
    unsigned int id;
    std::size_t size;
    std::size_t alignment;
  } cases[] = {
      {kD, sizeof(double), alignof(double)},
      {kF, sizeof(float), alignof(float)},
      {kL, 4, 4},
      {kS, sizeof(short), alignof(short)},
      {kI, 4, 4},
      {kC, 1, 1},
      {kT, 12, 1},
      {kW, 12, alignof(unsigned short)},
      {kM, sizeof(struct tm), alignof(struct tm)},
  };
  TDynamicObject& object = Make(item);
  const char* values = static_cast<const char*>(object.GetValues());
  // The values follow the object in its allocation.
  EXPECT_EQ(values - reinterpret_cast<const char*>(&object),
            static_cast<std::ptrdiff_t>((sizeof(TDynamicObject) + 7) / 8 * 8));
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const TAttribute& attribute = item.GetAttribute(c.id);
    const char* at = static_cast<const char*>(attribute.GetDataPointer(object));
    ASSERT_GE(at, values);
    const auto offset = static_cast<std::size_t>(at - values);
    EXPECT_LE(offset + c.size, item.GetBlockSize());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % c.alignment, 0u);
    places.emplace_back(offset, c.size);
  }
  std::sort(places.begin(), places.end());
  for (std::size_t k = 1; k < places.size(); ++k) {
    EXPECT_LE(places[k - 1].first + places[k - 1].second, places[k].first);
  }
  // Texts in place, with the capacity they were given.
  EXPECT_EQ(object.ReadString(kT),
            item.GetAttribute(kT).GetDataPointer(object));
  EXPECT_EQ(item.GetAttribute(kT).GetCapacity(), 12u);
  EXPECT_EQ(item.GetAttribute(kW).GetCapacity(), 6u);
  EXPECT_EQ(static_cast<const void*>(&object.ReadDateTime(kM)),
            item.GetAttribute(kM).GetDataPointer(object));
}

TEST_F(DynamicTest, ObservedReadsAndWritesOfEveryKind) {
  TDynamicObject& object = Make(item);
  object.AddObserver(recorder);
  // By ID, typed.
  object.WriteDouble(kD, 2.25);
  object.WriteFloat(kF, 0.5f);
  object.WriteLong(kL, -70000L);
  object.WriteShort(kS, short(-3));
  object.WriteInt(kI, 123456);
  object.WriteChar(kC, 'q');
  object.WriteString(kT, "hello world");
  const unsigned short wide[] = {'w', 'i', 'd', 'e', 0};
  object.WriteWideString(kW, wide);
  const struct tm date = Date(2024, 3);
  object.WriteDateTime(kM, date);
  EXPECT_EQ(object.ReadDouble(kD), 2.25);
  EXPECT_EQ(object.ReadFloat(kF), 0.5f);
  EXPECT_EQ(object.ReadLong(kL), -70000L);
  EXPECT_EQ(object.ReadShort(kS), -3);
  EXPECT_EQ(object.ReadInt(kI), 123456);
  EXPECT_EQ(object.ReadChar(kC), 'q');
  EXPECT_STREQ(object.ReadString(kT), "hello world");
  EXPECT_EQ(std::memcmp(object.ReadWideString(kW), wide, sizeof wide), 0);
  EXPECT_EQ(object.ReadDateTime(kM).tm_year, 124);
  EXPECT_EQ(log.size(), 9u);
  // The same values again: no change, nobody told.
  log.clear();
  object.WriteDouble(kD, 2.25);
  object.WriteString(kT, "hello world");
  object.WriteDateTime(kM, date);
  EXPECT_TRUE(log.empty());
  // By descriptor and generic, on the same storage.
  const TAttribute& f = item.GetAttribute(kF);
  object.WriteFloat(f, 4.0f);
  EXPECT_EQ(object.ReadFloat(kF), 4.0f);
  int i = 9;
  object.Write(kI, &i);
  short s = 0;
  object.Read(item.GetAttribute(kS), &s);
  EXPECT_EQ(s, -3);
  char text[] = "generic";
  object.Write(item.GetAttribute(kT), text);
  EXPECT_STREQ(object.ReadString(item.GetAttribute(kT)), "generic");
  EXPECT_EQ(
      log, (std::vector<std::string>{"obs write 1 attr=2", "obs write 1 attr=5",
                                     "obs write 1 attr=7"}));
  // Refused: a text beyond the capacity, and a write of another kind.
  log.clear();
  object.WriteString(kT, "twelve chars");  // 12 + terminator
  object.WriteInt(kF, 1);
  EXPECT_STREQ(object.ReadString(kT), "generic");
  EXPECT_EQ(object.ReadFloat(kF), 4.0f);
  EXPECT_TRUE(log.empty());
  object.RemoveObserver(recorder);
}

TEST_F(DynamicTest, NewObjectsStartWithTheDefaults) {
  TDynamicObject& object = Make(item);
  EXPECT_EQ(object.ReadDouble(kD), 1.5);
  EXPECT_STREQ(object.ReadString(kT), "none");
  EXPECT_EQ(object.ReadInt(kI), 0);
  EXPECT_EQ(object.ReadWideString(kW)[0], 0);
  EXPECT_EQ(object.ReadDateTime(kM).tm_year, 0);
  // A change to one object is its own.
  object.WriteString(kT, "mine");
  EXPECT_STREQ(Make(item).ReadString(kT), "none");
  EXPECT_EQ(std::memcmp(item.GetDefaults(), Make(item).GetValues(),
                        item.GetBlockSize()),
            0);
}

TEST_F(DynamicTest, RefusedAttributesChangeNothing) {
  static const TPairType pair;
  static const TImpostorType impostor;
  const char* tooLong = "longer than eight";
  const struct {
    const char* what;
    const TType* kind;
    unsigned int capacity;
    const void* initial;
  } cases[] = {
      {"a String without capacity", &TStringType::GetSingleton(), 0, nullptr},
      {"a WString without capacity", &TWideStringType::GetSingleton(), 0,
       nullptr},
      {"a host kind without size", &pair, 0, nullptr},
      {"a kind impersonating Int", &impostor, 8, nullptr},
      {"an initial text too long", &TStringType::GetSingleton(), 8, tooLong},
      {"a block past 1 GiB", &TStringType::GetSingleton(), 2000000000u,
       nullptr},
  };
  const std::size_t size = box.GetBlockSize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TAttribute& refused =
        box.AddAttribute(30, "refused", *c.kind, c.capacity, c.initial);
    EXPECT_EQ(refused.GetID(), 0u);
    EXPECT_EQ(refused.GetTypeID(), TAttribute::kNoTypeID);
    EXPECT_EQ(box.GetAllAttributes().count(30), 0u);
    EXPECT_EQ(box.GetBlockSize(), size);
  }
  // A host kind with its size, through the generic access; an ID that is
  // taken returns the stored descriptor.
  const int initial[2] = {3, 4};
  const TAttribute& added = box.AddAttribute(30, "pair", pair, 8, initial);
  EXPECT_EQ(added.GetTypeID(), 20u);
  EXPECT_EQ(&box.AddAttribute(30, "again", TFloatType::GetSingleton()), &added);
  TDynamicObject& object = Make(box);
  int value[2] = {};
  object.Read(30, value);
  EXPECT_EQ(value[1], 4);
  int other[2] = {5, 6};
  object.Write(30, other);
  object.Read(added, value);
  EXPECT_EQ(value[0], 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(added.GetDataPointer(object)) %
                TDynamicClass::kHostKindAlignment,
            0u);
}

TEST_F(DynamicTest, MethodsRunTheFunctionsTheHostGave) {
  std::vector<std::string> calls;
  const std::vector<const void*>* passed = nullptr;
  item.AddMethod(
      1, "Add",
      [&](TDynamicObject& object, const std::vector<const void*>& arguments) {
        passed = &arguments;
        calls.push_back("add " + std::to_string(object.GetID()));
        object.WriteInt(
            kI, object.ReadInt(kI) + *static_cast<const int*>(arguments.at(0)));
      });
  TMethod named(2, "Name", nullptr);
  named.AddParameter("text", TStringType::GetSingleton());
  item.AddMethod(named, [&](TDynamicObject& object,
                            const std::vector<const void*>& arguments) {
    calls.push_back("name " + std::to_string(object.GetID()));
    object.WriteString(kT, static_cast<const char*>(arguments.at(0)));
  });
  // A taken ID keeps the first function.
  item.AddMethod(1, "Other",
                 [&](TDynamicObject&, const std::vector<const void*>&) {
                   calls.push_back("other");
                 });
  ASSERT_EQ(item.GetAllMethods().size(), 2u);
  EXPECT_EQ(item.GetMethod(1).GetName(), "Add");
  EXPECT_EQ(item.GetMethod(2).GetParameterCount(), 1u);
  EXPECT_EQ(item.GetMethod(2).GetParameterByIndex(0).GetName(), "text");

  TDynamicObject& first = Make(item);
  TDynamicObject& second = Make(item);
  first.AddObserver(recorder);
  const int five = 5;
  const std::vector<const void*> arguments{&five};
  first.Execute(1, arguments);
  EXPECT_EQ(passed, &arguments);
  second.Execute(item.GetMethod(2), {"named"});
  item.GetMethod(1).Execute(&second, {&five});
  EXPECT_EQ(calls, (std::vector<std::string>{"add 1", "name 2", "add 2"}));
  EXPECT_EQ(first.ReadInt(kI), 5);
  EXPECT_STREQ(second.ReadString(kT), "named");
  // The function writes through the library: observers hear it.
  EXPECT_EQ(log, std::vector<std::string>{"obs write 1 attr=5"});
  first.RemoveObserver(recorder);

  // A derived class runs the inherited functions, and its own.
  TDynamicClass& special = meta.DefineDynamic(kCrate, "Special", item);
  special.AddMethod(
      3, "Three", [&](TDynamicObject& object, const std::vector<const void*>&) {
        calls.push_back("three " + std::to_string(object.GetID()));
      });
  TDynamicObject& derived = Make(special);
  derived.Execute(1, {&five});
  derived.Execute(3, {});
  EXPECT_EQ(derived.ReadInt(kI), 5);
  EXPECT_EQ(calls.back(), "three 3");
  // The parent does not have the child's method.
  EXPECT_TRUE(item.GetAllMethods().count(3) == 0);
}

TEST_F(DynamicTest, ClassHoldsAtMostItsLimitOfMethods) {
  int runs = 0;
  for (unsigned int m = 1; m <= TDynamicClass::kMaxMethods; ++m) {
    EXPECT_EQ(box.AddMethod(m, "m" + std::to_string(m),
                            [&runs, m](TDynamicObject&,
                                       const std::vector<const void*>&) {
                              runs += static_cast<int>(m);
                            })
                  .GetID(),
              m);
  }
  const TMethod& refused = box.AddMethod(
      1000, "over", [](TDynamicObject&, const std::vector<const void*>&) {});
  EXPECT_EQ(refused.GetID(), 0u);
  EXPECT_EQ(box.GetAllMethods().size(), TDynamicClass::kMaxMethods);
  // Each method runs its own function, the last one too.
  TDynamicObject& object = Make(box);
  object.Execute(TDynamicClass::kMaxMethods, {});
  object.Execute(7, {});
  object.Execute(1000, {});
  EXPECT_EQ(runs, static_cast<int>(TDynamicClass::kMaxMethods) + 7);
}

TEST_F(DynamicTest, RelationsDeletionAndCloning) {
  TDynamicObject& crate = Make(box);
  TDynamicObject& a = Make(item);
  TDynamicObject& b = Make(item);
  const unsigned int aID = a.GetID();
  const unsigned int bID = b.GetID();
  crate.AddObserver(recorder);
  EXPECT_TRUE(crate.Relate(kItems, aID));
  EXPECT_TRUE(b.Relate(kItems, crate.GetID()));
  EXPECT_TRUE(crate.Relate(kTag, aID));
  EXPECT_TRUE(crate.Relate(kTag, bID));  // One: a goes first
  EXPECT_FALSE(crate.Relate(kItems, aID));
  std::vector<const TObject*> items;
  crate.GetRelatedObjects(kItems, items);
  EXPECT_EQ(items, (std::vector<const TObject*>{&a, &b}));
  EXPECT_TRUE(a.HasBackRelatedObject(kItems, crate.GetID()));
  // b related itself from its end: its observers were told, not the box's.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "obs relate 1->2 rel=1", "obs relate 1->2 rel=2",
                     "obs unrelate 1->2 rel=2", "obs relate 1->3 rel=2"}));
  crate.RemoveObserver(recorder);

  // Cloning into a fresh instance, swapped in for the original.
  crate.WriteString(kT, "crate");
  std::unique_ptr<TObject> fresh(box.InstantiateObject(world, crate.GetID()));
  ASSERT_NE(fresh, nullptr);
  crate.Clone(*fresh);
  EXPECT_STREQ(fresh->ReadString(kT), "crate");
  EXPECT_TRUE(fresh->HasRelatedObject(kItems, bID));
  std::unique_ptr<TObject> old(world.SwapObject(fresh.release()));
  EXPECT_EQ(old.get(), &crate);
  old.reset();

  // Deleting the box deletes the items it is composed of.
  world.AddObserver(recorder);
  log.clear();
  world.DeleteObject(1);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_EQ(item.GetInstanceCount(), 0u);
  EXPECT_EQ(box.GetInstanceCount(), 0u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "obs delete 2") +
                std::count(log.begin(), log.end(), "obs delete 3"),
            2);
  world.RemoveObserver(recorder);
}

TEST_F(DynamicTest, KeeperHistoryAndPictureWorkOnDynamicObjects) {
  TObjectKeeper keeper(world);
  TDynamicObject& object = Make(item);
  const unsigned int id = object.GetID();
  object.WriteString(kT, "kept");
  object.WriteDouble(kD, -0.0);
  object.WriteDateTime(kM, Date(1999, 31));
  Make(box).Relate(kItems, id);
  const std::string before = Capture(object);
  world.ForgetObject(id);
  TObject* back = world.RecallObject(id);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Capture(*back), before);

  THistory history(world);
  back->WriteInt(kI, 42);
  back->WriteString(kT, "edited");
  ASSERT_TRUE(history.Undo());
  EXPECT_STREQ(back->ReadString(kT), "kept");
  ASSERT_TRUE(history.Undo());
  EXPECT_EQ(back->ReadInt(kI), 0);
  ASSERT_TRUE(history.Redo());
  EXPECT_EQ(back->ReadInt(kI), 42);

  TPictureOptions options;
  options.attributeNames = {"t", "i"};
  std::ostringstream dot;
  TPicture(world, options).WriteDot(dot);
  EXPECT_NE(dot.str().find("Item #1\\ni = 42\\lt = kept\\l"), std::string::npos)
      << dot.str();
  EXPECT_NE(dot.str().find("o2 -> o1 [label=\"items\""), std::string::npos);
}

TEST_F(DynamicTest, DerivedClassLaysItsAttributesOutAfterTheParents) {
  TDynamicClass& special = meta.DefineDynamic(kCrate, "Special", item);
  const std::size_t parentSize = item.GetBlockSize();
  const TAttribute& own =
      special.AddAttribute(kAdded, "extra", TFloatType::GetSingleton());
  EXPECT_TRUE(special.Instanceof(item));
  EXPECT_EQ(special.GetAllAttributes().size(), 10u);
  EXPECT_GT(special.GetBlockSize(), parentSize);
  EXPECT_EQ(item.GetAllAttributes().count(kAdded), 0u);
  TDynamicObject& object = Make(special);
  const char* values = static_cast<const char*>(object.GetValues());
  EXPECT_GE(static_cast<const char*>(own.GetDataPointer(object)) - values,
            static_cast<std::ptrdiff_t>(parentSize));
  // The parent's defaults, and the parent's descriptors work on it.
  EXPECT_STREQ(object.ReadString(item.GetAttribute(kT)), "none");
  object.WriteDouble(item.GetAttribute(kD), 8.0);
  EXPECT_EQ(object.ReadDouble(kD), 8.0);
}

TEST_F(DynamicTest, DescribedDerivationAddsEveryDescriptorItself) {
  TDynamicClass described(kCrate, "Described", item,
                          TDynamicClass::kDescribedParent);
  EXPECT_EQ(described.GetParentClass(), &item);
  EXPECT_TRUE(described.GetAllAttributes().empty());
  EXPECT_TRUE(described.GetAllRelations().empty());
  EXPECT_TRUE(described.GetAllBackRelations().empty());
  const TAttribute& t = described.AddInheritedAttribute(kT);
  EXPECT_EQ(t.GetName(), "t");
  EXPECT_EQ(t.GetCapacity(), 12u);
  EXPECT_EQ(described.AddInheritedAttribute(kAdded).GetID(), 0u);
  EXPECT_EQ(item.AddInheritedAttribute(kT).GetID(), kT);  // held already
  EXPECT_EQ(box.AddInheritedAttribute(kD).GetID(), 0u);   // not described
  described.AddAttribute(kAdded, "own", TIntType::GetSingleton());
  // A relation as the description gives it: declared by the parent.
  const TRelation& inherited = described.AddBackRelation(
      TRelation(kItems, "box", item, TRelation::Many, TRelation::Composition));
  EXPECT_EQ(&inherited.GetClass(), &item);
  EXPECT_TRUE(described.HasBackRelation(kItems));
  EXPECT_FALSE(described.HasBackRelation(kTag));

  TMetaWorldOf<> other;
  other.AddClass(described);
  TWorld otherWorld(2, other);
  TObject* object = otherWorld.CreateObject(kCrate);
  ASSERT_NE(object, nullptr);
  // The inherited place, with the parent's default.
  EXPECT_STREQ(object->ReadString(kT), "none");
  EXPECT_EQ(item.GetAttribute(kT).GetDataPointer(*object),
            t.GetDataPointer(*object));
  EXPECT_EQ(object->ReadDouble(kD), 0.0);  // not declared: refused
}

TEST_F(DynamicTest, InterfaceBringsAttributesWithDefaultsAndMethods) {
  TDynamicClass& mixin = meta.DefineDynamic(10, "Mixin");
  const float weight = 2.5f;
  mixin.AddAttribute(kT, "label", TStringType::GetSingleton(), 4);
  mixin.AddAttribute(kAdded, "weight", TFloatType::GetSingleton(), 0, &weight);
  int ran = 0;
  mixin.AddMethod(
      4, "Run",
      [&](TDynamicObject&, const std::vector<const void*>&) { ++ran; });
  box.AddInterface(mixin);
  // The box keeps its own t; it gains weight, with its default, and Run.
  EXPECT_EQ(box.GetAttribute(kT).GetCapacity(), 8u);
  TDynamicObject& object = Make(box);
  EXPECT_EQ(object.ReadFloat(kAdded), 2.5f);
  object.Execute(4, {});
  EXPECT_EQ(ran, 1);
}

TEST_F(DynamicTest, InstancesAreCountedByWorld) {
  Make(item);
  Make(item);
  {
    TWorld second(2, meta);
    ASSERT_NE(second.CreateObject(kItem), nullptr);
    EXPECT_EQ(item.GetInstanceCount(), 3u);
  }
  EXPECT_EQ(item.GetInstanceCount(), 2u);
  world.ForgetObject(1);
  EXPECT_EQ(item.GetInstanceCount(), 1u);
  world.RecallObject(1);
  world.DeleteAllObjects();
  EXPECT_EQ(item.GetInstanceCount(), 0u);
}

// A class that keeps its own record of the instances it built.
class TTrackedClass : public TDynamicClass {
 public:
  using TDynamicClass::TDynamicClass;
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    TObject* object = TDynamicClass::InstantiateObject(world, objectID);
    if (object != nullptr) alive.push_back(object);
    return object;
  }
  void OnDestroyObject(const TDynamicObject& object) const noexcept override {
    gone.push_back(object.GetID());
    alive.erase(std::find(alive.begin(), alive.end(), &object));
  }
  mutable std::vector<const TObject*> alive;
  mutable std::vector<unsigned int> gone;
};

TEST(DynamicHookTest, SubclassSeesEachInstanceGo) {
  TTrackedClass cls(1, "Tracked");
  cls.AddAttribute(1, "n", TIntType::GetSingleton());
  TMetaWorldOf<> meta;
  meta.AddClass(cls);
  {
    TWorld world(1, meta);
    for (int k = 0; k < 4; ++k) world.CreateObject(1);
    world.ForgetObject(2);
    world.DeleteObject(3);
    std::unique_ptr<TObject> stray(cls.InstantiateObject(world, 9));
    EXPECT_EQ(cls.alive.size(), 3u);
    stray.reset();
    EXPECT_EQ(cls.gone, (std::vector<unsigned int>{2, 3, 9}));
    world.RecallObject(2);
  }
  // The world's destruction too.
  EXPECT_EQ(cls.gone.size(), 6u);
  EXPECT_TRUE(cls.alive.empty());
  EXPECT_EQ(cls.GetInstanceCount(), 0u);
}

// ------------------------------------------------------------------ growth

// Items 1 and 2 live with values, linked by box 3; item 4 forgotten.
class DynamicGrowthTest : public DynamicTest {
 protected:
  void SetUp() override {
    for (int k = 0; k < 2; ++k) {
      TDynamicObject& object = Make(item);
      object.WriteInt(kI, 10 + k);
      object.WriteString(kT, "item " + std::to_string(k + 1));
    }
    Make(box).Relate(kItems, 1);
    world.GetObjectByID(3)->Relate(kTag, 2);
    Make(item).WriteInt(kI, 40);
    world.ForgetObject(4);
  }

  // Adds an Int attribute kAdded with the default 7.
  const TAttribute& Add() {
    const int seven = 7;
    return item.AddAttribute(kAdded, "added", TIntType::GetSingleton(), 0,
                             &seven);
  }
};

TEST_F(DynamicGrowthTest, LiveObjectsAreRebuiltWithTheNewDefault) {
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "with a keeper" : "without a keeper");
    TMetaWorldOf<> model;
    TDynamicClass& cls = model.DefineDynamic(kItem, "Item");
    cls.AddAttribute(kI, "i", TIntType::GetSingleton());
    cls.AddAttribute(kT, "t", TStringType::GetSingleton(), 12);
    cls.AddRelation(kItems, "items", TRelation::Many, TRelation::Aggregation);
    cls.AddBackRelation(kItems, "in", TRelation::Many, TRelation::Aggregation);
    TWorld home(1, model);
    std::unique_ptr<TObjectKeeper> keeper;
    if (kept) keeper.reset(new TObjectKeeper(home));
    for (int k = 1; k <= 3; ++k) {
      TObject* object = home.CreateObject(kItem);
      object->WriteInt(kI, k);
      object->WriteString(kT, "n" + std::to_string(k));
    }
    home.GetObjectByID(1)->Relate(kItems, 2);
    home.ForgetObject(3);
    std::vector<std::string> events;
    TRecorder watcher(events, "world"), own(events, "own"), wide(events, "all");
    home.AddObserver(watcher);
    home.AddObjectObserver(wide);
    home.GetObjectByID(2)->AddObserver(own);

    const int seven = 7;
    const TAttribute& added =
        cls.AddAttribute(kAdded, "added", TIntType::GetSingleton(), 0, &seven);
    ASSERT_EQ(added.GetID(), kAdded);
    EXPECT_EQ(events,
              (std::vector<std::string>{"world forget 1", "world forget 2",
                                        "world recall 1", "world recall 2"}));
    for (unsigned int id : {1u, 2u}) {
      TObject* object = home.GetObjectByID(id);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->ReadInt(kI), static_cast<int>(id));
      EXPECT_EQ(object->ReadString(kT), "n" + std::to_string(id));
      EXPECT_EQ(object->ReadInt(kAdded), 7);
    }
    EXPECT_TRUE(home.GetObjectByID(1)->HasRelatedObject(kItems, 2));
    EXPECT_TRUE(home.GetObjectByID(2)->HasBackRelatedObject(kItems, 1));
    // A recalled instance has no observers of its own; world-wide ones stay.
    events.clear();
    home.GetObjectByID(2)->WriteInt(kAdded, 8);
    EXPECT_EQ(events, std::vector<std::string>{"all write 2 attr=20"});
    // The forgotten object gets the default, and its values if kept.
    TObject* third = home.RecallObject(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->ReadInt(kAdded), 7);
    EXPECT_EQ(third->ReadInt(kI), kept ? 3 : 0);
    home.RemoveObjectObserver(wide);
    home.RemoveObserver(watcher);
  }
}

TEST_F(DynamicGrowthTest, InstanceOutsideItsWorldRefusesTheGrowth) {
  const std::string before = Capture(*world.GetObjectByID(1));
  // An instance the world no longer files cannot be rebuilt.
  std::unique_ptr<TObject> stand(item.InstantiateObject(world, 1));
  std::unique_ptr<TObject> swapped(world.SwapObject(stand.release()));
  world.AddObserver(recorder);
  EXPECT_EQ(Add().GetID(), 0u);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(item.GetAllAttributes().count(kAdded), 0u);
  // Once it is gone, the class grows.
  std::unique_ptr<TObject> back(world.SwapObject(swapped.release()));
  back.reset();
  EXPECT_EQ(Capture(*world.GetObjectByID(1)), before);
  EXPECT_EQ(Add().GetID(), kAdded);
  EXPECT_EQ(world.GetObjectByID(1)->ReadInt(kAdded), 7);
  world.RemoveObserver(recorder);
}

TEST_F(DynamicGrowthTest, ObserverThatThrowsWhileForgettingUndoesTheGrowth) {
  const std::string first = Capture(*world.GetObjectByID(1));
  const std::string second = Capture(*world.GetObjectByID(2));
  world.AddObserver(recorder);
  recorder.hook = [](const std::string& event, TObject& object) {
    if (event == "forget" && object.GetID() == 2) {
      throw std::runtime_error("no");
    }
  };
  EXPECT_THROW(Add(), std::runtime_error);
  recorder.hook = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"obs forget 1", "obs forget 2",
                                           "obs recall 1"}));
  EXPECT_EQ(item.GetAllAttributes().count(kAdded), 0u);
  ASSERT_NE(world.GetObjectByID(1), nullptr);
  ASSERT_NE(world.GetObjectByID(2), nullptr);
  EXPECT_EQ(Capture(*world.GetObjectByID(1)), first);
  EXPECT_EQ(Capture(*world.GetObjectByID(2)), second);
  world.RemoveObserver(recorder);
}

TEST_F(DynamicGrowthTest, ObserverThatRecallsWhileForgettingRefusesTheGrowth) {
  world.AddObserver(recorder);
  recorder.hook = [this](const std::string& event, TObject& object) {
    if (event == "forget" && object.GetID() == 2) world.RecallObject(1);
  };
  EXPECT_EQ(Add().GetID(), 0u);
  recorder.hook = nullptr;
  EXPECT_EQ(item.GetAllAttributes().count(kAdded), 0u);
  EXPECT_EQ(world.GetObjectByID(1)->ReadInt(kI), 10);
  EXPECT_EQ(world.GetObjectByID(2)->ReadInt(kI), 11);
  EXPECT_TRUE(world.GetObjectByID(3)->HasRelatedObject(kItems, 1));
  world.RemoveObserver(recorder);
}

TEST_F(DynamicGrowthTest, ObserverThatThrowsWhileRecallingLeavesItGrown) {
  world.AddObserver(recorder);
  recorder.hook = [](const std::string& event, TObject& object) {
    if (event == "recall" && object.GetID() == 1) {
      throw std::runtime_error("no");
    }
  };
  EXPECT_THROW(Add(), std::runtime_error);
  recorder.hook = nullptr;
  EXPECT_EQ(item.GetAllAttributes().count(kAdded), 1u);
  // Both came back (the failing observer ran after the recall was filed).
  for (unsigned int id : {1u, 2u}) {
    ASSERT_NE(world.GetObjectByID(id), nullptr);
    EXPECT_EQ(world.GetObjectByID(id)->ReadInt(kAdded), 7);
  }
  EXPECT_EQ(world.GetObjectByID(2)->ReadInt(kI), 11);
  world.RemoveObserver(recorder);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
