// TAttribute: the descriptor of one typed attribute of a class.
// The value lives in an ordinary data member of the host's TObject subclass,
// located by a member pointer. A descriptor is a copyable value owned by its
// class; it refers to its value kind (a singleton) without owning it.
#ifndef WORLD_ATTRIBUTE_H_
#define WORLD_ATTRIBUTE_H_

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "World/Export.h"
#include "World/Object.h"
#include "World/Type.h"

namespace Movra {
namespace World {

// Access through a descriptor is raw: it makes no change test, tells no
// observer and does not check that the accessor matches the attribute's kind
// (TObject's reads and writes add all three). The one thing it does check is
// a text's length: when the descriptor knows its member's capacity (a
// descriptor made from the member itself, TClass::AddAttribute with a host
// member pointer), a text that does not fit with its terminator is not
// written at all.
// REQUIRES for every accessor: a descriptor built with a value kind and a
// member pointer, applied to an object whose layout its member pointer was
// formed for; for text writes of unknown capacity, an array with room for
// the text and its terminator.
class MOVRA_WORLD_EXPORT TAttribute {
 public:
  // The type ID that a default-constructed descriptor reports: no kind.
  static constexpr unsigned int kNoTypeID = ~0u;

  // ID 0, no value kind, empty name, null member pointer: a placeholder only.
  TAttribute();
  // `capacity` is the number of characters (String) or 16-bit units
  // (WString) the member's array holds, terminator included; 0 when unknown.
  TAttribute(unsigned int id, const std::string& name, const TType& type,
             char TObject::*memberOffset, unsigned int capacity = 0);
  TAttribute(const TAttribute& other);
  TAttribute& operator=(const TAttribute& other);
  ~TAttribute();

  unsigned int GetID() const { return id; }
  const std::string& GetName() const { return name; }
  // REQUIRES: not a default-constructed descriptor.
  const TType& GetType() const { return *type; }
  // The value kind's type ID (TType::Double ... TType::DateTime, or a host
  // kind's own), read without a virtual call; kNoTypeID for a placeholder.
  unsigned int GetTypeID() const { return typeID; }
  // The capacity of the member's text array in characters or units, with the
  // terminator; 0 when unknown (and for the other kinds).
  unsigned int GetCapacity() const { return capacity; }
  // True when the text at `value` (of this attribute's text kind) fits into
  // the member with its terminator, or the capacity is unknown. Reads at most
  // `capacity` characters of `value`.
  bool Fits(const char* value) const {
    return capacity == 0 || std::memchr(value, 0, capacity) != nullptr;
  }
  bool Fits(const unsigned short* value) const {
    if (capacity == 0) return true;
    for (unsigned int i = 0; i < capacity; ++i) {
      if (value[i] == 0) return true;
    }
    return false;
  }

  bool operator==(unsigned int otherID) const { return id == otherID; }
  // Exact, case-sensitive comparison with the name.
  bool operator==(const std::string& otherName) const {
    return name == otherName;
  }

  // The address of the attribute's value inside `object`.
  const void* GetDataPointer(const TObject& object) const {
    return &(object.*memberOffset);
  }

  void WriteFloat(TObject* object, float value) const { Store(object, value); }
  void WriteDouble(TObject* object, double value) const {
    Store(object, value);
  }
  void WriteLong(TObject* object, long value) const {
    Store(object, static_cast<std::int32_t>(value));
  }
  void WriteShort(TObject* object, short value) const { Store(object, value); }
  void WriteInt(TObject* object, int value) const { Store(object, value); }
  void WriteChar(TObject* object, char value) const { Store(object, value); }
  // Copies the text through its terminator; bytes behind it stay. A text
  // that does not fit a member of known capacity is not written.
  void WriteString(TObject* object, const char* value) const {
    if (Fits(value)) CopyString(object, value);
  }
  void WriteString(TObject* object, char* value) const {
    WriteString(object, static_cast<const char*>(value));
  }
  void WriteWideString(TObject* object, const unsigned short* value) const {
    if (Fits(value)) CopyWideString(object, value);
  }
  void WriteWideString(TObject* object, unsigned short* value) const {
    WriteWideString(object, static_cast<const unsigned short*>(value));
  }
  // Copies the nine standard fields of the record.
  void WriteDateTime(TObject* object, const struct tm& value) const {
    TDateTimeType::GetSingleton().TDateTimeType::Write(&(object->*memberOffset),
                                                       &value);
  }
  void WriteDateTime(TObject* object, struct tm& value) const {
    WriteDateTime(object, static_cast<const struct tm&>(value));
  }

  float ReadFloat(const TObject* object) const { return Load<float>(object); }
  double ReadDouble(const TObject* object) const {
    return Load<double>(object);
  }
  long ReadLong(const TObject* object) const {
    return Load<std::int32_t>(object);
  }
  short ReadShort(const TObject* object) const { return Load<short>(object); }
  int ReadInt(const TObject* object) const { return Load<int>(object); }
  char ReadChar(const TObject* object) const { return Load<char>(object); }
  // The text in place inside the object: nothing is copied, and a change made
  // through the pointer bypasses every observer.
  char* ReadString(const TObject* object) const {
    return const_cast<char*>(&(object->*memberOffset));
  }
  unsigned short* ReadWideString(const TObject* object) const {
    return reinterpret_cast<unsigned short*>(
        const_cast<char*>(&(object->*memberOffset)));
  }
  struct tm& ReadDateTime(const TObject* object) const {
    return *reinterpret_cast<struct tm*>(
        const_cast<char*>(&(object->*memberOffset)));
  }

  // Generic access through the value kind's Write, Read and Compare, with
  // the object's storage first. A text of a String or WString attribute that
  // does not fit a member of known capacity is not written.
  void Write(TObject* object, void* value) const {
    if (FitsGeneric(value)) CopyGeneric(object, value);
  }
  void Read(const TObject* object, void* value) const {
    type->Read(&(object->*memberOffset), value);
  }
  bool Compare(const TObject* object, void* value) const {
    return type->Compare(&(object->*memberOffset), value);
  }

  // Fits for a value in the stored form of this attribute's kind: true for
  // every kind but the two text kinds.
  bool FitsGeneric(const void* value) const {
    if (capacity == 0) return true;
    if (typeID == TType::String) return Fits(static_cast<const char*>(value));
    if (typeID == TType::WString) {
      return Fits(static_cast<const unsigned short*>(value));
    }
    return true;
  }

 private:
  friend class TObject;

  // The text and generic writes without the capacity test, for TObject's
  // writes, which have made it already.
  void CopyString(TObject* object, const char* value) const {
    std::strcpy(&(object->*memberOffset), value);
  }
  void CopyWideString(TObject* object, const unsigned short* value) const {
    TWideStringType::GetSingleton().TWideStringType::Write(
        &(object->*memberOffset), value);
  }
  void CopyGeneric(TObject* object, void* value) const {
    type->Write(&(object->*memberOffset), value);
  }

  template <class T>
  void Store(TObject* object, T value) const {
    std::memcpy(&(object->*memberOffset), &value, sizeof(T));
  }
  template <class T>
  T Load(const TObject* object) const {
    T value;
    std::memcpy(&value, &(object->*memberOffset), sizeof(T));
    return value;
  }

  unsigned int id;
  const TType* type;
  std::string name;
  char TObject::*memberOffset;
  unsigned int capacity;
  // The kind's type ID, cached so that TObject's accessors check the family
  // with one compare.
  unsigned int typeID;
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_ATTRIBUTE_H_
