// A document read into a world of its own model (TWorldJson::ReadModel), with
// no class of the host's: export, import into the document's own model and
// export give the same bytes; host model, document, own model, world file and
// host model again give the same world; texts of unknown capacity measured;
// models no classes can be made of refused with their line and field.
#include <gtest/gtest.h>

#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Model.h>
#include <World/Store/Store.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Fixture.h"
#include "common/Digest.h"
#include "common/FileRows.h"
#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// An attribute entry of a state: attribute 50, an Int, 42.
const char kUnknownEntry[] = {'\x32', '\x04', '\x2a', '\x00', '\x00', '\x00'};

TEST_F(JsonTest, TheDocumentsOwnModelImportsAndExportsTheSameBytes) {
  auto world = NewWorld(12);
  TObjectKeeper keeper(*world);
  Build(*world, keeper);
  // Data no class names, kept beside a live object.
  keeper.KeepUnknown(1, kUnknownEntry, sizeof kUnknownEntry);
  world->RaiseLastObjectID(30);
  const std::string document = TWorldJson::Export(*world);
  ASSERT_NE(document.find("{\"id\":50,\"name\":null,\"kind\":\"Int\""),
            std::string::npos);

  // The model: the document's classes, parents and relations, no more.
  const std::unique_ptr<TWorldModel> model =
      TWorldJson::ReadModel(document.data(), document.size(), "doc.json");
  EXPECT_EQ(model->GetPath(), "doc.json");
  EXPECT_EQ(model->GetWorldID(), 12u);
  EXPECT_EQ(model->GetLastObjectID(), 30u);
  EXPECT_EQ(model->GetClasses().size(), 2u);
  const TDynamicClass* sample = model->FindClass(1);
  const TDynamicClass* derivedClass = model->FindClass(2);
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(derivedClass, nullptr);
  EXPECT_EQ(derivedClass->GetName(), "Derived");
  EXPECT_EQ(derivedClass->GetParentClass(), sample);
  EXPECT_EQ(sample->GetAttribute(kString).GetCapacity(), 32u);
  EXPECT_EQ(derivedClass->GetAttribute(kWide).GetCapacity(), 16u);
  EXPECT_EQ(sample->GetAllAttributes().count(50), 0u);
  EXPECT_EQ(&derivedClass->GetRelation(kParts).GetClass(), sample);
  EXPECT_TRUE(derivedClass->GetBackRelation(kBuddy).IsMany());

  std::unique_ptr<TWorld> own(model->InstantiateWorld(model->GetWorldID()));
  TObjectKeeper ownKeeper(*own);
  const TWorldFileReport report = TWorldJson::Import(
      *own, document.data(), document.size(), "doc.json", &ownKeeper);
  // Only the attribute without a name differs: data no class declares.
  ASSERT_EQ(report.classes.size(), 1u) << report.ToString();
  EXPECT_EQ(report.classes[0].classID, 1u);
  EXPECT_EQ(report.classes[0].unknownAttributes, std::vector<unsigned int>{50});
  EXPECT_EQ(report.classes[0].droppedValues, 0u);
  EXPECT_NE(dynamic_cast<TDynamicObject*>(own->GetObjectByID(2)), nullptr);
  EXPECT_EQ(DigestByDescriptors(*own, ownKeeper),
            DigestByDescriptors(*world, keeper));
  EXPECT_EQ(TWorldJson::Export(*own), document);

  // Saved from the document's own model and loaded into the host's: the
  // world it was exported from, and the rows its own save writes.
  const std::string image = TWorldFile::SaveImage(*own);
  EXPECT_EQ(RowsOfImage(image), RowsOfImage(TWorldFile::SaveImage(*world)));
  auto back = NewWorld(12);
  TObjectKeeper backKeeper(*back);
  const TWorldFileReport loaded =
      TWorldFile::LoadImage(*back, image.data(), image.size(), "(image)");
  ASSERT_EQ(loaded.classes.size(), 1u) << loaded.ToString();
  EXPECT_EQ(loaded.classes[0].unknownAttributes, std::vector<unsigned int>{50});
  EXPECT_EQ(Digest(*back, &backKeeper), Digest(*world, &keeper));
  EXPECT_EQ(DigestByDescriptors(*back, backKeeper),
            DigestByDescriptors(*world, keeper));
  EXPECT_EQ(TWorldJson::Export(*back), document);
  // The forgotten object comes back whole in the host's model.
  ASSERT_NE(back->RecallObject(4), nullptr);
  EXPECT_EQ(static_cast<TSample*>(back->GetObjectByID(4))->i, 77);
}

// What no host's world makes: a kind of the host's own, attributes known only
// from data (one that only the model names), a relation declared by a class
// the document lacks, a class without objects, an object of no state.
TEST(JsonOwnModelTest, UnusualModelsComeBackByteForByte) {
  const std::string document =
      "{\"format\":\"movraworld\",\"version\":1,\"world\":3,"
      "\"lastObjectID\":9}\n"
      "{\"class\":1,\"name\":\"Odd\",\"parent\":null,\"attributes\":["
      "{\"id\":1,\"name\":\"at\",\"kind\":\"Vector\",\"kindID\":12,"
      "\"capacity\":0},{\"id\":2,\"name\":null,\"kind\":\"Short\","
      "\"capacity\":0},{\"id\":3,\"name\":\"t\",\"kind\":\"String\","
      "\"capacity\":4}],\"relations\":[{\"id\":5,\"name\":\"r\","
      "\"multiplicity\":\"Many\",\"association\":\"Composition\","
      "\"declaringClass\":9}],\"backRelations\":[{\"id\":5,\"name\":\"r\","
      "\"multiplicity\":\"Many\",\"association\":\"Composition\","
      "\"declaringClass\":9}]}\n"
      "{\"class\":4,\"name\":\"Empty\",\"parent\":1,\"attributes\":["
      "{\"id\":1,\"name\":\"at\",\"kind\":\"Vector\",\"kindID\":12,"
      "\"capacity\":0},{\"id\":3,\"name\":\"t\",\"kind\":\"String\","
      "\"capacity\":4},{\"id\":6,\"name\":\"w\",\"kind\":\"WString\","
      "\"capacity\":3}],\"relations\":[],\"backRelations\":[]}\n"
      "{\"object\":1,\"class\":[1,\"Odd\"],\"attributes\":[[2,null,-3],"
      "[3,\"t\",\"abc\"]],\"links\":[[5,\"r\",[2,7]]]}\n"
      "{\"object\":2,\"class\":[1,\"Odd\"],\"attributes\":[[3,\"t\",\"\"]],"
      "\"links\":[[5,\"r\",[]]],\"back\":[[5,\"r\",1]]}\n"
      "{\"object\":7,\"class\":[1,\"Odd\"],\"forgotten\":true,\"attributes\":["
      "[2,null,5],[3,\"t\",\"x\"]],\"back\":[[5,\"r\",1]]}\n"
      "{\"object\":8,\"class\":[1,\"Odd\"],\"forgotten\":true}\n"
      "{\"end\":true}\n";
  const std::unique_ptr<TWorldModel> model =
      TWorldJson::ReadModel(document.data(), document.size(), "odd");
  const TDynamicClass& odd = *model->FindClass(1);
  EXPECT_EQ(odd.GetAttribute(1).GetTypeID(), 12u);
  EXPECT_EQ(odd.GetAttribute(1).GetType().GetName(), "Vector");
  EXPECT_EQ(odd.GetRelation(5).GetClass().GetID(), 9u);
  EXPECT_EQ(model->FindClass(9), nullptr);
  EXPECT_EQ(model->FindClass(4)->GetParentClass(), &odd);

  std::unique_ptr<TWorld> world(model->InstantiateWorld(model->GetWorldID()));
  TObjectKeeper keeper(*world);
  TWorldJson::Import(*world, document.data(), document.size(), "odd");
  EXPECT_STREQ(world->GetObjectByID(1)->ReadString(3), "abc");
  EXPECT_TRUE(world->GetObjectByID(1)->HasRelatedObject(5, 7));
  EXPECT_EQ(TWorldJson::Export(*world), document);
}

// A text of unknown capacity (a member defined from a raw member pointer)
// gets the capacity its longest text in the document needs, in the states of
// its class and of the classes that inherit it, forgotten ones among them;
// the export then gives that capacity.
TEST_F(JsonTest, TextsOfUnknownCapacityGetWhatTheirLongestNeeds) {
  auto world = NewWorld();
  TObjectKeeper keeper(*world);
  Create(*world, 1).WriteString(kString, "abc");
  Create(*world, 2).WriteString(kString, "a longer one");  // 12 characters
  Create(*world, 2).WriteString(kString, "the longest of all");  // 18
  world->ForgetObject(3);
  std::string document = TWorldJson::Export(*world);
  const std::string known =
      "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":32}";
  const std::string unknown =
      "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":0}";
  Replace(document, known, unknown);
  Replace(document, known, unknown);
  ASSERT_EQ(document.find(known), std::string::npos);

  std::istringstream stream(document);
  const std::unique_ptr<TWorldModel> fromStream =
      TWorldJson::ReadModel(stream, "doc");
  const std::unique_ptr<TWorldModel> model =
      TWorldJson::ReadModel(document.data(), document.size(), "doc");
  for (const TWorldModel* read : {fromStream.get(), model.get()}) {
    EXPECT_EQ(read->FindClass(1)->GetAttribute(kString).GetCapacity(), 19u);
    EXPECT_EQ(read->FindClass(2)->GetAttribute(kString).GetCapacity(), 19u);
    // Untouched: the wide text's capacity was known.
    EXPECT_EQ(read->FindClass(2)->GetAttribute(kWide).GetCapacity(), 16u);
  }

  std::unique_ptr<TWorld> own(model->InstantiateWorld(1));
  TObjectKeeper ownKeeper(*own);
  TWorldJson::Import(*own, document.data(), document.size(), "doc");
  EXPECT_STREQ(own->GetObjectByID(2)->ReadString(kString), "a longer one");
  EXPECT_STREQ(own->RecallObject(3)->ReadString(kString), "the longest of all");
  own->ForgetObject(3);
  std::string expected = document;
  const std::string measured =
      "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":19}";
  Replace(expected, unknown, measured);
  Replace(expected, unknown, measured);
  EXPECT_EQ(TWorldJson::Export(*own), expected);

  // Without a text in any state, a text holds the empty one only.
  auto empty = NewWorld();
  Create(*empty, 1);
  std::string bare = TWorldJson::Export(*empty);
  Replace(bare, known, unknown);
  EXPECT_EQ(TWorldJson::ReadModel(bare.data(), bare.size(), "bare")
                ->FindClass(1)
                ->GetAttribute(kString)
                .GetCapacity(),
            1u);
}

struct TModelFault {
  const char* name;
  const char* from;
  const char* to;
  // A second change, of an object line, or null.
  const char* objectFrom;
  const char* objectTo;
  std::size_t line;
  const char* field;
  const char* detail;
};

// The document of the fixture's two classes (lines 2 and 3) and one object of
// each: models no classes can be made of, refused with the class line.
const TModelFault kModelFaults[] = {
    {"ParentNotDescribed", "\"name\":\"Derived\",\"parent\":1",
     "\"name\":\"Derived\",\"parent\":5", nullptr, nullptr, 3,
     "class 2, parent", "names the parent 5"},
    {"ParentsInACycle", "\"name\":\"Sample\",\"parent\":null",
     "\"name\":\"Sample\",\"parent\":2", nullptr, nullptr, 2, "class 1, parent",
     "a cycle"},
    {"TextTooLargeToLayOut",
     "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":32}",
     "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":"
     "2000000000}",
     nullptr, nullptr, 2, "class 1, attribute 7", "cannot be laid out"},
    {"InvalidMultiplicity", "\"multiplicity\":\"Many\"", "\"multiplicity\":7",
     nullptr, nullptr, 2, "class 1, relation 10", "invalid multiplicity"},
    {"InvalidBackAssociation",
     "\"name\":\"buddyOf\",\"multiplicity\":\"Many\",\"association\":"
     "\"Aggregation\"",
     "\"name\":\"buddyOf\",\"multiplicity\":\"Many\",\"association\":2",
     nullptr, nullptr, 2, "class 1, back relation 11",
     "invalid multiplicity or association"},
    // The objects are read when a text's capacity is measured: their faults
    // are the model's.
    {"AnObjectLineWhileMeasuring",
     "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":32}",
     "{\"id\":7,\"name\":\"text\",\"kind\":\"String\",\"capacity\":0}",
     "[5,\"i\",0]", "[5,\"i\",\"0\"]", 4, "attribute 5 \"i\" of object 1",
     "not Int"},
};

class JsonModelFaultTest : public JsonTest,
                           public testing::WithParamInterface<TModelFault> {};

TEST_P(JsonModelFaultTest, NamesTheClassLineAndThePart) {
  const TModelFault& fault = GetParam();
  auto world = NewWorld();
  Create(*world, 1);
  Create(*world, 2);
  std::string document = TWorldJson::Export(*world);
  Replace(document, fault.from, fault.to);
  if (fault.objectFrom != nullptr) {
    Replace(document, fault.objectFrom, fault.objectTo);
  }
  try {
    TWorldJson::ReadModel(document.data(), document.size(), "doc.json");
    ADD_FAILURE() << "a model of:\n" << document;
  } catch (const TJsonError& e) {
    EXPECT_EQ(e.GetName(), "doc.json");
    EXPECT_EQ(e.GetLine(), fault.line) << e.what();
    EXPECT_EQ(e.GetField(), fault.field) << e.what();
    EXPECT_NE(e.GetDetail().find(fault.detail), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, JsonModelFaultTest,
                         testing::ValuesIn(kModelFaults),
                         [](const testing::TestParamInfo<TModelFault>& param) {
                           return std::string(param.param.name);
                         });

// The store's maker of models, given a schema that is no model and no
// refusal of the caller's, names the source as a corrupt one.
TEST(JsonOwnModelTest, SchemasThatAreNoModelAreCorrupt) {
  TFileSchema schema;
  schema.classes[1].name = "Orphan";
  schema.classes[1].hasParent = true;
  schema.classes[1].parentID = 4;
  try {
    TWorldModel::FromSchema(schema, 1, 0, "described");
    ADD_FAILURE();
  } catch (const TWorldFileError& e) {
    EXPECT_EQ(e.GetCause(), TWorldFileError::Corrupt);
    EXPECT_EQ(e.GetPath(), "described");
    EXPECT_NE(e.GetDetail().find("names the parent 4"), std::string::npos);
  }
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
