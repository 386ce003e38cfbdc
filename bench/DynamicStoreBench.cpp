// A world file opened with its own model (TWorldFile::ReadModel) against the
// host's model, in the same run: 1,000,000 nodes of the benchmark model
// loaded and every object read (one attribute by ID, each one's class
// looked at), once with the host's TNode classes, once with the dynamic
// classes made from the file's schema (the model read inside the timing).
// The file is made once per process; each repetition is one whole load.
#include <unistd.h>

#include <World/Store/Model.h>
#include <World/Store/Store.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

constexpr int kObjects = 1000000;
constexpr int kRepetitions = 3;

std::string Path() {
  const char* dir = std::getenv("MOVRA_BENCH_STORE_DIR");
  return std::string(dir != nullptr ? dir : MOVRA_WORLD_BENCH_STORE_DIR) +
         "/store-own-model.world";
}

// The file: nodes with every attribute set, in a composition tree of
// fan-out 4. Made on first use in this process.
bool MakeFile() {
  static const bool made = [] {
    const std::string path = Path();
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
    for (int k = 1; k <= kObjects; ++k) {
      auto* node = static_cast<TNode*>(world->CreateObject(kNodeClassID));
      node->x = static_cast<float>(k);
      node->y = static_cast<float>(k) / 2;
      node->scale = 1 + k % 7;
      std::snprintf(node->name, sizeof node->name, "node %d", k);
      node->flags = k;
      node->layer = static_cast<short>(k % 16);
      node->serial = k * 3;
      node->created.tm_year = 100 + k % 30;
      if (k > 1) world->GetObjectByID((k - 2) / 4 + 1)->Relate(kChildren, k);
    }
    try {
      TWorldFile::Save(*world, path);
    } catch (const TWorldFileError&) {
      return false;
    }
    return true;
  }();
  return made;
}

// Reads attribute x of every object of `world`, by ID.
double ReadEvery(const TWorld& world) {
  double sum = 0;
  for (const auto& entry : world.GetAllObjects()) {
    sum += entry.second->ReadFloat(kX) + entry.second->GetClass().GetID();
  }
  return sum;
}

template <bool OwnModel>
void OpenAndRead(benchmark::State& state) {
  if (!MakeFile()) {
    state.SkipWithError("the file could not be made");
    return;
  }
  const std::string path = Path();
  for (auto _ : state) {
    try {
      std::unique_ptr<TWorldModel> model;
      std::unique_ptr<TWorld> world;
      if constexpr (OwnModel) {
        model = TWorldFile::ReadModel(path);
        world.reset(model->InstantiateWorld(1));
      } else {
        world.reset(NodeMetaWorld().InstantiateWorld(1));
      }
      TWorldFile::Load(*world, path);
      benchmark::DoNotOptimize(ReadEvery(*world));
      state.PauseTiming();
      if (world->GetObjectCount() != kObjects) {
        state.SkipWithError("lost objects");
      }
      world.reset();
      model.reset();
      state.ResumeTiming();
    } catch (const TWorldFileError& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

const bool registered = [] {
  const std::string name = "store_load/" + std::to_string(kObjects);
  benchmark::RegisterBenchmark((name + "/host_model_read").c_str(),
                               OpenAndRead<false>)
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/own_model_read").c_str(),
                               OpenAndRead<true>)
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace Bench
}  // namespace World
}  // namespace Movra
