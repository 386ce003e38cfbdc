#include "common/Allocation.h"

#include <cstdlib>
#include <new>

namespace Movra {
namespace World {
namespace Testing {

long allocationCountdown = 0;
long allocations = 0;

bool InjectsAllocationFailures() {
  allocationCountdown = 1;
  bool injected = false;
  try {
    ::operator delete(::operator new(1));  // a call, which is never elided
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
