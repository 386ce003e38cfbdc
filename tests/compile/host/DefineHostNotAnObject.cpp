// refused: the host type must derive from TObject
// A host type that is no world object, though it has the constructor.
#include <World/MovraWorld.h>

using namespace Movra::World;

struct TPlain {
  TPlain(TWorld&, unsigned int, const TClass&) {}
};

void Define(TMetaWorldOf<>& meta) { meta.Define<TPlain>(1, "Plain"); }
