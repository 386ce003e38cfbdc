// Growth tables: the cost per link or per node of shapes whose size could
// change the cost of each step, for N = 10^3 to 10^6:
//  - N owners relating one shared target, then each unrelating it;
//  - one owner relating N targets, then unrelating them all at once;
//  - a scene of N nodes in groups of 1,000 under one root, each node
//    aggregating one of 100 shared materials, built, deleted from its root
//    with a history attached, and that deletion undone and redone, against
//    the same scene without the materials' links.
// Each repetition builds a world of its own and times each phase on its own
// (the thread's CPU time, which a machine shared with other work disturbs
// less than the wall clock), after settling the heap; the phases are
// reported as counters in ns per link or per node, which summarize.py
// prints as tables with the ratio of each N to N = 10^3.
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "Heap.h"
#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

constexpr int kGrowthSizes[] = {1000, 10000, 100000, 1000000};
constexpr int kGrowthRepetitions = 3;
constexpr int kSceneGroup = 1000;
constexpr int kSceneMaterials = 100;

double ThreadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e9 * static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec);
}

// A phase out of line, so that an instruction count (callgrind) can tell
// each one's cost from the set-up around it.
template <class Phase>
__attribute__((noinline)) void RunPhase(const Phase& phase) {
  phase();
}

// Runs `phase` and returns its CPU time in ns per `count` items.
template <class Phase>
double PerItem(int count, const Phase& phase) {
  SettleHeap();
  const double start = ThreadNanoseconds();
  RunPhase(phase);
  return (ThreadNanoseconds() - start) / count;
}

std::unique_ptr<TWorld> NewGrowthWorld() {
  return std::unique_ptr<TWorld>(NodeMetaWorld().InstantiateWorld(1));
}

// N owners relate one target in turn (its back store names the latest, the
// world records the others), then each owner unrelates it, in link order.
void SharedTarget(benchmark::State& state, int n) {
  double make = 0;
  double remove = 0;
  for (auto _ : state) {
    std::unique_ptr<TWorld> world = NewGrowthWorld();
    const unsigned int target = world->CreateObject(kNodeClassID)->GetID();
    std::vector<TObject*> owners(n);
    for (TObject*& owner : owners) owner = world->CreateObject(kNodeClassID);
    make = PerItem(n, [&] {
      for (TObject* owner : owners) Opaque(owner)->Relate(kLinks, target);
    });
    remove = PerItem(n, [&] {
      for (TObject* owner : owners) Opaque(owner)->Unrelate(kLinks, target);
    });
  }
  state.counters["make_ns"] = make;
  state.counters["remove_ns"] = remove;
}

// One owner relates N targets in turn, then unrelates them all at once
// (Unrelate(relationID)).
void FanOut(benchmark::State& state, int n) {
  double make = 0;
  double remove = 0;
  for (auto _ : state) {
    std::unique_ptr<TWorld> world = NewGrowthWorld();
    TObject* owner = world->CreateObject(kNodeClassID);
    std::vector<unsigned int> targets(n);
    for (unsigned int& id : targets) {
      id = world->CreateObject(kNodeClassID)->GetID();
    }
    make = PerItem(n, [&] {
      for (unsigned int id : targets) Opaque(owner)->Relate(kLinks, id);
    });
    remove = PerItem(n, [&] { Opaque(owner)->Unrelate(kLinks); });
  }
  state.counters["make_ns"] = make;
  state.counters["remove_ns"] = remove;
}

// The scene: a root composing N / 1,000 groups (one for N < 1,000), each
// composing its share of the N nodes; with `shared`, node k aggregates
// material k % 100. The materials are made in both variants, before the
// timed build, and are not part of the scene.
void Scene(benchmark::State& state, int n, bool shared) {
  double build = 0;
  double deletion = 0;
  double undo = 0;
  double redo = 0;
  for (auto _ : state) {
    std::unique_ptr<TWorld> world = NewGrowthWorld();
    unsigned int materials[kSceneMaterials];
    for (unsigned int& id : materials) {
      id = world->CreateObject(kNodeClassID)->GetID();
    }
    unsigned int root = 0;
    build = PerItem(n, [&] {
      TObject* top = world->CreateObject(kNodeClassID);
      root = top->GetID();
      TObject* group = nullptr;
      for (int k = 0; k < n; ++k) {
        if (k % kSceneGroup == 0) {
          group = world->CreateObject(kNodeClassID);
          top->Relate(kChildren, group->GetID());
        }
        TObject* node = world->CreateObject(kNodeClassID);
        Opaque(group)->Relate(kChildren, node->GetID());
        if (shared) node->Relate(kLinks, materials[k % kSceneMaterials]);
      }
    });
    std::unique_ptr<THistory> history(new THistory(*world));
    deletion = PerItem(n, [&] { world->DeleteObject(root); });
    undo = PerItem(n, [&] { history->Undo(); });
    redo = PerItem(n, [&] { history->Redo(); });
    if (world->GetObjectCount() != kSceneMaterials) {
      state.SkipWithError("the scene did not go");
    }
  }
  state.counters["build_ns"] = build;
  state.counters["delete_ns"] = deletion;
  state.counters["undo_ns"] = undo;
  state.counters["redo_ns"] = redo;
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
