// The check of a world file (TInspector::Check): the pages, the schema, the
// objects' rows and states, and both ends of every link.
#include "inspector/Inspector.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "inspector/Common.h"

namespace Movra {
namespace World {
namespace Inspector {

using namespace Internal;

namespace {

// What the check gathers: one entry per object, and both ends' view of every
// link as (owner, relation, target).
struct TCheckedObject {
  unsigned int id = 0;
  unsigned int classID = 0;
  bool forgotten = false;
  bool decoded = false;
};

using TLink = std::tuple<unsigned int, unsigned int, unsigned int>;

struct TNamedOwner {
  TLink link;
  bool extra = false;
  bool operator<(const TNamedOwner& other) const {
    return std::tie(link, extra) < std::tie(other.link, other.extra);
  }
};

class TChecker {
 public:
  TChecker(const TWorldFileRows& fileReader, TProgress* display)
      : reader(fileReader), schema(fileReader.GetSchema()), progress(display) {}

  std::size_t Run(std::ostream& out) {
    try {
      CheckPages();
    } catch (const TWorldFileError& error) {
      general.push_back("pages: the check stopped: " +
                        Printable(error.GetDetail()));
    }
    CheckSchema();
    try {
      ReadObjects();
      CheckDuplicateIDs();
      CheckLinks();
    } catch (const TWorldFileError& error) {
      // The rows cannot be read any further: the links are not checked on
      // what was read, which would find the rest missing.
      general.push_back("objects: cannot be read on: " +
                        Printable(error.GetDetail()));
    }
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const std::string& problem : general) out << problem << "\n";
    for (const auto& problem : problems) out << problem.second << "\n";
    const std::size_t count = general.size() + problems.size();
    if (count != 0) {
      out << Printable(reader.GetPath()) << ": "
          << Plural(count, "problem", "problems") << "\n";
      return count;
    }
    out << "OK: " << Printable(reader.GetPath()) << ": "
        << Plural(objects.size(), "object", "objects") << " (" << live
        << " live, " << objects.size() - live << " forgotten), "
        << Plural(listed.size(), "link", "links");
    if (unverified != 0) {
      out << " (" << unverified
          << " with an end whose state is not in the file)";
    }
    out << "\n";
    return 0;
  }

 private:
  void CheckPages() {
    TStage stage(progress, "checking pages", 0);
    for (const std::string& damage :
         reader.CheckPages([&stage] { stage.Tick(); })) {
      general.push_back("pages: " + Printable(damage));
    }
  }

  void CheckSchema() {
    for (const auto& entry : schema.classes) {
      const TFileClass& cls = entry.second;
      if (!cls.listed) {
        general.push_back("class " + std::to_string(cls.id) +
                          ": the schema describes its attributes or "
                          "relations, but the classes table lacks it");
      }
      const std::string title = "class " + std::to_string(cls.id) + " (" +
                                Printable(cls.name) + "): ";
      if (cls.hasParent && schema.FindClass(cls.parentID) == nullptr) {
        general.push_back(title + "its parent class " +
                          std::to_string(cls.parentID) +
                          " is not in the schema");
      }
      for (const auto* relations : {&cls.relations, &cls.backRelations}) {
        for (const auto& declared : *relations) {
          const TFileRelation& relation = declared.second;
          const std::string what =
              title +
              (relations == &cls.relations ? "relation " : "back relation ") +
              RelationText(&relation, relation.id) + ": ";
          if (relation.multiplicity > TRelation::Many) {
            general.push_back(what + "the multiplicity is " +
                              std::to_string(relation.multiplicity) +
                              ", neither 0 (One) nor 1 (Many)");
          }
          if (relation.association > TRelation::Composition) {
            general.push_back(what + "the association is " +
                              std::to_string(relation.association) +
                              ", neither 0 (aggregation) nor 1 (composition)");
          }
        }
      }
    }
    CheckParentCycles();
  }

  // A chain of parent classes that comes back to a class of its own, told
  // once, from the lowest class ID on it.
  void CheckParentCycles() {
    // 1: on the chain being followed; 2: its chain is known to end.
    std::map<unsigned int, int> marks;
    std::vector<std::vector<unsigned int>> cycles;
    std::vector<unsigned int> chain;
    for (const auto& entry : schema.classes) {
      chain.clear();
      for (unsigned int classID = entry.first;;) {
        int& mark = marks[classID];
        if (mark == 2) break;
        if (mark == 1) {
          std::vector<unsigned int> cycle(
              std::find(chain.begin(), chain.end(), classID), chain.end());
          std::rotate(cycle.begin(),
                      std::min_element(cycle.begin(), cycle.end()),
                      cycle.end());
          cycles.push_back(std::move(cycle));
          break;
        }
        mark = 1;
        chain.push_back(classID);
        const TFileClass* cls = schema.FindClass(classID);
        if (!cls->hasParent || schema.FindClass(cls->parentID) == nullptr) {
          break;
        }
        classID = cls->parentID;
      }
      for (const unsigned int classID : chain) marks[classID] = 2;
    }
    std::sort(cycles.begin(), cycles.end());
    for (const std::vector<unsigned int>& cycle : cycles) {
      std::string path;
      for (const unsigned int classID : cycle) {
        path += std::to_string(classID) + " -> ";
      }
      path += std::to_string(cycle.front());
      general.push_back(
          "class " + std::to_string(cycle.front()) + " (" +
          Printable(schema.FindClass(cycle.front())->name) +
          "): its chain of parent classes comes back to it: " + path);
    }
  }

  // Rows under one object ID: a table that lost its key. The rows after
  // the first are not checked.
  void CheckDuplicateIDs() {
    for (const auto& duplicate : reader.FindDuplicateIDs()) {
      Report(duplicate.first, std::to_string(duplicate.second) +
                                  " rows of the objects table hold its ID");
    }
  }

  void ReadObjects() {
    TStage stage(progress, "checking objects", reader.CountObjects());
    TObjectState::TContents contents;
    std::string error;
    reader.ForEachObject(
        [&](const TFileObject& row) {
          stage.Step();
          if (!objects.empty() && objects.back().id == row.id) return true;
          TCheckedObject object;
          object.id = row.id;
          object.classID = row.classID;
          object.forgotten = row.forgotten;
          if (!row.forgotten) ++live;
          objects.push_back(object);
          const TFileClass* cls = schema.FindClass(row.classID);
          if (row.id == 0) Report(row.id, "0 is no object ID");
          if (row.id > reader.GetLastObjectID()) {
            Report(row.id, "the ID is above the world's ID counter (" +
                               std::to_string(reader.GetLastObjectID()) + ")");
          }
          if (cls == nullptr) {
            Report(row.id, "its class " + std::to_string(row.classID) +
                               " is not in the schema");
          }
          if (!row.hasState) {
            if (!row.forgotten) Report(row.id, "live, but without a state");
            return true;
          }
          if (!TObjectState::Decode(row.state, row.stateSize, contents,
                                    &error)) {
            Report(row.id, "the state does not decode: " + Printable(error));
            return true;
          }
          objects.back().decoded = true;
          if (contents.classID != row.classID) {
            Report(row.id, "the state is of class " +
                               std::to_string(contents.classID) +
                               ", the row of " + std::to_string(row.classID));
          }
          for (const TObjectState::TValue& value : contents.attributes) {
            if (cls == nullptr) break;
            auto attribute = cls->attributes.find(value.attributeID);
            if (attribute == cls->attributes.end()) {
              Report(row.id, "attribute " + std::to_string(value.attributeID) +
                                 " is not in its class's schema");
            } else if (attribute->second.typeID != value.typeID) {
              Report(row.id,
                     "attribute " + std::to_string(value.attributeID) +
                         (attribute->second.named
                              ? " (" + Printable(attribute->second.name) + ")"
                              : std::string()) +
                         " holds a " + KindText(value.typeID) +
                         ", the schema says " +
                         KindText(attribute->second.typeID,
                                  attribute->second.typeName));
            }
          }
          for (const auto& list : contents.relations) {
            for (const unsigned int target : list.second) {
              listed.emplace_back(row.id, list.first, target);
            }
          }
          for (const auto& back : contents.backRelations) {
            named.push_back({TLink(back.second, back.first, row.id), false});
          }
          for (const auto& extra : contents.extraOwners) {
            named.push_back({TLink(extra.second, extra.first, row.id), true});
          }
          return true;
        },
        nullptr, true);
  }

  void CheckLinks() {
    TStage stage(progress, "checking links", listed.size() + named.size());
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end(),
                            [](const TNamedOwner& a, const TNamedOwner& b) {
                              return a.link == b.link && a.extra == b.extra;
                            }),
                named.end());
    auto isNamed = [&](const TLink& link) {
      auto place = std::lower_bound(named.begin(), named.end(),
                                    TNamedOwner{link, false});
      return place != named.end() && place->link == link;
    };
    // The objects some state lists under a composition (as the owner's
    // class declares it): the parts that a deletion of their owner reaches.
    std::vector<unsigned int> composed;
    for (const TLink& link : listed) {
      stage.Step();
      const unsigned int owner = std::get<0>(link);
      const unsigned int relationID = std::get<1>(link);
      const unsigned int target = std::get<2>(link);
      const TCheckedObject* ownerEntry = Find(owner);
      const TCheckedObject* targetEntry = Find(target);
      bool own = false;
      const TFileRelation* relation = FindRelation(
          ClassOf(ownerEntry), ClassOf(targetEntry), relationID, &own);
      if (own && relation->association == TRelation::Composition) {
        composed.push_back(target);
      }
      const std::string lists = "lists " + std::to_string(target) + " under " +
                                RelationText(relation, relationID);
      if (targetEntry == nullptr) {
        Report(owner, lists + ", but the file has no object " +
                          std::to_string(target));
        continue;
      }
      if (relation == nullptr) {
        Report(owner, lists + ", which neither its class nor that of " +
                          Describe(target) + " declares");
      }
      if (!targetEntry->decoded) {
        ++unverified;
      } else if (!isNamed(link)) {
        Report(owner, lists + ", but " + Describe(target) +
                          " names it neither as its owner nor as an extra "
                          "owner under it");
      }
    }
    std::sort(composed.begin(), composed.end());
    for (const TNamedOwner& entry : named) {
      stage.Step();
      const unsigned int owner = std::get<0>(entry.link);
      const unsigned int relationID = std::get<1>(entry.link);
      const unsigned int target = std::get<2>(entry.link);
      const TCheckedObject* ownerEntry = Find(owner);
      const std::string names =
          std::string(entry.extra ? "records " : "names ") +
          std::to_string(owner) +
          (entry.extra ? " as an extra owner under " : " as its owner under ") +
          RelationText(FindRelation(ClassOf(ownerEntry), ClassOf(Find(target)),
                                    relationID),
                       relationID);
      if (ownerEntry == nullptr) {
        // A part whose owner is gone and that no other owner holds under a
        // composition: nothing deletes it, and nothing reaches it.
        const TFileRelation* relation =
            FindRelation(nullptr, ClassOf(Find(target)), relationID);
        const bool orphan =
            relation != nullptr &&
            relation->association == TRelation::Composition &&
            !std::binary_search(composed.begin(), composed.end(), target);
        Report(target,
               orphan ? "an orphan: " + names +
                            ", a composition, but the file has no object " +
                            std::to_string(owner) +
                            ", and no state lists it under a composition"
                      : names + ", but the file has no object " +
                            std::to_string(owner));
      } else if (!ownerEntry->decoded) {
        ++unverified;
      } else if (!std::binary_search(listed.begin(), listed.end(),
                                     entry.link)) {
        Report(target,
               names + ", but " + Describe(owner) + " does not list it there");
      }
    }
  }

  const TCheckedObject* Find(unsigned int objectID) const {
    auto place =
        std::lower_bound(objects.begin(), objects.end(), objectID,
                         [](const TCheckedObject& object, unsigned int id) {
                           return object.id < id;
                         });
    return place != objects.end() && place->id == objectID ? &*place : nullptr;
  }
  const TFileClass* ClassOf(const TCheckedObject* object) const {
    return object != nullptr ? schema.FindClass(object->classID) : nullptr;
  }
  // "object 3 (Paragraph)".
  std::string Describe(unsigned int objectID) const {
    const TCheckedObject* object = Find(objectID);
    std::string text = "object " + std::to_string(objectID);
    if (object != nullptr) {
      text += " (" + ClassName(schema, object->classID) + ")";
    }
    return text;
  }
  void Report(unsigned int objectID, const std::string& problem) {
    problems.emplace_back(objectID, Describe(objectID) + ": " + problem);
  }

  const TWorldFileRows& reader;
  const TFileSchema& schema;
  TProgress* progress;
  // Problems of the file as a whole, then by object ID.
  std::vector<std::string> general;
  std::vector<std::pair<unsigned int, std::string>> problems;
  std::vector<TCheckedObject> objects;  // ascending ID, as read
  std::size_t live = 0;
  std::vector<TLink> listed;
  std::vector<TNamedOwner> named;
  std::size_t unverified = 0;
};

}  // namespace

std::size_t TInspector::Check(std::ostream& out) const {
  return TChecker(reader, progress).Run(out);
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
