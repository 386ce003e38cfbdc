// TInspector: what the movraworld program shows of a world file, written as
// text to a stream: a summary, one object, a list of objects, the picture of
// the world and a check of the file. It works from the file's rows alone
// (TWorldFileRows: its own schema and the objects' captured states), so it
// needs none of the host's code, shows what a load would refuse, and reads
// only the rows it shows. An inspector refers to its rows and its progress
// display without owning them.
#ifndef INSPECTOR_INSPECTOR_H_
#define INSPECTOR_INSPECTOR_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "World/Picture.h"
#include "World/Store/Rows.h"

namespace Movra {
namespace World {
namespace Inspector {

// Told how far a long piece of work has come, for a display on a terminal.
class TProgress {
 public:
  virtual ~TProgress();
  // Work of `total` steps begins; 0 when the total is not known.
  virtual void Begin(const std::string& what, std::uint64_t total) = 0;
  // `done` steps of it are done.
  virtual void Advance(std::uint64_t done) = 0;
  // The work is over: the display goes before any output is written.
  virtual void End() = 0;
};

// A name in a request that the file does not have: an object, a class or an
// attribute. The message names the file and the name, as they were given:
// whoever shows it makes it printable.
class TLookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~TLookupError() override;
};

// Which part of the picture to draw and what its boxes show.
struct TDotOptions {
  // Classes by name or by decimal class ID; empty: every class.
  std::vector<std::string> classes;
  // The object whose neighbourhood is drawn, up to `depth` links away.
  std::optional<unsigned int> rootID;
  unsigned int depth = UINT_MAX;
  // Attributes shown in each box, by name.
  std::vector<std::string> attributes;
};

class TInspector {
 public:
  // `progress` may be null: no display.
  explicit TInspector(const TWorldFileRows& rows,
                      TProgress* progress = nullptr);

  // The format version, the world's ID and ID counter, and the objects per
  // class of the schema (and of classes it lacks), live and forgotten.
  void Info(std::ostream& out) const;

  // One object: its class, its attributes by name with their values, its
  // links by relation name, its back links and its extra owners. False,
  // writing nothing, when the file has no object under `objectID`.
  bool Show(unsigned int objectID, std::ostream& out) const;

  // One line per object, in ascending ID: "ID<TAB>class<TAB>live" (or
  // "forgotten"); only the objects of `classes` (names or IDs) when it is
  // not empty. Throws TLookupError for a class the schema lacks.
  void List(const std::vector<std::string>& classes, std::ostream& out) const;

  // The picture of the file's world (see TPicture): every object, live and
  // forgotten (dashed), with the attributes `options` names; every link an
  // owner's state lists; and a link known only from its target's end when
  // the owner's state is not in the file. Then narrowed by the options, as
  // TPicture::Filter narrows it, but made of the rows it draws alone: a
  // class filter reads the rows of its classes, a root the rows of the
  // objects its walk reaches, by ID, one step of links at a time. The walk
  // follows the links each object's state records, from both ends (an owner
  // that lists a target which names it nowhere, a fault that Check reports,
  // is reached from the owner only); from an object whose state is not in
  // the file, the links that name it, for which every state is read once.
  // Throws TLookupError for a class (ResolveClasses) or an attribute
  // (ResolveAttributes) the file lacks, and for a root the file has no row
  // of.
  TPicture Picture(const TDotOptions& options) const;
  // The same, written as a DOT graph.
  void Dot(const TDotOptions& options, std::ostream& out) const;

  // Checks the file, writes one line per problem and then a summary line,
  // and returns the number of problems:
  // - SQLite's check of the pages and tables;
  // - every class the schema describes is in its classes table;
  // - every object's class is in the schema, and every class's parent; no
  //   chain of parent classes comes back to a class on it; every relation's
  //   multiplicity and association is one of the two there are;
  // - every object's ID is above 0, not above the ID counter, and held by
  //   one row only (the rows after the first are not checked);
  // - every live object has a state, and every state decodes, is of its
  //   row's class, and holds only attributes its class has in the schema,
  //   with the value kinds the schema gives them;
  // - every link agrees at both ends by the library's rules: an owner that
  //   lists a target is the owner the target's back store names or one of
  //   the extra owners it records, and every owner a target names lists it;
  //   no link names an object the file lacks; every relation is declared by
  //   the owner's class or, as a back relation, by the target's. An end
  //   whose state is not in the file is taken on trust;
  // - no part is an orphan: an object that names, in its back store or as
  //   an extra owner, an owner the file lacks under a relation its class
  //   declares a composition, while no state lists it under a composition,
  //   is reported as one (a deletion of an owner reaches it no more).
  // A check of the pages that stops on a damage, and rows that cannot be
  // read any further, count as one problem each; the links are then not
  // checked.
  std::size_t Check(std::ostream& out) const;

  // The class IDs `names` stand for, ascending: a name names every class of
  // the schema that has it; failing that, a decimal number is the ID of a
  // class of the schema or of objects of the file. Throws TLookupError for
  // a name that is neither.
  std::vector<unsigned int> ResolveClasses(
      const std::vector<std::string>& names) const;
  // The attribute names of `names`. Throws TLookupError for one that no
  // class of the schema has.
  std::set<std::string> ResolveAttributes(
      const std::vector<std::string>& names) const;

 private:
  const TWorldFileRows& reader;
  TProgress* progress;
};

}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_INSPECTOR_H_
