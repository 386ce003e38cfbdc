// World files as JSON documents, without the host's classes: a world file
// read as it lies written as a document (what `movraworld export` prints),
// a document written into a world file (`movraworld import`), and either of
// them as a TWorldSource for TWorldDiff (`movraworld diff`). The functions
// refer to readers and streams the caller holds; a TFileSource refers to its
// reader.
#ifndef INSPECTOR_TEXTFILES_H_
#define INSPECTOR_TEXTFILES_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "World/Json/Json.h"
#include "World/Store/Rows.h"

namespace Movra {
namespace World {
namespace Inspector {

// The file's world row and schema as a document's head: the same classes,
// attributes and relations, so that a file and the export of its world
// have the same head.
TJsonHead HeadOf(const TWorldFileRows& reader);

// A world file as a source of objects, in ascending ID.
class TFileSource : public TWorldSource {
 public:
  explicit TFileSource(const TWorldFileRows& fileReader);
  ~TFileSource() override;
  const std::string& GetName() const override;
  const TJsonHead& GetHead() const override;
  // Throws TWorldFileError (Corrupt) for a row that is not what the format says.
  void ForEachObject(
      const std::function<bool(const TSourceObject&)>& visit) override;

 private:
  const TWorldFileRows& reader;
  TJsonHead head;
};

// Writes the world of the file as a document: the same bytes as
// TWorldJson::Export of the world the file was saved from. Throws
// TWorldFileError (Corrupt) for a state that is not a valid one of its row's
// class.
void ExportFile(const TWorldFileRows& reader, std::ostream& out);

// Writes the document that `reader` reads into a world file at `path`: the
// world's row, the model as the schema and every object's row with its
// state, the file written whole beside `path` and then renamed over it, so
// that `path` is the old file or the new one, never a part. Throws
// TJsonError for a fault of the document, its line and field named (an
// object of a class its model lacks, any fault TJsonReader finds), and
// TWorldFileError for a file that cannot be written and for a file at
// `path` that is not a world file (Foreign), which is not replaced; `path`
// is then as it was.
void ImportFile(TJsonReader& reader, const std::string& path);

}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_TEXTFILES_H_
