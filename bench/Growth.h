// The shapes of the growth tables, for N = 10^3 to 10^6: what each one
// builds and the phases it measures. GrowthBench.cpp times the phases;
// GrowthProbe.cpp runs them under valgrind's cache simulation, for the
// instructions and the simulated cache misses per item.
//
// Each shape takes a `phase` callable, phase(name, count, body), that runs
// body() as the measured part of the phase named `name`, whose cost is
// reported per `count` items. Everything outside body() is set-up.
//  - shared_target: N owners relate one target in turn (its back store names
//    the latest, the world records the others), then each owner unrelates
//    it, in link order (phases make, remove);
//  - fan_out: one owner relates N targets in turn, then unrelates them all at
//    once with Unrelate(relationID) (make, remove);
//  - scene_shared / scene_plain: a root composing N / 1,000 groups (one for
//    N < 1,000), each composing its share of the N nodes; in the shared
//    scene node k aggregates material k % 100. The materials are made in
//    both, before the build, and are not part of the scene. The scene is
//    built, deleted from its root with a history attached, and that
//    deletion undone and redone (build, delete, undo, redo).
#ifndef BENCH_GROWTH_H_
#define BENCH_GROWTH_H_

#include <memory>
#include <vector>

#include "Barrier.h"
#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

constexpr int kGrowthSizes[] = {1000, 10000, 100000, 1000000};
constexpr int kSceneGroup = 1000;
constexpr int kSceneMaterials = 100;

inline std::unique_ptr<TWorld> NewGrowthWorld() {
  return std::unique_ptr<TWorld>(NodeMetaWorld().InstantiateWorld(1));
}

template <class Phase>
void SharedTargetShape(int n, const Phase& phase) {
  std::unique_ptr<TWorld> world = NewGrowthWorld();
  const unsigned int target = world->CreateObject(kNodeClassID)->GetID();
  std::vector<TObject*> owners(static_cast<std::size_t>(n));
  for (TObject*& owner : owners) owner = world->CreateObject(kNodeClassID);
  phase("make", n, [&] {
    for (TObject* owner : owners) Opaque(owner)->Relate(kLinks, target);
  });
  phase("remove", n, [&] {
    for (TObject* owner : owners) Opaque(owner)->Unrelate(kLinks, target);
  });
}

template <class Phase>
void FanOutShape(int n, const Phase& phase) {
  std::unique_ptr<TWorld> world = NewGrowthWorld();
  TObject* owner = world->CreateObject(kNodeClassID);
  std::vector<unsigned int> targets(static_cast<std::size_t>(n));
  for (unsigned int& id : targets) {
    id = world->CreateObject(kNodeClassID)->GetID();
  }
  phase("make", n, [&] {
    for (unsigned int id : targets) Opaque(owner)->Relate(kLinks, id);
  });
  phase("remove", n, [&] { Opaque(owner)->Unrelate(kLinks); });
}

// Returns false when the cascade and its undo and redo did not leave the
// materials alone in the world.
template <class Phase>
bool SceneShape(int n, bool shared, const Phase& phase) {
  std::unique_ptr<TWorld> world = NewGrowthWorld();
  unsigned int materials[kSceneMaterials];
  for (unsigned int& id : materials) {
    id = world->CreateObject(kNodeClassID)->GetID();
  }
  unsigned int root = 0;
  phase("build", n, [&] {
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
  phase("delete", n, [&] { world->DeleteObject(root); });
  phase("undo", n, [&] { history->Undo(); });
  phase("redo", n, [&] { history->Redo(); });
  return world->GetObjectCount() == kSceneMaterials;
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_GROWTH_H_
