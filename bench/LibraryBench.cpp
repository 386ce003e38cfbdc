// The library's side of every scenario: attribute writes and reads through
// TObject, object creation and deletion, composition trees, Many links,
// forgetting and recalling, and the heap cost of live and forgotten objects.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "Heap.h"
#include "Lifecycle.h"
#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

enum TPath { kByID, kByDescriptor, kGenericByID, kGenericByDescriptor };

const char* PathName(TPath path) {
  switch (path) {
    case kByID:
      return "library_id";
    case kByDescriptor:
      return "library_descriptor";
    case kGenericByID:
      return "library_generic_id";
    case kGenericByDescriptor:
      return "library_generic_descriptor";
  }
  return "";
}

// A world of its own for each run, created and destroyed outside the timing.
std::unique_ptr<TWorld> NewWorld() {
  return std::unique_ptr<TWorld>(NodeMetaWorld().InstantiateWorld(1));
}

// Writes position x of one node, through a TObject pointer the compiler
// cannot see through, so GetClass() is a real virtual call as in any generic
// host code. `changing` alternates between two values so every write is a
// change; otherwise every write stores the value already held. The node has
// `observerCount` observers of its own and its world `worldCount` world-wide
// object observers.
template <TPath Path>
void Write(benchmark::State& state, int observerCount, bool changing,
           int worldCount) {
  std::vector<TCountingObserver> observers(observerCount + worldCount);
  std::unique_ptr<TWorld> world = NewWorld();
  TObject* object = world->CreateObject(kNodeClassID);
  for (int k = 0; k < observerCount + worldCount; ++k) {
    if (k < observerCount) {
      object->AddObserver(observers[k]);
    } else {
      world->AddObjectObserver(observers[k]);
    }
  }
  const TAttribute& attribute = object->GetClass().GetAttribute(kX);
  const float values[2] = {1.0f, changing ? 2.0f : 1.0f};
  object->WriteFloat(kX, values[0]);
  unsigned int i = 0;
  for (auto _ : state) {
    TObject* target = Opaque(object);
    float value = values[++i & 1];
    if constexpr (Path == kByID) {
      target->WriteFloat(kX, value);
    } else if constexpr (Path == kByDescriptor) {
      target->WriteFloat(attribute, value);
    } else if constexpr (Path == kGenericByID) {
      target->Write(kX, &value);
    } else {
      target->Write(attribute, &value);
    }
  }
  long notified = 0;
  for (const TCountingObserver& observer : observers)
    notified += observer.count;
  benchmark::DoNotOptimize(notified);
}

template <TPath Path>
void Read(benchmark::State& state) {
  std::unique_ptr<TWorld> world = NewWorld();
  TObject* object = world->CreateObject(kNodeClassID);
  const TAttribute& attribute = object->GetClass().GetAttribute(kX);
  object->WriteFloat(kX, 3.0f);
  for (auto _ : state) {
    const TObject* target = Opaque(object);
    float value = 0;
    if constexpr (Path == kByID) {
      value = target->ReadFloat(kX);
    } else if constexpr (Path == kByDescriptor) {
      value = target->ReadFloat(attribute);
    } else if constexpr (Path == kGenericByID) {
      target->Read(kX, &value);
    } else {
      target->Read(attribute, &value);
    }
    Consume(value);
  }
}

// The library's side of the lifecycle scenarios (Lifecycle.h): objects by
// ID in a world of the node meta world.
class TLibrarySide {
 public:
  using THandle = unsigned int;
  using TTreeNode = TObject;

  void Renew() { world = NewWorld(); }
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
  std::unique_ptr<TWorld> world = NewWorld();
};

// Relates `links` targets to one owner under the Many relation, then
// unrelates them one by one in the order they were related.
void RelateUnrelate(benchmark::State& state, int links) {
  std::unique_ptr<TWorld> world = NewWorld();
  TObject* owner = world->CreateObject(kNodeClassID);
  std::vector<unsigned int> targets(links);
  for (unsigned int& id : targets) {
    id = world->CreateObject(kNodeClassID)->GetID();
  }
  for (auto _ : state) {
    TObject* acting = Opaque(owner);
    for (unsigned int id : targets) acting->Relate(kLinks, id);
    for (unsigned int id : targets) acting->Unrelate(kLinks, id);
  }
  state.counters["items"] = links;
}

// Heap bytes per object in a world of kMemoryObjects nodes, beyond the
// host's own data members (everything the library costs: the TObject base,
// the registry entry and index slot, allocator headers), and per forgotten
// object once all of them are forgotten.
void Memory(benchmark::State& state) {
  double live = 0;
  double forgotten = 0;
  for (auto _ : state) {
    std::unique_ptr<TWorld> world = NewWorld();
    std::vector<unsigned int> ids(kMemoryObjects);
    const std::size_t before = HeapInUse();
    for (unsigned int& id : ids) {
      id = world->CreateObject(kNodeClassID)->GetID();
    }
    const std::size_t withLive = HeapInUse();
    for (unsigned int id : ids) world->ForgetObject(id);
    const std::size_t withForgotten = HeapInUse();
    live = static_cast<double>(withLive - before) / kMemoryObjects;
    forgotten = static_cast<double>(withForgotten - before) / kMemoryObjects;
  }
  const double hostMembers = sizeof(TNode) - sizeof(TObject);
  state.counters["host_members_bytes"] = hostMembers;
  state.counters["live_total_bytes"] = live;
  state.counters["live_beyond_host_bytes"] = live - hostMembers;
  state.counters["forgotten_bytes"] = forgotten;
}

template <TPath Path>
void RegisterWrites() {
  for (bool changing : {true, false}) {
    for (int count : kObserverCounts) {
      const std::string name =
          std::string(changing ? "write_changed" : "write_unchanged") +
          "/n:" + std::to_string(count) + "/" + PathName(Path);
      benchmark::RegisterBenchmark(name.c_str(), Write<Path>, count, changing,
                                   0);
    }
  }
  // One world-wide object observer instead of one of the object's own.
  const std::string name =
      std::string("write_changed/world:1/") + PathName(Path);
  benchmark::RegisterBenchmark(name.c_str(), Write<Path>, 0, true, 1);
}

template <TPath Path>
void RegisterRead() {
  const std::string name = std::string("read/x/") + PathName(Path);
  benchmark::RegisterBenchmark(name.c_str(), Read<Path>);
}

}  // namespace

void RegisterLibraryBenchmarks() {
  RegisterWrites<kByID>();
  RegisterWrites<kByDescriptor>();
  RegisterWrites<kGenericByID>();
  RegisterWrites<kGenericByDescriptor>();
  RegisterRead<kByID>();
  RegisterRead<kByDescriptor>();
  RegisterRead<kGenericByID>();
  RegisterRead<kGenericByDescriptor>();
  RegisterLifecycle<TLibrarySide, true>("library");
  for (int links : kLinkCounts) {
    const std::string name =
        "relate_unrelate/n:" + std::to_string(links) + "/library";
    benchmark::RegisterBenchmark(name.c_str(), RelateUnrelate, links)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("memory/100000/library", Memory)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
