// What a lazy binding of a world to rows kept elsewhere (TLazyWorldFile's
// file, the tables of a world on a server) notes of the world's objects
// between two saves, and the work on them that does not depend on where the
// rows are: the report, the restore of a recalled object, the capture of a
// forgotten one, and the captures of the live objects a save writes. The
// binding itself keeps the states of the forgotten objects changed since
// the last save, reads the rows' states and writes the rows. Exported from
// the store library for its own binding and the companions'; not installed.
#ifndef WORLD_STORE_LAZYNOTES_H_
#define WORLD_STORE_LAZYNOTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "World/Store/Export.h"
#include "World/Store/Format.h"

namespace Movra {
namespace World {

class TClass;
class TMetaWorld;
class TObject;
class TWorld;

namespace Store {

// The schema a save leaves: the rows' schema, changed only as far as the
// rows the save writes change what the rows hold. Each class of which the
// save writes a row is described as the model describes it, every other
// class as before.
class MOVRA_WORLD_STORE_EXPORT TSaveSchema {
 public:
  explicit TSaveSchema(const TSchema& before) : schema(before) {}

  // A row of an object of `cls` is written.
  void Describe(const TClass& cls);
  // A row of class `classID` is written with `state`, a forgotten object's
  // state kept since it changed: the class is described as `meta` describes
  // it (when it has the class), and the attributes the state holds that the
  // class lacks are added as attributes known only from the data.
  void AddForgotten(const TMetaWorld& meta, unsigned int classID,
                    const void* state, std::size_t size);

  // The schema as the save leaves it.
  TSchema& Get() { return schema; }
  // The classes of whose rows the schema said values of another kind than
  // the model declares: the rows of theirs that the save does not write are
  // to be given the model's view too (TObjectState::DropMismatched).
  const std::vector<const TClass*>& GetOtherKind() const { return otherKind; }

 private:
  friend class TLazyNotes;
  TSchema schema;
  std::vector<unsigned int> described;
  std::vector<const TClass*> otherKind;
};

class MOVRA_WORLD_STORE_EXPORT TLazyNotes {
 public:
  TLazyNotes();
  ~TLazyNotes();
  TLazyNotes(const TLazyNotes&) = delete;
  TLazyNotes& operator=(const TLazyNotes&) = delete;

  // ------------------------------------------------------------- the report
  // At the opening: the rows' schema against the meta world, and the rows
  // of each class (`missing` when the meta world lacks the class).
  void CompareSchema(const TSchema& schema, const TMetaWorld& meta);
  void CountObjects(unsigned int classID, bool missing, std::size_t count);
  // What the rows hold that the meta world does not describe the same way:
  // the schema's differences and what the restores so far passed over.
  const TWorldFileReport& GetReport() const;

  // ---------------------------------------------------- recall and forget
  // Restores recalled `object` of `world` from the `size` bytes at `state`:
  // bytes this binding captured when the world forgot the object
  // (`captured`: a change not saved yet), or the rows' state, of outside
  // origin, which is then noted as what the rows hold. A null `state`: the
  // rows hold none (the object keeps what its factory gave it). What the
  // object's class does not declare is kept (FindUnknown). The record of the
  // object's extra owners is the world's once the object has been in memory
  // here: only the first restore of the rows' state of an object with extra
  // owners brings the record in. False, with `error` saying why, when the
  // state does not restore: the object is then broken (see Break). An
  // exception passes to the caller.
  bool Recall(TWorld& world, TObject& object, const void* state,
              std::size_t size, bool captured, std::string& error);
  // Notes that the live object under `objectID` does not stand for what the
  // rows hold (its state did not restore or could not be fetched): neither
  // its forgetting nor a save captures it, so its row is left as it is,
  // until a later Recall restores it.
  void Break(unsigned int objectID);

  // The capture of `object` as `world` forgets it, when it differs from
  // what the rows hold: the state the binding is to keep until the next
  // save. Null when it is the rows' state already, and for a broken object.
  // Valid until the next call. Then Forgotten.
  const std::string* CaptureForgotten(const TWorld& world,
                                      const TObject& object);
  // The object under `objectID` is forgotten: what was noted of it live
  // goes.
  void Forgotten(unsigned int objectID);

  // ------------------------------------------- creation, deletion, clearing
  // An object is created under `objectID` (new, or again after a deletion):
  // nothing noted under the ID stands any more.
  void Created(unsigned int objectID);
  // The object under `objectID` is deleted: its row goes at the next save,
  // unless the ID is in use again then. Its unknown attributes stay while
  // the deletion is announced, for a history to record; the save drops
  // them.
  void Deleted(unsigned int objectID);
  // Every object is deleted: nothing noted stands any more.
  void Cleared();
  // The IDs of the objects deleted since the last save.
  const std::unordered_set<unsigned int>& GetDeleted() const { return deleted; }

  // ----------------------------------------------------- unknown attributes
  // The attribute entries a live object's class does not declare, or null.
  const std::string* FindUnknown(unsigned int objectID) const;
  // Keeps them (`size` 0: none).
  void KeepUnknown(unsigned int objectID, const void* bytes, std::size_t size);

  // ---------------------------------------------------------------- saves
  // The capture of live `object` for a save, when it differs from what the
  // rows hold, with its hash in `hash` (for Saved): `schema` then describes
  // the object's class and the data it holds that the class does not
  // declare. Null when the rows hold that state already, and for a broken
  // object. Valid until the next call.
  const std::string* CaptureChanged(TSaveSchema& schema, const TObject& object,
                                    std::uint64_t& hash);
  // The save committed: the rows hold the live objects of `written`, (ID,
  // hash) pairs, as captured, and no row of a deleted object whose ID is not
  // in use in `world` again.
  void Saved(
      const TWorld& world,
      const std::vector<std::pair<unsigned int, std::uint64_t>>& written);

 private:
  TReportBuilder builder;
  mutable TWorldFileReport report;
  mutable bool reportStale = true;
  // Live objects whose state the rows hold: the hash of their capture when
  // they were recalled or last saved.
  std::unordered_map<unsigned int, std::uint64_t> liveHashes;
  // Live objects' attribute entries that their class does not declare.
  std::unordered_map<unsigned int, std::string> unknown;
  // Deleted objects, whose rows go at the next save.
  std::unordered_set<unsigned int> deleted;
  // Broken objects (see Break).
  std::unordered_set<unsigned int> broken;
  // Objects recalled or forgotten with extra owners: the world keeps their
  // record from then on, which a later restore of the rows' state (perhaps
  // an older one) leaves alone.
  std::unordered_set<unsigned int> owned;
  std::string bytes;
};

}  // namespace Store
}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_LAZYNOTES_H_
