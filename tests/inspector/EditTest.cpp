// movraworld's edits (set, relate, unrelate, delete, create), run as a child
// process on world files that the tests write with the host's model: each
// value kind as show prints it and as the host's model reads it back, the
// rules of the model (One relations, cascades, live and forgotten objects as
// their rows were), the rows an edit writes, and refused edits, each leaving
// the file byte for byte as it was.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/Files.h"
#include "common/Model.h"
#include "common/Process.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

const char kProgram[] = MOVRA_WORLD_INSPECTOR;

enum : unsigned int { kParts = 1, kTool = 2 };

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The objects table, row by row: ID to (class, forgotten, state).
using TRows =
    std::map<long long, std::tuple<long long, long long, std::string>>;
TRows ReadRows(const std::string& path) {
  TRows rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(
                db, "SELECT id, class_id, forgotten, state FROM objects", -1,
                &query, nullptr),
            SQLITE_OK);
  while (sqlite3_step(query) == SQLITE_ROW) {
    const void* state = sqlite3_column_blob(query, 3);
    rows[sqlite3_column_int64(query, 0)] = std::make_tuple(
        sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2),
        state != nullptr ? std::string(static_cast<const char*>(state),
                                       static_cast<std::size_t>(
                                           sqlite3_column_bytes(query, 3)))
                         : std::string());
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

void Change(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << sql;
}

// Robots compose parts (relation 1) and hold one tool (relation 2, an
// aggregation); tags take part in no relation. The sample world, saved by
// Save():
//   1 Robot "R2", parts [3, 2], tool 4
//   2 Part "left", 3 Part "right", 6 Part "spare", live
//   4 Part "spanner", forgotten, its state kept by the keeper
//   5 Part, forgotten without a state
//   7 Tag
class EditTest : public testing::Test {
 protected:
  EditTest() {
    robot.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
    robot.AddRelation(kTool, "tool", TRelation::One, TRelation::Aggregation);
    part.AddBackRelation(kParts, "parts", TRelation::Many,
                         TRelation::Composition);
    part.AddBackRelation(kTool, "tool", TRelation::One, TRelation::Aggregation);
    meta.AddClass(robot);
    meta.AddClass(part);
    meta.AddClass(tag);
    const char* base = std::getenv("TMPDIR");
    directory = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                "/movraworld-edit-XXXXXX";
    if (::mkdtemp(&directory[0]) == nullptr) directory.clear();
  }
  ~EditTest() override {
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  }

  void SetUp() override { ASSERT_FALSE(directory.empty()); }

  TSample& Make(const TClass& cls, unsigned int id) {
    TObject* object = world.CreateObject(cls.GetID(), id);
    EXPECT_NE(object, nullptr);
    return *static_cast<TSample*>(object);
  }

  std::string Save() {
    TSample& r2 = Make(robot, 1);
    std::strcpy(r2.text, "R2");
    std::strcpy(Make(part, 2).text, "left");
    std::strcpy(Make(part, 3).text, "right");
    std::strcpy(Make(part, 4).text, "spanner");
    std::strcpy(Make(part, 6).text, "spare");
    Make(tag, 7);
    EXPECT_TRUE(r2.Relate(kParts, 3));
    EXPECT_TRUE(r2.Relate(kParts, 2));
    EXPECT_TRUE(r2.Relate(kTool, 4));
    world.ForgetObject(4);
    EXPECT_TRUE(world.CreateForgottenObject(part.GetID(), 5));
    const std::string path = directory + "/w.world";
    TWorldFile::Save(world, path);
    return path;
  }

  static TRunResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kProgram);
    return RunProgram(arguments);
  }

  // Runs an edit that must succeed, printing `out`.
  static void Edit(const std::vector<std::string>& arguments,
                   const std::string& out = "") {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const TRunResult result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, out);
  }

  static std::string Show(const std::string& path, const char* id) {
    return Run({"show", path, id}).out;
  }

  std::string directory;
  TSampleMetaWorld meta;
  TSampleClass robot{1, "Robot"};
  TSampleClass part{2, "Part"};
  TSampleClass tag{3, "Tag"};
  TWorld world{7, meta};
  TObjectKeeper keeper{world};
};

// Each kind takes the value in the form show prints it; show prints it back,
// and the host's own model reads what the file's model wrote.
TEST_F(EditTest, SetWritesEachKindAsShowPrintsIt) {
  const std::string path = Save();
  const std::string longest(31, 'x');  // the longest text that fits
  const struct {
    const char* attribute;
    const char* value;
    const char* shown;
  } cases[] = {
      {"d", "2.5", "d = 2.5 (Double, attribute 1)"},
      {"d", "-1e+300", "d = -1e+300 (Double, attribute 1)"},
      {"d", "nan", "d = nan (Double, attribute 1)"},
      {"d", "nan(0xfff80000deadbeef)",
       "d = nan(0xfff80000deadbeef) (Double, attribute 1)"},
      {"f", "nan(0x7f800001)", "f = nan(0x7f800001) (Float, attribute 2)"},
      {"f", "nan(0xffc00001)", "f = nan(0xffc00001) (Float, attribute 2)"},
      {"f", "inf", "f = inf (Float, attribute 2)"},
      {"f", "+0.25", "f = 0.25 (Float, attribute 2)"},
      {"l", "-2147483648", "l = -2147483648 (Long, attribute 3)"},
      {"s", "32767", "s = 32767 (Short, attribute 4)"},
      {"s", "-32768", "s = -32768 (Short, attribute 4)"},
      {"i", "2147483647", "i = 2147483647 (Int, attribute 5)"},
      {"5", "-3", "i = -3 (Int, attribute 5)"},
      {"c", "Z", "c = 'Z' (Char, attribute 6)"},
      {"c", "\\x1b", "c = '\\x1b' (Char, attribute 6)"},
      {"c", "\\n", "c = '\\n' (Char, attribute 6)"},
      {"c", "\\", "c = '\\\\' (Char, attribute 6)"},
      {"text", "", "text = \"\" (String, attribute 7)"},
      {"text", "h\xC3\xA9llo \x1b",
       "text = \"h\xC3\xA9llo \\x1b\" (String, attribute 7)"},
      {"text", longest.c_str(), nullptr},
      {"wide", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
       "wide = \"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\" (WString, attribute "
       "8)"},
      {"when", "2024-05-14 09:30:00",
       "when = 2024-05-14 09:30:00 (DateTime, attribute 9)"},
      {"when", "2000-02-29T23:59:60",
       "when = 2000-02-29 23:59:60 (DateTime, attribute 9)"},
      {"when", "1900-01-00 00:00:00",
       "when = 1900-01-00 00:00:00 (DateTime, attribute 9)"},
  };
  for (const char* id : {"2", "4"}) {
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(id) + " " + row.attribute + " = " + row.value);
      Edit({"set", path, id, row.attribute, row.value});
      if (row.shown == nullptr) continue;
      const std::string shown = Show(path, id);
      EXPECT_NE(shown.find("\n  " + std::string(row.shown) + "\n"),
                std::string::npos)
          << shown;
    }
  }

  // The last value of each attribute, as the host's model reads it.
  Edit({"set", path, "2", "when", "2024-05-14 09:30:00"});
  Edit({"set", path, "2", "text", "done"});
  Edit({"set", path, "2", "f", "nan(0x7f800001)"});  // a signaling NaN
  Edit({"set", path, "2", "d", "nan(0x7ff0000000000001)"});
  TWorld back(8, meta);
  TObjectKeeper backKeeper(back);
  TWorldFile::Load(back, path);
  const auto* two = static_cast<const TSample*>(back.GetObjectByID(2));
  ASSERT_NE(two, nullptr);
  std::uint32_t floatBits = 0;
  std::memcpy(&floatBits, &two->f, sizeof floatBits);
  EXPECT_EQ(floatBits, 0x7f800001u);
  std::uint64_t doubleBits = 0;
  std::memcpy(&doubleBits, &two->d, sizeof doubleBits);
  EXPECT_EQ(doubleBits, 0x7ff0000000000001u);
  EXPECT_EQ(two->l, -2147483648LL);
  EXPECT_EQ(two->s, -32768);
  EXPECT_EQ(two->i, -3);
  EXPECT_EQ(two->c, '\\');
  EXPECT_STREQ(two->text, "done");
  const unsigned short wide[] = {0xE9, 0x20AC, 0xD834, 0xDD1E, 0};
  EXPECT_EQ(std::memcmp(two->wide, wide, sizeof wide), 0);
  // A Tuesday, the 135th day of a leap year.
  EXPECT_EQ(two->when.tm_year, 124);
  EXPECT_EQ(two->when.tm_mon, 4);
  EXPECT_EQ(two->when.tm_mday, 14);
  EXPECT_EQ(two->when.tm_hour, 9);
  EXPECT_EQ(two->when.tm_min, 30);
  EXPECT_EQ(two->when.tm_wday, 2);
  EXPECT_EQ(two->when.tm_yday, 134);
  EXPECT_EQ(two->when.tm_isdst, 0);
  // Object 4 was forgotten in the file and is so still, its state edited.
  EXPECT_EQ(back.GetObjectByID(4), nullptr);
  const auto* four = static_cast<const TSample*>(back.RecallObject(4));
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->when.tm_year, 0);
  EXPECT_EQ(four->when.tm_mday, 0);
  EXPECT_EQ(std::string(four->text), std::string(31, 'x'));
}

// Every refused edit exits with 1 (2 for a usage error), says why in one
// line, writes nothing to standard output and leaves the file as it was,
// byte for byte, with no journal beside it.
TEST_F(EditTest, RefusedEditsLeaveTheFileAsItWas) {
  const std::string path = Save();
  // An attribute of a kind of the host's own, which no state holds.
  Change(path, "INSERT INTO attributes VALUES (2, 30, 'pos', 42, 'Vec3', 8)");
  const std::string bytes = ReadBytes(path);
  std::string clefs;
  for (int i = 0; i < 8; ++i) clefs += "\xF0\x9D\x84\x9E";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  } cases[] = {
      {{"set", path, "2", "nope", "1"},
       1,
       "object 2 (Part) has no attribute \"nope\""},
      {{"set", path, "99", "text", "x"}, 1, "no object 99"},
      {{"set", path, "2", "s", "40000"},
       1,
       "object 2 (Part): \"s\" is a Short: 40000 is out of range (-32768 to "
       "32767)"},
      {{"set", path, "2", "s", "1.5"},
       1,
       "object 2 (Part): \"s\" is a Short: not a decimal integer: \"1.5\""},
      {{"set", path, "2", "i", "2147483648"},
       1,
       "object 2 (Part): \"i\" is an Int: 2147483648 is out of range "
       "(-2147483648 to 2147483647)"},
      {{"set", path, "2", "l", "99999999999999999999"},
       1,
       "object 2 (Part): \"l\" is a Long: 99999999999999999999 is out of "
       "range (-2147483648 to 2147483647)"},
      {{"set", path, "2", "l", " 7"},
       1,
       "object 2 (Part): \"l\" is a Long: not a decimal integer: \" 7\""},
      {{"set", path, "2", "f", "1e39"},
       1,
       "object 2 (Part): \"f\" is a Float: 1e39 is out of range (at most "
       "3.4028235e+38 in magnitude)"},
      {{"set", path, "2", "d", "-1e999"},
       1,
       "object 2 (Part): \"d\" is a Double: -1e999 is out of range (at most "
       "1.7976931348623157e+308 in magnitude)"},
      {{"set", path, "2", "f", "nan(0x7f800000)"},
       1,
       "object 2 (Part): \"f\" is a Float: not a NaN's bits (8 hex digits "
       "at the most, as show prints them: \"nan(0x7f800001)\"): "
       "\"nan(0x7f800000)\""},
      {{"set", path, "2", "f", "nan(0x17f800001)"}, 1, "object 2 (Part): *"},
      {{"set", path, "2", "f", "+nan(0x7f800001)"}, 1, "object 2 (Part): *"},
      {{"set", path, "2", "d", "nan(snan)"},
       1,
       "object 2 (Part): \"d\" is a Double: not a NaN's bits (16 hex digits "
       "at the most, as show prints them: \"nan(0x7ff0000000000001)\"): "
       "\"nan(snan)\""},
      {{"set", path, "2", "d", "two"},
       1,
       "object 2 (Part): \"d\" is a Double: not a number: \"two\""},
      {{"set", path, "2", "c", "ab"},
       1,
       "object 2 (Part): \"c\" is a Char: not one character (one byte, or "
       "an escape as show prints one): \"ab\""},
      {{"set", path, "2", "text", std::string(32, 'x')},
       1,
       "object 2 (Part): \"text\" is a String: the text is too long: 32 "
       "bytes, and the attribute holds at most 31"},
      {{"set", path, "2", "wide", std::string(16, 'x')},
       1,
       "object 2 (Part): \"wide\" is a WString: the text is too long: 16 "
       "UTF-16 units, and the attribute holds at most 15"},
      // Eight characters above U+FFFF: sixteen units.
      {{"set", path, "2", "wide", clefs},
       1,
       "object 2 (Part): \"wide\" is a WString: the text is too long: 16 "
       "UTF-16 units, and the attribute holds at most 15"},
      {{"set", path, "2", "wide", "\xFF"},
       1,
       "object 2 (Part): \"wide\" is a WString: the text is not valid UTF-8: "
       "\"\\xff\""},
      {{"set", path, "2", "wide", "\xED\xA0\x80"},
       1,
       "object 2 (Part): \"wide\" is a WString: the text is not valid UTF-8: "
       "*"},
      {{"set", path, "2", "when", "2024-13-01 00:00:00"},
       1,
       "object 2 (Part): \"when\" is a DateTime: no such date and time: "
       "\"2024-13-01 00:00:00\""},
      {{"set", path, "2", "when", "2023-02-29 00:00:00"},
       1,
       "object 2 (Part): \"when\" is a DateTime: no such date and time: "
       "\"2023-02-29 00:00:00\""},
      {{"set", path, "2", "pos", "1"},
       1,
       "object 2 (Part): \"pos\" is of a kind of the host's own (Vec3), "
       "whose values no world file holds"},
      {{"set", path, "2", "when", "yesterday"},
       1,
       "object 2 (Part): \"when\" is a DateTime: not a date and time "
       "(YYYY-MM-DD HH:MM:SS): \"yesterday\""},
      {{"relate", path, "1", "nope", "2"},
       1,
       "object 1 (Robot) has no relation \"nope\""},
      {{"relate", path, "1", "parts", "99"}, 1, "no object 99"},
      {{"relate", path, "1", "parts", "2"},
       1,
       "object 1 (Robot) and object 2 (Part): already linked under relation "
       "parts (1)"},
      {{"relate", path, "1", "parts", "7"},
       1,
       "object 7 (Tag): its class declares no relation parts (1)"},
      {{"relate", path, "2", "parts", "6"},
       1,
       "object 2 (Part) and object 6 (Part): neither class declares relation "
       "parts (1) as a relation its objects own"},
      {{"unrelate", path, "1", "parts", "6"},
       1,
       "object 1 (Robot) and object 6 (Part): not linked under relation "
       "parts (1)"},
      {{"unrelate", path, "7", "parts", "1"},
       1,
       "object 7 (Tag) has no relation \"parts\""},
      {{"delete", path, "99"}, 1, "no object 99"},
      {{"create", path, "Nope"}, 1, "no class \"Nope\" in the file's schema"},
      {{"create", path, "Part", "text=new", "nope=1"},
       1,
       "class Part has no attribute \"nope\""},
      {{"create", path, "2", "s=x"},
       1,
       "a new Part: \"s\" is a Short: not a decimal integer: \"x\""},
      {{"set", path, "0", "text", "x"}, 2, ""},
      {{"set", path, "2", "text"}, 2, ""},
      {{"relate", path, "1", "parts"}, 2, ""},
      {{"create", path, "Part", "text"}, 2, ""},
      {{"create", path, "Part", "=x"}, 2, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const TRunResult result = Run(row.arguments);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, "");
    if (row.status == 1) {
      const std::string expected = "movraworld: " + path + ": " + row.error;
      if (expected.back() == '*') {
        const std::string start = expected.substr(0, expected.size() - 1);
        EXPECT_EQ(result.err.substr(0, start.size()), start);
      } else {
        EXPECT_EQ(result.err, expected + "\n");
      }
    }
    EXPECT_EQ(Lines(result.err).size(), row.status == 1 ? 1u : 2u)
        << result.err;
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }
}

// A relation operation through the file's model follows the model's rules,
// from either end: a One relation replaces its target, and the link is made
// at both ends. Every object keeps its row's live or forgotten flag, the
// forgotten neighbours the operations recall included.
TEST_F(EditTest, RelateAndUnrelateFollowTheModel) {
  const std::string path = Save();
  const std::string listed = Run({"list", path}).out;
  ASSERT_EQ(listed,
            "1\tRobot\tlive\n2\tPart\tlive\n3\tPart\tlive\n4\tPart\tforgotten\n"
            "5\tPart\tforgotten\n6\tPart\tlive\n7\tTag\tlive\n");

  // The tool of 1 is 4 (forgotten): 6 replaces it.
  Edit({"relate", path, "1", "tool", "6"});
  EXPECT_NE(Show(path, "1").find("  tool (2, aggregation): 6 Part\n"),
            std::string::npos);
  EXPECT_NE(Show(path, "4").find("back links: none\n"), std::string::npos);
  // From the target's end, by relation ID, to a part without a state.
  Edit({"relate", path, "5", "1", "1"});
  // And a part taken off its owner.
  Edit({"unrelate", path, "1", "parts", "3"});
  const std::string shown = Show(path, "1");
  EXPECT_NE(shown.find("links:\n"
                       "  parts (1, composition): 2 Part\n"
                       "  parts (1, composition): 5 Part (forgotten)\n"
                       "  tool (2, aggregation): 6 Part\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(Show(path, "3").find("back links: none\n"), std::string::npos);

  EXPECT_EQ(Run({"list", path}).out, listed);
  const TRunResult check = Run({"check", path});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out,
            "OK: " + path + ": 7 objects (5 live, 2 forgotten), 3 links\n");
}

// A deletion takes the object's parts with it, forgotten ones too, and
// prints the IDs in the order of deletion; what it only linked stays.
TEST_F(EditTest, DeleteTakesThePartsWithIt) {
  TSample& r8 = Make(robot, 8);
  std::strcpy(Make(part, 9).text, "arm");
  EXPECT_TRUE(r8.Relate(kParts, 9));
  const std::string path = Save();
  // 9, a part of 8, is only in the file; 8 becomes a part of 1.
  Edit({"relate", path, "1", "parts", "8"});
  Change(path, "UPDATE objects SET forgotten = 1 WHERE id = 9");

  Edit({"delete", path, "1"}, "1\n3\n2\n8\n9\n");
  EXPECT_EQ(Run({"list", path}).out,
            "4\tPart\tforgotten\n5\tPart\tforgotten\n6\tPart\tlive\n"
            "7\tTag\tlive\n");
  // The tool, an aggregation, lost its link only.
  EXPECT_NE(Show(path, "4").find("text = \"spanner\""), std::string::npos);
  EXPECT_NE(Show(path, "4").find("back links: none\n"), std::string::npos);
  EXPECT_EQ(Run({"check", path}).status, 0);
  // A part deleted alone leaves its owner.
  Edit({"delete", path, "6"}, "6\n");
}

// create files a new object under the next ID, with the values given, and
// prints the ID; the ID counter goes with it.
TEST_F(EditTest, CreatePrintsTheNewID) {
  const std::string path = Save();
  Edit({"create", path, "Part", "text=new=old", "s=5",
        "when=2024-05-14 09:30:00"},
       "8\n");
  Edit({"create", path, "1"}, "9\n");
  const std::string shown = Show(path, "8");
  EXPECT_EQ(shown.substr(0, shown.find('\n')),
            "object 8: Part (class 2), live");
  EXPECT_NE(shown.find("  s = 5 (Short"), std::string::npos);
  EXPECT_NE(shown.find("  text = \"new=old\" (String"), std::string::npos);
  EXPECT_NE(shown.find("  when = 2024-05-14 09:30:00 (DateTime"),
            std::string::npos);
  EXPECT_EQ(Lines(Run({"info", path}).out).at(3), "ID counter      9");
  Edit({"relate", path, "9", "parts", "8"});
  EXPECT_EQ(Run({"check", path}).status, 0);
}

// An edit writes the rows of the objects it changed and no other; data that
// the file's model does not name (an attribute kept for another model)
// stays in the rows it changes.
TEST_F(EditTest, AnEditWritesOnlyTheRowsItChanged) {
  const std::string path = Save();
  // Attribute 1 of the parts, d, becomes data kept for another model.
  Change(path,
         "UPDATE attributes SET name = NULL WHERE class_id = 2 AND id = 1");
  const TRows before = ReadRows(path);
  Edit({"set", path, "2", "text", "changed"});
  Edit({"set", path, "3", "text", "right"});  // no change
  const TRows after = ReadRows(path);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& row : before) {
    SCOPED_TRACE(row.first);
    if (row.first == 2) {
      EXPECT_NE(after.at(2), row.second);
    } else {
      EXPECT_EQ(after.at(row.first), row.second);
    }
  }
  const std::string shown = Show(path, "2");
  EXPECT_NE(shown.find("  #1 = 0 (Double, attribute 1, kept from another "
                       "version of the model)\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("  text = \"changed\""), std::string::npos);
  EXPECT_EQ(Run({"set", path, "2", "d", "1"}).status, 1);
}

// A file the edit cannot have, or cannot write, gives status 3 and one line,
// and stays as it was.
TEST_F(EditTest, AFileThatCannotBeEditedGivesStatus3) {
  const std::string path = Save();
  const std::string bytes = ReadBytes(path);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const TRunResult locked = Run({"set", path, "2", "text", "x"});
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(locked.status, 3);
  EXPECT_EQ(locked.err.substr(0, ("movraworld: " + path + ": locked: ").size()),
            "movraworld: " + path + ": locked: ")
      << locked.err;
  EXPECT_EQ(Lines(locked.err).size(), 1u);
  EXPECT_EQ(ReadBytes(path), bytes);

  const TRunResult missing = Run({"delete", directory + "/none.world", "1"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err.substr(0, 12), "movraworld: ");
  EXPECT_FALSE(std::filesystem::exists(directory + "/none.world"));

  WriteBytes(directory + "/text.world", "hello, world\n");
  const TRunResult foreign = Run({"create", directory + "/text.world", "Part"});
  EXPECT_EQ(foreign.status, 3);
  EXPECT_EQ(foreign.err, "movraworld: " + directory +
                             "/text.world: not a world file: not an SQLite "
                             "database\n");
  EXPECT_EQ(ReadBytes(directory + "/text.world"), "hello, world\n");
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
