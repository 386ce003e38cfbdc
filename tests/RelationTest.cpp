// Relation descriptors: the fields a descriptor keeps, its predicates, its
// three equalities and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// Checked while compiling, so reordering the enumerators breaks the build before a test can run.
static_assert(TRelation::One == 0 && TRelation::Many == 1, "multiplicities");
static_assert(TRelation::Aggregation == 0 && TRelation::Composition == 1,
              "associations");
static_assert(!std::is_polymorphic<TRelation>::value, "a plain value");
static_assert(!std::has_virtual_destructor<TRelation>::value, "a plain value");
// The decltype operand is never evaluated, so no relation is built; the const reference also
// requires the getter to be callable on a const descriptor. The exact type matters because the
// constructor accepts IDs above the range of int.
static_assert(std::is_same<decltype(std::declval<const TRelation&>().GetID()),
                           int>::value,
              "the relation ID is handed out as a signed int");
// Requires a reference to the class rather than a copy, which the address comparisons in the tests
// below depend on.
static_assert(
    std::is_same<decltype(std::declval<const TRelation&>().GetClass()),
                 const TClass&>::value,
    "");

class RelationTest : public testing::Test {
 protected:
  // The fixture is built anew for each test, and both classes outlive the descriptors declared in
  // a test body, which hand out references to them.
  TSampleClass a{1, "A"};
  TSampleClass b{2, "B"};
};

TEST_F(RelationTest, DefaultIsAPlaceholder) {
  const TRelation placeholder;
  EXPECT_EQ(placeholder.GetID(), 0);
  EXPECT_EQ(placeholder.GetName(), "");
  // The literal 0 could also turn into a null pointer and from there into a string, but the exact
  // match to int wins, so this compares the ID.
  EXPECT_TRUE(placeholder == 0);
  EXPECT_TRUE(placeholder == std::string());
}

TEST_F(RelationTest, ConstructorKeepsEveryFieldAndTypesTheRelationAsInt) {
  std::string name = "parts";
  const TRelation relation(7, name, a, TRelation::Many, TRelation::Composition);
  EXPECT_EQ(name, "parts");  // an lvalue argument is copied, not moved from
  EXPECT_EQ(relation.GetID(), 7);
  EXPECT_EQ(relation.GetName(), "parts");
  EXPECT_EQ(&relation.GetClass(), &a);
  EXPECT_TRUE(relation.IsMany());
  EXPECT_TRUE(relation.IsComposition());
  EXPECT_FALSE(relation.IsOne());
  EXPECT_FALSE(relation.IsAggregation());
  EXPECT_EQ(&relation.GetType(), &TIntType::GetSingleton());
  EXPECT_EQ(relation.GetType().GetTypeID(), 4u);
  EXPECT_EQ(relation.GetType().GetName(), "Int");
}

TEST_F(RelationTest, PredicatesFollowMultiplicityAndAssociation) {
  // All four combinations are listed, so a predicate that looks at the wrong field fails in at
  // least one row: Many with Aggregation must give many and aggregation, but neither one nor
  // composition.
  static const struct {
    TRelation::TMultiplicity multiplicity;
    TRelation::TAssociation association;
    bool one, many, aggregation, composition;
  } cases[] = {
      {TRelation::One, TRelation::Aggregation, true, false, true, false},
      {TRelation::One, TRelation::Composition, true, false, false, true},
      {TRelation::Many, TRelation::Aggregation, false, true, true, false},
      {TRelation::Many, TRelation::Composition, false, true, false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << "multiplicity " << row.multiplicity
                                    << ", association " << row.association);
    const TRelation relation(3, "r", b, row.multiplicity, row.association);
    EXPECT_EQ(relation.IsOne(), row.one);
    EXPECT_EQ(relation.IsMany(), row.many);
    EXPECT_EQ(relation.IsAggregation(), row.aggregation);
    EXPECT_EQ(relation.IsComposition(), row.composition);
    EXPECT_EQ(&relation.GetType(), &TIntType::GetSingleton());
  }
}

TEST_F(RelationTest, LargeIdsAreHandedOutAsSignedInt) {
  const TRelation relation(4000000000u, "far", a, TRelation::One,
                           TRelation::Aggregation);
  // With a 32-bit int the ID wraps to 4000000000 - 4294967296 = -294967296, and the comparison
  // with an ID has to use that same signed value.
  EXPECT_EQ(relation.GetID(), static_cast<int>(4000000000u));
  EXPECT_TRUE(relation == static_cast<int>(4000000000u));
  EXPECT_FALSE(relation == 0);
}

TEST_F(RelationTest, DescriptorsAreEqualExactlyWhenTheirNamesAre) {
  const TRelation parts(1, "parts", a, TRelation::Many, TRelation::Composition);
  // Differs from the first descriptor in ID, class, multiplicity and association, so only the name
  // can make the two equal. The next one is the reverse: all fields match except the case of one
  // letter.
  const TRelation sameName(2, "parts", b, TRelation::One,
                           TRelation::Aggregation);
  const TRelation sameId(1, "Parts", a, TRelation::Many,
                         TRelation::Composition);
  const TRelation prefix(1, "part", a, TRelation::Many, TRelation::Composition);
  EXPECT_TRUE(parts == sameName);
  EXPECT_TRUE(sameName == parts);
  EXPECT_FALSE(parts == sameId);
  EXPECT_FALSE(parts == prefix);
  // Compared in both directions, because a comparison that stops at the end of one operand's name
  // could pass in one order and fail in the other.
  EXPECT_FALSE(prefix == parts);

  // A search for a descriptor finds any descriptor of the same name.
  const std::vector<TRelation> list = {sameId, sameName, parts};
  // The vector holds copies in the order given, so the search stops at index 1, the same-named
  // descriptor, before it gets to the copy of the one searched for at index 2.
  EXPECT_EQ(std::find(list.begin(), list.end(), parts) - list.begin(), 1);
}

TEST_F(RelationTest, ComparesWithANameExactlyAndWithAnId) {
  const TRelation relation(7, "parts", a, TRelation::Many,
                           TRelation::Composition);
  EXPECT_TRUE(relation == std::string("parts"));
  for (const char* name : {"Parts", "PARTS", "part", "parts ", "partsx", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(relation == std::string(name));
  }
  EXPECT_TRUE(relation == 7);
  // Covers zero, both neighbours of 7, its negative and a number that merely starts with the same
  // digit.
  for (int id : {0, 6, 8, -7, 70}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(relation == id);
  }
}

TEST_F(RelationTest, CopiesAndAssignmentsKeepEveryField) {
  const TRelation source(7, "parts", a, TRelation::Many,
                         TRelation::Composition);
  const TRelation copy(source);
  // Starts with every field unlike the source, so a field the assignment skipped would show up in
  // the loop below.
  TRelation assigned(9, "owner", b, TRelation::One, TRelation::Aggregation);
  EXPECT_EQ(&(assigned = source), &assigned);
  TRelation fromDefault;
  fromDefault = source;
  TRelation& alias = assigned;
  assigned = alias;  // self-assignment changes nothing

  // The copy is const and the other two are not, so the casts give the braced list the single
  // element type it needs.
  for (const TRelation* relation :
       {&copy, static_cast<const TRelation*>(&assigned),
        static_cast<const TRelation*>(&fromDefault)}) {
    EXPECT_EQ(relation->GetID(), 7);
    EXPECT_EQ(relation->GetName(), "parts");
    EXPECT_EQ(&relation->GetClass(), &a);
    EXPECT_EQ(&relation->GetType(), &TIntType::GetSingleton());
    EXPECT_TRUE(relation->IsMany());
    EXPECT_FALSE(relation->IsOne());
    EXPECT_TRUE(relation->IsComposition());
    EXPECT_FALSE(relation->IsAggregation());
  }

  // The other way round: every field is overwritten, not only some.
  TRelation back(source);
  // The temporary is gone after this statement, so the reads below must come from what the target
  // itself holds.
  back = TRelation(9, "owner", b, TRelation::One, TRelation::Aggregation);
  EXPECT_EQ(back.GetID(), 9);
  EXPECT_EQ(back.GetName(), "owner");
  EXPECT_EQ(&back.GetClass(), &b);
  EXPECT_TRUE(back.IsOne());
  EXPECT_TRUE(back.IsAggregation());
  EXPECT_EQ(source.GetName(), "parts");
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
