// movraworld export, import and diff, run as a child process on files the
// tests write, and git showing a change of a world file through them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Model.h"
#include "common/Process.h"

#ifdef MOVRA_WORLD_INSPECTOR

namespace Movra {
namespace World {
namespace Testing {
namespace {

enum : unsigned int { kParts = 10 };

TSampleClass& WithParts(TSampleClass& cls) {
  cls.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
  cls.AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
  return cls;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sample (1) composing Derived (2) objects under parts; files in a scratch
// directory removed afterwards.
class CommandTest : public testing::Test {
 protected:
  void SetUp() override {
    meta.AddClass(base);
    meta.AddClass(derived);
    char pattern[] = "/tmp/movra-json-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::unique_ptr<TWorld> NewWorld() const {
    return std::unique_ptr<TWorld>(meta.InstantiateWorld(7));
  }

  // A whole with three parts, one of them forgotten with its state kept.
  void Build(TWorld& world) {
    auto& whole = static_cast<TSample&>(*world.CreateObject(1));
    whole.WriteString(kString, "the whole");
    for (int i = 0; i < 3; ++i) {
      auto& part = static_cast<TSample&>(*world.CreateObject(2));
      part.i = 10 * i;
      part.d = i / 3.0;
      ASSERT_TRUE(whole.Relate(kParts, part.GetID()));
    }
    world.ForgetObject(3);
  }

  TRunResult Run(const std::vector<std::string>& arguments,
                 const std::string& input = std::string()) {
    std::vector<std::string> all{MOVRA_WORLD_INSPECTOR};
    all.insert(all.end(), arguments.begin(), arguments.end());
    TRunOptions options;
    options.input = input;
    return RunProgram(all, options);
  }

  TSampleClass base{1, "Sample"};
  TSampleClass derived{2, "Derived", WithParts(base)};
  TSampleMetaWorld meta;
  std::string dir;
};

TEST_F(CommandTest, ExportOfASavedFileIsTheExportOfItsWorld) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world);
  TWorldFile::Save(*world, Path("w.world"));
  const TRunResult result = Run({"export", Path("w.world")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, TWorldJson::Export(*world));
}

TEST_F(CommandTest, ImportWritesTheFileThatLoadsTheSameWorld) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world);
  const std::string document = TWorldJson::Export(*world);
  WriteBytes(Path("w.json"), document);
  TRunResult result = Run({"import", Path("w.json"), Path("w.world")});
  ASSERT_EQ(result.status, 0) << result.err;

  auto copy = NewWorld();
  TObjectKeeper copyKeeper(*copy);
  const TWorldFileReport report = TWorldFile::Load(*copy, Path("w.world"));
  EXPECT_TRUE(report.IsEmpty()) << report.ToString();
  EXPECT_EQ(TWorldJson::Export(*copy), document);
  EXPECT_EQ(Run({"check", Path("w.world")}).status, 0);

  // From standard input, over the file written before.
  result = Run({"import", "-", Path("w.world")}, document);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Run({"export", Path("w.world")}).out, document);
}

TEST_F(CommandTest, AFaultyDocumentLeavesTheFileAsItWas) {
  auto world = NewWorld();
  Build(*world);
  TWorldFile::Save(*world, Path("w.world"));
  const std::string before = ReadBytes(Path("w.world"));
  std::string document = TWorldJson::Export(*world);
  const std::string link = "[10,\"parts\",[2,3,4]]";
  ASSERT_NE(document.find(link), std::string::npos);
  document.replace(document.find(link), link.size(), "[10,\"parts\",[2,3,9]]");
  WriteBytes(Path("bad.json"), document);

  const TRunResult result = Run({"import", Path("bad.json"), Path("w.world")});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "movraworld: " + Path("bad.json") +
                            ":4: link 10 \"parts\" of object 1: names object "
                            "9, which the document lacks\n");
  EXPECT_EQ(ReadBytes(Path("w.world")), before);
  // No scratch file is left beside it.
  const TRunResult listing = RunProgram({"/bin/ls", dir});
  EXPECT_EQ(Lines(listing.out),
            (std::vector<std::string>{"bad.json", "w.world"}));
}

TEST_F(CommandTest, ImportDoesNotReplaceAFileThatIsNoWorldFile) {
  auto world = NewWorld();
  Build(*world);
  WriteBytes(Path("w.json"), TWorldJson::Export(*world));
  WriteBytes(Path("notes.txt"), "my notes\n");
  const TRunResult result = Run({"import", Path("w.json"), Path("notes.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not replaced"), std::string::npos) << result.err;
  EXPECT_EQ(ReadBytes(Path("notes.txt")), "my notes\n");
}

TEST_F(CommandTest, DiffComparesFilesAndDocuments) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world);
  TWorldFile::Save(*world, Path("a.world"));
  WriteBytes(Path("a.json"), TWorldJson::Export(*world));
  static_cast<TSample*>(world->GetObjectByID(2))->i = 99;
  TWorldFile::Save(*world, Path("b.world"));
  WriteBytes(Path("b.json"), TWorldJson::Export(*world));
  WriteBytes(Path("text.txt"), "not a world\n");

  const std::string change =
      "object 2 \"Derived\": attribute 5 \"i\": 0 -> 99\n";
  struct {
    std::string a, b;
    int status;
    std::string out;
  } cases[] = {
      {"a.world", "a.world", 0, ""},    {"a.world", "a.json", 0, ""},
      {"a.json", "a.world", 0, ""},     {"a.world", "b.world", 1, change},
      {"a.json", "b.world", 1, change}, {"a.world", "b.json", 1, change},
      {"a.json", "b.json", 1, change},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.a + " " + row.b);
    const TRunResult result = Run({"diff", Path(row.a), Path(row.b)});
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
  }
  for (const char* bad : {"missing.world", "text.txt"}) {
    SCOPED_TRACE(bad);
    const TRunResult result = Run({"diff", Path("a.world"), Path(bad)});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  }
}

// A world file kept in git, with the textconv lines of the README: the diff
// of two commits shows the one changed attribute.
TEST_F(CommandTest, GitShowsTheChangedAttributeThroughTextconv) {
  const std::string git = FindInPath("git");
  if (git.empty()) GTEST_SKIP() << "git is not installed";
  const std::string repository = Path("repository");
  ASSERT_EQ(::mkdir(repository.c_str(), 0700), 0);
  TRunOptions options;
  options.directory = repository;
  options.environment = {
      "HOME=" + dir,          "GIT_CONFIG_NOSYSTEM=1",
      "GIT_AUTHOR_NAME=t",    "GIT_AUTHOR_EMAIL=t@example.org",
      "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.org"};
  const auto gitRun = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> all{git};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const TRunResult result = RunProgram(all, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  };
  gitRun({"init", "-q"});
  // The README's lines.
  WriteBytes(repository + "/.gitattributes", "*.world diff=movraworld\n");
  gitRun({"config", "diff.movraworld.textconv",
          std::string(MOVRA_WORLD_INSPECTOR) + " export"});

  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world);
  TWorldFile::Save(*world, repository + "/doc.world");
  gitRun({"add", ".gitattributes", "doc.world"});
  gitRun({"commit", "-q", "-m", "first"});
  static_cast<TSample*>(world->GetObjectByID(4))
      ->WriteString(kString, "renamed");
  TWorldFile::Save(*world, repository + "/doc.world");
  gitRun({"commit", "-q", "-a", "-m", "second"});

  const TRunResult diff =
      gitRun({"diff", "--no-color", "HEAD~1", "HEAD", "--", "doc.world"});
  std::vector<std::string> removed, added;
  for (const std::string& line : Lines(diff.out)) {
    if (line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0) {
      continue;
    }
    if (line[0] == '-') removed.push_back(line.substr(1));
    if (line[0] == '+') added.push_back(line.substr(1));
  }
  ASSERT_EQ(removed.size(), 1u) << diff.out;
  ASSERT_EQ(added.size(), 1u) << diff.out;
  EXPECT_EQ(removed[0].compare(0, 12, "{\"object\":4,"), 0) << removed[0];
  std::string expected = removed[0];
  const std::string old = "[7,\"text\",\"\"]";
  ASSERT_NE(expected.find(old), std::string::npos);
  expected.replace(expected.find(old), old.size(), "[7,\"text\",\"renamed\"]");
  EXPECT_EQ(added[0], expected);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // MOVRA_WORLD_INSPECTOR
