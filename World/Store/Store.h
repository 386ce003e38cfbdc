// World files: a whole world saved into one SQLite database and loaded back
// from it (TWorldFile), or a world attached to such a file and recalled from it
// object by object (TLazyWorldFile). The functions here never own a world;
// a TLazyWorldFile owns its connection to the file and refers to its world
// without owning it. The file's format is described in the README.
#ifndef WORLD_STORE_STORE_H_
#define WORLD_STORE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "World/Observers.h"
#include "World/State.h"
#include "World/Store/Export.h"

namespace Movra {
namespace World {

class TObject;
class TObjectKeeper;
class TWorld;
class TWorldModel;
class TWorldWriter;

// TWorldFileError is the one exception type of the world files. Every error
// names the file and the cause; what() reads "<file>: <cause>: <detail>".
// An operation that throws it leaves the world and the file as they were.
class MOVRA_WORLD_STORE_EXPORT TWorldFileError : public std::runtime_error {
 public:
  enum TCause {
    // The file, or the directory it is to be written in, does not exist.
    Missing,
    // The file cannot be read: no permission, not a regular file, or an
    // error of the device.
    Unreadable,
    // The file or its directory cannot be written.
    Unwritable,
    // Another connection holds a lock that keeps this one out.
    Locked,
    // The file is shorter than its own header says, or empty.
    Truncated,
    // The file is damaged: a page, a table, a row or an object's state is not
    // what the format says.
    Corrupt,
    // The file is not a world file: not an SQLite database, or one written
    // by another program.
    Foreign,
    // A world file of a later format version than this library reads.
    NewerFormat,
    // The disk (or the file system's quota) is full.
    DiskFull,
    // The file holds objects of a class that the meta world lacks.
    UnknownClass,
    // A load or a lazy opening was given a world that holds objects.
    NotEmpty,
    // A lazy opening was given a world whose forgotten objects have a keeper
    // already: a TObjectKeeper or another TLazyWorldFile.
    HasKeeper,
    // The world of a TLazyWorldFile has been destroyed.
    Detached,
    // Anything else: a class factory that built no object, an error of
    // SQLite outside the causes above.
    Failed,
    // The progress callback of TWorldFileOptions asked to stop.
    Cancelled,
  };

  TWorldFileError(TCause cause, const std::string& path,
                  const std::string& detail);
  TWorldFileError(const TWorldFileError& other) noexcept;
  TWorldFileError& operator=(const TWorldFileError& other) noexcept;
  ~TWorldFileError() override;

  TCause GetCause() const { return cause; }
  // The file as the caller named it.
  const std::string& GetPath() const;
  // What went wrong, in words (SQLite's message included where it gave one).
  const std::string& GetDetail() const;

  // "missing", "unreadable", ..., "failed".
  static const char* GetCauseName(TCause cause);

 private:
  struct TText;
  TCause cause;
  std::shared_ptr<const TText> text;
};

// What a load or a lazy opening found in the file that the meta world does
// not describe the same way, class by class: the differences between two
// versions of the host's model. Nothing in it is an error; the file is read
// by the rules of TObjectState (attributes matched by ID and value kind).
struct MOVRA_WORLD_STORE_EXPORT TWorldFileReport {
  struct TClassReport {
    unsigned int classID = 0;
    // The class's name as the file gives it.
    std::string name;
    // True when the meta world lacks the class. Load refuses such a file
    // when it holds objects of the class; a TLazyWorldFile leaves their rows
    // in the file as they are and files nothing for them.
    bool missing = false;
    // Objects of the class in the file.
    std::size_t objects = 0;
    // Attribute IDs, ascending. In the file but not declared by the class:
    // their values are kept with the object (by the keeper or the lazy
    // file) and saved again.
    std::vector<unsigned int> unknownAttributes;
    // Declared by the class with another value kind than the file's: the
    // file's values are passed over, the objects keep their own, and a save
    // of the class writes the objects' own (see TWorldFile::Save).
    std::vector<unsigned int> mismatchedAttributes;
    // Texts longer than the member the class gives them: passed over, and
    // kept with the unknown data (by the keeper or the lazy file) and saved
    // again unless the object's member is given a text of its own.
    std::vector<unsigned int> oversizedAttributes;
    // Texts for members whose capacity the class does not know (attributes
    // defined from a raw member pointer): a file cannot be trusted to fit
    // them, so they are passed over (see TObjectState::Restore), and kept as
    // the texts too long are. Define text attributes from their members to
    // have them back.
    std::vector<unsigned int> unboundedAttributes;
    // Declared by the class, absent from the file: the objects keep the
    // values their factory gave them.
    std::vector<unsigned int> newAttributes;
    // Relation and back relation IDs that the file's schema has for the
    // class and the class lacks, and the other way round. Links stored under
    // an unknown relation ID stay in the objects' stores as they were.
    std::vector<unsigned int> unknownRelations;
    std::vector<unsigned int> newRelations;
    // Values passed over (mismatched, oversized and unbounded ones), over
    // all objects restored so far.
    std::size_t skippedValues = 0;
    // Values of unknown attributes on objects that Load built live in a
    // world that no keeper serves: they are restored nowhere and not saved
    // again. (A keeper keeps them, see TObjectKeeper::FindUnknown, and so
    // does a TLazyWorldFile.)
    std::size_t droppedValues = 0;
  };

  // Only the classes with a difference, in ascending class ID.
  std::vector<TClassReport> classes;
  // Objects that the file holds forgotten but Load built live, because no
  // keeper was there to hold their states.
  std::size_t forgottenLoadedLive = 0;

  bool IsEmpty() const { return classes.empty() && forgottenLoadedLive == 0; }
  // One line per class, for a log.
  std::string ToString() const;
};

// How a world file operation runs: how long it waits for another
// connection's lock, and whom it tells how far it has got.
struct MOVRA_WORLD_STORE_EXPORT TWorldFileOptions {
  // The wait, in milliseconds, for a lock that another connection holds on
  // the file before the operation gives up with Locked (0 or less: at once).
  int lockWaitMs = 250;

  // Told, when set, how far a save, a load or a lazy opening or save has
  // got: `done` of `total` objects (the rows a lazy save looks at). It is
  // called with `done` 0 first, then every `progressStep` objects, and with
  // `done` equal to `total` once the objects are through, before anything
  // is filed or committed. Returning false cancels the operation: it throws
  // TWorldFileError (Cancelled) and leaves the world and the file as they
  // were, as any error does. An exception of the callback passes to the
  // caller the same way. The callback runs inside the operation: it must
  // not use the world or the file. Unset, no object is counted beforehand.
  std::function<bool(std::size_t done, std::size_t total)> progress;
  // Objects between two calls of `progress` (0 stands for 1).
  std::size_t progressStep = 10000;
};

// TWorldFile saves a whole world into a file and loads one from it. Every
// operation is one SQLite transaction on a file that is opened and closed
// within the call.
class MOVRA_WORLD_STORE_EXPORT TWorldFile {
 public:
  // The format marker and version, in SQLite's application_id and
  // user_version of every world file.
  static constexpr std::int32_t kApplicationID = 0x4D765764;  // "MvWd"
  static constexpr std::int32_t kFormatVersion = 1;

  // Writes `world` into the file at `path`, created if it does not exist,
  // replacing a world saved there before: the world's ID and ID counter, the
  // schema of its meta world, and every object, live and forgotten, under
  // its ID with its class and its state (TObjectState). All of it goes in
  // one transaction: a process killed at any moment of the save leaves the
  // previous file whole (the rollback journal next to the file puts it back
  // on the next opening).
  //
  // A live object's state is captured; a forgotten object's state comes from
  // `keeper` or, when that is null, from the TObjectKeeper or the
  // TLazyWorldFile registered with the world, or from another keeper of the
  // world's (TWorld::GetKeeper) that answers IForgottenStates; a forgotten
  // object whose state is nowhere is saved with its class and no state. When
  // the world is bound by a TLazyWorldFile to this very file, that binding's
  // Save is called. Tables of other programs in the file are left alone.
  //
  // The schema written describes exactly the rows written: the model's
  // classes, and what the file the world came from said (through the keeper
  // or the lazy file) of the attributes and relations they lack. A kept
  // state is written as the model views it: without the values of
  // attributes its class declares with another kind.
  //
  // Tells no observer and changes nothing in the world. Throws
  // TWorldFileError (Foreign or NewerFormat for an existing file that is not
  // a world file this library wrote, Locked, DiskFull, Unwritable for a file
  // or directory the process may not write, Missing for a missing
  // directory, Failed) and leaves the file as it was; a file that did not
  // exist before the call is removed again.
  static void Save(const TWorld& world, const std::string& path,
                   const TObjectKeeper* keeper = nullptr);
  // The same, with a lock wait and a progress callback of the caller's (a
  // save of a bound world to its own file passes them to the binding's).
  static void Save(const TWorld& world, const std::string& path,
                   const TWorldFileOptions& options,
                   const TObjectKeeper* keeper = nullptr);

  // Reads the world saved in the file at `path` into `world`, which must
  // hold no object, live or forgotten. Every object comes back under its own
  // ID: a live one built by its class's factory with its attributes and both
  // stores restored, a forgotten one filed forgotten
  // (TWorld::CreateForgottenObject) with its state given to `keeper` (or,
  // when that is null, to the TObjectKeeper registered with the world) for
  // its recall. Without any keeper the objects saved forgotten with a state
  // are built live instead, so that nothing is lost (the report counts them).
  // The world's ID counter is raised to the file's; the world keeps its own
  // world ID.
  //
  // What the observers hear: nothing while the objects are read. Once every
  // object is in, each live object is announced with OnCreateObject, in
  // ascending object ID, to the world's observers first to last: each then
  // sees a whole object in a whole world. Forgotten objects are announced to
  // nobody, as CreateForgottenObject does. An exception of an observer
  // passes to the caller; the world keeps what was loaded. A load is no
  // edit: a history of the world records nothing of it and drops its steps
  // (TWorld::TLoadScope), as a lazy opening does.
  //
  // Returns what the file holds that the meta world does not describe the
  // same way; the keeper is given the file's description of the data it
  // keeps for another model (TObjectKeeper::KeepDescription), which a save
  // writes back. Throws TWorldFileError (Missing, Unreadable, Locked,
  // Truncated, Corrupt, Foreign, NewerFormat, UnknownClass, NotEmpty, Failed;
  // Corrupt names an object ID that is on more than one row) before anything
  // is filed: the world is as it was and nobody was told, the world's
  // records of extra owners and the keeper's states for the file's IDs as
  // the host had set them.
  static TWorldFileReport Load(TWorld& world, const std::string& path,
                               TObjectKeeper* keeper = nullptr);
  // The same, with a lock wait and a progress callback of the caller's.
  static TWorldFileReport Load(TWorld& world, const std::string& path,
                               const TWorldFileOptions& options,
                               TObjectKeeper* keeper = nullptr);

  // The same, on the bytes of a world file held in memory: what Save would
  // write, as a string, and a load from `size` bytes at `data`. `name`
  // stands for the file in errors.
  static std::string SaveImage(const TWorld& world,
                               const TObjectKeeper* keeper = nullptr);
  static TWorldFileReport LoadImage(TWorld& world, const void* data,
                                    std::size_t size, const std::string& name,
                                    TObjectKeeper* keeper = nullptr);
  // The same, with a progress callback (an image has no lock to wait for).
  static std::string SaveImage(const TWorld& world,
                               const TWorldFileOptions& options,
                               const TObjectKeeper* keeper = nullptr);
  static TWorldFileReport LoadImage(TWorld& world, const void* data,
                                    std::size_t size, const std::string& name,
                                    const TWorldFileOptions& options,
                                    TObjectKeeper* keeper = nullptr);

  // The file's own model: a meta world of dynamic classes made from the
  // schema of the file at `path` (see TWorldModel in World/Store/Model.h),
  // into whose worlds the file loads or opens lazily. Reads the schema and,
  // for texts of unknown capacity, the states that hold them. Throws
  // TWorldFileError as Load does (Missing, Unreadable, Locked, Truncated,
  // Foreign, NewerFormat, Failed), and Corrupt for a schema no model can be
  // made of (a parent the file does not describe, parents in a cycle, an
  // invalid multiplicity or association, a text too large to lay out).
  static std::unique_ptr<TWorldModel> ReadModel(const std::string& path);
  static std::unique_ptr<TWorldModel> ReadModelImage(const void* data,
                                                     std::size_t size,
                                                     const std::string& name);
};

// TLazyWorldFile binds a world to a world file, so that the world can be
// larger than the memory of its process: every object saved in the file is
// filed forgotten when the binding opens, with its ID and class in memory and
// nothing else (no instance is built), and is recalled whole from the file
// when the host or a relation operation asks for it.
//
// Registration: the binding must stand first in its world's observer list,
// so that every later observer sees a recalled object whole and a forgotten
// one is captured before anybody else acts on it. The constructor puts it
// there. It serves one world, and keeps the keeper's role for it: a world
// with a keeper already is refused, and a TObjectKeeper built for the world
// afterwards is not attached (see TObjectKeeper).
//
//   TLazyWorldFile file(*world, "big.world");  // objects start forgotten
//   TObject* object = world->RecallObject(42); // read from the file
//   ...                                        // change it, forget it
//   file.Save();                               // writes what changed
//
// What it keeps: nothing for an object that has not been recalled; for a live
// object recalled from the file, a hash of its state (an entry of some 40
// bytes) and the attributes its class does not declare; for a forgotten
// object changed since the last save, its ID in memory and its state in a
// scratch database on disk (a temporary file of SQLite, deleted with the
// binding); and the ID of each object with extra owners (a target that
// several owners list) that has been in memory, whose record of extra
// owners the world keeps from then on, so that a recall leaves it alone
// (see TObjectState::KeepOwners). The file itself changes only in Save: a
// process killed at any moment leaves it as of the last save, and changes not
// saved are lost when the binding goes.
//
// While it is open the binding holds a shared lock on the file: other
// programs can read it (and see the last save), but their writes fail as
// locked. A file that the process may not write opens read-only; Save then
// throws Unwritable.
class MOVRA_WORLD_STORE_EXPORT TLazyWorldFile : public TWorldObserver,
                                                public IUnknownAttributes {
 public:
  // Opens the world file at `path` for `world`, which must hold no object,
  // live or forgotten, and puts the binding at the front of the world's
  // observer list. Every object of a class the meta world holds is filed
  // forgotten, without an instance and without telling anyone; the world's
  // ID counter is raised to the file's. Objects of a class the meta world
  // lacks are not filed: their rows stay in the file as they are (the report
  // names the class) and their IDs stay below the counter.
  //
  // Throws TWorldFileError as Load does (Missing, Unreadable, Locked,
  // Truncated, Corrupt, also for an object ID on more than one row, Foreign,
  // NewerFormat, NotEmpty, Failed), and HasKeeper for a world that has a
  // keeper of forgotten objects already (TWorld::GetKeeper: a TObjectKeeper
  // or another binding), before it looks at the file; the world is then as
  // it was. The states in the file are checked when each object is
  // recalled.
  //
  // `options` hold for the binding's life (until SetOptions): the lock wait
  // of every access to the file, and the progress of the opening and of each
  // Save. A cancelled opening throws Cancelled, the world as it was.
  TLazyWorldFile(TWorld& world, const std::string& path,
                 const TWorldFileOptions& options = TWorldFileOptions());
  // Removes the binding from its world's observer list (unless the world is
  // gone) and closes the file; changes not saved are dropped. The world's
  // forgotten objects then have nobody to restore them: destroy the binding
  // with its world, or right before it.
  ~TLazyWorldFile() override;
  TLazyWorldFile(const TLazyWorldFile&) = delete;
  TLazyWorldFile& operator=(const TLazyWorldFile&) = delete;

  // Writes into the file, in one transaction, what changed since the binding
  // opened or last saved: the objects created or changed (a live object is
  // captured and written when its state differs from the one last read or
  // written; a forgotten one when it was changed before it was forgotten),
  // the rows of deleted objects removed, the ID counter and the schema of
  // the classes of the rows written (the file's rows for the attributes and
  // relations the model lacks stay). Nothing else is written, but for one
  // case: when the file described an attribute of a written class with
  // another kind than the model, the class's other rows lose those values
  // too, so that the schema describes them all. After a DeleteAllObjects
  // every row goes.
  //
  // Throws TWorldFileError (Locked, DiskFull, Unwritable, Detached,
  // Cancelled, Failed); the file then holds the last save and the binding
  // still has every change, so Save can be called again.
  void Save();

  // Replaces the options given to the constructor, from the next access to
  // the file on.
  void SetOptions(const TWorldFileOptions& options);

  // The file as it was named, and the world (null once it is destroyed).
  const std::string& GetPath() const;
  TWorld* GetWorld() const;

  // What the file holds that the meta world does not describe the same way:
  // the schema's differences from the opening, and the values passed over in
  // the objects recalled so far.
  const TWorldFileReport& GetReport() const;

  // Rows of objects that the last successful Save wrote or removed.
  std::size_t GetSavedRows() const;

  // The attribute entries a live object's class does not declare, kept
  // since its recall (see IUnknownAttributes): a history records them with
  // a deleted object and gives them back when it brings the object back.
  bool FindUnknown(unsigned int objectID, const char*& data,
                   std::size_t& size) const override;
  void KeepUnknown(unsigned int objectID, const void* data,
                   std::size_t size) override;

  // Restores the object's state: the one it was last forgotten with if it
  // changed since the last save, the file's otherwise. Attributes that the
  // class does not declare are kept while the object is live and written
  // back. A state in the file that does not restore throws TWorldFileError
  // (Corrupt), and so does a read of it that fails (Unreadable, Corrupt,
  // Failed); the object then keeps what its factory gave it and its row is
  // never overwritten by this binding, until a later recall restores it.
  // Called by the world.
  void OnRecallObject(TWorld& world, TObject& object) override;
  // Captures the object; writes the state into the scratch database when it
  // differs from the one the file holds. An error (a full disk) throws
  // TWorldFileError, and the object stays live. Called by the world.
  void OnForgetObject(TWorld& world, TObject& object) override;
  // Note new, deleted and cleared objects for the next Save.
  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnClearWorld(TWorld& world) override;
  // Lets go of the world: Save then throws Detached.
  void OnDestroyWorld(TWorld& world) override;

 private:
  // The writer of TWorldFile::Save takes the states of forgotten objects
  // from a binding; a save of the bound world to its own file is the
  // binding's.
  friend class TWorldWriter;
  friend class TWorldFile;
  struct TData;
  std::unique_ptr<TData> data;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_STORE_H_
