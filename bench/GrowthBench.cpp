// Growth tables: the cost per link or per node of shapes whose size could
// change the cost of each step, for N = 10^3 to 10^6 (the shapes and their
// phases are in Growth.h).
// Each repetition builds a world of its own and times each phase on its own
// (the thread's CPU time, which a machine shared with other work disturbs
// less than the wall clock), after settling the heap; the phases are
// reported as counters in ns per link or per node, which summarize.py
// prints as tables with the ratio of each N to N = 10^3.
#include <time.h>

#include <string>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Growth.h"
#include "Heap.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

constexpr int kGrowthRepetitions = 3;

double ThreadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e9 * static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec);
}

// Times each phase of a shape: its CPU time in ns per item, under the
// counter "<phase>_ns".
class TPhaseTimer {
 public:
  explicit TPhaseTimer(benchmark::State& measured) : state(measured) {}
  template <class Body>
  void operator()(const char* name, int count, const Body& body) const {
    SettleHeap();
    const double start = ThreadNanoseconds();
    body();
    state.counters[std::string(name) + "_ns"] =
        (ThreadNanoseconds() - start) / count;
  }

 private:
  benchmark::State& state;
};

void SharedTarget(benchmark::State& state, int n) {
  for (auto _ : state) SharedTargetShape(n, TPhaseTimer(state));
}

void FanOut(benchmark::State& state, int n) {
  for (auto _ : state) FanOutShape(n, TPhaseTimer(state));
}

void Scene(benchmark::State& state, int n, bool shared) {
  for (auto _ : state) {
    if (!SceneShape(n, shared, TPhaseTimer(state))) {
      state.SkipWithError("the scene did not go");
    }
  }
}

}  // namespace

void RegisterGrowthBenchmarks() {
  for (int n : kGrowthSizes) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("growth_shared_target/" + size).c_str(),
                                 SharedTarget, n)
        ->Iterations(1)
        ->Repetitions(kGrowthRepetitions)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("growth_fan_out/" + size).c_str(), FanOut, n)
        ->Iterations(1)
        ->Repetitions(kGrowthRepetitions)
        ->Unit(benchmark::kMillisecond);
    for (bool shared : {true, false}) {
      benchmark::RegisterBenchmark(
          ("growth_scene/" + std::string(shared ? "shared/" : "plain/") + size)
              .c_str(),
          Scene, n, shared)
          ->Iterations(1)
          ->Repetitions(kGrowthRepetitions)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
