// compiles
// The one-line forms: a host class, a class derived from it, a host that
// answers GetClass itself, and a meta world of plain worlds.
#include <World/MovraWorld.h>

using namespace Movra::World;

class TNode : public THostObject {
 public:
  using THostObject::THostObject;
  float x = 0;
};

class TChild : public TNode {
 public:
  using TNode::TNode;
  int depth = 0;
};

class TOwn : public TObject {
 public:
  TOwn(TWorld& home, unsigned int objectID) : TObject(home, objectID) {}
  const TClass& GetClass() const override;
};

void Define(TMetaWorldOf<>& meta) {
  auto& node = meta.Define<TNode>(1, "Node");
  node.AddAttribute(1, "x", TFloatType::GetSingleton(), &TNode::x);
  auto& child = meta.Define<TChild>(2, "Child", node);
  child.AddAttribute(2, "depth", TIntType::GetSingleton(), &TChild::depth);
  meta.Define<TOwn>(3, "Own");
}
