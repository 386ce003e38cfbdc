// The object lifecycle scenarios, written once for every side: create +
// delete a batch of objects, build a composition tree, delete it from its
// root, forget + recall a batch. A side (the library, the floor, the
// hand-written limit, Qt) supplies only the operations; the loops, the
// untimed steps, the heap handling and the counts are the same for all.
//
// Each scenario runs in three kinds of world:
// - "fresh": every round starts a new world, on a settled heap (the best
//   case: a world's first tree or batch);
// - "long_lived": one world for the whole process, its ID counter rising
//   all the time, the heap settled in every untimed part;
// - "steady": one world that has built and deleted kChurnTrees trees
//   before the timed rounds, and nothing settles the heap at any time (what
//   a host that keeps building and deleting trees with the allocator's
//   defaults sees). The trees themselves are measured by TreeCycle, which
//   builds and deletes kSteadyTrees trees in one world and times each build
//   and each delete: tree 1 is the first tree of a new process's world, the
//   trees after kChurnTrees the steady state.
//
// Fairness rules, kept here so that no side can drift from them:
// - Every side runs the same schedule: kLifecycleWarmUp untimed rounds (the
//   steady kind: kChurnTrees trees first), then a fixed number of timed
//   rounds (no round count chosen from timing).
// - In the fresh and long-lived kinds every untimed part of a round settles
//   the heap (SettleHeap()) on every side: before the side's own untimed
//   work (a tree built to be deleted, objects created to be forgotten), so
//   that where it lands does not depend on what the round before left free,
//   and again at its end, so that the timed work starts from a settled heap.
//   The steady kind never settles it.
// - run.sh runs each repetition of each lifecycle benchmark in a process of
//   its own, so no side inherits another side's heap.
//   Sides without a world run every kind with the same untimed steps.
//
// Each benchmark reports "items" (objects per round) and "allocations"
// (heap blocks requested during the timed parts, per object); TreeCycle
// reports its per-tree times as counters (see there).
#ifndef BENCH_LIFECYCLE_H_
#define BENCH_LIFECYCLE_H_

#include <time.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Heap.h"

namespace Movra {
namespace World {
namespace Bench {

enum class TWorldLife { kLongLived, kFresh, kSteady };

// Sums the heap blocks requested between Start and Stop.
class TAllocationTally {
 public:
  void Start() { started = AllocationCount(); }
  void Stop() { total += AllocationCount() - started; }
  std::size_t Total() const { return total; }

 private:
  std::size_t started = 0;
  std::size_t total = 0;
};

inline void ReportLifecycle(benchmark::State& state, int items,
                            const TAllocationTally& tally) {
  state.counters["items"] = items;
  state.counters["allocations"] =
      static_cast<double>(tally.Total()) /
      (static_cast<double>(state.iterations()) * items);
}

// A side's operations. Side::THandle names an object (an ID or a pointer),
// Side::TTreeNode is the type of a tree's nodes.
//   void Renew();                   replaces the world (nothing without one)
//   THandle Create();               a new node
//   void Delete(THandle);           deletes a node
//   TTreeNode* NewRoot();           a new node to be a tree's root
//   TTreeNode* NewPart(TTreeNode*); a new node composed into the owner
//   void DeleteTree(TTreeNode*);    deletes a tree from its root
//   void Forget(THandle&); void Recall(THandle&);   (forget + recall only)
//
// The harness's own lists (the handles of a batch, the levels of a tree) are
// in static storage, so that the harness takes no heap block of its own
// from one run to the next.

template <class T, std::size_t Capacity>
class TStaticList {
 public:
  T* begin() { return items; }
  T* end() { return items + count; }
  void Clear() { count = 0; }
  void Push(T item) { items[count++] = item; }

 private:
  T items[Capacity];
  std::size_t count = 0;
};

// Builds a composition tree level by level from the owners' side, kFanOut
// parts per owner, kTreeDepth levels below the root. Returns the root.
template <class Side>
typename Side::TTreeNode* BuildTree(Side& side) {
  using TList = TStaticList<typename Side::TTreeNode*, kTreeSize>;
  static TList lists[2];
  TList* level = &lists[0];
  TList* next = &lists[1];
  typename Side::TTreeNode* root = side.NewRoot();
  level->Clear();
  level->Push(root);
  for (int depth = 0; depth < kTreeDepth; ++depth) {
    next->Clear();
    for (auto* owner : *level) {
      for (int k = 0; k < kFanOut; ++k) next->Push(side.NewPart(owner));
    }
    std::swap(level, next);
  }
  return root;
}

// The handles of one batch.
template <class Side>
TStaticList<typename Side::THandle, kBatch>& Batch() {
  static TStaticList<typename Side::THandle, kBatch> batch;
  batch.Clear();
  for (int i = 0; i < kBatch; ++i) batch.Push(typename Side::THandle());
  return batch;
}

// Untimed: the fresh variant's new world, then the heap reset (none in the
// steady state).
template <class Side>
void Untimed(Side& side, TWorldLife life) {
  if (life == TWorldLife::kFresh) side.Renew();
  if (life != TWorldLife::kSteady) SettleHeap();
}

// The steady kind's untimed start: trees built and deleted in the side's
// one world, the heap left as they leave it.
template <class Side>
void Churn(Side& side, TWorldLife life) {
  if (life != TWorldLife::kSteady) return;
  for (int i = 0; i < kChurnTrees; ++i) side.DeleteTree(BuildTree(side));
}

template <class Side>
void CreateDelete(benchmark::State& state, TWorldLife life) {
  Side side;
  Churn(side, life);
  auto& nodes = Batch<Side>();
  const auto round = [&] {
    for (auto& node : nodes) node = side.Create();
    benchmark::ClobberMemory();
    for (auto node : nodes) side.Delete(node);
  };
  for (int i = 0; i < kLifecycleWarmUp; ++i) round();
  TAllocationTally tally;
  for (auto _ : state) {
    if (life == TWorldLife::kFresh) {
      state.PauseTiming();
      Untimed(side, life);
      state.ResumeTiming();
    }
    tally.Start();
    round();
    tally.Stop();
  }
  ReportLifecycle(state, kBatch, tally);
}

template <class Side>
void WarmUpTrees(Side& side) {
  for (int i = 0; i < kLifecycleWarmUp; ++i) side.DeleteTree(BuildTree(side));
}

// The timed part is the build; the delete is untimed.
template <class Side>
void TreeBuild(benchmark::State& state, TWorldLife life) {
  Side side;
  WarmUpTrees(side);
  TAllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    Untimed(side, life);
    state.ResumeTiming();
    tally.Start();
    auto* const root = BuildTree(side);
    tally.Stop();
    benchmark::ClobberMemory();
    state.PauseTiming();
    side.DeleteTree(root);
    state.ResumeTiming();
  }
  ReportLifecycle(state, kTreeSize, tally);
}

// The timed part is the delete from the root; the build is untimed.
template <class Side>
void TreeDelete(benchmark::State& state, TWorldLife life) {
  Side side;
  WarmUpTrees(side);
  TAllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    Untimed(side, life);
    auto* const root = BuildTree(side);
    SettleHeap();
    state.ResumeTiming();
    tally.Start();
    side.DeleteTree(root);
    tally.Stop();
    benchmark::ClobberMemory();
  }
  ReportLifecycle(state, kTreeSize, tally);
}

template <class Side>
void ForgetRecall(benchmark::State& state, TWorldLife life) {
  Side side;
  Churn(side, life);
  auto& nodes = Batch<Side>();
  const auto fill = [&] {
    for (auto& node : nodes) node = side.Create();
  };
  const auto round = [&] {
    for (auto& node : nodes) side.Forget(node);
    benchmark::ClobberMemory();
    for (auto& node : nodes) side.Recall(node);
  };
  fill();
  for (int i = 0; i < kLifecycleWarmUp; ++i) round();
  TAllocationTally tally;
  for (auto _ : state) {
    if (life == TWorldLife::kFresh) {
      state.PauseTiming();
      Untimed(side, life);
      fill();
      SettleHeap();
      state.ResumeTiming();
    }
    tally.Start();
    round();
    tally.Stop();
  }
  ReportLifecycle(state, kBatch, tally);
}

// The CPU time of the calling thread, in nanoseconds.
inline double ThreadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 +
         static_cast<double>(now.tv_nsec);
}

// One world builds and deletes kSteadyTrees trees, one after the other, and
// nothing settles the heap: each build lands where the delete before it left
// free blocks. Every build and every delete is timed on its own; the
// counters "build_NN" and "delete_NN" are tree NN's times per object
// (summarize.py takes tree 1 as the first tree and the trees after
// "churn_trees" as the steady state, and shows the trend),
// "build_allocations" and "delete_allocations" the heap blocks per object
// over all trees.
template <class Side>
void TreeCycle(benchmark::State& state) {
  static double build[kSteadyTrees];
  static double remove[kSteadyTrees];
  Side side;
  TAllocationTally built;
  TAllocationTally removed;
  for (auto _ : state) {
    for (int tree = 0; tree < kSteadyTrees; ++tree) {
      built.Start();
      const double start = ThreadNanoseconds();
      auto* const root = BuildTree(side);
      const double middle = ThreadNanoseconds();
      built.Stop();
      benchmark::ClobberMemory();
      removed.Start();
      side.DeleteTree(root);
      const double end = ThreadNanoseconds();
      removed.Stop();
      benchmark::ClobberMemory();
      build[tree] = (middle - start) / kTreeSize;
      remove[tree] = (end - middle) / kTreeSize;
    }
  }
  state.counters["items"] = static_cast<double>(kSteadyTrees) * kTreeSize;
  state.counters["churn_trees"] = kChurnTrees;
  const double objects =
      static_cast<double>(state.iterations()) * kSteadyTrees * kTreeSize;
  state.counters["build_allocations"] =
      static_cast<double>(built.Total()) / objects;
  state.counters["delete_allocations"] =
      static_cast<double>(removed.Total()) / objects;
  for (int tree = 0; tree < kSteadyTrees; ++tree) {
    char name[32];
    std::snprintf(name, sizeof name, "build_%02d", tree + 1);
    state.counters[name] = build[tree];
    std::snprintf(name, sizeof name, "delete_%02d", tree + 1);
    state.counters[name] = remove[tree];
  }
}

// Registers the lifecycle benchmarks of one side, named
// "<scenario>/<long_lived|fresh|steady>/<side>", and the trees' steady state
// "tree_cycle/steady/<side>". `Forgets`: the side can forget and recall.
template <class Side, bool Forgets>
void RegisterLifecycle(const std::string& side) {
  for (TWorldLife life :
       {TWorldLife::kLongLived, TWorldLife::kFresh, TWorldLife::kSteady}) {
    const std::string variant = life == TWorldLife::kFresh    ? "/fresh/"
                                : life == TWorldLife::kSteady ? "/steady/"
                                                              : "/long_lived/";
    benchmark::RegisterBenchmark(
        ("create_delete" + variant + side).c_str(),
        [life](benchmark::State& state) { CreateDelete<Side>(state, life); })
        ->Iterations(kBatchRounds);
    if (life != TWorldLife::kSteady) {
      benchmark::RegisterBenchmark(
          ("tree_build" + variant + side).c_str(),
          [life](benchmark::State& state) { TreeBuild<Side>(state, life); })
          ->Iterations(kTreeRounds)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("tree_delete" + variant + side).c_str(),
          [life](benchmark::State& state) { TreeDelete<Side>(state, life); })
          ->Iterations(kTreeRounds)
          ->Unit(benchmark::kMillisecond);
    }
    if constexpr (Forgets) {
      benchmark::RegisterBenchmark(
          ("forget_recall" + variant + side).c_str(),
          [life](benchmark::State& state) { ForgetRecall<Side>(state, life); })
          ->Iterations(kBatchRounds);
    }
  }
  benchmark::RegisterBenchmark(("tree_cycle/steady/" + side).c_str(),
                               TreeCycle<Side>)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_LIFECYCLE_H_
