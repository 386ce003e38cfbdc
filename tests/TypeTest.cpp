// The nine value kinds: identity of the singletons and names, and the copy and
// equality rules, all driven from one table of kinds and sample values.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <World/MovraWorld.h>

namespace Movra {
namespace World {
namespace {

// ----------------------------------------------------------- shape of kinds

template <class Kind>
constexpr bool HasKindShape() {
  // The pointer conversion fails for a private or ambiguous base, and equal sizes mean a kind adds
  // no members. is_copy_constructible is not asked here because that trait also needs an
  // accessible destructor and would be false; ExpectCopyBehavesAsSingleton exercises the copy
  // constructor with placement new instead.
  return std::is_convertible<Kind*, TType*>::value &&  // public base
         sizeof(Kind) == sizeof(TType) &&              // no data
         std::is_same<decltype(Kind::GetSingleton()), const Kind&>::value &&
         !std::is_default_constructible<Kind>::value &&  // private
         !std::is_destructible<Kind>::value &&           // private
         std::is_copy_assignable<Kind>::value;
}

template <class... Kinds>
constexpr bool AllHaveKindShape() {
  // The fold joins the results with &&, so one kind of the wrong shape makes the whole value
  // false. The assertion that uses it then reports the list, not which kind failed.
  return (HasKindShape<Kinds>() && ...);
}

// Instances can only be seen as a TType through a derived kind, which is why the tests hold kinds
// by reference or pointer.
static_assert(std::is_abstract<TType>::value, "TType is abstract");
static_assert(std::has_virtual_destructor<TType>::value,
              "kinds are destroyed through TType");
static_assert(std::is_copy_assignable<TType>::value, "TType is assignable");
static_assert(
    AllHaveKindShape<TDoubleType, TFloatType, TLongType, TShortType, TIntType,
                     TCharType, TStringType, TWideStringType, TDateTimeType>(),
    "every kind derives from TType, adds no data, hides its "
    "constructor and destructor and hands out a typed singleton");

// A copy of a kind (built in place, since its destructor is private) behaves
// as the singleton it was copied from; assignment returns the assigned kind.
template <class Kind>
void ExpectCopyBehavesAsSingleton() {
  // The text of typeid().name() is up to the implementation, so it serves only as a label in
  // failure messages and is not compared.
  SCOPED_TRACE(typeid(Kind).name());
  const Kind& original = Kind::GetSingleton();
  // Raw aligned storage lets the objects be built without a destructor call at scope exit, which
  // would not compile for a private destructor. Nothing destroys them later either; their storage
  // simply ends with the function.
  alignas(Kind) unsigned char first[sizeof(Kind)];
  alignas(Kind) unsigned char second[sizeof(Kind)];
  Kind* copy = new (first) Kind(original);
  // This copies the copy rather than the singleton, so a second generation is checked as well.
  Kind* assigned = new (second) Kind(*copy);
  // Binding the result to Kind& compiles only if assignment yields the kind itself and not a
  // TType&. The address check that follows shows it is the left operand.
  Kind& result = (*assigned = original);
  EXPECT_EQ(&result, assigned);
  // Going through TType pointers makes typeid look up the dynamic type, so an object built with
  // the wrong class would show.
  for (const TType* kind :
       {static_cast<const TType*>(copy), static_cast<const TType*>(assigned)}) {
    EXPECT_EQ(typeid(*kind), typeid(Kind));
    EXPECT_EQ(kind->GetTypeID(), original.GetTypeID());
    // The name string belongs to the kind's class, not to an instance.
    EXPECT_EQ(&kind->GetName(), &original.GetName());
  }
  // Making and assigning copies must leave the accessor returning the object it returned at the
  // start.
  EXPECT_EQ(&Kind::GetSingleton(), &original);
}

TEST(TypeTest, CopiesOfKindsBehaveAsTheSingleton) {
  ExpectCopyBehavesAsSingleton<TDoubleType>();
  ExpectCopyBehavesAsSingleton<TFloatType>();
  ExpectCopyBehavesAsSingleton<TLongType>();
  ExpectCopyBehavesAsSingleton<TShortType>();
  ExpectCopyBehavesAsSingleton<TIntType>();
  ExpectCopyBehavesAsSingleton<TCharType>();
  ExpectCopyBehavesAsSingleton<TStringType>();
  ExpectCopyBehavesAsSingleton<TWideStringType>();
  ExpectCopyBehavesAsSingleton<TDateTimeType>();
}

// ------------------------------------------------------------- sample values

// The nine standard fields of struct tm lead the record; they are what the
// DateTime kind copies and compares.
constexpr std::size_t kDateTimeFields = 9 * sizeof(int);
// The tests treat the first kDateTimeFields bytes as the compared part. With a 4-byte int that is
// 36, so tm_isdst must start at offset 32; a platform with another layout stops here at compile
// time.
static_assert(offsetof(std::tm, tm_isdst) + sizeof(int) == kDateTimeFields,
              "the nine standard fields lead struct tm");

// This must exceed the largest stored sample so that guard bytes remain behind it. The longest
// text has 43 characters and takes 44 bytes with its terminator, leaving 52 to watch.
constexpr std::size_t kBufferSize = 96;

// A value in a kind's stored form, with how many leading bytes a copy of it
// must carry and how many a copy may change at all.
struct TStored {
  // The alignment lets a kind access the bytes as a double, a short array or a struct tm. Zero
  // filling matters too: Text relies on it for its terminator, and whole-buffer comparisons need
  // defined bytes behind the value.
  alignas(std::max_align_t) unsigned char bytes[kBufferSize] = {};
  // The copied count never exceeds reach. Where they differ, as in Date, the bytes between them
  // may change or stay and the copy tests accept both.
  std::size_t copied = 0;
  std::size_t reach = 0;
};

template <class T>
TStored Fixed(T value) {
  // The size comes from T, so the caller must pick the stored type: Fixed<short>(1) covers two
  // bytes where short has two, while plain Fixed(1) covers an int. T has to fit in kBufferSize.
  TStored stored;
  // Copying bytes keeps the exact representation, including the sign of -0.0 and a NaN payload.
  std::memcpy(stored.bytes, &value, sizeof value);
  stored.copied = stored.reach = sizeof value;
  return stored;
}

// `chars` may hold bytes behind its first terminator.
TStored Text(const std::string& chars) {
  TStored stored;
  // Only chars.size() bytes are copied, without a terminator, so the text must be shorter than
  // kBufferSize for a zero from the initial fill to follow it.
  std::memcpy(stored.bytes, chars.data(), chars.size());
  // The count stops at the first zero even if more bytes were stored. For "abc\0XY" it is 4, so X
  // and Y sit in the buffer but a copy must not carry them.
  stored.copied = stored.reach = std::strlen(chars.c_str()) + 1;
  return stored;
}

// `units` may hold units behind its first zero unit, which must be present.
TStored Wide(std::initializer_list<unsigned short> units) {
  TStored stored;
  std::memcpy(stored.bytes, units.begin(),
              units.size() * sizeof(unsigned short));
  // The length is counted in units and then turned into bytes, including the zero unit. {'a', 'b',
  // 0, 'X'} gives length 2 and, with 2-byte units, 6 copied bytes. Without a zero unit the loop
  // would run off the list.
  std::size_t length = 0;
  while (units.begin()[length] != 0) ++length;
  stored.copied = stored.reach = (length + 1) * sizeof(unsigned short);
  return stored;
}

// Fields beyond the nine standard ones may or may not be carried.
TStored Date(int sec, int min, int hour, int mday, int mon, int year, int wday,
             int yday, int isdst) {
  // Starting from an empty record gives any extra platform fields a known value before the nine
  // standard ones are set.
  std::tm record = {};
  record.tm_sec = sec;
  record.tm_min = min;
  record.tm_hour = hour;
  record.tm_mday = mday;
  record.tm_mon = mon;
  record.tm_year = year;
  record.tm_wday = wday;
  record.tm_yday = yday;
  record.tm_isdst = isdst;
  TStored stored = Fixed(record);
  // Fixed set both counts to sizeof(std::tm). Lowering only this one demands the nine fields while
  // still allowing a copy to write the whole record.
  stored.copied = kDateTimeFields;
  return stored;
}

// The same record with every byte behind the nine fields changed.
TStored WithOtherTail(TStored stored) {
  // Complementing changes every byte whatever it held, so the tail is sure to differ. Where struct
  // tm has only the nine fields the loop does nothing. A tail field that is a pointer becomes
  // invalid here, so it may be copied as bytes but not followed.
  for (std::size_t i = kDateTimeFields; i < sizeof(std::tm); ++i) {
    stored.bytes[i] = static_cast<unsigned char>(~stored.bytes[i]);
  }
  return stored;
}

// The bytes a copy of the value may change, in hex, for failure messages.
std::string Show(const TStored& stored) {
  // Bytes appear in memory order, high digit first: on a little-endian machine with 4-byte int,
  // the value 1 shows as 01000000. Bytes past reach are left out, so two texts that differ only
  // behind their terminators print the same.
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < stored.reach; ++i) {
    text += digits[stored.bytes[i] >> 4];
    text += digits[stored.bytes[i] & 0xF];
  }
  return text;
}

// memcpy builds the value from its bit pattern without breaking the aliasing rules, and lets the
// table choose particular NaN payloads.
double DoubleFromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float FloatFromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

using TPairs = std::vector<std::pair<TStored, TStored>>;

// One row drives the identity, copy and equality tests for a kind, so a new sample is picked up by
// each of them. Samples in values must be equal to themselves, which keeps NaN out of that list;
// NaN belongs in unequal.
struct TKindCase {
  // A plain function pointer is enough because the lambdas in the table capture nothing. Each
  // widens the typed singleton to const TType&, giving all rows one type.
  const TType& (*singleton)();
  // Holding a reference is fine because type_info objects live until the program ends.
  const std::type_info& kindClass;
  unsigned int typeID;
  const char* name;
  // Pairwise different values, each equal to itself.
  std::vector<TStored> values;
  // Pairs that are equal although their bytes differ.
  TPairs equal;
  // Pairs that are different although they look alike.
  TPairs unequal;
};

const std::vector<TKindCase>& KindCases() {
  const double nan = DoubleFromBits(0x7FF80000000ABCDEull);
  const float nanf = FloatFromBits(0x7FC0ABCDu);
  // Built once, on the first call. Row order is significant:
  // KindsAreDistinctAndIdsRunFromDoubleToDateTime expects each row's index to be its type ID. Many
  // unequal pairs catch a comparison that looks at too few bits: 0x00000100 and 0x01000100 share
  // their low 16 bits, and the wide units 0x0141 and 0x0041 share their low byte. The unit 0x0100
  // contains a zero byte, so code that searches for a terminator byte by byte would stop too soon.
  static const std::vector<TKindCase> cases = {
      {[]() -> const TType& { return TDoubleType::GetSingleton(); },
       typeid(TDoubleType),
       0,
       "Double",
       {Fixed(0.0), Fixed(1.0), Fixed(-1.5), Fixed(std::nextafter(1.0, 2.0)),
        Fixed(DBL_TRUE_MIN), Fixed(1e300),
        Fixed(std::numeric_limits<double>::infinity()),
        Fixed(-std::numeric_limits<double>::infinity())},
       {{Fixed(0.0), Fixed(-0.0)}},
       {{Fixed(nan), Fixed(nan)},
        {Fixed(nan), Fixed(DoubleFromBits(0x7FF8000000000001ull))},
        {Fixed(1.0), Fixed(static_cast<double>(1.0f + FLT_EPSILON))}}},
      {[]() -> const TType& { return TFloatType::GetSingleton(); },
       typeid(TFloatType),
       1,
       "Float",
       {Fixed(0.0f), Fixed(1.0f), Fixed(-1.5f),
        Fixed(std::nextafter(1.0f, 2.0f)), Fixed(FLT_TRUE_MIN), Fixed(1e30f),
        Fixed(std::numeric_limits<float>::infinity()),
        Fixed(-std::numeric_limits<float>::infinity())},
       {{Fixed(0.0f), Fixed(-0.0f)}},
       {{Fixed(nanf), Fixed(nanf)},
        {Fixed(nanf), Fixed(FloatFromBits(0x7FC00001u))}}},
      {[]() -> const TType& { return TLongType::GetSingleton(); },
       typeid(TLongType),
       2,
       "Long",
       {Fixed<std::int32_t>(0), Fixed<std::int32_t>(1), Fixed<std::int32_t>(-1),
        Fixed<std::int32_t>(INT32_MIN), Fixed<std::int32_t>(INT32_MAX),
        Fixed<std::int32_t>(0x01020304), Fixed<std::int32_t>(0x01020305)},
       {},
       {{Fixed<std::int32_t>(1), Fixed<std::int32_t>(1 | INT32_MIN)},
        {Fixed<std::int32_t>(0x00000100), Fixed<std::int32_t>(0x01000100)}}},
      {[]() -> const TType& { return TShortType::GetSingleton(); },
       typeid(TShortType),
       3,
       "Short",
       {Fixed<short>(0), Fixed<short>(1), Fixed<short>(-1),
        Fixed<short>(SHRT_MIN), Fixed<short>(SHRT_MAX), Fixed<short>(0x0102)},
       {},
       {{Fixed<short>(1), Fixed<short>(static_cast<short>(0x8001))},
        {Fixed<short>(0x0001), Fixed<short>(0x0101)}}},
      {[]() -> const TType& { return TIntType::GetSingleton(); },
       typeid(TIntType),
       4,
       "Int",
       {Fixed(0), Fixed(1), Fixed(-1), Fixed(INT_MIN), Fixed(INT_MAX),
        Fixed(0x01020304)},
       {},
       {{Fixed(1), Fixed(1 | INT_MIN)},
        {Fixed(0x00000100), Fixed(0x01000100)}}},
      {[]() -> const TType& { return TCharType::GetSingleton(); },
       typeid(TCharType),
       5,
       "Char",
       {Fixed('a'), Fixed('A'), Fixed('\0'), Fixed('\x7f'), Fixed('\xff')},
       {},
       {{Fixed('\x01'), Fixed('\x81')}}},
      {[]() -> const TType& { return TStringType::GetSingleton(); },
       typeid(TStringType),
       6,
       "String",
       {Text(""), Text("a"), Text("ab"), Text("abc"), Text("abd"), Text("ABC"),
        Text("\xff"), Text("\x7f"),
        Text("a text that runs to the end of a long array")},
       {{Text(std::string("abc\0XY", 6)), Text(std::string("abc\0Z", 5))},
        {Text(std::string("\0a", 2)), Text(std::string("\0b", 2))}},
       {{Text("abc"), Text("abd")},
        {Text("abc"), Text("ab")},
        {Text("ab"), Text("abc")},
        {Text("abc"), Text("Abc")}}},
      {[]() -> const TType& { return TWideStringType::GetSingleton(); },
       typeid(TWideStringType),
       7,
       "WString",
       {Wide({0}), Wide({'a', 0}), Wide({'a', 'b', 0}),
        Wide({'a', 'b', 'c', 0}), Wide({0x0141, 0}), Wide({0x0041, 0}),
        Wide({0x0100, 0x4100, 0xFFFF, 0}), Wide({0xFF00, 'x', 0})},
       {{Wide({'a', 'b', 0, 'X'}), Wide({'a', 'b', 0, 'Y', 'Z'})}},
       {{Wide({'a', 'b', 'c', 0}), Wide({'a', 'b', 'd', 0})},
        {Wide({'a', 'b', 'c', 0}), Wide({'a', 'b', 0})},
        {Wide({0x0141, 0}), Wide({0x0041, 0})},
        {Wide({0x0100, 'a', 0}), Wide({0x0100, 0})}}},
      {[]() -> const TType& { return TDateTimeType::GetSingleton(); },
       typeid(TDateTimeType),
       8,
       "DateTime",
       {Date(0, 0, 0, 1, 0, 70, 4, 0, 0),
        Date(59, 30, 12, 24, 11, 126, 4, 357, 0),
        Date(59, 30, 12, 24, 11, 126, 4, 357, 1),
        Date(-1, -2, -3, -4, -5, -6, -7, -8, -9)},
       // Records that denote the same moment in different ways are
       // different; see DateTimeCompareLooksAtEveryField.
       {{Date(1, 2, 3, 4, 5, 6, 0, 7, 0),
         WithOtherTail(Date(1, 2, 3, 4, 5, 6, 0, 7, 0))}},
       {{Date(0, 0, 0, 1, 0, 126, 4, 0, 0), Date(0, 0, 0, 1, 0, 126, 5, 0, 0)},
        {Date(0, 0, 0, 1, 0, 126, 4, 0, 0), Date(0, 0, 0, 1, 0, 126, 4, 0, 1)},
        {Date(60, 59, 23, 31, 11, 125, 3, 364, 0),
         Date(0, 0, 0, 1, 0, 126, 4, 0, 0)}}},
  };
  return cases;
}

// Every value a row mentions, for the copy tests.
std::vector<TStored> AllValues(const TKindCase& row) {
  // Both sides of each pair are added to the plain values. For Double that is 8 values, 2 from the
  // equal pair and 6 from the unequal ones, 16 in all. NaN is among them, so the copy tests
  // compare bytes rather than call Compare.
  std::vector<TStored> all = row.values;
  for (const TPairs* pairs : {&row.equal, &row.unequal}) {
    for (const auto& pair : *pairs) {
      all.push_back(pair.first);
      all.push_back(pair.second);
    }
  }
  return all;
}

// ---------------------------------------------------------------- identity

TEST(TypeTest, KindsReportTheirIdNameAndClass) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& kind = row.singleton();
    EXPECT_EQ(typeid(kind), row.kindClass);
    EXPECT_EQ(kind.GetTypeID(), row.typeID);
    EXPECT_EQ(kind.GetName(), row.name);
    // Lookup by ID must return the singleton itself, not an equal copy.
    EXPECT_EQ(TType::FindBuiltIn(row.typeID), &kind);
  }
  // DateTime is the last ID, so the one after it is the first that must find nothing.
  EXPECT_EQ(TType::FindBuiltIn(TType::DateTime + 1), nullptr);
  EXPECT_EQ(TType::FindBuiltIn(TAttribute::kNoTypeID), nullptr);
}

TEST(TypeTest, SingletonAndNameAreTheSameObjectOnEveryCall) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& first = row.singleton();
    // Comparing addresses, not contents, is the point here: callers may keep a pointer to a kind
    // or its name and compare by identity.
    EXPECT_EQ(&row.singleton(), &first);
    const std::string& name = first.GetName();
    EXPECT_EQ(&first.GetName(), &name);
    EXPECT_EQ(&row.singleton().GetName(), &name);
  }
  // The typed accessors hand out the same instances.
  EXPECT_EQ(&TDoubleType::GetSingleton(), &TDoubleType::GetSingleton());
  EXPECT_EQ(&TWideStringType::GetSingleton().GetName(),
            &TWideStringType::GetSingleton().GetName());
}

TEST(TypeTest, KindsAreDistinctAndIdsRunFromDoubleToDateTime) {
  const auto& cases = KindCases();
  // An ASSERT is used so that the loop does not run on a table of the wrong length.
  ASSERT_EQ(cases.size(), 9u);
  for (unsigned int i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].singleton().GetTypeID(), i);
    // Keeping j below i visits each pair once, 36 comparisons for nine kinds.
    for (unsigned int j = 0; j < i; ++j) {
      EXPECT_NE(&cases[i].singleton(), &cases[j].singleton());
    }
  }
}

// ---------------------------------------------------------------- copying

TEST(TypeTest, WriteCopiesTheValueAndNothingBeyondIt) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& kind = row.singleton();
    for (const TStored& value : AllValues(row)) {
      SCOPED_TRACE(Show(value));
      // Write gets a separate copy, leaving value untouched as the reference for both the result
      // and the source check.
      TStored source = value;
      alignas(std::max_align_t) unsigned char storage[kBufferSize];
      // A nonzero fill makes a missing terminator visible. For the empty string, Write must still
      // turn the first 0xA5 into zero.
      std::memset(storage, 0xA5, sizeof storage);
      kind.Write(storage, source.bytes);
      // For DateTime this covers only the nine fields; the guard loop below starts at reach, so
      // the tail between is left unchecked.
      EXPECT_EQ(std::memcmp(storage, value.bytes, value.copied), 0);
      for (std::size_t i = value.reach; i < kBufferSize; ++i) {
        // ASSERT ends the test at the first damaged byte instead of reporting every byte of an
        // overrun.
        ASSERT_EQ(storage[i], 0xA5) << "byte " << i << " was changed";
      }
      // The whole buffer is compared, so a change behind the source's terminator would be noticed
      // too.
      EXPECT_EQ(std::memcmp(source.bytes, value.bytes, kBufferSize), 0)
          << "the source was changed";
    }
  }
}

TEST(TypeTest, ReadCopiesTheStoredValueAndNothingBeyondIt) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& kind = row.singleton();
    for (const TStored& value : AllValues(row)) {
      SCOPED_TRACE(Show(value));
      TStored storage = value;
      alignas(std::max_align_t) unsigned char destination[kBufferSize];
      std::memset(destination, 0x5A, sizeof destination);
      // Storage is the first argument of both Read and Write, so the direction of the copy is
      // reversed here: from the first argument to the second.
      kind.Read(storage.bytes, destination);
      EXPECT_EQ(std::memcmp(destination, value.bytes, value.copied), 0);
      for (std::size_t i = value.reach; i < kBufferSize; ++i) {
        ASSERT_EQ(destination[i], 0x5A) << "byte " << i << " was changed";
      }
      EXPECT_EQ(std::memcmp(storage.bytes, value.bytes, kBufferSize), 0)
          << "the storage was changed";
    }
  }
}

TEST(TypeTest, FloatingKindsCopyNaNPayloadAndNegativeZeroBitForBit) {
  const TType& doubleKind = TDoubleType::GetSingleton();
  const TType& floatKind = TFloatType::GetSingleton();
  // The expected result is checked as bytes because == would reject every NaN and accept 0.0 for
  // -0.0. The signalling patterns have the quiet bit clear; a copy that passes through
  // floating-point arithmetic may set it, turning 0x7FF4... into 0x7FFC....
  const struct {
    const TType& kind;
    TStored value;
  } cases[] = {
      {doubleKind, Fixed(DoubleFromBits(0x7FF4000000000123ull))},  // signalling
      {doubleKind, Fixed(DoubleFromBits(0xFFF8000000000456ull))},  // negative
      {doubleKind, Fixed(-0.0)},
      {floatKind, Fixed(FloatFromBits(0x7FA00123u))},  // signalling
      {floatKind, Fixed(FloatFromBits(0xFFC00456u))},  // negative
      {floatKind, Fixed(-0.0f)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.kind.GetName() + " " + Show(row.value));
    TStored storage;
    TStored out;
    row.kind.Write(storage.bytes, row.value.bytes);
    row.kind.Read(storage.bytes, out.bytes);
    // Checking the storage before the final output shows whether Write or Read altered the bits.
    EXPECT_EQ(std::memcmp(storage.bytes, row.value.bytes, row.value.copied), 0);
    EXPECT_EQ(std::memcmp(out.bytes, row.value.bytes, row.value.copied), 0);
  }
}

TEST(TypeTest, StringWriteAndReadKeepBytesBehindTheCopiedTerminator) {
  const TType& kind = TStringType::GetSingleton();
  // The old text is longer than the new one. Writing "ab" replaces three bytes, so 'w' at index 3
  // must survive; a copy that pads the rest with zeros would erase it.
  char storage[8] = {'x', 'y', 'z', 'w', '\0', 'q', 'q', 'q'};
  char ab[] = "ab";
  kind.Write(storage, ab);
  const char afterWrite[8] = {'a', 'b', '\0', 'w', '\0', 'q', 'q', 'q'};
  EXPECT_EQ(std::memcmp(storage, afterWrite, sizeof storage), 0);

  // Index 3 is zero here but 'w' in storage, so a Read that copies even one byte past the
  // terminator changes the result.
  char destination[8] = {'x', 'y', 'z', '\0', 'r', 'r', 'r', 'r'};
  kind.Read(storage, destination);
  const char afterRead[8] = {'a', 'b', '\0', '\0', 'r', 'r', 'r', 'r'};
  EXPECT_EQ(std::memcmp(destination, afterRead, sizeof destination), 0);
}

TEST(TypeTest, WideStringWriteAndReadKeepUnitsBehindTheCopiedTerminator) {
  const TType& kind = TWideStringType::GetSingleton();
  unsigned short storage[6] = {'x', 'y', 'z', 'w', 0, 0x7777};
  // The first unit has a zero byte but is not a zero unit, so the copy must go on to 'b' and the
  // real terminator.
  unsigned short ab[] = {0x0100, 'b', 0};
  kind.Write(storage, ab);
  const unsigned short afterWrite[6] = {0x0100, 'b', 0, 'w', 0, 0x7777};
  EXPECT_EQ(std::memcmp(storage, afterWrite, sizeof storage), 0);

  // Index 3 is 'w' in both arrays and proves nothing; index 4, 'v' here against 0 in storage,
  // shows that Read stopped after the terminator.
  unsigned short destination[6] = {'x', 'y', 'z', 'w', 'v', 0};
  kind.Read(storage, destination);
  const unsigned short afterRead[6] = {0x0100, 'b', 0, 'w', 'v', 0};
  EXPECT_EQ(std::memcmp(destination, afterRead, sizeof destination), 0);
}

// ---------------------------------------------------------------- equality

TEST(TypeTest, CompareIsTrueExactlyForEqualValues) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& kind = row.singleton();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      // The copy has equal bytes at another address, so a Compare that only matched pointers would
      // fail, while the first check covers two identical pointers.
      TStored copy = row.values[i];
      EXPECT_TRUE(kind.Compare(row.values[i].bytes, row.values[i].bytes)) << i;
      EXPECT_TRUE(kind.Compare(row.values[i].bytes, copy.bytes)) << i;
      // j runs over the full range rather than stopping at i, so each pair is tried in both
      // argument orders.
      for (std::size_t j = 0; j < row.values.size(); ++j) {
        if (i == j) continue;
        EXPECT_FALSE(kind.Compare(row.values[i].bytes, row.values[j].bytes))
            << i << " vs " << j;
      }
    }
  }
}

TEST(TypeTest, CompareFollowsEachKindsEqualityRule) {
  for (const TKindCase& row : KindCases()) {
    SCOPED_TRACE(row.name);
    const TType& kind = row.singleton();
    for (const auto& pair : row.equal) {
      SCOPED_TRACE(Show(pair.first) + " vs " + Show(pair.second));
      // Guards the table itself: a pair with identical bytes would pass without testing the rule.
      // The whole buffer is compared because the difference may lie behind the terminator, as with
      // "abc\0XY" and "abc\0Z".
      ASSERT_NE(std::memcmp(pair.first.bytes, pair.second.bytes, kBufferSize),
                0);
      EXPECT_TRUE(kind.Compare(pair.first.bytes, pair.second.bytes));
      EXPECT_TRUE(kind.Compare(pair.second.bytes, pair.first.bytes));
    }
    for (const auto& pair : row.unequal) {
      SCOPED_TRACE(Show(pair.first) + " vs " + Show(pair.second));
      // Both orders are checked because a prefix pair such as "abc" and "ab" could give different
      // answers depending on which side ends first.
      EXPECT_FALSE(kind.Compare(pair.first.bytes, pair.second.bytes));
      EXPECT_FALSE(kind.Compare(pair.second.bytes, pair.first.bytes));
    }
  }
}

TEST(TypeTest, NaNIsUnequalToItselfEvenAtTheSameAddress) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // Passing one address twice rules out a shortcut that returns true for equal pointers without
  // looking at the value.
  EXPECT_FALSE(TDoubleType::GetSingleton().Compare(&nan, &nan));
  EXPECT_FALSE(TFloatType::GetSingleton().Compare(&nanf, &nanf));
  const double one = 1.0;
  const float onef = 1.0f;
  // NaN is on the left for double and on the right for float, so both positions occur across the
  // two kinds.
  EXPECT_FALSE(TDoubleType::GetSingleton().Compare(&nan, &one));
  EXPECT_FALSE(TFloatType::GetSingleton().Compare(&onef, &nanf));
}

TEST(TypeTest, DateTimeCompareLooksAtEveryField) {
  // Pointers to members let one loop body change each standard field in turn, with the name kept
  // for the failure trace.
  static const struct {
    const char* field;
    int std::tm::*member;
  } fields[] = {
      {"tm_sec", &std::tm::tm_sec},     {"tm_min", &std::tm::tm_min},
      {"tm_hour", &std::tm::tm_hour},   {"tm_mday", &std::tm::tm_mday},
      {"tm_mon", &std::tm::tm_mon},     {"tm_year", &std::tm::tm_year},
      {"tm_wday", &std::tm::tm_wday},   {"tm_yday", &std::tm::tm_yday},
      {"tm_isdst", &std::tm::tm_isdst},
  };
  const TType& kind = TDateTimeType::GetSingleton();
  std::tm base = {};
  base.tm_sec = 10;
  base.tm_min = 20;
  base.tm_hour = 5;
  base.tm_mday = 24;
  base.tm_mon = 11;
  base.tm_year = 126;
  base.tm_wday = 4;
  base.tm_yday = 357;
  base.tm_isdst = 0;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    std::tm other = base;
    // One step in a single field must be enough. Raising tm_wday from 4 to 5 leaves the calendar
    // date alone, and mktime ignores tm_wday on input, so comparing converted times would miss it.
    other.*f.member += 1;
    EXPECT_FALSE(kind.Compare(&base, &other));
    EXPECT_FALSE(kind.Compare(&other, &base));
    // Restoring the field shows that the change just made was the sole cause of the inequality.
    other.*f.member = base.*f.member;
    EXPECT_TRUE(kind.Compare(&base, &other));

    // Write carries the field and Read hands it back.
    std::tm changed = base;
    // The value lies outside the normal range of these fields, so it survives only if the record
    // is copied as it stands, without being normalised.
    changed.*f.member = -12345;
    // Both targets start as base, which does not hold -12345, so finding that value in them proves
    // that each copy took place.
    std::tm storage = base;
    std::tm out = base;
    kind.Write(&storage, &changed);
    kind.Read(&storage, &out);
    EXPECT_EQ(storage.*f.member, -12345);
    EXPECT_EQ(out.*f.member, -12345);
    // This also checks the eight fields that were not changed, since Compare looks at all nine.
    EXPECT_TRUE(kind.Compare(&out, &changed));
  }
}

}  // namespace
}  // namespace World
}  // namespace Movra
