/*
 * Supplies the copy and equality rules behind the built-in value kinds. One macro stamps out each
 * kind's methods from a type ID, a name and two callables, a copier and a comparer. Write and Read
 * call the same copier with the roles swapped, so stored values and callers' values share one
 * layout. FindBuiltIn turns a type ID into the matching singleton, which is constructed when first
 * asked for.
 */
#include "World/Type.h"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace Movra {
namespace World {

namespace {

// Fixed-width kinds move their bytes with memcpy (a single load or store) and
// compare loaded values, so no storage is ever accessed through a wrongly
// typed lvalue.
template <class T>
T Load(const void* p) {
  // T must be default-constructible and trivially copyable. The address need not be aligned for T.
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// A memcmp would give the floating-point kinds another rule: -0.0 and +0.0 differ in their bytes,
// while a NaN's bytes match themselves.
template <class T>
bool EqualAs(const void* a, const void* b) {
  return Load<T>(a) == Load<T>(b);
}

void CopyWide(void* destination, const void* source) {
  auto* d = static_cast<unsigned short*>(destination);
  const auto* s = static_cast<const unsigned short*>(source);
  // The test looks at the unit just stored, so the terminator is copied before the loop ends: a
  // two-unit text writes three units, an empty one writes one.
  while ((*d++ = *s++) != 0) {
  }
}

bool EqualWide(const void* a, const void* b) {
  const auto* x = static_cast<const unsigned short*>(a);
  const auto* y = static_cast<const unsigned short*>(b);
  for (;; ++x, ++y) {
    // Testing for a difference first means a zero on the next line ends both texts. For "ab"
    // against "abc" the third units, 0 and 'c', differ, so neither array is read past its
    // terminator.
    if (*x != *y) return false;
    if (*x == 0) return true;
  }
}

// Assigning the whole struct would also carry over members that some platforms add to std::tm,
// such as a time zone pointer.
void CopyDateTime(void* destination, const void* source) {
  auto* d = static_cast<std::tm*>(destination);
  const auto* s = static_cast<const std::tm*>(source);
  d->tm_sec = s->tm_sec;
  d->tm_min = s->tm_min;
  d->tm_hour = s->tm_hour;
  d->tm_mday = s->tm_mday;
  d->tm_mon = s->tm_mon;
  d->tm_year = s->tm_year;
  d->tm_wday = s->tm_wday;
  d->tm_yday = s->tm_yday;
  d->tm_isdst = s->tm_isdst;
}

// Two values for the same moment can still be unequal, for instance when just one of them has
// tm_yday filled in.
bool EqualDateTime(const void* a, const void* b) {
  const auto* x = static_cast<const std::tm*>(a);
  const auto* y = static_cast<const std::tm*>(b);
  return x->tm_sec == y->tm_sec && x->tm_min == y->tm_min &&
         x->tm_hour == y->tm_hour && x->tm_year == y->tm_year &&
         x->tm_mon == y->tm_mon && x->tm_mday == y->tm_mday &&
         x->tm_wday == y->tm_wday && x->tm_yday == y->tm_yday &&
         x->tm_isdst == y->tm_isdst;
}

}  // namespace

TType::~TType() = default;

// `write` takes the destination first. Both callables are pasted in as text, so a lambda passed
// here must keep its commas inside parentheses, or the preprocessor splits it into extra
// arguments.
#define MOVRA_WORLD_DEFINE_KIND(Kind, typeID, text, write, compare) \
  const Kind& Kind::GetSingleton() {                                \
    static const Kind instance;                                     \
    return instance;                                                \
  }                                                                 \
  Kind::~Kind() = default;                                          \
  const std::string& Kind::GetName() const {                        \
    static const std::string name(text);                            \
    return name;                                                    \
  }                                                                 \
  unsigned int Kind::GetTypeID() const { return typeID; }           \
  void Kind::Write(void* storage, const void* source) const {       \
    write(storage, source);                                         \
  }                                                                 \
  void Kind::Read(const void* storage, void* destination) const {   \
    write(destination, storage);                                    \
  }                                                                 \
  bool Kind::Compare(const void* a, const void* b) const {          \
    return compare(a, b);                                           \
  }

#define MOVRA_WORLD_FIXED_COPY(T) \
  [](void* d, const void* s) { std::memcpy(d, s, sizeof(T)); }

// The copier and EqualAs must name the same type within a kind. TLongType uses std::int32_t
// because `long` has 8 bytes on some platforms, and its storage holds 4.
MOVRA_WORLD_DEFINE_KIND(TDoubleType, TType::Double, "Double",
                        MOVRA_WORLD_FIXED_COPY(double), EqualAs<double>)
MOVRA_WORLD_DEFINE_KIND(TFloatType, TType::Float, "Float",
                        MOVRA_WORLD_FIXED_COPY(float), EqualAs<float>)
MOVRA_WORLD_DEFINE_KIND(TLongType, TType::Long, "Long",
                        MOVRA_WORLD_FIXED_COPY(std::int32_t),
                        EqualAs<std::int32_t>)
MOVRA_WORLD_DEFINE_KIND(TShortType, TType::Short, "Short",
                        MOVRA_WORLD_FIXED_COPY(short), EqualAs<short>)
MOVRA_WORLD_DEFINE_KIND(TIntType, TType::Int, "Int",
                        MOVRA_WORLD_FIXED_COPY(int), EqualAs<int>)
MOVRA_WORLD_DEFINE_KIND(TCharType, TType::Char, "Char",
                        MOVRA_WORLD_FIXED_COPY(char), EqualAs<char>)
MOVRA_WORLD_DEFINE_KIND(
    TStringType, TType::String, "String",
    [](void* d, const void* s) {
      std::strcpy(static_cast<char*>(d), static_cast<const char*>(s));
    },
    [](const void* x, const void* y) {
      return std::strcmp(static_cast<const char*>(x),
                         static_cast<const char*>(y)) == 0;
    })
MOVRA_WORLD_DEFINE_KIND(TWideStringType, TType::WString, "WString", CopyWide,
                        EqualWide)
MOVRA_WORLD_DEFINE_KIND(TDateTimeType, TType::DateTime, "DateTime",
                        CopyDateTime, EqualDateTime)

#undef MOVRA_WORLD_FIXED_COPY
#undef MOVRA_WORLD_DEFINE_KIND

const TType* TType::FindBuiltIn(unsigned int typeID) {
  switch (typeID) {
    case Double:
      return &TDoubleType::GetSingleton();
    case Float:
      return &TFloatType::GetSingleton();
    case Long:
      return &TLongType::GetSingleton();
    case Short:
      return &TShortType::GetSingleton();
    case Int:
      return &TIntType::GetSingleton();
    case Char:
      return &TCharType::GetSingleton();
    case String:
      return &TStringType::GetSingleton();
    case WString:
      return &TWideStringType::GetSingleton();
    case DateTime:
      return &TDateTimeType::GetSingleton();
    // A host's own kinds report IDs above 8 and end up here, so callers must test the result
    // before using it.
    default:
      return nullptr;
  }
}

}  // namespace World
}  // namespace Movra
