// Host classes in one line: THostObject, TClassOf and TMetaWorld::Define,
// and TMetaWorldOf, which builds plain worlds without a subclass. The
// compile-time refusals are in tests/compile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

enum : unsigned int { kCrate = 1, kBottle = 2, kFancy = 3, kThing = 4 };
enum : unsigned int { kLabel = 1, kWeight = 2, kShine = 3 };

class TThing : public THostObject {
 public:
  using THostObject::THostObject;
  void Fill(const std::vector<const void*>& arguments) {
    WriteFloat(kWeight, ReadFloat(kWeight) +
                            *static_cast<const float*>(arguments.at(0)));
  }
  char label[8] = {};
  float weight = 0;
};

class TFancyThing : public TThing {
 public:
  using TThing::TThing;
  double shine = 0.5;
};

// A host type that answers GetClass itself and takes no class.
class TLoner : public TObject {
 public:
  TLoner(TWorld& home, unsigned int objectID) : TObject(home, objectID) {}
  const TClass& GetClass() const override { return *cls; }
  static const TClass* cls;
};
const TClass* TLoner::cls = nullptr;

// A host type that cannot be built.
class TAbstractThing : public THostObject {
 public:
  using THostObject::THostObject;
  virtual void Describe() = 0;
};

class TCountingWorld : public TWorld {
 public:
  TCountingWorld(unsigned int worldID, const TMetaWorld& meta)
      : TWorld(worldID, meta) {
    ++built;
  }
  static int built;
};
int TCountingWorld::built = 0;

// One host type for two classes, a class derived from one of them, and a
// method run late-bound, all without a subclass of TClass or TMetaWorld.
class HostClassTest : public testing::Test {
 protected:
  HostClassTest()
      : crate(meta.Define<TThing>(kCrate, "Crate")),
        bottle(meta.Define<TThing>(kBottle, "Bottle")) {
    for (TClassOf<TThing>* cls : {&crate, &bottle}) {
      cls->AddAttribute(kLabel, "label", TStringType::GetSingleton(),
                        &TThing::label);
      cls->AddAttribute(kWeight, "weight", TFloatType::GetSingleton(),
                        &TThing::weight);
    }
    TMethod fill(1, "Fill", MethodCallback(&TThing::Fill));
    fill.AddParameter("amount", TFloatType::GetSingleton());
    bottle.AddMethod(fill);
  }

  TMetaWorldOf<> meta;
  TClassOf<TThing>& crate;
  TClassOf<TThing>& bottle;
};

TEST_F(HostClassTest, DefinedClassesBuildTheirHostObjectsInPlainWorlds) {
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(7));
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->GetID(), 7u);
  EXPECT_EQ(&world->GetMetaWorld(), &meta);
  EXPECT_EQ(&meta.GetClass(kCrate), &crate);
  EXPECT_EQ(&meta.GetClass(kBottle), &bottle);

  std::vector<std::string> log;
  TRecorder recorder(log);
  TObject* c = world->CreateObject(kCrate);
  TObject* b = world->CreateObject(kBottle);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(dynamic_cast<TThing*>(c), nullptr);
  ASSERT_NE(dynamic_cast<TThing*>(b), nullptr);
  // Each object answers with the class that built it.
  EXPECT_EQ(&c->GetClass(), &crate);
  EXPECT_EQ(&b->GetClass(), &bottle);
  EXPECT_EQ(c->GetID(), 1u);
  EXPECT_EQ(b->GetID(), 2u);

  b->AddObserver(recorder);
  b->WriteString(kLabel, "milk");
  const float amount = 1.5f;
  b->Execute(1, {&amount});
  EXPECT_EQ(std::string(static_cast<TThing*>(b)->label), "milk");
  EXPECT_EQ(static_cast<TThing*>(b)->weight, 1.5f);
  EXPECT_EQ(bottle.GetMethod(1).GetParameterCount(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"obs write 2 attr=1",
                                           "obs write 2 attr=2"}));
  b->RemoveObserver(recorder);
  // The crate's class has no method 1: nothing runs.
  c->Execute(1, {&amount});
  EXPECT_EQ(static_cast<TThing*>(c)->weight, 0.0f);
}

TEST_F(HostClassTest, DerivedHostClassInheritsTheParentsDescriptors) {
  auto& fancy = meta.Define<TFancyThing>(kFancy, "Fancy", bottle);
  fancy.AddAttribute(kShine, "shine", TDoubleType::GetSingleton(),
                     &TFancyThing::shine);
  EXPECT_EQ(fancy.GetParentClass(), &bottle);
  EXPECT_TRUE(fancy.Instanceof(bottle));
  EXPECT_EQ(fancy.GetAllAttributes().size(), 3u);
  EXPECT_EQ(fancy.GetAllMethods().size(), 1u);

  TWorld world(1, meta);
  TObject* object = world.CreateObject(kFancy);
  ASSERT_NE(dynamic_cast<TFancyThing*>(object), nullptr);
  object->WriteString(kLabel, "gold");
  object->WriteDouble(kShine, 0.75);
  const float amount = 2.0f;
  object->Execute(1, {&amount});
  auto* thing = static_cast<TFancyThing*>(object);
  EXPECT_EQ(std::string(thing->label), "gold");
  EXPECT_EQ(thing->shine, 0.75);
  EXPECT_EQ(thing->weight, 2.0f);
  // The parent's own descriptor reaches the member in a child's object.
  EXPECT_EQ(object->ReadFloat(bottle.GetAttribute(kWeight)), 2.0f);
}

TEST_F(HostClassTest, TakenClassIDKeepsTheFirstClass) {
  // The same host type under a taken ID: the class defined first.
  EXPECT_EQ(&meta.Define<TThing>(kCrate, "Again"), &crate);
  EXPECT_EQ(crate.GetName(), "Crate");
  // Another host type under a taken ID: a class of its own, not registered.
  auto& other = meta.Define<TFancyThing>(kCrate, "Other");
  EXPECT_NE(static_cast<const TClass*>(&other), &crate);
  EXPECT_EQ(&meta.GetClass(kCrate), &crate);
  EXPECT_EQ(meta.GetClasses().size(), 2u);
  // A class the host registered itself under an ID is not handed out.
  TClassOf<TThing> own(kThing, "Own");
  meta.AddClass(own);
  auto& defined = meta.Define<TThing>(kThing, "Defined");
  EXPECT_NE(&defined, &own);
  EXPECT_EQ(&meta.GetClass(kThing), &own);
}

TEST_F(HostClassTest, HostTypesWithoutAClassOrThatCannotBeBuilt) {
  auto& loner = meta.Define<TLoner>(kThing, "Loner");
  TLoner::cls = &loner;
  auto& abstract = meta.Define<TAbstractThing>(kFancy, "Abstract");
  TWorld world(1, meta);
  TObject* object = world.CreateObject(kThing);
  ASSERT_NE(dynamic_cast<TLoner*>(object), nullptr);
  EXPECT_EQ(&object->GetClass(), &loner);
  // An abstract host type's class builds nothing: the creation is refused.
  EXPECT_EQ(world.CreateObject(kFancy), nullptr);
  EXPECT_EQ(abstract.InstantiateObject(world, 9), nullptr);
  EXPECT_EQ(world.GetObjectCount(), 1u);
  TLoner::cls = nullptr;
}

TEST_F(HostClassTest, CopyOfTheMetaWorldSharesAndKeepsItsClasses) {
  std::unique_ptr<TMetaWorldOf<>> copy;
  {
    TMetaWorldOf<> source;
    auto& cls = source.Define<TThing>(kCrate, "Crate");
    cls.AddAttribute(kWeight, "weight", TFloatType::GetSingleton(),
                     &TThing::weight);
    copy.reset(new TMetaWorldOf<>(source));
    EXPECT_EQ(&copy->GetClass(kCrate), &cls);
  }
  // The source is gone; its classes live on in the copy.
  TWorld world(1, *copy);
  TObject* object = world.CreateObject(kCrate);
  ASSERT_NE(object, nullptr);
  object->WriteFloat(kWeight, 3.0f);
  EXPECT_EQ(object->ReadFloat(kWeight), 3.0f);
  EXPECT_EQ(object->GetClass().GetName(), "Crate");
}

TEST(HostClassMetaWorldTest, MetaWorldOfBuildsTheWorldTypeItNames) {
  TMetaWorldOf<TCountingWorld> meta;
  TCountingWorld::built = 0;
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(3));
  ASSERT_NE(dynamic_cast<TCountingWorld*>(world.get()), nullptr);
  EXPECT_EQ(TCountingWorld::built, 1);
  EXPECT_EQ(world->GetID(), 3u);
  EXPECT_EQ(&world->GetMetaWorld(), &meta);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
