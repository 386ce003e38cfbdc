// The format read and written without any class, and the diff of two
// documents, object by object.
#include <gtest/gtest.h>

#include <World/Json/Diff.h>
#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>

#include <limits>
#include <sstream>
#include <string>

#include "Fixture.h"
#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// ------------------------------------------------------------ the format

// A document read and written again without any class gives its bytes
// back: the parts of the format no host world makes from its own classes.
TEST(JsonFormatTest, ReaderAndWriterGiveTheDocumentBack) {
  std::string wide;
  std::string entries;
  for (int i = 1; i <= 130; ++i) {
    wide += (i == 1 ? "" : ",") + std::string("{\"id\":") + std::to_string(i) +
            ",\"name\":\"a" + std::to_string(i) +
            "\",\"kind\":\"Int\",\"capacity\":0}";
    entries += (i == 1 ? "" : ",") + std::string("[") + std::to_string(i) +
               ",\"a" + std::to_string(i) + "\"," + std::to_string(i - 65) +
               "]";
  }
  const std::string document =
      "{\"format\":\"movraworld\",\"version\":1,\"world\":4,"
      "\"lastObjectID\":9}\n"
      // A kind of the host's own, an attribute known only from data.
      "{\"class\":1,\"name\":\"Odd\",\"parent\":null,\"attributes\":["
      "{\"id\":1,\"name\":\"at\",\"kind\":\"Vector\",\"kindID\":12,"
      "\"capacity\":0},{\"id\":2,\"name\":null,\"kind\":\"Short\","
      "\"capacity\":0},{\"id\":3,\"name\":\"t\",\"kind\":\"String\","
      "\"capacity\":4}],\"relations\":[{\"id\":5,\"name\":\"r\","
      "\"multiplicity\":7,\"association\":\"Composition\","
      "\"declaringClass\":9}],\"backRelations\":[]}\n"
      // More attributes than one byte counts in a state.
      "{\"class\":2,\"name\":\"Wide\",\"parent\":1,\"attributes\":[" +
      wide + "],\"relations\":[],\"backRelations\":[]}\n" +
      // An attribute of another kind than the model's, a text longer than
      // the model's capacity, links under relations the model lacks.
      "{\"object\":1,\"class\":[1,\"Odd\"],\"attributes\":[[2,null,-3],"
      "[3,\"t\",\"longer\"],[4,null,1.5,\"Double\"]],\"links\":[[5,\"r\","
      "[2,2]],[6,null,[]]],\"back\":[[8,null,2]],\"extraOwners\":[[8,null,"
      "3],[8,null,2]]}\n"
      "{\"object\":2,\"class\":[2,\"Wide\"],\"attributes\":[" +
      entries +
      "]}\n"
      // No state at all, live; a class the model lacks; no attributes.
      "{\"object\":3,\"class\":[1,\"Odd\"]}\n"
      "{\"object\":7,\"class\":[8,null],\"forgotten\":true,\"attributes\":[["
      "1,null,\"x\",\"String\"]]}\n"
      "{\"object\":9,\"class\":[2,\"Wide\"],\"attributes\":[]}\n"
      "{\"end\":true}\n";

  TJsonReader reader(document.data(), document.size(), "doc");
  std::ostringstream out;
  TJsonWriter writer(out);
  writer.WriteHead(reader.GetHead());
  TJsonObject object;
  std::size_t objects = 0;
  while (reader.Next(object)) {
    ++objects;
    std::string error;
    ASSERT_TRUE(
        writer.WriteObject(object.id, object.classID, object.forgotten,
                           object.hasState ? object.state.data() : nullptr,
                           object.state.size(), &error))
        << error;
    if (object.id == 2) {
      TObjectState::TContents contents;
      ASSERT_TRUE(TObjectState::Decode(object.state.data(), object.state.size(),
                                       contents));
      EXPECT_EQ(contents.attributes.size(), 130u);
      EXPECT_EQ(contents.attributes.back().integer, 65);
    }
  }
  writer.WriteEnd();
  EXPECT_EQ(objects, 5u);
  EXPECT_EQ(out.str(), document);
  EXPECT_EQ(reader.GetLine(), 9u);
}

TEST(JsonFormatTest, AByteOrderMarkIsPassedOver) {
  const std::string document =
      "\xEF\xBB\xBF{\"format\":\"movraworld\",\"version\":1,\"world\":2,"
      "\"lastObjectID\":0}\n{\"end\":true}\n";
  TJsonReader reader(document.data(), document.size(), "doc");
  EXPECT_EQ(reader.GetHead().worldID, 2u);
  TJsonObject object;
  EXPECT_FALSE(reader.Next(object));
}

TEST(JsonFormatTest, AStateThatIsNotValidIsNotWritten) {
  std::ostringstream out;
  TJsonWriter writer(out);
  writer.WriteHead(TJsonHead());
  const std::string garbage = "S\x01\x01\x05";
  std::string error;
  EXPECT_FALSE(
      writer.WriteObject(1, 1, false, garbage.data(), garbage.size(), &error));
  EXPECT_FALSE(error.empty());
  writer.WriteEnd();
  EXPECT_EQ(out.str(),
            "{\"format\":\"movraworld\",\"version\":1,\"world\":0,"
            "\"lastObjectID\":0}\n{\"end\":true}\n");
}

TEST_F(JsonTest, AKeptStateThatIsNotValidIsExportedAsNone) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Create(*world, 1);
  world->ForgetObject(1);
  const std::string garbage = "not a state";
  keeper.Keep(1, garbage.data(), garbage.size());
  EXPECT_EQ(LineOf(TWorldJson::Export(*world), "{\"object\":1,"),
            "{\"object\":1,\"class\":[1,\"Sample\"],\"forgotten\":true}");
}

// ---------------------------------------------------------------- the diff

std::string DiffOf(const std::string& before, const std::string& after,
                   std::size_t* count = nullptr) {
  TJsonReader a(before.data(), before.size(), "a");
  TJsonReader b(after.data(), after.size(), "b");
  std::ostringstream out;
  const std::size_t lines = TWorldDiff::Compare(a, b, out);
  if (count != nullptr) *count = lines;
  return out.str();
}

TEST_F(JsonTest, DiffOfTheSameWorldIsEmpty) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string document = TWorldJson::Export(*world);
  std::size_t count = 99;
  EXPECT_EQ(DiffOf(document, document, &count), "");
  EXPECT_EQ(count, 0u);
}

TEST_F(JsonTest, DiffShowsEachChangeInIDOrder) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  const std::string before = TWorldJson::Export(*world);

  auto& whole = static_cast<TSample&>(*world->GetObjectByID(1));
  whole.WriteString(kString, "the whole, renamed");
  whole.d = std::numeric_limits<double>::infinity();
  // Object 2 loses both owners under parts: its back link and the record
  // of its extra owner go.
  ASSERT_TRUE(whole.Unrelate(kParts, 2));
  ASSERT_TRUE(world->GetObjectByID(3)->Unrelate(kParts));
  world->RecallObject(4);
  world->DeleteObject(4);
  TSample& added = Create(*world, 2);
  ASSERT_TRUE(whole.Relate(kParts, added.GetID()));
  const std::string after = TWorldJson::Export(*world);

  std::size_t count = 0;
  const std::string diff = DiffOf(before, after, &count);
  EXPECT_EQ(diff,
            "world: ID counter 5 -> 6\n"
            "object 1 \"Sample\": attribute 1 \"d\": 0.1 -> \"Infinity\"\n"
            "object 1 \"Sample\": attribute 7 \"text\": \"the whole\" -> "
            "\"the whole, renamed\"\n"
            "object 1 \"Sample\": link 10 \"parts\": removed 2\n"
            "object 1 \"Sample\": link 10 \"parts\": removed 4\n"
            "object 1 \"Sample\": link 10 \"parts\": added 6\n"
            "object 1 \"Sample\": link 11 \"buddy\": removed 4\n"
            "object 2 \"Derived\": back link 10 \"whole\": removed (was 3)\n"
            "object 2 \"Derived\": extra owner 10 \"whole\": removed 1\n"
            "object 3 \"Sample\": link 10 \"parts\": removed 2\n"
            "object 4 \"Derived\": removed (forgotten)\n"
            "object 6 \"Derived\": added (live)\n")
      << diff;
  EXPECT_EQ(count, 12u);
}

TEST_F(JsonTest, DiffShowsModelChanges) {
  auto world = NewWorld();
  Create(*world, 1);
  const std::string before = TWorldJson::Export(*world);
  std::string after = before;
  Replace(after,
          "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":32}",
          "{\"id\":7,\"name\":\"title\",\"kind\":\"String\",\"capacity\":64}");
  Replace(after, "[7,\"text\",", "[7,\"title\",");
  EXPECT_EQ(DiffOf(before, after),
            "class 1 \"Sample\": attribute 7: \"text\", String, capacity 32 "
            "-> \"title\", String, capacity 64\n");
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
