/*
 * Puts a counting and failing layer between SQLite and the VFS that was the default before. Open
 * hands SQLite a TFile wrapping the real file, and the table kMethods then sends each I/O call
 * through Real to that file. Write, Truncate, Sync and Delete first pass Count, which may end the
 * process; Write also checks the byte budget and Read the read switch. The callbacks are plain
 * functions, so settings and counters are globals shared by all connections and reset by the
 * constructor. A connection takes the default VFS when it opens, so the object must exist before
 * the connections it is to disturb.
 */
#include "FaultVfs.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Movra {
namespace World {
namespace Testing {

namespace {

sqlite3_vfs gVfs;
sqlite3_vfs* gReal = nullptr;
// Bytes by which files may still grow; a negative value switches the limit off.
std::int64_t gBudget = -1;
bool gFailReads = false;
// An absolute value of gOperations, not a distance; 0 means no kill is set.
std::int64_t gKillAt = 0;
std::int64_t gOperations = 0;

// One more write, sync, truncation or deletion: the moment to die, if asked.
void Count() {
  ++gOperations;
  // The count is raised before the operation is forwarded, so the operation that reaches gKillAt
  // is never carried out. SIGKILL cannot be caught, so no rollback or cleanup runs.
  if (gKillAt != 0 && gOperations >= gKillAt) ::kill(::getpid(), SIGKILL);
}

struct TFile {
  // Must stay the first member: SQLite passes a pointer to this base, and the callbacks cast it
  // back to TFile.
  sqlite3_file base;
  sqlite3_file* real;
  bool database;
};

sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<TFile*>(file)->real;
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  // A real file without methods was never opened and has nothing to close.
  const int code =
      real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  return code;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  // Only main database files fail; journals stay readable.
  if (gFailReads && reinterpret_cast<TFile*>(file)->database) {
    return SQLITE_IOERR_READ;
  }
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount,
          sqlite3_int64 offset) {
  Count();
  if (gBudget >= 0) {
    // As on a full disk, only a write that makes a file longer needs room.
    sqlite3_int64 size = 0;
    if (Real(file)->pMethods->xFileSize(Real(file), &size) != SQLITE_OK) {
      return SQLITE_IOERR_FSTAT;
    }
    // A write of 4096 bytes at offset 4096 into a file of 4096 bytes grows it by 4096; the same
    // write at offset 0 grows it by 0 and costs nothing, even with the budget used up.
    const sqlite3_int64 growth = offset + amount - size;
    if (growth > 0) {
      // A refused write leaves the budget as it was, so a smaller one may still fit later.
      if (gBudget < growth) return SQLITE_FULL;
      gBudget -= growth;
    }
  }
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  Count();
  return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
  Count();
  return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
  return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Version 1 of the I/O methods: no shared memory (so no WAL) and no
// memory mapping, which the world files do not use.
const sqlite3_io_methods kMethods = {1,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
         int* outFlags) {
  TFile* shim = reinterpret_cast<TFile*>(file);
  // The real file lives in the same allocation, right behind the shim; szOsFile, set in the
  // constructor, makes SQLite reserve room for both.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  // SQLite calls xClose only on files whose methods are set, so they stay null until the real open
  // has succeeded.
  shim->base.pMethods = nullptr;
  const int code = gReal->xOpen(gReal, name, shim->real, flags, outFlags);
  if (code == SQLITE_OK) shim->base.pMethods = &kMethods;
  return code;
}

int Delete(sqlite3_vfs*, const char* name, int sync) {
  Count();
  return gReal->xDelete(gReal, name, sync);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return gReal->xAccess(gReal, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gReal->xFullPathname(gReal, name, size, out);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
  return gReal->xRandomness(gReal, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return gReal->xSleep(gReal, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out) {
  return gReal->xCurrentTime(gReal, out);
}
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return gReal->xGetLastError != nullptr
             ? gReal->xGetLastError(gReal, size, out)
             : 0;
}

}  // namespace

TFaultVfs::TFaultVfs() {
  // Must be looked up before gVfs is registered, or the lookup would find gVfs itself and each
  // call would forward to itself.
  gReal = sqlite3_vfs_find(nullptr);
  std::memset(&gVfs, 0, sizeof gVfs);
  gVfs.iVersion = 1;
  gVfs.szOsFile = static_cast<int>(sizeof(TFile)) + gReal->szOsFile;
  gVfs.mxPathname = gReal->mxPathname;
  gVfs.zName = "movra-fault";
  gVfs.xOpen = Open;
  gVfs.xDelete = Delete;
  gVfs.xAccess = Access;
  gVfs.xFullPathname = FullPathname;
  gVfs.xDlOpen = nullptr;
  gVfs.xRandomness = Randomness;
  gVfs.xSleep = Sleep;
  gVfs.xCurrentTime = CurrentTime;
  gVfs.xGetLastError = GetLastError;
  gBudget = -1;
  gFailReads = false;
  gKillAt = 0;
  gOperations = 0;
  sqlite3_vfs_register(&gVfs, 1);
}

TFaultVfs::~TFaultVfs() {
  sqlite3_vfs_unregister(&gVfs);
  sqlite3_vfs_register(gReal, 1);
}

void TFaultVfs::FailWritesAfter(std::int64_t bytes) { gBudget = bytes; }
void TFaultVfs::FailReads(bool fail) { gFailReads = fail; }
void TFaultVfs::KillAt(std::int64_t n) {
  // Counts from the present: after 10 operations, KillAt(3) sets 13, so two more succeed and the
  // third kills.
  gKillAt = n == 0 ? 0 : gOperations + n;
}
std::int64_t TFaultVfs::GetOperations() const { return gOperations; }

}  // namespace Testing
}  // namespace World
}  // namespace Movra
