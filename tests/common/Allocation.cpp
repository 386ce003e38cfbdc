#include "common/Allocation.h"

#include <World/MovraWorld.h>

#include <cstdlib>
#include <new>

namespace Movra {
namespace World {
namespace Testing {

long allocationCountdown = 0;
long allocations = 0;

namespace {

class TEmptyMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int) const override { return nullptr; }
};

}  // namespace

bool InjectsAllocationFailures() {
  // The library's own allocation: a tool may replace operator new for the
  // library and leave the program's calls to it alone.
  TEmptyMetaWorld meta;
  TWorld world(1, meta);
  allocationCountdown = 1;
  bool injected = false;
  try {
    THistory history(world);  // allocates its recorder first
  } catch (const std::bad_alloc&) {
    injected = true;
  }
  allocationCountdown = 0;
  return injected;
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra

void* operator new(std::size_t size) {
  using namespace Movra::World::Testing;
  ++allocations;
  if (allocationCountdown > 0 && --allocationCountdown == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a caller, free() would meet memory that the
// compiler saw come from operator new, and g++ warns of a mismatch.
__attribute__((noinline)) void operator delete(void* block) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete(void* block,
                                               std::size_t) noexcept {
  std::free(block);
}
