// Attribute descriptors: identity, copying, and raw typed and generic access
// to the data member a descriptor locates inside a host object.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// ------------------------------------------------------------ the interface

static_assert(!std::is_polymorphic<TAttribute>::value, "a plain value");
// A virtual destructor alone would make the class polymorphic, so this can fail only together with
// the assertion above; it then names the more specific cause.
static_assert(!std::has_virtual_destructor<TAttribute>::value, "a plain value");
// Tests below copy-construct descriptors and assign over existing ones, so both operations are
// part of the contract and are pinned here at compile time.
static_assert(std::is_copy_constructible<TAttribute>::value &&
                  std::is_copy_assignable<TAttribute>::value,
              "a copyable value");

// The alias spells out the whole member pointer type. Because is_same compares exactly, a changed
// parameter type, a dropped const on the method or a const on the TObject pointer stops the build,
// even where ordinary calls would still compile.
template <class Value>
using TWriter = void (TAttribute::*)(TObject*, Value) const;
// The object is const here while Result may be a writable pointer or reference, as in ReadString
// and ReadDateTime below: constness of the argument does not carry over to what a read hands out.
template <class Result>
using TReader = Result (TAttribute::*)(const TObject*) const;

// Taking decltype of an unqualified member address works only while the name has a single
// overload. Adding a second WriteFloat would break this line as ambiguous, and the check would
// then need the form used below for the overloaded writes.
static_assert(
    std::is_same<decltype(&TAttribute::WriteFloat), TWriter<float>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::WriteDouble), TWriter<double>>::value,
    "");
static_assert(
    std::is_same<decltype(&TAttribute::WriteLong), TWriter<long>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::WriteShort), TWriter<short>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::WriteInt), TWriter<int>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::WriteChar), TWriter<char>>::value, "");
// The text and date-time writes are overloaded for const arguments too; the
// conversions select the original signatures, which must exist.
[[maybe_unused]] constexpr TWriter<char*> kWriteString =
    &TAttribute::WriteString;
// Initialising a pointer of a fixed type is what selects one overload. The constant is never read
// afterwards, hence maybe_unused.
[[maybe_unused]] constexpr TWriter<unsigned short*> kWriteWideString =
    &TAttribute::WriteWideString;
[[maybe_unused]] constexpr TWriter<struct tm&> kWriteDateTime =
    &TAttribute::WriteDateTime;
static_assert(
    std::is_same<decltype(&TAttribute::ReadFloat), TReader<float>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::ReadDouble), TReader<double>>::value,
    "");
static_assert(
    std::is_same<decltype(&TAttribute::ReadLong), TReader<long>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::ReadShort), TReader<short>>::value, "");
static_assert(std::is_same<decltype(&TAttribute::ReadInt), TReader<int>>::value,
              "");
static_assert(
    std::is_same<decltype(&TAttribute::ReadChar), TReader<char>>::value, "");
static_assert(
    std::is_same<decltype(&TAttribute::ReadString), TReader<char*>>::value, "");
static_assert(std::is_same<decltype(&TAttribute::ReadWideString),
                           TReader<unsigned short*>>::value,
              "");
static_assert(std::is_same<decltype(&TAttribute::ReadDateTime),
                           TReader<struct tm&>>::value,
              "");
// The value pointer is a plain void* in Write and Compare too, so callers need a non-const buffer
// even where the value is the input.
static_assert(std::is_same<decltype(&TAttribute::Write),
                           void (TAttribute::*)(TObject*, void*) const>::value,
              "");
static_assert(
    std::is_same<decltype(&TAttribute::Read),
                 void (TAttribute::*)(const TObject*, void*) const>::value,
    "");
static_assert(
    std::is_same<decltype(&TAttribute::Compare),
                 bool (TAttribute::*)(const TObject*, void*) const>::value,
    "");
static_assert(
    std::is_same<decltype(&TAttribute::GetDataPointer),
                 const void* (TAttribute::*)(const TObject&) const>::value,
    "");

// ----------------------------------------------------------------- fixture

// A world for the sample objects to belong to; the objects themselves are
// built directly and never filed in it.
class AttributeTest : public testing::Test {
 protected:
  // Looks the descriptor up by ID in the fixture's class. at() throws for an ID the class lacks,
  // so a wrong table row ends the test instead of yielding an empty descriptor. The result is a
  // reference and relies on cls outliving its use.
  const TAttribute& Attribute(unsigned int attributeID) const {
    return cls.GetAllAttributes().at(attributeID);
  }

  // Declaration order matters: members are constructed top to bottom and destroyed in reverse. The
  // world takes meta, and the samples take both world and cls, so those must stand first.
  TSampleMetaWorld meta;
  TSampleClass cls{1, "Sample"};
  TWorld world{1, meta};
  TSample sample{world, 1, cls};
  // A second object of the same class, mostly used to show that a descriptor finds the field in
  // whichever object it is given and that writing to one leaves the other alone.
  TSample other{world, 2, cls};
};

// The object representation of a sample, to see which bytes an access changed.
std::vector<unsigned char> Bytes(const TSample& object) {
  // Inspecting an object through unsigned char is allowed by the aliasing rules. The copy spans
  // sizeof(TSample), padding and base part included, so comparing two snapshots also catches stray
  // writes outside the named members.
  const auto* first = reinterpret_cast<const unsigned char*>(&object);
  return std::vector<unsigned char>(first, first + sizeof(TSample));
}

// All nine standard fields are non-zero, so a field that an access fails to carry cannot pass as a
// leftover zero. The empty initialiser clears whatever further fields the platform's struct tm
// has.
struct tm SampleDate() {
  struct tm date = {};
  date.tm_sec = 58;
  date.tm_min = 59;
  date.tm_hour = 23;
  date.tm_mday = 31;
  date.tm_mon = 11;
  date.tm_year = 199;
  date.tm_wday = 6;
  date.tm_yday = 364;
  date.tm_isdst = -1;
  return date;
}

// Compares field by field rather than with memcmp, because struct tm may hold padding and platform
// extras that a copy need not preserve.
bool SameNineFields(const struct tm& a, const struct tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min &&
         a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst;
}

// Twelve characters and the terminator, so sizeof gives 13, the reach used in the table. The array
// is not const, which makes a WriteString call pick the char* overload.
char kHello[] = "hello, world";
// 0x0100 contains a zero byte without being a zero unit. A copy that stopped at the first zero
// byte instead of the first zero unit would lose the rest of the text.
unsigned short kWideHello[] = {0x0100, 0xFFFF, 'w', 0};

// One typed write per kind, of a value without zero bytes where the width
// allows, and the matching check through the typed read and the member.
struct TTypedCase {
  // Printed through SCOPED_TRACE where a loop uses it, so a failure names its row.
  const char* label;
  unsigned int attributeID;
  // Gives the address by naming the C++ member directly, independent of the descriptor, so the two
  // can be checked against each other.
  const void* (*member)(const TSample&);
  // For text this is shorter than the member: the String row may touch 13 bytes of the
  // 32-character array, and the remainder counts as outside the write.
  std::size_t reach;  // bytes the write may change
  void (*write)(const TAttribute&, TSample&);
  void (*check)(const TAttribute&, const TSample&);
};

// Three tests loop over these rows. A new row needs a value that differs from what a newly built
// sample holds, since the generic test expects Compare to fail before the write, and a value that
// fits the 64-byte buffers used there. The lambdas capture nothing, which lets them convert to
// plain function pointers.
const TTypedCase kTypedCases[] = {
    {"Double", kDouble, [](const TSample& s) -> const void* { return &s.d; },
     sizeof(double),
     [](const TAttribute& a, TSample& s) {
       a.WriteDouble(&s, -1.2345678901234567e-300);
     },
     [](const TAttribute& a, const TSample& s) {
       // Exact comparison is right for a floating value here: it is stored and loaded without
       // arithmetic, so the same literal must come back.
       EXPECT_EQ(a.ReadDouble(&s), -1.2345678901234567e-300);
       EXPECT_EQ(s.d, -1.2345678901234567e-300);
     }},
    {"Float", kFloat, [](const TSample& s) -> const void* { return &s.f; },
     sizeof(float),
     [](const TAttribute& a, TSample& s) { a.WriteFloat(&s, -3.7512345e-7f); },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_EQ(a.ReadFloat(&s), -3.7512345e-7f);
       EXPECT_EQ(s.f, -3.7512345e-7f);
     }},
    // Negative, so a store wider than 32 bits would spill sign bytes.
    {"Long", kLong, [](const TSample& s) -> const void* { return &s.l; },
     sizeof(std::int32_t),
     [](const TAttribute& a, TSample& s) { a.WriteLong(&s, -2023406815L); },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_EQ(a.ReadLong(&s), -2023406815L);
       EXPECT_EQ(s.l, -2023406815);
     }},
    {"Short", kShort, [](const TSample& s) -> const void* { return &s.s; },
     sizeof(short),
     [](const TAttribute& a, TSample& s) {
       a.WriteShort(&s, static_cast<short>(-29055));
     },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_EQ(a.ReadShort(&s), -29055);
       EXPECT_EQ(s.s, -29055);
     }},
    {"Int", kInt, [](const TSample& s) -> const void* { return &s.i; },
     sizeof(int),
     [](const TAttribute& a, TSample& s) { a.WriteInt(&s, -1985229329); },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_EQ(a.ReadInt(&s), -1985229329);
       EXPECT_EQ(s.i, -1985229329);
     }},
    {"Char", kChar, [](const TSample& s) -> const void* { return &s.c; },
     sizeof(char),
     [](const TAttribute& a, TSample& s) { a.WriteChar(&s, '\x9c'); },
     [](const TAttribute& a, const TSample& s) {
       // 0x9c is above 127 and therefore negative where char is signed. Both sides are char, so
       // the comparison holds on either kind of platform.
       EXPECT_EQ(a.ReadChar(&s), '\x9c');
       EXPECT_EQ(s.c, '\x9c');
     }},
    {"String", kString, [](const TSample& s) -> const void* { return s.text; },
     sizeof kHello,
     [](const TAttribute& a, TSample& s) { a.WriteString(&s, kHello); },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_STREQ(a.ReadString(&s), "hello, world");
       EXPECT_STREQ(s.text, "hello, world");
     }},
    {"WString", kWide, [](const TSample& s) -> const void* { return s.wide; },
     sizeof kWideHello,
     [](const TAttribute& a, TSample& s) { a.WriteWideString(&s, kWideHello); },
     [](const TAttribute& a, const TSample& s) {
       // Compares raw bytes over the whole array, terminator included, so a missing final zero
       // unit also fails.
       EXPECT_EQ(
           std::memcmp(a.ReadWideString(&s), kWideHello, sizeof kWideHello), 0);
       EXPECT_EQ(std::memcmp(s.wide, kWideHello, sizeof kWideHello), 0);
     }},
    // Fields beyond the nine standard ones may or may not be carried.
    {"DateTime", kDate, [](const TSample& s) -> const void* { return &s.when; },
     sizeof(struct tm),
     [](const TAttribute& a, TSample& s) {
       // A named, non-const local binds to the struct tm& overload; a temporary could bind only to
       // a const one.
       struct tm date = SampleDate();
       a.WriteDateTime(&s, date);
     },
     [](const TAttribute& a, const TSample& s) {
       EXPECT_TRUE(SameNineFields(a.ReadDateTime(&s), SampleDate()));
       EXPECT_TRUE(SameNineFields(s.when, SampleDate()));
     }},
};

// ------------------------------------------------------- identity, copying

TEST_F(AttributeTest, DefaultConstructedIsAPlaceholder) {
  const TAttribute placeholder;
  EXPECT_EQ(placeholder.GetID(), 0u);
  EXPECT_EQ(placeholder.GetName(), "");
  EXPECT_TRUE(placeholder == 0u);
  EXPECT_TRUE(placeholder == std::string());
  EXPECT_EQ(placeholder.GetTypeID(), TAttribute::kNoTypeID);
  EXPECT_EQ(placeholder.GetCapacity(), 0u);
}

TEST_F(AttributeTest, ConstructorKeepsIdNameKindAndMember) {
  std::string name = "Weight";
  const TAttribute attribute(7, name, TFloatType::GetSingleton(),
                             AttributeMember(&TSample::f));
  // Altering the caller's string after construction proves that the descriptor holds its own copy
  // of the name.
  name = "changed";
  EXPECT_EQ(attribute.GetID(), 7u);
  EXPECT_EQ(attribute.GetName(), "Weight");
  // Compares addresses, not contents: the descriptor must refer to the shared type singleton
  // itself.
  EXPECT_EQ(&attribute.GetType(), &TFloatType::GetSingleton());
  EXPECT_EQ(attribute.GetTypeID(), TType::Float);
  EXPECT_EQ(attribute.GetCapacity(), 0u);
  // The descriptor stores where the member lies within an object, not an address, so the same
  // descriptor resolves to a different location for each object passed in.
  EXPECT_EQ(attribute.GetDataPointer(sample), &sample.f);
  EXPECT_EQ(attribute.GetDataPointer(other), &other.f);
}

TEST_F(AttributeTest, CapacityIsKeptForTheTextKindsOnly) {
  const TAttribute text(1, "text", TStringType::GetSingleton(),
                        AttributeMember(&TSample::text), 8);
  const TAttribute wide(2, "wide", TWideStringType::GetSingleton(),
                        AttributeMember(&TSample::wide), 5);
  // A capacity of 8 is passed for an Int on purpose; the expectation below is that it is dropped
  // and reads back as 0.
  const TAttribute number(3, "i", TIntType::GetSingleton(),
                          AttributeMember(&TSample::i), 8);
  EXPECT_EQ(text.GetCapacity(), 8u);
  EXPECT_EQ(wide.GetCapacity(), 5u);
  EXPECT_EQ(number.GetCapacity(), 0u);
  EXPECT_EQ(TAttribute(text).GetCapacity(), 8u);
  // Starts as a placeholder with no type and capacity 0, so both values checked below can only
  // have come through the assignment.
  TAttribute assigned;
  assigned = wide;
  EXPECT_EQ(assigned.GetCapacity(), 5u);
  EXPECT_EQ(assigned.GetTypeID(), TType::WString);
}

TEST_F(AttributeTest, EqualsItsIdAndExactlyItsName) {
  const TAttribute attribute(7, "Weight", TFloatType::GetSingleton(),
                             AttributeMember(&TSample::f));
  EXPECT_TRUE(attribute == 7u);
  EXPECT_FALSE(attribute == 8u);
  EXPECT_FALSE(attribute == 0u);
  EXPECT_TRUE(attribute == std::string("Weight"));
  // Near misses that would slip through case folding, prefix matching or trimming of blanks; the
  // name must match character for character.
  for (const char* name :
       {"weight", "WEIGHT", "Weigh", "Weight ", " Weight", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(attribute == std::string(name));
  }
}

TEST_F(AttributeTest, CopiesReachTheSameStorageInEveryObject) {
  const TAttribute source(kInt, "i", TIntType::GetSingleton(),
                          AttributeMember(&TSample::i));
  const TAttribute copy(source);
  // Begins with another ID, name, type and member than the source. If assignment left the old
  // member in place, the WriteInt below would land on c, which the last two checks would show.
  TAttribute assigned(kChar, "c", TCharType::GetSingleton(),
                      AttributeMember(&TSample::c));
  EXPECT_EQ(&(assigned = source), &assigned);
  TAttribute& alias = assigned;
  assigned = alias;  // self-assignment changes nothing

  // A braced list needs one element type; &copy is already a pointer to const, so the other
  // pointer is cast to match.
  for (const TAttribute* attribute :
       {&copy, static_cast<const TAttribute*>(&assigned)}) {
    EXPECT_EQ(attribute->GetID(), source.GetID());
    EXPECT_EQ(attribute->GetName(), "i");
    EXPECT_EQ(&attribute->GetType(), &TIntType::GetSingleton());
    for (TSample* object : {&sample, &other}) {
      EXPECT_EQ(attribute->GetDataPointer(*object),
                source.GetDataPointer(*object));
    }
  }
  // Writes through the copies and reads back through the source, which shows that all three reach
  // the same storage.
  copy.WriteInt(&sample, 11);
  assigned.WriteInt(&other, 22);
  EXPECT_EQ(source.ReadInt(&sample), 11);
  EXPECT_EQ(source.ReadInt(&other), 22);
  EXPECT_EQ(sample.c, 0);
  EXPECT_EQ(other.c, 0);
}

// ------------------------------------------------------------ member pointers

TEST_F(AttributeTest, AttributeMemberIsTheHandWrittenCast) {
  // The order of the two casts is fixed. reinterpret_cast changes only the member's type to char
  // and stays within TSample; static_cast then converts to a pointer to a member of the base
  // class, applying any base offset. The cases cover double, short and char members, two arrays
  // and a struct.
  EXPECT_TRUE(AttributeMember(&TSample::d) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::d)));
  EXPECT_TRUE(AttributeMember(&TSample::s) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::s)));
  EXPECT_TRUE(AttributeMember(&TSample::c) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::c)));
  EXPECT_TRUE(AttributeMember(&TSample::text) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::text)));
  EXPECT_TRUE(AttributeMember(&TSample::wide) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::wide)));
  EXPECT_TRUE(AttributeMember(&TSample::when) ==
              static_cast<char TObject::*>(
                  reinterpret_cast<char TSample::*>(&TSample::when)));
  // Applied to an object it designates the first byte of the member.
  TObject& base = sample;
  EXPECT_EQ(&(base.*AttributeMember(&TSample::when)),
            reinterpret_cast<char*>(&sample.when));
  EXPECT_EQ(&(base.*AttributeMember(&TSample::wide)),
            reinterpret_cast<char*>(sample.wide));
}

TEST_F(AttributeTest, HandWrittenMemberPointersWorkWithTheApi) {
  const TAttribute attribute(
      40, "s", TShortType::GetSingleton(),
      static_cast<char TObject::*>(
          reinterpret_cast<char TSample::*>(&TSample::s)));
  attribute.WriteShort(&sample, -7);
  EXPECT_EQ(sample.s, -7);
  EXPECT_EQ(attribute.ReadShort(&sample), -7);

  // The child class takes cls as its parent. Attribute 41 describes the text member again, beside
  // the parent's own String attribute for it, and without a capacity.
  TSampleClass child(2, "Child", cls);
  const TAttribute& added = child.AddAttribute(
      41, "text", TStringType::GetSingleton(),
      static_cast<char TObject::*>(
          reinterpret_cast<char TSample::*>(&TSample::text)));
  char value[] = "by hand";
  added.Write(&sample, value);
  EXPECT_STREQ(sample.text, "by hand");
  EXPECT_EQ(child.GetAttribute(41).GetDataPointer(sample), sample.text);
}

// ------------------------------------------------------------ typed access

TEST_F(AttributeTest, TypedWriteStoresTheValueInItsMemberOnly) {
  for (const TTypedCase& row : kTypedCases) {
    SCOPED_TRACE(row.label);
    // A separate object for each row, so bytes changed by an earlier row cannot hide or cause a
    // difference in this one.
    TPrefilledSample prefilled(world, 3, cls);
    TSample& fresh = *prefilled;
    const TAttribute& attribute = Attribute(row.attributeID);
    // ASSERT rather than EXPECT, because the byte window computed below is meaningful only if the
    // descriptor and the member accessor agree on the address.
    ASSERT_EQ(attribute.GetDataPointer(fresh), row.member(fresh));
    const std::vector<unsigned char> before = Bytes(fresh);
    row.write(attribute, fresh);
    row.check(attribute, fresh);
    // Taken after the check as well as the write, so the typed read is also held to changing
    // nothing outside the member.
    const std::vector<unsigned char> after = Bytes(fresh);
    // Distance in bytes from the start of the object to the member. For the String row, bytes
    // offset to offset + 12 may differ; offset + 13 and beyond, like everything before offset,
    // must be as they were.
    const std::size_t offset = static_cast<std::size_t>(
        static_cast<const unsigned char*>(row.member(fresh)) -
        reinterpret_cast<const unsigned char*>(&fresh));
    for (std::size_t i = 0; i < sizeof(TSample); ++i) {
      if (i >= offset && i < offset + row.reach) continue;
      ASSERT_EQ(after[i], before[i])
          << "byte " << i << " outside the member changed";
    }
  }
}

TEST_F(AttributeTest, LongIsNarrowedTo32BitsAndReadSignExtended) {
  const TAttribute& attribute = Attribute(kLong);
  std::vector<long> values = {0, 5, -1, INT32_MIN, INT32_MAX};
  // Where long has 32 bits there are no wider values to try, and the first five cases are all that
  // apply.
  if (sizeof(long) > sizeof(std::int32_t)) {
    // With a 64-bit long this is 2^62, whose low 32 bits are zero. The added values therefore
    // narrow to simple results: wide + 1 to 1, -wide - 3 to -3, LONG_MAX to -1 and LONG_MIN to 0.
    const long wide = static_cast<long>(LONG_MAX / 2 + 1);  // beyond 32 bits
    values.insert(values.end(), {wide + 1, -wide - 3, LONG_MAX, LONG_MIN});
  }
  for (long value : values) {
    SCOPED_TRACE(value);
    // Set anew in each round as a marker in another member; it must still read 0x1234 after the
    // write.
    sample.s = 0x1234;
    attribute.WriteLong(&sample, value);
    EXPECT_EQ(sample.l, static_cast<std::int32_t>(value));
    EXPECT_EQ(attribute.ReadLong(&sample),
              static_cast<long>(static_cast<std::int32_t>(value)));
    EXPECT_EQ(sample.s, 0x1234);
  }
  // Stored directly in the member, so sign extension on reading is tested without relying on
  // WriteLong.
  sample.l = INT32_MIN;
  EXPECT_EQ(attribute.ReadLong(&sample), -2147483648L);
}

TEST_F(AttributeTest, AccessTellsNoObserverAndNeverSkipsAnEqualWrite) {
  std::vector<std::string> log;
  TRecorder recorder(log);
  // From here on, anything the recorder logs comes from the accesses below; the final check on the
  // log is the point of the test.
  sample.AddObserver(recorder);

  // Negative zero equals positive zero, yet the descriptor stores it.
  sample.d = 0.0;
  // 0.0 == -0.0 is true, so a write that skipped equal values would leave the positive zero. Only
  // the sign bit can tell the two apart.
  Attribute(kDouble).WriteDouble(&sample, -0.0);
  EXPECT_TRUE(std::signbit(sample.d));
  sample.f = 0.0f;
  float negativeZero = -0.0f;
  Attribute(kFloat).Write(&sample, &negativeZero);
  EXPECT_TRUE(std::signbit(sample.f));

  for (const TTypedCase& row : kTypedCases) {
    row.write(Attribute(row.attributeID), sample);
    // The same value a second time, followed by a generic read and write-back of it: repeated
    // equal writes must stay silent too.
    row.write(Attribute(row.attributeID), sample);
    // Aligned for any scalar type so that one buffer serves all kinds. It is left uninitialised,
    // so the write-back depends on Read having filled in the value.
    alignas(std::max_align_t) unsigned char buffer[64];
    Attribute(row.attributeID).Read(&sample, buffer);
    Attribute(row.attributeID).Write(&sample, buffer);
    row.check(Attribute(row.attributeID), sample);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(AttributeTest, TextAndDateReadsAliasTheObject) {
  // Text and date reads return the member's own address, not a copy, so what they hand out stays
  // valid only as long as the object does.
  EXPECT_EQ(static_cast<const void*>(Attribute(kString).ReadString(&sample)),
            Attribute(kString).GetDataPointer(sample));
  EXPECT_EQ(static_cast<const void*>(Attribute(kWide).ReadWideString(&sample)),
            Attribute(kWide).GetDataPointer(sample));
  EXPECT_EQ(static_cast<const void*>(&Attribute(kDate).ReadDateTime(&sample)),
            Attribute(kDate).GetDataPointer(sample));
  EXPECT_EQ(static_cast<const void*>(Attribute(kString).ReadString(&sample)),
            sample.text);

  // Changes through the handed-out pointer and reference are what later reads
  // see.
  char* text = Attribute(kString).ReadString(&sample);
  // Uses 20 of the 32 characters, terminator included. Writing through the pointer bypasses the
  // capacity check in WriteString, so the caller must mind the room.
  std::strcpy(text, "through the pointer");
  EXPECT_STREQ(Attribute(kString).ReadString(&sample), "through the pointer");
  char copy[32] = {};
  Attribute(kString).Read(&sample, copy);
  EXPECT_STREQ(copy, "through the pointer");
  unsigned short* wide = Attribute(kWide).ReadWideString(&sample);
  wide[0] = 0x263A;
  wide[1] = 0;
  EXPECT_EQ(sample.wide[0], 0x263A);
  struct tm& when = Attribute(kDate).ReadDateTime(&sample);
  when.tm_year = 99;
  EXPECT_EQ(Attribute(kDate).ReadDateTime(&sample).tm_year, 99);

  // And later writes show through them.
  char later[] = "later";
  Attribute(kString).WriteString(&sample, later);
  // The pointer was fetched before this write. It still shows the new text because writes happen
  // in place.
  EXPECT_STREQ(text, "later");
  struct tm date = SampleDate();
  Attribute(kDate).WriteDateTime(&sample, date);
  EXPECT_TRUE(SameNineFields(when, date));
}

TEST_F(AttributeTest, TextWritesKeepWhatLiesBehindTheTerminator) {
  std::strcpy(sample.text, "xyzw");
  char ab[] = "ab";
  Attribute(kString).WriteString(&sample, ab);
  // Writing "ab" stores three characters, so 'w' at index 3 survives. A write that padded the rest
  // with zeros, as strncpy does, would erase it. Index 4 is the old terminator, and index 5 was
  // zero from the start.
  const char expected[6] = {'a', 'b', '\0', 'w', '\0', '\0'};
  EXPECT_EQ(std::memcmp(sample.text, expected, sizeof expected), 0);

  const unsigned short xyzw[] = {'x', 'y', 'z', 'w', 0};
  std::memcpy(sample.wide, xyzw, sizeof xyzw);
  unsigned short wideAb[] = {'a', 'b', 0};
  Attribute(kWide).WriteWideString(&sample, wideAb);
  const unsigned short wideExpected[6] = {'a', 'b', 0, 'w', 0, 0};
  EXPECT_EQ(std::memcmp(sample.wide, wideExpected, sizeof wideExpected), 0);
}

TEST_F(AttributeTest, TextThatDoesNotFitAKnownCapacityIsNotWritten) {
  // The sample class knows its texts' capacities: 32 characters, 16 units.
  const TAttribute& text = Attribute(kString);
  const TAttribute& wide = Attribute(kWide);
  // The array sizes below are built around these capacities, so the test stops here if the sample
  // class changes them.
  ASSERT_EQ(text.GetCapacity(), 32u);
  ASSERT_EQ(wide.GetCapacity(), 16u);
  TPrefilledSample prefilled(world, 3, cls);
  TSample& object = *prefilled;
  std::strcpy(object.text, "old");
  object.wide[0] = 'o';

  char tooLong[33];  // 32 characters: no room left for the terminator
  std::memset(tooLong, 'x', 32);
  tooLong[32] = '\0';
  unsigned short wideTooLong[17];
  for (unsigned short& unit : wideTooLong) unit = 'y';
  wideTooLong[16] = 0;
  const std::vector<unsigned char> before = Bytes(object);
  // Both overloads and the generic Write are tried for each text kind. Text that is too long is
  // refused whole, not cut short: the snapshot comparison would reveal even a single character
  // written.
  text.WriteString(&object, tooLong);
  text.WriteString(&object, static_cast<const char*>(tooLong));
  text.Write(&object, tooLong);
  wide.WriteWideString(&object, wideTooLong);
  wide.WriteWideString(&object,
                       static_cast<const unsigned short*>(wideTooLong));
  wide.Write(&object, wideTooLong);
  EXPECT_EQ(Bytes(object), before);

  // One character or unit less fits exactly.
  tooLong[31] = '\0';
  // Now 31 characters and a terminator make exactly 32, and 15 units and a terminator make exactly
  // 16. The limit counts the terminator.
  wideTooLong[15] = 0;
  text.WriteString(&object, tooLong);
  wide.WriteWideString(&object, wideTooLong);
  EXPECT_STREQ(object.text, tooLong);
  EXPECT_EQ(std::memcmp(object.wide, wideTooLong, sizeof object.wide), 0);
}

TEST_F(AttributeTest, CapacityGivenByHandIsHeldToAndUnknownCapacityIsNot) {
  // The descriptor's figure decides, not the member's real size: "abc" needs 4 characters and is
  // stored, while "abcd" needs 5 and is refused although the array holds 32.
  const TAttribute four(kString, "text", TStringType::GetSingleton(),
                        AttributeMember(&TSample::text), 4);
  const TAttribute unknown(kString, "text", TStringType::GetSingleton(),
                           AttributeMember(&TSample::text));
  char abc[] = "abc";
  char abcd[] = "abcd";
  four.WriteString(&sample, abc);
  EXPECT_STREQ(sample.text, "abc");
  four.WriteString(&sample, abcd);
  four.Write(&sample, abcd);
  EXPECT_STREQ(sample.text, "abc");
  unknown.WriteString(&sample, abcd);  // the host vouches for the room
  EXPECT_STREQ(sample.text, "abcd");
}

// ---------------------------------------------------------- generic access

TEST_F(AttributeTest, GenericAccessMovesValuesByTheKindsRules) {
  for (const TTypedCase& row : kTypedCases) {
    SCOPED_TRACE(row.label);
    const TAttribute& attribute = Attribute(row.attributeID);
    TSample source(world, 3, cls);
    row.write(attribute, source);
    alignas(std::max_align_t) unsigned char value[64] = {};
    attribute.Read(&source, value);
    // Compare must fail before the write; otherwise the positive result afterwards would prove
    // nothing.
    EXPECT_FALSE(attribute.Compare(&sample, value));
    attribute.Write(&sample, value);
    row.check(attribute, sample);
    EXPECT_TRUE(attribute.Compare(&sample, value));
    EXPECT_TRUE(attribute.Compare(&source, value));
    // The other sample was never written, so a match here would mean the access had reached the
    // wrong object.
    EXPECT_FALSE(attribute.Compare(&other, value));
  }
}

TEST_F(AttributeTest, GenericDoubleCopiesNaNPayloadButNeverComparesEqual) {
  const std::uint64_t bits = 0x7FF80000DEADBEEFull;
  double nan;
  // Copies the bit pattern in directly; a NaN made by arithmetic would not guarantee these payload
  // bits.
  std::memcpy(&nan, &bits, sizeof nan);
  const TAttribute& attribute = Attribute(kDouble);
  attribute.Write(&sample, &nan);
  EXPECT_EQ(std::memcmp(&sample.d, &bits, sizeof bits), 0);
  double out = 0;
  attribute.Read(&sample, &out);
  EXPECT_EQ(std::memcmp(&out, &bits, sizeof bits), 0);
  EXPECT_FALSE(attribute.Compare(&sample, &nan));
  // Compares the member with its own storage. Floating equality is false for NaN even then, so
  // Compare must not shortcut on equal addresses.
  EXPECT_FALSE(attribute.Compare(&sample, &sample.d));
}

TEST_F(AttributeTest, AccessFollowsTheDescriptorNotTheMember) {
  // A Short descriptor over the int member: generic access moves 2 bytes.
  const TAttribute narrow(50, "narrow", TShortType::GetSingleton(),
                          AttributeMember(&TSample::i));
  sample.i = 0x11111111;
  short value = 0x2222;
  narrow.Write(&sample, &value);
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(&sample.i);
  EXPECT_EQ(std::memcmp(bytes, &value, sizeof value), 0);
  // The short covers the first two bytes of the int on either byte order, so bytes 2 and 3 must
  // keep 0x11. Compare then succeeds because it too looks at 2 bytes only.
  EXPECT_EQ(bytes[2], 0x11);
  EXPECT_EQ(bytes[3], 0x11);
  EXPECT_TRUE(narrow.Compare(&sample, &value));

  // A typed accessor moves its own width whatever the kind says.
  const TAttribute charKind(51, "wide int", TCharType::GetSingleton(),
                            AttributeMember(&TSample::i));
  // The typed accessor does not consult the descriptor's kind: all four bytes are written although
  // the kind is Char. Matching accessor to member is left to the caller.
  charKind.WriteInt(&sample, 0x01020304);
  EXPECT_EQ(sample.i, 0x01020304);
  EXPECT_EQ(charKind.ReadInt(&sample), 0x01020304);
}

TEST_F(AttributeTest, DescriptorsServeEveryObjectOfTheClassAndItsSubclasses) {
  TSampleClass child(2, "Child", cls);
  // Its world class is the child, but its C++ type is still TSample, so the members lie at the
  // same places and descriptors of either class apply.
  TSample childObject(world, 4, child);
  const TAttribute& own = Attribute(kShort);
  const TAttribute& inherited = child.GetAllAttributes().at(kShort);
  own.WriteShort(&sample, 1);
  own.WriteShort(&other, 2);
  inherited.WriteShort(&childObject, 3);
  EXPECT_EQ(sample.s, 1);
  EXPECT_EQ(other.s, 2);
  EXPECT_EQ(childObject.s, 3);
  // Crosses the two on purpose: the parent's descriptor reads the child's object, and the
  // inherited one reads the parent's.
  EXPECT_EQ(own.ReadShort(&childObject), 3);
  EXPECT_EQ(inherited.ReadShort(&sample), 1);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
