/*
 * Defines the sample object and its class descriptor, and counts what happens to them. The factory
 * builds each object with a reference to the descriptor that made it, and GetClass() hands that
 * reference back, so a descriptor must outlive its objects. The counters are static and shared by
 * all samples, so a test compares differences or resets them first.
 */
#include "common/Model.h"

namespace Movra {
namespace World {
namespace Testing {

long TSample::getClassCalls = 0;
long TSample::live = 0;
long TSample::destroyed = 0;

TSample::TSample(TWorld& owner, unsigned int objectID,
                 const TSampleClass& sampleClass)
    : TObject(owner, objectID), cls(sampleClass) {
  ++live;
}

TSample::~TSample() {
  --live;
  ++destroyed;
}

const TClass& TSample::GetClass() const {
  ++getClassCalls;
  return cls;
}

void TSample::Touch(const std::vector<const void*>& arguments) {
  ++touched;
  // Keeps only the address, so it is good for identity checks after the call but may be read only
  // while the caller's vector lives.
  lastArguments = &arguments;
}

TSampleClass::TSampleClass(unsigned int classID, const std::string& className)
    : TClass(classID, className) {
  AddAttribute(kDouble, "d", TDoubleType::GetSingleton(), &TSample::d);
  AddAttribute(kFloat, "f", TFloatType::GetSingleton(), &TSample::f);
  AddAttribute(kLong, "l", TLongType::GetSingleton(), &TSample::l);
  AddAttribute(kShort, "s", TShortType::GetSingleton(), &TSample::s);
  AddAttribute(kInt, "i", TIntType::GetSingleton(), &TSample::i);
  AddAttribute(kChar, "c", TCharType::GetSingleton(), &TSample::c);
  AddAttribute(kString, "text", TStringType::GetSingleton(), &TSample::text);
  AddAttribute(kWide, "wide", TWideStringType::GetSingleton(), &TSample::wide);
  AddAttribute(kDate, "when", TDateTimeType::GetSingleton(), &TSample::when);
  AddMethod(1, "Touch", MethodCallback(&TSample::Touch));
}

TSampleClass::TSampleClass(unsigned int classID, const std::string& className,
                           const TSampleClass& parent)
    : TClass(classID, className, parent) {}

TObject* TSampleClass::InstantiateObject(TWorld& world,
                                         unsigned int objectID) const {
  // Counted before the failure check, so a refused attempt counts too.
  ++instantiated;
  if (failing) return nullptr;
  return new TSample(world, objectID, *this);
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra
