// Worlds on a PostgreSQL server: a whole world saved into the tables of one
// schema of a database and read back (TWorldDatabase), or a world bound to
// those tables and recalled from them object by object (TLazyWorldDatabase).
// The tables hold the rows of a world file (World/Store/Store.h), so a world
// file goes in and comes out again as it was. The database is named by a
// libpq connection string; credentials come only from it or from libpq's own
// environment and files (PGPASSWORD, PGPASSFILE, ...), and no error text
// holds a password. The functions here never own a world; a
// TLazyWorldDatabase owns its connection and refers to its world without
// owning it. The README describes the tables.
#ifndef WORLD_POSTGRES_POSTGRES_H_
#define WORLD_POSTGRES_POSTGRES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "World/Observers.h"
#include "World/Postgres/Export.h"
#include "World/State.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

class TObject;
class TObjectKeeper;
class TWorld;
class TWorldModel;

// TWorldDatabaseError is the one exception type of the worlds on a server
// (the world files that Import reads and Export writes throw their own,
// TWorldFileError). Every error names the server and the cause; what()
// reads "<server>: <cause>: <detail>", where the server is described by its
// host, port, database, user and schema, never by its password. An operation
// that throws it leaves the world and the database as they were, but for a
// connection lost while a commit was on its way (Lost), whose outcome the
// client cannot know.
class MOVRA_WORLD_POSTGRES_EXPORT TWorldDatabaseError
    : public std::runtime_error {
 public:
  enum TCause {
    // No connection could be made: the server is not there or not
    // reachable, it refused the client (authentication, no such database or
    // user, too many connections), or the connection string does not parse.
    Refused,
    // The connection broke during the operation (the server restarted or
    // was stopped, the network dropped): the operation's transaction did
    // not commit, unless the break came while its commit was on its way.
    Lost,
    // The database has no world in the schema (no such schema, or no world
    // tables in it).
    Missing,
    // The schema holds tables of another program under the world's table
    // names, or a format table whose marker is another program's.
    Foreign,
    // A world of a later format version than this library reads.
    NewerFormat,
    // A table, a column or a row of the world is not what the format says.
    Corrupt,
    // Another client holds the world (a TLazyWorldDatabase has it open, or
    // another write is under way) beyond the wait the options allow.
    Locked,
    // The server's privileges do not allow the operation.
    Denied,
    // The server's disk is full.
    DiskFull,
    // The database holds objects of a class that the meta world lacks.
    UnknownClass,
    // A load or a lazy opening was given a world that holds objects.
    NotEmpty,
    // A lazy opening was given a world whose forgotten objects have a keeper
    // already.
    HasKeeper,
    // The world of a TLazyWorldDatabase has been destroyed.
    Detached,
    // The schema named in the options is not a plain identifier.
    BadName,
    // Anything else: an error of the server outside the causes above (its
    // SQLSTATE is kept), a class factory that built no object.
    Failed,
  };

  TWorldDatabaseError(TCause cause, const std::string& server,
                      const std::string& detail,
                      const std::string& sqlState = std::string());
  TWorldDatabaseError(const TWorldDatabaseError& other) noexcept;
  TWorldDatabaseError& operator=(const TWorldDatabaseError& other) noexcept;
  ~TWorldDatabaseError() override;

  TCause GetCause() const { return cause; }
  // The server, as "host=... port=... dbname=... user=... schema=...".
  const std::string& GetServer() const;
  // What went wrong, in words (the server's or libpq's message included
  // where there was one, with any password taken out).
  const std::string& GetDetail() const;
  // The server's five-character SQLSTATE, or empty when the server sent
  // none.
  const std::string& GetSqlState() const;

  // "refused", "connection lost", ..., "failed".
  static const char* GetCauseName(TCause cause);

 private:
  struct TText;
  TCause cause;
  std::shared_ptr<const TText> text;
};

// Where in a database a world lives, and how long a client waits for the
// others.
struct MOVRA_WORLD_POSTGRES_EXPORT TWorldDatabaseOptions {
  // The schema that holds the world's tables: letters, digits and '_', not
  // starting with a digit, at most 63 bytes (anything else is refused with
  // BadName before a connection is made). Taken as it is written: the name
  // is quoted, so case counts.
  std::string schema = "movraworld";
  // How long an operation that writes the world (a save, an import, a
  // drop) waits for the clients that hold it, and a lazy opening for a
  // write under way, in milliseconds; 0 or less: not at all. Then Locked.
  int lockWaitMs = 250;
  // For a TLazyWorldDatabase: after every recall of an object from the
  // server, the states of up to this many of the forgotten objects that its
  // relation store names are fetched too, in one more round trip, so that a
  // walk along its links or a cascade through its parts needs no round trip
  // of their own. 0: one object per recall.
  std::size_t prefetchLinks = 0;
};

// TWorldDatabase saves a whole world into a database and loads one from it,
// and copies world files in and out. Every operation makes its own
// connection, does its work in one transaction, and closes the connection.
class MOVRA_WORLD_POSTGRES_EXPORT TWorldDatabase {
 public:
  // The version of the server tables' format, in the schema's format table
  // beside the world files' marker (TWorldFile::kApplicationID).
  static constexpr std::int32_t kFormatVersion = 1;

  // Writes `world` into the schema of the database that `connection` names,
  // creating the schema if it is not there and replacing a world saved
  // there before: the same rows that TWorldFile::Save writes into a file
  // (the world's ID and ID counter, the schema of its meta world, every
  // object live and forgotten with its class and state, the states of
  // forgotten objects taken from `keeper` or the world's own keeper), and
  // an empty journal. Tables of other programs in the schema are left
  // alone. One transaction: on any error the database keeps the world it
  // held. Tells no observer and changes nothing in the world.
  //
  // Throws TWorldDatabaseError: Refused, Lost, Locked (a TLazyWorldDatabase
  // has the world open: save through it instead), Foreign, NewerFormat,
  // Denied, DiskFull, BadName, Failed.
  static void Save(const TWorld& world, const std::string& connection,
                   const TWorldDatabaseOptions& options = {},
                   const TObjectKeeper* keeper = nullptr);

  // Writes the world file at `path` into the database as Save does, row for
  // row: every row of the file comes into the server as it is. Throws
  // TWorldFileError for the file (as TWorldFile::Load does), and
  // TWorldDatabaseError as Save does, and Corrupt for a file that holds an
  // object ID twice.
  static void Import(const std::string& path, const std::string& connection,
                     const TWorldDatabaseOptions& options = {});

  // Takes a world file out of the database: writes the world saved in the
  // schema into the file at `path` (created, or replacing a world file
  // saved there, as TWorldFile::Save does), row for row, so that a file
  // that went in by Import comes out with the same rows. Reads one snapshot
  // of the database: a save committing meanwhile is either all in the file
  // or not at all. The unsaved changes of a TLazyWorldDatabase are not in
  // the database, so not in the file.
  //
  // Throws TWorldFileError for the file (as TWorldFile::Save does; the file
  // is then as it was) and TWorldDatabaseError for the server (Refused,
  // Lost, Missing, Foreign, NewerFormat, Corrupt, Denied, BadName, Failed).
  static void Export(const std::string& connection, const std::string& path,
                     const TWorldDatabaseOptions& options = {});
  // The same, as the bytes of a world file (what TWorldFile::SaveImage
  // gives).
  static std::string ExportImage(const std::string& connection,
                                 const TWorldDatabaseOptions& options = {});

  // Reads the world saved in the database into `world`, which must hold no
  // object, by the rules of TWorldFile::Load (objects under their own IDs,
  // forgotten ones given to `keeper` or the world's TObjectKeeper, the
  // observers told once all is in). Returns what the database holds that
  // the meta world does not describe the same way. Throws
  // TWorldDatabaseError (Refused, Lost, Missing, Foreign, NewerFormat,
  // Corrupt, UnknownClass, NotEmpty, Denied, BadName, Failed) before
  // anything is filed.
  static TWorldFileReport Load(TWorld& world, const std::string& connection,
                               const TWorldDatabaseOptions& options = {},
                               TObjectKeeper* keeper = nullptr);

  // The world's own model: a meta world of dynamic classes made from the
  // schema the database holds (see TWorldModel in World/Store/Model.h).
  // Throws TWorldDatabaseError as Load does, and Corrupt for a schema no
  // model can be made of.
  static std::unique_ptr<TWorldModel> ReadModel(
      const std::string& connection, const TWorldDatabaseOptions& options = {});

  // True when the schema holds a world. Throws TWorldDatabaseError
  // (Refused, Lost, Denied, BadName, Failed).
  static bool Exists(const std::string& connection,
                     const TWorldDatabaseOptions& options = {});

  // Removes the world's tables from the schema, and the schema when nothing
  // else is left in it. A schema without a world is left alone. Throws
  // TWorldDatabaseError (Refused, Lost, Locked, Foreign, Denied, BadName,
  // Failed).
  static void Drop(const std::string& connection,
                   const TWorldDatabaseOptions& options = {});
};

// TLazyWorldDatabase binds a world to a world in a database, so that the
// world can be larger than the memory of its process: every object the
// database holds is filed forgotten when the binding opens, with its ID and
// class in memory and nothing else, and is fetched from the server when the
// host or a relation operation recalls it: one round trip per recall, by a
// prepared statement (and one more for the states of the links it names,
// when the options ask for them). It is TLazyWorldFile on a server, and
// keeps its rules:
//
//   TLazyWorldDatabase bound(*world, "host=db.example dbname=studio");
//   TObject* object = world->RecallObject(42);  // fetched from the server
//   ...                                         // change it, forget it
//   bound.Save();                               // writes what changed
//
// Registration: the binding stands first in its world's observer list (the
// constructor puts it there) and keeps the keeper's role for its world: a
// world with a keeper already is refused, and a TObjectKeeper built for the
// world afterwards is not attached.
//
// What it keeps: nothing for an object that has not been recalled; for a
// live object fetched from the server, a hash of its state and the
// attributes its class does not declare; for a forgotten object changed
// since the last save, its state, in memory, until the next save. The
// database changes only in Save: a process killed at any moment leaves it
// as of the last save.
//
// While it is open the binding holds a shared lock on the world (an
// advisory lock of the server, taken by its connection): other clients can
// read the world and open it lazily too, but only the one client that has
// it open alone can save, and TWorldDatabase::Save, Import and Drop wait
// and then fail as Locked. A connection that breaks is made again at the
// next recall or save; when the world was written by another client while
// the connection was down, the binding no longer matches the database and
// every later recall or save throws Lost.
class MOVRA_WORLD_POSTGRES_EXPORT TLazyWorldDatabase
    : public TWorldObserver,
      public IUnknownAttributes,
      public IForgottenStates {
 public:
  // Opens the world that the schema of `connection`'s database holds for
  // `world`, which must hold no object, live or forgotten, and puts the
  // binding at the front of the world's observer list. Every object of a
  // class the meta world holds is filed forgotten, without an instance and
  // without telling anyone; the world's ID counter is raised to the
  // database's. Objects of a class the meta world lacks are not filed:
  // their rows stay as they are (the report names the class).
  //
  // Throws TWorldDatabaseError (HasKeeper and NotEmpty before a connection
  // is made; Refused, Lost, Locked while a write is under way, Missing,
  // Foreign, NewerFormat, Corrupt, Denied, BadName, Failed); the world is
  // then as it was.
  TLazyWorldDatabase(TWorld& world, const std::string& connection,
                     const TWorldDatabaseOptions& options = {});
  // Removes the binding from its world's observer list (unless the world is
  // gone) and closes the connection, which lets go of the lock; changes
  // not saved are dropped. Destroy the binding with its world, or right
  // before it.
  ~TLazyWorldDatabase() override;
  TLazyWorldDatabase(const TLazyWorldDatabase&) = delete;
  TLazyWorldDatabase& operator=(const TLazyWorldDatabase&) = delete;

  // Writes into the database, in one transaction, what changed since the
  // binding opened or last saved: the objects created or changed (a live
  // object when its capture differs from the state last read or written, a
  // forgotten one when it was changed before it was forgotten), the rows of
  // deleted objects removed (every row after a DeleteAllObjects), the ID
  // counter and the schema. Nothing else is written.
  //
  // Throws TWorldDatabaseError (Locked while another client has the world
  // open, Lost, DiskFull, Denied, Detached, Failed); the database then holds
  // the last save and the binding still has every change, so Save can be
  // called again (after Lost too: a save that did commit is written again,
  // to the same rows).
  void Save();

  // Fetches, in one round trip, the states of those of `objectIDs` that are
  // forgotten and unchanged since the last save, so that their recalls need
  // no round trip; what was fetched is held until the object is recalled
  // or deleted. Returns how many states were fetched. Throws
  // TWorldDatabaseError (Lost, Detached, Failed).
  std::size_t Prefetch(const std::vector<unsigned int>& objectIDs);

  // The server, as errors name it, and the world (null once it is
  // destroyed).
  const std::string& GetServer() const;
  TWorld* GetWorld() const;

  // What the database holds that the meta world does not describe the same
  // way: the schema's differences from the opening, and the values passed
  // over in the objects recalled so far.
  const TWorldFileReport& GetReport() const;

  // Rows of objects that the last successful Save wrote or removed.
  std::size_t GetSavedRows() const;
  // Round trips made to fetch states so far (recalls and prefetches).
  std::size_t GetFetches() const;

  // The attribute entries a live object's class does not declare, kept
  // since its recall (see IUnknownAttributes).
  bool FindUnknown(unsigned int objectID, const char*& data,
                   std::size_t& size) const override;
  void KeepUnknown(unsigned int objectID, const void* data,
                   std::size_t size) override;
  // The state a recall of the forgotten object would restore (see
  // IForgottenStates): the one it was last forgotten with if it changed
  // since the last save, the database's otherwise. Fetches it from the
  // server; throws TWorldDatabaseError as a recall does.
  bool FindForgottenState(unsigned int objectID,
                          std::string& state) const override;

  // Restores the object's state: the one it was last forgotten with if it
  // changed since the last save, the database's otherwise. A state that
  // does not restore throws TWorldDatabaseError (Corrupt), and so does a
  // fetch that fails (Lost, Failed): the object then keeps what its
  // factory gave it, and the binding never writes it over the database's
  // row, until a later recall restores it. Called by the world.
  void OnRecallObject(TWorld& world, TObject& object) override;
  // Captures the object and keeps its state when it differs from the one
  // the database holds. Called by the world.
  void OnForgetObject(TWorld& world, TObject& object) override;
  // Note new, deleted and cleared objects for the next Save.
  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnClearWorld(TWorld& world) override;
  // Lets go of the world: Save then throws Detached.
  void OnDestroyWorld(TWorld& world) override;

 private:
  struct TData;
  std::unique_ptr<TData> data;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_POSTGRES_POSTGRES_H_
