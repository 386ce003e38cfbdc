// Meta worlds: the registry of classes by class ID (first class wins, pointers
// not copies, shared by copies of the meta world) and the world factory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// Checks how a meta world registers classes and builds worlds. The compile-time checks fix the
// signatures that hosts and callers rely on; the tests then take a concrete sample meta world
// through adding, lookup, copying, assignment and destruction. Classes are mostly identified by
// address, since the registry is expected to hold pointers to objects that the tests own. A failed
// lookup is expected to yield an empty class, not an error.
static_assert(std::is_abstract<TMetaWorld>::value,
              "hosts implement the factory");
static_assert(std::has_virtual_destructor<TMetaWorld>::value, "");
static_assert(
    std::is_same<decltype(std::declval<const TMetaWorld&>().GetClasses()),
                 const std::map<unsigned int, const TClass*>&>::value,
    "");
static_assert(
    std::is_same<decltype(std::declval<const TMetaWorld&>().GetClass(0u)),
                 const TClass&>::value,
    "");
static_assert(std::is_same<decltype(&TMetaWorld::InstantiateWorld),
                           TWorld* (TMetaWorld::*)(unsigned int) const>::value,
              "");

// A class that counts its destructions and makes no objects.
class TCountedClass : public TClass {
 public:
  // Binds the caller's counter by reference, so the counter must outlive the object: the
  // destructor still writes to it.
  TCountedClass(unsigned int classID, const std::string& className,
                int& destroyedCount)
      : TClass(classID, className), destructions(destroyedCount) {}
  ~TCountedClass() override { ++destructions; }
  TObject* InstantiateObject(TWorld&, unsigned int) const override {
    return nullptr;
  }

 private:
  int& destructions;
};

// Returns the registered IDs in the map's own ascending order and checks on the way that each
// class sits under its own ID. A mismatch is reported without stopping, so the list is complete
// either way.
std::vector<unsigned int> Keys(const TMetaWorld& meta) {
  std::vector<unsigned int> keys;
  for (const auto& entry : meta.GetClasses()) {
    EXPECT_EQ(entry.second->GetID(), entry.first);
    keys.push_back(entry.first);
  }
  return keys;
}

// Members are destroyed in reverse order, so the three classes die before the meta world that may
// still point to them; its destructor must not touch them.
class MetaWorldTest : public testing::Test {
 protected:
  TSampleMetaWorld meta;
  TSampleClass one{1, "One"};
  TSampleClass two{2, "Two"};
  TSampleClass three{3, "Three"};
};

TEST_F(MetaWorldTest, NewMetaWorldIsEmpty) {
  EXPECT_TRUE(meta.GetClasses().empty());
}

TEST_F(MetaWorldTest, ClassesIterateInAscendingIdAndAreTheRegisteredObjects) {
  meta.AddClass(three);
  meta.AddClass(one);
  meta.AddClass(two);
  EXPECT_EQ(Keys(meta), (std::vector<unsigned int>{1, 2, 3}));
  EXPECT_EQ(meta.GetClasses().at(1), &one);
  EXPECT_EQ(&meta.GetClass(1), &one);
  EXPECT_EQ(&meta.GetClass(2), &two);
  EXPECT_EQ(&meta.GetClass(3), &three);
}

TEST_F(MetaWorldTest, FirstClassRegisteredUnderAnIdKeepsIt) {
  meta.AddClass(two);
  TSampleClass impostor(2, "Impostor");
  meta.AddClass(impostor);
  EXPECT_EQ(meta.GetClasses().size(), 1u);
  EXPECT_EQ(&meta.GetClass(2), &two);
  EXPECT_EQ(meta.GetClasses().at(2), &two);
  EXPECT_EQ(meta.GetClass(2).GetName(), "Two");
  meta.AddClass(two);  // registering the same class again changes nothing
  EXPECT_EQ(meta.GetClasses().size(), 1u);
  EXPECT_EQ(&meta.GetClass(2), &two);
}

TEST_F(MetaWorldTest, AbsentIdYieldsAnEmptyClassThatMakesNoObjects) {
  TWorld world(1, meta);
  const TMetaWorld& empty = meta;
  // This reference is taken while the registry is empty and read only after two classes were
  // added, so it has to stay valid across AddClass.
  std::vector<const TClass*> missing = {&empty.GetClass(42)};
  meta.AddClass(one);
  meta.AddClass(three);
  // With 1 and 3 registered, 2 falls in the gap, 0 below and 4000000000 above, so a lookup that
  // settled for a neighbouring entry would be caught.
  missing.push_back(&meta.GetClass(2));
  missing.push_back(&meta.GetClass(0));
  missing.push_back(&meta.GetClass(4000000000u));
  for (const TClass* cls : missing) {
    EXPECT_EQ(cls->GetID(), 0u);
    EXPECT_EQ(cls->GetName(), "");
    EXPECT_EQ(cls->GetParentClass(), nullptr);
    EXPECT_TRUE(cls->GetAllAttributes().empty());
    EXPECT_TRUE(cls->GetAllMethods().empty());
    EXPECT_TRUE(cls->GetAllRelations().empty());
    EXPECT_TRUE(cls->GetAllBackRelations().empty());
    EXPECT_TRUE(cls->GetInterfaces().empty());
    EXPECT_EQ(cls->InstantiateObject(world, 1), nullptr);
    EXPECT_NE(cls, &one);
    EXPECT_NE(cls, &three);
  }
  EXPECT_EQ(meta.GetClasses().size(), 2u);
  EXPECT_EQ(one.instantiated + three.instantiated, 0);

  // A class that is registered under ID 0 is found.
  TSampleClass zero(0, "Zero");
  // The empty class also reports ID 0, so the address is what tells a registered class 0 from a
  // miss.
  meta.AddClass(zero);
  EXPECT_EQ(&meta.GetClass(0), &zero);
}

TEST_F(MetaWorldTest, HoldsThePointerSoLaterChangesOfAClassShow) {
  meta.AddClass(one);
  one.AddAttribute(100, "late", TIntType::GetSingleton(),
                   AttributeMember(&TSample::i));
  EXPECT_EQ(meta.GetClass(1).GetAllAttributes().count(100), 1u);
  EXPECT_EQ(&meta.GetClass(1).GetAttribute(100), &one.GetAttribute(100));
}

TEST_F(MetaWorldTest, CopiesShareTheClasses) {
  meta.AddClass(one);
  meta.AddClass(three);
  {
    const TSampleMetaWorld copy(meta);
    EXPECT_EQ(Keys(copy), (std::vector<unsigned int>{1, 3}));
    EXPECT_EQ(&copy.GetClass(1), &one);
    EXPECT_EQ(&copy.GetClass(3), &three);
  }
  // Destroying the copy left the classes intact.
  EXPECT_EQ(one.GetName(), "One");
  EXPECT_EQ(meta.GetClass(3).GetAllAttributes().size(), 9u);

  TSampleMetaWorld assigned;
  // Starts with a class that meta lacks, so the assignment must replace {2} by {1, 3} and not
  // merge them.
  assigned.AddClass(two);
  EXPECT_EQ(&(assigned = meta), &assigned);
  EXPECT_EQ(Keys(assigned), (std::vector<unsigned int>{1, 3}));
  EXPECT_EQ(&assigned.GetClass(1), &one);
  EXPECT_EQ(assigned.GetClass(2).GetID(), 0u);  // the former registry is gone

  // Registering in one leaves the other alone.
  assigned.AddClass(two);
  EXPECT_EQ(meta.GetClasses().count(2), 0u);
  TSampleClass four(4, "Four");
  meta.AddClass(four);
  EXPECT_EQ(assigned.GetClasses().count(4), 0u);
}

TEST_F(MetaWorldTest, SelfAssignmentChangesNothing) {
  meta.AddClass(one);
  meta.AddClass(two);
  // Source and target are one object here; an assignment that cleared its target before copying
  // would lose both classes.
  TSampleMetaWorld& alias = meta;
  EXPECT_EQ(&(meta = alias), &meta);
  EXPECT_EQ(Keys(meta), (std::vector<unsigned int>{1, 2}));
  EXPECT_EQ(&meta.GetClass(2), &two);
}

TEST_F(MetaWorldTest, DestroyingAMetaWorldDestroysNoClass) {
  int destroyed = 0;
  // Declared after the counter it writes to, and still alive at the checks; its own destruction at
  // the end of the test comes too late to be counted.
  TCountedClass counted(5, "Counted", destroyed);
  auto owned = std::make_unique<TSampleMetaWorld>();
  owned->AddClass(counted);
  owned->AddClass(one);
  owned.reset();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(counted.GetName(), "Counted");
  EXPECT_EQ(one.GetAllAttributes().size(), 9u);
}

TEST_F(MetaWorldTest, InstantiateWorldBuildsAWorldBoundToThisMetaWorld) {
  meta.AddClass(one);
  const TMetaWorld& base = meta;
  // The unique_ptr takes ownership of the raw pointer the factory returns, and destroys the world
  // before the fixture's meta world that it refers to.
  std::unique_ptr<TWorld> world(base.InstantiateWorld(7));
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->GetID(), 7u);
  EXPECT_EQ(&world->GetMetaWorld(), &meta);
  EXPECT_EQ(world->GetObjectCount(), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
