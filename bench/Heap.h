// The benchmarks' view of the heap: a count of the blocks requested, the
// bytes in use, and the one heap reset every lifecycle scenario applies.
//
// Heap blocks are counted by replacing malloc, calloc, realloc and free in
// the benchmark program (each forwards to glibc's own implementation), so
// the count covers operator new of every side and the blocks that Qt takes
// with malloc alike. Counting costs one increment per block, the same for
// every side. MovraWorldBenchJemalloc and MovraWorldBenchMimalloc, linked
// with those allocators, replace nothing, so that every side gets exactly
// what a host linking them gets (their own operator new included); they
// count no blocks (the blocks requested are the same as with glibc).
#ifndef BENCH_HEAP_H_
#define BENCH_HEAP_H_

#include <cstddef>
#include <string>

namespace Movra {
namespace World {
namespace Bench {

// Heap blocks requested by the process so far (0 with another allocator).
std::size_t AllocationCount();

// Bytes the heap has handed out and not taken back: blocks in use on the
// heap (mallinfo2 uordblks) and blocks mapped on their own (hblkhd). glibc's
// heap only.
std::size_t HeapInUse();

// Consolidates glibc's heap: every free block is merged with its free
// neighbours, as glibc does by itself when a large block is freed or asked
// for. The lifecycle scenarios call it at the end of every untimed part, so
// that no side's timed work starts from a heap state that the harness's own
// untimed steps left behind (a freed index table, a new world). Returns no
// memory to the system, so the timed work does not fault pages back in.
// Does nothing with another allocator, which has no such lists to merge.
void SettleHeap();

// The allocator and its version, as "glibc 2.36".
std::string AllocatorName();

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_HEAP_H_
