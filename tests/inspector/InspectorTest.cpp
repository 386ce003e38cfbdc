// movraworld, run as a child process on world files that the tests write
// with the store library: what each command prints, the picture against the
// one of the live world, the problems check finds, bad files, usage errors,
// help, file names that look like something else, terminal-safe output, the
// progress display, and that a file is read without a byte written.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Picture.h>
#include <World/Store/Rows.h>
#include <World/Store/Store.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Model.h"
#include "common/Process.h"
#include "inspector/Inspector.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

const char kProgram[] = MOVRA_WORLD_INSPECTOR;

enum : unsigned int { kParts = 1, kTool = 2 };

// Runs `sql` on the file with SQLite: the way a test damages a world file.
void Change(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << sql << ": " << message;
}

// Replaces the state of object `id` in the file with `state`.
void SetState(const std::string& path, unsigned int id,
              const std::string& state) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* update = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "UPDATE objects SET state = ?1 WHERE id = ?2", -1,
                         &update, nullptr),
      SQLITE_OK);
  sqlite3_bind_blob(update, 1, state.data(), static_cast<int>(state.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(update, 2, id);
  EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(update);
  sqlite3_close(db);
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when `text` holds no control character but newlines and tabs.
bool IsTerminalSafe(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

// A scratch directory, removed with everything in it.
class TScratch {
 public:
  TScratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/movraworld-test-XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) path = pattern;
  }
  ~TScratch() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::string path;
};

// Robots own parts (relation 1, a composition) and one tool (relation 2, an
// aggregation). The sample world, saved by Save():
//   1 Robot "R2", parts [3, 2], tool 4
//   2 Part "left", 3 Part "right"
//   4 Part "spanner", forgotten, its state kept by the keeper
//   5 Part, forgotten without a state
class InspectorTest : public testing::Test {
 protected:
  InspectorTest() {
    robot.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
    robot.AddRelation(kTool, "tool", TRelation::One, TRelation::Aggregation);
    part.AddBackRelation(kParts, "parts", TRelation::Many,
                         TRelation::Composition);
    part.AddBackRelation(kTool, "tool", TRelation::One, TRelation::Aggregation);
    meta.AddClass(robot);
    meta.AddClass(part);
  }

  void SetUp() override { ASSERT_FALSE(scratch.path.empty()); }

  std::string Path(const std::string& name) const {
    return scratch.path + "/" + name;
  }

  TSample& Make(const TClass& cls, unsigned int id) {
    TObject* object = world.CreateObject(cls.GetID(), id);
    EXPECT_NE(object, nullptr);
    return *static_cast<TSample*>(object);
  }
  TSample& At(unsigned int id) {
    return *static_cast<TSample*>(world.GetObjectByID(id));
  }

  // The sample world; `forget` false leaves object 4 live.
  void Fill(bool forget = true) {
    TSample& r2 = Make(robot, 1);
    std::strcpy(r2.text, "R2");
    r2.f = 2.5f;
    r2.l = -7;
    r2.c = 'A';
    r2.when.tm_year = 124;
    r2.when.tm_mon = 4;
    r2.when.tm_mday = 14;
    r2.when.tm_hour = 9;
    r2.when.tm_min = 30;
    std::strcpy(Make(part, 2).text, "left");
    std::strcpy(Make(part, 3).text, "right");
    std::strcpy(Make(part, 4).text, "spanner");
    ASSERT_TRUE(r2.Relate(kParts, 3));
    ASSERT_TRUE(r2.Relate(kParts, 2));
    ASSERT_TRUE(r2.Relate(kTool, 4));
    if (forget) world.ForgetObject(4);
    ASSERT_TRUE(world.CreateForgottenObject(part.GetID(), 5));
  }

  // The sample world with more links of every kind (see its definition).
  std::string SaveTangled();

  std::string Save(const std::string& name = "w.world") {
    const std::string path = Path(name);
    TWorldFile::Save(world, path);
    return path;
  }

  static TRunResult Inspect(std::vector<std::string> arguments,
                            const TRunOptions& options = TRunOptions()) {
    arguments.insert(arguments.begin(), kProgram);
    return RunProgram(arguments, options);
  }

  TScratch scratch;
  TSampleMetaWorld meta;
  TSampleClass robot{1, "Robot"};
  TSampleClass part{2, "Part"};
  TWorld world{7, meta};
  TObjectKeeper keeper{world};
};

// ---------------------------------------------------------------- commands

TEST_F(InspectorTest, InfoSummarisesTheWorld) {
  Fill();
  const std::string path = Save();
  const TRunResult result = Inspect({"info", path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "file            " + path +
                            "\n"
                            "format version  1\n"
                            "world ID        7\n"
                            "ID counter      5\n"
                            "objects         5 (3 live, 2 forgotten)\n"
                            "classes         2 in the schema\n"
                            "\n"
                            "class  name   live  forgotten\n"
                            "    1  Robot     1          0\n"
                            "    2  Part      2          2\n");
}

TEST_F(InspectorTest, ShowGivesValuesLinksAndOwnersByName) {
  Fill();
  const std::string path = Save();
  const char* const zeros =
      "  d = 0 (Double, attribute 1)\n"
      "  f = 0 (Float, attribute 2)\n"
      "  l = 0 (Long, attribute 3)\n"
      "  s = 0 (Short, attribute 4)\n"
      "  i = 0 (Int, attribute 5)\n"
      "  c = '\\x00' (Char, attribute 6)\n";
  const struct {
    const char* id;
    std::string out;
  } cases[] = {
      {"1",
       "object 1: Robot (class 1), live\n"
       "attributes:\n"
       "  d = 0 (Double, attribute 1)\n"
       "  f = 2.5 (Float, attribute 2)\n"
       "  l = -7 (Long, attribute 3)\n"
       "  s = 0 (Short, attribute 4)\n"
       "  i = 0 (Int, attribute 5)\n"
       "  c = 'A' (Char, attribute 6)\n"
       "  text = \"R2\" (String, attribute 7)\n"
       "  wide = \"\" (WString, attribute 8)\n"
       "  when = 2024-05-14 09:30:00 (DateTime, attribute 9)\n"
       "links:\n"
       "  parts (1, composition): 3 Part\n"
       "  parts (1, composition): 2 Part\n"
       "  tool (2, aggregation): 4 Part (forgotten)\n"
       "back links: none\n"},
      // A forgotten object shows the state the file keeps for it.
      {"4",
       "object 4: Part (class 2), forgotten\n"
       "attributes:\n" +
           std::string(zeros) +
           "  text = \"spanner\" (String, attribute 7)\n"
           "  wide = \"\" (WString, attribute 8)\n"
           "  when = 1900-01-00 00:00:00 (DateTime, attribute 9)\n"
           "links: none\n"
           "back links:\n"
           "  tool (2): 1 Robot\n"},
      {"5",
       "object 5: Part (class 2), forgotten\n"
       "state: none in the file\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id);
    const TRunResult result = Inspect({"show", path, row.id});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, row.out);
  }

  const TRunResult missing = Inspect({"show", path, "99"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "movraworld: " + path + ": no object 99\n");
}

TEST_F(InspectorTest, ListGivesOneObjectALine) {
  Fill();
  const std::string path = Save();
  const struct {
    std::vector<std::string> options;
    const char* out;
  } cases[] = {
      {{},
       "1\tRobot\tlive\n2\tPart\tlive\n3\tPart\tlive\n4\tPart\tforgotten\n"
       "5\tPart\tforgotten\n"},
      {{"--class", "Robot"}, "1\tRobot\tlive\n"},
      // A class by its ID, and two classes.
      {{"-c", "2"},
       "2\tPart\tlive\n3\tPart\tlive\n4\tPart\tforgotten\n5\tPart\tforgotten"
       "\n"},
      {{"-c", "Part", "-c", "Robot"},
       "1\tRobot\tlive\n2\tPart\tlive\n3\tPart\tlive\n4\tPart\tforgotten\n"
       "5\tPart\tforgotten\n"},
  };
  for (const auto& row : cases) {
    std::vector<std::string> arguments{"list", path};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const TRunResult result = Inspect(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, row.out);
  }
}

// Every object, class or attribute named on the command line that the file
// lacks ends the command with status 1 and one line, before any output.
TEST_F(InspectorTest, UnknownNamesOnTheCommandLineExitWith1) {
  Fill();
  const std::string path = Save();
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"list", path, "--class", "Robots"},
       "no class \"Robots\" in the file's schema"},
      {{"list", path, "-c", "Robot", "-c", "42"},
       "no class \"42\" in the file's schema"},
      {{"dot", path, "--class", "Robots"},
       "no class \"Robots\" in the file's schema"},
      {{"dot", path, "-c", "99"}, "no class \"99\" in the file's schema"},
      {{"dot", path, "-a", "text", "-a", "nope"},
       "no attribute \"nope\" in the file's schema"},
      {{"dot", path, "--root", "99"}, "no object 99"},
      {{"dot", path, "--root", "99", "--depth", "0", "--class", "Part"},
       "no object 99"},
      {{"show", path, "99"}, "no object 99"},
      // Made printable once: a backslash is doubled, an escape spelt out.
      {{"list", path, "--class", "R\\2\x1b"},
       "no class \"R\\\\2\\x1b\" in the file's schema"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const TRunResult result = Inspect(row.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "movraworld: " + path + ": " + row.error + "\n");
  }

  // A class ID that objects of the file have is known, although the schema
  // lacks the class.
  Change(path, "UPDATE objects SET class_id = 9 WHERE id = 3");
  const TRunResult listed = Inspect({"list", path, "--class", "9"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "3\t#9\tlive\n");
}

// With every object's state in the file or none on either side, the picture
// of the file is the picture of the world that was saved, byte for byte,
// with every filter.
TEST_F(InspectorTest, DotDrawsThePictureOfTheSavedWorld) {
  Fill(false);
  // Links of a second robot, so that the filters have more to cut.
  TSample& r6 = Make(robot, 6);
  ASSERT_TRUE(r6.Relate(kTool, 3));
  const std::string path = Save();

  const struct {
    std::vector<std::string> options;
    TPictureOptions picture;
  } cases[] = {
      {{}, {}},
      {{"-a", "text", "--attribute", "f"}, {{}, {"text", "f"}, {}}},
      {{"--class", "Part"}, {{}, {}, {{}, {"Part"}, {}, UINT_MAX}}},
      {{"--class", "1", "-c", "Part"},
       {{}, {}, {{}, {"Robot", "Part"}, {}, UINT_MAX}}},
      {{"--root", "3", "--depth", "1"}, {{}, {}, {{}, {}, 3u, 1}}},
      {{"-r", "2", "-d", "2", "-a", "text"}, {{}, {"text"}, {{}, {}, 2u, 2}}},
      {{"--root", "2", "--depth", "0"}, {{}, {}, {{}, {}, 2u, 0}}},
      {{"--root", "6", "--class", "Part"},
       {{}, {}, {{}, {"Part"}, 6u, UINT_MAX}}},
  };
  for (const auto& row : cases) {
    std::vector<std::string> arguments{"dot", path};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::ostringstream expected;
    TPicture(world, row.picture).WriteDot(expected);
    const TRunResult result = Inspect(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.str());
  }
}

// The file knows more than a live world does: the values of forgotten
// objects and the links between two of them. A link known from its target's
// end alone is drawn when its owner's state is not in the file.
TEST_F(InspectorTest, DotDrawsForgottenObjectsFromTheirSavedStates) {
  Fill();
  Make(part, 6);
  ASSERT_TRUE(world.CreateForgottenObject(robot.GetID(), 7));
  At(6).AddBackRelation(kTool, 7);
  world.ForgetObject(1);
  const std::string path = Save();
  const TRunResult result = Inspect({"dot", path, "-a", "text"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "digraph \"world 7\" {\n"
            "  node [shape=box];\n"
            "  o1 [label=\"Robot #1\\n(forgotten)\\ntext = R2\\l\", "
            "style=dashed];\n"
            "  o2 [label=\"Part #2\\ntext = left\\l\"];\n"
            "  o3 [label=\"Part #3\\ntext = right\\l\"];\n"
            "  o4 [label=\"Part #4\\n(forgotten)\\ntext = spanner\\l\", "
            "style=dashed];\n"
            "  o5 [label=\"Part #5\\n(forgotten)\", style=dashed];\n"
            "  o6 [label=\"Part #6\\ntext = \\l\"];\n"
            "  o7 [label=\"Robot #7\\n(forgotten)\", style=dashed];\n"
            "  o1 -> o3 [label=\"parts\", dir=both, arrowtail=diamond];\n"
            "  o1 -> o2 [label=\"parts\", dir=both, arrowtail=diamond];\n"
            "  o1 -> o4 [label=\"tool\", style=dashed, dir=both, "
            "arrowtail=odiamond];\n"
            "  o7 -> o6 [label=\"tool\", style=dashed, dir=both, "
            "arrowtail=odiamond];\n"
            "}\n");
}

// Every kind of link a file's picture draws, on top of the sample world:
//   6 Robot, parts [2] (2 names 6; 1 is its extra owner), tool [5]: 5 has no
//     state in the file, so only its owner tells of the link
//   1 also lists 99 under tool: no object 99
//   3 -> 7 -> 8 -> 3 under relation 3 ("next"), and 8's state does not
//     decode: its link to 3 is known from 3's end only
//   9 Part names 77 as its owner: no object 77
//   10 Robot, forgotten with its state, parts [11]
//   12 Part names 13 as its owner, a Robot forgotten without a state
//   14 Part names 6 as its owner, which does not list it: no link
std::string InspectorTest::SaveTangled() {
  part.AddRelation(3, "next", TRelation::Many, TRelation::Aggregation);
  part.AddBackRelation(3, "next", TRelation::Many, TRelation::Aggregation);
  Fill();
  TSample& r6 = Make(robot, 6);
  EXPECT_TRUE(r6.Relate(kParts, 2));
  r6.AddRelation(kTool, 5);
  At(1).AddRelation(kTool, 99);
  Make(part, 7);
  Make(part, 8);
  EXPECT_TRUE(At(3).Relate(3, 7));
  EXPECT_TRUE(At(7).Relate(3, 8));
  EXPECT_TRUE(At(8).Relate(3, 3));
  Make(part, 9).AddBackRelation(kTool, 77);
  TSample& r10 = Make(robot, 10);
  Make(part, 11);
  EXPECT_TRUE(r10.Relate(kParts, 11));
  world.ForgetObject(10);
  Make(part, 12).AddBackRelation(kParts, 13);
  EXPECT_TRUE(world.CreateForgottenObject(robot.GetID(), 13));
  Make(part, 14).AddBackRelation(kParts, 6);
  const std::string path = Save("tangled.world");
  Change(path, "UPDATE objects SET state = x'5301' WHERE id = 8");
  return path;
}

// A filtered picture of a file, made of the rows it draws, is the whole
// picture of the file narrowed by TPicture::Filter, for every root, depth
// and class filter: links from either end, to objects without a state in
// the file or without a row, and a target naming an owner that does not
// list it.
TEST_F(InspectorTest, FilteredPictureOfAFileIsTheWholeOneFiltered) {
  const std::string path = SaveTangled();
  const TWorldFileRows reader(path);
  const Inspector::TInspector inspector(reader);
  Inspector::TDotOptions shown;
  shown.attributes = {"text"};
  const TPicture whole = inspector.Picture(shown);
  ASSERT_EQ(whole.GetNodes().size(), 14u);

  const std::vector<std::vector<std::string>> classLists{
      {}, {"Part"}, {"Robot"}, {"1", "Part"}};
  std::vector<std::optional<unsigned int>> roots{std::nullopt};
  for (const auto& node : whole.GetNodes()) roots.push_back(node.first);
  for (const std::vector<std::string>& classes : classLists) {
    for (const std::optional<unsigned int>& root : roots) {
      for (unsigned int depth : {0u, 1u, 2u, 3u, UINT_MAX}) {
        if (!root && depth != 0) continue;
        Inspector::TDotOptions options = shown;
        options.classes = classes;
        options.rootID = root;
        if (root) options.depth = depth;
        SCOPED_TRACE("root " + (root ? std::to_string(*root) : "none") +
                     ", depth " + std::to_string(depth) + ", classes " +
                     testing::PrintToString(classes));
        TPictureFilter filter;
        const std::vector<unsigned int> ids = inspector.ResolveClasses(classes);
        filter.classIDs.insert(ids.begin(), ids.end());
        filter.rootID = options.rootID;
        filter.depth = options.depth;
        TPicture expected = whole;
        expected.Filter(filter);
        std::ostringstream drawn, filtered;
        inspector.Picture(options).WriteDot(drawn);
        expected.WriteDot(filtered);
        EXPECT_EQ(drawn.str(), filtered.str());
      }
    }
  }
}

// A filter reads the rows it draws and no other: a damaged row elsewhere in
// the file, which stops the whole picture, plays no part in a picture of
// another class or of a neighbourhood it lies outside of.
TEST_F(InspectorTest, FilteredPictureReadsOnlyTheRowsItDraws) {
  Fill();
  Make(part, 6);
  const std::string path = Save();
  Change(path, "UPDATE objects SET forgotten = 7 WHERE id = 6");
  const std::string corrupt = "movraworld: " + path +
                              ": corrupt: object 6: the forgotten flag is "
                              "neither 0 nor 1\n";
  const TRunResult whole = Inspect({"dot", path});
  EXPECT_EQ(whole.status, 3);
  EXPECT_EQ(whole.err, corrupt);
  const struct {
    std::vector<std::string> options;
    const char* out;
  } cases[] = {
      {{"--root", "3", "--depth", "1"},
       "digraph \"world 7\" {\n"
       "  node [shape=box];\n"
       "  o1 [label=\"Robot #1\"];\n"
       "  o3 [label=\"Part #3\"];\n"
       "  o1 -> o3 [label=\"parts\", dir=both, arrowtail=diamond];\n"
       "}\n"},
      {{"--class", "Robot"},
       "digraph \"world 7\" {\n"
       "  node [shape=box];\n"
       "  o1 [label=\"Robot #1\"];\n"
       "}\n"},
  };
  for (const auto& row : cases) {
    std::vector<std::string> arguments{"dot", path};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const TRunResult result = Inspect(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, row.out);
  }
  // Reached, the row stops the picture as it stops the whole one.
  const TRunResult near = Inspect({"dot", path, "--root", "6"});
  EXPECT_EQ(near.status, 3);
  EXPECT_EQ(near.err, corrupt);
}

// The walk follows the links each state records, from both ends: an owner
// that lists a target whose state names it nowhere (check reports the
// fault) reaches the target, but the target does not reach the owner.
TEST_F(InspectorTest, WalkFollowsTheLinksStatesRecord) {
  Fill();
  Make(robot, 6).AddRelation(kParts, 2);
  const std::string path = Save();
  const TRunResult fromOwner =
      Inspect({"dot", path, "--root", "6", "--depth", "1"});
  EXPECT_EQ(fromOwner.status, 0);
  EXPECT_NE(fromOwner.out.find("  o6 -> o2 [label=\"parts\""),
            std::string::npos)
      << fromOwner.out;
  const TRunResult fromTarget =
      Inspect({"dot", path, "--root", "2", "--depth", "1"});
  EXPECT_EQ(fromTarget.status, 0);
  EXPECT_EQ(fromTarget.out.find("o6"), std::string::npos) << fromTarget.out;
  EXPECT_NE(fromTarget.out.find("  o1 -> o2 [label=\"parts\""),
            std::string::npos)
      << fromTarget.out;
  EXPECT_EQ(Inspect({"check", path}).status, 1);
}

// movraworld dot FILE | dot -Tsvg, with texts that DOT must not misread.
TEST_F(InspectorTest, DotOutputRendersWithGraphviz) {
  const std::string graphviz = FindInPath("dot");
  if (graphviz.empty()) GTEST_SKIP() << "Graphviz's dot is not installed";
  Fill();
  std::strcpy(At(2).text, "say \"hi\" \\N {x} <b> & \x1b[0m\n;");
  const std::string path = Save();
  const TRunResult picture = Inspect({"dot", path, "-a", "text", "-a", "f"});
  ASSERT_EQ(picture.status, 0) << picture.err;
  TRunOptions pipe;
  pipe.input = picture.out;
  const TRunResult svg = RunProgram({graphviz, "-Tsvg"}, pipe);
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.err, "");
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  EXPECT_NE(svg.out.find("spanner"), std::string::npos);
}

TEST_F(InspectorTest, CheckPassesASoundFile) {
  Fill();
  const std::string path = Save();
  const TRunResult result = Inspect({"check", path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "OK: " + path + ": 5 objects (3 live, 2 forgotten), 3 links\n");
}

// Each damage, made in the world before it is saved or in the file after,
// gives exactly its problems, one a line, then their count; the status is 1.
TEST_F(InspectorTest, CheckReportsEachProblem) {
  const struct {
    const char* label;
    std::function<void()> damage;
    const char* sql;
    std::vector<std::string> problems;
  } cases[] = {
      {"a link to no object",
       [this] { At(1).AddRelation(kParts, 99); },
       nullptr,
       {"object 1 (Robot): lists 99 under parts (1), but the file has no "
        "object 99"}},
      {"a target that names another owner",
       [this] {
         Make(robot, 6);
         At(2).AddBackRelation(kParts, 6);
       },
       nullptr,
       {"object 1 (Robot): lists 2 under parts (1), but object 2 (Part) "
        "names it neither as its owner nor as an extra owner under it",
        "object 2 (Part): names 6 as its owner under parts (1), but object 6 "
        "(Robot) does not list it there"}},
      {"an owner that is no object",
       [this] { At(3).AddBackRelation(kTool, 77); },
       nullptr,
       {"object 3 (Part): names 77 as its owner under tool (2), but the file "
        "has no object 77"}},
      {"a relation neither class declares",
       [this] {
         At(1).AddRelation(9, 2);
         At(2).AddBackRelation(9, 1);
       },
       nullptr,
       {"object 1 (Robot): lists 2 under relation 9, which neither its class "
        "nor that of object 2 (Part) declares"}},
      {"a class not in the schema",
       nullptr,
       "UPDATE objects SET class_id = 9 WHERE id = 3",
       {"object 3 (#9): its class 9 is not in the schema",
        "object 3 (#9): the state is of class 2, the row of 9"}},
      {"an attribute not in the schema",
       nullptr,
       "DELETE FROM attributes WHERE class_id = 2 AND id = 7",
       {"object 2 (Part): attribute 7 is not in its class's schema",
        "object 3 (Part): attribute 7 is not in its class's schema",
        "object 4 (Part): attribute 7 is not in its class's schema"}},
      {"a value of another kind",
       nullptr,
       "UPDATE attributes SET type_id = 4, type_name = 'Int' "
       "WHERE class_id = 1 AND id = 2",
       {"object 1 (Robot): attribute 2 (f) holds a Float, the schema says "
        "Int"}},
      {"a value of another kind than an unnamed attribute's",
       nullptr,
       "UPDATE attributes SET name = NULL, type_id = 4, type_name = 'Int' "
       "WHERE class_id = 1 AND id = 2",
       {"object 1 (Robot): attribute 2 holds a Float, the schema says Int"}},
      // The cause comes from the state's decoder; only its start is fixed.
      {"a state that does not decode",
       nullptr,
       "UPDATE objects SET state = x'5301' WHERE id = 2",
       {"object 2 (Part): the state does not decode: *"}},
      {"a live object without a state",
       nullptr,
       "UPDATE objects SET state = NULL WHERE id = 2",
       {"object 2 (Part): live, but without a state"}},
      {"IDs above the counter",
       nullptr,
       "UPDATE world SET last_object_id = 3",
       {"object 4 (Part): the ID is above the world's ID counter (3)",
        "object 5 (Part): the ID is above the world's ID counter (3)"}},
      {"a parent not in the schema",
       nullptr,
       "UPDATE classes SET parent_id = 42 WHERE id = 2",
       {"class 2 (Part): its parent class 42 is not in the schema"}},
      {"a class the classes table lacks",
       nullptr,
       "INSERT INTO attributes VALUES (9, 1, 'x', 4, 'Int', 0)",
       {"class 9: the schema describes its attributes or relations, but the "
        "classes table lacks it"}},
      // A part whose owner is gone, held by no other owner under a
      // composition: nothing deletes it with an owner any more.
      {"an orphan",
       [this] { Make(part, 6).AddBackRelation(kParts, 77); },
       nullptr,
       {"object 6 (Part): an orphan: names 77 as its owner under parts (1), "
        "a composition, but the file has no object 77, and no state lists it "
        "under a composition"}},
      // Still a part of object 1, which lists it: no orphan.
      {"a part that names a missing owner",
       [this] { At(2).AddBackRelation(kParts, 77); },
       nullptr,
       {"object 1 (Robot): lists 2 under parts (1), but object 2 (Part) "
        "names it neither as its owner nor as an extra owner under it",
        "object 2 (Part): names 77 as its owner under parts (1), but the file "
        "has no object 77"}},
      {"an extra owner that is no object, of a part",
       [this] {
         Make(part, 6);
         std::vector<std::pair<unsigned int, unsigned int>> owners{
             {kParts, 78}};
         world.SetExtraOwners(6, owners);
       },
       nullptr,
       {"object 6 (Part): an orphan: records 78 as an extra owner under "
        "parts (1), a composition, but the file has no object 78, and no "
        "state lists it under a composition"}},
      {"two rows under one ID",
       nullptr,
       "CREATE TABLE saved AS SELECT * FROM objects; DROP TABLE objects; "
       "CREATE TABLE objects(id INTEGER, class_id INTEGER NOT NULL, "
       "forgotten INTEGER NOT NULL, state BLOB); "
       "INSERT INTO objects SELECT * FROM saved; "
       "INSERT INTO objects SELECT * FROM saved WHERE id = 3; "
       "DROP TABLE saved",
       {"object 3 (Part): 2 rows of the objects table hold its ID"}},
      {"a multiplicity and an association of no kind",
       nullptr,
       "UPDATE relations SET multiplicity = 7 WHERE id = 2; "
       "UPDATE relations SET association = 9 WHERE class_id = 1 AND id = 1",
       {"class 1 (Robot): relation parts (1): the association is 9, neither "
        "0 (aggregation) nor 1 (composition)",
        "class 1 (Robot): relation tool (2): the multiplicity is 7, neither 0 "
        "(One) nor 1 (Many)",
        "class 2 (Part): back relation tool (2): the multiplicity is 7, "
        "neither 0 (One) nor 1 (Many)"}},
      {"a class that is its own parent",
       nullptr,
       "UPDATE classes SET parent_id = 2 WHERE id = 2",
       {"class 2 (Part): its chain of parent classes comes back to it: "
        "2 -> 2"}},
      {"a cycle of parent classes",
       nullptr,
       "UPDATE classes SET parent_id = 2 WHERE id = 1; "
       "UPDATE classes SET parent_id = 1 WHERE id = 2",
       {"class 1 (Robot): its chain of parent classes comes back to it: "
        "1 -> 2 -> 1"}},
  };
  int index = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    world.DeleteAllObjects();
    Fill();
    if (row.damage) row.damage();
    const std::string path = Save("damaged" + std::to_string(index++));
    if (row.sql != nullptr) Change(path, row.sql);
    const TRunResult result = Inspect({"check", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), row.problems.size() + 1) << result.out;
    for (std::size_t i = 0; i < row.problems.size(); ++i) {
      const std::string& expected = row.problems[i];
      if (!expected.empty() && expected.back() == '*') {
        EXPECT_EQ(lines[i].substr(0, expected.size() - 1),
                  expected.substr(0, expected.size() - 1));
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
    EXPECT_EQ(lines.back(),
              path + ": " + std::to_string(row.problems.size()) +
                  (row.problems.size() == 1 ? " problem" : " problems"));
  }
}

// A target listed by two owners names one in its back store and the world
// records the other as an extra owner: both links agree, and show names both
// owners. Without the record (a state written by hand, by the documented
// byte string) the first owner's link has no other end.
TEST_F(InspectorTest, ExtraOwnersAgreeWithTheirLinks) {
  Fill();
  ASSERT_TRUE(Make(robot, 6).Relate(kParts, 2));
  std::vector<std::pair<unsigned int, unsigned int>> extra;
  world.GetExtraOwners(2, extra);
  ASSERT_EQ(extra,
            (std::vector<std::pair<unsigned int, unsigned int>>{{kParts, 1}}));
  const std::string path = Save();

  const TRunResult check = Inspect({"check", path});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out,
            "OK: " + path + ": 6 objects (4 live, 2 forgotten), 4 links\n");
  const TRunResult show = Inspect({"show", path, "2"});
  EXPECT_EQ(show.status, 0);
  const std::string tail =
      "links: none\n"
      "back links:\n"
      "  parts (1): 6 Robot\n"
      "extra owners:\n"
      "  parts (1): 1 Robot\n";
  ASSERT_GE(show.out.size(), tail.size());
  EXPECT_EQ(show.out.substr(show.out.size() - tail.size()), tail) << show.out;

  // Object 2, a Part, now: no attributes, no links, owner 6 under parts, no
  // extra owner.
  SetState(path, 2, {'S', 1, 2, 0, 0, 1, kParts, 6, 0});
  EXPECT_EQ(Inspect({"check", path}).out,
            "object 1 (Robot): lists 2 under parts (1), but object 2 (Part) "
            "names it neither as its owner nor as an extra owner under it\n" +
                path + ": 1 problem\n");
}

// ---------------------------------------------------------------- bad files

// Leaves a save cut short behind at `path`: a writer on a copy of the file
// has spilled part of a transaction into it, with the journal beside it;
// the file and journal are copied as they are then, which is what a writer
// killed at that moment leaves behind.
void CutASaveShort(const std::string& path) {
  const std::string scratch = path + ".writing";
  WriteBytes(scratch, ReadBytes(path));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
  const int code =
      sqlite3_exec(db,
                   "PRAGMA cache_size = 1; BEGIN; "
                   "CREATE TABLE filler(x); "
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                   "FROM n WHERE i < 2000) "
                   "INSERT INTO filler SELECT randomblob(500) FROM n; "
                   "UPDATE objects SET state = NULL;",
                   nullptr, nullptr, nullptr);
  EXPECT_EQ(code, SQLITE_OK);
  WriteBytes(path, ReadBytes(scratch));
  WriteBytes(path + "-journal", ReadBytes(scratch + "-journal"));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(std::remove(scratch.c_str()), 0);
  ASSERT_NE(ReadBytes(path + "-journal"), "");
}

// Every command gives one line on standard error that names the file and
// the cause, nothing on standard output, and status 3; none crashes.
TEST_F(InspectorTest, BadFilesGiveOneLineAndStatus3) {
  Fill();
  const std::string good = Save("good.world");
  const std::string bytes = ReadBytes(good);
  std::string newer = bytes;
  newer[63] = 2;  // user_version, big-endian at offset 60
  const struct {
    const char* label;
    std::function<void(const std::string&)> make;
    const char* cause;
  } cases[] = {
      {"missing", [](const std::string&) {}, "missing: "},
      {"a directory",
       [](const std::string& path) {
         ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
       },
       "unreadable: a directory"},
      {"a text file",
       [](const std::string& path) { WriteBytes(path, "hello, world\n"); },
       "not a world file: not an SQLite database"},
      {"an empty file", [](const std::string& path) { WriteBytes(path, ""); },
       "truncated: the file is empty"},
      {"another program's database",
       [](const std::string& path) {
         Change(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES (1)");
       },
       "not a world file: an SQLite database of another program "
       "(application_id 0)"},
      {"cut inside the header",
       [&bytes](const std::string& path) {
         WriteBytes(path, bytes.substr(0, 60));
       },
       "truncated: the file ends inside its header (60 bytes)"},
      {"one byte of the header",
       [&bytes](const std::string& path) {
         WriteBytes(path, bytes.substr(0, 1));
       },
       "truncated: the file ends inside its header (1 byte)"},
      {"cut in half",
       [&bytes](const std::string& path) {
         WriteBytes(path, bytes.substr(0, bytes.size() / 2));
       },
       "truncated: the file has "},
      {"a newer format",
       [&newer](const std::string& path) { WriteBytes(path, newer); },
       "newer format: format version 2, this library reads up to 1"},
      {"a table missing",
       [&bytes](const std::string& path) {
         WriteBytes(path, bytes);
         Change(path, "DROP TABLE world");
       },
       "corrupt: the table \"world\" is missing"},
      {"pages overwritten",
       [&bytes](const std::string& path) {
         std::string damaged = bytes;
         for (std::size_t i = 4096; i < damaged.size(); ++i)
           damaged[i] = '\xA5';
         WriteBytes(path, damaged);
       },
       "corrupt: "},
      {"a save cut short",
       [&bytes](const std::string& path) {
         WriteBytes(path, bytes);
         CutASaveShort(path);
       },
       "unreadable: a save was cut short"},
  };
  int index = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    const std::string path = Path("bad" + std::to_string(index++));
    row.make(path);
    const std::string before = ReadBytes(path);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"info", path},
                                               {"show", path, "1"},
                                               {"list", path},
                                               {"dot", path},
                                               {"check", path}}) {
      SCOPED_TRACE(command[0]);
      const TRunResult result = Inspect(command);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.out, "");
      const std::string start = "movraworld: " + path + ": " + row.cause;
      EXPECT_EQ(result.err.substr(0, start.size()), start) << result.err;
      EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    }
    EXPECT_EQ(ReadBytes(path), before);
  }
}

// A writer's exclusive lock keeps readers out: the program waits a moment,
// then says so.
TEST_F(InspectorTest, ALockedFileSaysSo) {
  Fill();
  const std::string path = Save();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const TRunResult result = Inspect({"info", path});
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  const std::string start = "movraworld: " + path + ": locked: ";
  EXPECT_EQ(result.err.substr(0, start.size()), start) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u);
}

// A damaged page of the objects' table: the commands that read it stop with
// "corrupt"; check reports what SQLite's own check of the pages finds.
TEST_F(InspectorTest, CheckReportsDamagedPages) {
  world.DeleteAllObjects();
  for (unsigned int id = 1; id <= 400; ++id) {
    std::strcpy(Make(part, id).text, "a text that fills the pages up");
  }
  const std::string path = Save();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT rootpage FROM sqlite_master WHERE "
                               "name = 'objects'",
                               -1, &query, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  const int root = sqlite3_column_int(query, 0);
  sqlite3_finalize(query);
  sqlite3_close(db);
  std::string bytes = ReadBytes(path);
  const std::size_t page = 4096 * static_cast<std::size_t>(root - 1);
  ASSERT_LT(page + 4096, bytes.size());
  // The root is an interior page: its child pointers now lead nowhere.
  for (std::size_t i = page + 12; i < page + 4096; ++i) bytes[i] = '\x7F';
  WriteBytes(path, bytes);

  const TRunResult list = Inspect({"list", path});
  EXPECT_EQ(list.status, 3);
  EXPECT_EQ(list.err.substr(0, ("movraworld: " + path + ": corrupt: ").size()),
            "movraworld: " + path + ": corrupt: ")
      << list.err;
  const TRunResult check = Inspect({"check", path});
  EXPECT_EQ(check.signal, 0);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "");
  const std::vector<std::string> lines = Lines(check.out);
  ASSERT_GE(lines.size(), 2u) << check.out;
  EXPECT_EQ(lines.front().substr(0, 7), "pages: ") << check.out;
  EXPECT_NE(lines.back().find(" problem"), std::string::npos) << check.out;
}

// A table of objects rebuilt without its key may hold an ID twice: the
// commands that read the rows refuse the file as corrupt and check reports
// it, naming the ID.
TEST_F(InspectorTest, AnObjectIDOnTwoRowsIsCorrupt) {
  Fill();
  const std::string path = Save();
  Change(path,
         "CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects; "
         "CREATE TABLE objects(id INTEGER, class_id INTEGER NOT NULL, "
         "forgotten INTEGER NOT NULL, state BLOB); "
         "INSERT INTO objects SELECT * FROM copy; "
         "INSERT INTO objects SELECT * FROM copy WHERE id = 2; "
         "DROP TABLE copy");
  const TRunResult list = Inspect({"list", path});
  EXPECT_EQ(list.status, 3);
  EXPECT_EQ(list.err, "movraworld: " + path +
                          ": corrupt: object 2 has more than one row\n");
  const TRunResult check = Inspect({"check", path});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(Lines(check.out).at(0),
            "object 2 (Part): 2 rows of the objects table hold its ID")
      << check.out;
}

// Names that SQLite would take for something else (an in-memory database, a
// URI) or that look like SQL name the files they spell, nothing else.
TEST_F(InspectorTest, FileNamesAreOnlyFileNames) {
  Fill();
  const std::string bytes = ReadBytes(Save());
  for (const char* name :
       {":memory:", "file:w.world?mode=memory", "x'); DROP TABLE objects; --",
        "w.world\"; .tables"}) {
    SCOPED_TRACE(name);
    WriteBytes(Path(name), bytes);
    TRunOptions here;
    here.directory = scratch.path;
    const TRunResult result = Inspect({"info", name}, here);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out).at(2), "world ID        7");
    EXPECT_EQ(ReadBytes(Path(name)), bytes);
    ASSERT_EQ(std::remove(Path(name).c_str()), 0);
    // Gone, it is missing, not an empty database.
    const TRunResult missing = Inspect({"check", name}, here);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err.substr(0, std::string("movraworld: ").size() +
                                        std::strlen(name) + 11),
              "movraworld: " + std::string(name) + ": missing: ");
  }
}

// Reading changes nothing: not the file's bytes or times, and no journal or
// other file appears beside it, even for a file with a save cut short.
TEST_F(InspectorTest, ReadsAFileWithoutWritingIt) {
  Fill();
  const std::string path = Save();
  const std::string cut = Path("cut.world");
  WriteBytes(cut, ReadBytes(path));
  CutASaveShort(cut);
  auto entries = [this] {
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(scratch.path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  auto times = [](const std::string& file) {
    struct stat info = {};
    ::stat(file.c_str(), &info);
    return std::make_pair(
        info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
        info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec);
  };
  const std::set<std::string> before = entries();
  for (const std::string& file : {path, cut}) {
    const std::string bytes = ReadBytes(file);
    const std::string journal = ReadBytes(file + "-journal");
    const auto stamps = times(file);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"info", file},
                                               {"show", file, "1"},
                                               {"list", file},
                                               {"dot", file},
                                               {"check", file}}) {
      Inspect(command);
    }
    EXPECT_EQ(ReadBytes(file), bytes) << file;
    EXPECT_EQ(ReadBytes(file + "-journal"), journal) << file;
    EXPECT_EQ(times(file), stamps) << file;
  }
  EXPECT_EQ(entries(), before);
}

// Names and values from the file reach the terminal escaped.
TEST_F(InspectorTest, OutputIsSafeForTerminals) {
  TSampleClass evil{3, "Evil\x1b]0;owned\x07\x1b[2J"};
  evil.AddAttribute(20, "bell\x07", TCharType::GetSingleton(),
                    AttributeMember(&TSample::c));
  meta.AddClass(evil);
  Fill();
  TSample& odd = Make(evil, 6);
  std::strcpy(odd.text, "\x1b[31mred\r\n\x9b");
  odd.c = '\x1b';
  const std::string path = Save();
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"info", path},
                                             {"show", path, "6"},
                                             {"list", path},
                                             {"dot", path, "-a", "text"},
                                             {"check", path}}) {
    SCOPED_TRACE(command[0]);
    const TRunResult result = Inspect(command);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(IsTerminalSafe(result.out)) << result.out;
  }
  EXPECT_NE(Inspect({"show", path, "6"})
                .out.find("  text = \"\\x1b[31mred\\r\\n\\x9b\" (String"),
            std::string::npos);
}

// --------------------------------------------------------------- the shell

TEST_F(InspectorTest, UsageErrorsExitWith2) {
  Fill();
  const std::string path = Save();
  const std::vector<std::string> cases[] = {
      {},
      {"bogus", path},
      {"--frobnicate"},
      {"info"},
      {"info", path, "extra"},
      {"show", path},
      {"show", path, "0"},
      {"show", path, "-1"},
      {"show", path, "1x"},
      {"show", path, "4294967296"},
      {"list", path, "--class"},
      {"dot", path, "--depth", "2"},
      {"dot", path, "--root", "abc"},
      {"dot", path, "--root", "1", "--depth", "-1"},
      {"check", path, "--frobnicate"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const TRunResult result = Inspect(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, 12), "movraworld: ") << result.err;
    const std::string hint = "Run 'movraworld --help' for more information.\n";
    ASSERT_GE(result.err.size(), hint.size());
    EXPECT_EQ(result.err.substr(result.err.size() - hint.size()), hint);
  }
}

TEST_F(InspectorTest, EveryCommandHasHelp) {
  const struct {
    std::vector<std::string> arguments;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: movraworld [OPTIONS] SUBCOMMAND"},
      {{"-h"}, "Usage: movraworld [OPTIONS] SUBCOMMAND"},
      {{"info", "--help"}, "Usage: movraworld info [OPTIONS] FILE"},
      {{"show", "--help"}, "Usage: movraworld show [OPTIONS] FILE ID"},
      {{"list", "-h"}, "Usage: movraworld list [OPTIONS] FILE"},
      {{"dot", "--help"}, "Usage: movraworld dot [OPTIONS] FILE"},
      {{"check", "--help"}, "Usage: movraworld check [OPTIONS] FILE"},
      {{"set", "--help"},
       "Usage: movraworld set [OPTIONS] FILE ID ATTRIBUTE VALUE"},
      {{"relate", "--help"},
       "Usage: movraworld relate [OPTIONS] FILE ID RELATION TARGET"},
      {{"unrelate", "-h"},
       "Usage: movraworld unrelate [OPTIONS] FILE ID RELATION TARGET"},
      {{"delete", "--help"}, "Usage: movraworld delete [OPTIONS] FILE ID"},
      {{"create", "--help"},
       "Usage: movraworld create [OPTIONS] FILE CLASS [ATTRIBUTE=VALUE...]"},
      // Help wins over a missing argument.
      {{"show", "x.world", "--help"},
       "Usage: movraworld show [OPTIONS] FILE ID"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const TRunResult result = Inspect(row.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(row.usage), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Exit status: 0 on success"), std::string::npos);
  }
  const TRunResult version = Inspect({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 11), "movraworld ");
}

// A terminal on standard error shows the progress of work on a large file,
// and the line is wiped at the end; anything else sees none of it.
TEST_F(InspectorTest, ProgressShowsOnATerminalOnly) {
  Fill();
  const std::string path = Save();
  Change(path,
         "WITH RECURSIVE n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n "
         "WHERE i < 150005) "
         "INSERT INTO objects SELECT i, 2, 1, NULL FROM n; "
         "UPDATE world SET last_object_id = 150005");

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  auto drain = [master] {
    std::string text;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  };

  for (const char* command : {"list", "check"}) {
    SCOPED_TRACE(command);
    TRunOptions onTerminal;
    onTerminal.errorDescriptor = terminal;
    const TRunResult shown = Inspect({command, path}, onTerminal);
    EXPECT_EQ(shown.status, 0);
    const std::string display = drain();
    EXPECT_NE(display.find("\rmovraworld: "), std::string::npos) << display;
    EXPECT_NE(display.find(" of 150005 ("), std::string::npos) << display;
    ASSERT_GE(display.size(), 4u);
    EXPECT_EQ(display.substr(display.size() - 4), "\r\x1b[K");
    EXPECT_TRUE(IsTerminalSafe(shown.out));

    const TRunResult piped = Inspect({command, path});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, shown.out);
  }
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
