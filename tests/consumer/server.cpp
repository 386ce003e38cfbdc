// Uses the installed worlds on a server: a save into a schema whose name is
// not a plain identifier is refused before any connection is made, with the
// library's own error.
#include <World/MovraWorld.h>
#include <World/Postgres/Postgres.h>

#include <cstdio>
#include <memory>

using namespace Movra::World;

class TMeta : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

int main() {
  TMeta meta;
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
  TWorldDatabaseOptions options;
  options.schema = "not-a-name";
  try {
    TWorldDatabase::Save(*world, "host=/nonexistent", options);
  } catch (const TWorldDatabaseError& error) {
    std::printf("MovraWorld server consumer: %s\n",
                TWorldDatabaseError::GetCauseName(error.GetCause()));
    return error.GetCause() == TWorldDatabaseError::BadName ? 0 : 1;
  }
  return 1;
}
