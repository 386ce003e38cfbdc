// Object core, object observers, observed attribute access, method execution
// and cloning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// The reserved operations take nothing and return nothing.
static_assert(std::is_same<decltype(&IObjectObserver::OnReserved1),
                           void (IObjectObserver::*)()>::value,
              "OnReserved1 takes no parameters and returns void");
static_assert(std::is_same<decltype(&IObjectObserver::OnReserved2),
                           void (IObjectObserver::*)()>::value,
              "OnReserved2 takes no parameters and returns void");

// ------------------------------------------------------------------ helpers

// An object observer that hands every OnWrite to a function.
class TWriteProbe : public IObjectObserver {
 public:
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override {
    ++writes;
    if (onWrite) onWrite(object, attribute, newValue);
  }
  void OnReserved1() override {}
  void OnRelate(TObject&, TObject&, const TRelation&) override { ++others; }
  void OnUnrelate(TObject&, TObject&, const TRelation&) override { ++others; }
  void OnReserved2() override {}

  int writes = 0;
  int others = 0;
  std::function<void(TObject&, const TAttribute&, const void*)> onWrite;
};

// The bytes of a sample's attribute members, from the first to the last,
// padding included.
std::vector<unsigned char> AttributeBytes(const TSample& sample) {
  const auto* begin = reinterpret_cast<const unsigned char*>(&sample.d);
  const auto* end = reinterpret_cast<const unsigned char*>(&sample.when + 1);
  return std::vector<unsigned char>(begin, end);
}

struct tm MakeDate(int base) {
  struct tm date = {};
  date.tm_sec = base;
  date.tm_min = base + 1;
  date.tm_hour = base + 2;
  date.tm_mday = base + 3;
  date.tm_mon = base + 4;
  date.tm_year = base + 5;
  date.tm_wday = base + 6;
  date.tm_yday = base + 7;
  date.tm_isdst = base + 8;
  return date;
}

int tm::*const kDateFields[] = {&tm::tm_sec,  &tm::tm_min,  &tm::tm_hour,
                                &tm::tm_year, &tm::tm_mon,  &tm::tm_mday,
                                &tm::tm_wday, &tm::tm_yday, &tm::tm_isdst};

bool SameDate(const struct tm& a, const struct tm& b) {
  for (int tm::*field : kDateFields) {
    if (a.*field != b.*field) return false;
  }
  return true;
}

bool SameWide(const unsigned short* a, const unsigned short* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Two values of each kind, in stored form. Writes read from them and never
// change them; the generic family passes their addresses.
double gDouble[2] = {1.5, -2.25};
float gFloat[2] = {1.5f, 2.5f};
std::int32_t gLong[2] = {5, -7};
short gShort[2] = {3, -4};
int gInt[2] = {10, -20};
char gChar[2] = {'x', 'y'};
char gText[2][8] = {"abc", "wxyz"};
unsigned short gWide[2][4] = {{'a', 'b', 0, 0}, {'q', 0, 0, 0}};
struct tm gDate[2] = {MakeDate(1), MakeDate(20)};

// One family of accessors applied to one attribute of the sample class.
struct TFamily {
  const char* name;
  unsigned int attributeID;
  // Writes value `which` through the family's write: by `attribute` when it
  // is given, else by `attributeID`.
  void (*write)(TObject& object, const TAttribute* attribute,
                unsigned int attributeID, int which);
  // True when the family's read (by `attribute` or by ID) yields value `which`.
  bool (*reads)(const TObject& object, const TAttribute* attribute,
                unsigned int attributeID, int which);
  // True when an OnWrite's newValue shows value `which`.
  bool (*shows)(const void* newValue, int which);
  // True when the sample's member holds value `which`.
  bool (*holds)(const TSample& sample, int which);
  // Stores value `which` into the member directly.
  void (*set)(TSample& sample, int which);
  // Writes value `which` as `write` does, through the family's checked write,
  // and gives its result.
  TObject::TWriteResult (*tryWrite)(TObject& object,
                                    const TAttribute* attribute,
                                    unsigned int attributeID, int which);
};

// A typed family over a fixed-width member: the write takes `V` by value,
// and newValue points to a copy of it.
// clang-format off
#define MOVRA_TEST_FIXED(Name, id, V, member, values)                        \
  TFamily {                                                                  \
    #Name, id,                                                               \
        [](TObject& o, const TAttribute* a, unsigned int aid, int w) {       \
          const V v = static_cast<V>(values[w]);                             \
          if (a)                                                             \
            o.Write##Name(*a, v);                                            \
          else                                                               \
            o.Write##Name(aid, v);                                           \
        },                                                                   \
        [](const TObject& o, const TAttribute* a, unsigned int aid, int w) { \
          const V v = a ? o.Read##Name(*a) : o.Read##Name(aid);              \
          return v == static_cast<V>(values[w]);                             \
        },                                                                   \
        [](const void* p, int w) {                                           \
          return *static_cast<const V*>(p) == static_cast<V>(values[w]);     \
        },                                                                   \
        [](const TSample& s, int w) { return s.member == values[w]; },       \
        [](TSample& s, int w) { s.member = values[w]; },                     \
        [](TObject& o, const TAttribute* a, unsigned int aid, int w) {       \
          const V v = static_cast<V>(values[w]);                             \
          return a ? o.TryWrite##Name(*a, v) : o.TryWrite##Name(aid, v);     \
        },                                                                   \
  }

// The generic family over a fixed-width member: the caller's pointer is
// compared, stored and handed on.
#define MOVRA_TEST_GENERIC_FIXED(Name, id, T, member, values)                \
  TFamily {                                                                  \
    "Generic" #Name, id,                                                     \
        [](TObject& o, const TAttribute* a, unsigned int aid, int w) {       \
          if (a)                                                             \
            o.Write(*a, &values[w]);                                         \
          else                                                               \
            o.Write(aid, &values[w]);                                        \
        },                                                                   \
        [](const TObject& o, const TAttribute* a, unsigned int aid, int w) { \
          T v{};                                                             \
          if (a)                                                             \
            o.Read(*a, &v);                                                  \
          else                                                               \
            o.Read(aid, &v);                                                 \
          return std::memcmp(&v, &values[w], sizeof v) == 0;                 \
        },                                                                   \
        [](const void* p, int w) { return p == &values[w]; },                \
        [](const TSample& s, int w) { return s.member == values[w]; },       \
        [](TSample& s, int w) { s.member = values[w]; },                     \
        [](TObject& o, const TAttribute* a, unsigned int aid, int w) {       \
          return a ? o.TryWrite(*a, &values[w]) : o.TryWrite(aid, &values[w]); \
        },                                                                   \
  }

// clang-format on

bool HoldsText(const TSample& s, int w) {
  return std::strcmp(s.text, gText[w]) == 0;
}
void SetText(TSample& s, int w) { std::strcpy(s.text, gText[w]); }
bool HoldsWide(const TSample& s, int w) { return SameWide(s.wide, gWide[w]); }
void SetWide(TSample& s, int w) {
  std::memcpy(s.wide, gWide[w], sizeof gWide[w]);
}
bool HoldsDate(const TSample& s, int w) { return SameDate(s.when, gDate[w]); }
void SetDate(TSample& s, int w) { s.when = gDate[w]; }

std::vector<TFamily> Families() {
  return {
      MOVRA_TEST_FIXED(Double, kDouble, double, d, gDouble),
      MOVRA_TEST_FIXED(Float, kFloat, float, f, gFloat),
      MOVRA_TEST_FIXED(Long, kLong, long, l, gLong),
      MOVRA_TEST_FIXED(Short, kShort, short, s, gShort),
      MOVRA_TEST_FIXED(Int, kInt, int, i, gInt),
      MOVRA_TEST_FIXED(Char, kChar, char, c, gChar),
      TFamily{
          "String", kString,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.WriteString(*a, gText[w]);
            else
              o.WriteString(aid, gText[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            const char* v = a ? o.ReadString(*a) : o.ReadString(aid);
            return v != nullptr && std::strcmp(v, gText[w]) == 0;
          },
          [](const void* p, int w) { return p == gText[w]; }, HoldsText,
          SetText,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWriteString(*a, gText[w])
                     : o.TryWriteString(aid, gText[w]);
          }},
      TFamily{
          "WideString", kWide,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.WriteWideString(*a, gWide[w]);
            else
              o.WriteWideString(aid, gWide[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            const unsigned short* v =
                a ? o.ReadWideString(*a) : o.ReadWideString(aid);
            return v != nullptr && SameWide(v, gWide[w]);
          },
          [](const void* p, int w) { return p == gWide[w]; }, HoldsWide,
          SetWide,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWriteWideString(*a, gWide[w])
                     : o.TryWriteWideString(aid, gWide[w]);
          }},
      TFamily{
          "DateTime", kDate,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.WriteDateTime(*a, gDate[w]);
            else
              o.WriteDateTime(aid, gDate[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return SameDate(a ? o.ReadDateTime(*a) : o.ReadDateTime(aid),
                            gDate[w]);
          },
          [](const void* p, int w) { return p == &gDate[w]; }, HoldsDate,
          SetDate,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWriteDateTime(*a, gDate[w])
                     : o.TryWriteDateTime(aid, gDate[w]);
          }},
      MOVRA_TEST_GENERIC_FIXED(Double, kDouble, double, d, gDouble),
      MOVRA_TEST_GENERIC_FIXED(Float, kFloat, float, f, gFloat),
      MOVRA_TEST_GENERIC_FIXED(Long, kLong, std::int32_t, l, gLong),
      MOVRA_TEST_GENERIC_FIXED(Short, kShort, short, s, gShort),
      MOVRA_TEST_GENERIC_FIXED(Int, kInt, int, i, gInt),
      MOVRA_TEST_GENERIC_FIXED(Char, kChar, char, c, gChar),
      TFamily{
          "GenericString", kString,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.Write(*a, gText[w]);
            else
              o.Write(aid, gText[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            char v[32] = {};
            if (a)
              o.Read(*a, v);
            else
              o.Read(aid, v);
            return std::strcmp(v, gText[w]) == 0;
          },
          [](const void* p, int w) { return p == gText[w]; }, HoldsText,
          SetText,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWrite(*a, gText[w]) : o.TryWrite(aid, gText[w]);
          }},
      TFamily{
          "GenericWideString", kWide,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.Write(*a, gWide[w]);
            else
              o.Write(aid, gWide[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            unsigned short v[16] = {};
            if (a)
              o.Read(*a, v);
            else
              o.Read(aid, v);
            return SameWide(v, gWide[w]);
          },
          [](const void* p, int w) { return p == gWide[w]; }, HoldsWide,
          SetWide,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWrite(*a, gWide[w]) : o.TryWrite(aid, gWide[w]);
          }},
      TFamily{
          "GenericDateTime", kDate,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            if (a)
              o.Write(*a, &gDate[w]);
            else
              o.Write(aid, &gDate[w]);
          },
          [](const TObject& o, const TAttribute* a, unsigned int aid, int w) {
            struct tm v = {};
            if (a)
              o.Read(*a, &v);
            else
              o.Read(aid, &v);
            return SameDate(v, gDate[w]);
          },
          [](const void* p, int w) { return p == &gDate[w]; }, HoldsDate,
          SetDate,
          [](TObject& o, const TAttribute* a, unsigned int aid, int w) {
            return a ? o.TryWrite(*a, &gDate[w]) : o.TryWrite(aid, &gDate[w]);
          }},
  };
}

#undef MOVRA_TEST_FIXED
#undef MOVRA_TEST_GENERIC_FIXED

// GoogleTest prints a parameter in test listings (and so in ctest's test
// names); a family prints as its name rather than as raw bytes.
void PrintTo(const TFamily& family, std::ostream* out) { *out << family.name; }

// The nine typed families, one per attribute of the sample class.
std::vector<TFamily> TypedFamilies() {
  std::vector<TFamily> all = Families();
  all.resize(9);
  return all;
}

// Stores value `which` in every attribute member of `sample`.
void SetAll(TSample& sample, int which) {
  for (const TFamily& family : TypedFamilies()) family.set(sample, which);
}

// True when every attribute member of `sample` holds value `which`.
bool HoldsAll(const TSample& sample, int which) {
  for (const TFamily& family : TypedFamilies()) {
    if (!family.holds(sample, which)) return false;
  }
  return true;
}

// The bytes of a sample's attribute members, member by member, leaving the
// padding out: for objects built by a world, whose padding holds no known
// bytes. Of the date-time, its nine standard fields.
std::vector<unsigned char> MemberBytes(const TSample& sample) {
  std::vector<unsigned char> bytes;
  const auto add = [&](const auto& member) {
    const auto* first = reinterpret_cast<const unsigned char*>(&member);
    bytes.insert(bytes.end(), first, first + sizeof member);
  };
  add(sample.d);
  add(sample.f);
  add(sample.l);
  add(sample.s);
  add(sample.i);
  add(sample.c);
  add(sample.text);
  add(sample.wide);
  for (int tm::*field : kDateFields) add(sample.when.*field);
  return bytes;
}

// Each typed read, by descriptor (when given) or by ID, with the test that
// it yielded nothing: 0, null, or the library's own zeroed record.
struct TTypedRead {
  const char* name;
  bool (*yieldsNothing)(const TObject& object, const TAttribute* attribute,
                        unsigned int attributeID);
};

// clang-format off
#define MOVRA_TEST_READ(Name, nothing)                                        \
  TTypedRead {                                                                \
    "Read" #Name,                                                             \
        [](const TObject& o, const TAttribute* a, unsigned int aid) {         \
          return (a ? o.Read##Name(*a) : o.Read##Name(aid)) == (nothing);     \
        }                                                                     \
  }
// clang-format on

const TTypedRead kTypedReads[] = {
    MOVRA_TEST_READ(Double, 0.0),
    MOVRA_TEST_READ(Float, 0.0f),
    MOVRA_TEST_READ(Long, 0L),
    MOVRA_TEST_READ(Short, short(0)),
    MOVRA_TEST_READ(Int, 0),
    MOVRA_TEST_READ(Char, '\0'),
    MOVRA_TEST_READ(String, nullptr),
    MOVRA_TEST_READ(WideString, nullptr),
    {"ReadDateTime",
     [](const TObject& o, const TAttribute* a, unsigned int aid) {
       const struct tm& record = a ? o.ReadDateTime(*a) : o.ReadDateTime(aid);
       const auto* at = reinterpret_cast<const char*>(&record);
       const auto* begin = reinterpret_cast<const char*>(&o);
       const bool inside = at >= begin && at < begin + sizeof(TSample);
       return !inside && SameDate(record, tm{});
     }},
};

#undef MOVRA_TEST_READ

// The sample model with one unfiled sample object and three recorders.
class ObjectTest : public ::testing::Test {
 protected:
  ObjectTest() {
    meta.AddClass(cls);
    TSample::getClassCalls = 0;
  }

  TSampleClass cls{1, "Sample"};
  TSampleMetaWorld meta;
  TWorld world{1, meta};
  TPrefilledSample prefilled{world, 5, cls};
  TSample& object = *prefilled;
  std::vector<std::string> log;
  TRecorder first{log, "first"};
  TRecorder second{log, "second"};
  TRecorder third{log, "third"};
};

// ---------------------------------------------------------- object core

TEST_F(ObjectTest, NewObjectHasItsIdAndWorldAndNothingElse) {
  EXPECT_EQ(object.GetID(), 5u);
  EXPECT_EQ(&object.GetWorld(), &world);
  EXPECT_TRUE(object.GetRelations().empty());
  EXPECT_TRUE(object.GetBackRelations().empty());
  EXPECT_EQ(world.GetObjectCount(), 0u);  // the constructor files nothing
  object.WriteInt(kInt, 1);               // and there is nobody to tell
  EXPECT_EQ(object.i, 1);
}

TEST_F(ObjectTest, ObserversAreToldInTheOrderAdded) {
  object.AddObserver(second);
  object.AddObserver(first);
  object.AddObserver(third);
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 5 attr=5",
                                           "first write 5 attr=5",
                                           "third write 5 attr=5"}));
}

TEST_F(ObjectTest, DuplicateObserverIsToldTwiceAndRemovedOneEntryAtATime) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(first);
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5",
                                           "first write 5 attr=5"}));
  log.clear();
  object.RemoveObserver(first);  // the first entry only
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 5 attr=5",
                                           "first write 5 attr=5"}));
  log.clear();
  object.RemoveObserver(first);
  object.WriteInt(kInt, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 5 attr=5"}));
}

TEST_F(ObjectTest, RemoveObserverIgnoresStrangersAndKeepsTheOrder) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(third);
  TRecorder stranger(log, "stranger");
  object.RemoveObserver(stranger);
  object.RemoveObserver(second);
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "third write 5 attr=5"}));
}

TEST_F(ObjectTest, CopySharesObserversAndCopiesStores) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddRelation(3, 10);
  object.AddRelation(3, 11);
  object.AddBackRelation(4, 12);
  TSample copy(object);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(copy.GetID(), 5u);
  EXPECT_EQ(&copy.GetWorld(), &world);
  EXPECT_EQ(copy.GetRelations(), object.GetRelations());
  EXPECT_EQ(copy.GetBackRelations(), object.GetBackRelations());
  EXPECT_EQ(world.GetObjectCount(), 0u);

  // The stores are copies: changing one leaves the other alone.
  copy.AddRelation(3, 13);
  copy.RemoveBackRelation(4);
  EXPECT_EQ(object.GetRelations().at(3), (std::vector<unsigned int>{10, 11}));
  EXPECT_EQ(object.GetBackRelations().at(4), 12u);

  // The observers are the same objects, in the same order, for both.
  copy.WriteInt(kInt, 1);
  object.WriteFloat(kFloat, 1);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "first write 5 attr=5", "second write 5 attr=5",
                     "first write 5 attr=2", "second write 5 attr=2"}));
  // Each has its own list afterwards.
  log.clear();
  copy.RemoveObserver(first);
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5"}));
}

TEST_F(ObjectTest, DestroyingAnObjectCallsNoObserver) {
  TWriteProbe probe;
  {
    TSample doomed(world, 8, cls);
    doomed.AddObserver(first);
    doomed.AddObserver(probe);
    doomed.AddRelation(1, 2);
    doomed.AddBackRelation(2, 3);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(probe.writes + probe.others, 0);
}

// ------------------------------------- observer list changed while notifying

TEST_F(ObjectTest, ObserverRemovingItselfIsToldOnceAndThenNoMore) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(third);
  first.hook = [&](const std::string&, TObject& o) { o.RemoveObserver(first); };
  object.WriteInt(kInt, 1);
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "first write 5 attr=5", "second write 5 attr=5",
                     "third write 5 attr=5", "second write 5 attr=5",
                     "third write 5 attr=5"}));
}

TEST_F(ObjectTest, ObserverRemovedBeforeItIsReachedIsNotTold) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(third);
  first.hook = [&](const std::string&, TObject& o) { o.RemoveObserver(third); };
  bool once = false;
  second.hook = [&](const std::string&, TObject& o) {
    if (once) return;
    once = true;
    o.RemoveObserver(first);  // already told: makes no difference now
  };
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5"}));
  log.clear();
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 5 attr=5"}));
  // The list is usable as usual afterwards.
  log.clear();
  object.AddObserver(third);
  object.RemoveObserver(second);
  object.WriteInt(kInt, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"third write 5 attr=5"}));
}

TEST_F(ObjectTest, ObserverAddedWhileNotifyingHearsFromTheNextEvent) {
  object.AddObserver(first);
  object.AddObserver(second);
  bool once = false;
  first.hook = [&](const std::string&, TObject& o) {
    if (once) return;
    once = true;
    o.AddObserver(third);
  };
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5"}));
  log.clear();
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5",
                                           "third write 5 attr=5"}));
}

TEST_F(ObjectTest, NestedNotificationsChangingTheListStayConsistent) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(third);
  TRecorder fourth(log, "fourth");
  // first, on the Int write, writes the Float attribute; third, told of that
  // nested write, removes second and first and adds fourth.
  bool nested = false;
  first.hook = [&](const std::string&, TObject& o) {
    if (nested) return;
    nested = true;
    o.WriteFloat(kFloat, 1.0f);
  };
  bool once = false;
  third.hook = [&](const std::string&, TObject& o) {
    if (once) return;
    once = true;
    o.RemoveObserver(second);
    o.RemoveObserver(first);
    o.AddObserver(fourth);
    // A copy made now has the live observers only.
    TSample copy(static_cast<TSample&>(o));
    copy.WriteChar(kChar, 'z');
  };
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "first write 5 attr=5",     // outer Int write
                     "first write 5 attr=2",     // nested Float write
                     "second write 5 attr=2",    //
                     "third write 5 attr=2",     // removes first and second
                     "third write 5 attr=6",     // the copy's write
                     "fourth write 5 attr=6",    //
                     "third write 5 attr=5"}));  // outer, second skipped
  EXPECT_EQ(object.i, 1);
  EXPECT_EQ(object.f, 1.0f);

  log.clear();
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"third write 5 attr=5",
                                           "fourth write 5 attr=5"}));
  log.clear();
  object.RemoveObserver(third);
  object.WriteInt(kInt, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"fourth write 5 attr=5"}));
}

TEST_F(ObjectTest, RemovingOneOfTwoDuplicatesWhileNotifying) {
  object.AddObserver(first);
  object.AddObserver(second);
  object.AddObserver(first);
  bool once = false;
  second.hook = [&](const std::string&, TObject& o) {
    if (once) return;
    once = true;
    o.RemoveObserver(first);  // the entry already told
    o.RemoveObserver(first);  // the one not reached yet
    o.AddObserver(first);
  };
  object.WriteInt(kInt, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=5",
                                           "second write 5 attr=5"}));
  log.clear();
  object.WriteInt(kInt, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 5 attr=5",
                                           "first write 5 attr=5"}));
}

// ---------------------------------------------- writes, for every family

class ObjectWriteTest
    : public ::testing::TestWithParam<std::tuple<TFamily, bool>> {
 protected:
  ObjectWriteTest() {
    meta.AddClass(cls);
    family.set(object, 0);
    // A copy of the class's descriptor: a by-descriptor write hands on the
    // descriptor it was given.
    if (byDescriptor) descriptor.reset(new TAttribute(Attribute()));
    TSample::getClassCalls = 0;
  }

  const TAttribute& Attribute() const {
    return cls.GetAttribute(family.attributeID);
  }
  void Write(int which) {
    family.write(object, descriptor.get(), family.attributeID, which);
  }
  bool Reads(int which) const {
    return family.reads(object, descriptor.get(), family.attributeID, which);
  }

  const TFamily family = std::get<0>(GetParam());
  const bool byDescriptor = std::get<1>(GetParam());
  std::unique_ptr<TAttribute> descriptor;
  TSampleClass cls{1, "Sample"};
  TSampleMetaWorld meta;
  TWorld world{1, meta};
  TPrefilledSample prefilled{world, 5, cls};
  TSample& object = *prefilled;
  std::vector<std::string> log;
  TRecorder first{log, "first"};
  TRecorder second{log, "second"};
};

TEST_P(ObjectWriteTest, ChangeIsToldToEachObserverBeforeItIsStored) {
  const TAttribute* expected = byDescriptor ? descriptor.get() : &Attribute();
  TWriteProbe probe;
  int seen = 0;
  probe.onWrite = [&](TObject& o, const TAttribute& a, const void* p) {
    ++seen;
    EXPECT_EQ(&o, &object);
    EXPECT_EQ(&a, expected);
    EXPECT_TRUE(family.holds(object, 0)) << "old value still stored";
    EXPECT_TRUE(family.shows(p, 1)) << "newValue shows the new value";
  };
  object.AddObserver(first);
  object.AddObserver(probe);
  object.AddObserver(second);
  first.hook = [&](const std::string&, TObject&) {
    EXPECT_TRUE(family.holds(object, 0));
  };
  const std::string line = "write 5 attr=" + std::to_string(family.attributeID);
  Write(1);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first " + line, "second " + line}));
  EXPECT_TRUE(family.holds(object, 1));
  EXPECT_TRUE(Reads(1));
}

TEST_P(ObjectWriteTest, WriteOfTheStoredValueDoesNothing) {
  object.AddObserver(first);
  const std::vector<unsigned char> before = AttributeBytes(object);
  Write(0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(AttributeBytes(object), before);

  Write(1);
  Write(1);  // the same value twice: told once
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(family.holds(object, 1));
}

TEST_P(ObjectWriteTest, CheckedWriteDoesWhatTheWriteDoesAndSaysWhich) {
  object.AddObserver(first);
  const std::vector<unsigned char> before = AttributeBytes(object);
  const auto tryWrite = [&](int which) {
    return family.tryWrite(object, descriptor.get(), family.attributeID, which);
  };
  EXPECT_EQ(tryWrite(0), TObject::Unchanged);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(AttributeBytes(object), before);

  const std::string line =
      "first write 5 attr=" + std::to_string(family.attributeID);
  EXPECT_EQ(tryWrite(1), TObject::Written);
  EXPECT_EQ(log, (std::vector<std::string>{line}));
  EXPECT_TRUE(family.holds(object, 1));
  EXPECT_EQ(tryWrite(1), TObject::Unchanged);
  EXPECT_EQ(log.size(), 1u);
  // The class is asked for as often as by the plain write.
  TSample::getClassCalls = 0;
  EXPECT_EQ(tryWrite(0), TObject::Written);
  EXPECT_EQ(TSample::getClassCalls, byDescriptor ? 0 : 1 + 1 + 1);
}

TEST_P(ObjectWriteTest, WithoutObserversAChangeJustStores) {
  Write(1);
  EXPECT_TRUE(family.holds(object, 1));
  EXPECT_TRUE(Reads(1));
  EXPECT_FALSE(Reads(0));
}

TEST_P(ObjectWriteTest, AsksForTheClassOncePerLookup) {
  object.AddObserver(first);
  object.AddObserver(second);
  Write(0);  // unchanged
  EXPECT_EQ(TSample::getClassCalls, byDescriptor ? 0 : 1);
  TSample::getClassCalls = 0;
  Write(1);  // changed: the test, once per observer, the store
  EXPECT_EQ(TSample::getClassCalls, byDescriptor ? 0 : 1 + 2 + 1);
  TSample::getClassCalls = 0;
  EXPECT_TRUE(Reads(1));
  EXPECT_EQ(TSample::getClassCalls, byDescriptor ? 0 : 1);
}

std::string FamilyName(
    const ::testing::TestParamInfo<std::tuple<TFamily, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "ByDescriptor" : "ByID");
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, ObjectWriteTest,
                         ::testing::Combine(::testing::ValuesIn(Families()),
                                            ::testing::Bool()),
                         FamilyName);

// ------------------------------------------------ value rules of the writes

TEST_F(ObjectTest, NanIsAlwaysAChangeAndSignedZerosAreEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* name;
    std::function<void(double)> write;
    std::function<double()> stored;
  } writers[] = {
      {"WriteDouble by descriptor",
       [&](double v) { object.WriteDouble(cls.GetAttribute(kDouble), v); },
       [&] { return object.d; }},
      {"WriteDouble by ID", [&](double v) { object.WriteDouble(kDouble, v); },
       [&] { return object.d; }},
      {"WriteFloat by descriptor",
       [&](double v) {
         object.WriteFloat(cls.GetAttribute(kFloat), static_cast<float>(v));
       },
       [&] { return static_cast<double>(object.f); }},
      {"WriteFloat by ID",
       [&](double v) { object.WriteFloat(kFloat, static_cast<float>(v)); },
       [&] { return static_cast<double>(object.f); }},
      {"generic double", [&](double v) { object.Write(kDouble, &v); },
       [&] { return object.d; }},
      {"generic float",
       [&](double v) {
         float w = static_cast<float>(v);
         object.Write(cls.GetAttribute(kFloat), &w);
       },
       [&] { return static_cast<double>(object.f); }},
  };
  object.AddObserver(first);
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    log.clear();
    writer.write(nan);
    writer.write(nan);  // NaN over NaN
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(std::isnan(writer.stored()));

    writer.write(0.0);
    log.clear();
    writer.write(-0.0);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(std::signbit(writer.stored()));
    writer.write(1.0);
    writer.write(-0.0);
    log.clear();
    writer.write(0.0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(std::signbit(writer.stored()));
  }
}

TEST_F(ObjectTest, TextWritesCompareThroughTheTerminator) {
  struct {
    const char* name;
    std::function<void(char*)> write;
  } writers[] = {
      {"WriteString by descriptor",
       [&](char* v) { object.WriteString(cls.GetAttribute(kString), v); }},
      {"WriteString by ID", [&](char* v) { object.WriteString(kString, v); }},
      {"generic by descriptor",
       [&](char* v) { object.Write(cls.GetAttribute(kString), v); }},
      {"generic by ID", [&](char* v) { object.Write(kString, v); }},
  };
  object.AddObserver(first);
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    log.clear();
    std::memcpy(object.text, "abc\0XY", 7);
    char same[] = "abc\0ZZ";
    writer.write(same);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(std::memcmp(object.text, "abc\0XY", 7), 0);

    char shorter[] = "ab";
    writer.write(shorter);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(std::memcmp(object.text, "ab\0\0XY", 7), 0);
  }
}

TEST_F(ObjectTest, WideTextWritesCompareThroughTheTerminator) {
  struct {
    const char* name;
    std::function<void(unsigned short*)> write;
  } writers[] = {
      {"by descriptor",
       [&](unsigned short* v) {
         object.WriteWideString(cls.GetAttribute(kWide), v);
       }},
      {"by ID", [&](unsigned short* v) { object.WriteWideString(kWide, v); }},
      {"generic", [&](unsigned short* v) { object.Write(kWide, v); }},
  };
  object.AddObserver(first);
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    log.clear();
    const unsigned short stored[] = {'a', 'b', 'c', 0, 'X', 'Y'};
    std::memcpy(object.wide, stored, sizeof stored);
    unsigned short same[] = {'a', 'b', 'c', 0, 'Z', 'Z'};
    writer.write(same);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(std::memcmp(object.wide, stored, sizeof stored), 0);

    unsigned short shorter[] = {'a', 'b', 0};
    writer.write(shorter);
    EXPECT_EQ(log.size(), 1u);
    const unsigned short after[] = {'a', 'b', 0, 0, 'X', 'Y'};
    EXPECT_EQ(std::memcmp(object.wide, after, sizeof after), 0);
  }
}

TEST_F(ObjectTest, DateTimeDifferingInAnyOneFieldIsAChange) {
  object.AddObserver(first);
  for (bool byID : {false, true}) {
    for (int tm::*field : kDateFields) {
      SCOPED_TRACE(byID ? "by ID" : "by descriptor");
      object.when = gDate[0];
      struct tm value = gDate[0];
      log.clear();
      if (byID)
        object.WriteDateTime(kDate, value);
      else
        object.WriteDateTime(cls.GetAttribute(kDate), value);
      EXPECT_TRUE(log.empty());

      value.*field += 100;
      if (byID)
        object.WriteDateTime(kDate, value);
      else
        object.WriteDateTime(cls.GetAttribute(kDate), value);
      EXPECT_EQ(log.size(), 1u)
          << "field at " << &(value.*field) - &value.tm_sec;
      EXPECT_TRUE(SameDate(object.when, value));
    }
  }
}

TEST_F(ObjectTest, LongWritesCompareAndStoreThirtyTwoBits) {
  object.AddObserver(first);
  object.WriteLong(kLong, -1);
  EXPECT_EQ(object.l, -1);
  EXPECT_EQ(object.ReadLong(kLong), -1L);
  EXPECT_EQ(object.ReadLong(cls.GetAttribute(kLong)), -1L);
  log.clear();
  if (sizeof(long) > 4) {
    // Narrows to the stored value: no change.
    const long wide =
        static_cast<long>((static_cast<unsigned long>(1) << 32) | 0xFFFFFFFFul);
    object.WriteLong(kLong, wide);
    object.WriteLong(cls.GetAttribute(kLong), wide);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(object.l, -1);
  }
}

TEST_F(ObjectTest, ShortAndCharWritesTouchOnlyTheirOwnBytes) {
  struct {
    const char* name;
    void* member;
    std::size_t size;
    std::function<void()> writeSame;
    std::function<void()> writeOther;
  } cases[] = {
      {"short", &object.s, sizeof object.s,
       [&] { object.WriteShort(kShort, static_cast<short>(0x5A5A)); },
       [&] { object.WriteShort(cls.GetAttribute(kShort), 7); }},
      {"char", &object.c, sizeof object.c,
       [&] { object.WriteChar(kChar, 0x5A); },
       [&] { object.WriteChar(cls.GetAttribute(kChar), 'q'); }},
  };
  object.AddObserver(first);
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    log.clear();
    // Every byte of the attribute members holds 0x5A.
    std::memset(&object.d, 0x5A,
                reinterpret_cast<char*>(&object.when + 1) -
                    reinterpret_cast<char*>(&object.d));
    std::vector<unsigned char> before = AttributeBytes(object);
    entry.writeSame();
    EXPECT_TRUE(log.empty());
    entry.writeOther();
    EXPECT_EQ(log.size(), 1u);
    std::vector<unsigned char> after = AttributeBytes(object);
    const std::size_t offset = static_cast<std::size_t>(
        static_cast<char*>(entry.member) - reinterpret_cast<char*>(&object.d));
    for (std::size_t k = 0; k < after.size(); ++k) {
      if (k >= offset && k < offset + entry.size) continue;
      EXPECT_EQ(after[k], before[k]) << "byte " << k;
    }
    EXPECT_NE(std::memcmp(&after[offset], &before[offset], entry.size), 0);
  }
  EXPECT_EQ(object.c, 'q');
}

TEST_F(ObjectTest, NestedWriteOfTheSameAttributeLosesToTheOuterWrite) {
  object.AddObserver(first);
  object.AddObserver(second);
  std::vector<int> seen;
  first.hook = [&](const std::string&, TObject& o) {
    seen.push_back(*static_cast<const int*>(first.lastNewValue));
    if (seen.size() == 1) o.WriteInt(kInt, 3);
  };
  object.i = 1;
  object.WriteInt(kInt, 2);
  EXPECT_EQ(object.i, 2);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "first write 5 attr=5", "first write 5 attr=5",
                     "second write 5 attr=5", "second write 5 attr=5"}));
}

TEST_F(ObjectTest, ChangeThroughReadPointersIsNotReported) {
  object.AddObserver(first);
  char* text = object.ReadString(kString);
  EXPECT_EQ(text, object.text);
  EXPECT_EQ(object.ReadString(cls.GetAttribute(kString)), object.text);
  EXPECT_EQ(object.ReadWideString(kWide), object.wide);
  EXPECT_EQ(&object.ReadDateTime(kDate), &object.when);
  std::strcpy(text, "hello");
  object.ReadDateTime(cls.GetAttribute(kDate)).tm_year = 99;
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(object.when.tm_year, 99);
  char same[] = "hello";
  object.WriteString(kString, same);
  EXPECT_TRUE(log.empty());
}

TEST_F(ObjectTest, GenericWriteHandsEachObserverTheCallersPointer) {
  std::vector<const void*> seen;
  TWriteProbe probe;
  probe.onWrite = [&](TObject&, const TAttribute&, const void* p) {
    seen.push_back(p);
  };
  object.AddObserver(probe);
  object.AddObserver(probe);
  int value = 42;
  object.Write(kInt, &value);
  double other = 4.5;
  object.Write(cls.GetAttribute(kDouble), &other);
  EXPECT_EQ(seen, (std::vector<const void*>{&value, &value, &other, &other}));
  EXPECT_EQ(object.i, 42);
  EXPECT_EQ(object.d, 4.5);
}

// --------------------------------------------------- foreign attribute IDs

TEST_F(ObjectTest, WriteOfAForeignAttributeIdTouchesNothing) {
  object.AddObserver(first);
  for (const TFamily& family : Families()) {
    SCOPED_TRACE(family.name);
    family.set(object, 0);
    const std::vector<unsigned char> before = AttributeBytes(object);
    family.write(object, nullptr, 99, 1);
    EXPECT_EQ(AttributeBytes(object), before);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(ObjectTest, ReadOfAForeignAttributeIdYieldsNothing) {
  object.d = 1;
  object.f = 1;
  object.l = 1;
  object.s = 1;
  object.i = 1;
  object.c = 1;
  std::strcpy(object.text, "abc");
  object.when = gDate[0];
  const std::vector<unsigned char> before = AttributeBytes(object);
  TSample::getClassCalls = 0;

  EXPECT_EQ(object.ReadDouble(99u), 0.0);
  EXPECT_EQ(object.ReadFloat(99u), 0.0f);
  EXPECT_EQ(object.ReadLong(99u), 0L);
  EXPECT_EQ(object.ReadShort(99u), 0);
  EXPECT_EQ(object.ReadInt(99u), 0);
  EXPECT_EQ(object.ReadChar(99u), '\0');
  EXPECT_EQ(object.ReadString(99u), nullptr);
  EXPECT_EQ(object.ReadWideString(99u), nullptr);
  EXPECT_EQ(TSample::getClassCalls, 8);

  // A record of the library's own, not one inside the object, zeroed again
  // on every such read.
  struct tm& missing = object.ReadDateTime(99u);
  const auto* address = reinterpret_cast<const char*>(&missing);
  EXPECT_TRUE(address + sizeof missing <=
                  reinterpret_cast<const char*>(&object) ||
              address >= reinterpret_cast<const char*>(&object + 1));
  EXPECT_TRUE(SameDate(missing, tm{}));
  missing = gDate[1];
  EXPECT_TRUE(SameDate(object.ReadDateTime(99u), tm{}));
  EXPECT_TRUE(SameDate(missing, tm{}));

  int destination = 77;
  object.Read(99u, &destination);
  EXPECT_EQ(destination, 77);
  EXPECT_EQ(AttributeBytes(object), before);
}

// ------------------------------------------------------ refused accesses

TEST_F(ObjectTest, TextThatDoesNotFitIsRefusedByEveryWritePath) {
  const TAttribute& text = cls.GetAttribute(kString);
  const TAttribute& wide = cls.GetAttribute(kWide);
  ASSERT_EQ(text.GetCapacity(), 32u);
  ASSERT_EQ(wide.GetCapacity(), 16u);
  object.AddObserver(first);
  std::strcpy(object.text, "old");
  object.wide[0] = 'o';
  char tooLong[33];  // 32 characters: no room left for the terminator
  std::memset(tooLong, 'x', 32);
  tooLong[32] = '\0';
  const std::string longer(40, 'z');
  unsigned short wideTooLong[17];
  for (unsigned short& unit : wideTooLong) unit = 'y';
  wideTooLong[16] = 0;
  const unsigned short* constWide = wideTooLong;

  const struct {
    const char* path;
    std::function<void()> write;
  } writes[] = {
      {"WriteString by ID", [&] { object.WriteString(kString, tooLong); }},
      {"WriteString by descriptor", [&] { object.WriteString(text, tooLong); }},
      {"WriteString of a std::string by ID",
       [&] { object.WriteString(kString, longer); }},
      {"WriteString of a std::string by descriptor",
       [&] { object.WriteString(text, longer); }},
      {"WriteString of c_str() by ID",
       [&] { object.WriteString(kString, longer.c_str()); }},
      {"generic Write by ID", [&] { object.Write(kString, tooLong); }},
      {"generic Write by descriptor", [&] { object.Write(text, tooLong); }},
      {"WriteWideString by ID",
       [&] { object.WriteWideString(kWide, wideTooLong); }},
      {"WriteWideString by descriptor",
       [&] { object.WriteWideString(wide, wideTooLong); }},
      {"WriteWideString of const units by ID",
       [&] { object.WriteWideString(kWide, constWide); }},
      {"generic wide Write by ID", [&] { object.Write(kWide, wideTooLong); }},
      {"generic wide Write by descriptor",
       [&] { object.Write(wide, wideTooLong); }},
  };
  const std::vector<unsigned char> before = AttributeBytes(object);
  for (const auto& row : writes) {
    SCOPED_TRACE(row.path);
    row.write();
    EXPECT_EQ(AttributeBytes(object), before);
  }
  EXPECT_TRUE(log.empty());

  // One character or unit less fits exactly, and is written and told.
  tooLong[31] = '\0';
  wideTooLong[15] = 0;
  object.WriteString(kString, tooLong);
  object.WriteWideString(wide, wideTooLong);
  EXPECT_STREQ(object.text, tooLong);
  EXPECT_EQ(std::memcmp(object.wide, wideTooLong, sizeof object.wide), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"first write 5 attr=7",
                                           "first write 5 attr=8"}));
}

TEST_F(ObjectTest, AccessOfAnotherKindIsRefusedTouchingNothing) {
  object.AddObserver(first);
  SetAll(object, 1);
  const std::vector<unsigned char> before = AttributeBytes(object);
  for (const TFamily& family : TypedFamilies()) {
    for (const TFamily& other : TypedFamilies()) {
      if (other.attributeID == family.attributeID) continue;
      SCOPED_TRACE(std::string(family.name) + " on " + other.name);
      family.write(object, &cls.GetAttribute(other.attributeID), 0, 0);
      family.write(object, nullptr, other.attributeID, 0);
      EXPECT_EQ(AttributeBytes(object), before);
    }
  }
  EXPECT_TRUE(log.empty());

  const std::vector<TFamily> families = TypedFamilies();
  for (std::size_t k = 0; k < families.size(); ++k) {
    for (const TFamily& other : families) {
      if (other.attributeID == families[k].attributeID) continue;
      SCOPED_TRACE(std::string(kTypedReads[k].name) + " of " + other.name);
      EXPECT_TRUE(kTypedReads[k].yieldsNothing(
          object, &cls.GetAttribute(other.attributeID), 0));
      EXPECT_TRUE(
          kTypedReads[k].yieldsNothing(object, nullptr, other.attributeID));
    }
  }
  EXPECT_EQ(AttributeBytes(object), before);
}

TEST_F(ObjectTest, CheckedWritesSayEveryRefusal) {
  object.AddObserver(first);
  SetAll(object, 1);
  const std::vector<unsigned char> before = AttributeBytes(object);
  const TAttribute constructed;
  for (const TFamily& family : Families()) {  // typed and generic
    SCOPED_TRACE(family.name);
    // A foreign attribute ID and a placeholder descriptor, for every family.
    EXPECT_EQ(family.tryWrite(object, nullptr, 777, 0), TObject::Refused);
    EXPECT_EQ(family.tryWrite(object, &cls.GetAttribute(777), 0, 0),
              TObject::Refused);
    EXPECT_EQ(family.tryWrite(object, &constructed, 0, 0), TObject::Refused);
  }
  // Another kind's attribute, for the typed families.
  for (const TFamily& family : TypedFamilies()) {
    for (const TFamily& other : TypedFamilies()) {
      if (other.attributeID == family.attributeID) continue;
      SCOPED_TRACE(std::string(family.name) + " on " + other.name);
      EXPECT_EQ(
          family.tryWrite(object, &cls.GetAttribute(other.attributeID), 0, 0),
          TObject::Refused);
      EXPECT_EQ(family.tryWrite(object, nullptr, other.attributeID, 0),
                TObject::Refused);
    }
  }
  EXPECT_EQ(AttributeBytes(object), before);

  // A text that does not fit its member, by every checked text path.
  const TAttribute& text = cls.GetAttribute(kString);
  const TAttribute& wide = cls.GetAttribute(kWide);
  char tooLong[33];
  std::memset(tooLong, 'x', 32);
  tooLong[32] = '\0';
  const std::string longer(40, 'z');
  unsigned short wideTooLong[17];
  for (unsigned short& unit : wideTooLong) unit = 'y';
  wideTooLong[16] = 0;
  const TObject::TWriteResult results[] = {
      object.TryWriteString(kString, tooLong),
      object.TryWriteString(text, tooLong),
      object.TryWriteString(kString, longer),
      object.TryWriteString(text, longer),
      object.TryWrite(kString, tooLong),
      object.TryWrite(text, tooLong),
      object.TryWriteWideString(kWide, wideTooLong),
      object.TryWriteWideString(wide, wideTooLong),
      object.TryWrite(kWide, wideTooLong),
      object.TryWrite(wide, wideTooLong),
  };
  for (TObject::TWriteResult result : results) {
    EXPECT_EQ(result, TObject::Refused);
  }
  EXPECT_EQ(AttributeBytes(object), before);
  EXPECT_TRUE(log.empty());
  // The stored text, unchanged, is no change rather than a refusal.
  EXPECT_EQ(object.TryWrite(kString, object.text), TObject::Unchanged);
}

TEST_F(ObjectTest, PlaceholderDescriptorIsRefusedTouchingNothing) {
  // An object the world built on the heap, so that an access before it or
  // past it is seen by the sanitizers.
  auto* sample = static_cast<TSample*>(world.CreateObject(1));
  ASSERT_NE(sample, nullptr);
  sample->AddObserver(first);
  SetAll(*sample, 1);
  const TAttribute constructed;
  for (const TAttribute* none : {&cls.GetAttribute(777), &constructed}) {
    ASSERT_EQ(none->GetTypeID(), TAttribute::kNoTypeID);
    const std::vector<unsigned char> before = MemberBytes(*sample);
    for (const TFamily& family : Families()) {  // typed and generic
      SCOPED_TRACE(family.name);
      family.write(*sample, none, 0, 0);
    }
    EXPECT_EQ(MemberBytes(*sample), before);
    for (const TTypedRead& read : kTypedReads) {
      SCOPED_TRACE(read.name);
      EXPECT_TRUE(read.yieldsNothing(*sample, none, 0));
    }
    int destination = 77;
    sample->Read(*none, &destination);
    EXPECT_EQ(destination, 77);
  }
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------- const arguments

TEST_F(ObjectTest, ConstArgumentsAreWrittenAndToldAsTheOriginals) {
  const TAttribute& text = cls.GetAttribute(kString);
  const TAttribute& wide = cls.GetAttribute(kWide);
  const TAttribute& date = cls.GetAttribute(kDate);
  static const char kLiteral[] = "literal";
  static const unsigned short kWideText[] = {'w', 'i', 0};
  const std::string string = "from a string";
  const struct tm record = MakeDate(5);
  object.AddObserver(first);

  // Each write is told with the pointer that the original overload would
  // hand on: the caller's text, or the caller's record.
  const struct {
    const char* name;
    std::function<void()> write;
    const void* told;
    std::function<bool()> stored;
  } rows[] = {
      {"const char[] by ID", [&] { object.WriteString(kString, kLiteral); },
       kLiteral, [&] { return std::strcmp(object.text, kLiteral) == 0; }},
      {"const char[] by descriptor",
       [&] { object.WriteString(text, kLiteral); }, kLiteral,
       [&] { return std::strcmp(object.text, kLiteral) == 0; }},
      {"std::string by ID", [&] { object.WriteString(kString, string); },
       string.c_str(), [&] { return object.text == string; }},
      {"std::string by descriptor", [&] { object.WriteString(text, string); },
       string.c_str(), [&] { return object.text == string; }},
      {"c_str() by ID", [&] { object.WriteString(kString, string.c_str()); },
       string.c_str(), [&] { return object.text == string; }},
      {"const units by ID", [&] { object.WriteWideString(kWide, kWideText); },
       kWideText, [&] { return SameWide(object.wide, kWideText); }},
      {"const units by descriptor",
       [&] { object.WriteWideString(wide, kWideText); }, kWideText,
       [&] { return SameWide(object.wide, kWideText); }},
      {"const record by ID", [&] { object.WriteDateTime(kDate, record); },
       &record, [&] { return SameDate(object.when, record); }},
      {"const record by descriptor",
       [&] { object.WriteDateTime(date, record); }, &record,
       [&] { return SameDate(object.when, record); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetText(object, 0);
    SetWide(object, 0);
    SetDate(object, 0);
    log.clear();
    row.write();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(first.lastNewValue, row.told);
    EXPECT_TRUE(row.stored());
    row.write();  // the same value again: no change
    EXPECT_EQ(log.size(), 1u);
  }

  // Literals and temporaries need no cast.
  object.WriteString(kString, "a plain literal");
  EXPECT_STREQ(object.text, "a plain literal");
  struct tm told = {};
  TWriteProbe probe;
  probe.onWrite = [&](TObject&, const TAttribute&, const void* newValue) {
    told = *static_cast<const struct tm*>(newValue);
  };
  object.AddObserver(probe);
  object.WriteDateTime(kDate, MakeDate(7));
  EXPECT_TRUE(SameDate(told, MakeDate(7)));
  EXPECT_TRUE(SameDate(object.when, MakeDate(7)));
  object.WriteDateTime(date, tm{});
  EXPECT_TRUE(SameDate(object.when, tm{}));
}

// -------------------------------------------------------- method execution

TEST_F(ObjectTest, ExecuteRunsTheCallbackWithTheCallersVector) {
  object.AddObserver(first);
  const TMethod& touch = cls.GetMethod(1);
  int x = 3;
  const std::vector<const void*> arguments{&x, &x};
  const std::vector<const void*> none;
  TSample::getClassCalls = 0;

  object.Execute(touch, arguments);
  EXPECT_EQ(object.touched, 1);
  EXPECT_EQ(object.lastArguments, &arguments);
  EXPECT_EQ(TSample::getClassCalls, 0);

  object.Execute(1u, none);
  EXPECT_EQ(object.touched, 2);
  EXPECT_EQ(object.lastArguments, &none);
  EXPECT_EQ(TSample::getClassCalls, 1);

  object.Execute(touch, none);
  EXPECT_EQ(object.touched, 3);
  EXPECT_TRUE(log.empty());
}

TEST_F(ObjectTest, ExecuteOfAForeignMethodIdDoesNothing) {
  object.AddObserver(first);
  const std::vector<unsigned char> before = AttributeBytes(object);
  const std::vector<const void*> arguments{&object};
  object.Execute(99u, arguments);
  EXPECT_EQ(object.touched, 0);
  EXPECT_EQ(object.lastArguments, nullptr);
  EXPECT_EQ(AttributeBytes(object), before);
  EXPECT_TRUE(log.empty());
}

// A method without a callback must be a no-op. Run in a child process so
// that a crash shows as this test's failure.
TEST_F(ObjectTest, ExecuteOfAMethodWithoutCallbackDoesNothing) {
  const std::vector<const void*> arguments;
  EXPECT_EXIT(
      {
        object.Execute(TMethod(), arguments);
        std::exit(object.touched == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        TSampleClass bare(2, "Bare");
        bare.AddMethod(7, "Nothing", nullptr);
        TSample plain(world, 6, bare);
        plain.Execute(7u, arguments);
        std::exit(plain.touched == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ cloning

// A value kind of the host's own, holding an int; its values never compare
// equal, so a clone that wrongly went through it would always be noticed.
class TCustomType : public TType {
 public:
  const std::string& GetName() const override { return name; }
  unsigned int GetTypeID() const override { return 9; }
  void Write(void* storage, const void* source) const override {
    std::memcpy(storage, source, sizeof(int));
  }
  void Read(const void* storage, void* destination) const override {
    std::memcpy(destination, storage, sizeof(int));
  }
  bool Compare(const void*, const void*) const override { return false; }

 private:
  std::string name = "Custom";
};

// A host with the sample's text attributes in smaller arrays (4 characters,
// 3 units) and its Int attribute.
class TShortTexts : public TObject {
 public:
  TShortTexts(TWorld& owner, unsigned int objectID, const TClass& textClass)
      : TObject(owner, objectID), cls(textClass) {}
  const TClass& GetClass() const override { return cls; }

  char text[4] = {};
  unsigned short wide[3] = {};
  int i = 0;

 private:
  const TClass& cls;
};

class TShortTextsClass : public TClass {
 public:
  TShortTextsClass() : TClass(3, "ShortTexts") {
    AddAttribute(kString, "text", TStringType::GetSingleton(),
                 &TShortTexts::text);
    AddAttribute(kWide, "wide", TWideStringType::GetSingleton(),
                 &TShortTexts::wide);
    AddAttribute(kInt, "i", TIntType::GetSingleton(), &TShortTexts::i);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TShortTexts(world, objectID, *this);
  }
};

class ObjectCloneTest : public ObjectTest {
 protected:
  ObjectCloneTest() {
    SetAll(source, 1);
    SetAll(target, 0);
    source.AddObserver(first);
    target.AddObserver(second);
  }

  TWorld otherWorld{2, meta};
  TSample source{world, 3, cls};
  TSample target{otherWorld, 4, cls};
};

TEST_F(ObjectCloneTest, WritesTheChangedAttributesInAscendingOrder) {
  // Two attributes already equal: not written.
  source.s = target.s;
  std::strcpy(source.text, target.text);
  source.AddRelation(5, 10);
  source.AddRelation(5, 11);
  source.AddBackRelation(6, 12);
  target.AddRelation(7, 13);
  target.AddBackRelation(8, 14);
  TSample::getClassCalls = 0;

  source.Clone(target);

  EXPECT_EQ(log, (std::vector<std::string>{
                     "second write 4 attr=1", "second write 4 attr=2",
                     "second write 4 attr=3", "second write 4 attr=5",
                     "second write 4 attr=6", "second write 4 attr=8",
                     "second write 4 attr=9"}));
  for (const TFamily& family : TypedFamilies()) {
    SCOPED_TRACE(family.name);
    if (family.attributeID != kShort && family.attributeID != kString) {
      EXPECT_TRUE(family.holds(target, 1));
    }
  }
  EXPECT_EQ(target.s, source.s);
  EXPECT_STREQ(target.text, source.text);
  EXPECT_EQ(target.GetID(), 3u);
  EXPECT_EQ(&target.GetWorld(), &otherWorld);
  EXPECT_EQ(target.GetRelations(), source.GetRelations());
  EXPECT_EQ(target.GetBackRelations(), source.GetBackRelations());
  // The source is unchanged.
  EXPECT_EQ(source.GetID(), 3u);
  EXPECT_EQ(source.s, target.s);
  for (const TFamily& family : TypedFamilies()) {
    if (family.attributeID != kShort && family.attributeID != kString) {
      EXPECT_TRUE(family.holds(source, 1)) << family.name;
    }
  }

  // The target keeps its own observers.
  log.clear();
  target.WriteInt(kInt, 0);
  source.WriteInt(kInt, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 3 attr=5",
                                           "first write 3 attr=5"}));
}

TEST_F(ObjectCloneTest, EqualTargetIsToldNothingButTakesIdAndStores) {
  SetAll(target, 1);
  source.AddRelation(5, 10);
  source.AddBackRelation(6, 12);
  target.AddRelation(5, 20);
  source.Clone(target);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(HoldsAll(target, 1));
  EXPECT_EQ(target.GetID(), 3u);
  EXPECT_EQ(target.GetRelations().at(5), (std::vector<unsigned int>{10}));
  EXPECT_EQ(target.GetBackRelations(), source.GetBackRelations());
}

TEST_F(ObjectCloneTest, CloneIntoItselfTellsOnlyOfNan) {
  source.RemoveObserver(first);
  source.AddObserver(second);
  source.AddRelation(5, 10);
  source.AddBackRelation(6, 12);
  source.Clone(source);
  EXPECT_TRUE(log.empty());

  source.d = std::numeric_limits<double>::quiet_NaN();
  source.f = std::numeric_limits<float>::quiet_NaN();
  source.Clone(source);
  EXPECT_EQ(log, (std::vector<std::string>{"second write 3 attr=1",
                                           "second write 3 attr=2"}));
  EXPECT_TRUE(std::isnan(source.d));
  EXPECT_TRUE(std::isnan(source.f));
  EXPECT_EQ(source.GetID(), 3u);
  EXPECT_EQ(source.GetRelations().at(5), (std::vector<unsigned int>{10}));
  EXPECT_EQ(source.GetBackRelations().at(6), 12u);
}

TEST_F(ObjectCloneTest, AttributeOfAHostKindIsNotCopied) {
  TCustomType custom;
  TSampleClass extended(2, "Extended", cls);
  extended.AddAttribute(20, "custom", custom,
                        AttributeMember(&TSample::touched));
  TSample from(world, 6, extended);
  TSample into(world, 7, extended);
  SetAll(from, 1);
  from.touched = 5;
  into.touched = 9;
  into.AddObserver(second);
  from.Clone(into);
  EXPECT_EQ(into.touched, 9);
  EXPECT_TRUE(HoldsAll(into, 1));
  EXPECT_EQ(log.size(), 9u);
  EXPECT_EQ(log.back(), "second write 7 attr=9");
}

TEST_F(ObjectCloneTest, TextsThatDoNotFitTheTargetAreNotCloned) {
  const TShortTextsClass shortClass;
  TShortTexts into(world, 8, shortClass);
  std::strcpy(into.text, "abc");
  into.wide[0] = 'q';
  const std::vector<unsigned char> textsBefore = [&] {
    std::vector<unsigned char> bytes(sizeof into.text + sizeof into.wide);
    std::memcpy(bytes.data(), into.text, sizeof into.text);
    std::memcpy(bytes.data() + sizeof into.text, into.wide, sizeof into.wide);
    return bytes;
  }();
  into.AddObserver(third);
  // The source's text "wxyz" needs 5 characters, its wide text 6 units.
  ASSERT_STREQ(source.text, "wxyz");
  const unsigned short five[] = {'a', 'b', 'c', 'd', 'e', 0};
  std::memcpy(source.wide, five, sizeof five);

  source.Clone(into);
  EXPECT_EQ(std::memcmp(into.text, textsBefore.data(), sizeof into.text), 0);
  EXPECT_EQ(std::memcmp(into.wide, textsBefore.data() + sizeof into.text,
                        sizeof into.wide),
            0);
  EXPECT_EQ(into.i, gInt[1]);  // the rest is cloned as ever
  EXPECT_EQ(into.GetID(), source.GetID());
  EXPECT_EQ(log, (std::vector<std::string>{"third write 8 attr=5"}));
}

TEST_F(ObjectCloneTest, CloneCarriesTheIdWhileTheWorldFilesEachWhereItWas) {
  TObject* one = world.CreateObject(1);
  TObject* two = world.CreateObject(1);
  ASSERT_TRUE(one && two);
  one->WriteInt(kInt, 11);
  one->Clone(*two);
  EXPECT_EQ(two->GetID(), 1u);
  EXPECT_EQ(two->ReadInt(kInt), 11);
  EXPECT_EQ(world.GetObjectByID(1), one);
  EXPECT_EQ(world.GetObjectByID(2), two);
}

TEST_F(ObjectCloneTest, SwapObjectPutsTheCloneInPlace) {
  TObject* original = world.CreateObject(1);
  ASSERT_NE(original, nullptr);
  original->WriteInt(kInt, 11);
  auto* clone = new TSample(world, 40, cls);
  clone->AddObserver(third);
  original->Clone(*clone);
  std::unique_ptr<TObject> replaced(world.SwapObject(clone));
  EXPECT_EQ(replaced.get(), original);
  EXPECT_EQ(world.GetObjectByID(1), clone);
  EXPECT_EQ(world.GetObjectCount(), 1u);
  EXPECT_EQ(clone->i, 11);
  EXPECT_EQ(log, (std::vector<std::string>{"third write 40 attr=5"}));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
