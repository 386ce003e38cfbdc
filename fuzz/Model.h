// The data model the fuzz targets share: three classes with the same four
// attributes and relations between them that close composition cycles.
// Each target brings its own host object, which must have the members
// `double d`, `float f`, `int i` and `char text[16]`.
#ifndef FUZZ_MODEL_H_
#define FUZZ_MODEL_H_

#include <World/MovraWorld.h>

namespace MovraFuzz {

using namespace Movra::World;

enum : unsigned int { kA = 1, kB = 2, kC = 3, kUnknownClass = 7 };
enum : unsigned int { kD = 1, kF = 2, kI = 3, kText = 4, kUnknownAttr = 99 };

// The attributes, from the host's members (so the text's capacity is known).
template <class Host>
void AddModelAttributes(TClass& cls) {
  cls.AddAttribute(kD, "d", TDoubleType::GetSingleton(), &Host::d);
  cls.AddAttribute(kF, "f", TFloatType::GetSingleton(), &Host::f);
  cls.AddAttribute(kI, "i", TIntType::GetSingleton(), &Host::i);
  cls.AddAttribute(kText, "text", TStringType::GetSingleton(), &Host::text);
}

// The same attributes for a dynamic class, the text of 16 characters.
inline void AddModelAttributes(TDynamicClass& cls) {
  cls.AddAttribute(kD, "d", TDoubleType::GetSingleton());
  cls.AddAttribute(kF, "f", TFloatType::GetSingleton());
  cls.AddAttribute(kI, "i", TIntType::GetSingleton());
  cls.AddAttribute(kText, "text", TStringType::GetSingleton(), 16);
}

// A: 10 Many composition (to B, C, A), 11 One aggregation (to B),
//    14 Many composition self relation (declared both ways),
//    back 13, back 15.
// B: 13 One composition (to A, C: closes composition cycles with 10),
//    back 10, 11, 15.
// C: 15 Many aggregation (to A, B), back 10, 13.
// 20 is foreign to every class.
inline void AddModelRelations(TClass& a, TClass& b, TClass& c) {
  a.AddRelation(10, "parts", TRelation::Many, TRelation::Composition);
  a.AddRelation(11, "buddy", TRelation::One, TRelation::Aggregation);
  a.AddRelation(14, "children", TRelation::Many, TRelation::Composition);
  a.AddBackRelation(13, "holder", TRelation::One, TRelation::Composition);
  a.AddBackRelation(14, "parent", TRelation::Many, TRelation::Composition);
  a.AddBackRelation(15, "tagger", TRelation::Many, TRelation::Aggregation);
  b.AddRelation(13, "held", TRelation::One, TRelation::Composition);
  b.AddBackRelation(10, "whole", TRelation::Many, TRelation::Composition);
  b.AddBackRelation(11, "buddyOf", TRelation::One, TRelation::Aggregation);
  b.AddBackRelation(15, "tagger", TRelation::Many, TRelation::Aggregation);
  c.AddRelation(15, "tags", TRelation::Many, TRelation::Aggregation);
  c.AddBackRelation(10, "whole", TRelation::Many, TRelation::Composition);
  c.AddBackRelation(13, "holder", TRelation::One, TRelation::Composition);
}

}  // namespace MovraFuzz

#endif  // FUZZ_MODEL_H_
