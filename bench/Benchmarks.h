// Registration of the benchmark families. Each benchmark's name is
// "<scenario>/<variant>/<implementation>", the key summarize.py reads.
#ifndef BENCH_BENCHMARKS_H_
#define BENCH_BENCHMARKS_H_

namespace Movra {
namespace World {
namespace Bench {

// Observer (or slot) counts every write scenario is measured with.
constexpr int kObserverCounts[] = {0, 1, 4};
// Objects created and deleted, forgotten and recalled per iteration.
constexpr int kBatch = 1000;
// Composition tree: fan-out 4, eight levels below the root (87,381 nodes).
constexpr int kFanOut = 4;
constexpr int kTreeDepth = 8;
constexpr int TreeSizeFor(int depth) {
  return depth < 0 ? 0 : 1 + kFanOut * TreeSizeFor(depth - 1);
}
constexpr int kTreeSize = TreeSizeFor(kTreeDepth);
static_assert(kTreeSize == 87381, "the tree has 87,381 nodes");
// The lifecycle scenarios (Lifecycle.h) run a fixed schedule on every
// side: untimed warm-up rounds, then this many timed rounds per repetition.
// Twenty trees per repetition keep one tree's placement in the heap from
// deciding a median.
constexpr int kLifecycleWarmUp = 2;
constexpr int kBatchRounds = 400;
constexpr int kTreeRounds = 20;
// The steady state of a world that keeps building and deleting trees, with
// nothing settling the heap. With glibc's defaults each build takes the small
// blocks that the depth-first delete before it freed from the heap's lists
// of free small blocks, last freed first, which glibc merges only on a large
// request or free: a side that makes none scatters the nodes of one tree
// further with every tree, and its cost per object climbs over the first
// eight to sixteen trees, then stays. kChurnTrees trees come before the
// steady state; TreeCycle builds and deletes kSteadyTrees trees in one world.
constexpr int kChurnTrees = 16;
constexpr int kSteadyTrees = 40;
// Link counts of the relate + unrelate scenario.
constexpr int kLinkCounts[] = {100, 1000, 10000};
// Objects of the world whose heap use is measured.
constexpr int kMemoryObjects = 100000;

void RegisterLibraryBenchmarks();
void RegisterLimitBenchmarks();
void RegisterFloorBenchmarks();
void RegisterStateBenchmarks();
void RegisterHistoryBenchmarks();
void RegisterGrowthBenchmarks();
#ifdef MOVRA_WORLD_BENCH_QT
void RegisterQtBenchmarks();
#endif

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_BENCHMARKS_H_
