// Undo and redo: random sequences of every observed change come back exactly
// (every object's captured state and the set of object IDs that exist),
// steps nest and roll back, writes merge, limits drop whole oldest steps,
// the clean mark and the labels follow undo and redo, and a deleted
// composition tree returns under its IDs with every link in its place.
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Allocation.h"
#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace {

// ------------------------------------------------------------------ model
// A document: a book composes chapters, a chapter composes notes and points
// at one note it features, notes compose notes, and tags list notes without
// owning them (several tags may list one note).
enum : unsigned int { kBook = 1, kChapter = 2, kNote = 3, kTag = 4 };
// Each number names both ends of a link: the owner class declares it with AddRelation and the
// target class with AddBackRelation, so both calls in TModel must pass the same ID.
enum : unsigned int {
  kChapters = 1,  // book -> chapter, Many composition
  kNotes = 2,     // chapter -> note, Many composition
  kFeature = 3,   // chapter -> note, One aggregation
  kTagged = 4,    // tag -> note, Many aggregation
  kChildren = 5,  // note -> note, Many composition (declared both ways)
};
// Short names for the attribute IDs the sample object declares, so the tests address an attribute
// the same way on all four kinds.
enum : unsigned int {
  kD = Testing::kDouble,
  kF = Testing::kFloat,
  kL = Testing::kLong,
  kS = Testing::kShort,
  kI = Testing::kInt,
  kC = Testing::kChar,
  kTitle = Testing::kString,
  kWide = Testing::kWide,
  kWhen = Testing::kDate,
};
// The method's ID: AddMethod registers Bump under it and Execute(kBump, {}) looks it up, so the
// two must agree.
enum : unsigned int { kBump = 2 };

// The sample object of every kind, with a method whose writes make one
// change.
class TEntry : public Testing::TSample {
 public:
  using TSample::TSample;
  // Goes through ReadInt/WriteInt and ReadFloat/WriteFloat instead of the fields, so that the
  // history hears both writes. On a fresh object it leaves 1 and 0.5, and one Execute of it has to
  // undo as a single step.
  void Bump(const std::vector<const void*>&) {
    WriteInt(kI, ReadInt(kI) + 1);
    WriteFloat(kF, ReadFloat(kF) + 0.5f);
  }
};

// Describes one kind of sample object. All four kinds share this class and differ only in ID, name
// and the relations TModel adds, so every object a model's world creates is a TEntry.
class TEntryClass : public Testing::TSampleClass {
 public:
  TEntryClass(unsigned int classID, const char* className)
      : TSampleClass(classID, className) {
    AddMethod(kBump, "Bump", MethodCallback(&TEntry::Bump));
  }
  // This is what makes the cast in Entry() valid: whatever the class ID, the object built here is
  // a TEntry.
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TEntry(world, objectID, *this);
  }
};

// Wires the four classes into one meta world. The class members are constructed before the
// constructor body runs, so the body can add relations to them and then register them by
// reference.
struct TModel : TMetaWorld {
  TModel()
      : book(kBook, "Book"),
        chapter(kChapter, "Chapter"),
        note(kNote, "Note"),
        tag(kTag, "Tag") {
    book.AddRelation(kChapters, "chapters", TRelation::Many,
                     TRelation::Composition);
    chapter.AddBackRelation(kChapters, "book", TRelation::One,
                            TRelation::Composition);
    chapter.AddRelation(kNotes, "notes", TRelation::Many,
                        TRelation::Composition);
    chapter.AddRelation(kFeature, "feature", TRelation::One,
                        TRelation::Aggregation);
    note.AddBackRelation(kNotes, "chapter", TRelation::One,
                         TRelation::Composition);
    // A back relation of cardinality One: a note records a single chapter that features it, while
    // the tags below are declared Many because several tags may list one note.
    note.AddBackRelation(kFeature, "featured", TRelation::One,
                         TRelation::Aggregation);
    note.AddBackRelation(kTagged, "tags", TRelation::Many,
                         TRelation::Aggregation);
    // The note class is owner and target of this relation at once, which lets notes form trees of
    // any depth; the deletion tests use it to get parts of parts.
    note.AddRelation(kChildren, "children", TRelation::Many,
                     TRelation::Composition);
    note.AddBackRelation(kChildren, "parent", TRelation::One,
                         TRelation::Composition);
    tag.AddRelation(kTagged, "tagged", TRelation::Many, TRelation::Aggregation);
    AddClass(book);
    AddClass(chapter);
    AddClass(note);
    AddClass(tag);
  }
  // Returns a new world that the caller owns; TFixture and the tests put it straight into a
  // unique_ptr.
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
  TEntryClass book, chapter, note, tag;
};

// Built on the first call and kept until the program ends, so the worlds of all tests can refer to
// one model that outlives them.
const TModel& Model() {
  static const TModel model;
  return model;
}

// An unchecked downcast, valid because TEntryClass::InstantiateObject makes only TEntry objects.
// The pointer must not be null, so a lookup by ID has to refer to a live object.
TEntry& Entry(TObject* object) { return *static_cast<TEntry*>(object); }

// Every object ID that exists, live or forgotten, with its state: captured
// from a live object, as kept for a forgotten one.
using TSnapshot = std::map<unsigned int, std::string>;

// Maps each existing ID to its state, so comparing two snapshots with == checks both which objects
// exist and what each one holds. A missing, an extra or a changed object makes them differ.
TSnapshot Snapshot(TWorld& world, const TObjectKeeper& keeper) {
  TSnapshot snapshot;
  for (const auto& entry : world.GetAllObjects()) {
    TObjectState::Capture(*entry.second, snapshot[entry.first]);
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string& state = snapshot[entry.first];
    if (keeper.Find(entry.first, data, size)) {
      // Copied by size, so zero bytes inside the state survive. The kept bytes have to equal what
      // Capture gives for the live object: tests take a snapshot while an object is live and
      // compare it with one taken after it was forgotten.
      state.assign(data, size);
    } else {
      // An object without a kept state still gets an entry, so its ID counts in the comparison.
      state = "forgotten, nothing kept";
    }
  }
  return snapshot;
}

// A world with a keeper and a history, in the order the history asks for.
struct TFixture {
  // Members are built in the order they are declared below, not in the order written here: world
  // first, since the other two take a reference to it. They are destroyed in reverse, so history
  // and keeper go while the world still exists.
  TFixture()
      : world(Model().InstantiateWorld(1)), keeper(*world), history(*world) {}
  std::unique_ptr<TWorld> world;
  TObjectKeeper keeper;
  THistory history;

  // The reference is good only while the object stays live. Undoing a deletion creates the object
  // anew, so tests that delete or forget save the ID first and look the object up again.
  TEntry& Make(unsigned int classID) {
    return Entry(world->CreateObject(classID));
  }
  TSnapshot Now() { return Snapshot(*world, keeper); }
};

// --------------------------------------------------------- random sequences

class TRandomEditor {
 public:
  // The seed fixes the sequence for a given build, so a failing seed can be run again. Another
  // compiler or standard library may produce a different sequence, because
  // uniform_int_distribution and the evaluation order of call arguments are left to the
  // implementation.
  TRandomEditor(TFixture& fixture, unsigned int seed)
      : f(fixture), random(seed) {}

  // Draws evenly from 0 to n - 1, so Below(4) gives 0, 1, 2 or 3. n must be at least 1: with 0 the
  // unsigned n - 1 would wrap to the largest value. Callers that pass a container's size check for
  // empty first.
  unsigned int Below(unsigned int n) {
    return std::uniform_int_distribution<unsigned int>(0, n - 1)(random);
  }

  // Any ID that exists, live or forgotten; 0 when none does.
  unsigned int AnyID() {
    std::vector<unsigned int> ids;
    for (const auto& entry : f.world->GetAllObjects()) {
      ids.push_back(entry.first);
    }
    for (const auto& entry : f.world->GetForgottenObjects()) {
      ids.push_back(entry.first);
    }
    return ids.empty() ? 0 : ids[Below(static_cast<unsigned int>(ids.size()))];
  }
  // Returns null when no object is live, even if forgotten ones exist; Change() then falls back to
  // creating one.
  TObject* AnyLive() {
    const auto& objects = f.world->GetAllObjects();
    if (objects.empty()) return nullptr;
    auto it = objects.begin();
    std::advance(it, Below(static_cast<unsigned int>(objects.size())));
    return it->second;
  }

  // Writes one random attribute. The value ranges are small on purpose of the sequence: repeated
  // writes often store a value the attribute already holds or held earlier.
  void Write(TObject& object) {
    switch (Below(9)) {
      case 0:
        // Gives 0, 0.25, 0.5 or 0.75, which binary floating point holds exactly.
        object.WriteDouble(kD, Below(4) * 0.25);
        break;
      case 1:
        object.WriteFloat(kF, static_cast<float>(Below(4)));
        break;
      case 2:
        object.WriteLong(kL, static_cast<long>(Below(4)) - 2);
        break;
      case 3:
        object.WriteShort(kS, static_cast<short>(Below(4)));
        break;
      case 4:
        object.WriteInt(kI, static_cast<int>(Below(4)));
        break;
      case 5:
        object.WriteChar(kC, static_cast<char>('a' + Below(3)));
        break;
      case 6: {
        // Includes the empty string and texts of different lengths, so a replaced title may
        // shrink, grow or vanish.
        static const char* const titles[] = {"", "intro", "a longer title",
                                             "x"};
        object.WriteString(kTitle, titles[Below(4)]);
        break;
      }
      case 7: {
        // The first unit is 0x400 to 0x402 and the second is 0 or 65, so the text has one or two
        // units. The trailing zeros terminate it in both cases.
        unsigned short wide[4] = {static_cast<unsigned short>(0x400 + Below(3)),
                                  static_cast<unsigned short>(Below(2) * 65), 0,
                                  0};
        object.WriteWideString(kWide, wide);
        break;
      }
      case 8: {
        // Zeroed first, so the fields not set below have a fixed value. tm_year counts from 1900,
        // so 100 to 102 stand for 2000 to 2002, and days 1 to 28 exist in every month.
        struct tm when = {};
        when.tm_year = 100 + static_cast<int>(Below(3));
        when.tm_mday = 1 + static_cast<int>(Below(28));
        when.tm_isdst = static_cast<int>(Below(2));
        object.WriteDateTime(kWhen, when);
        break;
      }
    }
  }

  // One random change (or a forget, a recall: not changes).
  void Change() {
    static const unsigned int relations[] = {kChapters, kNotes, kFeature,
                                             kTagged, kChildren};
    TObject* object = AnyLive();
    // Twenty equal outcomes share out the operations: 0-2 create, 3-7 write, 8-11 relate, 12-13
    // unrelate one target, 14 unrelate a whole relation, 15 delete, 16 forget, 17 recall, 18
    // execute, 19 write twice. With no live object the roll is ignored and an object is created.
    const unsigned int roll = Below(20);
    if (object == nullptr || roll < 3) {
      // The class IDs run from 1 to 4 without a gap, so this hits each kind.
      const unsigned int cls = 1 + Below(4);
      // One creation in three picks its own ID, from 1 to the last ID plus 3. With a last ID of 10
      // that is 1 to 13: an ID in use, one that was freed, or one ahead of the counter.
      if (Below(3) == 0) {
        // A chosen ID, which may be one a deletion freed.
        f.world->CreateObject(cls, 1 + Below(f.world->GetLastObjectID() + 3));
      } else {
        f.world->CreateObject(cls);
      }
      return;
    }
    if (roll < 8) {
      Write(*object);
    } else if (roll < 12) {
      // The relation is drawn without regard to the object's class, so a tag may be asked for a
      // chapters link. The results are ignored here; what counts is that whatever did happen can
      // be undone. AnyID() cannot return 0 at this point, since at least one live object exists.
      object->Relate(relations[Below(5)], AnyID());
    } else if (roll < 14) {
      object->Unrelate(relations[Below(5)], AnyID());
    } else if (roll < 15) {
      object->Unrelate(relations[Below(5)]);
    } else if (roll < 16) {
      // The pointer must not be used after this call or after the ForgetObject below, which is why
      // each branch does only one such thing.
      f.world->DeleteObject(object->GetID());
    } else if (roll < 17) {
      f.world->ForgetObject(object->GetID());
    } else if (roll < 18) {
      if (!f.world->GetForgottenObjects().empty()) {
        auto it = f.world->GetForgottenObjects().begin();
        std::advance(it, Below(static_cast<unsigned int>(
                             f.world->GetForgottenObjects().size())));
        f.world->RecallObject(it->first);
      }
    } else if (roll < 19) {
      object->Execute(kBump, {});
    } else {
      // The two writes may hit the same attribute. Inside an open step that exercises keeping only
      // the first old value.
      Write(*object);
      Write(*object);
    }
  }

  // A run of changes: loose, in a step, in nested steps, or in a guard that
  // may end by an exception.
  void Run(int changes) {
    // Each round does 1 to 4 changes and subtracts them first, so the total can overshoot: with 1
    // change left and a count of 4, all 4 still run.
    while (changes > 0) {
      // 0 and 1 make loose changes, 2 and 3 open a step, 4 is a guard that ends normally and 5 a
      // guard left by an exception.
      const unsigned int how = Below(6);
      const int count = 1 + static_cast<int>(Below(4));
      changes -= count;
      if (how < 2) {
        for (int k = 0; k < count; ++k) Change();
      } else if (how < 4) {
        f.history.BeginStep("step");
        for (int k = 0; k < count; ++k) {
          if (Below(4) == 0) {
            f.history.BeginStep("inner");
            Change();
            f.history.EndStep();
          } else {
            Change();
          }
        }
        f.history.EndStep();
      } else {
        const TSnapshot before = f.Now();
        const bool fail = how == 5;
        try {
          // The guard lives inside the try block, so unwinding destroys it, and thereby rolls the
          // step back, before the catch body takes its snapshot. Declared outside the try, it
          // would still be open at the comparison.
          THistory::TStepGuard guard(f.history, "guarded");
          for (int k = 0; k < count; ++k) Change();
          if (fail) throw std::runtime_error("abandoned");
        } catch (const std::runtime_error&) {
          // A failed ASSERT only returns from Run(), so the calling test has to check
          // HasFatalFailure() itself.
          ASSERT_EQ(before, f.Now()) << "a rolled-back guard left changes";
        }
      }
      // Reached with no step open, since each branch above has closed its own; undo is not
      // available inside a step. Asking for more undos than there are steps is fine here, as the
      // results are ignored.
      if (Below(8) == 0) {
        // Some undo and redo in between; a change after them drops the rest.
        const unsigned int undos = Below(3);
        for (unsigned int k = 0; k < undos; ++k) f.history.Undo();
        if (Below(2) == 0) f.history.Redo();
      }
    }
  }

 private:
  TFixture& f;
  std::mt19937 random;
};

TEST(HistoryTest, RandomSequencesUndoToTheStartAndRedoToTheEnd) {
#ifdef MOVRA_WORLD_MEMCHECK
  const unsigned int seeds = 12;
#else
  const unsigned int seeds = 150;
#endif
  for (unsigned int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TFixture f;
    TRandomEditor editor(f, seed);
    // A world that holds something before the history has anything.
    for (int k = 0; k < 12; ++k) editor.Change();
    // Makes the present state the bottom of the history, so undoing everything has to stop exactly
    // at the snapshot taken next.
    f.history.Clear();
    const TSnapshot start = f.Now();

    editor.Run(60);
    // Run() returns normally even after a fatal failure, so without this check the test would go
    // on with a broken sequence.
    if (::testing::Test::HasFatalFailure()) return;
    const TSnapshot end = f.Now();
    // The sequence may end with steps that could be redone.
    const std::size_t steps = f.history.GetUndoCount();
    // Steps already undone when the run ended. They lie beyond the end snapshot, so they must be
    // counted apart from the undoable ones.
    const std::size_t ahead = f.history.GetRedoCount();

    while (f.history.Undo()) {
    }
    ASSERT_EQ(start, f.Now());
    // At the bottom both groups can be redone: 20 undoable steps with 2 ahead of them make 22.
    // Redoing only the first 20 must then reach the end snapshot and leave the 2 in place.
    EXPECT_EQ(steps + ahead, f.history.GetRedoCount());
    for (std::size_t k = 0; k < steps; ++k) ASSERT_TRUE(f.history.Redo());
    ASSERT_EQ(end, f.Now());
    EXPECT_EQ(ahead, f.history.GetRedoCount());
  }
}

// ------------------------------------------------------------------ writes

TEST(HistoryTest, WritesOfEveryKindUndoAndRedo) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  const TSnapshot start = f.Now();
  struct tm when = {};
  when.tm_year = 124;
  when.tm_yday = 9;
  const unsigned short wide[] = {0x44, 0x4F5, 0};
  e.WriteDouble(kD, 1.5);
  e.WriteFloat(kF, -2.0f);
  e.WriteLong(kL, -7);
  e.WriteShort(kS, 300);
  e.WriteInt(kI, 1 << 20);
  e.WriteChar(kC, 'q');
  e.WriteString(kTitle, "Chapter one");
  e.WriteWideString(kWide, wide);
  e.WriteDateTime(kWhen, when);
  const TSnapshot end = f.Now();
  // No step is open, so each of the nine writes is a step of its own, and the label names the
  // attribute written last.
  EXPECT_EQ(9u, f.history.GetUndoCount());
  EXPECT_EQ("Write when", f.history.GetUndoLabel());
  while (f.history.Undo()) {
  }
  EXPECT_EQ(start, f.Now());
  // Undoing a write changes the object in place, so the reference taken before is still good and
  // its fields can be read directly.
  EXPECT_EQ(0.0, e.d);
  EXPECT_STREQ("", e.text);
  while (f.history.Redo()) {
  }
  EXPECT_EQ(end, f.Now());
  EXPECT_STREQ("Chapter one", e.text);
}

// Values come back bit for bit, also where the value kinds' equality takes
// two values for one (-0.0 and +0.0).
TEST(HistoryTest, UndoPutsBackTheBitsOfEachValue) {
  const double nan = std::nan("0x5A5");
  struct {
    const char* name;
    std::function<void(TEntry&)> held;    // what the attribute holds first
    std::function<void(TEntry&)> change;  // one step of writes
    std::function<std::uint64_t(const TEntry&)> bits;
  } cases[] = {
      {"double -0.0 under +0.0", [](TEntry& e) { e.d = -0.0; },
       [](TEntry& e) {
         e.WriteDouble(kD, 5.0);
         e.WriteDouble(kD, 0.0);
       },
       [](const TEntry& e) {
         std::uint64_t b = 0;
         std::memcpy(&b, &e.d, 8);
         return b;
       }},
      {"float -0.0 under +0.0", [](TEntry& e) { e.f = -0.0f; },
       [](TEntry& e) {
         e.WriteFloat(kF, 2.0f);
         e.WriteFloat(kF, 0.0f);
       },
       [](const TEntry& e) {
         std::uint32_t b = 0;
         std::memcpy(&b, &e.f, 4);
         return std::uint64_t{b};
       }},
      {"a NaN's payload", [&](TEntry& e) { e.d = nan; },
       [](TEntry& e) { e.WriteDouble(kD, 1.0); },
       [](const TEntry& e) {
         std::uint64_t b = 0;
         std::memcpy(&b, &e.d, 8);
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    TEntry& e = f.Make(kNote);
    c.held(e);
    f.history.Clear();
    const std::uint64_t before = c.bits(e);
    f.history.BeginStep("edit");
    c.change(e);
    f.history.EndStep();
    const std::uint64_t after = c.bits(e);
    ASSERT_TRUE(f.history.Undo());
    EXPECT_EQ(before, c.bits(e));
    ASSERT_TRUE(f.history.Redo());
    EXPECT_EQ(after, c.bits(e));
  }
}

TEST(HistoryTest, WritesInOneStepKeepTheFirstOldValueOnly) {
  TFixture f;
  TEntry& a = f.Make(kNote);
  TEntry& b = f.Make(kNote);
  a.WriteInt(kI, 1);
  b.WriteString(kTitle, "old");
  f.history.Clear();
  f.history.BeginStep("drag");
  a.WriteInt(kI, 2);
  b.WriteString(kTitle, "new");
  // Measured after the first write to each attribute, when the step holds both old values. The 94
  // writes that follow touch the same two attributes and must not add to it.
  const std::size_t bytes = f.history.GetBytes();
  for (int k = 3; k < 50; ++k) {
    a.WriteInt(kI, k);
    b.WriteString(kTitle, k % 2 ? "odd" : "even");
  }
  EXPECT_EQ(bytes, f.history.GetBytes()) << "later writes were recorded";
  f.history.EndStep();
  EXPECT_EQ(1u, f.history.GetUndoCount());
  ASSERT_TRUE(f.history.Undo());
  // The value from before the step, not the 2 that was written first inside it.
  EXPECT_EQ(1, a.i);
  EXPECT_STREQ("old", b.text);
  ASSERT_TRUE(f.history.Redo());
  // Redo has to land on the last value, from the round with k = 49, although the step did not grow
  // after its first writes. 49 is odd, hence the title below.
  EXPECT_EQ(49, a.i);
  EXPECT_STREQ("odd", b.text);
}

TEST(HistoryTest, MergedWritesAcrossStepsUndoAsOne) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  TEntry& other = f.Make(kNote);
  f.history.Clear();
  // With merging on, a write to the same attribute of the same object as the latest step joins
  // that step, so its undo goes back to the value before the first write of the run.
  f.history.SetMergeWrites(true);
  for (const char* text : {"H", "He", "Hel", "Hell", "Hello"}) {
    e.WriteString(kTitle, text);  // typing: each write a step of its own
  }
  EXPECT_EQ(1u, f.history.GetUndoCount());
  // Another attribute, or another object, starts a step of its own.
  e.WriteInt(kI, 5);
  other.WriteString(kTitle, "x");
  EXPECT_EQ(3u, f.history.GetUndoCount());
  // A clean mark between two writes keeps them apart.
  other.WriteString(kTitle, "xy");
  // "xy" joined the step of "x", so the count stays at 3.
  EXPECT_EQ(3u, f.history.GetUndoCount());
  // If the next write joined the marked step, the marked state would lie in the middle of a step
  // and undo could no longer stop there.
  f.history.SetCleanMark();
  other.WriteString(kTitle, "xyz");
  EXPECT_EQ(4u, f.history.GetUndoCount());
  // So does an undo in between.
  ASSERT_TRUE(f.history.Undo());
  // The undo took the count from 4 to 3, leaving the step that ends in "xy" on top. This write
  // drops the redoable "xyz" and opens a new step, giving 4 again; had it merged, the count would
  // be 3.
  other.WriteString(kTitle, "xw");
  EXPECT_EQ(4u, f.history.GetUndoCount());

  while (f.history.Undo()) {
  }
  EXPECT_STREQ("", e.text);
  EXPECT_STREQ("", other.text);
  f.history.SetMergeWrites(false);
  // The history was undone to the bottom, so these two writes drop the redo branch and stand alone
  // as 2 steps now that merging is off.
  e.WriteString(kTitle, "a");
  e.WriteString(kTitle, "ab");
  EXPECT_EQ(2u, f.history.GetUndoCount());
}

// ------------------------------------------------------------------- steps

TEST(HistoryTest, StepsNestAndTakeTheOutermostLabel) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  // With no step open there is nothing to end, and the call reports that by returning false.
  EXPECT_FALSE(f.history.EndStep());
  f.history.BeginStep("outer");
  e.WriteInt(kI, 1);
  f.history.BeginStep("inner");
  e.WriteLong(kL, 2);
  EXPECT_TRUE(f.history.EndStep());
  // Ending the inner step closes one level only. The outer one is still open, so its writes so far
  // cannot be undone yet.
  EXPECT_FALSE(f.history.CanUndo()) << "undo while a step is open";
  e.WriteShort(kS, 3);
  EXPECT_TRUE(f.history.IsInStep());
  EXPECT_TRUE(f.history.EndStep());
  EXPECT_FALSE(f.history.IsInStep());
  EXPECT_EQ(1u, f.history.GetUndoCount());
  EXPECT_EQ("outer", f.history.GetUndoLabel());
  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(0, e.i);
  EXPECT_EQ(0, e.l);
  EXPECT_EQ(0, e.s);
  EXPECT_EQ("outer", f.history.GetRedoLabel());
  // A step that changes nothing leaves no trace and keeps the redo branch.
  f.history.BeginStep("empty");
  // Ending an empty step still returns true because a step was open, even though nothing is added
  // to the history.
  EXPECT_TRUE(f.history.EndStep());
  EXPECT_EQ(0u, f.history.GetUndoCount());
  EXPECT_EQ(1u, f.history.GetRedoCount());
}

TEST(HistoryTest, GuardRollsBackOnAnExceptionOnly) {
  TFixture f;
  TEntry& chapter = f.Make(kChapter);
  f.history.Clear();
  const TSnapshot start = f.Now();
  try {
    THistory::TStepGuard guard(f.history, "add notes");
    TEntry& note = f.Make(kNote);
    chapter.Relate(kNotes, note.GetID());
    note.WriteString(kTitle, "draft");
    // Leaves the block with the guard still in scope, so its destructor undoes the write, the link
    // and the creation. The note is gone afterwards, and only the snapshot can be checked.
    throw std::runtime_error("cancelled");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start, f.Now());
  EXPECT_EQ(0u, f.history.GetUndoCount());
  {
    THistory::TStepGuard guard(f.history, "add a note");
    TEntry& note = f.Make(kNote);
    chapter.Relate(kNotes, note.GetID());
    // An inner guard that fails undoes its own part only.
    try {
      // Rolling back the nested guard undoes the int write alone. The note made by the outer step
      // must survive it, since the test goes on using its reference.
      THistory::TStepGuard inner(f.history, "inner");
      note.WriteInt(kI, 9);
      throw std::runtime_error("inner");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, note.i);
    note.WriteString(kTitle, "kept");
  }
  EXPECT_EQ(1u, f.history.GetUndoCount());
  EXPECT_EQ("add a note", f.history.GetUndoLabel());
  const TSnapshot end = f.Now();
  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(start, f.Now());
  ASSERT_TRUE(f.history.Redo());
  EXPECT_EQ(end, f.Now());
}

// A guard rolls back everything its scope changed, also attributes that the
// step around it had written before it began: they get the value the guard
// found. The step keeps its own first values for its undo.
TEST(HistoryTest, GuardInAStepRollsBackWritesTheStepHadRecorded) {
  struct {
    const char* name;
    // Writes before the guard, in the guard, and what the guard must leave.
    std::function<void(TEntry&, TEntry&)> before, inside;
    std::function<void(const TEntry&, const TEntry&)> check;
  } cases[] = {
      {"a number, written once before",
       [](TEntry& a, TEntry&) { a.WriteInt(kI, 1); },
       [](TEntry& a, TEntry&) { a.WriteInt(kI, 2); },
       [](const TEntry& a, const TEntry&) { EXPECT_EQ(1, a.i); }},
      {"a text, and numbers of an object written twice before",
       [](TEntry& a, TEntry& b) {
         a.WriteString(kTitle, "first");
         b.WriteInt(kI, 1);
         b.WriteLong(kL, 1);  // the step's index of writes is built
       },
       [](TEntry& a, TEntry& b) {
         a.WriteString(kTitle, "second");
         b.WriteInt(kI, 2);
         b.WriteLong(kL, 2);
         b.WriteLong(kL, 3);
       },
       [](const TEntry& a, const TEntry& b) {
         EXPECT_STREQ("first", a.text);
         EXPECT_EQ(1, b.i);
         EXPECT_EQ(1, b.l);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    TEntry& a = f.Make(kNote);
    TEntry& b = f.Make(kNote);
    f.history.Clear();
    const TSnapshot start = f.Now();
    f.history.BeginStep("edit");
    c.before(a, b);
    const TSnapshot inStep = f.Now();
    try {
      THistory::TStepGuard guard(f.history, "inner");
      c.inside(a, b);
      throw std::runtime_error("inner");
    } catch (const std::runtime_error&) {
    }
    c.check(a, b);
    EXPECT_EQ(inStep, f.Now());
    // The step goes on after the rollback, and undoes as a whole.
    a.WriteShort(kS, 7);
    f.history.EndStep();
    const TSnapshot end = f.Now();
    ASSERT_TRUE(f.history.Undo());
    EXPECT_EQ(start, f.Now());
    ASSERT_TRUE(f.history.Redo());
    EXPECT_EQ(end, f.Now());
  }
}

TEST(HistoryTest, AnOperationOutsideAStepIsOneStep) {
  TFixture f;
  TEntry& chapter = f.Make(kChapter);
  TEntry& first = f.Make(kNote);
  TEntry& second = f.Make(kNote);
  TEntry& part = f.Make(kNote);
  chapter.Relate(kNotes, part.GetID());
  part.Relate(kChildren, first.GetID());
  f.history.Clear();
  const TSnapshot start = f.Now();

  struct TCase {
    const char* label;
    std::function<void()> change;
  };
  // The cases run in this order on one world and lean on each other. Deleting part also deletes
  // first, its child, so later cases must not touch first; second is a free note and is still
  // there for Execute.
  const TCase cases[] = {
      {"Relate feature",
       [&] {
         chapter.Relate(kFeature, first.GetID());
         chapter.Relate(kFeature, second.GetID());  // replaces the One target
       }},
      {"Unrelate notes", [&] { chapter.Unrelate(kNotes); }},
      {"Delete Note", [&] { f.world->DeleteObject(part.GetID()); }},
      {"Execute", [&] { second.Execute(kBump, {}); }},
      {"Create Tag", [&] { f.world->CreateObject(kTag); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.change();
    EXPECT_EQ(c.label, f.history.GetUndoLabel());
  }
  EXPECT_EQ(6u, f.history.GetUndoCount());  // the two relates are two steps
  while (f.history.Undo()) {
  }
  EXPECT_EQ(start, f.Now());
}

// ------------------------------------------------------- deletion undone

TEST(HistoryTest, DeletedTreeComesBackUnderItsIDsWithEveryLinkInPlace) {
  TFixture f;
  TEntry& book = f.Make(kBook);
  TEntry& before = f.Make(kChapter);
  TEntry& chapter = f.Make(kChapter);
  TEntry& after = f.Make(kChapter);
  for (TEntry* c : {&before, &chapter, &after}) {
    // The order of these calls gives the list before, chapter, after, so a correct undo puts the
    // chapter back at index 1 instead of at the end.
    book.Relate(kChapters, c->GetID());
  }
  std::vector<unsigned int> notes;
  for (int k = 0; k < 4; ++k) {
    TEntry& note = f.Make(kNote);
    note.WriteInt(kI, 10 + k);
    chapter.Relate(kNotes, note.GetID());
    notes.push_back(note.GetID());
    // Two children under each of four notes make a tree of 13 objects with the chapter: three
    // levels that one deletion removes and one undo rebuilds.
    for (int m = 0; m < 2; ++m) {
      TEntry& child = f.Make(kNote);
      note.Relate(kChildren, child.GetID());
    }
  }
  // Links from outside into the tree, in the middle of their owners' lists.
  TEntry& tag = f.Make(kTag);
  TEntry& loose = f.Make(kNote);
  tag.Relate(kTagged, loose.GetID());
  // The tag's list becomes loose, notes[2] and a further note, so the link into the tree has a
  // neighbour on each side.
  tag.Relate(kTagged, notes[2]);
  tag.Relate(kTagged, f.Make(kNote).GetID());
  after.Relate(kFeature, notes[1]);
  // A part that is forgotten when the tree goes.
  f.world->ForgetObject(notes[3]);
  // Read before the deletion, after which the reference named chapter no longer refers to an
  // object.
  const unsigned int chapterID = chapter.GetID();
  f.history.Clear();
  const TSnapshot start = f.Now();
  const std::size_t count = start.size();

  f.world->DeleteObject(chapterID);
  EXPECT_EQ(1u, f.history.GetUndoCount());
  EXPECT_EQ("Delete Chapter", f.history.GetUndoLabel());
  const TSnapshot end = f.Now();
  // Makes sure the deletion removed something; otherwise the comparison after the undo would prove
  // nothing.
  EXPECT_LT(end.size(), count);

  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(start, f.Now());
  EXPECT_TRUE(f.world->GetForgottenObjects().count(notes[3]) != 0)
      << "the forgotten part lives where it lived";
  // The chapter sits between its siblings again, and the tag lists the note
  // between its other targets.
  std::vector<const TObject*> chapters;
  Entry(f.world->GetObjectByID(book.GetID()))
      .GetRelatedObjects(kChapters, chapters);
  ASSERT_EQ(3u, chapters.size());
  EXPECT_EQ(chapterID, chapters[1]->GetID());
  EXPECT_EQ(
      notes[2],
      Entry(f.world->GetObjectByID(tag.GetID())).GetRelations()[kTagged][1]);
  ASSERT_TRUE(f.history.Redo());
  EXPECT_EQ(end, f.Now());
}

TEST(HistoryTest, TargetListedByTwoOwnersComesBackInBothLists) {
  TFixture f;
  TEntry& first = f.Make(kTag);
  TEntry& second = f.Make(kTag);
  TEntry& note = f.Make(kNote);
  TEntry& other = f.Make(kNote);
  // The note ends up last in the first tag's list and first in the second's, so a restore that
  // merely appended it would get the second list wrong.
  first.Relate(kTagged, other.GetID());
  first.Relate(kTagged, note.GetID());
  second.Relate(kTagged, note.GetID());  // the back store names the second
  second.Relate(kTagged, other.GetID());
  std::vector<std::pair<unsigned int, unsigned int>> extra;
  // The back store names one owner per note, so further owners of a shared target are reported
  // separately. Saving this list lets the test check that the undo restores both records.
  f.world->GetExtraOwners(note.GetID(), extra);
  const unsigned int id = note.GetID();
  f.history.Clear();
  const TSnapshot start = f.Now();

  f.world->DeleteObject(id);
  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(start, f.Now());
  EXPECT_EQ((std::vector<unsigned int>{other.GetID(), id}),
            first.GetRelations()[kTagged]);
  EXPECT_EQ((std::vector<unsigned int>{id, other.GetID()}),
            second.GetRelations()[kTagged]);
  // Which tag the back store names is part of the state: the undo must bring back the second, not
  // whichever owner it happens to relink last.
  EXPECT_EQ(second.GetID(),
            Entry(f.world->GetObjectByID(id)).GetBackRelations()[kTagged]);
  std::vector<std::pair<unsigned int, unsigned int>> restored;
  f.world->GetExtraOwners(id, restored);
  EXPECT_EQ(extra, restored);
}

// Links a spare note to a chapter when the chapter loses a note, as its
// deletion does once it has collected its parts: the spare survives.
class TLateLinker : public TObjectObserver {
 public:
  void OnUnrelate(TObject& owner, TObject&, const TRelation&) override {
    // Works once. The flag is cleared before Relate, so neither a nested call nor the redo links
    // the spare again.
    if (!armed) return;
    armed = false;
    owner.Relate(kNotes, spare);
  }
  bool armed = true;
  unsigned int spare = 0;
};

TEST(HistoryTest, RedoDeletesWhatTheDeletionDeletedAndNoMore) {
  TFixture f;
  TEntry& chapter = f.Make(kChapter);
  TEntry& part = f.Make(kNote);
  TEntry& spare = f.Make(kNote);
  chapter.Relate(kNotes, part.GetID());
  TLateLinker linker;
  linker.spare = spare.GetID();
  chapter.AddObserver(linker);
  f.history.Clear();
  const TSnapshot start = f.Now();
  f.world->DeleteObject(chapter.GetID());
  const TSnapshot end = f.Now();
  // The test rests on this: the deletion had collected its parts before the spare was linked, so
  // the spare must still exist here.
  ASSERT_EQ(1u, end.count(linker.spare)) << "the late part was deleted";

  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(start, f.Now());
  // Redo must reproduce the recorded outcome and keep the spare alive, without help from the
  // linker, which is disarmed by now.
  ASSERT_TRUE(f.history.Redo());
  EXPECT_EQ(end, f.Now());
}

// Throws from OnDeleteObject of one object, once armed.
class TDeletionRefuser : public TWorldObserver {
 public:
  void OnDeleteObject(TWorld&, TObject& object) override {
    if (object.GetID() == refused) throw std::runtime_error("kept");
  }
  unsigned int refused = 0;
};

// A deletion whose announcement an observer cuts short leaves the object
// live: the history records the links it undid, and no deletion, so that
// undo and redo never delete what the deletion did not.
TEST(HistoryTest, DeletionCutShortIsRecordedAsFarAsItWent) {
  struct {
    const char* name;
    bool refuseThePart;  // the owner's deletion goes, its part's does not
    bool linked;
  } cases[] = {
      {"an object with links", false, true},
      {"an object without links", false, false},
      {"a part in a cascade", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    TEntry& chapter = f.Make(kChapter);
    TEntry& note = f.Make(kNote);
    TEntry& tag = f.Make(kTag);
    const unsigned int chapterID = chapter.GetID();
    const unsigned int noteID = note.GetID();
    if (c.linked) {
      chapter.Relate(kNotes, noteID);
      tag.Relate(kTagged, noteID);
    }
    TDeletionRefuser refuser;
    refuser.refused = c.refuseThePart ? noteID : chapterID;
    f.world->AddObserver(refuser);
    f.history.Clear();
    const TSnapshot start = f.Now();
    EXPECT_THROW(f.world->DeleteObject(chapterID), std::runtime_error);
    ASSERT_NE(nullptr, f.world->GetObjectByID(refuser.refused));
    const TSnapshot end = f.Now();
    f.world->RemoveObserver(refuser);
    if (start == end) {
      EXPECT_EQ(0u, f.history.GetUndoCount()) << "a step that changed nothing";
      continue;
    }
    ASSERT_EQ(1u, f.history.GetUndoCount());
    ASSERT_TRUE(f.history.Undo());
    EXPECT_EQ(start, f.Now());
    ASSERT_TRUE(f.history.Redo());
    EXPECT_EQ(end, f.Now());
    EXPECT_NE(nullptr, f.world->GetObjectByID(refuser.refused));
  }
}

// ----------------------------------------------------- replay is observed

// Hears what undo and redo do, and reads a created object whole.
class TWatcher : public TWorldObserver, public TObjectObserver {
 public:
  // Logs the title at the moment of creation, which shows whether a restored object already
  // carries its state when observers first hear of it.
  void OnCreateObject(TWorld&, TObject& object) override {
    log.push_back("create " + std::to_string(object.GetID()) + " title " +
                  Entry(&object).text);
  }
  void OnDeleteObject(TWorld&, TObject& object) override {
    log.push_back("delete " + std::to_string(object.GetID()));
  }
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void*) override {
    log.push_back("write " + std::to_string(object.GetID()) + " " +
                  attribute.GetName());
  }
  void OnRelate(TObject& owner, TObject& target, const TRelation&) override {
    log.push_back("relate " + std::to_string(owner.GetID()) + " " +
                  std::to_string(target.GetID()));
  }
  void OnUnrelate(TObject& owner, TObject& target, const TRelation&) override {
    log.push_back("unrelate " + std::to_string(owner.GetID()) + " " +
                  std::to_string(target.GetID()));
  }
  std::vector<std::string> log;
};

TEST(HistoryTest, UndoAndRedoAreHeardByEveryOtherObserver) {
  TFixture f;
  TWatcher watcher;
  // The watcher derives from both observer types and has to be registered in both roles to log
  // world events and object events together.
  f.world->AddObserver(watcher);
  f.world->AddObjectObserver(watcher);
  TEntry& chapter = f.Make(kChapter);
  TEntry& note = f.Make(kNote);
  note.WriteString(kTitle, "kept");
  chapter.Relate(kNotes, note.GetID());
  const unsigned int chapterID = chapter.GetID();
  f.history.Clear();
  f.world->DeleteObject(chapterID);
  watcher.log.clear();

  ASSERT_TRUE(f.history.Undo());
  // The objects come back first, each with its state already in place, and the link follows once
  // both ends exist. No write appears in the log, because the title arrives with the creation.
  EXPECT_EQ((std::vector<std::string>{"create 2 title kept", "create 1 title ",
                                      "relate 1 2"}),
            watcher.log);
  watcher.log.clear();
  ASSERT_TRUE(f.history.Redo());
  // The reverse order: the link is cut while both objects still exist, then the owner goes and
  // then its part.
  EXPECT_EQ((std::vector<std::string>{"unrelate 1 2", "delete 1", "delete 2"}),
            watcher.log);
  EXPECT_EQ(1u, f.history.GetUndoCount()) << "replays were recorded";
  // The watcher is declared after the fixture and so is destroyed before it. It must be removed
  // here, or the world would still refer to it while being torn down.
  f.world->RemoveObjectObserver(watcher);
  f.world->RemoveObserver(watcher);
}

TEST(HistoryTest, ForgottenObjectIsRecalledForItsUndoAndForgottenAgain) {
  TFixture f;
  TEntry& chapter = f.Make(kChapter);
  TEntry& note = f.Make(kNote);
  const unsigned int id = note.GetID();
  f.history.Clear();
  const TSnapshot start = f.Now();
  note.WriteString(kTitle, "changed");
  chapter.Relate(kNotes, id);
  f.world->ForgetObject(id);
  const TSnapshot end = f.Now();
  EXPECT_EQ(2u, f.history.GetUndoCount()) << "forgetting is not a step";
  // Both steps involve the forgotten note, so each undo needs it live for a moment.
  while (f.history.Undo()) {
  }
  EXPECT_EQ(start, f.Now());
  // A forgotten object has no live pointer, so null shows that the undo put the note back to
  // forgotten after using it.
  EXPECT_EQ(nullptr, f.world->GetObjectByID(id));
  while (f.history.Redo()) {
  }
  EXPECT_EQ(end, f.Now());
  EXPECT_EQ(nullptr, f.world->GetObjectByID(id));
}

// An undo that cannot recall what it needs fails, and leaves the object it
// tried to recall forgotten.
TEST(HistoryTest, UndoWhoseRecallFailsLeavesTheObjectForgotten) {
  TFixture f;
  TEntry& note = f.Make(kNote);
  const unsigned int id = note.GetID();
  f.history.Clear();
  note.WriteInt(kI, 5);
  f.world->ForgetObject(id);
  // Throws as the object is being recalled, which is the first thing undoing a write to a
  // forgotten object requires.
  struct TRefuser : TWorldObserver {
    void OnRecallObject(TWorld&, TObject&) override {
      throw std::runtime_error("no recall");
    }
  } refuser;
  f.world->AddObserver(refuser);
  EXPECT_THROW(f.history.Undo(), std::runtime_error);
  f.world->RemoveObserver(refuser);
  EXPECT_EQ(nullptr, f.world->GetObjectByID(id));
  // Null above would also fit a deleted object; this check tells that the ID still exists as a
  // forgotten one.
  EXPECT_EQ(1u, f.world->GetForgottenObjects().count(id));
}

// The newer model's note has an attribute the document's lacks; an object it
// stored is recalled into the document's world, whose keeper keeps that
// attribute beside it. Undoing the object's deletion gives it back, with
// the keeper standing before the history or behind it.
TEST(HistoryTest, UndoneDeletionGivesBackTheUnknownDataOfANewerModel) {
  TEntryClass newer(kNote, "Note");
  newer.AddAttribute(40, "extra", TIntType::GetSingleton(), &TEntry::i);
  Testing::TSampleMetaWorld newerMeta;
  newerMeta.AddClass(newer);
  TWorld newerWorld(2, newerMeta);
  TEntry& stored = Entry(newerWorld.CreateObject(kNote, 50));
  stored.i = 77;
  std::string state;
  TObjectState::Capture(stored, state);

  for (const bool keeperFirst : {false, true}) {
    SCOPED_TRACE(keeperFirst ? "keeper first" : "history first");
    std::unique_ptr<TWorld> world(Model().InstantiateWorld(1));
    std::unique_ptr<THistory> history;
    std::unique_ptr<TObjectKeeper> keeper;
    if (keeperFirst) history = std::make_unique<THistory>(*world);
    keeper = std::make_unique<TObjectKeeper>(*world);
    if (!keeperFirst) history = std::make_unique<THistory>(*world);
    TEntry& chapter = Entry(world->CreateObject(kChapter));
    ASSERT_TRUE(world->CreateForgottenObject(kNote, 50));
    keeper->Keep(50, state.data(), state.size());
    ASSERT_NE(nullptr, world->RecallObject(50));
    chapter.Relate(kNotes, 50);
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(keeper->FindUnknown(50, data, size));
    const std::string unknown(data, size);
    history->Clear();

    world->DeleteObject(chapter.GetID());  // and the note with it
    EXPECT_FALSE(keeper->FindUnknown(50, data, size));
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(history->Undo());
      ASSERT_TRUE(keeper->FindUnknown(50, data, size));
      EXPECT_EQ(unknown, std::string(data, size));
      ASSERT_TRUE(history->Redo());
      EXPECT_EQ(nullptr, world->GetObjectByID(50));
    }
    ASSERT_TRUE(history->Undo());
    // Forgotten, the note's state holds the newer model's attribute.
    world->ForgetObject(50);
    ASSERT_TRUE(keeper->Find(50, data, size));
    TObjectState::TContents contents;
    ASSERT_TRUE(TObjectState::Decode(data, size, contents));
    ASSERT_EQ(40u, contents.attributes.back().attributeID);
    EXPECT_EQ(77, contents.attributes.back().integer);
  }
}

// Tries undo and redo from inside a notification, once armed.
class TUndoer : public TWorldObserver, public TObjectObserver {
 public:
  explicit TUndoer(THistory& undoing) : history(undoing) {}
  void OnWrite(TObject&, const TAttribute&, const void*) override { Try(); }
  void OnForgetObject(TWorld&, TObject&) override { Try(); }
  void OnRecallObject(TWorld&, TObject&) override { Try(); }
  void Try() {
    if (!armed) return;
    armed = false;
    tried = true;
    accepted = history.CanUndo() || history.CanRedo() || history.Undo() ||
               history.Redo() || !history.GetUndoLabel().empty();
  }
  THistory& history;
  bool armed = false;
  bool tried = false;
  bool accepted = false;
};

// While the world tells anybody of anything, undo and redo are refused: a
// change outside a step is recorded while it is told, and a replay then
// would leave the history out of step with the world.
TEST(HistoryTest, UndoAndRedoAreRefusedInsideEveryNotification) {
  struct {
    const char* name;
    std::function<void(TWorld&, TUndoer&, unsigned int)> listen;
    std::function<void(TWorld&, unsigned int)> change;
  } cases[] = {
      {"the object's own observer of a write",
       [](TWorld& w, TUndoer& u, unsigned int id) {
         w.GetObjectByID(id)->AddObserver(u);
       },
       [](TWorld& w, unsigned int id) {
         w.GetObjectByID(id)->WriteInt(kI, 2);
       }},
      {"a world-wide object observer of a write",
       [](TWorld& w, TUndoer& u, unsigned int) { w.AddObjectObserver(u); },
       [](TWorld& w, unsigned int id) {
         w.GetObjectByID(id)->WriteInt(kI, 2);
       }},
      {"a world observer of a forgetting",
       [](TWorld& w, TUndoer& u, unsigned int) { w.AddObserver(u); },
       [](TWorld& w, unsigned int id) { w.ForgetObject(id); }},
      {"a world observer of a recall",
       [](TWorld& w, TUndoer& u, unsigned int id) {
         w.ForgetObject(id);
         w.AddObserver(u);
       },
       [](TWorld& w, unsigned int id) { w.RecallObject(id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    const unsigned int id = f.Make(kNote).GetID();
    f.history.Clear();
    const TSnapshot start = f.Now();
    f.world->GetObjectByID(id)->WriteInt(kI, 1);
    TUndoer undoer(f.history);
    c.listen(*f.world, undoer, id);
    undoer.armed = true;
    c.change(*f.world, id);
    EXPECT_TRUE(undoer.tried);
    EXPECT_FALSE(undoer.accepted);
    if (TObject* object = f.world->GetObjectByID(id)) {
      object->RemoveObserver(undoer);
    }
    f.world->RemoveObjectObserver(undoer);
    f.world->RemoveObserver(undoer);
    const TSnapshot end = f.Now();
    while (f.history.Undo()) {
    }
    EXPECT_EQ(start, f.Now());
    while (f.history.Redo()) {
    }
    EXPECT_EQ(end, f.Now());
  }
}

// ------------------------------------------------------------ the controls

TEST(HistoryTest, NewChangeAfterUndoDropsTheRedoBranch) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  e.WriteInt(kI, 1);
  e.WriteInt(kI, 2);
  ASSERT_TRUE(f.history.Undo());
  EXPECT_TRUE(f.history.CanRedo());
  EXPECT_EQ("Write i", f.history.GetRedoLabel());
  e.WriteLong(kL, 3);
  EXPECT_FALSE(f.history.CanRedo());
  EXPECT_EQ("", f.history.GetRedoLabel());
  EXPECT_FALSE(f.history.Redo());
  // The first int write and the new long write; the undone second int write is gone for good.
  EXPECT_EQ(2u, f.history.GetUndoCount());
  while (f.history.Undo()) {
  }
  EXPECT_EQ(0, e.i);
  EXPECT_EQ(0, e.l);
}

TEST(HistoryTest, CleanMarkFollowsUndoAndRedoUntilItsStepIsDropped) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  // Clear() leaves no mark behind, so even an untouched history is not clean until SetCleanMark()
  // is called.
  EXPECT_FALSE(f.history.IsClean());
  e.WriteInt(kI, 1);
  f.history.SetCleanMark();  // saved
  EXPECT_TRUE(f.history.IsClean());
  e.WriteInt(kI, 2);
  EXPECT_FALSE(f.history.IsClean());
  ASSERT_TRUE(f.history.Undo());
  EXPECT_TRUE(f.history.IsClean());
  ASSERT_TRUE(f.history.Undo());
  EXPECT_FALSE(f.history.IsClean());
  ASSERT_TRUE(f.history.Redo());
  EXPECT_TRUE(f.history.IsClean());
  // Marked inside a step: the state the step ends in.
  f.history.BeginStep("save in the middle");
  e.WriteLong(kL, 1);
  f.history.SetCleanMark();
  // While the step is open the mark is pending; it takes effect when EndStep() fixes the state the
  // step ends in.
  EXPECT_FALSE(f.history.IsClean());
  f.history.EndStep();
  EXPECT_TRUE(f.history.IsClean());
  // A mark on a step that can be redone is lost with the redo branch.
  ASSERT_TRUE(f.history.Undo());
  // The undo moved the marked step to the redo branch, and this write drops it, so walking to the
  // bottom and back to the top cannot meet the mark.
  e.WriteShort(kS, 1);
  while (f.history.Undo()) {
  }
  while (f.history.Redo()) {
  }
  EXPECT_FALSE(f.history.IsClean());
  // A mark at the bottom is lost when the step above it is dropped.
  f.history.Clear();
  f.history.SetCleanMark();
  EXPECT_TRUE(f.history.IsClean());
  f.history.SetStepLimit(2);
  // The writes store 10, 11 and 12, and the limit of 2 drops the first step. Undo then stops at
  // 10, so the marked state before it can no longer be reached.
  for (int k = 0; k < 3; ++k) e.WriteInt(kI, 10 + k);
  while (f.history.Undo()) {
  }
  EXPECT_FALSE(f.history.IsClean());
}

// A mark set from BeginStep on marks the state the step ends in; one set
// inside a guard that rolls back marks the state the rollback returns to,
// which is gone if the step changes the world after it.
TEST(HistoryTest, CleanMarkInsideStepsAndGuardsMarksWhereTheyEnd) {
  const auto fail = [] { throw std::runtime_error("rolled back"); };
  struct {
    const char* name;
    std::function<void(THistory&, TEntry&)> step;
    bool clean[3];  // after the step, after one undo, after the redo
  } cases[] = {
      {"set before the step's first change",
       [](THistory& h, TEntry& e) {
         h.BeginStep("edit");
         h.SetCleanMark();
         e.WriteInt(kI, 1);
         h.EndStep();
       },
       {true, false, true}},
      {"set in a step that changes nothing",
       [](THistory& h, TEntry&) {
         h.BeginStep("edit");
         h.SetCleanMark();
         h.EndStep();
       },
       {true, false, true}},
      {"set in a guard that rolls back",
       [&](THistory& h, TEntry& e) {
         try {
           THistory::TStepGuard guard(h, "edit");
           e.WriteInt(kI, 1);
           h.SetCleanMark();
           fail();
         } catch (const std::runtime_error&) {
         }
       },
       {true, false, true}},
      {"set in a guard that rolls back, where the step ends",
       [&](THistory& h, TEntry& e) {
         h.BeginStep("edit");
         e.WriteInt(kI, 1);
         try {
           THistory::TStepGuard guard(h, "inner");
           e.WriteShort(kS, 2);
           h.SetCleanMark();
           fail();
         } catch (const std::runtime_error&) {
         }
         h.EndStep();
       },
       {true, false, true}},
      {"set in a guard that rolls back, the step going on",
       [&](THistory& h, TEntry& e) {
         h.BeginStep("edit");
         e.WriteInt(kI, 1);
         try {
           THistory::TStepGuard guard(h, "inner");
           e.WriteShort(kS, 2);
           h.SetCleanMark();
           fail();
         } catch (const std::runtime_error&) {
         }
         e.WriteShort(kS, 3);
         h.EndStep();
       },
       {false, false, false}},
      {"set before a guard that rolls back",
       [&](THistory& h, TEntry& e) {
         h.BeginStep("edit");
         h.SetCleanMark();
         try {
           THistory::TStepGuard guard(h, "inner");
           e.WriteShort(kS, 2);
           fail();
         } catch (const std::runtime_error&) {
         }
         e.WriteInt(kI, 1);
         h.EndStep();
       },
       {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    TEntry& e = f.Make(kNote);
    e.WriteLong(kL, 1);  // a step before, for the undo to take
    c.step(f.history, e);
    EXPECT_EQ(c.clean[0], f.history.IsClean());
    ASSERT_TRUE(f.history.Undo());
    EXPECT_EQ(c.clean[1], f.history.IsClean());
    ASSERT_TRUE(f.history.Redo());
    EXPECT_EQ(c.clean[2], f.history.IsClean());
  }
}

TEST(HistoryTest, LimitsDropWholeOldestSteps) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  f.history.SetStepLimit(3);
  // Of the writes 1 to 5 the steps for 3, 4 and 5 remain, so undoing them all ends at 2.
  for (int k = 1; k <= 5; ++k) e.WriteInt(kI, k);
  EXPECT_EQ(3u, f.history.GetUndoCount());
  while (f.history.Undo()) {
  }
  EXPECT_EQ(2, e.i) << "the two oldest steps should be gone";
  while (f.history.Redo()) {
  }
  // 0 lifts the step limit, which the ten steps counted below depend on.
  f.history.SetStepLimit(0);

  // By bytes: a step of texts outweighs many numeric writes.
  f.history.Clear();
  for (int k = 0; k < 10; ++k) e.WriteInt(kI, 100 + k);
  const std::size_t small = f.history.GetBytes();
  // The limit equals the present size, and all ten steps stay: a history may fill its limit
  // exactly. The next write is as large as the others, so one oldest step makes room for it.
  f.history.SetByteLimit(small);
  EXPECT_EQ(10u, f.history.GetUndoCount());
  e.WriteInt(kI, 0);
  EXPECT_EQ(10u, f.history.GetUndoCount()) << "one step in, the oldest out";
  f.history.BeginStep("texts");
  for (int k = 0; k < 40; ++k) {
    TEntry& other = f.Make(kNote);
    other.WriteString(kTitle, "a title for the heap");
  }
  f.history.EndStep();
  EXPECT_GT(f.history.GetBytes(), small);
  // This step alone exceeds the limit. All the older ones are dropped for it, but the latest is
  // kept, so the last action can still be undone.
  EXPECT_EQ(1u, f.history.GetUndoCount()) << "the latest step is kept";
  ASSERT_TRUE(f.history.Undo());
  EXPECT_EQ(1u, f.world->GetObjectCount()) << "the notes of the step stayed";
}

TEST(HistoryTest, ClearingTheWorldClearsTheHistory) {
  TFixture f;
  f.Make(kNote).WriteInt(kI, 1);
  EXPECT_TRUE(f.history.CanUndo());
  // Emptying the world is not itself undoable: it discards the recorded steps instead of adding
  // one.
  f.world->DeleteAllObjects();
  EXPECT_FALSE(f.history.CanUndo());
  EXPECT_FALSE(f.history.CanRedo());
  EXPECT_EQ(0u, f.history.GetBytes());
}

TEST(HistoryTest, OneHistoryPerWorldAndEitherMayGoFirst) {
  std::unique_ptr<TWorld> world(Model().InstantiateWorld(1));
  {
    THistory history(*world);
    // The world already has a history, so this one stays unattached: it reports no world and
    // records nothing when the object below is created.
    THistory second(*world);
    EXPECT_EQ(world.get(), history.GetWorld());
    EXPECT_EQ(nullptr, second.GetWorld());
    world->CreateObject(kNote);
    EXPECT_FALSE(second.CanUndo());
    EXPECT_TRUE(history.CanUndo());
  }
  THistory later(*world);
  EXPECT_EQ(world.get(), later.GetWorld()) << "the first one let go";
  // The world goes first this time. The history must notice and let go of it, so that later calls
  // find no world and Undo() just returns false.
  world.reset();
  EXPECT_EQ(nullptr, later.GetWorld());
  EXPECT_FALSE(later.Undo());
}

// Throws from OnRelate once armed.
class TThrower : public TObjectObserver {
 public:
  void OnRelate(TObject&, TObject&, const TRelation&) override {
    if (armed) throw std::runtime_error("refused");
  }
  bool armed = false;
};

TEST(HistoryTest, ObserverThrowingDuringUndoLeavesTheStepWhole) {
  TFixture f;
  TEntry& chapter = f.Make(kChapter);
  TEntry& note = f.Make(kNote);
  const unsigned int noteID = note.GetID();
  chapter.Relate(kNotes, noteID);
  f.history.Clear();
  f.history.BeginStep("delete");
  note.WriteInt(kI, 4);
  // Deletes the note along with the chapter, so the undo has to create both, link them and only
  // then take back the write.
  f.world->DeleteObject(chapter.GetID());
  f.history.EndStep();
  const TSnapshot end = f.Now();
  TThrower thrower;
  f.world->AddObjectObserver(thrower);
  // Nothing relates between here and the undo, so the exception comes from the moment the undo
  // links the note to the chapter, with part of its work already done.
  thrower.armed = true;
  EXPECT_THROW(f.history.Undo(), std::runtime_error);
  // The objects created before the exception must be gone again and the step still be in the undo
  // list, so that a second attempt starts from the same state.
  EXPECT_EQ(end, f.Now());
  EXPECT_EQ(1u, f.history.GetUndoCount());
  thrower.armed = false;
  ASSERT_TRUE(f.history.Undo());
  // Looked up by ID because the undo created a new object. 0 shows that the write made before the
  // deletion in the same step was taken back too.
  EXPECT_EQ(0, Entry(f.world->GetObjectByID(noteID)).i);
  f.world->RemoveObjectObserver(thrower);
}

// A document and one step that changes it in every way a step can: texts
// growing and shrinking, a wide text and a date, a One target replaced, a
// note listed by a second tag, a tag's whole entry undone, a note created
// and linked in the middle of a list, a link undone at the front of one, a
// chapter deleted with a forgotten part. Objects the step changed are
// forgotten afterwards, so that undo and redo recall them.
void EditEverything(TFixture& f, TSnapshot& start, TSnapshot& end) {
  TEntry& book = f.Make(kBook);
  TEntry& first = f.Make(kChapter);
  TEntry& second = f.Make(kChapter);
  book.Relate(kChapters, first.GetID());
  book.Relate(kChapters, second.GetID());
  std::vector<unsigned int> notes;
  for (int k = 0; k < 4; ++k) {
    TEntry& note = f.Make(kNote);
    (k < 2 ? first : second).Relate(kNotes, note.GetID());
    notes.push_back(note.GetID());
  }
  TEntry& tag = f.Make(kTag);
  TEntry& other = f.Make(kTag);
  tag.Relate(kTagged, notes[0]);
  tag.Relate(kTagged, notes[2]);
  other.Relate(kTagged, notes[2]);
  first.Relate(kFeature, notes[0]);
  Entry(f.world->GetObjectByID(notes[0])).WriteString(kTitle, "short");
  Entry(f.world->GetObjectByID(notes[1]))
      .WriteString(kTitle, "a title of some length");
  f.world->ForgetObject(notes[3]);
  f.history.Clear();
  start = f.Now();

  f.history.BeginStep("edit");
  TEntry& a = Entry(f.world->GetObjectByID(notes[0]));
  a.WriteString(kTitle, "a much longer title than before");
  a.WriteDouble(kD, 2.5);
  const unsigned short wide[] = {0x41, 0x4E2D, 0x42, 0};
  a.WriteWideString(kWide, wide);
  struct tm when = {};
  when.tm_year = 125;
  a.WriteDateTime(kWhen, when);
  Entry(f.world->GetObjectByID(notes[1])).WriteString(kTitle, "");
  first.Relate(kFeature, notes[1]);
  other.Relate(kTagged, notes[0]);
  tag.Unrelate(kTagged);
  TEntry& added = f.Make(kNote);
  added.WriteString(kTitle, "new");
  first.Relate(kNotes, added.GetID());
  first.Unrelate(kNotes, notes[0]);
  f.world->DeleteObject(second.GetID());
  f.history.EndStep();
  f.world->ForgetObject(notes[1]);
  f.world->ForgetObject(added.GetID());
  end = f.Now();
}

using Testing::allocationCountdown;

// Whichever allocation of an undo or redo fails, the std::bad_alloc reaches
// the caller and the world is as before the call, the step where it was; the
// next attempt then completes.
TEST(HistoryTest, UndoOrRedoOutOfMemoryLeavesWorldAndStepAsTheyWere) {
  for (const bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undo" : "redo");
    bool completed = false;
    long failures = 0;
    for (long n = 1; !completed && n < 100000; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      TFixture f;
      TSnapshot start, end;
      EditEverything(f, start, end);
      if (!undo) {
        ASSERT_TRUE(f.history.Undo());
      }
      const TSnapshot before = f.Now();
      const std::size_t steps = f.history.GetUndoCount();
      bool thrown = false;
      allocationCountdown = n;
      try {
        EXPECT_TRUE(undo ? f.history.Undo() : f.history.Redo());
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      completed = allocationCountdown > 0;  // never reached the n-th one
      allocationCountdown = 0;
      if (!thrown) {
        // Done, perhaps past a failure that was coped with inside.
        EXPECT_EQ(undo ? start : end, f.Now());
        continue;
      }
      ++failures;
      ASSERT_EQ(before, f.Now());
      ASSERT_EQ(steps, f.history.GetUndoCount());
      ASSERT_TRUE(undo ? f.history.Undo() : f.history.Redo());
      ASSERT_EQ(undo ? start : end, f.Now());
    }
    EXPECT_TRUE(completed);
    if (Testing::InjectsAllocationFailures()) {
      EXPECT_GT(failures, 10);
    }
  }
}

// ---------------------------------------------------- history observers

using Testing::THistoryRecorder;
using TLog = std::vector<std::string>;

// What a user interface hears: steps added, undone and redone with their
// labels, whether undo and redo are possible, whether the world is clean.
TEST(HistoryTest, ObserversHearStepsAvailabilityAndTheCleanState) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  f.history.SetCleanMark();
  TLog log;
  THistoryRecorder recorder(log);
  f.history.AddObserver(recorder);
  struct {
    const char* name;
    std::function<void()> change;
    TLog heard;
  } cases[] = {
      {"a write outside a step",
       [&] { e.WriteInt(kI, 1); },
       {"hist added Write i", "hist undo-redo 1 0", "hist clean 0"}},
      {"undo",
       [&] { f.history.Undo(); },
       {"hist undone Write i", "hist undo-redo 0 1", "hist clean 1"}},
      {"redo",
       [&] { f.history.Redo(); },
       {"hist redone Write i", "hist undo-redo 1 0", "hist clean 0"}},
      {"a mark", [&] { f.history.SetCleanMark(); }, {"hist clean 1"}},
      {"a step: unclean at its first change, added at its end",
       [&] {
         f.history.BeginStep("edit");
         log.push_back("begun");
         e.WriteLong(kL, 1);
         log.push_back("written");
         e.WriteLong(kL, 2);
         f.history.EndStep();
       },
       {"begun", "hist clean 0", "written", "hist added edit"}},
      {"a step that changes nothing",
       [&] {
         f.history.BeginStep("nothing");
         f.history.EndStep();
       },
       {}},
      {"undo, then a new change drops the redo step",
       [&] {
         f.history.Undo();
         e.WriteShort(kS, 1);
       },
       {"hist undone edit", "hist undo-redo 1 1", "hist clean 1",
        "hist added Write s", "hist undo-redo 1 0", "hist clean 0"}},
      {"a write that joins the step before it",
       [&] {
         f.history.SetMergeWrites(true);
         e.WriteChar(kC, 'a');
         e.WriteChar(kC, 'b');
         f.history.SetMergeWrites(false);
       },
       {"hist added Write c"}},
      {"a guard that rolls back everything",
       [&] {
         try {
           THistory::TStepGuard guard(f.history, "guarded");
           e.WriteInt(kI, 9);
           throw std::runtime_error("rolled back");
         } catch (const std::runtime_error&) {
         }
       },
       {}},
      {"Clear", [&] { f.history.Clear(); }, {"hist undo-redo 0 0"}},
      {"clearing the world",
       [&] {
         e.WriteInt(kI, 5);
         testing::internal::CaptureStdout();
         f.world->DeleteAllObjects();
         testing::internal::GetCapturedStdout();
       },
       {"hist added Write i", "hist undo-redo 1 0", "hist undo-redo 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.change();
    EXPECT_EQ(c.heard, log);
  }
  f.history.RemoveObserver(recorder);
  f.Make(kNote);
  log.clear();
  f.history.Undo();
  EXPECT_TRUE(log.empty());
}

// Told from inside the world's notification of a change outside a step, an
// observer gets what it needs as arguments (CanUndo refuses there); it may
// add and remove history observers, and its exceptions go no further.
TEST(HistoryTest, ObserversAreToldFromInsideAChangeAndMayChangeTheList) {
  TFixture f;
  TEntry& e = f.Make(kNote);
  f.history.Clear();
  TLog log;
  THistoryRecorder first(log, "first");
  THistoryRecorder second(log, "second");
  THistoryRecorder third(log, "third");
  bool couldUndo = true;
  bool once = true;
  first.hook = [&](THistory& h) {
    if (!once) return;
    once = false;
    couldUndo = h.CanUndo();
    h.RemoveObserver(second);
    h.AddObserver(third);
    throw std::runtime_error("an observer's own trouble");
  };
  f.history.AddObserver(first);
  f.history.AddObserver(second);
  e.WriteInt(kI, 1);
  EXPECT_FALSE(couldUndo) << "the write is still being told";
  // The second, removed before it was reached, is not told; the third,
  // added meanwhile, from the next call on.
  EXPECT_EQ((TLog{"first added Write i", "first undo-redo 1 0",
                  "third undo-redo 1 0"}),
            log);
  log.clear();
  EXPECT_TRUE(f.history.Undo());
  EXPECT_EQ((TLog{"first undone Write i", "third undone Write i",
                  "first undo-redo 0 1", "third undo-redo 0 1"}),
            log);
  f.history.RemoveObserver(first);
  f.history.RemoveObserver(third);
}

}  // namespace
}  // namespace World
}  // namespace Movra
