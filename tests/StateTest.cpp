// Capturing and restoring an object's state: every kind and both stores come
// back, attributes are matched by ID and kind across versions of a model,
// unknown data survives a round trip, and bytes that are not a valid state
// change nothing.
#include <World/MovraWorld.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace {

using Testing::CaptureOf;
using Testing::TRecorder;
using TLog = std::vector<std::string>;

enum : unsigned int {
  kD = 1,
  kF,
  kL,
  kS,
  kI,
  kC,
  kText,
  kWide,
  kWhen,
  kExtra = 10,
};

// A host object with one attribute of each kind.
class TItem : public TObject {
 public:
  TItem(TWorld& owner, unsigned int objectID, const TClass& itemClass)
      : TObject(owner, objectID), cls(itemClass) {}
  const TClass& GetClass() const override {
    ++getClassCalls;
    return cls;
  }
  using TObject::GetBackRelations;
  using TObject::GetRelations;

  double d = 0;
  float f = 0;
  std::int32_t l = 0;
  short s = 0;
  int i = 0;
  char c = 0;
  char text[8] = {};
  unsigned short wide[6] = {};
  struct tm when = {};

  static long getClassCalls;

 private:
  const TClass& cls;
};
long TItem::getClassCalls = 0;

class TItemClass : public TClass {
 public:
  TItemClass() : TClass(1, "Item") {
    AddAttribute(kD, "d", TDoubleType::GetSingleton(), &TItem::d);
    AddAttribute(kF, "f", TFloatType::GetSingleton(), &TItem::f);
    AddAttribute(kL, "l", TLongType::GetSingleton(), &TItem::l);
    AddAttribute(kS, "s", TShortType::GetSingleton(), &TItem::s);
    AddAttribute(kI, "i", TIntType::GetSingleton(), &TItem::i);
    AddAttribute(kC, "c", TCharType::GetSingleton(), &TItem::c);
    AddAttribute(kText, "text", TStringType::GetSingleton(), &TItem::text);
    AddAttribute(kWide, "wide", TWideStringType::GetSingleton(), &TItem::wide);
    AddAttribute(kWhen, "when", TDateTimeType::GetSingleton(), &TItem::when);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TItem(world, objectID, *this);
  }
};

// The same class (ID 1) in a later version of the model: `d` kept, `f` now
// an Int, `l` gone, `text` shorter, an attribute added.
class TLaterItem : public TObject {
 public:
  TLaterItem(TWorld& owner, unsigned int objectID, const TClass& itemClass)
      : TObject(owner, objectID), cls(itemClass) {}
  const TClass& GetClass() const override { return cls; }

  double d = 0;
  int f = -1;
  char text[4] = {};
  int extra = 77;

 private:
  const TClass& cls;
};

class TLaterItemClass : public TClass {
 public:
  TLaterItemClass() : TClass(1, "Item") {
    AddAttribute(kD, "d", TDoubleType::GetSingleton(), &TLaterItem::d);
    AddAttribute(kF, "f", TIntType::GetSingleton(), &TLaterItem::f);
    AddAttribute(kText, "text", TStringType::GetSingleton(), &TLaterItem::text);
    AddAttribute(kExtra, "extra", TIntType::GetSingleton(), &TLaterItem::extra);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TLaterItem(world, objectID, *this);
  }
};

class TMeta : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

class StateTest : public ::testing::Test {
 protected:
  StateTest() : world(1, meta) { meta.AddClass(itemClass); }

  // An item holding a value other than the default in every attribute, and
  // links in both stores.
  std::unique_ptr<TItem> Filled() {
    auto item = std::make_unique<TItem>(world, 5, itemClass);
    item->d = -0.0;
    item->f = std::numeric_limits<float>::quiet_NaN();
    item->l = -5;
    item->s = -300;
    item->i = 123456789;
    item->c = '\xE9';
    std::strcpy(item->text, "abcdefg");
    const unsigned short wide[] = {0x48, 0xE9, 0x4E2D, 0xFFFF, 0};
    std::memcpy(item->wide, wide, sizeof wide);
    item->when.tm_year = 126;
    item->when.tm_mon = 11;
    item->when.tm_mday = 22;
    item->when.tm_hour = 10;
    item->when.tm_isdst = -1;
    item->when.tm_sec = 60;
    item->GetRelations()[1] = {7, 8, 7};
    item->GetRelations()[4] = {};
    item->GetBackRelations()[2] = 9;
    item->GetBackRelations()[3] = 4000000000u;
    return item;
  }

  TMeta meta;
  TItemClass itemClass;
  TWorld world;
};

TEST_F(StateTest, RoundTripRestoresEveryKindAndBothStores) {
  const auto source = Filled();
  const std::string bytes = CaptureOf(*source);

  TItem target(world, 6, itemClass);
  target.GetRelations()[9] = {1};  // replaced, not merged
  TLog log;
  TRecorder own(log, "own");
  TRecorder everyone(log, "world");
  target.AddObserver(own);
  world.AddObjectObserver(everyone);
  TObjectState::TReport report;
  std::string error;
  ASSERT_TRUE(TObjectState::Restore(target, bytes.data(), bytes.size(), &report,
                                    nullptr, &error))
      << error;
  world.RemoveObjectObserver(everyone);

  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(report.unknown.empty() && report.mismatched.empty() &&
              report.oversized.empty());
  EXPECT_TRUE(std::signbit(target.d));
  EXPECT_TRUE(std::isnan(target.f));
  EXPECT_EQ(std::memcmp(&target.f, &source->f, sizeof target.f), 0);
  EXPECT_EQ(target.l, -5);
  EXPECT_EQ(target.s, -300);
  EXPECT_EQ(target.i, 123456789);
  EXPECT_EQ(target.c, '\xE9');
  EXPECT_STREQ(target.text, "abcdefg");
  EXPECT_EQ(std::memcmp(target.wide, source->wide, sizeof target.wide), 0);
  EXPECT_EQ(target.when.tm_year, 126);
  EXPECT_EQ(target.when.tm_sec, 60);
  EXPECT_EQ(target.when.tm_isdst, -1);
  EXPECT_EQ(target.GetRelations(), source->GetRelations());
  EXPECT_EQ(target.GetBackRelations(), source->GetBackRelations());
  // Equal states capture to equal bytes.
  EXPECT_EQ(CaptureOf(target), bytes);
}

// The world's record of a target's extra owners travels with its state, so a
// state restored elsewhere still reaches every owner that lists it.
TEST_F(StateTest, ExtraOwnersTravelWithTheState) {
  using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;
  const TOwners owners{{1, 30}, {1, 31}, {2, 40}};
  const auto source = Filled();
  world.SetExtraOwners(source->GetID(), owners);
  const std::string bytes = CaptureOf(*source);
  world.SetExtraOwners(source->GetID(), TOwners());

  TObjectState::TContents contents;
  ASSERT_TRUE(TObjectState::Decode(bytes.data(), bytes.size(), contents));
  EXPECT_EQ(contents.extraOwners, owners);

  TItem target(world, source->GetID(), itemClass);
  ASSERT_TRUE(TObjectState::Restore(target, bytes.data(), bytes.size()));
  TOwners restored;
  world.GetExtraOwners(target.GetID(), restored);
  EXPECT_EQ(restored, owners);
}

TEST_F(StateTest, CaptureAndRestoreAskForTheClassOnceAndTellNobody) {
  const auto source = Filled();
  TItem::getClassCalls = 0;
  const std::string bytes = CaptureOf(*source);
  EXPECT_EQ(TItem::getClassCalls, 1);
  TItem target(world, 6, itemClass);
  TItem::getClassCalls = 0;
  ASSERT_TRUE(TObjectState::Restore(target, bytes.data(), bytes.size()));
  EXPECT_EQ(TItem::getClassCalls, 1);
}

// The bytes of a small state, pinned: other programs read this format.
TEST_F(StateTest, FormatIsTheDocumentedOne) {
  TItem item(world, 3, itemClass);
  item.l = -2;
  item.text[0] = 'h';
  item.text[1] = 'i';
  item.wide[0] = 0x263A;
  item.when.tm_mday = 1;
  item.when.tm_year = -1;
  item.GetRelations()[300] = {1, 128};
  item.GetBackRelations()[2] = 7;
  const std::string expected(
      "S\x01\x01"                       // marker, version, class 1
      "\x09"                            // nine attributes
      "\x01\x00\0\0\0\0\0\0\0\0"        // d: Double 0
      "\x02\x01\0\0\0\0"                // f: Float 0
      "\x03\x02\xFE\xFF\xFF\xFF"        // l: Long -2
      "\x04\x03\0\0"                    // s: Short 0
      "\x05\x04\0\0\0\0"                // i: Int 0
      "\x06\x05\0"                      // c: Char 0
      "\x07\x06\x02hi"                  // text: String "hi"
      "\x08\x07\x01\x3A\x26"            // wide: one unit, U+263A
      "\x09\x08\0\0\0\x02\0\x01\0\0\0"  // when: mday 1, year -1
      "\x01\xAC\x02\x02\x01\x80\x01"    // relation 300: [1, 128]
      "\x01\x02\x07"                    // back: 2 -> 7
      "\x00",                           // no extra owners
      71);
  EXPECT_EQ(CaptureOf(item), expected);
}

TEST_F(StateTest, DecodeReadsAStateWithoutItsClass) {
  const auto source = Filled();
  const std::string bytes = CaptureOf(*source);
  TObjectState::TContents contents;
  ASSERT_TRUE(TObjectState::Decode(bytes.data(), bytes.size(), contents));
  EXPECT_EQ(contents.classID, 1u);
  ASSERT_EQ(contents.attributes.size(), 9u);
  EXPECT_EQ(contents.attributes[kL - 1].typeID, TType::Long);
  EXPECT_EQ(contents.attributes[kL - 1].integer, -5);
  EXPECT_EQ(contents.attributes[kC - 1].integer, -23);
  EXPECT_TRUE(std::isnan(contents.attributes[kF - 1].real));
  EXPECT_EQ(contents.attributes[kText - 1].text, "abcdefg");
  EXPECT_EQ(contents.attributes[kWide - 1].wide,
            (std::u16string{0x48, 0xE9, 0x4E2D, 0xFFFF}));
  EXPECT_EQ(contents.attributes[kWhen - 1].dateTime.tm_mday, 22);
  EXPECT_EQ(contents.relations, source->GetRelations());
  EXPECT_EQ(contents.backRelations, source->GetBackRelations());
  unsigned int classID = 0;
  EXPECT_TRUE(TObjectState::PeekClassID(bytes.data(), 3, classID));
  EXPECT_EQ(classID, 1u);
}

// A state of the earlier model restored into the later one: what still fits
// comes back, the rest is reported, and what the bytes lack keeps its value.
TEST_F(StateTest, AnotherVersionOfTheModelRestoresWhatFits) {
  auto source = Filled();
  std::strcpy(source->text, "abc");  // fits char[4]
  const std::string fits = CaptureOf(*source);
  std::strcpy(source->text, "abcd");  // does not
  const std::string tooLong = CaptureOf(*source);

  TLaterItemClass later;
  TLaterItem item(world, 5, later);
  TObjectState::TReport report;
  ASSERT_TRUE(TObjectState::Restore(item, fits.data(), fits.size(), &report));
  EXPECT_TRUE(std::signbit(item.d));
  EXPECT_EQ(item.f, -1);  // Float in the bytes, Int now
  EXPECT_STREQ(item.text, "abc");
  EXPECT_EQ(item.extra, 77);  // not in the bytes
  EXPECT_EQ(report.unknown,
            (std::vector<unsigned int>{kL, kS, kI, kC, kWide, kWhen}));
  EXPECT_EQ(report.mismatched, (std::vector<unsigned int>{kF}));
  EXPECT_TRUE(report.oversized.empty());

  ASSERT_TRUE(
      TObjectState::Restore(item, tooLong.data(), tooLong.size(), &report));
  EXPECT_STREQ(item.text, "abc");
  EXPECT_EQ(report.oversized, (std::vector<unsigned int>{kText}));
}

// What the later model does not declare survives its round trip, so the
// earlier model finds its values again.
TEST_F(StateTest, UnknownAttributesAreWrittenBackIntoTheNextCapture) {
  const auto source = Filled();
  const std::string original = CaptureOf(*source);

  TLaterItemClass later;
  TLaterItem item(world, 5, later);
  std::string unknown;
  ASSERT_TRUE(TObjectState::Restore(item, original.data(), original.size(),
                                    nullptr, &unknown));
  EXPECT_FALSE(unknown.empty());
  item.d = 2.5;
  item.extra = 8;
  std::string passed;
  TObjectState::Capture(item, unknown, passed);
  const std::string earlierUnknown = unknown;

  TItem back(world, 5, itemClass);
  TObjectState::TReport report;
  ASSERT_TRUE(
      TObjectState::Restore(back, passed.data(), passed.size(), &report));
  EXPECT_EQ(back.d, 2.5);
  EXPECT_EQ(back.l, -5);
  EXPECT_EQ(back.s, -300);
  EXPECT_EQ(back.c, '\xE9');
  EXPECT_EQ(std::memcmp(back.wide, source->wide, sizeof back.wide), 0);
  EXPECT_EQ(back.when.tm_mday, 22);
  EXPECT_EQ(report.unknown, (std::vector<unsigned int>{kExtra}));
  EXPECT_EQ(report.mismatched, (std::vector<unsigned int>{kF}));
  EXPECT_EQ(back.f, 0);  // an Int in the later model's bytes

  // An unknown entry whose ID the class declares now gives way to the
  // object's own value.
  std::string again;
  TObjectState::Capture(back, earlierUnknown, again);
  EXPECT_EQ(again, CaptureOf(back));
}

TEST_F(StateTest, BytesThatAreNotAValidStateChangeNothing) {
  using namespace std::string_literals;
  const std::string good = CaptureOf(*Filled());
  // Byte offsets inside `good`: the count of attributes, the type of the
  // first attribute, the length of the text.
  const std::size_t textLength = good.find("abcdefg") - 1;
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""s},
      {"another marker", "X" + good.substr(1)},
      {"another version", good.substr(0, 1) + '\x02' + good.substr(2)},
      {"trailing byte", good + '\0'},
      {"unknown value kind", good.substr(0, 5) + '\x09' + good.substr(6)},
      {"attribute count past the end",
       good.substr(0, 3) + "\xFF\xFF\x03" + good.substr(4)},
      {"text length past the end",
       good.substr(0, textLength) + '\x7F' + good.substr(textLength + 1)},
      {"zero byte in a text",
       good.substr(0, textLength + 1) + '\0' + good.substr(textLength + 2)},
      {"number out of range", "S\x01\xFF\xFF\xFF\xFF\x7F"s},
      {"attributes out of order",
       "S\x01\x01\x02\x02\x05\x41\x01\x05\x42\x00\x00\x00"s},
      {"relations out of order", "S\x01\x01\x00\x02\x02\x00\x01\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TItem target(world, 6, itemClass);
    target.i = 42;
    target.GetRelations()[1] = {2};
    const std::string before = CaptureOf(target);
    std::string error;
    EXPECT_FALSE(TObjectState::Restore(target, c.bytes.data(), c.bytes.size(),
                                       nullptr, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(CaptureOf(target), before);
    TObjectState::TContents contents;
    EXPECT_FALSE(
        TObjectState::Decode(c.bytes.data(), c.bytes.size(), contents));
  }
  // Every truncation of a valid state is refused.
  for (std::size_t size = 0; size < good.size(); ++size) {
    TItem target(world, 6, itemClass);
    EXPECT_FALSE(TObjectState::Restore(target, good.data(), size)) << size;
    EXPECT_EQ(target.i, 0);
  }
}

// A text member defined from a raw member pointer has no known capacity:
// bytes from outside cannot be trusted to fit it, bytes captured here can.
TEST_F(StateTest, TextsOfUnknownCapacityComeBackOnlyFromCapturedBytes) {
  class TRawClass : public TClass {
   public:
    TRawClass() : TClass(1, "Item") {
      AddAttribute(kI, "i", TIntType::GetSingleton(), &TItem::i);
      AddAttribute(kText, "text", TStringType::GetSingleton(),
                   AttributeMember(&TItem::text));
    }
    TObject* InstantiateObject(TWorld&, unsigned int) const override {
      return nullptr;
    }
  } rawClass;
  TItem source(world, 5, rawClass);
  source.i = 3;
  std::strcpy(source.text, "abc");
  const std::string bytes = CaptureOf(source);

  TItem outside(world, 6, rawClass);
  TObjectState::TReport report;
  ASSERT_TRUE(
      TObjectState::Restore(outside, bytes.data(), bytes.size(), &report));
  EXPECT_EQ(outside.i, 3);
  EXPECT_STREQ(outside.text, "");
  EXPECT_EQ(report.unbounded, (std::vector<unsigned int>{kText}));

  TItem captured(world, 7, rawClass);
  ASSERT_TRUE(TObjectState::Restore(captured, bytes.data(), bytes.size(),
                                    &report, nullptr, nullptr,
                                    TObjectState::Captured));
  EXPECT_STREQ(captured.text, "abc");
  EXPECT_TRUE(report.unbounded.empty());
}

TEST_F(StateTest, AStateOfAnotherClassIsRefused) {
  const std::string bytes = CaptureOf(*Filled());
  // A class of another ID that happens to have the same attributes.
  class TOtherClass : public TClass {
   public:
    explicit TOtherClass(const TClass& parent) : TClass(2, "Other", parent) {}
    TObject* InstantiateObject(TWorld&, unsigned int) const override {
      return nullptr;
    }
  } otherClass(itemClass);
  TItem target(world, 6, otherClass);
  std::string error;
  EXPECT_FALSE(TObjectState::Restore(target, bytes.data(), bytes.size(),
                                     nullptr, nullptr, &error));
  EXPECT_EQ(target.i, 0);
  EXPECT_FALSE(error.empty());
}

// A plan only makes the restore faster: for every kind of bytes, the object
// and the outcome are those of the restore without it.
TEST_F(StateTest, ARestoreWithAPlanDoesWhatTheRestoreWithoutOneDoes) {
  using namespace std::string_literals;
  const std::string good = CaptureOf(*Filled());
  auto full = Filled();
  std::memcpy(full->text, "12345678", 8);  // no room for the terminator
  TLaterItemClass later;
  TLaterItem newer(world, 5, later);
  std::strcpy(newer.text, "new");
  std::string unlinked;
  {
    auto item = Filled();
    item->GetRelations().clear();
    item->GetBackRelations().clear();
    unlinked = CaptureOf(*item);
  }
  std::vector<std::pair<std::string, std::string>> cases = {
      {"as captured", good},
      {"no links", unlinked},
      {"a text at its member's full capacity", CaptureOf(*full)},
      {"a later model's state", CaptureOf(newer)},
      {"another marker", "X" + good.substr(1)},
      {"trailing byte", good + '\0'},
      {"relations out of order", "S\x01\x01\x00\x02\x02\x00\x01\x00\x00\x00"s},
  };
  for (std::size_t size = 0; size < good.size(); ++size) {
    cases.emplace_back("truncated to " + std::to_string(size),
                       good.substr(0, size));
  }
  {
    // Extra owners, and a text too long for a later model's member.
    auto item = Filled();
    world.SetExtraOwners(5, {{2, 11}, {2, 12}});
    cases.emplace_back("extra owners", CaptureOf(*item));
    world.SetExtraOwners(5, {});
  }
  TObjectState::TPlan plan, otherPlan;
  TObjectState::MakePlan(itemClass, plan);
  TObjectState::MakePlan(later, otherPlan);
  const std::vector<std::pair<unsigned int, unsigned int>> hostOwners = {
      {9, 1}};
  const auto owners = [this] {
    std::vector<std::pair<unsigned int, unsigned int>> found;
    world.GetExtraOwners(6, found);
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TItem general(world, 6, itemClass);
    general.i = 42;
    general.GetRelations()[1] = {2};
    world.SetExtraOwners(6, hostOwners);
    std::string generalError;
    const bool restored =
        TObjectState::Restore(general, c.second.data(), c.second.size(),
                              nullptr, nullptr, &generalError);
    const auto generalOwners = owners();
    TObjectState::TReport generalReport;
    std::string generalUnknown;
    {
      TLaterItem reader(world, 7, later);
      TObjectState::Restore(reader, c.second.data(), c.second.size(),
                            &generalReport, &generalUnknown);
    }
    for (const TObjectState::TPlan* p : {&plan, &otherPlan}) {
      TItem planned(world, 6, itemClass);
      planned.i = 42;
      planned.GetRelations()[1] = {2};
      world.SetExtraOwners(6, hostOwners);
      std::string error;
      EXPECT_EQ(TObjectState::Restore(planned, *p, c.second.data(),
                                      c.second.size(), &error),
                restored);
      EXPECT_EQ(error, generalError);
      EXPECT_EQ(CaptureOf(planned), CaptureOf(general));
      EXPECT_EQ(owners(), generalOwners);
      // A new object comes out the same when the state restores.
      TItem fresh(world, 6, itemClass);
      fresh.i = 42;
      fresh.GetRelations()[1] = {2};
      world.SetExtraOwners(6, hostOwners);
      error.clear();
      EXPECT_EQ(
          TObjectState::RestoreNew(fresh, *p, c.second.data(), c.second.size(),
                                   nullptr, nullptr, &error),
          restored);
      EXPECT_EQ(error, generalError);
      if (restored) {
        EXPECT_EQ(CaptureOf(fresh), CaptureOf(general));
        EXPECT_EQ(owners(), generalOwners);
      }
    }
    // What a later model passes over and keeps, the same with its plan.
    TLaterItem reader(world, 7, later);
    TObjectState::TReport report;
    std::string unknown = "stale";
    TObjectState::RestoreNew(reader, otherPlan, c.second.data(),
                             c.second.size(), &report, &unknown);
    EXPECT_EQ(report.unknown, generalReport.unknown);
    EXPECT_EQ(report.mismatched, generalReport.mismatched);
    EXPECT_EQ(report.oversized, generalReport.oversized);
    if (restored) {
      EXPECT_EQ(unknown, generalUnknown);
    }
  }
  world.SetExtraOwners(6, {});
}

// A text too long for a later model's member is kept with what the model
// does not know, and written back while the member holds what the restore
// left in it; a text the model gives the member replaces it.
TEST_F(StateTest, TextsTooLongForTheMemberAreWrittenBackUnlessChanged) {
  auto source = Filled();
  std::strcpy(source->text, "abcdefg");  // too long for char[4]
  const std::string original = CaptureOf(*source);
  TLaterItemClass later;
  for (const char* own : {static_cast<const char*>(nullptr), "xy", ""}) {
    SCOPED_TRACE(own != nullptr ? own : "(unchanged)");
    TLaterItem item(world, 5, later);
    std::strcpy(item.text, "ab");  // the factory's text
    std::string unknown;
    ASSERT_TRUE(TObjectState::Restore(item, original.data(), original.size(),
                                      nullptr, &unknown));
    EXPECT_STREQ(item.text, "ab");
    if (own != nullptr) std::strcpy(item.text, own);
    std::string passed;
    TObjectState::Capture(item, unknown, passed);
    TItem back(world, 5, itemClass);
    ASSERT_TRUE(TObjectState::Restore(back, passed.data(), passed.size()));
    EXPECT_STREQ(back.text, own != nullptr ? own : "abcdefg");
    EXPECT_EQ(back.l, -5);
  }
}

// The class's own view of a state leaves out the values of the attributes
// it declares with another kind, and only those.
TEST_F(StateTest, DropMismatchedLeavesOutValuesOfAnotherKind) {
  const std::string original = CaptureOf(*Filled());
  TLaterItemClass later;  // declares f as an Int
  std::string view = "kept: ";
  std::size_t dropped = 0;
  ASSERT_TRUE(TObjectState::DropMismatched(later, original.data(),
                                           original.size(), view, &dropped));
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(view.compare(0, 6, "kept: "), 0);
  TObjectState::TContents all, kept;
  ASSERT_TRUE(TObjectState::Decode(original.data(), original.size(), all));
  ASSERT_TRUE(TObjectState::Decode(view.data() + 6, view.size() - 6, kept));
  ASSERT_EQ(kept.attributes.size() + 1, all.attributes.size());
  for (const auto& value : kept.attributes) EXPECT_NE(value.attributeID, kF);
  EXPECT_EQ(kept.relations, all.relations);
  EXPECT_EQ(kept.backRelations, all.backRelations);
  // Nothing of another kind: the same bytes; not a state: nothing appended.
  std::string same;
  ASSERT_TRUE(TObjectState::DropMismatched(itemClass, original.data(),
                                           original.size(), same, &dropped));
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(same, original);
  std::string none;
  EXPECT_FALSE(TObjectState::DropMismatched(later, original.data(),
                                            original.size() - 1, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace World
}  // namespace Movra
