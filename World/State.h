// TObjectState: an object's state captured by reflection into a compact,
// versioned byte string, and restored from one. The state holds every
// attribute the object's class describes (inherited and mixed-in ones
// included) and both relation stores, and the world's record of the object's
// extra owners. Nothing here owns anything: the functions read from and write
// to objects and strings the caller holds.
#ifndef WORLD_STATE_H_
#define WORLD_STATE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "World/Export.h"

namespace Movra {
namespace World {

class TAttribute;
class TClass;
class TObject;

// The byte string, version 1. Integers are unsigned LEB128 varints of at
// most five bytes (values up to 2^32 - 1) unless said otherwise; fixed-width
// fields are little-endian.
//
//   'S' 0x01                        format marker and version
//   varint class ID
//   varint n, then n attributes in strictly ascending attribute ID:
//     varint attribute ID, one byte value type ID (0 to 8), the value:
//       Double   8 bytes, the IEEE 754 bits
//       Float    4 bytes, the IEEE 754 bits
//       Long/Int 4 bytes, two's complement
//       Short    2 bytes, two's complement
//       Char     1 byte
//       String   varint length, the bytes before the terminator (no zero)
//       WString  varint length in units, 2 bytes per unit (no zero unit)
//       DateTime nine zigzag varints (signed 32-bit): tm_sec, tm_min,
//                tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday,
//                tm_isdst
//   varint n, then n relation entries in strictly ascending relation ID:
//     varint relation ID, varint m, m varint object IDs in list order
//   varint n, then n back entries in strictly ascending relation ID:
//     varint relation ID, varint owner's object ID
//   varint n, then n extra owners in ascending relation ID, link order
//   within one relation: varint relation ID, varint owner's object ID
//
// and nothing after. Attributes of a value kind of the host's own (type ID
// above 8) are not captured.
class MOVRA_WORLD_EXPORT TObjectState {
 public:
  // What a restore passed over, by attribute ID in ascending order.
  struct TReport {
    // In the bytes, but not declared by the object's class.
    std::vector<unsigned int> unknown;
    // Declared by the class with another value kind than in the bytes.
    std::vector<unsigned int> mismatched;
    // Texts longer than the capacity of the member they were meant for.
    std::vector<unsigned int> oversized;
    // Texts for members whose capacity is unknown (attributes defined from a
    // raw member pointer), from bytes of outside origin.
    std::vector<unsigned int> unbounded;
  };

  // Where the bytes given to Restore come from. Outside: a file, another
  // process, anything that may hold texts of any length. Captured: Capture
  // made them in this process from an object of the same class, whose text
  // members therefore hold every text of the state.
  enum TOrigin { Outside, Captured };

  // What a restore does with the world's record of the object's extra
  // owners (TWorld::GetExtraOwners). ReplaceOwners: the bytes' record
  // replaces it. KeepOwners: it stays as the world holds it, for bytes
  // captured when this world forgot the object, since the world keeps the
  // record under the object's ID while it is forgotten, with whatever
  // changed it after the capture.
  enum TOwners { ReplaceOwners, KeepOwners };

  // One attribute value of a decoded state, for programs that read states
  // without the host's classes.
  struct TValue {
    unsigned int attributeID = 0;
    unsigned int typeID = 0;  // TType::Double ... TType::DateTime
    double real = 0;          // Double and Float
    // Double and Float: the value's IEEE 754 bits (a Float's in the low 32),
    // which `real` does not keep for a Float's signaling NaN (widening it
    // to a double makes it quiet).
    std::uint64_t bits = 0;
    std::int64_t integer = 0;  // Long, Int, Short and Char (as signed char)
    std::string text;          // String, without the terminator
    std::u16string wide;       // WString, without the terminator
    struct tm dateTime = {};   // DateTime: the nine standard fields

    // A Float's value: the float of `bits` when `real` is that float
    // widened (as Decode sets them), else `real` narrowed (a value made by
    // hand with `real` alone).
    float GetFloat() const {
      const auto low = static_cast<std::uint32_t>(bits);
      float stored;
      std::memcpy(&stored, &low, sizeof stored);
      const double widened = stored;
      return std::memcmp(&widened, &real, sizeof real) == 0
                 ? stored
                 : static_cast<float>(real);
    }
  };

  // A whole decoded state.
  struct TContents {
    unsigned int classID = 0;
    std::vector<TValue> attributes;  // ascending attribute ID
    std::map<unsigned int, std::vector<unsigned int>> relations;
    std::map<unsigned int, unsigned int> backRelations;
    // (relation ID, owner ID), as TWorld::GetExtraOwners gives them.
    std::vector<std::pair<unsigned int, unsigned int>> extraOwners;
  };

  // Appends the state of `object` to `bytes`. Reads the object's attributes
  // through its class's descriptors, raw (nobody is told, the class is asked
  // for once), its two stores and its world's record of its extra owners.
  static void Capture(const TObject& object, std::string& bytes);

  // The same, writing back `unknown`: the attribute entries that an earlier
  // Restore of this object kept aside (see Restore). A kept text that its
  // member could not take is written in place of the member's text as long
  // as the member holds what that Restore left in it; once the member was
  // given another text, the member's text is written. Any other entry whose
  // attribute ID the class declares now is dropped: the object's own value
  // wins.
  static void Capture(const TObject& object, const std::string& unknown,
                      std::string& bytes);

  // Restores the state in the `size` bytes at `data` into `object`, which
  // must be of the class the state was captured from (the same class ID).
  // Attributes are matched by attribute ID and value kind and written raw:
  // an attribute the class does not declare, or declares with another kind,
  // and a text longer than its member's known capacity are passed over (and
  // listed in `report`); an attribute the bytes lack keeps its value. Both
  // relation stores are replaced by those of the bytes, and the world's
  // record of the object's extra owners as `owners` says. No observer is
  // told.
  //
  // When `unknown` is given, it is set to what the object cannot hold, in
  // the form Capture takes it back: the entries of the attributes the class
  // does not declare, and the texts passed over as too long or unbounded,
  // each followed by the entry of its member as the restore leaves it, in
  // ascending attribute ID. Values of another kind are not kept: the
  // object's own value stands for them.
  //
  // A text for a member whose capacity is unknown (a descriptor made from a
  // raw member pointer) cannot be checked: it is restored only from bytes of
  // `Captured` origin, and passed over (listed in `report` as unbounded)
  // from bytes of `Outside` origin. Define text attributes from their
  // members (TClass's AddAttribute with &Host::member) so that their texts
  // come back from files too, a text too long being skipped.
  //
  // Returns false, and changes nothing at all, when the bytes are not a
  // valid state (truncated, corrupt, another format or version, a length
  // past the end, trailing bytes) or belong to another class; `error` then
  // says why. Every length is checked before it is used, and nothing is
  // allocated beyond what the input's size justifies. On an allocation
  // failure the exception passes and nothing is changed.
  static bool Restore(TObject& object, const void* data, std::size_t size,
                      TReport* report = nullptr, std::string* unknown = nullptr,
                      std::string* error = nullptr, TOrigin origin = Outside,
                      TOwners owners = ReplaceOwners);

  // Decodes the state in the `size` bytes at `data` into `contents`,
  // without any class. Returns false when the bytes are not a valid state,
  // with `error` saying why; `contents` is then unspecified.
  static bool Decode(const void* data, std::size_t size, TContents& contents,
                     std::string* error = nullptr);

  // Appends to `bytes` the state in the `size` bytes at `data`, a state of
  // class `cls`, without the entries of the attributes that `cls` declares
  // with another value kind: the class's own view of the state, since a
  // restore passes those over and a capture writes the object's own values
  // in their place. `dropped`, when given, is set to the number of entries
  // left out. False, appending nothing, when the bytes are not a valid state
  // of `cls`.
  static bool DropMismatched(const TClass& cls, const void* data,
                             std::size_t size, std::string& bytes,
                             std::size_t* dropped = nullptr);

  // The class ID a state was captured from, read from its first bytes; false
  // when they do not start a state of this format.
  static bool PeekClassID(const void* data, std::size_t size,
                          unsigned int& classID);

  // The attributes of a built-in kind of one class, in ascending ID, looked
  // up once, for capturing and restoring many objects of few classes (the
  // keeper of forgotten objects, a world file's load). Made by MakePlan; its
  // members are the library's. Registries never replace or remove, so a plan
  // holds for its class (Holds) as long as the class has as many attributes
  // as when the plan was made.
  //
  // Each attribute comes with its step: the bytes that start its entry (its
  // ID and kind, as a capture writes them, little-endian in `head`), so that
  // a capture copies them and a restore of its own capture skips them.
  struct TStep {
    const TAttribute* attribute;
    std::uint64_t head;
    unsigned int headLength;
    unsigned int kind;
    unsigned int width;  // bytes of a fixed-width kind's value; 0 otherwise
  };
  struct TPlan {
    const TClass* cls = nullptr;
    std::size_t declared = 0;  // the class's attributes, of every kind
    std::vector<const TAttribute*> attributes;
    std::vector<TStep> steps;  // one per attribute, in the same order
  };
  static void MakePlan(const TClass& cls, TPlan& plan);
  static bool Holds(const TPlan& plan, const TClass& cls);

  // Restore(object, data, size, nullptr, nullptr, error), the same in every
  // case, faster for the states of the plan's class that hold exactly the
  // plan's attributes, each text fitting its member: those are checked whole
  // against the plan and copied without looking anything up. Any other
  // bytes take the restore above.
  static bool Restore(TObject& object, const TPlan& plan, const void* data,
                      std::size_t size, std::string* error = nullptr);
  // The same with `report` and `unknown` as the restore without a plan sets
  // them (both left empty for the states that follow the plan).
  static bool Restore(TObject& object, const TPlan& plan, const void* data,
                      std::size_t size, TReport* report, std::string* unknown,
                      std::string* error = nullptr);

  // The restore above for an object that its factory has just built and
  // that the caller destroys when the restore fails (a load does so): the
  // same object on success, in one pass over the bytes rather than two,
  // but a state that turns out not to be a valid one may leave the object
  // partly restored.
  static bool RestoreNew(TObject& object, const TPlan& plan, const void* data,
                         std::size_t size, TReport* report,
                         std::string* unknown, std::string* error = nullptr);

 private:
  friend class TObjectKeeper;

  // Capture without unknown entries, for an object of the plan's class that
  // the plan holds for: the same bytes, without looking anything up.
  static void Capture(const TObject& object, const TPlan& plan,
                      std::string& bytes);

  // Restores a state that a Capture of this process made of an object of the
  // plan's class and that nobody changed since, without checking it: false,
  // changing nothing, when the state has another class or another number of
  // attributes than the plan. A text too long for its member (one that
  // Capture wrote back from `unknown`) is skipped and, when `unknown` is
  // given, appended to it as Restore keeps it. On an allocation failure the
  // attributes may be restored already, the stores are not. The record of
  // extra owners as `owners` says.
  static bool RestoreCaptured(TObject& object, const TPlan& plan,
                              const void* data, std::size_t size,
                              TOwners owners, std::string* unknown = nullptr);

  // Replaces the object's stores with the links of a checked state, which
  // start at `at` (the count of its relations) and run to `end`, and the
  // world's record of its extra owners as `owners` says.
  static void FileStores(TObject& object, const unsigned char* at,
                         const unsigned char* end, TOwners owners);
  // The same for links not checked yet, checking them as it goes: false at
  // the first fault, the stores then partly filled and the record as it
  // was.
  static bool FillStores(TObject& object, const unsigned char* at,
                         const unsigned char* end);
  // Drops the world's record of the object's extra owners.
  static void DropExtraOwners(TObject& object) noexcept;
};

// IUnknownAttributes: the keeper of the attribute entries that live objects
// carry but their class does not declare (a state written by a newer or older
// version of the model, restored with TObjectState::Restore's `unknown`), so
// that they are written back with the object. TObjectKeeper and a world
// file's lazy binding keep them; a world observer that implements this
// interface is asked by a history (THistory) for a deleted object's entries,
// which it records with the object, and given them again when undo or redo
// brings the object back. The entries are in the form Restore gives them.
class MOVRA_WORLD_EXPORT IUnknownAttributes {
 public:
  virtual ~IUnknownAttributes();

  // The entries kept for the live object `objectID`: true, with `data` and
  // `size` set, when there are some; false for an ID that is not live. The
  // bytes stay valid until the keeper's next change.
  virtual bool FindUnknown(unsigned int objectID, const char*& data,
                           std::size_t& size) const = 0;
  // Keeps `size` bytes of entries for the live object `objectID`, replacing
  // what was kept for it (none drops it); an ID that is not live is ignored.
  // May throw std::bad_alloc (or std::length_error), changing nothing.
  virtual void KeepUnknown(unsigned int objectID, const void* data,
                           std::size_t size) = 0;

 protected:
  IUnknownAttributes() = default;
  IUnknownAttributes(const IUnknownAttributes&) = default;
  IUnknownAttributes& operator=(const IUnknownAttributes&) = default;
};

// IForgottenStates: a keeper of forgotten objects' states that is neither a
// TObjectKeeper nor a TLazyWorldFile (a world's binding to a database
// server, say), asked by a world file's save (TWorldFile::Save) for the
// state of each forgotten object of the world it keeps them for
// (TWorld::GetKeeper), so that the file holds them too.
class MOVRA_WORLD_EXPORT IForgottenStates {
 public:
  virtual ~IForgottenStates();

  // Sets `state` to the state that a recall of the forgotten object
  // `objectID` would restore: true when there is one, false when none is
  // known (the object is then saved without a state). May throw what the
  // keeper's store throws; the save then fails and writes nothing.
  virtual bool FindForgottenState(unsigned int objectID,
                                  std::string& state) const = 0;

 protected:
  IForgottenStates() = default;
  IForgottenStates(const IForgottenStates&) = default;
  IForgottenStates& operator=(const IForgottenStates&) = default;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STATE_H_
