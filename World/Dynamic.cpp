#include "World/Dynamic.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <type_traits>

#include "World/MetaWorld.h"
#include "World/State.h"
#include "World/World.h"

namespace Movra {
namespace World {

namespace {

// ------------------------------------------------------------ member places
// An attribute's member pointer is formed from the offset of its place in
// the object. A pointer to data member is, on the platforms this library is
// built for (the Itanium C++ ABI of g++ and clang, and MSVC's), the offset of
// the member from the start of the object, the same representation that the
// conversion in AttributeMember relies on; MemberAt makes one from an
// offset. MemberPointersAreOffsets checks that once on a probe of the same
// shape as TObject (polymorphic, single inheritance), and dynamic classes
// refuse every attribute where it does not hold.
using TMember = char TObject::*;
using TMemberOffset =
    std::conditional_t<sizeof(TMember) == sizeof(std::ptrdiff_t),
                       std::ptrdiff_t, std::int32_t>;
static_assert(sizeof(TMemberOffset) == sizeof(TMember),
              "a pointer to data member is an offset on this platform");

template <class Base>
char Base::*MemberAt(std::size_t offset) {
  const TMemberOffset value = static_cast<TMemberOffset>(offset);
  char Base::*member;
  std::memcpy(&member, &value, sizeof member);
  return member;
}

struct TProbeBase {
  virtual ~TProbeBase() = default;
  int first = 0;
};
struct TProbe final : TProbeBase {
  double second = 0;
  char third[3] = {};
};

bool MemberPointersAreOffsets() {
  static const bool offsets = [] {
    static_assert(sizeof(char TProbeBase::*) == sizeof(TMember),
                  "the probe's member pointers are TObject's size");
    TProbe probe;
    const TProbeBase& base = probe;
    const char* start = reinterpret_cast<const char*>(&base);
    const char* members[] = {reinterpret_cast<const char*>(&probe.second),
                             &probe.third[2]};
    for (const char* member : members) {
      const auto offset = static_cast<std::size_t>(member - start);
      if (&(base.*MemberAt<TProbeBase>(offset)) != member) return false;
      // The conversion AttributeMember makes gives the same pointer.
      const char TProbeBase::*converted = static_cast<char TProbeBase::*>(
          reinterpret_cast<char TProbe::*>(&TProbe::second));
      TMemberOffset value = 0;
      std::memcpy(&value, &converted, sizeof value);
      if (value != static_cast<TMemberOffset>(
                       reinterpret_cast<const char*>(&probe.second) - start)) {
        return false;
      }
    }
    return true;
  }();
  return offsets;
}

// The largest block a class lays out.
constexpr std::size_t kMaxBlock = std::size_t{1} << 30;

std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// True when the text at `value` fits `capacity` units with its terminator.
template <class Unit>
bool TextFits(const void* value, unsigned int capacity) {
  const auto* text = static_cast<const Unit*>(value);
  for (unsigned int i = 0; i < capacity; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}

const TAttribute& NoAttribute() {
  static const TAttribute placeholder;
  return placeholder;
}

const TMethod& NoMethod() {
  static const TMethod placeholder;
  return placeholder;
}

}  // namespace

// ------------------------------------------------------------ TDynamicObject

TDynamicObject::TDynamicObject(TWorld& home, unsigned int objectID,
                               const TDynamicClass& cls)
    : TObject(home, objectID), objectClass(&cls) {
  cls.Enter(home);
  if (cls.blockSize != 0) {
    std::memcpy(GetValues(), cls.defaults.data(), cls.blockSize);
  }
}

TDynamicObject::~TDynamicObject() {
  objectClass->Leave(GetWorld());
  objectClass->OnDestroyObject(*this);
}

std::size_t TDynamicObject::ValuesOffset() {
  // Every kind's alignment is 8 at most (a double, a struct tm).
  return AlignUp(sizeof(TDynamicObject), 8);
}

void* TDynamicObject::GetValues() {
  return reinterpret_cast<char*>(this) + ValuesOffset();
}

const void* TDynamicObject::GetValues() const {
  return reinterpret_cast<const char*>(this) + ValuesOffset();
}

void* TDynamicObject::operator new(std::size_t size, TBlockSize block) {
  return ::operator new(AlignUp(size, 8) + block.bytes);
}
static_assert(alignof(double) <= 8 && alignof(struct tm) <= 8 &&
                  TDynamicClass::kHostKindAlignment <= 8,
              "the values' alignment is 8 at most");

void TDynamicObject::operator delete(void* memory, TBlockSize) {
  ::operator delete(memory);
}

template <std::size_t Slot>
void TDynamicObject::Invoke(const std::vector<const void*>& arguments) {
  objectClass->Run(Slot, *this, arguments);
}

template <std::size_t... Slots>
const TMethodCallback* TDynamicObject::Invokers(std::index_sequence<Slots...>) {
  static const TMethodCallback table[] = {
      static_cast<TMethodCallback>(&TDynamicObject::Invoke<Slots>)...};
  return table;
}

TMethodCallback TDynamicObject::Invoker(std::size_t slot) {
  // One member function per slot: a method's callback says which function
  // of the object's class it runs.
  static const TMethodCallback* const table =
      Invokers(std::make_index_sequence<TDynamicClass::kMaxMethods>());
  return slot < TDynamicClass::kMaxMethods ? table[slot] : nullptr;
}

// ------------------------------------------------------------- TDynamicClass

TDynamicClass::TDynamicClass(unsigned int classID, const std::string& className)
    : TClass(classID, className) {}

TDynamicClass::TDynamicClass(unsigned int classID, const std::string& className,
                             const TDynamicClass& parent)
    : TClass(classID, className, parent),
      blockSize(parent.blockSize),
      defaults(parent.defaults),
      places(parent.places),
      functions(parent.functions),
      methodSlots(parent.methodSlots) {}

TDynamicClass::TDynamicClass(unsigned int classID, const std::string& className,
                             const TDynamicClass& parent, TDescribedParent)
    : TClass(classID, className, parent, TDescribedParent()),
      describedParent(&parent),
      blockSize(parent.blockSize),
      defaults(parent.defaults),
      functions(parent.functions) {}

TDynamicClass::~TDynamicClass() = default;

void TDynamicClass::OnDestroyObject(const TDynamicObject&) const noexcept {}

std::size_t TDynamicClass::GetInstanceCount() const {
  std::size_t count = 0;
  for (const auto& entry : instances) count += entry.second;
  return count;
}

void TDynamicClass::Enter(const TWorld& world) const {
  for (auto& entry : instances) {
    if (entry.first == &world) {
      ++entry.second;
      return;
    }
  }
  instances.emplace_back(&world, 1);
}

void TDynamicClass::Leave(const TWorld& world) const noexcept {
  for (auto& entry : instances) {
    if (entry.first != &world) continue;
    if (--entry.second == 0) {
      entry = instances.back();
      instances.pop_back();
    }
    return;
  }
}

TObject* TDynamicClass::InstantiateObject(TWorld& world,
                                          unsigned int objectID) const {
  auto kept = rebuilding.end();
  if (!rebuilding.empty()) {
    kept = rebuilding.find(std::make_pair(&world, objectID));
  }
  if (growing && kept == rebuilding.end()) return nullptr;
  std::unique_ptr<TObject> object(new (TDynamicObject::TBlockSize{blockSize})
                                      TDynamicObject(world, objectID, *this));
  if (kept != rebuilding.end()) {
    // An object a rebuild forgot: its values and links as they were, the
    // class's default for what it did not have.
    TObjectState::Restore(*object, kept->second.data(), kept->second.size(),
                          nullptr, nullptr, nullptr, TObjectState::Captured);
    rebuilding.erase(kept);
  }
  return object.release();
}

bool TDynamicClass::PlaceFor(const TType& type, unsigned int capacity,
                             const void* initial, TPlace& place) const {
  if (!MemberPointersAreOffsets()) return false;
  const unsigned int kind = type.GetTypeID();
  const TType* builtIn = TType::FindBuiltIn(kind);
  if (builtIn != nullptr && builtIn != &type) return false;
  std::size_t size = 0;
  std::size_t alignment = 1;
  switch (kind) {
    case TType::Double:
      size = sizeof(double);
      alignment = alignof(double);
      break;
    case TType::Float:
      size = sizeof(float);
      alignment = alignof(float);
      break;
    case TType::Long:
    case TType::Int:
      size = sizeof(std::int32_t);
      alignment = alignof(std::int32_t);
      break;
    case TType::Short:
      size = sizeof(short);
      alignment = alignof(short);
      break;
    case TType::Char:
      size = 1;
      break;
    case TType::String:
      if (capacity == 0) return false;
      if (initial != nullptr && !TextFits<char>(initial, capacity)) {
        return false;
      }
      size = capacity;
      break;
    case TType::WString:
      if (capacity == 0) return false;
      if (initial != nullptr && !TextFits<unsigned short>(initial, capacity)) {
        return false;
      }
      size = std::size_t{capacity} * sizeof(unsigned short);
      alignment = alignof(unsigned short);
      break;
    case TType::DateTime:
      size = sizeof(struct tm);
      alignment = alignof(struct tm);
      break;
    default:
      if (capacity == 0) return false;
      size = capacity;
      alignment = kHostKindAlignment;
      break;
  }
  if (size > kMaxBlock) return false;
  place.offset = AlignUp(blockSize, alignment);
  place.size = size;
  return place.offset + size <= kMaxBlock;
}

const TAttribute& TDynamicClass::Place(unsigned int attributeID,
                                       const std::string& attributeName,
                                       const TType& type, unsigned int capacity,
                                       const void* initial,
                                       const TPlace& place) {
  const std::size_t end = place.offset + place.size;
  auto slot = places.emplace(attributeID, place).first;
  try {
    defaults.resize(end);  // zeroes the new bytes
    if (initial != nullptr) type.Write(&defaults[place.offset], initial);
    const TAttribute& added = TClass::AddAttribute(
        attributeID, attributeName, type,
        MemberAt<TObject>(TDynamicObject::ValuesOffset() + place.offset),
        capacity);
    blockSize = end;
    return added;
  } catch (...) {
    defaults.resize(blockSize);
    places.erase(slot);
    throw;
  }
}

const TAttribute& TDynamicClass::AddAttribute(unsigned int attributeID,
                                              const std::string& attributeName,
                                              const TType& type,
                                              unsigned int capacity,
                                              const void* initial) {
  const auto& declared = GetAllAttributes();
  auto found = declared.find(attributeID);
  if (found != declared.end()) return found->second;
  TPlace place;
  if (!PlaceFor(type, capacity, initial, place)) return NoAttribute();
  if (instances.empty()) {
    return Place(attributeID, attributeName, type, capacity, initial, place);
  }
  return Grow(attributeID, attributeName, type, capacity, initial, place);
}

const TAttribute& TDynamicClass::AddInheritedAttribute(
    unsigned int attributeID) {
  const auto& declared = GetAllAttributes();
  auto found = declared.find(attributeID);
  if (found != declared.end()) return found->second;
  if (describedParent == nullptr) return NoAttribute();
  const auto& inherited = describedParent->GetAllAttributes();
  auto source = inherited.find(attributeID);
  auto place = describedParent->places.find(attributeID);
  if (source == inherited.end() || place == describedParent->places.end()) {
    return NoAttribute();
  }
  // The parent's place lies inside this class's block, which starts as the
  // parent's: no object needs to grow.
  auto slot = places.emplace(attributeID, place->second).first;
  try {
    const TAttribute& parentAttribute = source->second;
    return TClass::AddAttribute(
        attributeID, parentAttribute.GetName(), parentAttribute.GetType(),
        MemberAt<TObject>(TDynamicObject::ValuesOffset() +
                          place->second.offset),
        parentAttribute.GetCapacity());
  } catch (...) {
    places.erase(slot);
    throw;
  }
}

const TAttribute& TDynamicClass::Grow(unsigned int attributeID,
                                      const std::string& attributeName,
                                      const TType& type, unsigned int capacity,
                                      const void* initial,
                                      const TPlace& place) {
  // Every live object of the class, filed in the world it belongs to, which
  // recalls it through this class.
  std::vector<TRebuilt> objects;
  for (const auto& entry : instances) {
    auto& world = const_cast<TWorld&>(*entry.first);
    if (&world.GetMetaWorld().GetClass(GetID()) != this) return NoAttribute();
    std::size_t found = 0;
    for (const auto& item : world.GetAllObjects()) {
      if (&item.second->GetClass() == this) {
        objects.push_back({&world, item.first});
        ++found;
      }
    }
    if (found != entry.second) return NoAttribute();
  }
  try {
    for (const TRebuilt& object : objects) {
      TObjectState::Capture(
          *object.world->GetObjectByID(object.objectID),
          rebuilding[std::make_pair(object.world, object.objectID)]);
    }
  } catch (...) {
    rebuilding.clear();
    throw;
  }
  std::exception_ptr failure;
  growing = true;
  try {
    for (const TRebuilt& object : objects) {
      object.world->ForgetObject(object.objectID);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // An observer may have kept an object live, or recalled one: then the
  // class cannot grow.
  const bool stuck = GetInstanceCount() != 0;
  if (failure == nullptr && !stuck) {
    try {
      Place(attributeID, attributeName, type, capacity, initial, place);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  const bool grown = failure == nullptr && !stuck;
  growing = false;
  std::exception_ptr recallFailure;
  RecallRebuilt(objects, recallFailure);
  rebuilding.clear();
  if (failure != nullptr) std::rethrow_exception(failure);
  if (recallFailure != nullptr) std::rethrow_exception(recallFailure);
  if (!grown) return NoAttribute();
  return GetAllAttributes().at(attributeID);
}

void TDynamicClass::RecallRebuilt(const std::vector<TRebuilt>& objects,
                                  std::exception_ptr& failure) {
  for (const TRebuilt& object : objects) {
    if (object.world->GetForgottenObjects().count(object.objectID) == 0) {
      continue;
    }
    try {
      object.world->RecallObject(object.objectID);
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
}

const TMethod& TDynamicClass::AddMethod(unsigned int methodID,
                                        const std::string& methodName,
                                        TFunction function) {
  return AddMethod(TMethod(methodID, methodName, nullptr), std::move(function));
}

const TMethod& TDynamicClass::AddMethod(const TMethod& method,
                                        TFunction function) {
  const auto& declared = GetAllMethods();
  auto found = declared.find(method.GetID());
  if (found != declared.end()) return found->second;
  const std::size_t slot = functions.size();
  const TMethodCallback invoker = TDynamicObject::Invoker(slot);
  if (invoker == nullptr) return NoMethod();
  TMethod bound(method.GetID(), method.GetName(), invoker);
  for (unsigned int i = 0; i < method.GetParameterCount(); ++i) {
    const TParameter& parameter = method.GetParameterByIndex(i);
    bound.AddParameter(parameter.GetName(), parameter.GetType());
  }
  auto mapped = methodSlots.emplace(method.GetID(), slot).first;
  try {
    functions.push_back(std::move(function));
  } catch (...) {
    methodSlots.erase(mapped);
    throw;
  }
  try {
    return TClass::AddMethod(bound);
  } catch (...) {
    functions.pop_back();
    methodSlots.erase(mapped);
    throw;
  }
}

const TRelation& TDynamicClass::AddRelation(const TRelation& relation) {
  return InsertRelation(relation);
}

const TRelation& TDynamicClass::AddBackRelation(const TRelation& relation) {
  return InsertBackRelation(relation);
}

void TDynamicClass::AddInterface(const TDynamicClass& interfaceClass) {
  const auto& declared = GetAllAttributes();
  for (const auto& item : interfaceClass.GetAllAttributes()) {
    if (declared.count(item.first) != 0) continue;
    auto place = interfaceClass.places.find(item.first);
    if (place == interfaceClass.places.end()) continue;
    const TAttribute& attribute = item.second;
    const unsigned int kind = attribute.GetTypeID();
    const unsigned int capacity =
        kind == TType::String || kind == TType::WString
            ? attribute.GetCapacity()
            : static_cast<unsigned int>(place->second.size);
    AddAttribute(item.first, attribute.GetName(), attribute.GetType(), capacity,
                 &interfaceClass.defaults[place->second.offset]);
  }
  const auto& ownMethods = GetAllMethods();
  for (const auto& item : interfaceClass.GetAllMethods()) {
    if (ownMethods.count(item.first) != 0) continue;
    auto slot = interfaceClass.methodSlots.find(item.first);
    if (slot == interfaceClass.methodSlots.end()) continue;
    AddMethod(item.second, interfaceClass.functions[slot->second]);
  }
}

void TDynamicClass::Run(std::size_t slot, TDynamicObject& object,
                        const std::vector<const void*>& arguments) const {
  if (slot >= functions.size()) return;
  // A reference into the deque stays valid while methods are added.
  const TFunction& function = functions[slot];
  if (function) function(object, arguments);
}

// --------------------------------------------------------------- TMetaWorld

TDynamicClass& TMetaWorld::DefineDynamic(unsigned int classID,
                                         const std::string& name) {
  if (auto* same = dynamic_cast<TDynamicClass*>(FindOwned(classID))) {
    return *same;
  }
  return static_cast<TDynamicClass&>(
      Own(std::make_shared<TDynamicClass>(classID, name)));
}

TDynamicClass& TMetaWorld::DefineDynamic(unsigned int classID,
                                         const std::string& name,
                                         const TDynamicClass& parent) {
  if (auto* same = dynamic_cast<TDynamicClass*>(FindOwned(classID))) {
    return *same;
  }
  return static_cast<TDynamicClass&>(
      Own(std::make_shared<TDynamicClass>(classID, name, parent)));
}

}  // namespace World
}  // namespace Movra
