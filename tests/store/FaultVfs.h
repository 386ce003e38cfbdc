// An SQLite VFS for tests that stands in front of the default one and makes
// the disk misbehave on purpose: fill up after a budget of bytes, fail reads,
// or kill the process at a chosen write, sync or delete. While installed it
// is SQLite's default VFS, so the store library's connections go through it.
#ifndef TESTS_STORE_FAULTVFS_H_
#define TESTS_STORE_FAULTVFS_H_

#include <cstdint>

namespace Movra {
namespace World {
namespace Testing {

class TFaultVfs {
 public:
  // Installs the VFS as the default; the destructor puts the previous one
  // back. Only one may be installed at a time.
  TFaultVfs();
  ~TFaultVfs();
  TFaultVfs(const TFaultVfs&) = delete;
  TFaultVfs& operator=(const TFaultVfs&) = delete;

  // Writes that make a file longer fail with a full disk once files have
  // grown by `bytes` more bytes (negative: never).
  void FailWritesAfter(std::int64_t bytes);
  // Reads of database files fail with an I/O error while set.
  void FailReads(bool fail);
  // The process kills itself with SIGKILL before the `n`-th write, sync,
  // truncation or deletion from now on, counting from 1 (0: never).
  void KillAt(std::int64_t n);
  // Writes, syncs, truncations and deletions so far.
  std::int64_t GetOperations() const;
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_STORE_FAULTVFS_H_
