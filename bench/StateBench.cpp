// Object states and the keeper of forgotten objects: capturing and restoring
// one node against a hand-written copy of the same members and stores into a
// buffer and back (the limit), forgetting and recalling with the keeper
// against the same without it, and the heap the keeper adds per forgotten
// object against the bytes it captured.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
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

std::unique_ptr<TWorld> NewWorld() {
  return std::unique_ptr<TWorld>(NodeMetaWorld().InstantiateWorld(1));
}

// Any node type with the benchmark's members: the library's, and the plain
// one of the limit.
template <class Node>
void Fill(Node& node, unsigned int seed) {
  node.x = 1.5f * static_cast<float>(seed);
  node.y = -2.0f;
  node.z = 0.25f;
  node.scale = 3.0;
  const std::string name = "node " + std::to_string(seed);
  std::strcpy(node.name, name.c_str());
  node.flags = 0x55;
  node.layer = 4;
  node.visible = 1;
  node.serial = static_cast<std::int32_t>(seed);
  node.created.tm_year = 124;
  node.created.tm_mon = 4;
  node.created.tm_mday = 14;
  node.created.tm_hour = 9;
}

// Node 2 of the world: every attribute set, three children and a link in
// its relation store, its owner in its back store.
TNode* Subject(TWorld& world) {
  for (unsigned int id = 1; id <= 6; ++id) {
    Fill(*static_cast<TNode*>(world.CreateObject(kNodeClassID)), id);
  }
  TObject* subject = world.GetObjectByID(2);
  for (unsigned int child : {3u, 4u, 6u}) subject->Relate(kChildren, child);
  subject->Relate(kLinks, 5);
  world.GetObjectByID(1)->Relate(kChildren, 2);
  return static_cast<TNode*>(subject);
}

void CaptureRestore(benchmark::State& state) {
  std::unique_ptr<TWorld> world = NewWorld();
  TNode* subject = Subject(*world);
  TNode target(*world, 2);
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    TObjectState::Capture(*Opaque(subject), bytes);
    if (!TObjectState::Restore(*Opaque(&target), bytes.data(), bytes.size())) {
      state.SkipWithError("the state did not restore");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}

// ------------------------------------------------------------ the limit
// The same members and stores, copied by hand into a buffer and back, with
// the bounds checks any reader of outside bytes needs.

struct TPlainState {
  MOVRA_BENCH_NODE_MEMBERS;
  std::map<unsigned int, std::vector<unsigned int>> relations;
  std::map<unsigned int, unsigned int> backRelations;
};

template <class T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

class TPlainReader {
 public:
  explicit TPlainReader(const std::string& in)
      : at(in.data()), end(in.data() + in.size()) {}
  template <class T>
  bool Get(T& value) {
    if (static_cast<std::size_t>(end - at) < sizeof value) return false;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return true;
  }
  bool Get(void* data, std::size_t size) {
    if (static_cast<std::size_t>(end - at) < size) return false;
    std::memcpy(data, at, size);
    at += size;
    return true;
  }

 private:
  const char* at;
  const char* end;
};

void Save(const TPlainState& node, std::string& out) {
  Put(out, node.x);
  Put(out, node.y);
  Put(out, node.z);
  Put(out, node.scale);
  const auto length = static_cast<std::uint32_t>(std::strlen(node.name));
  Put(out, length);
  out.append(node.name, length);
  Put(out, node.flags);
  Put(out, node.layer);
  Put(out, node.visible);
  Put(out, node.serial);
  Put(out, node.created);
  Put(out, static_cast<std::uint32_t>(node.relations.size()));
  for (const auto& entry : node.relations) {
    Put(out, entry.first);
    Put(out, static_cast<std::uint32_t>(entry.second.size()));
    out.append(reinterpret_cast<const char*>(entry.second.data()),
               entry.second.size() * sizeof(unsigned int));
  }
  Put(out, static_cast<std::uint32_t>(node.backRelations.size()));
  for (const auto& entry : node.backRelations) {
    Put(out, entry.first);
    Put(out, entry.second);
  }
}

bool Load(TPlainState& node, const std::string& in) {
  TPlainReader read(in);
  std::uint32_t length = 0;
  if (!read.Get(node.x) || !read.Get(node.y) || !read.Get(node.z) ||
      !read.Get(node.scale) || !read.Get(length) ||
      length >= sizeof node.name || !read.Get(node.name, length)) {
    return false;
  }
  node.name[length] = 0;
  std::uint32_t count = 0;
  if (!read.Get(node.flags) || !read.Get(node.layer) ||
      !read.Get(node.visible) || !read.Get(node.serial) ||
      !read.Get(node.created) || !read.Get(count)) {
    return false;
  }
  std::map<unsigned int, std::vector<unsigned int>> relations;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned int relationID = 0;
    std::uint32_t targets = 0;
    if (!read.Get(relationID) || !read.Get(targets) || targets > in.size()) {
      return false;
    }
    auto& list = relations[relationID];
    list.resize(targets);
    if (!read.Get(list.data(), targets * sizeof(unsigned int))) return false;
  }
  std::map<unsigned int, unsigned int> backRelations;
  if (!read.Get(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned int relationID = 0, owner = 0;
    if (!read.Get(relationID) || !read.Get(owner)) return false;
    backRelations.emplace_hint(backRelations.end(), relationID, owner);
  }
  node.relations.swap(relations);
  node.backRelations.swap(backRelations);
  return true;
}

void CaptureRestoreLimit(benchmark::State& state) {
  auto subject = std::make_unique<TPlainState>();
  Fill(*subject, 2);
  subject->relations = {{kChildren, {3, 4, 6}}, {kLinks, {5}}};
  subject->backRelations = {{kChildren, 1}};
  auto target = std::make_unique<TPlainState>();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    Save(*Opaque(subject.get()), bytes);
    if (!Load(*Opaque(target.get()), bytes)) {
      state.SkipWithError("the state did not load");
      break;
    }
    benchmark::ClobberMemory();
  }
}

// ------------------------------------------------- forgetting and recalling

void ForgetRecall(benchmark::State& state, bool keeping) {
  std::unique_ptr<TWorld> world = NewWorld();
  std::unique_ptr<TObjectKeeper> keeper;
  if (keeping) keeper = std::make_unique<TObjectKeeper>(*world);
  std::vector<unsigned int> ids(kBatch);
  for (unsigned int& id : ids) {
    TObject* node = world->CreateObject(kNodeClassID);
    id = node->GetID();
    Fill(*static_cast<TNode*>(node), id);
  }
  SettleHeap();
  for (auto _ : state) {
    for (unsigned int id : ids) world->ForgetObject(id);
    for (unsigned int id : ids) world->RecallObject(id);
  }
  state.counters["items"] = kBatch;
}

// ------------------------------------------------------------------ memory

// Heap per forgotten object in a world of kMemoryObjects nodes: with and
// without a keeper, once all are forgotten; and with the keeper again after
// a churn (a random half recalled, a third of those changed, all forgotten
// again), which leaves holes among the kept states.
void Memory(benchmark::State& state) {
  const double n = kMemoryObjects;
  double deltas[3] = {};
  double captured[3] = {};
  for (auto _ : state) {
    for (int variant = 0; variant < 3; ++variant) {
      std::unique_ptr<TWorld> world = NewWorld();
      std::unique_ptr<TObjectKeeper> keeper;
      if (variant > 0) keeper = std::make_unique<TObjectKeeper>(*world);
      std::vector<unsigned int> ids(kMemoryObjects);
      for (unsigned int& id : ids) {
        TObject* node = world->CreateObject(kNodeClassID);
        id = node->GetID();
        Fill(*static_cast<TNode*>(node), id);
      }
      const double before = static_cast<double>(HeapInUse());
      for (unsigned int id : ids) world->ForgetObject(id);
      if (variant == 2) {
        std::mt19937 random(1);
        std::shuffle(ids.begin(), ids.end(), random);
        ids.resize(ids.size() / 2);
        for (unsigned int id : ids) {
          auto* node = static_cast<TNode*>(world->RecallObject(id));
          if (id % 3 == 0) std::strcpy(node->name, "a longer name than before");
        }
        for (unsigned int id : ids) world->ForgetObject(id);
      }
      deltas[variant] = (static_cast<double>(HeapInUse()) - before) / n;
      if (keeper) captured[variant] = keeper->GetBytes() / n;
    }
  }
  // What the keeper adds, beyond the bytes it captured.
  state.counters["keeper_captured_bytes"] = captured[1];
  state.counters["keeper_overhead_bytes"] = deltas[1] - deltas[0] - captured[1];
  state.counters["keeper_churned_overhead_bytes"] =
      deltas[2] - deltas[0] - captured[2];
}

}  // namespace

void RegisterStateBenchmarks() {
  benchmark::RegisterBenchmark("state_capture_restore/node/library",
                               CaptureRestore);
  benchmark::RegisterBenchmark("state_capture_restore/node/limit",
                               CaptureRestoreLimit);
  benchmark::RegisterBenchmark("keeper_forget_recall/1000/without",
                               ForgetRecall, false);
  benchmark::RegisterBenchmark("keeper_forget_recall/1000/with", ForgetRecall,
                               true);
  benchmark::RegisterBenchmark("memory/100000_keeper/library", Memory)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
