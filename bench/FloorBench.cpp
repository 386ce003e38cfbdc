// The floor of the lifecycle scenarios: the bookkeeping the library's
// interface obliges, done with the same containers and the same heap blocks,
// without reflection, notification or an index. A node carries what a
// TObject carries (an observer list, its ID and world, a relation store and a
// back-relation store of the exposed types) beside the host's members; a
// world files nodes in a std::map by ID and keeps a std::map of forgotten
// records. Relation 1 composes, as the node class declares. It takes the
// same heap blocks as the library: freed map nodes are kept in pools of the
// same bound (World/Internal.h) and a first target list reserves six IDs.
// It has no index by ID: the interface obliges none, so a lookup by ID is a
// search of the registry (where lookups dominate, the library's index puts
// it below the floor).
//
// The library's lifecycle rows are measured against it: the gap between the
// two is what reflection, notification and the library's own structures
// cost beyond what the containers allow.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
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

class TFloorWorld;

class TFloorNode {
 public:
  TFloorNode(TFloorWorld& owner, unsigned int nodeID)
      : id(nodeID), world(owner) {}
  virtual ~TFloorNode();

  MOVRA_BENCH_NODE_MEMBERS;

  std::vector<void*> observers;
  unsigned int id;
  TFloorWorld& world;
  std::map<unsigned int, std::vector<unsigned int>> relations;
  std::map<unsigned int, unsigned int> backRelations;
};

TFloorNode::~TFloorNode() = default;

class TFloorWorld {
 public:
  ~TFloorWorld() {
    for (const auto& entry : objects) delete entry.second;
  }

  TFloorNode* Create() {
    const unsigned int id = ++lastID;
    TFloorNode* node = Opaque(new TFloorNode(*this, id));
    File(objects.end(), id, node);
    return node;
  }

  TFloorNode* Find(unsigned int id) {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
  }

  // Links `targetID` to `owner` under relation `relationID`, refusing a
  // target already listed.
  void Relate(TFloorNode& owner, unsigned int relationID,
              unsigned int targetID) {
    TFloorNode* target = Find(targetID);
    if (target == nullptr) return;
    auto entry = owner.relations.lower_bound(relationID);
    if (entry == owner.relations.end() || entry->first != relationID) {
      auto node = relationNodes.Take();
      if (node.empty()) {
        entry = owner.relations.emplace_hint(entry, relationID,
                                             std::vector<unsigned int>());
      } else {
        node.key() = relationID;
        entry = owner.relations.insert(entry, std::move(node));
      }
    }
    std::vector<unsigned int>& list = entry->second;
    if (std::find(list.begin(), list.end(), targetID) != list.end()) return;
    auto back = target->backRelations.lower_bound(relationID);
    if (back == target->backRelations.end() || back->first != relationID) {
      auto node = recordNodes.Take();
      if (node.empty()) {
        target->backRelations.emplace_hint(back, relationID, owner.id);
      } else {
        node.key() = relationID;
        node.mapped() = owner.id;
        target->backRelations.insert(back, std::move(node));
      }
    } else {
      back->second = owner.id;
    }
    if (list.capacity() == 0) list.reserve(6);
    list.push_back(targetID);
  }

  // Unlinks, unfiles and destroys the node, its parts depth first, from a
  // work list as the library's deletion does (the same order of steps).
  void Delete(unsigned int id) {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    TFloorNode* node = it->second;
    std::vector<unsigned int> parts;
    Detach(*node, it, parts);
    if (parts.empty()) {
      delete node;
      return;
    }
    struct TStep {
      TFloorNode* destroy;
      unsigned int id;
    };
    std::vector<TStep> work;
    work.reserve(parts.size() + 1);
    work.push_back({node, 0});
    for (;;) {
      for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        work.push_back({nullptr, *part});
      }
      parts.clear();
      while (!work.empty() && parts.empty()) {
        const TStep step = work.back();
        work.pop_back();
        if (step.destroy != nullptr) {
          delete step.destroy;
          continue;
        }
        auto found = objects.find(step.id);
        if (found == objects.end()) continue;
        node = found->second;
        Detach(*node, found, parts);
        work.push_back({node, 0});
      }
      if (work.empty()) return;
    }
  }

  void Forget(unsigned int id) {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    auto record = recordNodes.Take();
    if (record.empty()) {
      forgotten.emplace(id, kNodeClassID);
    } else {
      record.key() = id;
      record.mapped() = kNodeClassID;
      forgotten.insert(std::move(record));
    }
    TFloorNode* node = it->second;
    registryNodes.Give(objects.extract(it));
    delete node;
  }

  void Recall(unsigned int id) {
    auto record = forgotten.find(id);
    if (record == forgotten.end()) return;
    File(objects.lower_bound(id), id, Opaque(new TFloorNode(*this, id)));
    recordNodes.Give(forgotten.extract(record));
  }

 private:
  // Removes both ends of every link of `node`, collecting its parts, then
  // unfiles it.
  void Detach(TFloorNode& node,
              std::map<unsigned int, TFloorNode*>::iterator filed,
              std::vector<unsigned int>& parts) {
    for (auto entry = node.relations.begin(); entry != node.relations.end();) {
      if (entry->first == kChildren) {
        parts.insert(parts.end(), entry->second.begin(), entry->second.end());
      }
      auto extracted = node.relations.extract(entry++);
      for (unsigned int targetID : extracted.mapped()) {
        if (TFloorNode* target = Find(targetID)) {
          auto back = target->backRelations.find(extracted.key());
          if (back != target->backRelations.end() && back->second == node.id) {
            recordNodes.Give(target->backRelations.extract(back));
          }
        }
      }
      extracted.mapped().clear();
      if (extracted.mapped().capacity() <= 16) {
        relationNodes.Give(std::move(extracted));
      }
    }
    for (auto back = node.backRelations.begin();
         back != node.backRelations.end();) {
      if (TFloorNode* owner = Find(back->second)) {
        auto entry = owner->relations.find(back->first);
        if (entry != owner->relations.end()) {
          auto listed =
              std::find(entry->second.begin(), entry->second.end(), node.id);
          if (listed != entry->second.end()) entry->second.erase(listed);
        }
      }
      auto next = std::next(back);
      recordNodes.Give(node.backRelations.extract(back));
      back = next;
    }
    registryNodes.Give(objects.extract(filed));
  }

  void File(std::map<unsigned int, TFloorNode*>::iterator place,
            unsigned int id, TFloorNode* node) {
    auto kept = registryNodes.Take();
    if (kept.empty()) {
      objects.emplace_hint(place, id, node);
    } else {
      kept.key() = id;
      kept.mapped() = node;
      objects.insert(place, std::move(kept));
    }
  }

  std::map<unsigned int, TFloorNode*> objects;
  std::map<unsigned int, unsigned int> forgotten;
  unsigned int lastID = 0;
  TNodePool<std::map<unsigned int, TFloorNode*>> registryNodes;
  TNodePool<std::map<unsigned int, unsigned int>> recordNodes;
  TNodePool<std::map<unsigned int, std::vector<unsigned int>>> relationNodes;
};

class TFloorSide {
 public:
  using THandle = unsigned int;
  using TTreeNode = TFloorNode;

  void Renew() { world.reset(new TFloorWorld); }
  unsigned int Create() { return world->Create()->id; }
  void Delete(unsigned int id) { world->Delete(id); }
  void Forget(unsigned int id) { world->Forget(id); }
  void Recall(unsigned int id) { world->Recall(id); }

  TFloorNode* NewRoot() { return world->Create(); }
  TFloorNode* NewPart(TFloorNode* owner) {
    TFloorNode* part = world->Create();
    world->Relate(*owner, kChildren, part->id);
    return part;
  }
  void DeleteTree(TFloorNode* root) { world->Delete(root->id); }

 private:
  std::unique_ptr<TFloorWorld> world{new TFloorWorld};
};

}  // namespace

void RegisterFloorBenchmarks() { RegisterLifecycle<TFloorSide, true>("floor"); }

}  // namespace Bench
}  // namespace World
}  // namespace Movra
