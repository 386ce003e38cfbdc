#include "World/Json/Diff.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "World/Json/State.h"
#include "World/Json/Text.h"

namespace Movra {
namespace World {

using namespace Json;

namespace {

std::string Quoted(const std::string& name) { return TextOf(name); }

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Kind(const TJsonAttribute& attribute) {
  std::string out = Quoted(attribute.typeName);
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
    out = out.substr(1, out.size() - 2);
  }
  if (KindName(attribute.typeID) == nullptr ||
      attribute.typeName != KindName(attribute.typeID)) {
    out += " (kind " + Number(attribute.typeID) + ")";
  }
  return out;
}

std::string Describe(const TJsonAttribute& attribute) {
  std::string out = Kind(attribute);
  if (attribute.capacity != 0)
    out += ", capacity " + Number(attribute.capacity);
  if (!attribute.named) out += ", no name";
  return out;
}

const char* const kMultiplicity[] = {"One", "Many"};
const char* const kAssociation[] = {"aggregation", "composition"};

std::string Describe(const TJsonRelation& relation) {
  std::string out = Quoted(relation.name) + " (";
  out += relation.multiplicity < 2 ? kMultiplicity[relation.multiplicity]
                                   : Number(relation.multiplicity);
  out += ", ";
  out += relation.association < 2 ? kAssociation[relation.association]
                                  : Number(relation.association);
  out += ", declared by class " + Number(relation.declaringClassID) + ")";
  return out;
}

// Writes the difference lines and counts them.
class TOutput {
 public:
  explicit TOutput(std::ostream& stream) : out(stream) {}
  void Line(const std::string& text) {
    out << text << '\n';
    ++count;
  }
  std::size_t Count() const { return count; }

 private:
  std::ostream& out;
  std::size_t count = 0;
};

template <class Map, class DescribeEntry>
void CompareEntries(TOutput& out, const std::string& prefix, const char* what,
                    const Map& before, const Map& after,
                    const DescribeEntry& describe) {
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      out.Line(prefix + what + " " + Number(b->first) + ": removed (was " +
               describe(b->second) + ")");
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      out.Line(prefix + what + " " + Number(a->first) + ": added (" +
               describe(a->second) + ")");
      ++a;
    } else {
      if (b->second != a->second) {
        out.Line(prefix + what + " " + Number(a->first) + ": " +
                 describe(b->second) + " -> " + describe(a->second));
      }
      ++b;
      ++a;
    }
  }
}

std::string AttributeText(const TJsonAttribute& attribute) {
  return (attribute.named ? Quoted(attribute.name) : std::string("no name")) +
         ", " + Describe(attribute);
}

void CompareHeads(TOutput& out, const TJsonHead& before,
                  const TJsonHead& after) {
  if (before.worldID != after.worldID) {
    out.Line("world: ID " + Number(before.worldID) + " -> " +
             Number(after.worldID));
  }
  if (before.lastObjectID != after.lastObjectID) {
    out.Line("world: ID counter " + Number(before.lastObjectID) + " -> " +
             Number(after.lastObjectID));
  }
  auto b = before.classes.begin();
  auto a = after.classes.begin();
  while (b != before.classes.end() || a != after.classes.end()) {
    if (a == after.classes.end() ||
        (b != before.classes.end() && b->first < a->first)) {
      out.Line("class " + Number(b->first) + " " + Quoted(b->second.name) +
               ": removed");
      ++b;
      continue;
    }
    if (b == before.classes.end() || a->first < b->first) {
      out.Line("class " + Number(a->first) + " " + Quoted(a->second.name) +
               ": added");
      ++a;
      continue;
    }
    const TJsonClass& old = b->second;
    const TJsonClass& now = a->second;
    const std::string prefix =
        "class " + Number(a->first) + " " + Quoted(now.name) + ": ";
    if (old.name != now.name) {
      out.Line(prefix + "name " + Quoted(old.name) + " -> " + Quoted(now.name));
    }
    if (old.hasParent != now.hasParent || old.parentID != now.parentID) {
      out.Line(prefix + "parent " +
               (old.hasParent ? Number(old.parentID) : "none") + " -> " +
               (now.hasParent ? Number(now.parentID) : "none"));
    }
    CompareEntries(out, prefix, "attribute", old.attributes, now.attributes,
                   [](const TJsonAttribute& attribute) {
                     return AttributeText(attribute);
                   });
    const auto relation = [](const TJsonRelation& entry) {
      return Describe(entry);
    };
    CompareEntries(out, prefix, "relation", old.relations, now.relations,
                   relation);
    CompareEntries(out, prefix, "back relation", old.backRelations,
                   now.backRelations, relation);
    ++b;
    ++a;
  }
}

// An object of the source read first, kept in memory.
struct TKept {
  unsigned int id;
  unsigned int classID;
  bool forgotten;
  bool hasState;
  std::size_t offset;
  std::size_t size;
};

std::string ClassText(const TJsonHead& head, unsigned int classID) {
  const TJsonClass* cls = head.FindClass(classID);
  return cls != nullptr ? Quoted(cls->name) : "(class " + Number(classID) + ")";
}

std::string AttributeName(const TJsonHead& before, const TJsonHead& after,
                          unsigned int beforeClass, unsigned int afterClass,
                          unsigned int attributeID) {
  std::string text = "attribute " + Number(attributeID);
  for (const auto& side : {std::make_pair(&after, afterClass),
                           std::make_pair(&before, beforeClass)}) {
    const TJsonClass* cls = side.first->FindClass(side.second);
    if (cls == nullptr) continue;
    auto found = cls->attributes.find(attributeID);
    if (found != cls->attributes.end() && found->second.named) {
      return text + " " + Quoted(found->second.name);
    }
  }
  return text;
}

std::string RelationName(const TJsonHead& before, const TJsonHead& after,
                         unsigned int beforeClass, unsigned int afterClass,
                         bool back, unsigned int relationID, const char* what) {
  std::string text = std::string(what) + " " + Number(relationID);
  for (const auto& side : {std::make_pair(&after, afterClass),
                           std::make_pair(&before, beforeClass)}) {
    const TJsonClass* cls = side.first->FindClass(side.second);
    if (cls == nullptr) continue;
    const auto& relations = back ? cls->backRelations : cls->relations;
    auto found = relations.find(relationID);
    if (found != relations.end()) {
      return text + " " + Quoted(found->second.name);
    }
  }
  return text;
}

std::string ValueText(const TStateEntry& entry) {
  return EntryValueText(entry);
}

bool SameValue(const TStateEntry& a, const TStateEntry& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case 6:  // String
    case 7:  // WString
      return a.length == b.length &&
             std::memcmp(a.text, b.text, a.length * (a.kind == 7 ? 2 : 1)) == 0;
    case 8:  // DateTime
      return std::memcmp(a.fields, b.fields, sizeof a.fields) == 0;
    default:
      return a.bits == b.bits;
  }
}

std::string List(const std::vector<std::uint32_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    out += Number(ids[i]);
  }
  return out + "]";
}

// The differences of two lists of IDs: what went, what came, or only the
// order.
void CompareLists(TOutput& out, const std::string& prefix,
                  const std::vector<std::uint32_t>& before,
                  const std::vector<std::uint32_t>& after) {
  if (before == after) return;
  std::vector<std::uint32_t> old = before, now = after;
  std::sort(old.begin(), old.end());
  std::sort(now.begin(), now.end());
  std::vector<std::uint32_t> removed, added;
  std::set_difference(old.begin(), old.end(), now.begin(), now.end(),
                      std::back_inserter(removed));
  std::set_difference(now.begin(), now.end(), old.begin(), old.end(),
                      std::back_inserter(added));
  for (std::uint32_t id : removed) out.Line(prefix + "removed " + Number(id));
  for (std::uint32_t id : added) out.Line(prefix + "added " + Number(id));
  if (removed.empty() && added.empty()) {
    out.Line(prefix + "order " + List(before) + " -> " + List(after));
  }
}

class TComparer {
 public:
  TComparer(TOutput& output, const TJsonHead& beforeHead,
            const TJsonHead& afterHead, const std::string& beforeName,
            const std::string& afterName)
      : out(output),
        before(beforeHead),
        after(afterHead),
        beforeSource(beforeName),
        afterSource(afterName) {}

  void Removed(const TKept& kept) {
    out.Line("object " + Number(kept.id) + " " +
             ClassText(before, kept.classID) + ": removed (" +
             (kept.forgotten ? "forgotten" : "live") + ")");
  }
  void Added(const TSourceObject& object) {
    out.Line("object " + Number(object.id) + " " +
             ClassText(after, object.classID) + ": added (" +
             (object.forgotten ? "forgotten" : "live") + ")");
  }

  void Changed(const TKept& kept, const char* keptState,
               const TSourceObject& now) {
    const std::string prefix =
        "object " + Number(now.id) + " " + ClassText(after, now.classID) + ": ";
    if (kept.classID != now.classID) {
      out.Line(prefix + "class " + Number(kept.classID) + " " +
               ClassText(before, kept.classID) + " -> " + Number(now.classID) +
               " " + ClassText(after, now.classID));
    }
    if (kept.forgotten != now.forgotten) {
      out.Line(prefix +
               (kept.forgotten ? "forgotten -> live" : "live -> forgotten"));
    }
    const bool hasState = now.state != nullptr;
    if (kept.hasState != hasState) {
      out.Line(prefix +
               (hasState ? "no state -> a state" : "a state -> no state"));
    }
    Parse(kept.hasState ? keptState : nullptr, kept.size, old, beforeSource,
          kept.id);
    Parse(static_cast<const char*>(now.state), now.size, current, afterSource,
          now.id);
    CompareAttributes(prefix, kept.classID, now.classID);
    CompareLinks(prefix, kept.classID, now.classID);
  }

 private:
  void Parse(const char* data, std::size_t size, TParsedState& state,
             const std::string& source, unsigned int id) {
    if (data == nullptr) {
      state.classID = 0;
      state.attributes.clear();
      state.relations.clear();
      state.targets.clear();
      state.backRelations.clear();
      state.extraOwners.clear();
      return;
    }
    std::string error;
    if (!ParseState(data, size, state, &error)) {
      throw TJsonError(source, 0, "object " + Number(id),
                       "the state is not valid: " + error);
    }
  }

  void CompareAttributes(const std::string& prefix, unsigned int beforeClass,
                         unsigned int afterClass) {
    auto b = old.attributes.begin();
    auto a = current.attributes.begin();
    while (b != old.attributes.end() || a != current.attributes.end()) {
      if (a == current.attributes.end() ||
          (b != old.attributes.end() && b->attributeID < a->attributeID)) {
        out.Line(prefix +
                 AttributeName(before, after, beforeClass, afterClass,
                               b->attributeID) +
                 ": removed (was " + ValueText(*b) + ")");
        ++b;
      } else if (b == old.attributes.end() || a->attributeID < b->attributeID) {
        out.Line(prefix +
                 AttributeName(before, after, beforeClass, afterClass,
                               a->attributeID) +
                 ": added " + ValueText(*a));
        ++a;
      } else {
        if (!SameValue(*b, *a)) {
          std::string text = prefix +
                             AttributeName(before, after, beforeClass,
                                           afterClass, a->attributeID) +
                             ": " + ValueText(*b);
          if (b->kind != a->kind)
            text += std::string(" (") + KindName(b->kind) + ")";
          text += " -> " + ValueText(*a);
          if (b->kind != a->kind)
            text += std::string(" (") + KindName(a->kind) + ")";
          out.Line(text);
        }
        ++b;
        ++a;
      }
    }
  }

  void CompareLinks(const std::string& prefix, unsigned int beforeClass,
                    unsigned int afterClass) {
    // The relation stores.
    auto b = old.relations.begin();
    auto a = current.relations.begin();
    std::vector<std::uint32_t> oldIDs, newIDs;
    while (b != old.relations.end() || a != current.relations.end()) {
      const bool takeOld =
          a == current.relations.end() ||
          (b != old.relations.end() && b->relationID <= a->relationID);
      const bool takeNew =
          b == old.relations.end() ||
          (a != current.relations.end() && a->relationID <= b->relationID);
      const unsigned int relationID = takeNew ? a->relationID : b->relationID;
      oldIDs.clear();
      newIDs.clear();
      if (takeOld) {
        oldIDs.assign(old.targets.begin() + b->first,
                      old.targets.begin() + b->first + b->count);
      }
      if (takeNew) {
        newIDs.assign(current.targets.begin() + a->first,
                      current.targets.begin() + a->first + a->count);
      }
      const std::string name =
          prefix +
          RelationName(before, after, beforeClass, afterClass, false,
                       relationID, "link") +
          ": ";
      if (takeOld != takeNew && oldIDs.empty() && newIDs.empty()) {
        out.Line(name +
                 (takeNew ? "an empty list added" : "an empty list removed"));
      } else {
        CompareLists(out, name, oldIDs, newIDs);
      }
      if (takeOld) ++b;
      if (takeNew) ++a;
    }

    // The back stores.
    auto ob = old.backRelations.begin();
    auto nb = current.backRelations.begin();
    while (ob != old.backRelations.end() || nb != current.backRelations.end()) {
      const bool takeOld =
          nb == current.backRelations.end() ||
          (ob != old.backRelations.end() && ob->first <= nb->first);
      const bool takeNew =
          ob == old.backRelations.end() ||
          (nb != current.backRelations.end() && nb->first <= ob->first);
      const unsigned int relationID = takeNew ? nb->first : ob->first;
      const std::string name =
          prefix +
          RelationName(before, after, beforeClass, afterClass, true, relationID,
                       "back link") +
          ": ";
      if (takeOld && takeNew) {
        if (ob->second != nb->second) {
          out.Line(name + Number(ob->second) + " -> " + Number(nb->second));
        }
      } else if (takeOld) {
        out.Line(name + "removed (was " + Number(ob->second) + ")");
      } else {
        out.Line(name + "added " + Number(nb->second));
      }
      if (takeOld) ++ob;
      if (takeNew) ++nb;
    }

    // The extra owners, relation by relation.
    auto oe = old.extraOwners.begin();
    auto ne = current.extraOwners.begin();
    while (oe != old.extraOwners.end() || ne != current.extraOwners.end()) {
      unsigned int relationID = oe == old.extraOwners.end()
                                    ? ne->first
                                    : (ne == current.extraOwners.end()
                                           ? oe->first
                                           : std::min(oe->first, ne->first));
      oldIDs.clear();
      newIDs.clear();
      for (; oe != old.extraOwners.end() && oe->first == relationID; ++oe) {
        oldIDs.push_back(oe->second);
      }
      for (; ne != current.extraOwners.end() && ne->first == relationID; ++ne) {
        newIDs.push_back(ne->second);
      }
      CompareLists(out,
                   prefix +
                       RelationName(before, after, beforeClass, afterClass,
                                    true, relationID, "extra owner") +
                       ": ",
                   oldIDs, newIDs);
    }
  }

  TOutput& out;
  const TJsonHead& before;
  const TJsonHead& after;
  const std::string& beforeSource;
  const std::string& afterSource;
  TParsedState old;
  TParsedState current;
};

}  // namespace

std::size_t TWorldDiff::Compare(TWorldSource& before, TWorldSource& after,
                                std::ostream& stream) {
  TOutput out(stream);
  CompareHeads(out, before.GetHead(), after.GetHead());

  // The objects of `before`, with their states in one block.
  std::vector<TKept> kept;
  std::string states;
  before.ForEachObject([&](const TSourceObject& object) {
    kept.push_back({object.id, object.classID, object.forgotten,
                    object.state != nullptr, states.size(), object.size});
    if (object.state != nullptr) {
      states.append(static_cast<const char*>(object.state), object.size);
    } else {
      kept.back().size = 0;
    }
    return true;
  });

  TComparer comparer(out, before.GetHead(), after.GetHead(), before.GetName(),
                     after.GetName());
  std::size_t next = 0;
  after.ForEachObject([&](const TSourceObject& object) {
    while (next < kept.size() && kept[next].id < object.id) {
      comparer.Removed(kept[next++]);
    }
    if (next == kept.size() || kept[next].id != object.id) {
      comparer.Added(object);
      return true;
    }
    const TKept& old = kept[next++];
    const char* data = states.data() + old.offset;
    const bool hasState = object.state != nullptr;
    if (old.classID == object.classID && old.forgotten == object.forgotten &&
        old.hasState == hasState &&
        (!hasState || (old.size == object.size &&
                       std::memcmp(data, object.state, old.size) == 0))) {
      return true;
    }
    comparer.Changed(old, data, object);
    return true;
  });
  while (next < kept.size()) comparer.Removed(kept[next++]);
  return out.Count();
}

}  // namespace World
}  // namespace Movra
