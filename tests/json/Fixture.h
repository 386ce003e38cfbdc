// What the tests of the JSON companion share: the sample model with its
// relations, a digest of everything the public API shows of a world, a
// world that has every feature of a document, and helpers on documents.
#ifndef TESTS_JSON_FIXTURE_H_
#define TESTS_JSON_FIXTURE_H_

#include <gtest/gtest.h>

#include <World/Json/Json.h>
#include <World/Keeper.h>
#include <World/MovraWorld.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {

using TLog = std::vector<std::string>;

enum : unsigned int { kParts = 10, kBuddy = 11 };

inline TSampleClass& WithRelations(TSampleClass& cls) {
  cls.AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
  cls.AddRelation(kBuddy, "buddy", TRelation::One, TRelation::Aggregation);
  cls.AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
  cls.AddBackRelation(kBuddy, "buddyOf", TRelation::Many,
                      TRelation::Aggregation);
  return cls;
}

template <class T>
std::uint64_t Bits(T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

inline double DoubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline float FloatOf(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Everything the public API shows of a world, as text: the counter; each
// live object's class, every attribute's stored bits, both relation stores
// and its extra owners; each forgotten object's class and kept state.
inline std::string Digest(const TWorld& world, const TObjectKeeper* keeper) {
  std::ostringstream out;
  out << "counter " << world.GetLastObjectID() << "\n";
  for (const auto& entry : world.GetAllObjects()) {
    auto& sample = static_cast<TSample&>(*entry.second);
    out << "live " << entry.first << " class " << sample.GetClass().GetID()
        << " d " << Bits(sample.d) << " f " << Bits(sample.f) << " l "
        << sample.l << " s " << sample.s << " i " << sample.i << " c "
        << int(sample.c) << " text "
        << std::string(sample.text, sizeof sample.text) << " wide";
    for (unsigned short unit : sample.wide) out << " " << unit;
    const struct tm& t = sample.when;
    out << " when " << t.tm_sec << " " << t.tm_min << " " << t.tm_hour << " "
        << t.tm_mday << " " << t.tm_mon << " " << t.tm_year << " " << t.tm_wday
        << " " << t.tm_yday << " " << t.tm_isdst;
    for (const auto& relation : sample.GetRelations()) {
      out << " rel " << relation.first << ":";
      for (unsigned int id : relation.second) out << " " << id;
    }
    for (const auto& back : sample.GetBackRelations()) {
      out << " back " << back.first << ":" << back.second;
    }
    std::vector<std::pair<unsigned int, unsigned int>> owners;
    world.GetExtraOwners(entry.first, owners);
    for (const auto& owner : owners) {
      out << " extra " << owner.first << ":" << owner.second;
    }
    out << "\n";
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    out << "forgotten " << entry.first << " class " << entry.second;
    const char* data = nullptr;
    std::size_t size = 0;
    if (keeper != nullptr && keeper->Find(entry.first, data, size)) {
      out << " state " << std::string(data, size);
    }
    out << "\n";
  }
  return out.str();
}

// The line of a document that starts with `prefix`.
inline std::string LineOf(const std::string& document,
                          const std::string& prefix) {
  std::istringstream in(document);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
  return std::string();
}

inline void Replace(std::string& document, const std::string& from,
                    const std::string& to) {
  const std::size_t at = document.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  document.replace(at, from.size(), to);
}

// The document of `world` as a world file's rows would give it: the head of
// `document` (the world's export), then each object's captured state, or
// the state `keeper` keeps for a forgotten one.
inline std::string ExportThroughStates(const TWorld& world,
                                       const TObjectKeeper* keeper,
                                       const std::string& document) {
  const TJsonReader reader(document.data(), document.size(), "document");
  std::string out;
  TJsonWriter writer(out);
  writer.WriteHead(reader.GetHead());
  std::map<unsigned int, std::pair<unsigned int, std::string>> rows;
  std::map<unsigned int, bool> forgotten;
  for (const auto& entry : world.GetAllObjects()) {
    rows[entry.first] = {entry.second->GetClass().GetID(),
                         CaptureOf(*entry.second)};
    forgotten[entry.first] = false;
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string state;
    if (keeper != nullptr && keeper->Find(entry.first, data, size)) {
      state.assign(data, size);
    }
    rows[entry.first] = {entry.second, state};
    forgotten[entry.first] = true;
  }
  for (const auto& row : rows) {
    const std::string& state = row.second.second;
    writer.WriteObject(row.first, row.second.first, forgotten[row.first],
                       state.empty() ? nullptr : state.data(), state.size());
  }
  writer.WriteEnd();
  return out;
}

// Sample (1) with relations 10 (parts, Many composition) and 11 (buddy, One
// aggregation), declared both ways; Derived (2) inherits them.
class JsonTest : public testing::Test {
 protected:
  void SetUp() override {
    meta.AddClass(base);
    meta.AddClass(derived);
  }

  std::unique_ptr<TWorld> NewWorld(unsigned int id = 1) const {
    return std::unique_ptr<TWorld>(meta.InstantiateWorld(id));
  }

  TSample& Create(TWorld& world, unsigned int classID) {
    return static_cast<TSample&>(*world.CreateObject(classID));
  }

  // A world with every feature a document has: two classes, links of both
  // kinds, a target listed by two owners, an empty list, a forgotten
  // object with a kept state and one without.
  void Build(TWorld& world, TObjectKeeper& keeper) {
    TSample& whole = Create(world, 1);
    whole.d = 0.1;
    whole.WriteString(kString, "the whole");
    TSample& part = Create(world, 2);
    part.f = -2.5f;
    part.when.tm_year = 124;
    part.when.tm_mon = 2;
    part.when.tm_mday = 5;
    TSample& other = Create(world, 1);
    TSample& kept = Create(world, 2);
    kept.i = 77;
    TSample& bare = Create(world, 1);
    ASSERT_TRUE(whole.Relate(kParts, part.GetID()));
    ASSERT_TRUE(whole.Relate(kParts, kept.GetID()));
    ASSERT_TRUE(other.Relate(kBuddy, part.GetID()));
    ASSERT_TRUE(whole.Relate(kBuddy, kept.GetID()));
    // Two owners list `part` under parts: the back store names `other`,
    // the world records `whole` as an extra owner.
    ASSERT_TRUE(other.Relate(kParts, part.GetID()));
    ASSERT_TRUE(other.Unrelate(kBuddy, part.GetID()));  // an empty list stays
    world.ForgetObject(kept.GetID());
    const unsigned int bareID = bare.GetID();
    keeper.Drop(bareID);
    world.ForgetObject(bareID);
    keeper.Drop(bareID);  // forgotten, with no state anywhere
  }

  TSampleClass base{1, "Sample"};
  TSampleClass derived{2, "Derived", WithRelations(base)};
  TSampleMetaWorld meta;
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_JSON_FIXTURE_H_
