// refused: Host must derive from the host type of the parent class
// A derived class whose host type lacks the members the parent's
// descriptors locate.
#include <World/MovraWorld.h>

using namespace Movra::World;

class TNode : public THostObject {
 public:
  using THostObject::THostObject;
  float x = 0;
};

class TStranger : public THostObject {
 public:
  using THostObject::THostObject;
};

void Define(TMetaWorldOf<>& meta) {
  auto& node = meta.Define<TNode>(1, "Node");
  node.AddAttribute(1, "x", TFloatType::GetSingleton(), &TNode::x);
  meta.Define<TStranger>(2, "Stranger", node);
}
