// Barriers that keep the compiler from deleting or hoisting measured work.
//
// benchmark::DoNotOptimize alone is not enough here: with g++ 12 and
// Google Benchmark 1.7.1 a loop reading one member through a loop-invariant
// pointer may be reduced to a single load before the loop. Every measured
// iteration therefore takes its object through Opaque() (an empty asm that
// claims to change the pointer, so the compiler must assume a different
// object each time and redo the load, compare and store), and hands each
// value read to Consume() (an empty asm that claims to read it in a
// register, so the load must happen and costs nothing extra).
#ifndef BENCH_BARRIER_H_
#define BENCH_BARRIER_H_

#include <benchmark/benchmark.h>

namespace Movra {
namespace World {
namespace Bench {

template <class T>
inline T* Opaque(T* pointer) {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

#if defined(__x86_64__) || defined(__i386__)
inline void Consume(float value) { asm volatile("" : : "x"(value)); }
#endif

template <class T>
inline void Consume(const T& value) {
  benchmark::DoNotOptimize(value);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_BARRIER_H_
