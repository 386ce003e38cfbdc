// TWorldFileEditor: the edits movraworld makes to a world file (set an
// attribute, relate and unrelate two objects, delete an object, create one),
// made on the file's own model (TWorldFile::ReadModel) through the library's
// observed operations, so that the model's rules apply as they do in the
// program that wrote the file: a One relation replaces its target, a
// deletion takes the object's parts with it, a text must fit its member.
// The file is opened lazily (TLazyWorldFile): only the objects an edit
// reaches are read, and Save writes only the rows they changed, in one
// transaction. An editor owns the model, its world and the binding.
#ifndef INSPECTOR_EDIT_H_
#define INSPECTOR_EDIT_H_

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Movra {
namespace World {
namespace Inspector {

// An edit that the file's model refuses: a value that does not parse or
// does not fit its attribute, a link that cannot be made or is not there.
// The message names the file and why, one line, with names and values as
// they were given: whoever shows it makes it printable.
class TRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~TRefusal() override;
};

class TWorldFileEditor {
 public:
  // Reads the model of the file at `path` and opens the file lazily in a
  // world of that model. Throws TWorldFileError naming `path` (Missing,
  // Unreadable, Locked, Truncated, Corrupt, Foreign, NewerFormat, Failed).
  // The opening writes nothing, but for the rollback of a save that was cut
  // short, which every program that opens a file for writing makes.
  explicit TWorldFileEditor(const std::string& path);
  ~TWorldFileEditor();
  TWorldFileEditor(const TWorldFileEditor&) = delete;
  TWorldFileEditor& operator=(const TWorldFileEditor&) = delete;

  // Every edit below changes the world of the model only; Save writes what
  // changed. An edit that throws has changed nothing. Each throws
  // TLookupError for an object, class, attribute or relation the file lacks
  // (an attribute or relation by name or, failing that, by decimal ID),
  // TRefusal when the model refuses the edit, and TWorldFileError when a
  // state the edit reads does not restore (Corrupt).

  // Writes `value` into attribute `attribute` of object `objectID`, parsed
  // by the attribute's value kind: a decimal number for the integer kinds,
  // within the kind's range; a number as the inspector prints it ("2.5",
  // "-1e+30", "inf", "nan", or a NaN by its bits, "nan(0x7f800001)") for
  // Double and Float, within the kind's range, a NaN's bits kept as given;
  // one byte, or one of the escapes \xHH \n \t \r \\, for a Char; the bytes
  // as they are for a String, and a UTF-8 text for a WString, each fitting
  // the member's capacity with its terminator; a date and time
  // "YYYY-MM-DD HH:MM:SS" (or with a T between the two) for a DateTime,
  // with its days of the week and of the year and no daylight saving time,
  // or "1900-01-00 00:00:00", the empty record. A kind of the host's own,
  // whose values no file holds, is refused.
  void Set(unsigned int objectID, const std::string& attribute,
           const std::string& value);

  // Links `ownerID` and `targetID` under `relation`, a relation or back
  // relation of the first object's class, as TObject::Relate does from the
  // first object's side. Refused when the second object's class does not
  // declare the relation, when neither class declares it as a relation its
  // objects own, and when the link exists already.
  void Relate(unsigned int ownerID, const std::string& relation,
              unsigned int targetID);
  // Removes that link, as TObject::Unrelate does; refused as Relate is, and
  // when there is no such link.
  void Unrelate(unsigned int ownerID, const std::string& relation,
                unsigned int targetID);

  // Deletes object `objectID` with the parts it is composed of (those only
  // in the file too), as TWorld::DeleteObject does. Returns the IDs of the
  // objects deleted, in the order of their deletion: the object first.
  std::vector<unsigned int> Delete(unsigned int objectID);

  // Creates an object of class `cls` (a name or a decimal class ID) under
  // the next object ID and writes `values`, (attribute, value) pairs, into
  // it in turn, as Set does; each is checked before the object is created.
  // Returns its ID. Refused when the world's ID counter is at its end.
  unsigned int Create(
      const std::string& cls,
      const std::vector<std::pair<std::string, std::string>>& values);

  // Writes what the edits changed into the file, in one transaction. Each
  // object the edits reached is saved live or forgotten as its row was
  // (a new object live). Throws TWorldFileError (Locked, DiskFull,
  // Unwritable, Failed), and the file is then as it was.
  void Save();

 private:
  struct TData;
  std::unique_ptr<TData> data;
};

}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_EDIT_H_
