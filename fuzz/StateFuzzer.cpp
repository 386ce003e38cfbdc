// Fuzz target for object states: restores its input, as the bytes of a
// state, into an object of each class of the fuzz model, directly and
// through a keeper, and checks that each input is refused cleanly (nothing
// changed, the refusal explained, Decode refusing it too) or restored as
// Decode reads it, and that a restored object captures to bytes that restore
// to the same object again; and that a restore with a plan of the class
// does exactly what the restore without one does.
//
// Input: one byte choosing the class (A, B or C), then the state's bytes.
#include <World/MovraWorld.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Check.h"
#include "Model.h"

namespace {

using namespace MovraFuzz;

constexpr char kGuard[8] = {'g', 'u', 'a', 'r', 'd', 'e', 'd', 0};

class THost : public TObject {
 public:
  THost(TWorld& owner, unsigned int objectID, const TClass& hostClass)
      : TObject(owner, objectID), cls(hostClass) {}
  const TClass& GetClass() const override { return cls; }
  using TObject::GetBackRelations;
  using TObject::GetRelations;

  double d = 0;
  float f = 0;
  int i = 0;
  char text[16] = {};
  // Right behind the text: a restore that wrote past it shows here.
  char guard[8] = {'g', 'u', 'a', 'r', 'd', 'e', 'd', 0};

 private:
  const TClass& cls;
};

class THostClass : public TClass {
 public:
  THostClass(unsigned int classID, const char* className)
      : TClass(classID, className) {
    AddModelAttributes<THost>(*this);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new THost(world, objectID, *this);
  }
};

class THostMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

THostClass* gClasses[3];
THostMetaWorld* gMeta;

std::string CaptureOf(const TObject& object, const std::string& unknown = "") {
  std::string bytes;
  TObjectState::Capture(object, unknown, bytes);
  return bytes;
}

bool SameReal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// The restored object holds what Decode read, where the class takes it.
void CheckAgainstContents(const THost& host,
                          const TObjectState::TContents& contents) {
  for (const TObjectState::TValue& value : contents.attributes) {
    switch (value.attributeID) {
      case kD:
        if (value.typeID == TType::Double) CHECK(SameReal(host.d, value.real));
        break;
      case kF:
        if (value.typeID == TType::Float) CHECK(SameReal(host.f, value.real));
        break;
      case kI:
        if (value.typeID == TType::Int) CHECK(host.i == value.integer);
        break;
      case kText:
        if (value.typeID == TType::String && value.text.size() < 16) {
          CHECK(value.text == host.text);
        }
        break;
    }
  }
  THost& stores = const_cast<THost&>(host);
  CHECK(stores.GetRelations() == contents.relations);
  CHECK(stores.GetBackRelations() == contents.backRelations);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gClasses[0] = new THostClass(kA, "A");
  gClasses[1] = new THostClass(kB, "B");
  gClasses[2] = new THostClass(kC, "C");
  AddModelRelations(*gClasses[0], *gClasses[1], *gClasses[2]);
  gMeta = new THostMetaWorld;
  for (THostClass* cls : gClasses) gMeta->AddClass(*cls);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size == 0) return 0;
  const THostClass& cls = *gClasses[input[0] % 3];
  const std::uint8_t* data = input + 1;
  const std::size_t length = size - 1;

  TWorld world(1, *gMeta);
  // Restored into an object that holds values and links already.
  const auto fill = [](THost& host) {
    host.d = 2.5;
    host.i = 42;
    std::strcpy(host.text, "before");
    host.GetRelations()[10] = {1, 2};
    host.GetBackRelations()[13] = 3;
  };
  THost filled(world, 5, cls);
  fill(filled);
  const std::string before = CaptureOf(filled);
  TObjectState::TReport report;
  std::string unknown = "untouched";
  std::string error;
  const bool restored =
      TObjectState::Restore(filled, data, length, &report, &unknown, &error);
  CHECK(std::memcmp(filled.guard, kGuard, sizeof kGuard) == 0);

  // With a plan of the class: the same outcome, the same object.
  {
    THost planned(world, 5, cls);
    fill(planned);
    TObjectState::TPlan plan;
    TObjectState::MakePlan(cls, plan);
    std::string planError;
    CHECK(TObjectState::Restore(planned, plan, data, length, &planError) ==
          restored);
    CHECK(planError == error);
    CHECK(std::memcmp(planned.guard, kGuard, sizeof kGuard) == 0);
    CHECK(CaptureOf(planned) == CaptureOf(filled));
  }

  // A new object restored in one pass: the same outcome and, when it
  // restores, the same object and the same data kept as a restore into a
  // new object gives.
  {
    THost fresh(world, 6, cls);
    TObjectState::TPlan plan;
    TObjectState::MakePlan(cls, plan);
    TObjectState::TReport freshReport;
    std::string freshUnknown, freshError;
    CHECK(TObjectState::RestoreNew(fresh, plan, data, length, &freshReport,
                                   &freshUnknown, &freshError) == restored);
    CHECK(std::memcmp(fresh.guard, kGuard, sizeof kGuard) == 0);
    CHECK(freshError == error);
    if (restored) {
      THost general(world, 6, cls);
      TObjectState::TReport generalReport;
      std::string generalUnknown;
      CHECK(TObjectState::Restore(general, data, length, &generalReport,
                                  &generalUnknown));
      CHECK(freshUnknown == generalUnknown);
      CHECK(freshReport.unknown == generalReport.unknown);
      CHECK(freshReport.mismatched == generalReport.mismatched);
      CHECK(freshReport.oversized == generalReport.oversized);
      CHECK(freshReport.unbounded == generalReport.unbounded);
      CHECK(CaptureOf(fresh, freshUnknown) ==
            CaptureOf(general, generalUnknown));
    }
  }

  TObjectState::TContents contents;
  const bool decoded = TObjectState::Decode(data, length, contents);
  unsigned int peeked = 0;
  const bool peekable = TObjectState::PeekClassID(data, length, peeked);
  if (!restored) {
    CHECK(CaptureOf(filled) == before);
    CHECK(!error.empty());
    CHECK(unknown == "untouched");
    CHECK(!decoded || contents.classID != cls.GetID());
  } else {
    CHECK(decoded && contents.classID == cls.GetID());
    CHECK(peekable && peeked == cls.GetID());
    CheckAgainstContents(filled, contents);
    // What the object holds, with the unknown entries, restores to the same
    // object and the same unknown entries.
    const std::string again = CaptureOf(filled, unknown);
    THost copy(world, 5, cls);
    std::string unknownAgain;
    CHECK(TObjectState::Restore(copy, again.data(), again.size(), nullptr,
                                &unknownAgain));
    // A text the member could not take is kept with the member's entry as
    // the restore left it, which is the new copy's own.
    if (report.oversized.empty() && report.unbounded.empty()) {
      CHECK(unknownAgain == unknown);
    }
    CHECK(CaptureOf(copy, unknownAgain) == again);
  }

  // Through a keeper: the recalled object is what a restore into a new
  // instance gives, or what its factory gives when the bytes are refused,
  // and it is kept again whole when it is forgotten.
  {
    TWorld kept(2, *gMeta);
    TObjectKeeper keeper(kept);
    CHECK(kept.CreateForgottenObject(cls.GetID(), 9));
    keeper.Keep(9, data, length);
    TObject* recalled = kept.RecallObject(9);
    CHECK(recalled != nullptr);
    CHECK(keeper.GetCount() == 0);
    CHECK(keeper.GetRefusedCount() == (restored ? 0u : 1u));
    THost expected(kept, 9, cls);
    std::string expectedUnknown;
    if (restored) {
      CHECK(TObjectState::Restore(expected, data, length, nullptr,
                                  &expectedUnknown));
    }
    const std::string whole = CaptureOf(expected, expectedUnknown);
    CHECK(CaptureOf(*recalled, expectedUnknown) == whole);
    kept.ForgetObject(9);
    const char* state;
    std::size_t stateSize;
    CHECK(keeper.Find(9, state, stateSize));
    CHECK(std::string(state, stateSize) == whole);
    // And that capture of the keeper's own comes back the same way.
    TObject* again = kept.RecallObject(9);
    CHECK(again != nullptr && keeper.GetCount() == 0);
    CHECK(CaptureOf(*again, expectedUnknown) == whole);
  }
  return 0;
}
