#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Heap.h"

int main(int argc, char** argv) {
  using namespace Movra::World::Bench;
  RegisterLibraryBenchmarks();
  RegisterLimitBenchmarks();
  RegisterFloorBenchmarks();
  RegisterStateBenchmarks();
  RegisterHistoryBenchmarks();
  RegisterGrowthBenchmarks();
#ifdef MOVRA_WORLD_BENCH_QT
  RegisterQtBenchmarks();
#endif
  benchmark::AddCustomContext("library_flags", MOVRA_WORLD_BENCH_LIBRARY_FLAGS);
  benchmark::AddCustomContext("allocator", AllocatorName());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
