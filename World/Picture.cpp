#include "World/Picture.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <ostream>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "World/Class.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/Type.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

const char kUnknownValue[] = "?";

// WriteDot hands the stream its text in pieces of about this many bytes.
constexpr std::size_t kPiece = 16384;

// Loads a fixed-width value from possibly unaligned bytes; false when fewer
// than its width are there.
template <class T>
bool Load(const void* value, std::size_t size, T& result) {
  // On failure `result` stays unwritten, so callers must test the return value before using it.
  if (size < sizeof(T)) return false;
  std::memcpy(&result, value, sizeof(T));
  return true;
}

// How many bytes of an attribute's value may be read: a text member's
// capacity when the descriptor knows it, no bound otherwise.
std::size_t ReadableSize(const TAttribute& attribute) {
  const std::size_t capacity = attribute.GetCapacity();
  if (capacity == 0) return std::numeric_limits<std::size_t>::max();
  // The capacity counts characters, but the readers take bytes: with two-byte units, a WString
  // capacity of 20 gives 40.
  return attribute.GetTypeID() == TType::WString
             ? capacity * sizeof(unsigned short)
             : capacity;
}

// The shortest text that reads back as `value`. Every NaN reads back as
// "nan", so one other than the quiet NaN of either sign (a signaling one, one
// with a payload) shows its bits: "nan(0x7f800001)".
template <class T>
std::string FloatingText(T value) {
  char buffer[64];
  if (value != value) {
    using TBits = typename std::conditional<sizeof(T) == 4, std::uint32_t,
                                            std::uint64_t>::type;
    const T quiet = std::numeric_limits<T>::quiet_NaN();
    TBits bits, quietBits;
    std::memcpy(&bits, &value, sizeof bits);
    std::memcpy(&quietBits, &quiet, sizeof quietBits);
    const TBits sign = TBits{1} << (8 * sizeof(T) - 1);
    if ((bits & ~sign) != quietBits) {
      std::snprintf(buffer, sizeof buffer, "nan(0x%0*llx)",
                    static_cast<int>(2 * sizeof(T)),
                    static_cast<unsigned long long>(bits));
      return buffer;
    }
  }
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Encodes one code point in one to four bytes: U+20AC becomes E2 82 AC. The caller must pass a
// value up to U+10FFFF that is not a surrogate; WideText replaces unpaired surrogates before it
// calls.
void AppendUtf8(std::string& text, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Ends at the first zero byte or at `size`, whichever comes first, so a member filled to its
// capacity needs no terminator. With no bound on `size`, the terminator alone ends the scan.
std::string NarrowText(const void* value, std::size_t size) {
  const char* bytes = static_cast<const char*>(value);
  std::size_t length = 0;
  while (length < size && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideText(const void* value, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(value);
  // The division drops an incomplete unit at the end.
  const std::size_t units = size / sizeof(unsigned short);
  // Copies each unit out because the bytes may not be aligned for an unsigned short.
  auto unitAt = [bytes](std::size_t index) {
    unsigned short unit;
    std::memcpy(&unit, bytes + index * sizeof unit, sizeof unit);
    return static_cast<std::uint32_t>(unit);
  };
  std::string text;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t unit = unitAt(i);
    if (unit == 0) break;
    std::uint32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Holds unless a low half follows: a lone low half, or a high half at the end or before
      // another unit, stays U+FFFD, and the unit after it is then read on its own.
      codePoint = 0xFFFD;
      if (unit <= 0xDBFF && i + 1 < units) {
        const std::uint32_t low = unitAt(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D DE00 gives 10000 + (3D << 10) + 200 = U+1F600, all in
          // hex. The low half is then skipped so that it is not decoded again.
          codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    AppendUtf8(text, codePoint);
  }
  return text;
}

std::string DateTimeText(const std::tm& when) {
  // Wide enough for every field at its extreme, so nothing is cut.
  char buffer[96];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 1 and 29 print as 2024-02-29. The sums are
  // made in long long, which keeps extreme int fields from overflowing. Fields out of range are
  // printed as they stand, not normalised.
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02d %02d:%02d:%02d",
                1900LL + when.tm_year, 1LL + when.tm_mon, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
  return buffer;
}

// The length of the valid UTF-8 sequence that starts at `text[i]`, or 0 when
// none does (a stray continuation byte, an overlong form, a surrogate, a
// code point above U+10FFFF or a cut sequence).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  std::size_t length;
  // The lead byte fixes the length and, for four leads, a narrower range for the second byte: E0
  // 9F is refused because after E0 that byte must be at least A0. Leads C0 and C1 could only begin
  // overlong forms, and F5 upwards would pass U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which rely on the whole sequence being there. The
  // subtraction cannot wrap as long as `i` is within the text, which callers must ensure.
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Writes exactly two hex digits, so byte 1B becomes \x1b and byte 00 becomes \x00.
void AppendByteEscape(std::string& text, unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  text += "\\x";
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

// `text` for a double-quoted DOT string: printable, then with backslashes
// and quotes escaped for the DOT parser and ampersands for Graphviz, which
// reads character entities such as "&lt;" in every label.
std::string DotText(const std::string& text) {
  // MakePrintable has to run first, so that its own backslashes are doubled too. A newline becomes
  // backslash-n and then two backslashes and an n, which Graphviz shows as text instead of
  // breaking the line.
  const std::string printable = TPicture::MakePrintable(text);
  std::string quoted;
  quoted.reserve(printable.size());
  for (const char c : printable) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '&':
        quoted += "&amp;";
        break;
      default:
        quoted += c;
    }
  }
  return quoted;
}

}  // namespace

TPicture::TPicture(unsigned int pictureWorldID) : worldID(pictureWorldID) {}

TPicture::TPicture(const TWorld& world, const TPictureOptions& options)
    : worldID(world.GetID()) {
  const TPictureFilter& filter = options.filter;
  const bool byClass = !filter.classIDs.empty() || !filter.classNames.empty();
  const std::map<unsigned int, const TClass*>& classes =
      world.GetMetaWorld().GetClasses();
  const std::map<unsigned int, unsigned int>& forgotten =
      world.GetForgottenObjects();
  auto recordedClass = [&](unsigned int objectID) -> const TClass* {
    auto record = forgotten.find(objectID);
    if (record == forgotten.end()) return nullptr;
    auto cls = classes.find(record->second);
    return cls == classes.end() ? nullptr : cls->second;
  };
  // The class of a live or forgotten object; null for any other ID.
  auto classOf = [&](unsigned int objectID) -> const TClass* {
    if (const TObject* object = world.GetObjectByID(objectID)) {
      return &object->GetClass();
    }
    return recordedClass(objectID);
  };

  // With a root, the objects within reach: the picture draws no other.
  std::vector<unsigned int> reached;
  if (filter.rootID) reached = Reach(world, *filter.rootID, filter.depth);
  auto keepsClass = [&](unsigned int classID, const std::string& className) {
    return !byClass || filter.classIDs.count(classID) != 0 ||
           filter.classNames.count(className) != 0;
  };
  // Whether the filter keeps the object `objectID`, live, forgotten or
  // neither (a link end that no node describes, which belongs to no class).
  auto keeps = [&](unsigned int objectID) {
    if (filter.rootID &&
        !std::binary_search(reached.begin(), reached.end(), objectID)) {
      return false;
    }
    if (!byClass) return true;
    if (const TObject* object = world.GetObjectByID(objectID)) {
      const TClass& cls = object->GetClass();
      return keepsClass(cls.GetID(), cls.GetName());
    }
    auto record = forgotten.find(objectID);
    if (record == forgotten.end()) return false;
    const TClass* cls = recordedClass(objectID);
    return keepsClass(record->second,
                      cls != nullptr ? cls->GetName() : std::string());
  };

  // A link from `ownerID`, when that owner is not live, to the live object
  // `targetID` of class `target`.
  auto addUnlisted = [&](unsigned int relationID, unsigned int ownerID,
                         unsigned int targetID, const TClass& target) {
    if (world.GetObjectByID(ownerID) != nullptr || !keeps(ownerID)) return;
    const TClass* owner = recordedClass(ownerID);
    const TRelation* own = owner != nullptr && owner->HasRelation(relationID)
                               ? &owner->GetRelation(relationID)
                               : nullptr;
    const TRelation* named = own;
    if (named == nullptr && target.HasBackRelation(relationID)) {
      named = &target.GetBackRelation(relationID);
    }
    TPictureEdge edge;
    edge.ownerID = ownerID;
    edge.relationID = relationID;
    edge.position = TPictureEdge::kUnknownPosition;
    edge.targetID = targetID;
    if (named != nullptr) {
      edge.relationName = named->GetName();
      edge.association = named->IsComposition() ? TRelation::Composition
                                                : TRelation::Aggregation;
    }
    AddEdge(std::move(edge));
  };
  std::vector<std::pair<unsigned int, unsigned int>> extraOwners;

  // A live object kept by the filter, with the links it knows of whose
  // other end the filter keeps too.
  auto drawLive = [&](unsigned int objectID, const TObject& object,
                      const TClass& cls) {
    TPictureNode node;
    node.objectID = objectID;
    node.classID = cls.GetID();
    node.className = cls.GetName();
    for (const auto& attribute : cls.GetAllAttributes()) {
      const TAttribute& descriptor = attribute.second;
      if (options.attributeIDs.count(attribute.first) == 0 &&
          options.attributeNames.count(descriptor.GetName()) == 0) {
        continue;
      }
      node.attributes.push_back(
          {descriptor.GetName(), FormatValue(descriptor.GetTypeID(),
                                             descriptor.GetDataPointer(object),
                                             ReadableSize(descriptor))});
    }
    AddNode(std::move(node));

    // The links this object owns, from its relation store.
    for (const auto& list : object.relations) {
      const unsigned int relationID = list.first;
      const TRelation* own =
          cls.HasRelation(relationID) ? &cls.GetRelation(relationID) : nullptr;
      for (std::size_t i = 0; i < list.second.size(); ++i) {
        if (!keeps(list.second[i])) continue;
        TPictureEdge edge;
        edge.ownerID = objectID;
        edge.relationID = relationID;
        edge.position = static_cast<unsigned int>(i);
        edge.targetID = list.second[i];
        const TRelation* named = own;
        if (named == nullptr) {
          const TClass* target = classOf(edge.targetID);
          if (target != nullptr && target->HasBackRelation(relationID)) {
            named = &target->GetBackRelation(relationID);
          }
        }
        if (named != nullptr) edge.relationName = named->GetName();
        if (own != nullptr && own->IsComposition()) {
          edge.association = TRelation::Composition;
        }
        AddEdge(std::move(edge));
      }
    }

    // The links whose owner is not live, known only from this object's back
    // store and the world's record of its extra owners.
    for (const auto& back : object.backRelations) {
      addUnlisted(back.first, back.second, objectID, cls);
    }
    extraOwners.clear();
    world.GetExtraOwners(objectID, extraOwners);
    for (const auto& extra : extraOwners) {
      addUnlisted(extra.first, extra.second, objectID, cls);
    }
  };
  auto drawForgotten = [&](unsigned int objectID, unsigned int classID) {
    const TClass* cls = recordedClass(objectID);
    const std::string className =
        cls != nullptr ? cls->GetName() : std::string();
    if (!keepsClass(classID, className)) return;
    TPictureNode node;
    node.objectID = objectID;
    node.classID = classID;
    node.className = className;
    node.forgotten = true;
    AddNode(std::move(node));
  };

  if (filter.rootID) {
    for (const unsigned int objectID : reached) {
      if (const TObject* object = world.GetObjectByID(objectID)) {
        const TClass& cls = object->GetClass();
        if (keepsClass(cls.GetID(), cls.GetName())) {
          drawLive(objectID, *object, cls);
        }
      } else {
        auto record = forgotten.find(objectID);
        if (record != forgotten.end()) drawForgotten(objectID, record->second);
      }
    }
    return;
  }
  for (const auto& entry : world.GetAllObjects()) {
    if (entry.second == nullptr) continue;
    const TClass& cls = entry.second->GetClass();
    if (keepsClass(cls.GetID(), cls.GetName())) {
      drawLive(entry.first, *entry.second, cls);
    }
  }
  for (const auto& record : forgotten) {
    drawForgotten(record.first, record.second);
  }
}

std::vector<unsigned int> TPicture::Reach(const TWorld& world,
                                          unsigned int rootID,
                                          unsigned int depth) {
  using TPair = std::pair<unsigned int, unsigned int>;
  auto isLive = [&world](unsigned int objectID) {
    return world.GetObjectByID(objectID) != nullptr;
  };
  std::vector<TPair> extraOwners;
  // Calls `visit` with each owner that the live `object` names, in its back
  // store or the world's record of its extra owners, and that is not live:
  // the links the picture knows from their target's end alone.
  auto forEachUnlistedOwner = [&](unsigned int objectID, const TObject& object,
                                  auto&& visit) {
    for (const auto& back : object.backRelations) {
      if (!isLive(back.second)) visit(back.second);
    }
    extraOwners.clear();
    world.GetExtraOwners(objectID, extraOwners);
    for (const auto& extra : extraOwners) {
      if (!isLive(extra.second)) visit(extra.second);
    }
  };

  // The other ends of the links an object's own stores do not tell of, by
  // object ID, each made once, when first needed: the live owners that list
  // an object, and, for an owner that is not live, the live targets that
  // name it.
  std::vector<TPair> listedBy;  // (target, owner)
  std::vector<TPair> namedBy;   // (owner, target)
  bool listedIndexed = false;
  bool namedIndexed = false;
  auto indexListed = [&] {
    listedIndexed = true;
    for (const auto& entry : world.GetAllObjects()) {
      const TObject* object = entry.second;
      if (object == nullptr) continue;
      for (const auto& list : object->relations) {
        for (const unsigned int targetID : list.second) {
          listedBy.emplace_back(targetID, entry.first);
        }
      }
    }
    std::sort(listedBy.begin(), listedBy.end());
  };
  auto indexNamed = [&] {
    namedIndexed = true;
    for (const auto& entry : world.GetAllObjects()) {
      if (entry.second == nullptr) continue;
      forEachUnlistedOwner(entry.first, *entry.second,
                           [&](unsigned int ownerID) {
                             namedBy.emplace_back(ownerID, entry.first);
                           });
    }
    std::sort(namedBy.begin(), namedBy.end());
  };

  std::unordered_set<unsigned int> seen{rootID};
  std::vector<unsigned int> frontier{rootID};
  std::vector<unsigned int> next;
  auto reach = [&](unsigned int objectID) {
    if (seen.insert(objectID).second) next.push_back(objectID);
  };
  auto reachIndexed = [&](const std::vector<TPair>& pairs,
                          unsigned int objectID) {
    auto first =
        std::lower_bound(pairs.begin(), pairs.end(), TPair(objectID, 0));
    for (; first != pairs.end() && first->first == objectID; ++first) {
      reach(first->second);
    }
  };
  // Each step reaches the objects one link further, both ways; the walk
  // ends at the depth or when a step reaches nothing new, so cycles end too.
  for (unsigned int step = 0; step < depth && !frontier.empty(); ++step) {
    if (!listedIndexed) indexListed();
    next.clear();
    for (const unsigned int objectID : frontier) {
      if (const TObject* object = world.GetObjectByID(objectID)) {
        for (const auto& list : object->relations) {
          for (const unsigned int targetID : list.second) reach(targetID);
        }
        forEachUnlistedOwner(objectID, *object, reach);
      } else {
        // Only an owner that is not live has links named by their targets
        // alone.
        if (!namedIndexed) indexNamed();
        reachIndexed(namedBy, objectID);
      }
      reachIndexed(listedBy, objectID);
    }
    frontier.swap(next);
  }
  std::vector<unsigned int> result(seen.begin(), seen.end());
  std::sort(result.begin(), result.end());
  return result;
}

const TPictureNode& TPicture::AddNode(TPictureNode node) {
  // Copied out first because the order in which arguments are evaluated is not fixed, and the move
  // could otherwise empty the node before its ID is read. A second node with the same ID is
  // dropped, and the one already held is returned.
  const unsigned int objectID = node.objectID;
  return nodes.emplace(objectID, std::move(node)).first->second;
}

const TPictureEdge& TPicture::AddEdge(TPictureEdge edge) {
  // Built before the edge is moved from. An edge equal in owner, relation, position and target to
  // one already held is dropped.
  const TEdgeKey key(edge.ownerID, edge.relationID, edge.position,
                     edge.targetID);
  return edges.emplace(key, std::move(edge)).first->second;
}

void TPicture::Filter(const TPictureFilter& filter) {
  const bool byClass = !filter.classIDs.empty() || !filter.classNames.empty();
  // A depth without a root has no effect: everything is kept.
  if (!byClass && !filter.rootID) return;

  // The objects within reach of the root, links followed both ways.
  std::unordered_set<unsigned int> reached;
  if (filter.rootID) {
    std::unordered_map<unsigned int, std::vector<unsigned int>> links;
    for (const auto& entry : edges) {
      const TPictureEdge& edge = entry.second;
      links[edge.ownerID].push_back(edge.targetID);
      links[edge.targetID].push_back(edge.ownerID);
    }
    const unsigned int root = *filter.rootID;
    // A root may be known only as the end of a link. If it is neither a node nor a link end,
    // nothing is reached and the picture ends up empty.
    if (nodes.count(root) != 0 || links.count(root) != 0) {
      reached.insert(root);
      // With links 1 to 2, 2 to 3 and 4 to 2, root 1 reaches 1 and 2 at depth 1, and also 3 and 4
      // at depth 2. Depth 0 keeps the root alone.
      std::vector<unsigned int> frontier{root};
      std::vector<unsigned int> next;
      // Each step reaches the objects one link further; the walk ends at the
      // depth or when a step reaches nothing new, so cycles end too.
      for (unsigned int step = 0; step < filter.depth && !frontier.empty();
           ++step) {
        next.clear();
        for (const unsigned int objectID : frontier) {
          auto neighbours = links.find(objectID);
          if (neighbours == links.end()) continue;
          for (const unsigned int neighbour : neighbours->second) {
            // The insertion succeeds only the first time an object is met, so each one enters the
            // frontier once.
            if (reached.insert(neighbour).second) next.push_back(neighbour);
          }
        }
        frontier.swap(next);
      }
    }
  }

  // Root and class conditions must both hold when both are given. The class test needs a node, so
  // a link to an end without one goes under a class filter but can stay under a root filter alone.
  auto keeps = [&](unsigned int objectID) {
    if (filter.rootID && reached.count(objectID) == 0) return false;
    if (!byClass) return true;
    auto node = nodes.find(objectID);
    return node != nodes.end() &&
           (filter.classIDs.count(node->second.classID) != 0 ||
            filter.classNames.count(node->second.className) != 0);
  };
  for (auto it = nodes.begin(); it != nodes.end();) {
    it = keeps(it->first) ? std::next(it) : nodes.erase(it);
  }
  // The nodes are already thinned out here, which does not change the answer: a node that was
  // erased had failed the same test.
  for (auto it = edges.begin(); it != edges.end();) {
    const bool kept = keeps(it->second.ownerID) && keeps(it->second.targetID);
    it = kept ? std::next(it) : edges.erase(it);
  }
}

void TPicture::WriteDot(std::ostream& out) const {
  // Every node, and every link end without one (null), in ascending ID.
  std::map<unsigned int, const TPictureNode*> drawn;
  for (const auto& entry : nodes) {
    drawn.emplace_hint(drawn.end(), entry.first, &entry.second);
  }
  for (const auto& entry : edges) {
    // Inserting does not replace an existing entry, so null remains only for ends that have no
    // node.
    drawn.emplace(entry.second.ownerID, nullptr);
    drawn.emplace(entry.second.targetID, nullptr);
  }

  // Written as text in pieces of a few kilobytes, so that the stream's
  // formatting flags play no part and a large picture is never held whole.
  std::string dot;
  // Hands over the text once it is longer than `above`. It is called after whole statements, so a
  // piece may exceed kPiece by the length of the last one; a call with 0 writes whatever is left.
  auto flush = [&](std::size_t above) {
    if (dot.size() <= above) return;
    out.write(dot.data(), static_cast<std::streamsize>(dot.size()));
    dot.clear();
  };
  dot = "digraph \"world " + std::to_string(worldID) + "\" {\n";
  dot += "  node [shape=box];\n";
  for (const auto& entry : drawn) {
    const std::string id = std::to_string(entry.first);
    const TPictureNode* node = entry.second;
    // Edges must spell this name the same way, an o and the ID, or Graphviz would create separate
    // nodes for them.
    dot += "  o" + id + " [label=\"";
    if (node == nullptr) {
      dot += "#" + id + "\\n(missing)\", style=dotted];\n";
      flush(kPiece);
      continue;
    }
    if (!node->className.empty()) dot += DotText(node->className) + " ";
    dot += "#" + id;
    if (node->forgotten) dot += "\\n(forgotten)";
    if (!node->attributes.empty()) dot += "\\n";
    for (const TPictureAttribute& attribute : node->attributes) {
      // Names and values are escaped, but the closing \l is written raw: Graphviz reads it as the
      // end of a left-aligned line, so each attribute gets its own.
      dot += DotText(attribute.name) + " = " + DotText(attribute.value) + "\\l";
    }
    dot += node->forgotten ? "\", style=dashed];\n" : "\"];\n";
    flush(kPiece);
  }
  for (const auto& entry : edges) {
    const TPictureEdge& edge = entry.second;
    dot += "  o" + std::to_string(edge.ownerID) + " -> o" +
           std::to_string(edge.targetID) + " [label=\"" +
           DotText(edge.relationName) + "\"";
    // A digraph draws only the head arrow by default, so dir=both is needed to show the diamond at
    // the owner's end: filled for composition, hollow and dashed otherwise.
    dot += edge.association == TRelation::Composition
               ? ", dir=both, arrowtail=diamond];\n"
               : ", style=dashed, dir=both, arrowtail=odiamond];\n";
    flush(kPiece);
  }
  dot += "}\n";
  flush(0);
}

// The bytes at `value` must hold the stored form of the kind `typeID` names. Fixed-width kinds
// yield "?" when `size` is too small, while the text kinds simply end there, giving empty text for
// 0.
std::string TPicture::FormatValue(unsigned int typeID, const void* value,
                                  std::size_t size) {
  switch (typeID) {
    case TType::Double: {
      double number;
      return Load(value, size, number) ? FloatingText(number) : kUnknownValue;
    }
    case TType::Float: {
      float number;
      return Load(value, size, number) ? FloatingText(number) : kUnknownValue;
    }
    // Both kinds are read as 32 bits, whatever the width of a long on the platform.
    case TType::Long:
    case TType::Int: {
      std::int32_t number;
      return Load(value, size, number) ? std::to_string(number) : kUnknownValue;
    }
    case TType::Short: {
      std::int16_t number;
      return Load(value, size, number) ? std::to_string(number) : kUnknownValue;
    }
    case TType::Char: {
      char character;
      return Load(value, size, character) ? std::string(1, character)
                                          : kUnknownValue;
    }
    case TType::String:
      return NarrowText(value, size);
    case TType::WString:
      return WideText(value, size);
    case TType::DateTime: {
      std::tm when;
      return Load(value, size, when) ? DateTimeText(when) : kUnknownValue;
    }
    default:
      return kUnknownValue;
  }
}

std::string TPicture::FormatValue(const TObjectState::TValue& value) {
  switch (value.typeID) {
    case TType::Double:
      return FloatingText(value.real);
    case TType::Float:
      return FloatingText(value.GetFloat());
    case TType::Long:
    case TType::Int:
    case TType::Short:
      return std::to_string(value.integer);
    case TType::Char:
      return std::string(1, static_cast<char>(value.integer));
    case TType::String:
      return value.text;
    case TType::WString:
      return WideText(value.wide.data(), value.wide.size() * sizeof(char16_t));
    case TType::DateTime:
      return DateTimeText(value.dateTime);
    default:
      return kUnknownValue;
  }
}

std::string TPicture::FormatValue(unsigned int typeID, const void* value) {
  // Passes no bound, so the caller must guarantee the full width of the value, or a terminator for
  // text.
  return FormatValue(typeID, value, std::numeric_limits<std::size_t>::max());
}

std::string TPicture::MakePrintable(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      // Only one byte is given up, and decoding resumes at the next. The bytes E2 82 41 come out
      // as \xe2\x82A: the cut sequence is shown and the letter after it survives.
      AppendByteEscape(printable, byte);
      ++i;
    } else if (length == 1) {
      if (byte == '\\') {
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape: a
        // real newline gives \n, while a typed backslash and n give \\n.
        printable += "\\\\";
      } else if (byte == '\n') {
        printable += "\\n";
      } else if (byte == '\t') {
        printable += "\\t";
      } else if (byte == '\r') {
        printable += "\\r";
      } else if (byte < 0x20 || byte == 0x7F) {
        AppendByteEscape(printable, byte);
      } else {
        printable += static_cast<char>(byte);
      }
      ++i;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 control characters.
      AppendByteEscape(printable, byte);
      // The second byte exists because Utf8Length has accepted a two-byte sequence. U+0085 is
      // shown as \xc2\x85.
      AppendByteEscape(printable, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      // Other valid sequences are copied whole, so accented letters and other scripts stay
      // readable.
      printable.append(text, i, length);
      i += length;
    }
  }
  return printable;
}

}  // namespace World
}  // namespace Movra
