// What a TLazyWorldFile keeps: its connection to the file, the scratch
// database of changed forgotten objects, and the little it notes per object
// (Store::TLazyNotes).
// Internal to the store library; not installed.
#ifndef WORLD_STORE_BINDING_H_
#define WORLD_STORE_BINDING_H_

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "World/Store/Database.h"
#include "World/Store/Format.h"
#include "World/Store/LazyNotes.h"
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
  const std::string* FindUnknown(unsigned int objectID) const {
    return notes.FindUnknown(objectID);
  }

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
  // What is noted of the objects, and the report.
  Store::TLazyNotes notes;
  // Classes of rows that were not filed, for want of the class.
  std::vector<unsigned int> missingClasses;

  std::unique_ptr<Store::TStatement> holder;
  std::unique_ptr<Store::TStatement> selectState;

  std::unique_ptr<Store::TDatabase> scratch;
  std::unique_ptr<Store::TStatement> putScratch;
  std::unique_ptr<Store::TStatement> getScratch;

  // Forgotten objects whose latest state is in the scratch database.
  std::unordered_set<unsigned int> pending;
  // The world was cleared since the last save: no row of the file stands
  // for any object now.
  bool cleared = false;
  std::size_t savedRows = 0;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_STORE_BINDING_H_
