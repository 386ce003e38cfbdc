#include "Heap.h"

#include <gnu/libc-version.h>
#include <malloc.h>

#include <cstdlib>
#include <string>

#if defined(MOVRA_WORLD_BENCH_JEMALLOC)
#include <jemalloc/jemalloc.h>
#elif defined(MOVRA_WORLD_BENCH_MIMALLOC)
#include <mimalloc.h>
#else
// glibc's implementation under its own names; malloc and friends are aliases
// of these.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}
#endif

namespace {

std::size_t allocations = 0;

}  // namespace

#if !defined(MOVRA_WORLD_BENCH_JEMALLOC) && !defined(MOVRA_WORLD_BENCH_MIMALLOC)
// The replacements glibc allows a program to make: the shared libraries,
// libstdc++'s operator new included, bind to these.
extern "C" {

void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  if (pointer == nullptr) ++allocations;
  return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

}  // extern "C"
#endif

namespace Movra {
namespace World {
namespace Bench {

std::size_t AllocationCount() { return allocations; }

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void SettleHeap() {
#if !defined(MOVRA_WORLD_BENCH_JEMALLOC) && !defined(MOVRA_WORLD_BENCH_MIMALLOC)
  static const bool off = std::getenv("MOVRA_BENCH_NO_SETTLE") != nullptr;
  if (off) return;
  // mallopt consolidates the main arena before it sets anything; setting the
  // largest fast-bin request to its default (64 * sizeof(size_t) / 4) changes
  // nothing else.
  mallopt(M_MXFAST, static_cast<int>(64 * sizeof(std::size_t) / 4));
#endif
}

std::string AllocatorName() {
#if defined(MOVRA_WORLD_BENCH_JEMALLOC)
  // Asked of the library at run time, which also keeps the program linked
  // with it under --as-needed.
  const char* text = nullptr;
  std::size_t size = sizeof text;
  if (mallctl("version", &text, &size, nullptr, 0) != 0 || text == nullptr) {
    text = JEMALLOC_VERSION;
  }
  const std::string version = text;
  return "jemalloc " + version.substr(0, version.find('-'));
#elif defined(MOVRA_WORLD_BENCH_MIMALLOC)
  const int version = mi_version();
  return "mimalloc " + std::to_string(version / 100) + "." +
         std::to_string(version / 10 % 10) + "." + std::to_string(version % 10);
#else
  return std::string("glibc ") + gnu_get_libc_version();
#endif
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
