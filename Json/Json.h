// A world as text: a world exported to JSON and imported back, exactly, in a
// layout that version control can diff object by object. TWorldJson exports
// and imports whole worlds; TJsonWriter and TJsonReader write and read the
// format itself, from and to the objects' captured states (TObjectState),
// for programs that have a world's data without its classes (a world file
// read as it lies). Nothing here owns a world: the functions read from and
// write to worlds, streams and strings the caller holds.
//
// The format, version 1, is JSON Lines: one JSON object per line, every line
// ending in a newline, UTF-8 throughout.
//
//   {"format":"movraworld","version":1,"world":12,"lastObjectID":4}
//   {"class":2,"name":"Section","parent":1,"attributes":[...],
//    "relations":[...],"backRelations":[...]}              one per class
//   {"object":1,"class":[2,"Section"],"attributes":[[1,"title","Saved"]],
//    "links":[[1,"paragraphs",[2,3]]]}                    one per object
//   {"end":true}
//
// The head line gives the world's ID and ID counter; the class lines, in
// ascending class ID, give the model: each class with every attribute and
// relation it holds, inherited ones included, as a world file's schema has
// them; the object lines, in ascending object ID, give each object, live or
// forgotten; the end line marks a whole document. The README describes every
// field. What the writer writes is fully determined by the world: the same
// world gives the same bytes, and a change of one value changes one line.
#ifndef WORLD_JSON_JSON_H_
#define WORLD_JSON_JSON_H_

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "World/Json/Export.h"
#include "World/State.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

class TObjectKeeper;
class TWorld;

namespace Json {
class TExporter;
struct TParsedState;
}  // namespace Json

// TJsonError is the one exception of an import and of the reading of the
// format. It names the document, the line (from 1; 0 when the error belongs
// to no line, as an import into a world that is not empty) and the field of
// that line, and says what is wrong; what() reads
// "<name>:<line>: <field>: <detail>". An import that throws it has changed
// nothing.
class MOVRA_WORLD_JSON_EXPORT TJsonError : public std::runtime_error {
 public:
  TJsonError(const std::string& name, std::size_t line,
             const std::string& field, const std::string& detail);
  TJsonError(const TJsonError& other) noexcept;
  TJsonError& operator=(const TJsonError& other) noexcept;
  ~TJsonError() override;

  const std::string& GetName() const;
  std::size_t GetLine() const { return line; }
  // The field, as `attribute 3 "title" of object 7`; empty for an error of
  // the line as a whole (a line that is not JSON).
  const std::string& GetField() const;
  const std::string& GetDetail() const;

 private:
  struct TText;
  std::size_t line;
  std::shared_ptr<const TText> text;
};

// The model of a document: the classes, as the schema of a world file holds
// them. An attribute known only from data kept for another model has no name.
struct TJsonAttribute {
  bool named = true;
  std::string name;
  unsigned int typeID = 0;    // TType::Double ... TType::DateTime, or higher
  std::string typeName;       // "Double" ... "DateTime", or the host's name
  unsigned int capacity = 0;  // of a text member, terminator included; or 0

  bool operator==(const TJsonAttribute& o) const {
    return named == o.named && name == o.name && typeID == o.typeID &&
           typeName == o.typeName && capacity == o.capacity;
  }
  bool operator!=(const TJsonAttribute& o) const { return !(*this == o); }
};

struct TJsonRelation {
  std::string name;
  unsigned int multiplicity = 0;  // TRelation::One 0, Many 1
  unsigned int association = 0;   // Aggregation 0, Composition 1
  unsigned int declaringClassID = 0;

  bool operator==(const TJsonRelation& o) const {
    return name == o.name && multiplicity == o.multiplicity &&
           association == o.association &&
           declaringClassID == o.declaringClassID;
  }
  bool operator!=(const TJsonRelation& o) const { return !(*this == o); }
};

struct TJsonClass {
  std::string name;
  bool hasParent = false;
  unsigned int parentID = 0;
  std::map<unsigned int, TJsonAttribute> attributes;
  // The relations its objects own, and those they are the targets of.
  std::map<unsigned int, TJsonRelation> relations;
  std::map<unsigned int, TJsonRelation> backRelations;

  bool operator==(const TJsonClass& o) const {
    return name == o.name && hasParent == o.hasParent &&
           parentID == o.parentID && attributes == o.attributes &&
           relations == o.relations && backRelations == o.backRelations;
  }
  bool operator!=(const TJsonClass& o) const { return !(*this == o); }
};

// Everything before the objects: the world's row and the model.
struct MOVRA_WORLD_JSON_EXPORT TJsonHead {
  unsigned int worldID = 0;
  unsigned int lastObjectID = 0;
  std::map<unsigned int, TJsonClass> classes;  // by class ID

  // Null when the model has no class under `classID`.
  const TJsonClass* FindClass(unsigned int classID) const;
};

// One object of a document: its ID and class, whether it was forgotten, and
// its state in the byte form of TObjectState, when it has one (a forgotten
// object whose state was nowhere has none).
struct TJsonObject {
  unsigned int id = 0;
  unsigned int classID = 0;
  bool forgotten = false;
  bool hasState = false;
  std::string state;
  // The line of the document it was read from (TJsonReader).
  std::size_t line = 0;
};

// One object of a world's data as a source hands it out: `state` points to
// its TObjectState bytes (null when it has none) and is valid only during the
// call that hands the object out.
struct TSourceObject {
  unsigned int id = 0;
  unsigned int classID = 0;
  bool forgotten = false;
  const void* state = nullptr;
  std::size_t size = 0;
};

// TWorldSource: a world's data without its classes, as its head and its
// objects in ascending ID: a document (TJsonReader), or a world file read as
// it lies (movraworld's reader). What TWorldDiff compares.
class MOVRA_WORLD_JSON_EXPORT TWorldSource {
 public:
  virtual ~TWorldSource();
  // The source as it was named, for messages.
  virtual const std::string& GetName() const = 0;
  virtual const TJsonHead& GetHead() const = 0;
  // Calls `visit` for each object in ascending ID, until it returns false.
  // A source that finds a fault throws its own error. REQUIRES: called once.
  virtual void ForEachObject(
      const std::function<bool(const TSourceObject&)>& visit) = 0;
};

// TJsonWriter writes a document to a stream or a string: the head, then the
// objects in ascending ID, then the end. It writes each line into a buffer
// of its own and hands it to the stream (or appends it to the string) in
// pieces of a megabyte; WriteEnd hands over the rest. The stream or string
// is the caller's and must outlive the writer; a failure of the stream is
// the caller's to test after WriteEnd.
//
//   TJsonWriter writer(out);
//   writer.WriteHead(head);
//   writer.WriteObject(1, 2, false, state.data(), state.size());
//   writer.WriteEnd();
class MOVRA_WORLD_JSON_EXPORT TJsonWriter {
 public:
  explicit TJsonWriter(std::ostream& out);
  // Appends to `out` instead.
  explicit TJsonWriter(std::string& out);
  // Hands what is buffered to the stream or the string.
  ~TJsonWriter();
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;

  // The head line and one line per class. REQUIRES: called once, first.
  void WriteHead(const TJsonHead& head);

  // The line of one object, its values named and typed by the head's model.
  // `state` is the object's TObjectState bytes, or null for an object
  // without a state (then `size` is not read). An attribute that the model's
  // class lacks, or has with another kind than the state's, is written with
  // its kind (see the README), so every state comes out whole. Returns
  // false, writing nothing, when the bytes are not a valid state of
  // `classID`; `error` then says why. REQUIRES: IDs ascending from one call
  // to the next.
  bool WriteObject(unsigned int id, unsigned int classID, bool forgotten,
                   const void* state, std::size_t size,
                   std::string* error = nullptr);

  // The end line; then everything goes to the stream, which is flushed, or
  // to the string.
  void WriteEnd();

  // The text of one value in the document, as it stands in an attribute
  // entry: a number, a string, an array of a text's pieces, the string of a
  // NaN or an infinity, an object for a date-time (see the README). Every
  // character outside printable ASCII and valid UTF-8 is escaped, so the
  // text is fit for a terminal.
  static std::string FormatValue(const TObjectState::TValue& value);
  // A name as a JSON string.
  static std::string FormatName(const std::string& name);

 private:
  // The export of a world writes the states of live objects read from them
  // in place.
  friend class Json::TExporter;
  // The line of an object with this state; WriteObject after the parse.
  void WriteState(unsigned int id, unsigned int classID, bool forgotten,
                  const Json::TParsedState* state);

  struct TBuffer;
  std::unique_ptr<TBuffer> buffer;
};

// TJsonReader reads a document, line by line: the head when it is built,
// then one object per call of Next. Every line is checked as it is read; the
// first fault throws TJsonError naming its line and field. The reader
// checks the document's own consistency: the head first, classes and
// objects in strictly ascending ID, each value of the kind the model (or
// the entry itself) gives it, names as the model has them, the end line
// last; and, at the end line, that every link, back link and extra owner
// names an object of the document.
class MOVRA_WORLD_JSON_EXPORT TJsonReader : public TWorldSource {
 public:
  // Reads from `in`, which must outlive the reader. `name` stands for the
  // document in errors. Reads the head; throws TJsonError.
  TJsonReader(std::istream& in, const std::string& name);
  // The same on the `size` bytes at `data`, which must outlive the reader.
  TJsonReader(const void* data, std::size_t size, const std::string& name);
  ~TJsonReader() override;
  TJsonReader(const TJsonReader&) = delete;
  TJsonReader& operator=(const TJsonReader&) = delete;

  const TJsonHead& GetHead() const override;
  const std::string& GetName() const override;

  // The next object, with its state encoded as TObjectState bytes (the
  // bytes a capture of the same object makes). False at the end line, and
  // from then on. Throws TJsonError: for a line that is not JSON or not an
  // object line of this format, for a document that ends before its end
  // line or goes on after it, and, at the end line, for a link that names
  // an object the document lacks (the line of the object that holds it).
  bool Next(TJsonObject& object);

  // The line most recently read, from 1.
  std::size_t GetLine() const;

  // The objects left to read, through Next.
  void ForEachObject(
      const std::function<bool(const TSourceObject&)>& visit) override;

  // True when the bytes at `data` start like a document of this format
  // (after white space, a '{'), for telling a document from a world file.
  static bool LooksLikeJson(const void* data, std::size_t size);

 private:
  struct TData;
  std::unique_ptr<TData> data;
};

// TWorldJson exports a world to a document and imports one into a world.
class MOVRA_WORLD_JSON_EXPORT TWorldJson {
 public:
  // Writes `world` to `out` as a document: the world's ID and ID counter;
  // the model, which is the meta world's classes with their ancestors, and
  // the class of any live object the meta world lacks, each with every
  // attribute and relation it holds, and the attributes that the states
  // below hold and their classes do not declare (without a name); then every
  // object, live and forgotten, in ascending ID. A live object is captured
  // (TObjectState::Capture, with the attributes that `keeper` keeps for it
  // beyond its class's); a forgotten one comes with the state `keeper` keeps
  // for it, or without any. `keeper`, when null, is the TObjectKeeper
  // registered with the world, if any. This is what TWorldFile::Save would
  // write: the export of a world and the export of its saved file
  // (movraworld export) are the same bytes.
  //
  // Reads the objects raw: tells no observer and changes nothing. Throws
  // TJsonError (line 0) for a world bound to a TLazyWorldFile, whose
  // forgotten objects' states are in its file: save it and export the file.
  // A failure of the stream is the caller's to test.
  static void Export(const TWorld& world, std::ostream& out,
                     const TObjectKeeper* keeper = nullptr);
  // The same, as a string.
  static std::string Export(const TWorld& world,
                            const TObjectKeeper* keeper = nullptr);

  // Reads the document from `in` into `world`, which must hold no object,
  // live or forgotten, as TWorldFile::Load does: every object under its own
  // ID, a live one built by its class's factory (of the world's meta world)
  // and restored, a forgotten one filed forgotten with its state given to
  // `keeper` (or the keeper registered with the world); without any keeper,
  // a forgotten object with a state is built live (the report counts it).
  // The ID counter is raised to the document's; the world keeps its own ID.
  // Once everything is in, each live object is announced with
  // OnCreateObject, in ascending ID, as Load does.
  //
  // The import is exact or it is nothing: it throws TJsonError, having
  // filed nothing and told nobody, for a line that is not JSON or not of
  // this format, an object of a class the meta world lacks, a value of
  // another kind than the class gives the attribute, a text too long for
  // its member (or for a member of unknown capacity: define text attributes
  // from their members), a link, back link or extra owner naming an object
  // the document lacks, a factory that builds no object, and a world that is
  // not empty. Attributes that the document has and the class does not
  // declare are given to the keeper with the object, as Load gives them;
  // without a keeper they are dropped and counted. The report lists what
  // the document's model has that the meta world does not describe the same
  // way, as Load's does.
  static TWorldFileReport Import(TWorld& world, std::istream& in,
                                 const std::string& name,
                                 TObjectKeeper* keeper = nullptr);
  // The same on the `size` bytes at `data`.
  static TWorldFileReport Import(TWorld& world, const void* data,
                                 std::size_t size, const std::string& name,
                                 TObjectKeeper* keeper = nullptr);
  // The same on the objects a reader has left to read, the world's import
  // of a document whose head was looked at first.
  static TWorldFileReport Import(TWorld& world, TJsonReader& reader,
                                 TObjectKeeper* keeper = nullptr);
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_JSON_JSON_H_
