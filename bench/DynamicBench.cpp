// Dynamic objects against host objects of the same members, in the same
// run: reads and changed writes by descriptor and by ID (one observer),
// create + delete and forget + recall (through Lifecycle.h, each repetition
// in a process of its own), and the heap per object beyond its values. The
// host side is the benchmarks' TNode, whose class is a static of the host's;
// the dynamic side is the same node defined at run time (DynamicModel.h).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "DynamicModel.h"
#include "Heap.h"
#include "Lifecycle.h"
#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

enum TSide { kHost, kDynamic };
enum TAccess { kByDescriptor, kByID };

const TMetaWorld& MetaOf(TSide side) {
  return side == kHost ? static_cast<const TMetaWorld&>(NodeMetaWorld())
                       : DynamicNodeMetaWorld();
}

std::unique_ptr<TWorld> NewWorld(TSide side) {
  return std::unique_ptr<TWorld>(MetaOf(side).InstantiateWorld(1));
}

const char* SideName(TSide side) { return side == kHost ? "host" : "dynamic"; }
const char* AccessName(TAccess access) {
  return access == kByID ? "id" : "descriptor";
}

// Writes position x of one node, alternating two values so that every write
// is a change, with one observer of the node's own.
template <TAccess Access>
void Write(benchmark::State& state, TSide side) {
  TCountingObserver observer;
  std::unique_ptr<TWorld> world = NewWorld(side);
  TObject* object = world->CreateObject(kNodeClassID);
  object->AddObserver(observer);
  const TAttribute& attribute = object->GetClass().GetAttribute(kX);
  const float values[2] = {1.0f, 2.0f};
  unsigned int i = 0;
  for (auto _ : state) {
    TObject* target = Opaque(object);
    const float value = values[++i & 1];
    if constexpr (Access == kByID) {
      target->WriteFloat(kX, value);
    } else {
      target->WriteFloat(attribute, value);
    }
  }
  benchmark::DoNotOptimize(observer.count);
}

template <TAccess Access>
void Read(benchmark::State& state, TSide side) {
  std::unique_ptr<TWorld> world = NewWorld(side);
  TObject* object = world->CreateObject(kNodeClassID);
  const TAttribute& attribute = object->GetClass().GetAttribute(kX);
  object->WriteFloat(kX, 3.0f);
  for (auto _ : state) {
    const TObject* target = Opaque(object);
    float value;
    if constexpr (Access == kByID) {
      value = target->ReadFloat(kX);
    } else {
      value = target->ReadFloat(attribute);
    }
    Consume(value);
  }
}

// The lifecycle side (Lifecycle.h) of each model: objects by ID.
template <TSide Side>
class TModelSide {
 public:
  using THandle = unsigned int;
  using TTreeNode = TObject;

  void Renew() { world = NewWorld(Side); }
  unsigned int Create() { return world->CreateObject(kNodeClassID)->GetID(); }
  void Delete(unsigned int id) { world->DeleteObject(id); }
  void Forget(unsigned int id) { world->ForgetObject(id); }
  void Recall(unsigned int id) { world->RecallObject(id); }
  TObject* NewRoot() { return world->CreateObject(kNodeClassID); }
  TObject* NewPart(TObject* owner) {
    TObject* part = world->CreateObject(kNodeClassID);
    owner->Relate(kChildren, part->GetID());
    return part;
  }
  void DeleteTree(TObject* root) { world->DeleteObject(root->GetID()); }

 private:
  std::unique_ptr<TWorld> world = NewWorld(Side);
};

// Heap bytes per live object in a world of kMemoryObjects nodes, beyond the
// node's values, for both sides in one run: the values are the host's
// members for TNode and the class's block for a dynamic node.
void Memory(benchmark::State& state) {
  double beyond[2] = {0, 0};
  const double values[2] = {
      static_cast<double>(sizeof(TNode) - sizeof(TObject)),
      static_cast<double>(static_cast<const TDynamicClass&>(
                              DynamicNodeMetaWorld().GetClass(kNodeClassID))
                              .GetBlockSize())};
  for (auto _ : state) {
    for (TSide side : {kHost, kDynamic}) {
      std::unique_ptr<TWorld> world = NewWorld(side);
      const std::size_t before = HeapInUse();
      for (int k = 0; k < kMemoryObjects; ++k) {
        world->CreateObject(kNodeClassID);
      }
      const double total =
          static_cast<double>(HeapInUse() - before) / kMemoryObjects;
      beyond[side] = total - values[side];
    }
  }
  state.counters["dynamic_values_bytes"] = values[kDynamic];
  state.counters["dynamic_host_beyond_values_bytes"] = beyond[kHost];
  state.counters["dynamic_beyond_values_bytes"] = beyond[kDynamic];
}

template <TAccess Access>
void RegisterAccess() {
  for (TSide side : {kHost, kDynamic}) {
    benchmark::RegisterBenchmark((std::string("dynamic_read/") +
                                  AccessName(Access) + "/" + SideName(side))
                                     .c_str(),
                                 Read<Access>, side);
    benchmark::RegisterBenchmark((std::string("dynamic_write_changed/n:1/") +
                                  AccessName(Access) + "/" + SideName(side))
                                     .c_str(),
                                 Write<Access>, side);
  }
}

template <TSide Side>
void RegisterLifecycleOf(const std::string& name) {
  for (TWorldLife life : {TWorldLife::kLongLived, TWorldLife::kFresh}) {
    const std::string variant =
        life == TWorldLife::kFresh ? "/fresh/" : "/long_lived/";
    benchmark::RegisterBenchmark(("create_delete" + variant + name).c_str(),
                                 [life](benchmark::State& state) {
                                   CreateDelete<TModelSide<Side>>(state, life);
                                 })
        ->Iterations(kBatchRounds);
    benchmark::RegisterBenchmark(("forget_recall" + variant + name).c_str(),
                                 [life](benchmark::State& state) {
                                   ForgetRecall<TModelSide<Side>>(state, life);
                                 })
        ->Iterations(kBatchRounds);
  }
}

const bool registered = [] {
  RegisterAccess<kByDescriptor>();
  RegisterAccess<kByID>();
  // The host side of the lifecycle is the library's own benchmark
  // ("library"), which is the same TNode world.
  RegisterLifecycleOf<kDynamic>("dynamic");
  benchmark::RegisterBenchmark("memory/100000/dynamic", Memory)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace Bench
}  // namespace World
}  // namespace Movra
