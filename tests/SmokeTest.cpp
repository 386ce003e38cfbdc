/*
 * Runs one object pair through a small world, from creation to deletion, and compares the recorded
 * events with an exact sequence. Objects 1 and 2 are created, written to and related, then 2 is
 * forgotten before 1 is deleted. Order matters throughout, since the log is compared as a whole.
 */
#include <gtest/gtest.h>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

TEST(SmokeTest, EndToEnd) {
  TSampleMetaWorld meta;
  TSampleClass a(1, "A");
  TSampleClass b(2, "B", a);
  a.AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
  TSampleClass b2(3, "B2", a);
  b2.AddBackRelation(1, "parts", TRelation::Many, TRelation::Composition);
  meta.AddClass(a);
  meta.AddClass(b2);
  TWorld world(1, meta);
  std::vector<std::string> log;
  TRecorder rec(log);
  world.AddObserver(rec);
  TObject* x = world.CreateObject(1);
  TObject* y = world.CreateObject(3);
  ASSERT_TRUE(x && y);
  x->AddObserver(rec);
  x->WriteFloat(kFloat, 2.5f);
  // Writing the value already held adds no event, so the log has a single write entry.
  x->WriteFloat(kFloat, 2.5f);
  EXPECT_EQ(x->ReadFloat(kFloat), 2.5f);
  EXPECT_TRUE(x->Relate(1, y->GetID()));
  world.ForgetObject(2);
  // Object 2 is recalled so that the link can be undone, then forgotten again, before object 1
  // goes.
  world.DeleteObject(1);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  std::vector<std::string> expected{"obs create 1",
                                    "obs create 2",
                                    "obs write 1 attr=2",
                                    "obs relate 1->2 rel=1",
                                    "obs forget 2",
                                    "obs recall 2",
                                    "obs unrelate 1->2 rel=1",
                                    "obs forget 2",
                                    "obs delete 1"};
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
