// Class descriptors: the four registries and their insertion rule, derivation
// as a snapshot, interfaces mixed in by copying, the parent chain, copying of
// whole classes, and lookups by any ID (the registries keep a dense index
// beside each map, which must agree with the map at all times).
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// Checks class descriptors through gtest, first at compile time by fixing the signatures of their
// getters and factory, then at run time by building small class chains and reading them back. The
// helpers work as a pair: one fills the four registries under a single ID with names that encode
// registry and ID, the other compares the by-ID getters with the maps entry by entry. The fixture
// owns a sample object, whose members serve as targets for attributes and methods, and a parent
// and source class for the copy tests. Entries are compared by address as well as by content, so a
// lookup that reaches into another class's registry is noticed.
static_assert(std::is_abstract<TClass>::value, "hosts implement the factory");
static_assert(std::has_virtual_destructor<TClass>::value, "");
// The exact type matters here: a getter that returned its map by value would still compile in most
// callers, but the address comparisons further down would then look at entries of a temporary
// copy.
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetAllAttributes()),
                 const std::map<unsigned int, const TAttribute>&>::value,
    "");
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetAllMethods()),
                 const std::map<unsigned int, const TMethod>&>::value,
    "");
// Relations are stored as plain TRelation, while attributes and methods have a const mapped type.
// Callers still can't modify an entry through this getter, because the map reference itself is
// const.
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetAllRelations()),
                 const std::map<unsigned int, TRelation>&>::value,
    "");
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetAllBackRelations()),
                 const std::map<unsigned int, TRelation>&>::value,
    "");
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetInterfaces()),
                 const std::vector<const TClass*>&>::value,
    "");
// Both getters return pointers because a class without a parent answers nullptr for its parent.
// The root getter answers the class itself in that case.
static_assert(
    std::is_same<decltype(std::declval<const TClass&>().GetParentClass()),
                 const TClass*>::value &&
        std::is_same<decltype(std::declval<const TClass&>().GetRootClass()),
                     const TClass*>::value,
    "");
// Comparing the whole member pointer type also fixes the trailing const, so objects can be
// requested through a const class descriptor.
static_assert(
    std::is_same<decltype(&TClass::InstantiateObject),
                 TObject* (TClass::*)(TWorld&, unsigned int) const>::value,
    "");

// A class with no factory of its own, for registry tests.
class TBareClass : public TClass {
 public:
  using TClass::TClass;
  // Overriding the factory is what makes this class concrete. It creates nothing, so tests that
  // need an object construct a host directly and pass it to the descriptors.
  TObject* InstantiateObject(TWorld&, unsigned int) const override {
    return nullptr;
  }
};

// A sample object with a second method, to tell callbacks apart.
class THost : public TSample {
 public:
  using TSample::TSample;
  // Has the same parameter list as the callbacks passed to MethodCallback, and counts calls apart
  // from `touched`. A test can therefore tell from the two counters which callback a stored method
  // really runs.
  void Other(const std::vector<const void*>&) { ++others; }
  int others = 0;
};

// Kinds are compared by address in these tests, so this must refer to the singleton itself and not
// to a copy of it.
const TType& kInt32 = TIntType::GetSingleton();

// A host whose members take every form that AddAttribute from a member
// accepts: each 32-bit integer type for Long and Int, std::int16_t for
// Short, arrays of other lengths than the sample's, and a member inherited
// from a base class.
class TMembers : public TSample {
 public:
  using TSample::TSample;
  int longAsInt = 0;
  std::int32_t intAsInt32 = 0;
  std::int16_t shortAsInt16 = 0;
  // The lengths 5 and 3 differ from the 32 and 16 expected for the sample's own arrays, so a
  // capacity that was fixed per kind instead of taken from the member's array bound would show up.
  char name[5] = {};
  unsigned short label[3] = {};
  int custom = 0;
};

// A value kind of the host's own, which takes any member.
class THostKind : public TType {
 public:
  const std::string& GetName() const override { return name; }
  unsigned int GetTypeID() const override { return 40; }
  // Values are never passed through this kind in the test that uses it. It only registers the kind
  // and compares its address and type ID, so empty conversions are enough to make the class
  // concrete.
  void Write(void*, const void*) const override {}
  void Read(const void*, void*) const override {}
  bool Compare(const void*, const void*) const override { return true; }

 private:
  std::string name = "HostKind";
};

// Names every registry entry after its registry and ID, so that a placeholder
// (empty name) is never mistaken for an entry.
std::string Name(const char* registry, unsigned int id) {
  // For example, registry "a" with ID 5000 gives "a5000". The tests spell out such names directly,
  // so changing the format means changing those expectations too.
  return std::string(registry) + std::to_string(id);
}

// The relation is Many and Aggregation while the back relation is One and Composition, so a mix-up
// of the two registries shows in the flags as well as in the name. Calling this again with an ID
// already present changes nothing, because the first definition stays; the growth test relies on
// that when its batches overlap.
void AddToAll(TClass& cls, unsigned int id) {
  cls.AddAttribute(id, Name("a", id), kInt32, AttributeMember(&TSample::i));
  cls.AddMethod(id, Name("m", id), MethodCallback(&TSample::Touch));
  cls.AddRelation(id, Name("r", id), TRelation::Many, TRelation::Aggregation);
  cls.AddBackRelation(id, Name("b", id), TRelation::One,
                      TRelation::Composition);
}

// Every lookup agrees with the registry it reads: a present ID yields the
// very entry in this class's own map, an absent one a placeholder (ID 0,
// empty name), and HasRelation/HasBackRelation tell which.
testing::AssertionResult LookupsAgree(const TClass& cls,
                                      const std::vector<unsigned int>& probes) {
  std::string faults;
  int count = 0;
  // Counts each fault but keeps the text of the first ten only. A broken index can fail for
  // thousands of probes, and the total in the final message still shows how far the damage goes.
  auto fault = [&](const char* registry, unsigned int id, const char* what) {
    if (++count <= 10) {
      faults +=
          std::string(registry) + " " + std::to_string(id) + ": " + what + "\n";
    }
  };
  for (unsigned int id : probes) {
    {
      const auto& map = cls.GetAllAttributes();
      const auto it = map.find(id);
      const TAttribute& found = cls.GetAttribute(id);
      // Comparing addresses is stricter than comparing names. After a class is copied, an index
      // that still pointed into the source's map would return an entry with the right ID and name,
      // yet at the wrong address.
      if (it != map.end() && &found != &it->second)
        fault("attribute", id, "not the entry");
      // Both conditions are needed, since a real entry may have ID 0 as well. Such an entry is
      // told from the placeholder by its name, which is why entries in these tests are given
      // non-empty names.
      if (it == map.end() && (found.GetID() != 0 || !found.GetName().empty()))
        fault("attribute", id, "absent but not a placeholder");
    }
    {
      const auto& map = cls.GetAllMethods();
      const auto it = map.find(id);
      const TMethod& found = cls.GetMethod(id);
      if (it != map.end() && &found != &it->second)
        fault("method", id, "not the entry");
      if (it == map.end() && (found.GetID() != 0 || !found.GetName().empty()))
        fault("method", id, "absent but not a placeholder");
    }
    {
      const auto& map = cls.GetAllRelations();
      const auto it = map.find(id);
      const TRelation& found = cls.GetRelation(id);
      // The presence query is checked separately from the getter, since the getter returns a
      // usable reference either way and a wrong answer from one would not show in the other.
      if (cls.HasRelation(id) != (it != map.end()))
        fault("relation", id, "HasRelation wrong");
      if (it != map.end() && &found != &it->second)
        fault("relation", id, "not the entry");
      if (it == map.end() && (found.GetID() != 0 || !found.GetName().empty()))
        fault("relation", id, "absent but not a placeholder");
    }
    {
      const auto& map = cls.GetAllBackRelations();
      const auto it = map.find(id);
      // Back relations have a map of their own, so a relation registered under the same ID in the
      // forward registry must not be found here.
      const TRelation& found = cls.GetBackRelation(id);
      if (cls.HasBackRelation(id) != (it != map.end()))
        fault("back relation", id, "HasBackRelation wrong");
      if (it != map.end() && &found != &it->second)
        fault("back relation", id, "not the entry");
      if (it == map.end() && (found.GetID() != 0 || !found.GetName().empty()))
        fault("back relation", id, "absent but not a placeholder");
    }
  }
  // Returning an AssertionResult lets callers write EXPECT_TRUE or ASSERT_TRUE around the call and
  // still get the fault list and the class name in the failure output.
  if (count == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << count << " faults in " << cls.GetName() << ":\n"
         << faults;
}

// Small and sparse IDs around the edges of any dense table, and huge ones.
std::vector<unsigned int> Probes(unsigned int denseUpTo = 300) {
  // With the default this gives 301 consecutive IDs and 15 fixed ones, 316 in all. A larger bound
  // repeats some of the fixed IDs, which is harmless because probing only reads. The bound must
  // stay below UINT_MAX, or the condition `id <= denseUpTo` would hold forever.
  std::vector<unsigned int> probes;
  for (unsigned int id = 0; id <= denseUpTo; ++id) probes.push_back(id);
  for (unsigned int id :
       {511u, 512u, 513u, 1023u, 1024u, 4999u, 5000u, 5001u, 65535u, 65536u,
        3999999999u, 4000000000u, 4000000001u, UINT_MAX - 1, UINT_MAX}) {
    probes.push_back(id);
  }
  return probes;
}

// ID 0 coincides with the ID of a placeholder, 5000 lies far from its neighbours, and 4000000000
// is above INT_MAX. A relation reports its ID as int, so the last one comes back negative there
// and has to be cast before it is compared.
const std::vector<unsigned int> kSparseIds = {0, 1, 5000, 4000000000u};

class ClassTest : public testing::Test {
 protected:
  // The copy tests' source: a derived class with entries in every registry
  // under sparse IDs.
  void SetUp() override {
    // Runs after the members below are constructed, so the source has already inherited relation
    // 77 from its parent. It ends up with four attributes, methods and back relations, but five
    // relations.
    for (unsigned int id : kSparseIds) AddToAll(copySource, id);
  }

  // Every entry of `copy` is a distinct object from the source's and agrees
  // with it in content.
  void ExpectSameContentOwnEntries(const TClass& copy) {
    // Compares against the source as it is now, so it must run before ExpectIndependent, which
    // adds different IDs to the two sides.
    EXPECT_EQ(copy.GetID(), copySource.GetID());
    EXPECT_EQ(copy.GetName(), copySource.GetName());
    EXPECT_EQ(copy.GetParentClass(), &copyParent);
    EXPECT_EQ(copy.GetRootClass(), &copyParent);
    EXPECT_EQ(copy.GetInterfaces(), copySource.GetInterfaces());
    // A failed ASSERT leaves only this helper, not the test that called it. It stops the entry
    // comparisons below from running on registries that already differ in size.
    ASSERT_EQ(copy.GetAllAttributes().size(),
              copySource.GetAllAttributes().size());
    ASSERT_EQ(copy.GetAllMethods().size(), copySource.GetAllMethods().size());
    ASSERT_EQ(copy.GetAllRelations().size(),
              copySource.GetAllRelations().size());
    ASSERT_EQ(copy.GetAllBackRelations().size(),
              copySource.GetAllBackRelations().size());
    for (unsigned int id : kSparseIds) {
      SCOPED_TRACE(id);
      EXPECT_EQ(copy.GetAttribute(id).GetName(), Name("a", id));
      // Applying the copied attribute to a live object shows that the member access itself was
      // copied, not just the descriptive fields.
      EXPECT_EQ(copy.GetAttribute(id).GetDataPointer(host), &host.i);
      EXPECT_NE(&copy.GetAttribute(id), &copySource.GetAttribute(id));
      EXPECT_EQ(copy.GetMethod(id).GetName(), Name("m", id));
      EXPECT_NE(&copy.GetMethod(id), &copySource.GetMethod(id));
      EXPECT_EQ(copy.GetRelation(id).GetName(), Name("r", id));
      EXPECT_NE(&copy.GetRelation(id), &copySource.GetRelation(id));
      EXPECT_EQ(copy.GetBackRelation(id).GetName(), Name("b", id));
      EXPECT_NE(&copy.GetBackRelation(id), &copySource.GetBackRelation(id));
      // The descriptors' pointers are copied as they are.
      EXPECT_EQ(&copy.GetRelation(id).GetClass(), &copySource);
    }
    // Relation 77 went through two copies, first by derivation from the parent and then from the
    // source to the copy. It still names the class that added it.
    EXPECT_EQ(&copy.GetRelation(77).GetClass(), &copyParent);
    EXPECT_EQ(copy.GetRelation(77).GetName(), fromParent.GetName());
    EXPECT_TRUE(LookupsAgree(copy, Probes()));
  }

  // Additions to either side stay on that side.
  void ExpectIndependent(TClass& copy) {
    // IDs 2 and 3 are in neither class beforehand, so each must appear on exactly one side
    // afterwards. If the two shared a map or an index, one of the checks below would find the
    // other side's entry.
    AddToAll(copy, 2);
    AddToAll(copySource, 3);
    EXPECT_EQ(copySource.GetAllAttributes().count(2), 0u);
    EXPECT_EQ(copySource.GetAllMethods().count(2), 0u);
    EXPECT_FALSE(copySource.HasRelation(2));
    EXPECT_FALSE(copySource.HasBackRelation(2));
    EXPECT_EQ(copySource.GetAttribute(2).GetID(), 0u);
    EXPECT_EQ(copy.GetAllAttributes().count(3), 0u);
    EXPECT_FALSE(copy.HasRelation(3));
    EXPECT_EQ(copy.GetAttribute(3).GetID(), 0u);
    // A relation added after copying names the copy, in contrast to the copied ones, which go on
    // naming the source. The owner is therefore taken from the object on which the relation is
    // added.
    EXPECT_EQ(&copy.GetRelation(2).GetClass(), &copy);
    EXPECT_TRUE(LookupsAgree(copy, Probes()));
    EXPECT_TRUE(LookupsAgree(copySource, Probes()));
  }

  // Members are constructed in the order declared, and the order is needed: the world takes
  // `meta`, and the host takes the world and its class. gtest builds a new fixture for each test,
  // so the host's counters and the source's registries start afresh.
  TSampleMetaWorld meta;
  TSampleClass sampleClass{1, "Sample"};
  TWorld world{1, meta};
  THost host{world, 1, sampleClass};
  TBareClass copyParent{1, "CopyParent"};
  // Must stay above copySource. Deriving copies the parent's registries at that moment, so a
  // relation added to the parent later would be missing from the source and from its copies.
  const TRelation& fromParent = copyParent.AddRelation(
      77, "fromParent", TRelation::Many, TRelation::Aggregation);
  TBareClass copySource{2, "Source", copyParent};
};

// ------------------------------------------------ attributes from members

TEST_F(ClassTest, AttributeFromAMemberRecordsItsKindPlaceAndCapacity) {
  // Declared before the class because the attribute hands back this very object as its type, so
  // the kind has to outlive the descriptor.
  const THostKind hostKind;
  TBareClass cls(5, "Members");
  // AddAttribute deduces the member's type; the raw form would need
  // AttributeMember and could not know a capacity.
  cls.AddAttribute(1, "d", TDoubleType::GetSingleton(), &TMembers::d);
  cls.AddAttribute(2, "f", TFloatType::GetSingleton(), &TMembers::f);
  cls.AddAttribute(3, "l", TLongType::GetSingleton(), &TMembers::l);
  cls.AddAttribute(4, "longAsInt", TLongType::GetSingleton(),
                   &TMembers::longAsInt);
  cls.AddAttribute(5, "s", TShortType::GetSingleton(), &TMembers::s);
  cls.AddAttribute(6, "shortAsInt16", TShortType::GetSingleton(),
                   &TMembers::shortAsInt16);
  cls.AddAttribute(7, "i", TIntType::GetSingleton(), &TMembers::i);
  cls.AddAttribute(8, "intAsInt32", TIntType::GetSingleton(),
                   &TMembers::intAsInt32);
  cls.AddAttribute(9, "c", TCharType::GetSingleton(), &TMembers::c);
  cls.AddAttribute(10, "text", TStringType::GetSingleton(), &TMembers::text);
  cls.AddAttribute(11, "name", TStringType::GetSingleton(), &TMembers::name);
  cls.AddAttribute(12, "wide", TWideStringType::GetSingleton(),
                   &TMembers::wide);
  cls.AddAttribute(13, "label", TWideStringType::GetSingleton(),
                   &TMembers::label);
  cls.AddAttribute(14, "when", TDateTimeType::GetSingleton(), &TMembers::when);
  cls.AddAttribute(15, "custom", hostKind, &TMembers::custom);

  TMembers object(world, 1, sampleClass);
  // Capacity counts elements, not bytes: `label` is three unsigned shorts and is expected to give
  // 3. Members that are not arrays give 0. For arrays, the expected address is that of the first
  // element.
  const struct {
    unsigned int id;
    const TType& kind;
    const void* member;
    unsigned int capacity;
  } rows[] = {
      {1, TDoubleType::GetSingleton(), &object.d, 0},
      {2, TFloatType::GetSingleton(), &object.f, 0},
      {3, TLongType::GetSingleton(), &object.l, 0},
      {4, TLongType::GetSingleton(), &object.longAsInt, 0},
      {5, TShortType::GetSingleton(), &object.s, 0},
      {6, TShortType::GetSingleton(), &object.shortAsInt16, 0},
      {7, TIntType::GetSingleton(), &object.i, 0},
      {8, TIntType::GetSingleton(), &object.intAsInt32, 0},
      {9, TCharType::GetSingleton(), &object.c, 0},
      {10, TStringType::GetSingleton(), object.text, 32},
      {11, TStringType::GetSingleton(), object.name, 5},
      {12, TWideStringType::GetSingleton(), object.wide, 16},
      {13, TWideStringType::GetSingleton(), object.label, 3},
      {14, TDateTimeType::GetSingleton(), &object.when, 0},
      {15, hostKind, &object.custom, 0},
  };
  // Together with the loop this makes the table complete in both directions: an attribute added
  // without a row fails here, and a row without an attribute fails in the loop.
  ASSERT_EQ(cls.GetAllAttributes().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(cls.GetAttribute(row.id).GetName());
    const TAttribute& attribute = cls.GetAttribute(row.id);
    EXPECT_EQ(attribute.GetID(), row.id);
    // Identity is required rather than an equal type ID, so an attribute that stored a copy of its
    // kind would fail here.
    EXPECT_EQ(&attribute.GetType(), &row.kind);
    EXPECT_EQ(attribute.GetTypeID(), row.kind.GetTypeID());
    EXPECT_EQ(attribute.GetDataPointer(object), row.member);
    EXPECT_EQ(attribute.GetCapacity(), row.capacity);
  }
}

TEST_F(ClassTest, RawMemberPointerLeavesTheCapacityUnknownUnlessGiven) {
  TBareClass cls(5, "Raw");
  const TAttribute& unknown = cls.AddAttribute(
      1, "text", TStringType::GetSingleton(), AttributeMember(&TSample::text));
  const TAttribute& given =
      cls.AddAttribute(2, "text", TStringType::GetSingleton(),
                       AttributeMember(&TSample::text), 32);
  // An explicit capacity of 32 on an integer attribute is dropped and reads back as 0, whereas the
  // same 32 on the string attribute above is kept.
  const TAttribute& ignored = cls.AddAttribute(
      3, "i", TIntType::GetSingleton(), AttributeMember(&TSample::i), 32);
  EXPECT_EQ(unknown.GetCapacity(), 0u);
  EXPECT_EQ(given.GetCapacity(), 32u);
  EXPECT_EQ(ignored.GetCapacity(), 0u);
  // The first definition stays, capacity included.
  cls.AddAttribute(2, "again", TStringType::GetSingleton(), &TSample::text);
  // The name shows that the second definition under ID 2 was discarded as a whole, although it
  // came through the other form of AddAttribute.
  EXPECT_EQ(cls.GetAttribute(2).GetName(), "text");
  // Derived classes copy the capacity with the descriptor.
  TBareClass derived(6, "Derived", cls);
  EXPECT_EQ(derived.GetAttribute(2).GetCapacity(), 32u);
}

// --------------------------------------------------------------- the chain

TEST_F(ClassTest, RootClassHasNoParentAndEmptyRegistries) {
  const TBareClass root(3, "Root");
  EXPECT_EQ(root.GetID(), 3u);
  EXPECT_EQ(root.GetName(), "Root");
  EXPECT_EQ(root.GetParentClass(), nullptr);
  // The root of a class without a parent is the class itself, so callers can follow GetRootClass
  // without a null check.
  EXPECT_EQ(root.GetRootClass(), &root);
  EXPECT_TRUE(root.GetAllAttributes().empty());
  EXPECT_TRUE(root.GetAllMethods().empty());
  EXPECT_TRUE(root.GetAllRelations().empty());
  EXPECT_TRUE(root.GetAllBackRelations().empty());
  EXPECT_TRUE(root.GetInterfaces().empty());
  EXPECT_TRUE(LookupsAgree(root, Probes()));
}

TEST_F(ClassTest, ParentAndRootFollowTheChain) {
  // Each class is declared after its parent because it keeps the parent's address. Destruction
  // runs in reverse order, so the parent outlives the classes that point to it.
  const TBareClass root(1, "Root");
  const TBareClass child(2, "Child", root);
  const TBareClass grandchild(3, "Grandchild", child);
  EXPECT_EQ(child.GetParentClass(), &root);
  EXPECT_EQ(grandchild.GetParentClass(), &child);
  EXPECT_EQ(child.GetRootClass(), &root);
  EXPECT_EQ(grandchild.GetRootClass(), &root);
  EXPECT_EQ(grandchild.GetID(), 3u);
  EXPECT_EQ(grandchild.GetName(), "Grandchild");
}

TEST_F(ClassTest, InstanceofComparesClassIdsAlongTheParentChain) {
  TBareClass root(1, "Root");
  TBareClass child(2, "Child", root);
  TBareClass grandchild(3, "Grandchild", child);
  TBareClass sibling(4, "Sibling", root);
  TBareClass mixin(5, "Mixin");
  // Gives the interface something to contribute, so the expected false for it below holds even
  // though its attribute really was mixed into the grandchild.
  mixin.AddAttribute(50, "m", kInt32, AttributeMember(&TSample::i));
  TBareClass mixinWithRootsId(1, "MixinWithRootsId");
  grandchild.AddInterface(mixin);
  grandchild.AddInterface(mixinWithRootsId);
  const TBareClass impostor(2,
                            "Impostor");  // another object with the child's ID
  const TBareClass copy(grandchild);

  // The grandchild's chain has the IDs 3, 2 and 1. The interface has ID 5 and is not matched, but
  // the one with ID 1 and the impostor with ID 2 are, although neither object is in the chain. The
  // copy keeps ID 3 and its parent pointer, so it counts as an instance of the class it was copied
  // from.
  static const struct {
    const char* label;
    int self, other;  // indexes into `classes`
    bool expected;
  } cases[] = {
      {"child of parent", 1, 0, true},
      {"parent of child", 0, 1, false},
      {"itself", 2, 2, true},
      {"grandchild of root", 2, 0, true},
      {"grandchild of child", 2, 1, true},
      {"root of grandchild", 0, 2, false},
      {"sibling of child", 3, 1, false},
      {"sibling of root", 3, 0, true},
      {"interface", 2, 4, false},
      {"interface with the root's ID", 2, 5, true},
      {"other class with the child's ID", 2, 6, true},
      {"root of the impostor", 0, 6, false},
      {"copy of root", 7, 0, true},
      {"copy of itself", 7, 2, true},
      {"mixin of grandchild", 4, 2, false},
  };
  // The order here gives the index numbers used in the table, from 0 for the root to 7 for the
  // copy. Inserting a class anywhere but at the end shifts the meaning of the rows.
  const TClass* classes[] = {&root,     &child, &grandchild,
                             &sibling,  &mixin, &mixinWithRootsId,
                             &impostor, &copy};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(classes[row.self]->Instanceof(*classes[row.other]), row.expected);
  }
  EXPECT_TRUE(grandchild.GetInterfaces().empty());
}

// ---------------------------------------------------------------- derivation

TEST_F(ClassTest, DerivedClassStartsWithCopiesOfTheParentsRegistries) {
  TBareClass mixin(9, "Mixin");
  mixin.AddAttribute(70, "mixed", TCharType::GetSingleton(),
                     AttributeMember(&TSample::c));
  TBareClass parent(1, "Parent");
  parent.AddAttribute(1, "d", TDoubleType::GetSingleton(),
                      AttributeMember(&TSample::d));
  parent.AddAttribute(2, "f", TFloatType::GetSingleton(),
                      AttributeMember(&TSample::f));
  parent.AddMethod(1, "Touch", MethodCallback(&TSample::Touch));
  parent.AddRelation(3, "parts", TRelation::Many, TRelation::Composition);
  parent.AddBackRelation(4, "owner", TRelation::One, TRelation::Aggregation);
  // Comes before the derivation, so the mixed-in attribute 70 is already an ordinary entry of the
  // parent and is passed on like the other two. That makes three attributes in both derived
  // classes.
  parent.AddInterface(mixin);
  const TBareClass child(2, "Child", parent);
  const TBareClass grandchild(3, "Grandchild", child);

  for (const TClass* derived : {static_cast<const TClass*>(&child),
                                static_cast<const TClass*>(&grandchild)}) {
    SCOPED_TRACE(derived->GetName());
    ASSERT_EQ(derived->GetAllAttributes().size(), 3u);
    for (unsigned int id : {1u, 2u, 70u}) {
      const TAttribute& mine = derived->GetAttribute(id);
      const TAttribute& theirs = parent.GetAttribute(id);
      EXPECT_NE(&mine, &theirs);  // a copy, held by value
      EXPECT_EQ(mine.GetID(), id);
      EXPECT_EQ(mine.GetName(), theirs.GetName());
      EXPECT_EQ(&mine.GetType(), &theirs.GetType());
      EXPECT_EQ(mine.GetDataPointer(host), theirs.GetDataPointer(host));
    }
    ASSERT_EQ(derived->GetAllMethods().size(), 1u);
    EXPECT_EQ(derived->GetMethod(1).GetName(), "Touch");
    EXPECT_NE(&derived->GetMethod(1), &parent.GetMethod(1));
    // Runs the copied callback on the shared host, once for the child and once for the grandchild,
    // which gives the count of 2 checked after the loop.
    derived->GetMethod(1).Execute(&host, {});
    ASSERT_TRUE(derived->HasRelation(3));
    EXPECT_EQ(derived->GetRelation(3).GetName(), "parts");
    EXPECT_TRUE(derived->GetRelation(3).IsComposition());
    EXPECT_NE(&derived->GetRelation(3), &parent.GetRelation(3));
    ASSERT_TRUE(derived->HasBackRelation(4));
    EXPECT_EQ(derived->GetBackRelation(4).GetName(), "owner");
    EXPECT_TRUE(derived->GetInterfaces().empty());
    EXPECT_TRUE(LookupsAgree(*derived, Probes()));
  }
  EXPECT_EQ(host.touched, 2);
}

TEST_F(ClassTest, DerivationIsASnapshot) {
  TBareClass parent(1, "Parent");
  for (unsigned int id : kSparseIds) AddToAll(parent, id);
  TBareClass child(2, "Child", parent);
  // From here on parent and child are changed only after the derivation. IDs 7 and 6000 must stay
  // out of the child, and 8 and 3000000000 out of the parent; each pair has one small and one
  // distant ID.
  AddToAll(parent, 7);
  AddToAll(parent, 6000);
  AddToAll(child, 8);
  AddToAll(child, 3000000000u);

  for (unsigned int id : {7u, 6000u}) {
    EXPECT_EQ(child.GetAllAttributes().count(id), 0u);
    EXPECT_EQ(child.GetAllMethods().count(id), 0u);
    EXPECT_FALSE(child.HasRelation(id));
    EXPECT_FALSE(child.HasBackRelation(id));
    EXPECT_EQ(child.GetAttribute(id).GetID(), 0u);
  }
  for (unsigned int id : {8u, 3000000000u}) {
    EXPECT_EQ(parent.GetAllAttributes().count(id), 0u);
    EXPECT_EQ(parent.GetAllMethods().count(id), 0u);
    EXPECT_FALSE(parent.HasRelation(id));
    EXPECT_FALSE(parent.HasBackRelation(id));
  }
  // Four inherited entries plus two of its own make six. The parent also has six, but a different
  // six.
  EXPECT_EQ(child.GetAllAttributes().size(), 6u);
  EXPECT_EQ(parent.GetAllAttributes().size(), 6u);
  std::vector<unsigned int> probes = Probes(7000);
  probes.push_back(3000000000u);
  EXPECT_TRUE(LookupsAgree(parent, probes));
  EXPECT_TRUE(LookupsAgree(child, probes));
}

TEST_F(ClassTest, RelationsNameTheClassThatAddedThem) {
  TBareClass parent(1, "Parent");
  parent.AddRelation(1, "inherited", TRelation::Many, TRelation::Aggregation);
  parent.AddBackRelation(2, "inheritedBack", TRelation::One,
                         TRelation::Aggregation);
  TBareClass child(2, "Child", parent);
  child.AddRelation(3, "own", TRelation::One, TRelation::Composition);
  child.AddBackRelation(4, "ownBack", TRelation::Many, TRelation::Composition);
  // ID 1 is already present through the parent, so this definition is ignored. The child and
  // grandchild both go on showing "inherited", with the parent as its owner.
  child.AddRelation(1, "redefined", TRelation::One, TRelation::Composition);
  TBareClass grandchild(3, "Grandchild", child);

  for (const TClass* cls : {static_cast<const TClass*>(&child),
                            static_cast<const TClass*>(&grandchild)}) {
    SCOPED_TRACE(cls->GetName());
    EXPECT_EQ(&cls->GetRelation(1).GetClass(), &parent);
    EXPECT_EQ(cls->GetRelation(1).GetName(), "inherited");
    EXPECT_EQ(&cls->GetBackRelation(2).GetClass(), &parent);
    // The grandchild copies this entry as it finds it, so it names the child that added it and
    // neither the grandchild nor the root.
    EXPECT_EQ(&cls->GetRelation(3).GetClass(), &child);
    EXPECT_EQ(&cls->GetBackRelation(4).GetClass(), &child);
  }
  EXPECT_EQ(&parent.GetRelation(1).GetClass(), &parent);
}

// --------------------------------------------------------- insertion rule

TEST_F(ClassTest, AddReturnsTheStoredEntry) {
  TBareClass cls(1, "C");
  for (unsigned int id : kSparseIds) {
    SCOPED_TRACE(id);
    const TAttribute& attribute = cls.AddAttribute(
        id, Name("a", id), kInt32, AttributeMember(&TSample::i));
    const TMethod& method =
        cls.AddMethod(id, Name("m", id), MethodCallback(&TSample::Touch));
    const TRelation& relation = cls.AddRelation(
        id, Name("r", id), TRelation::Many, TRelation::Composition);
    const TRelation& back = cls.AddBackRelation(
        id, Name("b", id), TRelation::One, TRelation::Aggregation);
    // Compares with the map directly and not through the by-ID getter, so the returned reference
    // is checked independently of the index. LookupsAgree covers the getters at the end.
    EXPECT_EQ(&attribute, &cls.GetAllAttributes().at(id));
    EXPECT_EQ(&method, &cls.GetAllMethods().at(id));
    EXPECT_EQ(&relation, &cls.GetAllRelations().at(id));
    EXPECT_EQ(&back, &cls.GetAllBackRelations().at(id));
    EXPECT_EQ(attribute.GetID(), id);
    EXPECT_EQ(attribute.GetName(), Name("a", id));
    EXPECT_EQ(method.GetID(), id);
    EXPECT_EQ(method.GetName(), Name("m", id));
    EXPECT_EQ(method.GetParameterCount(), 0u);
    // The relation's ID is an int, so for 4000000000 both sides of this comparison are negative.
    EXPECT_EQ(relation.GetID(), static_cast<int>(id));
    EXPECT_EQ(&relation.GetClass(), &cls);
    EXPECT_TRUE(relation.IsMany() && relation.IsComposition());
    EXPECT_EQ(&back.GetClass(), &cls);
    EXPECT_TRUE(back.IsOne() && back.IsAggregation());
  }
  EXPECT_TRUE(LookupsAgree(cls, Probes()));
}

TEST_F(ClassTest, FirstDefinitionWinsInEveryRegistry) {
  TBareClass parent(1, "Parent");
  AddToAll(parent, 1);
  TBareClass cls(2, "C", parent);
  AddToAll(cls, 2);
  AddToAll(cls, 4000000000u);
  // A copy taken before the repeated additions serves as the baseline. Equal sizes afterwards show
  // that no rejected definition left an extra entry behind.
  const TBareClass unchanged(cls);

  for (unsigned int id : {1u, 2u, 4000000000u}) {  // inherited, own, far
    SCOPED_TRACE(id);
    // The second definition differs in name, kind and member, so a partial overwrite would be
    // caught by one of the checks that follow.
    const TAttribute& attribute = cls.AddAttribute(
        id, "again", TDoubleType::GetSingleton(), AttributeMember(&TSample::d));
    EXPECT_EQ(&attribute, &cls.GetAllAttributes().at(id));
    EXPECT_EQ(attribute.GetName(), Name("a", id));
    EXPECT_EQ(&attribute.GetType(), &kInt32);
    EXPECT_EQ(attribute.GetDataPointer(host), &host.i);

    const TMethod& method =
        cls.AddMethod(id, "again", MethodCallback(&THost::Other));
    EXPECT_EQ(&method, &cls.GetAllMethods().at(id));
    EXPECT_EQ(method.GetName(), Name("m", id));
    // The host is shared by the three rounds, so the count is compared with its value just before
    // the call. `others` must stay at 0 throughout, since the rejected callback is never to run.
    const int touched = host.touched;
    method.Execute(&host, {});
    EXPECT_EQ(host.touched, touched + 1);
    EXPECT_EQ(host.others, 0);

    const TRelation& relation =
        cls.AddRelation(id, "again", TRelation::One, TRelation::Composition);
    EXPECT_EQ(&relation, &cls.GetAllRelations().at(id));
    EXPECT_EQ(relation.GetName(), Name("r", id));
    EXPECT_TRUE(relation.IsMany());
    EXPECT_TRUE(relation.IsAggregation());
    // ID 1 was inherited and keeps the parent as its owner even when the derived class tries to
    // define it again. The other two IDs were added by the class itself.
    EXPECT_EQ(&relation.GetClass(),
              id == 1 ? static_cast<const TClass*>(&parent) : &cls);

    const TRelation& back = cls.AddBackRelation(id, "again", TRelation::Many,
                                                TRelation::Aggregation);
    EXPECT_EQ(&back, &cls.GetAllBackRelations().at(id));
    EXPECT_EQ(back.GetName(), Name("b", id));
    EXPECT_TRUE(back.IsOne());
    EXPECT_TRUE(back.IsComposition());
  }
  EXPECT_EQ(cls.GetAllAttributes().size(), unchanged.GetAllAttributes().size());
  EXPECT_EQ(cls.GetAllMethods().size(), unchanged.GetAllMethods().size());
  EXPECT_EQ(cls.GetAllRelations().size(), unchanged.GetAllRelations().size());
  EXPECT_EQ(cls.GetAllBackRelations().size(),
            unchanged.GetAllBackRelations().size());
  EXPECT_EQ(parent.GetAttribute(1).GetName(), "a1");
  EXPECT_TRUE(LookupsAgree(cls, Probes()));
}

TEST_F(ClassTest, RegistriesHaveSeparateIdSpaces) {
  TBareClass cls(1, "C");
  AddToAll(cls, 5);
  EXPECT_EQ(cls.GetAttribute(5).GetName(), "a5");
  EXPECT_EQ(cls.GetMethod(5).GetName(), "m5");
  EXPECT_EQ(cls.GetRelation(5).GetName(), "r5");
  EXPECT_EQ(cls.GetBackRelation(5).GetName(), "b5");
  EXPECT_EQ(cls.GetAllAttributes().size(), 1u);
  EXPECT_EQ(cls.GetAllMethods().size(), 1u);
  EXPECT_EQ(cls.GetAllRelations().size(), 1u);
  EXPECT_EQ(cls.GetAllBackRelations().size(), 1u);
}

TEST_F(ClassTest, RegistriesIterateInAscendingIdWhateverTheOrderOfAdding) {
  TBareClass cls(1, "C");
  // The order is mixed on purpose, with distant IDs before small ones. The expected sequence is by
  // unsigned value, so 4000000000 and UINT_MAX come last even though a relation reports them as
  // negative.
  const std::vector<unsigned int> added = {9,  2, 4000000000u, 5000,    0,
                                           64, 5, 63,          UINT_MAX};
  for (unsigned int id : added) AddToAll(cls, id);
  const std::vector<unsigned int> ascending = {
      0, 2, 5, 9, 63, 64, 5000, 4000000000u, UINT_MAX};
  // Generic because the registries have different map types. The cast to unsigned turns a
  // relation's ID back into its key: UINT_MAX is reported as -1 and converts back to UINT_MAX.
  // EXPECT is used since an ASSERT can't return from a lambda that yields a value.
  auto keys = [](const auto& map) {
    std::vector<unsigned int> result;
    for (const auto& entry : map) {
      EXPECT_EQ(static_cast<unsigned int>(entry.second.GetID()), entry.first);
      result.push_back(entry.first);
    }
    return result;
  };
  EXPECT_EQ(keys(cls.GetAllAttributes()), ascending);
  EXPECT_EQ(keys(cls.GetAllMethods()), ascending);
  EXPECT_EQ(keys(cls.GetAllRelations()), ascending);
  EXPECT_EQ(keys(cls.GetAllBackRelations()), ascending);
  EXPECT_TRUE(LookupsAgree(cls, Probes()));
}

// ----------------------------------------------------------------- lookups

TEST_F(ClassTest, AbsentIdsYieldTheLibrarysPlaceholders) {
  const TBareClass empty(1, "Empty");
  TBareClass full(2, "Full");
  for (unsigned int id : {1u, 5000u, 4000000000u}) AddToAll(full, id);
  for (const TClass* cls : {static_cast<const TClass*>(&empty),
                            static_cast<const TClass*>(&full)}) {
    SCOPED_TRACE(cls->GetName());
    // Several of these are direct neighbours of present IDs: 2 beside 1, 4999 and 5001 beside
    // 5000, and 3999999999 beside 4000000000. A lookup that settled for the nearest entry would
    // fail here.
    for (unsigned int id : {0u, 2u, 4999u, 5001u, 3999999999u, UINT_MAX}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(cls->GetAttribute(id).GetID(), 0u);
      EXPECT_EQ(cls->GetAttribute(id).GetName(), "");
      EXPECT_EQ(cls->GetMethod(id).GetID(), 0u);
      EXPECT_EQ(cls->GetMethod(id).GetName(), "");
      EXPECT_EQ(cls->GetMethod(id).GetParameterCount(), 0u);
      EXPECT_EQ(cls->GetRelation(id).GetID(), 0);
      EXPECT_EQ(cls->GetRelation(id).GetName(), "");
      EXPECT_EQ(cls->GetBackRelation(id).GetID(), 0);
      EXPECT_EQ(cls->GetBackRelation(id).GetName(), "");
      EXPECT_FALSE(cls->HasRelation(id));
      EXPECT_FALSE(cls->HasBackRelation(id));
    }
  }
  // A real entry under ID 0 is found, not the placeholder.
  AddToAll(full, 0);
  // ID 0 was looked up as absent in the loop above and added only afterwards, so this also shows
  // that an earlier miss does not stick.
  EXPECT_EQ(full.GetAttribute(0).GetName(), "a0");
  EXPECT_EQ(full.GetMethod(0).GetName(), "m0");
  EXPECT_EQ(full.GetRelation(0).GetName(), "r0");
  EXPECT_EQ(full.GetBackRelation(0).GetName(), "b0");
  EXPECT_TRUE(full.HasRelation(0));
  EXPECT_TRUE(full.HasBackRelation(0));
}

TEST_F(ClassTest, LookupsStayRightAsRegistriesGrow) {
  TBareClass cls(1, "Growing");
  std::vector<unsigned int> probes = Probes(12000);
  // Batches that reach beyond, into and across whatever dense range the
  // lookups use: a far ID first, then a descending run, then a sparse
  // stride, then a dense run, then a block far out.
  std::vector<std::vector<unsigned int>> batches(5);
  batches[0] = {10000, 150, 4000000000u, UINT_MAX};
  // The test runs before the decrement, so the body sees 299 down to 0. A loop with `id >= 0`
  // would never end for an unsigned ID. ID 150 is already present from the first batch and keeps
  // its entry.
  for (unsigned int id = 300; id-- > 0;) batches[1].push_back(id);
  for (unsigned int id = 301; id < 12000; id += 7) batches[2].push_back(id);
  // Overlaps the stride of the batch before it, for instance at 308 and 315. Gaps between existing
  // entries are filled while those entries must stay where they are.
  for (unsigned int id = 302; id < 3000; ++id) batches[3].push_back(id);
  for (unsigned int id = 5000000; id < 5000100; ++id) batches[4].push_back(id);
  // Added to the probes before the classes are filled, so these IDs are checked as absent after
  // the earlier batches and as present after the last one.
  for (unsigned int id : batches[4]) probes.push_back(id);

  for (const auto& batch : batches) {
    for (unsigned int id : batch) {
      AddToAll(cls, id);
      // Checks the new entry and its neighbours after each addition, along with a few fixed IDs.
      // The arithmetic wraps around harmlessly: for ID 0 the lower neighbour is UINT_MAX, and for
      // UINT_MAX the upper one is 0. The full probe list is left to the end of each batch, as it
      // is long.
      ASSERT_TRUE(LookupsAgree(cls, {id - 1, id, id + 1, 0, 150, 10000}));
    }
    ASSERT_TRUE(LookupsAgree(cls, probes));
  }
  // Deriving from the grown class copies its registries, so the same probes must now lead to the
  // child's own entries and no longer to those of its parent.
  const TBareClass child(2, "Child", cls);
  EXPECT_TRUE(LookupsAgree(child, probes));
}

TEST_F(ClassTest, ReferencesStayValidAsEntriesAreAdded) {
  TBareClass cls(1, "C");
  AddToAll(cls, 3);
  const TAttribute* attribute = &cls.GetAttribute(3);
  const TMethod* method = &cls.GetMethod(3);
  const TRelation* relation = &cls.GetRelation(3);
  const TRelation* back = &cls.GetBackRelation(3);
  // ID 3 comes up again in this run and is ignored, while the other 1999 IDs are inserted. A
  // std::map does not move its entries on insertion, so the addresses taken above must still be
  // the ones the lookups return.
  for (unsigned int id = 0; id < 2000; ++id) AddToAll(cls, id);
  EXPECT_EQ(&cls.GetAttribute(3), attribute);
  EXPECT_EQ(&cls.GetMethod(3), method);
  EXPECT_EQ(&cls.GetRelation(3), relation);
  EXPECT_EQ(&cls.GetBackRelation(3), back);
  EXPECT_EQ(attribute->GetName(), "a3");
  EXPECT_EQ(back->GetName(), "b3");
}

// -------------------------------------------------------------- interfaces

TEST_F(ClassTest, AddInterfaceMixesInMissingAttributesAndMethodsOnly) {
  TBareClass base(20, "InterfaceBase");
  base.AddAttribute(4000000000u, "far", kInt32, AttributeMember(&TSample::i));
  TBareClass mixin(21, "Interface", base);
  mixin.AddAttribute(5, "five", TShortType::GetSingleton(),
                     AttributeMember(&TSample::s));
  mixin.AddAttribute(7, "theirSeven", TCharType::GetSingleton(),
                     AttributeMember(&TSample::c));
  mixin.AddAttribute(5000, "fiveThousand", kInt32,
                     AttributeMember(&TSample::i));
  mixin.AddMethod(3, "three", MethodCallback(&THost::Other));
  mixin.AddRelation(8, "interfaceRelation", TRelation::Many,
                    TRelation::Aggregation);
  mixin.AddBackRelation(9, "interfaceBack", TRelation::One,
                        TRelation::Aggregation);

  TBareClass parent(1, "Parent");
  TBareClass cls(2, "C", parent);
  cls.AddAttribute(7, "mySeven", TFloatType::GetSingleton(),
                   AttributeMember(&TSample::f));
  std::vector<unsigned int> probes = Probes(6000);
  // Looks up the later IDs once while they are still absent, so that stale answers from before the
  // mixing would show in the same check afterwards.
  ASSERT_TRUE(LookupsAgree(cls, probes));
  cls.AddInterface(mixin);

  EXPECT_EQ(cls.GetAttribute(5).GetName(), "five");
  EXPECT_EQ(&cls.GetAttribute(5).GetType(), &TShortType::GetSingleton());
  EXPECT_EQ(cls.GetAttribute(5).GetDataPointer(host), &host.s);
  EXPECT_NE(&cls.GetAttribute(5), &mixin.GetAttribute(5));
  EXPECT_EQ(cls.GetAttribute(7).GetName(), "mySeven");
  EXPECT_EQ(&cls.GetAttribute(7).GetType(), &TFloatType::GetSingleton());
  EXPECT_EQ(cls.GetAttribute(5000).GetName(), "fiveThousand");
  EXPECT_EQ(cls.GetAttribute(4000000000u).GetName(),
            "far");  // the interface's inherited
  // The interface offers 5, 7, 5000 and its inherited 4000000000. ID 7 was already defined here
  // and keeps "mySeven", so three attributes are added to the one present.
  EXPECT_EQ(cls.GetAllAttributes().size(), 4u);
  EXPECT_EQ(cls.GetMethod(3).GetName(), "three");
  // This callback belongs to THost, so it must be run on the fixture's host and not on a plain
  // sample object.
  cls.GetMethod(3).Execute(&host, {});
  EXPECT_EQ(host.others, 1);
  EXPECT_EQ(cls.GetAllMethods().size(), 1u);
  EXPECT_TRUE(cls.GetAllRelations().empty());
  EXPECT_TRUE(cls.GetAllBackRelations().empty());
  EXPECT_FALSE(cls.HasRelation(8));
  EXPECT_FALSE(cls.HasBackRelation(9));
  // The class keeps its own identity, and the interface is not listed.
  EXPECT_EQ(cls.GetID(), 2u);
  EXPECT_EQ(cls.GetName(), "C");
  EXPECT_EQ(cls.GetParentClass(), &parent);
  EXPECT_TRUE(cls.GetInterfaces().empty());
  // Being an instance depends on the parent chain alone, here the IDs 2 and 1, so the interface's
  // ID 21 is not found although its attributes are now part of the class.
  EXPECT_FALSE(cls.Instanceof(mixin));
  // The interface is left as it was.
  EXPECT_EQ(mixin.GetAttribute(7).GetName(), "theirSeven");
  EXPECT_EQ(mixin.GetAllAttributes().size(), 4u);
  EXPECT_TRUE(mixin.HasRelation(8));

  probes.push_back(4000000000u);
  EXPECT_TRUE(LookupsAgree(cls, probes));

  // What the interface supplied wins over later definitions.
  cls.AddAttribute(5, "late", TDoubleType::GetSingleton(),
                   AttributeMember(&TSample::d));
  cls.AddMethod(3, "late", MethodCallback(&TSample::Touch));
  EXPECT_EQ(cls.GetAttribute(5).GetName(), "five");
  EXPECT_EQ(cls.GetMethod(3).GetName(), "three");
}

TEST_F(ClassTest, AddInterfaceNeverReplacesInheritedOrEarlierMixedInEntries) {
  TBareClass parent(1, "Parent");
  parent.AddAttribute(1, "inherited", kInt32, AttributeMember(&TSample::i));
  parent.AddMethod(1, "inherited", MethodCallback(&TSample::Touch));
  TBareClass first(10, "First");
  first.AddAttribute(1, "first1", kInt32, AttributeMember(&TSample::i));
  first.AddAttribute(2, "first2", kInt32, AttributeMember(&TSample::i));
  first.AddMethod(1, "first1", MethodCallback(&THost::Other));
  first.AddMethod(2, "first2", MethodCallback(&THost::Other));
  TBareClass second(11, "Second");
  second.AddAttribute(2, "second2", kInt32, AttributeMember(&TSample::i));
  second.AddAttribute(3, "second3", kInt32, AttributeMember(&TSample::i));
  second.AddMethod(2, "second2", MethodCallback(&TSample::Touch));
  second.AddMethod(3, "second3", MethodCallback(&TSample::Touch));

  TBareClass cls(2, "C", parent);
  // The order of the two calls decides who supplies ID 2. The first interface finds ID 1 taken by
  // the parent and adds 2; the second then finds 2 taken and adds only 3.
  cls.AddInterface(first);
  cls.AddInterface(second);
  cls.AddInterface(cls);  // mixing a class into itself adds nothing
  EXPECT_EQ(cls.GetAttribute(1).GetName(), "inherited");
  EXPECT_EQ(cls.GetAttribute(2).GetName(), "first2");
  EXPECT_EQ(cls.GetAttribute(3).GetName(), "second3");
  EXPECT_EQ(cls.GetMethod(1).GetName(), "inherited");
  EXPECT_EQ(cls.GetMethod(2).GetName(), "first2");
  EXPECT_EQ(cls.GetMethod(3).GetName(), "second3");
  EXPECT_EQ(cls.GetAllAttributes().size(), 3u);
  EXPECT_EQ(cls.GetAllMethods().size(), 3u);
  EXPECT_TRUE(LookupsAgree(cls, Probes()));
}

// ---------------------------------------------------------------- copying

TEST_F(ClassTest, CopyConstructionCopiesEverythingIntoItsOwnRegistries) {
  TBareClass copy(copySource);
  ExpectSameContentOwnEntries(copy);
  ExpectIndependent(copy);
}

TEST_F(ClassTest, AssignmentReplacesTheWholeContent) {
  TBareClass target(9, "Target");
  // Entries under IDs the source lacks, inside and beyond any dense range.
  for (unsigned int id : {2u, 3u, 40u, 7000u, 3000000000u})
    AddToAll(target, id);
  // A solid run of 200 entries that the source doesn't have, so that leftovers of an index filled
  // before the assignment would be found at IDs such as 150.
  for (unsigned int id = 100; id < 300; ++id) AddToAll(target, id);
  // Also checks that assignment returns the target itself, so it can be chained like a built-in
  // assignment.
  EXPECT_EQ(&(target = copySource), &target);
  ExpectSameContentOwnEntries(target);
  for (unsigned int id : {3u, 40u, 150u, 7000u, 3000000000u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(target.GetAttribute(id).GetID(), 0u);
    EXPECT_EQ(target.GetMethod(id).GetName(), "");
    EXPECT_FALSE(target.HasRelation(id));
    EXPECT_FALSE(target.HasBackRelation(id));
  }
  std::vector<unsigned int> probes = Probes(7000);
  probes.push_back(3000000000u);
  EXPECT_TRUE(LookupsAgree(target, probes));
  // Has to come last, because it adds ID 2 to the target and ID 3 to the source and so ends the
  // equality checked above.
  ExpectIndependent(target);
}

TEST_F(ClassTest, AssignmentFromASmallerClassLeavesNoStaleEntries) {
  TBareClass target(9, "Target");
  for (unsigned int id = 0; id < 500; ++id) AddToAll(target, id);
  const TBareClass small(3, "Small");
  // The source has no parent and no entries, so the target must lose its 500 entries in each
  // registry and not just have some of them overwritten.
  target = small;
  EXPECT_EQ(target.GetParentClass(), nullptr);
  EXPECT_TRUE(target.GetAllAttributes().empty());
  EXPECT_TRUE(LookupsAgree(target, Probes(600)));
  // Uses an ID that was present before the assignment. The new entry must be found, and the IDs
  // around it must still be absent.
  AddToAll(target, 250);
  EXPECT_EQ(target.GetAttribute(250).GetName(), "a250");
  EXPECT_TRUE(LookupsAgree(target, Probes(600)));
}

TEST_F(ClassTest, SelfAssignmentChangesNothing) {
  // The addresses are taken before the assignment, from three registries and at three different
  // distances, to show that the entries are kept in place rather than destroyed and built again.
  const TAttribute* attribute = &copySource.GetAttribute(5000);
  const TMethod* method = &copySource.GetMethod(0);
  const TRelation* relation = &copySource.GetRelation(4000000000u);
  TBareClass& alias = copySource;
  EXPECT_EQ(&(copySource = alias), &copySource);
  EXPECT_EQ(copySource.GetID(), 2u);
  EXPECT_EQ(copySource.GetName(), "Source");
  EXPECT_EQ(copySource.GetParentClass(), &copyParent);
  // Stops the test if an address has changed, so that the old pointer is not read below after its
  // entry may have been destroyed.
  ASSERT_EQ(&copySource.GetAttribute(5000), attribute);
  ASSERT_EQ(&copySource.GetMethod(0), method);
  ASSERT_EQ(&copySource.GetRelation(4000000000u), relation);
  EXPECT_EQ(attribute->GetName(), "a5000");
  EXPECT_EQ(copySource.GetAllAttributes().size(), kSparseIds.size());
  EXPECT_TRUE(LookupsAgree(copySource, Probes()));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
