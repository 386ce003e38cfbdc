#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

// Built during static initialisation, so GetClass() needs no guard test.
const TNodeClass nodeClass;

}  // namespace

// GetClass() reads the class through this pointer (one load and a return),
// as a host that looks its classes up at start-up would. Returning the
// object's address directly (lea; ret) is no cheaper in instructions, but on
// the machine these benchmarks were written on it made a by-ID write with
// one observer run about twice as long (three GetClass calls per write to a
// two-instruction function apparently defeat the CPU's call/return
// prediction). The pointer keeps the numbers about the library.
const TClass* TNode::classPointer = &nodeClass;

const TClass& TNode::GetClass() const { return *classPointer; }

TNodeClass::TNodeClass() : TClass(kNodeClassID, "Node") {
  AddAttribute(kX, "x", TFloatType::GetSingleton(), &TNode::x);
  AddAttribute(kY, "y", TFloatType::GetSingleton(), &TNode::y);
  AddAttribute(kZ, "z", TFloatType::GetSingleton(), &TNode::z);
  AddAttribute(kScale, "scale", TDoubleType::GetSingleton(), &TNode::scale);
  AddAttribute(kName, "name", TStringType::GetSingleton(), &TNode::name);
  AddAttribute(kFlags, "flags", TIntType::GetSingleton(), &TNode::flags);
  AddAttribute(kLayer, "layer", TShortType::GetSingleton(), &TNode::layer);
  AddAttribute(kVisible, "visible", TCharType::GetSingleton(), &TNode::visible);
  AddAttribute(kSerial, "serial", TLongType::GetSingleton(), &TNode::serial);
  AddAttribute(kCreated, "created", TDateTimeType::GetSingleton(),
               &TNode::created);
  AddRelation(kChildren, "children", TRelation::Many, TRelation::Composition);
  AddRelation(kLinks, "links", TRelation::Many, TRelation::Aggregation);
}

TObject* TNodeClass::InstantiateObject(TWorld& world,
                                       unsigned int objectID) const {
  return new TNode(world, objectID);
}

TNodeMetaWorld::TNodeMetaWorld() { AddClass(nodeClass); }

TWorld* TNodeMetaWorld::InstantiateWorld(unsigned int worldID) const {
  return new TWorld(worldID, *this);
}

const TNodeMetaWorld& NodeMetaWorld() {
  static const TNodeMetaWorld metaWorld;
  return metaWorld;
}

void TCountingObserver::OnWrite(TObject&, const TAttribute&, const void*) {
  ++count;
}
void TCountingObserver::OnReserved1() {}
void TCountingObserver::OnRelate(TObject&, TObject&, const TRelation&) {
  ++count;
}
void TCountingObserver::OnUnrelate(TObject&, TObject&, const TRelation&) {
  ++count;
}
void TCountingObserver::OnReserved2() {}

void TPlainCounter::OnWrite(TPlainNode&, unsigned int, const void*) { ++count; }

TPlainNode::~TPlainNode() = default;

TPlainTreeNode::~TPlainTreeNode() {
  for (TPlainTreeNode* child : children) delete child;
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
