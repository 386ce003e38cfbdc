// What a TLazyWorldFile keeps: its connection to the file, the scratch
// database of changed forgotten objects, and the little it notes per object.
// Internal to the store library; not installed.
#ifndef WORLD_STORE_BINDING_H_
#define WORLD_STORE_BINDING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "World/Store/Database.h"
#include "World/Store/Format.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {

class TClass;

struct TLazyWorldFile::TData {
  TData(TWorld& world, const std::string& path,
        const TWorldFileOptions& options);

  // TLazyWorldFile::Save, telling `with`'s progress callback.
  void Save(const TWorldFileOptions& with);
  // Gives the rows of `classes` that the save did not write (`rewritten`)
  // the class's own view: without the values of the attributes that it
  // declares with another kind. Returns the rows changed.
  std::size_t GiveModelView(const std::vector<const TClass*>& classes,
                            const std::unordered_set<unsigned int>& rewritten);

  // The statement, bound to `objectID`, whose step gives the state a recall
  // of forgotten `objectID` restores: the scratch database's
  // (`fromScratch`) if it changed since the last save, the file's row
  // otherwise; null when there is none (the world has been cleared).
  Store::TStatement* StateQuery(unsigned int objectID, bool& fromScratch);
  // The state that a recall of forgotten `objectID` would restore: the
  // scratch database's if it changed since the last save, the file's row
  // otherwise. False when there is none (or the row has no state).
  bool FindState(unsigned int objectID, std::string& state);
  // The attribute entries a live object's class does not declare, or null.
  const std::string* FindUnknown(unsigned int objectID) const;
  // Forgets what was noted of a live object under `objectID`: it is new or
  // gone.
  void Untrack(unsigned int objectID);

  // Holds the shared lock on the file between calls: a read statement left
  // open keeps it, even across this connection's own commits.
  void HoldLock();

  // The scratch database, opened on first use.
  Store::TDatabase& Scratch();

  TWorld* world;
  TWorldFileOptions options;
  Store::TDatabase file;
  bool readOnly = false;
  Store::TSchema fileSchema;
  Store::TWorldRow worldRow;
  Store::TReportBuilder builder;
  TWorldFileReport report;
  bool reportStale = true;
  // Classes of rows that were not filed, for want of the class.
  std::vector<unsigned int> missingClasses;

  std::unique_ptr<Store::TStatement> holder;
  std::unique_ptr<Store::TStatement> selectState;

  std::unique_ptr<Store::TDatabase> scratch;
  std::unique_ptr<Store::TStatement> putScratch;
  std::unique_ptr<Store::TStatement> getScratch;

  // Forgotten objects whose latest state is in the scratch database.
  std::unordered_set<unsigned int> pending;
  // Live objects whose state the file holds: the hash of their capture
  // when they were recalled or last saved.
  std::unordered_map<unsigned int, std::uint64_t> liveHashes;
  // Live objects' attribute entries that their class does not declare.
  std::unordered_map<unsigned int, std::string> unknown;
  // Deleted objects, whose rows go at the next save.
  std::unordered_set<unsigned int> deleted;
  // Objects whose state in the file did not restore: their rows are left as
  // they are.
  std::unordered_set<unsigned int> broken;
  // Objects recalled or forgotten with extra owners: the world keeps their
  // record from then on, which a later restore of the file's state (perhaps
  // an older copy) leaves alone.
  std::unordered_set<unsigned int> owned;
  // The world was cleared since the last save: no row of the file stands
  // for any object now.
  bool cleared = false;
  std::size_t savedRows = 0;
  std::string bytes;
};

namespace Store {

// The hash by which a live object's capture is compared with the one the
// file holds.
std::uint64_t HashOf(const std::string& bytes);

}  // namespace Store

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_BINDING_H_
