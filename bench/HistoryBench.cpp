// What a history costs: a changed write recorded by a history against one
// told to a single object observer, the heap a recorded numeric write
// takes, and undoing the deletion of the composition tree against the
// deletion itself.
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

std::unique_ptr<TWorld> NewHistoryWorld() {
  return std::unique_ptr<TWorld>(NodeMetaWorld().InstantiateWorld(1));
}

// Objects written in turn by the recorded-write benchmark, and the steps it
// keeps (older ones are dropped, as a host's limit would).
constexpr int kWriteObjects = 1000;
constexpr std::size_t kWriteSteps = 64;

enum TWriteVariant { kObserver, kMerged, kRecorded };

// A changed write of x by descriptor, to each of kWriteObjects objects in
// turn. kObserver: one counting observer on each object, no history (the
// baseline). kRecorded: a history, each step writing every object once, so
// that every write makes a record. kMerged: a history, all writes in one
// step, so that each write after the first round finds its object's old
// value kept already (a drag).
void HistoryWrite(benchmark::State& state, TWriteVariant variant) {
  std::unique_ptr<TWorld> world = NewHistoryWorld();
  std::vector<TObject*> objects;
  for (int k = 0; k < kWriteObjects; ++k) {
    objects.push_back(world->CreateObject(kNodeClassID));
  }
  TCountingObserver observer;
  std::unique_ptr<THistory> history;
  if (variant == kObserver) {
    for (TObject* object : objects) object->AddObserver(observer);
  } else {
    history.reset(new THistory(*world));
    history->SetStepLimit(kWriteSteps);
    history->BeginStep("writes");
  }
  const TAttribute& x = objects[0]->GetClass().GetAttribute(kX);
  const float values[2] = {1.0f, 2.0f};
  unsigned int round = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    TObject* target = Opaque(objects[next]);
    target->WriteFloat(x, values[round & 1]);
    if (++next == objects.size()) {
      next = 0;
      ++round;  // the next round writes the other value
      if (variant == kRecorded) {
        history->EndStep();
        history->BeginStep("writes");
      }
    }
  }
  if (history) history->EndStep();
  benchmark::DoNotOptimize(observer.count);
}

// Heap bytes per recorded numeric write: one step writing x of
// kMemoryObjects objects, measured once the step has ended, and while it is
// still open (with the index that finds the writes a step has made).
void HistoryMemory(benchmark::State& state) {
  double closed = 0;
  double open = 0;
  for (auto _ : state) {
    std::unique_ptr<TWorld> world = NewHistoryWorld();
    std::vector<TObject*> objects;
    for (int k = 0; k < kMemoryObjects; ++k) {
      objects.push_back(world->CreateObject(kNodeClassID));
    }
    THistory history(*world);
    const std::size_t before = HeapInUse();
    history.BeginStep("writes");
    for (TObject* object : objects) object->WriteFloat(kX, 1.0f);
    const std::size_t whileOpen = HeapInUse();
    history.EndStep();
    const std::size_t after = HeapInUse();
    open = static_cast<double>(whileOpen - before) / kMemoryObjects;
    closed = static_cast<double>(after - before) / kMemoryObjects;
  }
  state.counters["history_write_bytes"] = closed;
  state.counters["history_write_open_bytes"] = open;
}

unsigned int BuildHistoryTree(TWorld& world) {
  std::vector<TObject*> level, next;
  TObject* root = world.CreateObject(kNodeClassID);
  level.assign(1, root);
  for (int depth = 0; depth < kTreeDepth; ++depth) {
    next.clear();
    for (TObject* owner : level) {
      for (int k = 0; k < kFanOut; ++k) {
        TObject* child = world.CreateObject(kNodeClassID);
        owner->Relate(kChildren, child->GetID());
        next.push_back(child);
      }
    }
    level.swap(next);
  }
  return root->GetID();
}

enum TTreeVariant { kPlainDelete, kRecordedDelete, kUndoDelete };

// Deleting the composition tree from its root without a history, the same
// deletion recorded by a history, and undoing that deletion (every node
// created anew under its ID, its state restored, each link put back). A
// fixed number of rounds, each in a fresh world, the heap settled before the
// timed part as the lifecycle scenarios do (Lifecycle.h).
void HistoryTree(benchmark::State& state, TTreeVariant variant) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TWorld> world = NewHistoryWorld();
    std::unique_ptr<THistory> history;
    if (variant != kPlainDelete) history.reset(new THistory(*world));
    const unsigned int root = BuildHistoryTree(*world);
    if (history) history->Clear();
    if (variant == kUndoDelete) {
      world->DeleteObject(root);
    }
    SettleHeap();
    state.ResumeTiming();
    if (variant == kUndoDelete) {
      history->Undo();
    } else {
      world->DeleteObject(root);
    }
    state.PauseTiming();
    history.reset();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["items"] = kTreeSize;
}

}  // namespace

void RegisterHistoryBenchmarks() {
  benchmark::RegisterBenchmark("history_write/changed/observer", HistoryWrite,
                               kObserver);
  benchmark::RegisterBenchmark("history_write/changed/merged", HistoryWrite,
                               kMerged);
  benchmark::RegisterBenchmark("history_write/changed/recorded", HistoryWrite,
                               kRecorded);
  benchmark::RegisterBenchmark("memory/history/library", HistoryMemory)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
  for (TTreeVariant variant : {kPlainDelete, kRecordedDelete, kUndoDelete}) {
    static const char* const names[] = {"history_tree/87381/delete",
                                        "history_tree/87381/recorded_delete",
                                        "history_tree/87381/undo_delete"};
    benchmark::RegisterBenchmark(names[variant], HistoryTree, variant)
        ->Iterations(kTreeRounds)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
