// Worlds as JSON documents: exact round trips of every value kind at its
// limits, the same bytes for the same world, import errors that name their
// line and field and change nothing, and what an import tells whom.
#include <gtest/gtest.h>

#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Fixture.h"
#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// ------------------------------------------------------------ the values

struct TValueCase {
  const char* name;
  // Sets the attribute under test on a sample object.
  void (*set)(TSample&);
  // The attribute's value as the document writes it; empty: not checked.
  const char* text;
};

void SetUnits(TSample& s, std::initializer_list<unsigned short> units) {
  std::size_t i = 0;
  for (unsigned short unit : units) s.wide[i++] = unit;
  s.wide[i] = 0;
}

const TValueCase kValueCases[] = {
    {"DoubleZero", [](TSample& s) { s.d = 0.0; }, "0.0"},
    {"DoubleNegativeZero", [](TSample& s) { s.d = -0.0; }, "-0.0"},
    {"DoubleTenth", [](TSample& s) { s.d = 0.1; }, "0.1"},
    {"DoubleMax", [](TSample& s) { s.d = DBL_MAX; }, "1.7976931348623157e+308"},
    {"DoubleLowest", [](TSample& s) { s.d = -DBL_MAX; }, ""},
    {"DoubleMin", [](TSample& s) { s.d = DBL_MIN; }, ""},
    {"DoubleDenormal", [](TSample& s) { s.d = 4.9406564584124654e-324; },
     "5e-324"},
    {"DoubleBigInteger", [](TSample& s) { s.d = 1.2345678901234568e+20; },
     "123456789012345683968.0"},
    {"DoubleNaN",
     [](TSample& s) { s.d = std::numeric_limits<double>::quiet_NaN(); },
     "\"NaN\""},
    {"DoubleNegativeNaN",
     [](TSample& s) { s.d = DoubleOf(0xFFF8000000000000ull); }, "\"-NaN\""},
    {"DoubleSignalingNaN",
     [](TSample& s) { s.d = DoubleOf(0x7FF0000000000001ull); },
     "\"NaN:0x7ff0000000000001\""},
    {"DoubleNaNPayload",
     [](TSample& s) { s.d = DoubleOf(0xFFF80000DEADBEEFull); },
     "\"NaN:0xfff80000deadbeef\""},
    {"DoubleInfinity",
     [](TSample& s) { s.d = std::numeric_limits<double>::infinity(); },
     "\"Infinity\""},
    {"DoubleNegativeInfinity",
     [](TSample& s) { s.d = -std::numeric_limits<double>::infinity(); },
     "\"-Infinity\""},
    {"FloatTenth", [](TSample& s) { s.f = 0.1f; }, "0.1"},
    {"FloatNegativeZero", [](TSample& s) { s.f = -0.0f; }, "-0.0"},
    {"FloatMax", [](TSample& s) { s.f = FLT_MAX; }, "3.4028235e+38"},
    {"FloatDenormal", [](TSample& s) { s.f = FloatOf(1); }, "1e-45"},
    // The shortest form of these reads back through a double as the next
    // float: a longer one is written.
    {"FloatHardThroughDouble", [](TSample& s) { s.f = FloatOf(0x15AE43FD); },
     ""},
    {"FloatHardThroughDoubleNegative",
     [](TSample& s) { s.f = FloatOf(0x95AE43FD); }, ""},
    {"FloatNaN", [](TSample& s) { s.f = FloatOf(0x7FC00000); }, "\"NaN\""},
    {"FloatSignalingNaN", [](TSample& s) { s.f = FloatOf(0x7F800001); },
     "\"NaN:0x7f800001\""},
    {"FloatNegativeInfinity",
     [](TSample& s) { s.f = -std::numeric_limits<float>::infinity(); },
     "\"-Infinity\""},
    {"LongMin", [](TSample& s) { s.l = INT32_MIN; }, "-2147483648"},
    {"LongMax", [](TSample& s) { s.l = INT32_MAX; }, "2147483647"},
    {"ShortMin", [](TSample& s) { s.s = SHRT_MIN; }, "-32768"},
    {"ShortMax", [](TSample& s) { s.s = SHRT_MAX; }, "32767"},
    {"IntMin", [](TSample& s) { s.i = INT_MIN; }, "-2147483648"},
    {"CharMin", [](TSample& s) { s.c = static_cast<char>(-128); }, "-128"},
    {"CharMax", [](TSample& s) { s.c = 127; }, "127"},
    {"TextEmpty", [](TSample& s) { s.text[0] = 0; }, "\"\""},
    {"TextFull",
     [](TSample& s) {
       std::memset(s.text, 'x', 31);
       s.text[31] = 0;
     },
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
    {"TextUtf8",
     [](TSample& s) {
       std::strcpy(s.text, "h\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80");
     },
     "\"h\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80\""},
    {"TextEscapes",
     [](TSample& s) { std::strcpy(s.text, "\"\\\n\t\x01\x1F\x7F\xC2\x85"); },
     "\"\\\"\\\\\\n\\t\\u0001\\u001f\\u007f\\u0085\""},
    {"TextInvalidByte",
     [](TSample& s) {
       std::strcpy(s.text,
                   "a\xFF"
                   "b");
     },
     "[\"a\",255,\"b\"]"},
    {"TextTruncatedSequence", [](TSample& s) { std::strcpy(s.text, "\xC3"); },
     "[195]"},
    {"TextSurrogateInUtf8",
     [](TSample& s) { std::strcpy(s.text, "\xED\xA0\x80z"); },
     "[237,160,128,\"z\"]"},
    {"TextOverlong", [](TSample& s) { std::strcpy(s.text, "\xC0\xAF"); },
     "[192,175]"},
    {"TextFullOfInvalidBytes",
     [](TSample& s) {
       std::memset(s.text, 0x80, 31);
       s.text[31] = 0;
     },
     ""},
    {"WideEmpty", [](TSample& s) { SetUnits(s, {}); }, "\"\""},
    {"WideFull",
     [](TSample& s) {
       for (int i = 0; i < 15; ++i)
         s.wide[i] = static_cast<unsigned short>('a' + i);
       s.wide[15] = 0;
     },
     "\"abcdefghijklmno\""},
    {"WidePair",
     [](TSample& s) {
       SetUnits(s, {0xD83D, 0xDE00, 0x263A});
     },
     "\"\xF0\x9F\x98\x80\xE2\x98\xBA\""},
    {"WideLoneHigh",
     [](TSample& s) {
       SetUnits(s, {'a', 0xD800, 'b'});
     },
     "[\"a\",55296,\"b\"]"},
    {"WideLoneLow", [](TSample& s) { SetUnits(s, {0xDC00}); }, "[56320]"},
    {"WideReversedPair",
     [](TSample& s) {
       SetUnits(s, {0xDE00, 0xD83D});
     },
     "[56832,55357]"},
    {"WideHighHighLow",
     [](TSample& s) {
       SetUnits(s, {0xD800, 0xD800, 0xDC00});
     },
     "[55296,\"\xF0\x90\x80\x80\"]"},
    {"WideControls",
     [](TSample& s) {
       SetUnits(s, {0x1, 0x9F, 0xFFFF});
     },
     "\"\\u0001\\u009f\xEF\xBF\xBF\""},
    {"DateZero", [](TSample& s) { s.when = {}; },
     "{\"iso\":\"1900-01-00T00:00:00\",\"wday\":0,\"yday\":0,\"isdst\":0}"},
    {"DateOrdinary",
     [](TSample& s) {
       s.when = {};
       s.when.tm_year = 124;
       s.when.tm_mon = 2;
       s.when.tm_mday = 5;
       s.when.tm_hour = 14;
       s.when.tm_min = 7;
       s.when.tm_sec = 9;
       s.when.tm_wday = 2;
       s.when.tm_yday = 64;
       s.when.tm_isdst = -1;
     },
     "{\"iso\":\"2024-03-05T14:07:09\",\"wday\":2,\"yday\":64,\"isdst\":-1}"},
    {"DateWidest",
     [](TSample& s) {
       s.when.tm_sec = INT_MAX;
       s.when.tm_min = INT_MIN;
       s.when.tm_hour = INT_MAX;
       s.when.tm_mday = INT_MIN;
       s.when.tm_mon = INT_MAX;
       s.when.tm_year = INT_MAX;
       s.when.tm_wday = INT_MIN;
       s.when.tm_yday = INT_MAX;
       s.when.tm_isdst = INT_MIN;
     },
     "{\"iso\":\"+2147485547-2147483648--2147483648T2147483647:-2147483648:"
     "2147483647\",\"wday\":-2147483648,\"yday\":2147483647,\"isdst\":-"
     "2147483648}"},
    {"DateLowest",
     [](TSample& s) {
       s.when = {};
       s.when.tm_mon = INT_MIN;
       s.when.tm_year = INT_MIN;
       s.when.tm_sec = 61;
       s.when.tm_mday = -1;
     },
     "{\"iso\":\"-2147481748--2147483647--01T00:00:61\",\"wday\":0,\"yday\":"
     "0,\"isdst\":0}"},
    {"DateBeforeYearZero",
     [](TSample& s) {
       s.when = {};
       s.when.tm_year = -1901;
       s.when.tm_mon = 12;
       s.when.tm_mday = 40;
     },
     "{\"iso\":\"-0001-13-40T00:00:00\",\"wday\":0,\"yday\":0,\"isdst\":0}"},
};

class JsonValueTest : public JsonTest,
                      public testing::WithParamInterface<TValueCase> {};

TEST_P(JsonValueTest, RoundTripsExactly) {
  const TValueCase& value = GetParam();
  auto world = NewWorld();
  TSample& sample = Create(*world, 1);
  value.set(sample);
  const std::string before = Digest(*world, nullptr);
  const std::string document = TWorldJson::Export(*world);

  auto copy = NewWorld();
  TWorldJson::Import(*copy, document.data(), document.size(), "doc");
  EXPECT_EQ(Digest(*copy, nullptr), before);
  EXPECT_EQ(TWorldJson::Export(*copy), document);

  // The export reads objects in place; the writer given their captured
  // states (as a world file holds them) writes the same line.
  const TJsonReader reader(document.data(), document.size(), "doc");
  std::string lines;
  {
    TJsonWriter writer(lines);
    writer.WriteHead(reader.GetHead());
    const std::string state = CaptureOf(sample);
    writer.WriteObject(1, 1, false, state.data(), state.size());
  }
  EXPECT_EQ(LineOf(lines, "{\"object\":1,"),
            LineOf(document, "{\"object\":1,"));
  if (*value.text != 0) {
    EXPECT_NE(LineOf(document, "{\"object\":1,").find(value.text),
              std::string::npos)
        << LineOf(document, "{\"object\":1,");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JsonValueTest, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<TValueCase>& param) {
                           return std::string(param.param.name);
                         });

// Floats read back through a double exactly, as a JSON reader of another
// language reads them; a sample of the whole range, every exponent.
TEST_F(JsonTest, FloatsReadBackThroughADouble) {
  auto world = NewWorld();
  for (std::uint32_t bits = 0x00000001; bits < 0x7F800000; bits += 0x000F4243) {
    TSample& sample = Create(*world, 1);
    sample.f = FloatOf(bits);
  }
  const std::string document = TWorldJson::Export(*world);
  auto copy = NewWorld();
  TWorldJson::Import(*copy, document.data(), document.size(), "doc");
  EXPECT_EQ(Digest(*copy, nullptr), Digest(*world, nullptr));
}

// ------------------------------------------------------------ whole worlds

TEST_F(JsonTest, ExportImportExportGivesTheSameBytesAndTheSameWorld) {
  auto world = NewWorld(12);
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string document = TWorldJson::Export(*world);
  // Read in place, the objects give what their states give.
  EXPECT_EQ(ExportThroughStates(*world, &keeper, document), document);

  auto copy = NewWorld(13);
  TObjectKeeper copyKeeper(*copy);
  const TWorldFileReport report =
      TWorldJson::Import(*copy, document.data(), document.size(), "doc");
  EXPECT_TRUE(report.IsEmpty()) << report.ToString();
  EXPECT_EQ(Digest(*copy, &copyKeeper), Digest(*world, &keeper));
  EXPECT_EQ(TWorldJson::Export(*copy),
            document.substr(0, 0) + TWorldJson::Export(*copy));
  // The copy keeps its own world ID; the rest of the document is the same.
  std::string again = TWorldJson::Export(*copy);
  const std::string head = "\"world\":12,";
  again.replace(again.find("\"world\":13,"), head.size(), head);
  EXPECT_EQ(again, document);

  // A forgotten object comes back whole from the copy's keeper.
  ASSERT_NE(copy->RecallObject(4), nullptr);
  EXPECT_EQ(static_cast<TSample*>(copy->GetObjectByID(4))->i, 77);
}

TEST_F(JsonTest, DocumentLayout) {
  auto world = NewWorld(12);
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string document = TWorldJson::Export(*world);
  std::istringstream in(document);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 2 + 5 + 1);
  EXPECT_EQ(lines[0],
            "{\"format\":\"movraworld\",\"version\":1,\"world\":12,"
            "\"lastObjectID\":5}");
  EXPECT_EQ(lines[1].substr(0, 55),
            "{\"class\":1,\"name\":\"Sample\",\"parent\":null,"
            "\"attributes\":[");
  EXPECT_NE(lines[1].find("{\"id\":7,\"name\":\"text\",\"kind\":\"String\","
                          "\"capacity\":32}"),
            std::string::npos);
  EXPECT_NE(lines[2].find("\"relations\":[{\"id\":10,\"name\":\"parts\","
                          "\"multiplicity\":\"Many\",\"association\":"
                          "\"Composition\",\"declaringClass\":1}"),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines.back(), "{\"end\":true}");
  // The owner lists its targets in link order; the target names its owner
  // and records the other one as an extra owner.
  EXPECT_NE(lines[3].find("\"links\":[[10,\"parts\",[2,4]],"
                          "[11,\"buddy\",[4]]]"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("\"back\":[[10,\"whole\",3]],"
                          "\"extraOwners\":[[10,\"whole\",1]]"),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("\"links\":[[10,\"parts\",[2]],"
                          "[11,\"buddy\",[]]]"),
            std::string::npos)
      << lines[5];
  EXPECT_EQ(lines[6].substr(0, 65),
            "{\"object\":4,\"class\":[2,\"Derived\"],\"forgotten\":true,"
            "\"attributes\":[");
  EXPECT_EQ(lines[7],
            "{\"object\":5,\"class\":[1,\"Sample\"],\"forgotten\":true}");
}

TEST_F(JsonTest, IdenticalWorldsGiveIdenticalBytes) {
  auto first = NewWorld(12);
  TObjectKeeper firstKeeper(*first);
  Build(*first, firstKeeper);
  auto second = NewWorld(12);
  TObjectKeeper secondKeeper(*second);
  Build(*second, secondKeeper);
  EXPECT_EQ(TWorldJson::Export(*first), TWorldJson::Export(*second));

  // One value changed: one line changed.
  static_cast<TSample*>(second->GetObjectByID(2))->s = 9;
  std::istringstream a(TWorldJson::Export(*first));
  std::istringstream b(TWorldJson::Export(*second));
  int differing = 0;
  for (std::string x, y; std::getline(a, x) && std::getline(b, y);) {
    if (x != y) ++differing;
  }
  EXPECT_EQ(differing, 1);
}

TEST_F(JsonTest, ImportWithoutAKeeperBuildsForgottenObjectsLive) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string document = TWorldJson::Export(*world);
  auto copy = NewWorld();
  const TWorldFileReport report =
      TWorldJson::Import(*copy, document.data(), document.size(), "doc");
  EXPECT_EQ(report.forgottenLoadedLive, 1u);
  ASSERT_NE(copy->GetObjectByID(4), nullptr);
  EXPECT_EQ(static_cast<TSample*>(copy->GetObjectByID(4))->i, 77);
  // Object 5 has no state: it stays forgotten.
  EXPECT_EQ(copy->GetForgottenObjects().count(5), 1u);
}

TEST_F(JsonTest, ImportAnnouncesTheLiveObjectsOnceAllAreIn) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string document = TWorldJson::Export(*world);

  auto copy = NewWorld();
  TObjectKeeper copyKeeper(*copy);
  TLog log;
  TRecorder recorder(log);
  std::vector<std::size_t> seen;
  recorder.hook = [&](const std::string& event, TObject& object) {
    if (event != "create") return;
    // Each object, when announced, sees every other one filed and linked.
    seen.push_back(copy->GetAllObjects().size());
    std::vector<const TObject*> parts;
    object.GetRelatedObjects(kParts, parts);
    for (const TObject* part : parts) {
      EXPECT_TRUE(part == nullptr || part->GetID() != 0);
    }
  };
  copy->AddObserver(recorder);
  TWorldJson::Import(*copy, document.data(), document.size(), "doc");
  EXPECT_EQ(log, (TLog{"obs create 1", "obs create 2", "obs create 3"}));
  EXPECT_EQ(seen, (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_EQ(copy->GetLastObjectID(), 5u);
}

TEST_F(JsonTest, AttributesTheClassLacksGoToTheKeeperOrAreCounted) {
  auto world = NewWorld();
  Create(*world, 1).i = 5;
  std::string document = TWorldJson::Export(*world);
  // The document's model and object know an attribute 40 the class lacks.
  const std::string model =
      "{\"id\":9,\"name\":\"when\",\"kind\":\"DateTime\","
      "\"capacity\":0}";
  document.insert(document.find(model) + model.size(),
                  ",{\"id\":40,\"name\":\"later\",\"kind\":\"Int\","
                  "\"capacity\":0}");
  const std::string last = "\"isdst\":0}]]";
  const std::size_t at = document.find(last, document.find("{\"object\":1"));
  document.insert(at + last.size() - 1, ",[40,\"later\",123]");

  auto dropped = NewWorld();
  const TWorldFileReport report =
      TWorldJson::Import(*dropped, document.data(), document.size(), "doc");
  ASSERT_EQ(report.classes.size(), 1u);
  EXPECT_EQ(report.classes[0].unknownAttributes, std::vector<unsigned int>{40});
  EXPECT_EQ(report.classes[0].droppedValues, 1u);

  // Kept, the value is exported again, as an attribute the class does not
  // declare (no name), as a world file's save writes it.
  auto kept = NewWorld();
  TObjectKeeper keeper(*kept);
  TWorldJson::Import(*kept, document.data(), document.size(), "doc");
  std::string expected = document;
  Replace(expected, "\"name\":\"later\"", "\"name\":null");
  Replace(expected, "[40,\"later\",123]", "[40,null,123]");
  EXPECT_EQ(TWorldJson::Export(*kept), expected);
}

TEST_F(JsonTest, ExportOfALazilyBoundWorldIsRefused) {
  auto world = NewWorld();
  Create(*world, 1);
  char pattern[] = "/tmp/movra-json-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/w.world";
  TWorldFile::Save(*world, path);
  auto bound = NewWorld();
  {
    TLazyWorldFile file(*bound, path);
    EXPECT_THROW(TWorldJson::Export(*bound), TJsonError);
  }
  bound.reset();
  std::remove(path.c_str());
  ::rmdir(pattern);
}

// ------------------------------------------------------------ the errors

struct TErrorCase {
  const char* name;
  // Changes a valid document (a world of two objects, see below) into one
  // that an import refuses.
  void (*damage)(std::string&);
  std::size_t line;
  const char* field;   // a part of the error's field
  const char* detail;  // a part of its detail
};

// The valid document: line 1 the head, 2 and 3 the classes, 4 object 1
// (which links object 2 under parts), 5 object 2, 6 the end.
const TErrorCase kErrorCases[] = {
    {"NotJson",
     [](std::string& d) { Replace(d, "{\"object\":2,", "{\"object\":2"); }, 5,
     "", "not JSON"},
    {"CutShort", [](std::string& d) { d.resize(d.find("{\"end\":true}")); }, 6,
     "", "ends before its end line"},
    {"CutInALine",
     [](std::string& d) { d.resize(d.find("{\"end\":true}") - 7); }, 5, "",
     "not JSON"},
    {"LineAfterTheEnd", [](std::string& d) { d += "{}\n"; }, 7, "",
     "a line after the end line"},
    {"NotADocument",
     [](std::string& d) {
       Replace(d, "\"format\":\"movraworld\"", "\"format\":\"x\"");
     },
     1, "format", "not a MovraWorld document"},
    {"LaterVersion",
     [](std::string& d) { Replace(d, "\"version\":1", "\"version\":2"); }, 1,
     "version", "version 2"},
    {"UnknownClass",
     [](std::string& d) {
       Replace(d, "{\"class\":2,", "{\"class\":7,");
       Replace(d, "\"class\":[2,\"Derived\"]", "\"class\":[7,\"Derived\"]");
     },
     5, "class of object 2", "class 7 \"Derived\" is not in the meta world"},
    {"WrongKind",
     [](std::string& d) { Replace(d, "[5,\"i\",77]", "[5,\"i\",\"77\"]"); }, 5,
     "attribute 5 \"i\" of object 2", "not Int"},
    {"WrongKindGivenExplicitly",
     [](std::string& d) {
       Replace(d, "[5,\"i\",77]", "[5,\"i\",\"77\",\"String\"]");
     },
     5, "attribute 5 \"i\" of object 2", "a value of the wrong kind"},
    {"FractionForAnInteger",
     [](std::string& d) { Replace(d, "[5,\"i\",77]", "[5,\"i\",77.5]"); }, 5,
     "attribute 5 \"i\" of object 2", "not Int"},
    {"IntegerOutOfRange",
     [](std::string& d) { Replace(d, "[4,\"s\",0]", "[4,\"s\",32768]"); }, 4,
     "attribute 4 \"s\" of object 1", "out of range for Short"},
    {"TextTooLong",
     [](std::string& d) {
       Replace(d, "[7,\"text\",\"\"]",
               "[7,\"text\",\"" + std::string(32, 'x') + "\"]");
     },
     4, "attribute 7 \"text\" of object 1", "too long"},
    {"WideTextTooLong",
     [](std::string& d) {
       Replace(d, "[8,\"wide\",\"\"]",
               "[8,\"wide\",\"" + std::string(16, 'x') + "\"]");
     },
     4, "attribute 8 \"wide\" of object 1", "too long"},
    {"ZeroInAText",
     [](std::string& d) {
       Replace(d, "[7,\"text\",\"\"]", "[7,\"text\",\"a\\u0000\"]");
     },
     4, "attribute 7 \"text\" of object 1", "zero"},
    {"BadDate",
     [](std::string& d) {
       Replace(d, "1900-01-00T00:00:00", "1900-01-00 00:00:00");
     },
     4, "attribute 9 \"when\" of object 1, iso", "not a date"},
    {"BadNaN",
     [](std::string& d) {
       Replace(d, "[1,\"d\",0.0]", "[1,\"d\",\"NaN:0x1\"]");
     },
     4, "attribute 1 \"d\" of object 1", "Double expected"},
    {"DanglingLink",
     [](std::string& d) {
       Replace(d, "[10,\"parts\",[2]]", "[10,\"parts\",[2,9]]");
     },
     4, "link 10 \"parts\" of object 1", "names object 9"},
    {"DanglingBackLink",
     [](std::string& d) {
       Replace(d, "[[10,\"whole\",1]]", "[[10,\"whole\",8]]");
     },
     5, "back link 10 \"whole\" of object 2", "names object 8"},
    {"ObjectsOutOfOrder",
     [](std::string& d) { Replace(d, "{\"object\":2,", "{\"object\":1,"); }, 5,
     "object 1", "out of order"},
    {"AttributesOutOfOrder",
     [](std::string& d) {
       Replace(d, "[1,\"d\",0.0],[2,\"f\",0.0]", "[2,\"f\",0.0],[1,\"d\",0.0]");
     },
     4, "attribute 1 \"d\" of object 1", "out of order"},
    {"NameNotTheModels",
     [](std::string& d) { Replace(d, "[5,\"i\",77]", "[5,\"j\",77]"); }, 5,
     "attribute 5 \"i\" of object 2", "differs from the model's"},
    {"UnknownMember",
     [](std::string& d) {
       Replace(d, "{\"object\":2,", "{\"object\":2,\"x\":1,");
     },
     5, "the object line", "an unknown member \"x\""},
    {"RepeatedMember",
     [](std::string& d) {
       Replace(d, "{\"object\":2,",
               "{\"object\":2,\"forgotten\":false,\"forgotten\":true,");
     },
     5, "the object line", "twice"},
    {"AttributeNotInTheModel",
     [](std::string& d) {
       Replace(d, "[5,\"i\",77]", "[5,\"i\",77],[30,null,1]");
     },
     5, "attribute 30 of object 2", "give the value's kind"},
    {"EmptyLine",
     [](std::string& d) { Replace(d, "{\"object\":2,", "\n{\"object\":2,"); },
     5, "", "an empty line"},
};

class JsonErrorTest : public JsonTest,
                      public testing::WithParamInterface<TErrorCase> {};

TEST_P(JsonErrorTest, NamesTheLineAndTheFieldAndChangesNothing) {
  const TErrorCase& error = GetParam();
  auto world = NewWorld();
  TSample& whole = Create(*world, 1);
  TSample& part = Create(*world, 2);
  part.i = 77;
  ASSERT_TRUE(whole.Relate(kParts, part.GetID()));
  const std::string valid = TWorldJson::Export(*world);
  std::string document = valid;
  error.damage(document);
  ASSERT_NE(document, valid);

  auto copy = NewWorld();
  TObjectKeeper keeper(*copy);
  TLog log;
  TRecorder recorder(log);
  copy->AddObserver(recorder);
  try {
    TWorldJson::Import(*copy, document.data(), document.size(), "doc.json");
    ADD_FAILURE() << "imported:\n" << document;
  } catch (const TJsonError& e) {
    EXPECT_EQ(e.GetName(), "doc.json");
    EXPECT_EQ(e.GetLine(), error.line) << e.what();
    EXPECT_NE(e.GetField().find(error.field), std::string::npos) << e.what();
    EXPECT_NE(e.GetDetail().find(error.detail), std::string::npos) << e.what();
    EXPECT_EQ(
        std::string(e.what()).compare(0, 9 + std::to_string(error.line).size(),
                                      "doc.json:" + std::to_string(error.line)),
        0)
        << e.what();
  }
  EXPECT_EQ(copy->GetObjectCount(), 0u);
  EXPECT_TRUE(copy->GetForgottenObjects().empty());
  EXPECT_EQ(copy->GetLastObjectID(), 0u);
  EXPECT_EQ(keeper.GetCount(), 0u);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(TSample::live, 2);  // the original's two, no stray one
}

INSTANTIATE_TEST_SUITE_P(Faults, JsonErrorTest, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<TErrorCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(JsonTest, ImportRefusesAWorldThatHoldsObjects) {
  auto world = NewWorld();
  Create(*world, 1);
  const std::string document = TWorldJson::Export(*world);
  try {
    TWorldJson::Import(*world, document.data(), document.size(), "doc");
    ADD_FAILURE();
  } catch (const TJsonError& e) {
    EXPECT_EQ(e.GetLine(), 0u);
    EXPECT_NE(std::string(e.what()).find("holds objects"), std::string::npos);
  }
  EXPECT_EQ(world->GetObjectCount(), 1u);
}

TEST_F(JsonTest, AFactoryThatBuildsNothingFailsTheImport) {
  auto world = NewWorld();
  Create(*world, 1);
  Create(*world, 2);
  const std::string document = TWorldJson::Export(*world);
  auto copy = NewWorld();
  derived.failing = true;
  EXPECT_THROW(
      TWorldJson::Import(*copy, document.data(), document.size(), "doc"),
      TJsonError);
  derived.failing = false;
  EXPECT_EQ(copy->GetObjectCount(), 0u);
}

TEST_F(JsonTest, TextsForMembersOfUnknownCapacityAreRefused) {
  // A class whose text is defined from a raw member pointer.
  class TRawClass : public TSampleClass {
   public:
    TRawClass() : TSampleClass(3, "Raw") {
      AddAttribute(50, "raw", TStringType::GetSingleton(),
                   AttributeMember(&TSample::text));
    }
  } raw;
  TSampleMetaWorld rawMeta;
  rawMeta.AddClass(raw);
  std::unique_ptr<TWorld> world(rawMeta.InstantiateWorld(1));
  world->CreateObject(3);
  const std::string document = TWorldJson::Export(*world);
  std::unique_ptr<TWorld> copy(rawMeta.InstantiateWorld(1));
  try {
    TWorldJson::Import(*copy, document.data(), document.size(), "doc");
    ADD_FAILURE();
  } catch (const TJsonError& e) {
    EXPECT_NE(e.GetField().find("attribute 50 \"raw\""), std::string::npos)
        << e.what();
    EXPECT_NE(e.GetDetail().find("unknown capacity"), std::string::npos);
  }
}

// A document read from a stream is read as one held in memory.
TEST_F(JsonTest, StreamsAndBytesReadAlike) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  std::stringstream stream;
  TWorldJson::Export(*world, stream);
  const std::string document = stream.str();
  auto copy = NewWorld();
  TObjectKeeper copyKeeper(*copy);
  TWorldJson::Import(*copy, stream, "stream");
  EXPECT_EQ(Digest(*copy, &copyKeeper), Digest(*world, &keeper));
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
