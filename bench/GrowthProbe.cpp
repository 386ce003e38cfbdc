// MovraWorldGrowthProbe: runs one shape of the growth tables (Growth.h) at
// one size, for valgrind's cache simulation (bench/cache.sh):
//
//   valgrind --tool=callgrind --cache-sim=yes MovraWorldGrowthProbe SHAPE N
//
// Before each phase the simulation's counts are zeroed and after it they
// are written out, as a dump named "<phase> <items>", so that each dump
// holds the instructions and the simulated misses of one phase alone, with
// the caches as the set-up left them. Outside valgrind the probe just runs
// the shape and prints each phase's wall time per item.
//
// SHAPE: shared_target, fan_out, scene_shared or scene_plain.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define MOVRA_BENCH_CALLGRIND 1
#endif

#include "Growth.h"
#include "Heap.h"

namespace {

using namespace Movra::World::Bench;

struct TProbe {
  template <class Body>
  void operator()(const char* name, int count, const Body& body) const {
    SettleHeap();
    const std::string dump = std::string(name) + " " + std::to_string(count);
#ifdef MOVRA_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto stop = std::chrono::steady_clock::now();
#ifdef MOVRA_BENCH_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
#endif
    std::printf(
        "%s %.1f ns per item\n", dump.c_str(),
        std::chrono::duration<double, std::nano>(stop - start).count() / count);
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: MovraWorldGrowthProbe "
               "shared_target|fan_out|scene_shared|scene_plain N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string shape = argv[1];
  char* end = nullptr;
  const long n = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != 0 || n < 1 || n > 100000000) return Usage();
  const int size = static_cast<int>(n);
  const TProbe probe;
  if (shape == "shared_target") {
    SharedTargetShape(size, probe);
  } else if (shape == "fan_out") {
    FanOutShape(size, probe);
  } else if (shape == "scene_shared" || shape == "scene_plain") {
    if (!SceneShape(size, shape == "scene_shared", probe)) {
      std::fprintf(stderr, "MovraWorldGrowthProbe: the scene did not go\n");
      return 1;
    }
  } else {
    return Usage();
  }
#ifndef MOVRA_BENCH_CALLGRIND
  std::fprintf(stderr,
               "MovraWorldGrowthProbe: built without valgrind/callgrind.h: "
               "no per-phase counts\n");
#endif
  return 0;
}
