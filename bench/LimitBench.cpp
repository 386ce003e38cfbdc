// The hand-written limit of every scenario: the same jobs done by plain C++
// without reflection, with the compiler kept from deleting the work.
//
// How the loops were checked: objdump -d --no-show-raw-insn -C on the built
// benchmark, reading the loop between StartKeepRunning and FinishKeepRunning
// of each function below. Write: per iteration it takes the node pointer
// afresh from the Opaque() register, compares x in memory (ucomiss), walks
// the observer vector with one indirect call through the vtable per
// observer, and stores x. Read: one movss load of x per iteration.
// TLimitSide's Create and Recall: one call to operator new per node; Delete
// and Forget: one virtual destructor call per node. RelateUnrelate: the
// std::find scans and the vector's insert/erase (memmove) code run inside the
// loop. No loop was reduced to the iteration counter alone.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "Lifecycle.h"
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

// The hand-written side of the lifecycle scenarios (Lifecycle.h): nodes by
// pointer, children by pointer, forgetting as deleting and recalling as
// building anew.
class TLimitSide {
 public:
  using THandle = TPlainNode*;
  using TTreeNode = TPlainTreeNode;

  void Renew() {}
  TPlainNode* Create() { return Opaque(new TPlainNode); }
  void Delete(TPlainNode* node) { delete Opaque(node); }
  void Forget(TPlainNode*& node) { delete Opaque(node); }
  void Recall(TPlainNode*& node) { node = Opaque(new TPlainNode); }

  TPlainTreeNode* NewRoot() { return Opaque(new TPlainTreeNode); }
  // With the duplicate test a relate makes before it appends a part.
  TPlainTreeNode* NewPart(TPlainTreeNode* owner) {
    TPlainTreeNode* part = Opaque(new TPlainTreeNode);
    std::vector<TPlainTreeNode*>& children = owner->children;
    if (std::find(children.begin(), children.end(), part) == children.end()) {
      children.push_back(part);
      part->parent = owner;
    }
    return part;
  }
  void DeleteTree(TPlainTreeNode* root) { delete Opaque(root); }
};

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
  RegisterLifecycle<TLimitSide, true>("limit");
  for (int links : kLinkCounts) {
    const std::string name =
        "relate_unrelate/n:" + std::to_string(links) + "/limit";
    benchmark::RegisterBenchmark(name.c_str(), RelateUnrelate, links)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
