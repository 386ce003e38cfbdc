// The hand-written limit of every scenario: the same jobs done by plain C++
// without reflection, with the compiler kept from deleting the work.
//
// How the loops were checked: objdump -d --no-show-raw-insn -C on the built
// benchmark, reading the loop between StartKeepRunning and FinishKeepRunning
// of each function below. Write: per iteration it takes the node pointer
// afresh from the Opaque() register, compares x in memory (ucomiss), walks
// the observer vector with one indirect call through the vtable per
// observer, and stores x. Read: one movss load of x per iteration.
// CreateDelete and ForgetRecall: one call to operator new per node, then one
// virtual destructor call per node. RelateUnrelate: the std::find scans and
// the vector's insert/erase (memmove) code run inside the loop. No loop was
// reduced to the iteration counter alone.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

void Write(benchmark::State& state, int observerCount, bool changing) {
  std::vector<TPlainCounter> observers(observerCount);
  TPlainNode* node = new TPlainNode;
  for (TPlainCounter& observer : observers)
    node->observers.push_back(&observer);
  const float values[2] = {1.0f, changing ? 2.0f : 1.0f};
  node->SetX(values[0]);
  unsigned int i = 0;
  for (auto _ : state) {
    Opaque(node)->SetX(values[++i & 1]);
  }
  long notified = 0;
  for (const TPlainCounter& observer : observers) notified += observer.count;
  benchmark::DoNotOptimize(notified);
  delete node;
}

void Read(benchmark::State& state) {
  TPlainNode* node = new TPlainNode;
  node->SetX(3.0f);
  for (auto _ : state) {
    Consume(Opaque(node)->GetX());
  }
  delete node;
}

void CreateDelete(benchmark::State& state) {
  std::vector<TPlainNode*> nodes(kBatch);
  for (auto _ : state) {
    for (TPlainNode*& node : nodes) node = Opaque(new TPlainNode);
    benchmark::ClobberMemory();
    for (TPlainNode* node : nodes) delete Opaque(node);
  }
  state.counters["items"] = kBatch;
}

// The same level-by-level order as the library's tree, with the duplicate
// test a relate makes before it appends a child.
TPlainTreeNode* BuildTree(std::vector<TPlainTreeNode*>& level,
                          std::vector<TPlainTreeNode*>& next) {
  TPlainTreeNode* root = new TPlainTreeNode;
  level.assign(1, root);
  for (int depth = 0; depth < kTreeDepth; ++depth) {
    next.clear();
    for (TPlainTreeNode* owner : level) {
      for (int k = 0; k < kFanOut; ++k) {
        TPlainTreeNode* child = Opaque(new TPlainTreeNode);
        std::vector<TPlainTreeNode*>& children = owner->children;
        if (std::find(children.begin(), children.end(), child) ==
            children.end()) {
          children.push_back(child);
          child->parent = owner;
        }
        next.push_back(child);
      }
    }
    level.swap(next);
  }
  return root;
}

void TreeBuild(benchmark::State& state) {
  std::vector<TPlainTreeNode*> level, next;
  level.reserve(kTreeSize);
  next.reserve(kTreeSize);
  for (auto _ : state) {
    TPlainTreeNode* root = BuildTree(level, next);
    benchmark::ClobberMemory();
    state.PauseTiming();
    delete Opaque(root);
    state.ResumeTiming();
  }
  state.counters["items"] = kTreeSize;
}

void TreeDelete(benchmark::State& state) {
  std::vector<TPlainTreeNode*> level, next;
  level.reserve(kTreeSize);
  next.reserve(kTreeSize);
  for (auto _ : state) {
    state.PauseTiming();
    TPlainTreeNode* root = BuildTree(level, next);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    delete Opaque(root);
  }
  state.counters["items"] = kTreeSize;
}

// Relate: refuse a target already listed, append its ID, point it back at
// the owner. Unrelate: find and erase the ID (later IDs move up), clear the
// back pointer if it names this owner.
void RelateUnrelate(benchmark::State& state, int links) {
  TPlainLinkNode* owner = new TPlainLinkNode(1);
  std::vector<TPlainLinkNode*> targets;
  for (int k = 0; k < links; ++k) {
    targets.push_back(new TPlainLinkNode(static_cast<unsigned int>(k) + 2));
  }
  for (auto _ : state) {
    TPlainLinkNode* acting = Opaque(owner);
    for (TPlainLinkNode* target : targets) {
      std::vector<unsigned int>& list = acting->targets;
      if (std::find(list.begin(), list.end(), target->id) != list.end()) {
        continue;
      }
      list.push_back(target->id);
      target->owner = acting;
    }
    for (TPlainLinkNode* target : targets) {
      std::vector<unsigned int>& list = acting->targets;
      auto it = std::find(list.begin(), list.end(), target->id);
      if (it == list.end()) continue;
      list.erase(it);
      if (target->owner == acting) target->owner = nullptr;
    }
    benchmark::ClobberMemory();
  }
  state.counters["items"] = links;
  for (TPlainLinkNode* target : targets) delete target;
  delete owner;
}

// Forgetting drops the instance; recalling builds a new one.
void ForgetRecall(benchmark::State& state) {
  std::vector<TPlainNode*> nodes(kBatch);
  for (TPlainNode*& node : nodes) node = new TPlainNode;
  for (auto _ : state) {
    for (TPlainNode* node : nodes) delete Opaque(node);
    benchmark::ClobberMemory();
    for (TPlainNode*& node : nodes) node = Opaque(new TPlainNode);
    benchmark::ClobberMemory();
  }
  for (TPlainNode* node : nodes) delete node;
  state.counters["items"] = kBatch;
}

}  // namespace

void RegisterLimitBenchmarks() {
  for (bool changing : {true, false}) {
    for (int count : kObserverCounts) {
      const std::string name =
          std::string(changing ? "write_changed" : "write_unchanged") +
          "/n:" + std::to_string(count) + "/limit";
      benchmark::RegisterBenchmark(name.c_str(), Write, count, changing);
    }
  }
  benchmark::RegisterBenchmark("read/x/limit", Read);
  benchmark::RegisterBenchmark("create_delete/1000/limit", CreateDelete);
  benchmark::RegisterBenchmark("tree_build/87381/limit", TreeBuild)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kTreeMinTime);
  benchmark::RegisterBenchmark("tree_delete/87381/limit", TreeDelete)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kTreeMinTime);
  for (int links : kLinkCounts) {
    const std::string name =
        "relate_unrelate/n:" + std::to_string(links) + "/limit";
    benchmark::RegisterBenchmark(name.c_str(), RelateUnrelate, links)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("forget_recall/1000/limit", ForgetRecall);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
