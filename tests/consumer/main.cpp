// Uses the installed headers and library: a value kind's singleton and the
// world manager, both reached across the shared-library boundary.
#include <World/MovraWorld.h>

#include <cstdio>

int main() {
  using namespace Movra::World;
  const TType& kind = TFloatType::GetSingleton();
  if (kind.GetTypeID() != 1 || kind.GetName() != "Float") return 1;
  if (TWorldManager::GetSingleton().GetWorld(1) != nullptr) return 1;
  std::printf("MovraWorld consumer: %s\n", kind.GetName().c_str());
  return 0;
}
