// refused: the host type needs a public constructor
// A host object whose constructor the class factory cannot call.
#include <World/MovraWorld.h>

using namespace Movra::World;

class TOdd : public THostObject {
 public:
  TOdd(TWorld& home, const TClass& cls) : THostObject(home, 0, cls) {}
};

void Define(TMetaWorldOf<>& meta) { meta.Define<TOdd>(1, "Odd"); }
