// TWorldDiff: the differences between two worlds' data, object by object,
// as text: what `movraworld diff` prints. It compares two TWorldSources (a
// document or a world file each) without any class of the host, and refers
// to them without owning them.
#ifndef WORLD_JSON_DIFF_H_
#define WORLD_JSON_DIFF_H_

#include <cstddef>
#include <iosfwd>

#include "World/Json/Export.h"
#include "World/Json/Json.h"

namespace Movra {
namespace World {

class MOVRA_WORLD_JSON_EXPORT TWorldDiff {
 public:
  // Writes to `out` what differs from `before` to `after`, one difference
  // per line, and returns how many lines it wrote (0: the same world):
  //
  //   world: ID counter 4 -> 5
  //   class 3 "Paragraph": attribute 22 "notes": added (String, capacity 64)
  //   object 3 "Paragraph": attribute 1 "title": "Why" -> "Why save"
  //   object 3 "Paragraph": link 2 "figure": added 5
  //   object 5 "Image": added (live)
  //
  // First the world's ID and counter, then the model class by class, then
  // the objects in ascending ID: added, removed, or changed in their class,
  // their forgotten flag, their attributes (by ID, old -> new), their links
  // (targets added and removed, or a new order), their back links and their
  // extra owners. Values are written as the document writes them (exact,
  // fit for a terminal); names as JSON strings. Objects whose states are the
  // same bytes are not decoded: comparing two large worlds that differ in a
  // few objects costs reading them.
  //
  // Reads `before` whole into memory first (the objects' states), then
  // walks `after`. Errors of the sources pass to the caller (TJsonError from
  // a document); a state that is not valid throws TJsonError naming the
  // source and the object.
  static std::size_t Compare(TWorldSource& before, TWorldSource& after,
                             std::ostream& out);
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_JSON_DIFF_H_
