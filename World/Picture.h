// TPicture: a world drawn as a Graphviz DOT graph. A picture is a plain graph
// of object IDs, class names, attribute texts and links that owns copies of
// everything it shows and refers to nothing: it can be filled from a live
// world (the constructor below) or by a program that has only a world's
// decoded data, and then filtered and written the same way.
#ifndef WORLD_PICTURE_H_
#define WORLD_PICTURE_H_

#include <climits>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "World/Export.h"
#include "World/Relation.h"
#include "World/State.h"

namespace Movra {
namespace World {

class TWorld;

// One attribute shown in a node: its name and its value as text.
struct TPictureAttribute {
  std::string name;
  std::string value;
};

// One object. A live object shows its class, its ID and the chosen
// attributes; a forgotten one usually only its class and ID.
struct TPictureNode {
  unsigned int objectID = 0;
  unsigned int classID = 0;
  // Empty when the class is unknown (a forgotten object whose class is no
  // longer in the meta world).
  std::string className;
  bool forgotten = false;
  // Drawn in this order, one line each.
  std::vector<TPictureAttribute> attributes;
};

// One link, from the owner that lists the target to the target.
struct TPictureEdge {
  // The place of a link in its owner's list when the owner is not live and
  // the link is known from the target's end only: such links come after the
  // listed ones, by target ID.
  static constexpr unsigned int kUnknownPosition = UINT_MAX;

  unsigned int ownerID = 0;
  unsigned int relationID = 0;
  // The target's place in the owner's list under `relationID`, from 0.
  unsigned int position = 0;
  unsigned int targetID = 0;
  std::string relationName;
  TRelation::TAssociation association = TRelation::Aggregation;
};

// Which part of a picture to keep. With neither a class nor a root, all of it.
struct TPictureFilter {
  // Keep only objects whose class ID is in `classIDs` or whose class name is
  // in `classNames` (exact class, not its subclasses; names compared exactly).
  // Both empty: objects of every class.
  std::set<unsigned int> classIDs;
  std::set<std::string> classNames;
  // Keep only objects at most `depth` links away from the root object,
  // following links both ways (from owner to target and back), so that the
  // root's owners show as well as its parts. Depth 0 keeps the root alone.
  // The walk runs over the whole picture; a class filter then keeps, among
  // the objects reached, those of its classes.
  std::optional<unsigned int> rootID;
  unsigned int depth = UINT_MAX;
};

// What the picture of a live world shows.
struct TPictureOptions {
  // The attributes shown in the node of each live object: those of its class
  // whose ID is in `attributeIDs` or whose name is in `attributeNames`, in
  // ascending attribute ID. Both empty: no attributes, class and ID only.
  std::set<unsigned int> attributeIDs;
  std::set<std::string> attributeNames;
  // Which part of the world to draw (see TPicture(world, options)).
  TPictureFilter filter;
};

// The picture, as WriteDot draws it:
//
//   digraph "world 7" {
//     node [shape=box];
//     o1 [label="Robot #1\nspeed = 2.5\lname = R2\l"];
//     o2 [label="Wheel #2"];
//     o3 [label="Wheel #3\n(forgotten)", style=dashed];
//     o4 [label="#4\n(missing)", style=dotted];
//     o1 -> o2 [label="wheels", dir=both, arrowtail=diamond];
//     o1 -> o3 [label="spare", style=dashed, dir=both, arrowtail=odiamond];
//     o1 -> o4 [label="spare", style=dashed, dir=both, arrowtail=odiamond];
//   }
//
// - One box per object, `o<ID>`, labelled with its class name and ID, then
//   one left-aligned line "name = value" per shown attribute. Forgotten
//   objects are dashed and say so.
// - One arrow per link, from owner to target, labelled with the relation's
//   name. A composition is solid with a filled diamond at the owner; an
//   aggregation is dashed with an open diamond.
// - A link end that no node describes (an ID of no live or forgotten object)
//   is drawn as a dotted box, "missing".
// - Nodes come in ascending object ID, links by owner ID, relation ID,
//   position in the owner's list and target ID: the same picture gives the
//   same bytes, whatever order it was filled in, so pictures diff cleanly.
// - Every name and text is shown in its printable form (MakePrintable), then
//   quoted for DOT, so no content can break the file or change the drawing;
//   the output is valid UTF-8.
class MOVRA_WORLD_EXPORT TPicture {
 public:
  // Owner ID, relation ID, position, target ID: the order of the links.
  using TEdgeKey =
      std::tuple<unsigned int, unsigned int, unsigned int, unsigned int>;

  // An empty picture of the world with ID `worldID`.
  explicit TPicture(unsigned int worldID = 0);

  // The picture of a live world, then narrowed by `options.filter`:
  // - every live object, with the attributes `options` chooses;
  // - every forgotten object (GetForgottenObjects), with the class name its
  //   recorded class has in the meta world, and no attributes: nothing is
  //   recalled, no observer is told, no factory runs;
  // - every link listed in a live owner's relation store, named (and drawn
  //   as a composition or not) by the owner class's relation descriptor;
  //   for an entry the owner's class does not declare as a relation, by the
  //   target class's back-relation descriptor and drawn as an aggregation,
  //   the way deletion treats it;
  // - every link whose owner is not live but that a live target knows of,
  //   from its back store or the world's record of its extra owners
  //   (GetExtraOwners), at kUnknownPosition, named by the owner class's
  //   descriptor when that class is known, by the target's back-relation
  //   descriptor otherwise.
  // Links between two forgotten objects are known to neither live end and
  // are not drawn. The result is the whole picture narrowed by Filter, but
  // only what the filter keeps is filled: with a root, the walk reads the
  // stores of the objects it reaches and, once, the relation stores of every
  // live object (object IDs only: the owners that list an object may be
  // named nowhere else, a forgotten object's for one); a class filter reads
  // each live object's class. Classes, names and values are read only of the
  // objects drawn and their links' ends; a text is read up to its terminator
  // or its member's capacity when the descriptor knows it. REQUIRES: a shown
  // text of unknown capacity is terminated.
  explicit TPicture(const TWorld& world,
                    const TPictureOptions& options = TPictureOptions());

  unsigned int GetWorldID() const { return worldID; }

  // Adds a node under its object ID. A node already there under that ID
  // stays, and is returned.
  const TPictureNode& AddNode(TPictureNode node);
  // Adds a link under its key (owner, relation, position, target). A link
  // already there under that key stays, and is returned. Its ends need no
  // node: an end without one is drawn as missing.
  const TPictureEdge& AddEdge(TPictureEdge edge);

  const std::map<unsigned int, TPictureNode>& GetNodes() const { return nodes; }
  const std::map<TEdgeKey, TPictureEdge>& GetEdges() const { return edges; }

  // Removes every node the filter does not keep, and every link with an end
  // it does not keep. A missing end (a link end without node) is reached by
  // the walk from the root like any object, but belongs to no class. A root
  // that is neither a node nor a link end leaves the picture empty.
  void Filter(const TPictureFilter& filter);

  // Writes the picture as a DOT graph (see above).
  void WriteDot(std::ostream& out) const;

  // ---------------------------------------------------------- value texts
  // The text of one value from its value type ID and its stored form at
  // `value`, read through at most `size` bytes:
  //   Double, Float   the shortest text that reads back as the same value
  //                   ("0.1", "1e+20", "-0", "nan", "-inf"); a NaN other
  //                   than the quiet one of either sign with its bits,
  //                   "nan(0x7f800001)";
  //   Long, Int       the 32-bit signed value, Short the 16-bit one;
  //   Char            the character itself, one byte;
  //   String          the bytes up to the terminator, or up to `size`;
  //   WString         the 16-bit units up to the terminator (or size / 2
  //                   units) as UTF-8; a unit that is half of no surrogate
  //                   pair becomes U+FFFD;
  //   DateTime        "YYYY-MM-DD HH:MM:SS" from the struct tm's fields as
  //                   they are (year + 1900, month + 1, no normalisation).
  // "?" for an unknown value type ID, or fewer bytes than a fixed-width
  // kind's stored form (a DateTime needs sizeof(struct tm)). Reads no byte
  // outside the `size` bytes, which need not be aligned, and accepts any
  // bytes there: fit for data read from a file. The text is raw; pass it
  // through MakePrintable before it meets a terminal.
  static std::string FormatValue(unsigned int typeID, const void* value,
                                 std::size_t size);
  // The same without a bound, for values in place in an object.
  // REQUIRES: a text is terminated.
  static std::string FormatValue(unsigned int typeID, const void* value);
  // The same for a value of a decoded state (TObjectState::Decode), so that
  // a program reading states shows values exactly as a picture does.
  static std::string FormatValue(const TObjectState::TValue& value);

  // `text` made printable and unambiguous: valid UTF-8 characters other than
  // control characters stay; a backslash becomes "\\", a newline, tab and
  // carriage return "\n", "\t", "\r", and every other control character
  // (C0, DEL, C1) and every byte that is not part of a valid UTF-8 sequence
  // "\xHH", one escape per byte. The result is valid UTF-8 without control
  // characters, and tells different texts apart.
  static std::string MakePrintable(const std::string& text);

 private:
  // The objects of a live world that Filter's walk from `rootID` reaches on
  // the world's whole picture, in ascending ID.
  static std::vector<unsigned int> Reach(const TWorld& world,
                                         unsigned int rootID,
                                         unsigned int depth);

  unsigned int worldID;
  std::map<unsigned int, TPictureNode> nodes;
  std::map<TEdgeKey, TPictureEdge> edges;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_PICTURE_H_
