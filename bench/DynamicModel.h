// The benchmarks' node as a dynamic class: the same ten attributes (same
// IDs, kinds, order and text capacity as TNode's members) and the same two
// relations, defined at run time, so that every dynamic benchmark has the
// host node (Model.h) to be measured against.
#ifndef BENCH_DYNAMICMODEL_H_
#define BENCH_DYNAMICMODEL_H_

#include <World/MovraWorld.h>

#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

inline const TMetaWorld& DynamicNodeMetaWorld() {
  static const TMetaWorldOf<> meta = [] {
    TMetaWorldOf<> made;
    TDynamicClass& node = made.DefineDynamic(kNodeClassID, "Node");
    const double scale = 1;
    const char visible = 1;
    node.AddAttribute(kX, "x", TFloatType::GetSingleton());
    node.AddAttribute(kY, "y", TFloatType::GetSingleton());
    node.AddAttribute(kZ, "z", TFloatType::GetSingleton());
    node.AddAttribute(kScale, "scale", TDoubleType::GetSingleton(), 0, &scale);
    node.AddAttribute(kName, "name", TStringType::GetSingleton(),
                      sizeof(TNode::name));
    node.AddAttribute(kFlags, "flags", TIntType::GetSingleton());
    node.AddAttribute(kLayer, "layer", TShortType::GetSingleton());
    node.AddAttribute(kVisible, "visible", TCharType::GetSingleton(), 0,
                      &visible);
    node.AddAttribute(kSerial, "serial", TLongType::GetSingleton());
    node.AddAttribute(kCreated, "created", TDateTimeType::GetSingleton());
    node.AddRelation(kChildren, "children", TRelation::Many,
                     TRelation::Composition);
    node.AddRelation(kLinks, "links", TRelation::Many, TRelation::Aggregation);
    return made;
  }();
  return meta;
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_DYNAMICMODEL_H_
