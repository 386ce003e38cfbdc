// A world file of benchmark nodes for the programs that measure lazy
// openings (LazyOpen.cpp, ServerBench.cpp): `count` nodes with every
// attribute set, written in batches through a lazy binding so that one
// batch at a time is live (create, save, forget). Replaces the file.
#ifndef BENCH_NODEFILE_H_
#define BENCH_NODEFILE_H_

#include <unistd.h>

#include <World/Store/Store.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

inline void MakeNodeFile(const std::string& path, unsigned int count) {
  std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
  ::unlink(path.c_str());
  TWorldFile::Save(*world, path);
  TLazyWorldFile file(*world, path);
  const unsigned int batch = 250000;
  std::vector<unsigned int> ids;
  for (unsigned int made = 0; made < count;) {
    ids.clear();
    for (unsigned int k = 0; k < batch && made < count; ++k, ++made) {
      auto* node = static_cast<TNode*>(world->CreateObject(kNodeClassID));
      node->x = static_cast<float>(made);
      node->scale = 1 + made % 7;
      std::snprintf(node->name, sizeof node->name, "node %u", made);
      node->flags = static_cast<int>(made);
      node->serial = static_cast<std::int32_t>(made * 3);
      node->created.tm_year = 100 + static_cast<int>(made % 30);
      ids.push_back(node->GetID());
    }
    file.Save();
    for (unsigned int id : ids) world->ForgetObject(id);
  }
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_NODEFILE_H_
