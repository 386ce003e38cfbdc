#include "inspector/Inspector.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "World/State.h"
#include "World/Type.h"
#include "inspector/Common.h"

namespace Movra {
namespace World {
namespace Inspector {

using namespace Internal;

TProgress::~TProgress() = default;
TLookupError::~TLookupError() = default;

TInspector::TInspector(const TWorldFileRows& fileReader, TProgress* display)
    : reader(fileReader), progress(display) {}

std::vector<unsigned int> TInspector::ResolveClasses(
    const std::vector<std::string>& names) const {
  std::set<unsigned int> ids;
  for (const std::string& name : names) {
    bool found = false;
    for (const auto& entry : reader.GetSchema().classes) {
      if (entry.second.name == name) {
        ids.insert(entry.first);
        found = true;
      }
    }
    if (found) continue;
    // Digits only, and at most 2^32 - 1.
    const bool digits = !name.empty() && name.size() <= 10 &&
                        std::all_of(name.begin(), name.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    if (digits) {
      const unsigned long long id = std::strtoull(name.c_str(), nullptr, 10);
      if (id <= UINT_MAX &&
          (reader.GetSchema().FindClass(static_cast<unsigned int>(id)) !=
               nullptr ||
           reader.HasObjectsOfClass(static_cast<unsigned int>(id)))) {
        ids.insert(static_cast<unsigned int>(id));
        continue;
      }
    }
    throw TLookupError(reader.GetPath() + ": no class \"" + name +
                       "\" in the file's schema");
  }
  return std::vector<unsigned int>(ids.begin(), ids.end());
}

// --------------------------------------------------------------------- info

void TInspector::Info(std::ostream& out) const {
  const TFileSchema& schema = reader.GetSchema();
  std::vector<TClassCount> counts;
  {
    // The inner block ends the stage before the first line of the summary is written.
    TStage stage(progress, "counting objects", 0);
    counts = reader.CountObjectsByClass([&stage] { stage.Tick(); });
  }
  // Every class of the schema, with or without objects.
  for (const auto& entry : schema.classes) {
    // The binary search needs the counts in ascending class ID, and inserting at the place it
    // finds keeps them so for the next round. With counts for classes 3 and 9 and a schema of 3, 5
    // and 9, class 5 lands on the entry of 9 and goes in before it.
    auto place =
        std::lower_bound(counts.begin(), counts.end(), entry.first,
                         [](const TClassCount& count, unsigned int id) {
                           return count.classID < id;
                         });
    if (place == counts.end() || place->classID != entry.first) {
      TClassCount none;
      none.classID = entry.first;
      counts.insert(place, none);
    }
  }
  std::uint64_t live = 0;
  std::uint64_t forgotten = 0;
  for (const TClassCount& count : counts) {
    live += count.live;
    forgotten += count.forgotten;
  }

  out << "file            " << Printable(reader.GetPath()) << "\n"
      << "format version  " << reader.GetFormatVersion() << "\n"
      << "world ID        " << reader.GetWorldID() << "\n"
      << "ID counter      " << reader.GetLastObjectID() << "\n"
      << "objects         " << live + forgotten << " (" << live << " live, "
      << forgotten << " forgotten)\n"
      << "classes         " << schema.classes.size() << " in the schema\n";
  // Empty only when there are neither objects nor schema classes; otherwise the table follows. It
  // can have more rows than the class count above, since classes found only on objects are in it
  // too.
  if (counts.empty()) return;

  // A table of the classes, its columns as wide as their widest entry.
  struct TRow {
    std::string id, name, live, forgotten;
  };
  std::vector<TRow> rows;
  // The headings are an ordinary row, so they take part in the column widths.
  rows.push_back({"class", "name", "live", "forgotten"});
  for (const TClassCount& count : counts) {
    const TFileClass* cls = schema.FindClass(count.classID);
    rows.push_back({std::to_string(count.classID),
                    cls != nullptr ? Printable(cls->name)
                                   : std::string("(not in the schema)"),
                    std::to_string(count.live),
                    std::to_string(count.forgotten)});
  }
  std::size_t width[4] = {};
  for (const TRow& row : rows) {
    width[0] = std::max(width[0], row.id.size());
    width[1] = std::max(width[1], row.name.size());
    width[2] = std::max(width[2], row.live.size());
    width[3] = std::max(width[3], row.forgotten.size());
  }
  auto pad = [](const std::string& text, std::size_t size, bool right) {
    // The subtraction is unsigned and must not go below zero. It holds because each width is the
    // maximum over the very rows padded here; a row added after the measuring would break it.
    const std::string fill(size - text.size(), ' ');
    return right ? fill + text : text + fill;
  };
  out << "\n";
  for (const TRow& row : rows) {
    std::string line = pad(row.id, width[0], true) + "  " +
                       pad(row.name, width[1], false) + "  " +
                       pad(row.live, width[2], true) + "  " +
                       pad(row.forgotten, width[3], true);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

// --------------------------------------------------------------------- show

bool TInspector::Show(unsigned int objectID, std::ostream& out) const {
  const TFileSchema& schema = reader.GetSchema();
  // The whole report is written inside the callback, and the reader's answer whether the object
  // exists is passed straight on to the caller.
  return reader.FindObject(objectID, [&](const TFileObject& object) {
    const TFileClass* cls = schema.FindClass(object.classID);
    out << "object " << object.id << ": " << ClassName(schema, object.classID)
        << " (class " << object.classID;
    if (cls == nullptr) out << ", not in the schema";
    out << "), " << (object.forgotten ? "forgotten" : "live") << "\n";
    if (cls != nullptr && cls->hasParent) {
      out << "parent class: " << ClassName(schema, cls->parentID) << " ("
          << cls->parentID << ")\n";
    }
    if (!object.hasState) {
      out << "state: none in the file\n";
      return;
    }
    TObjectState::TContents contents;
    std::string error;
    // This is the last use of the row: from here on the report works from contents and cls, while
    // end() calls FindObject again from within this callback. Code that reads the row further down
    // would depend on the reader keeping it intact across those nested lookups.
    if (!TObjectState::Decode(object.state, object.stateSize, contents,
                              &error)) {
      out << "state: does not decode (" << Printable(error) << ")\n";
      return;
    }

    // The class, the name and the state of another object, for a link end.
    auto end = [&](unsigned int otherID, const TFileClass** otherClass) {
      std::string text = std::to_string(otherID);
      *otherClass = nullptr;
      const bool there = reader.FindObject(otherID, [&](const TFileObject& o) {
        *otherClass = schema.FindClass(o.classID);
        text += " " + ClassName(schema, o.classID);
        if (o.forgotten) text += " (forgotten)";
      });
      if (!there) text += " (no such object)";
      return text;
    };

    out << "attributes:";
    if (contents.attributes.empty()) out << " none";
    out << "\n";
    for (const TObjectState::TValue& value : contents.attributes) {
      // Stays null when the class is unknown or does not have the attribute. The value is then
      // shown under its number, as in "#4", and is still written out.
      const TFileAttribute* attribute = nullptr;
      if (cls != nullptr) {
        auto found = cls->attributes.find(value.attributeID);
        if (found != cls->attributes.end()) attribute = &found->second;
      }
      out << "  ";
      if (attribute != nullptr && attribute->named) {
        out << Printable(attribute->name);
      } else {
        out << "#" << value.attributeID;
      }
      out << " = " << ValueText(value) << " (" << KindText(value.typeID)
          << ", attribute " << value.attributeID;
      // At most one remark is added, and the order matters: the null test must come first, and an
      // unnamed attribute is not compared by type.
      if (attribute == nullptr) {
        out << ", not in the schema";
      } else if (!attribute->named) {
        out << ", kept from another version of the model";
      } else if (attribute->typeID != value.typeID) {
        out << ", the schema says "
            << KindText(attribute->typeID, attribute->typeName);
      }
      out << ")\n";
    }

    // Counts targets rather than lists, because a relation can be present with an empty list and
    // would print no line.
    std::size_t links = 0;
    for (const auto& list : contents.relations) links += list.second.size();
    out << "links:";
    if (links == 0) out << " none";
    out << "\n";
    for (const auto& list : contents.relations) {
      for (const unsigned int targetID : list.second) {
        const TFileClass* target = nullptr;
        // This call must come before FindRelation, because it fills in the target's class that the
        // lookup falls back on. That is why the text is kept in a string and written later.
        const std::string targetText = end(targetID, &target);
        bool own = false;
        const TFileRelation* relation =
            FindRelation(cls, target, list.first, &own);
        // The owner's class says what kind of link it is.
        const char* kind = nullptr;
        // When only the target's class declares the relation, the name is still shown but the kind
        // is left out. For the owner's own relation anything other than a composition is written
        // as an aggregation.
        if (own) {
          kind = relation->association == TRelation::Composition
                     ? "composition"
                     : "aggregation";
        }
        out << "  " << RelationText(relation, list.first, kind) << ": "
            << targetText << "\n";
      }
    }

    // The owners this object names, from its back store and the extra ones.
    auto owners = [&](const char* title, const auto& entries) {
      out << title << ":";
      if (entries.empty()) out << " none";
      out << "\n";
      for (const auto& entry : entries) {
        const TFileClass* owner = nullptr;
        const std::string ownerText = end(entry.second, &owner);
        out << "  "
            << RelationText(FindRelation(owner, cls, entry.first), entry.first)
            << ": " << ownerText << "\n";
      }
    };
    owners("back links", contents.backRelations);
    // Unlike the back links, this section is left out altogether when there is nothing in it.
    if (!contents.extraOwners.empty()) {
      owners("extra owners", contents.extraOwners);
    }
  });
}

// --------------------------------------------------------------------- list

void TInspector::List(const std::vector<std::string>& classes,
                      std::ostream& out) const {
  // Resolving the names first means an unknown class throws before a stage is begun or a line is
  // written.
  const std::vector<unsigned int> classIDs = ResolveClasses(classes);
  const TFileSchema& schema = reader.GetSchema();
  // The total is asked for without the class filter, so a filtered listing can finish below it.
  TStage stage(progress, "listing objects", reader.CountObjects());
  std::string line;
  // A null filter stands for all classes. The choice depends on whether any names were given.
  reader.ForEachObject(
      [&](const TFileObject& object) {
        stage.Step();
        line = std::to_string(object.id);
        line += '\t';
        line += ClassName(schema, object.classID);
        line += object.forgotten ? "\tforgotten\n" : "\tlive\n";
        out << line;
        // A closed pipe ends the listing.
        return static_cast<bool>(out);
      },
      classes.empty() ? nullptr : &classIDs);
}

// ---------------------------------------------------------------------- dot

namespace {

// The picture of a world file, filled with the rows it draws: every row, the
// rows of some classes, or those a walk from a root reaches, read by ID.
class TFilePicture {
 public:
  TFilePicture(const TWorldFileRows& fileReader,
               const std::set<std::string>& shownAttributes, TProgress* display)
      : reader(fileReader),
        schema(fileReader.GetSchema()),
        shown(shownAttributes),
        progress(display),
        picture(fileReader.GetWorldID()) {}

  // Reads every row, or those of the classes in `classIDs`.
  void ReadAll(const std::vector<unsigned int>* classIDs) {
    TStage stage(progress, "reading objects",
                 classIDs == nullptr ? reader.CountObjects() : 0);
    TPictureNode node;
    reader.ForEachObject(
        [&](const TFileObject& object) {
          stage.Step();
          node = TPictureNode();
          Read(object, node);
          picture.AddNode(std::move(node));
          return true;
        },
        classIDs);
  }

  // Reads the row of `rootID` for a walk; false when the file has none.
  bool ReadRoot(unsigned int rootID) {
    Load({rootID});
    return rows.count(rootID) != 0;
  }

  // The objects within `depth` links of `rootID`, links followed both ways,
  // in ascending ID, their rows read. The links are those the picture of the
  // whole file draws; an object whose state the file holds tells of its own,
  // from both ends: the targets it lists and the owners it names (an owner
  // whose state lists it, or one whose state the file lacks). An object
  // without a state in the file tells of none: the first such object the
  // walk goes on from has every state of the file read, once, for the links
  // that name it.
  std::vector<unsigned int> Walk(unsigned int rootID, unsigned int depth) {
    TStage stage(progress, "following links", 0);
    std::unordered_set<unsigned int> seen{rootID};
    std::vector<unsigned int> frontier{rootID};
    std::vector<unsigned int> next;
    std::vector<std::pair<unsigned int, unsigned int>> candidates;
    std::vector<unsigned int> owners;
    auto reach = [&](unsigned int objectID) {
      if (seen.insert(objectID).second) next.push_back(objectID);
    };
    for (unsigned int step = 0; step < depth && !frontier.empty(); ++step) {
      next.clear();
      candidates.clear();
      owners.clear();
      for (const unsigned int objectID : frontier) {
        stage.Step();
        auto row = rows.find(objectID);
        if (row != rows.end() && row->second.decoded) {
          for (std::size_t i = row->second.listedBegin;
               i < row->second.listedEnd; ++i) {
            reach(listed[i].targetID);
          }
          for (std::size_t i = row->second.namedBegin; i < row->second.namedEnd;
               ++i) {
            const unsigned int ownerID = named[i].ownerID;
            if (seen.count(ownerID) != 0) continue;
            candidates.emplace_back(objectID, ownerID);
            owners.push_back(ownerID);
          }
        } else {
          Index();
          ReachIndexed(listedBy, objectID, reach);
          ReachIndexed(namedBy, objectID, reach);
        }
      }
      // An owner that a target names is linked to it when its state lists
      // the target, or when the file lacks its state.
      Load(owners);
      for (const auto& candidate : candidates) {
        auto owner = rows.find(candidate.second);
        if (owner == rows.end() || !owner->second.decoded ||
            Lists(owner->second, candidate.first)) {
          reach(candidate.second);
        }
      }
      Load(next);
      frontier.swap(next);
    }
    std::vector<unsigned int> reached(seen.begin(), seen.end());
    std::sort(reached.begin(), reached.end());
    return reached;
  }

  // The class ID of a row read; null when the row of `objectID` was not
  // read or the file has none.
  const unsigned int* FindClassID(unsigned int objectID) const {
    if (walked) {
      auto row = rows.find(objectID);
      return row != rows.end() ? &row->second.classID : nullptr;
    }
    auto node = picture.GetNodes().find(objectID);
    return node != picture.GetNodes().end() ? &node->second.classID : nullptr;
  }

  // The rows read that `keeps` keeps, with the links between two objects
  // it keeps: those their owners list, and those known from the target's
  // end alone when the owner's state is not in the file. Once only.
  template <class Keeps>
  TPicture Draw(const Keeps& keeps) {
    std::sort(decoded.begin(), decoded.end());
    if (walked) {
      for (auto& row : rows) {
        if (keeps(row.first)) picture.AddNode(std::move(row.second.node));
      }
    }
    auto classOf = [&](unsigned int objectID) -> const TFileClass* {
      const unsigned int* classID = FindClassID(objectID);
      return classID != nullptr ? schema.FindClass(*classID) : nullptr;
    };
    for (TPictureEdge& edge : listed) {
      if (!keeps(edge.ownerID) || !keeps(edge.targetID)) continue;
      bool own = false;
      const TFileRelation* relation = FindRelation(
          classOf(edge.ownerID), classOf(edge.targetID), edge.relationID, &own);
      if (relation != nullptr) edge.relationName = relation->name;
      if (own && relation->association == TRelation::Composition) {
        edge.association = TRelation::Composition;
      }
      picture.AddEdge(std::move(edge));
    }
    // A link known from its target's end only, when its owner's state is not
    // there to list it (an owner that lists nothing of the kind disagrees,
    // which `check` reports, and is drawn as it lists).
    for (const TNamed& link : named) {
      if (std::binary_search(decoded.begin(), decoded.end(), link.ownerID) ||
          !keeps(link.ownerID) || !keeps(link.targetID)) {
        continue;
      }
      TPictureEdge edge;
      edge.ownerID = link.ownerID;
      edge.relationID = link.relationID;
      edge.position = TPictureEdge::kUnknownPosition;
      edge.targetID = link.targetID;
      const TFileRelation* relation = FindRelation(
          classOf(edge.ownerID), classOf(edge.targetID), edge.relationID);
      if (relation != nullptr) {
        edge.relationName = relation->name;
        if (relation->association == TRelation::Composition) {
          edge.association = TRelation::Composition;
        }
      }
      picture.AddEdge(std::move(edge));
    }
    return std::move(picture);
  }

 private:
  using TPair = std::pair<unsigned int, unsigned int>;

  // A link known from its target's end: the owner it names.
  struct TNamed {
    unsigned int ownerID;
    unsigned int relationID;
    unsigned int targetID;
  };

  // A row read for a walk: its node, drawn if the walk keeps it, and where
  // its links lie in `listed` and `named`.
  struct TRow {
    unsigned int classID = 0;
    bool decoded = false;
    std::size_t listedBegin = 0, listedEnd = 0;
    std::size_t namedBegin = 0, namedEnd = 0;
    TPictureNode node;
  };

  // Fills `node` from the row, and adds its links to `listed` and `named`.
  // True when its state decoded.
  bool Read(const TFileObject& object, TPictureNode& node) {
    node.objectID = object.id;
    node.classID = object.classID;
    const TFileClass* cls = schema.FindClass(object.classID);
    if (cls != nullptr) node.className = cls->name;
    node.forgotten = object.forgotten;
    if (!object.hasState ||
        !TObjectState::Decode(object.state, object.stateSize, contents)) {
      return false;
    }
    decoded.push_back(object.id);
    for (const TObjectState::TValue& value : contents.attributes) {
      if (cls == nullptr) break;
      auto attribute = cls->attributes.find(value.attributeID);
      if (attribute == cls->attributes.end() || !attribute->second.named ||
          shown.count(attribute->second.name) == 0) {
        continue;
      }
      node.attributes.push_back(
          {attribute->second.name, TPicture::FormatValue(value)});
    }
    for (const auto& list : contents.relations) {
      for (std::size_t i = 0; i < list.second.size(); ++i) {
        TPictureEdge edge;
        edge.ownerID = object.id;
        edge.relationID = list.first;
        edge.position = static_cast<unsigned int>(i);
        edge.targetID = list.second[i];
        listed.push_back(std::move(edge));
      }
    }
    for (const auto& back : contents.backRelations) {
      named.push_back({back.second, back.first, object.id});
    }
    for (const auto& extra : contents.extraOwners) {
      named.push_back({extra.second, extra.first, object.id});
    }
    return true;
  }

  // Reads, for a walk, the rows of `objectIDs` that were not read yet.
  void Load(std::vector<unsigned int> objectIDs) {
    walked = true;
    std::sort(objectIDs.begin(), objectIDs.end());
    objectIDs.erase(std::unique(objectIDs.begin(), objectIDs.end()),
                    objectIDs.end());
    objectIDs.erase(std::remove_if(objectIDs.begin(), objectIDs.end(),
                                   [this](unsigned int objectID) {
                                     return rows.count(objectID) != 0 ||
                                            absent.count(objectID) != 0;
                                   }),
                    objectIDs.end());
    if (objectIDs.empty()) return;
    reader.FindObjects(objectIDs, [this](const TFileObject& object) {
      // A second row under one ID (a damaged file) adds nothing.
      if (rows.count(object.id) != 0) return;
      TRow row;
      row.classID = object.classID;
      row.listedBegin = listed.size();
      row.namedBegin = named.size();
      row.decoded = Read(object, row.node);
      row.listedEnd = listed.size();
      row.namedEnd = named.size();
      rows.emplace(object.id, std::move(row));
    });
    for (const unsigned int objectID : objectIDs) {
      if (rows.count(objectID) == 0) absent.insert(objectID);
    }
  }

  bool Lists(const TRow& owner, unsigned int targetID) const {
    for (std::size_t i = owner.listedBegin; i < owner.listedEnd; ++i) {
      if (listed[i].targetID == targetID) return true;
    }
    return false;
  }

  // The links that name an object from the other end, from every state of
  // the file: (target, owner) for each listed link, (owner, target) for each
  // owner a target names.
  void Index() {
    if (indexed) return;
    indexed = true;
    TStage stage(progress, "reading objects", reader.CountObjects());
    reader.ForEachObject([&](const TFileObject& object) {
      stage.Step();
      if (!object.hasState ||
          !TObjectState::Decode(object.state, object.stateSize, contents)) {
        return true;
      }
      for (const auto& list : contents.relations) {
        for (const unsigned int targetID : list.second) {
          listedBy.emplace_back(targetID, object.id);
        }
      }
      for (const auto& back : contents.backRelations) {
        namedBy.emplace_back(back.second, object.id);
      }
      for (const auto& extra : contents.extraOwners) {
        namedBy.emplace_back(extra.second, object.id);
      }
      return true;
    });
    std::sort(listedBy.begin(), listedBy.end());
    std::sort(namedBy.begin(), namedBy.end());
  }

  template <class Reach>
  static void ReachIndexed(const std::vector<TPair>& pairs,
                           unsigned int objectID, const Reach& reach) {
    auto first =
        std::lower_bound(pairs.begin(), pairs.end(), TPair(objectID, 0));
    for (; first != pairs.end() && first->first == objectID; ++first) {
      reach(first->second);
    }
  }

  const TWorldFileRows& reader;
  const TFileSchema& schema;
  const std::set<std::string>& shown;
  TProgress* progress;
  TObjectState::TContents contents;
  // Without a walk, the nodes of the rows read; with one, filled by Draw.
  TPicture picture;
  // The links the rows read list, and the owners they name.
  std::vector<TPictureEdge> listed;
  std::vector<TNamed> named;
  // The objects whose state decoded, sorted by Draw.
  std::vector<unsigned int> decoded;
  // A walk's rows, and the IDs it found no row of.
  bool walked = false;
  std::unordered_map<unsigned int, TRow> rows;
  std::unordered_set<unsigned int> absent;
  bool indexed = false;
  std::vector<TPair> listedBy;
  std::vector<TPair> namedBy;
};

}  // namespace

std::set<std::string> TInspector::ResolveAttributes(
    const std::vector<std::string>& names) const {
  std::set<std::string> found;
  for (const std::string& name : names) {
    bool known = false;
    for (const auto& cls : reader.GetSchema().classes) {
      for (const auto& attribute : cls.second.attributes) {
        if (attribute.second.named && attribute.second.name == name) {
          known = true;
        }
      }
    }
    if (!known) {
      throw TLookupError(reader.GetPath() + ": no attribute \"" + name +
                         "\" in the file's schema");
    }
    found.insert(name);
  }
  return found;
}

TPicture TInspector::Picture(const TDotOptions& options) const {
  const std::vector<unsigned int> classIDs = ResolveClasses(options.classes);
  const std::set<std::string> shown = ResolveAttributes(options.attributes);
  const bool byClass = !options.classes.empty();
  TFilePicture file(reader, shown, progress);
  if (!options.rootID) {
    file.ReadAll(byClass ? &classIDs : nullptr);
    // A link end whose row was not read is of another class, or no object:
    // a class filter keeps neither.
    return file.Draw([&](unsigned int objectID) {
      return !byClass || file.FindClassID(objectID) != nullptr;
    });
  }
  if (!file.ReadRoot(*options.rootID)) {
    throw TLookupError(reader.GetPath() + ": no object " +
                       std::to_string(*options.rootID));
  }
  const std::vector<unsigned int> reached =
      file.Walk(*options.rootID, options.depth);
  return file.Draw([&](unsigned int objectID) {
    if (!std::binary_search(reached.begin(), reached.end(), objectID)) {
      return false;
    }
    if (!byClass) return true;
    const unsigned int* classID = file.FindClassID(objectID);
    return classID != nullptr &&
           std::binary_search(classIDs.begin(), classIDs.end(), *classID);
  });
}

void TInspector::Dot(const TDotOptions& options, std::ostream& out) const {
  Picture(options).WriteDot(out);
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
