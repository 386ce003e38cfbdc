// Allocation failure on demand, for the tests of what the library does when
// memory runs out. The test program replaces the global operator new: while
// `allocationCountdown` is above zero, the allocation that brings it to zero
// throws std::bad_alloc (one failure, then every allocation succeeds again).
// `allocations` counts every allocation made through it.
#ifndef TESTS_COMMON_ALLOCATION_H_
#define TESTS_COMMON_ALLOCATION_H_

namespace Movra {
namespace World {
namespace Testing {

extern long allocationCountdown;
extern long allocations;

// Whether the program's operator new is the one above: a tool that replaces
// it (valgrind does) makes no allocation fail.
bool InjectsAllocationFailures();

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_ALLOCATION_H_
