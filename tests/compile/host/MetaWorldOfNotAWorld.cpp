// refused: World must derive from TWorld
// A meta world asked to build worlds of a type that is no world.
#include <World/MovraWorld.h>

using namespace Movra::World;

struct TNotAWorld {
  TNotAWorld(unsigned int, const TMetaWorld&) {}
};

TWorld* Build(const TMetaWorldOf<TNotAWorld>& meta) {
  return meta.InstantiateWorld(1);
}
