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

// Access through a descriptor is raw: it makes no change test and tells no
// observer (TObject's reads and writes add both). No accessor checks that it
// matches the attribute's kind.
// REQUIRES for every accessor: a descriptor built with the four-argument
// constructor, applied to an object whose layout its member pointer was
// formed for; for text writes, an array with room for the text and its
// terminator.
class MOVRA_WORLD_EXPORT TAttribute {
 public:
  // ID 0, no value kind, empty name, null member pointer: a placeholder only.
  TAttribute();
  TAttribute(unsigned int id, const std::string& name, const TType& type,
             char TObject::*memberOffset);
  TAttribute(const TAttribute& other);
  TAttribute& operator=(const TAttribute& other);
  ~TAttribute();

  unsigned int GetID() const { return id; }
  const std::string& GetName() const { return name; }
  // REQUIRES: not a default-constructed descriptor.
  const TType& GetType() const { return *type; }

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
  // Copies the text through its terminator; bytes behind it stay.
  void WriteString(TObject* object, char* value) const {
    std::strcpy(&(object->*memberOffset), value);
  }
  void WriteWideString(TObject* object, unsigned short* value) const {
    TWideStringType::GetSingleton().TWideStringType::Write(
        &(object->*memberOffset), value);
  }
  // Copies the nine standard fields of the record.
  void WriteDateTime(TObject* object, struct tm& value) const {
    TDateTimeType::GetSingleton().TDateTimeType::Write(&(object->*memberOffset),
                                                       &value);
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
  // the object's storage first.
  void Write(TObject* object, void* value) const {
    type->Write(&(object->*memberOffset), value);
  }
  void Read(const TObject* object, void* value) const {
    type->Read(&(object->*memberOffset), value);
  }
  bool Compare(const TObject* object, void* value) const {
    return type->Compare(&(object->*memberOffset), value);
  }

 private:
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
};

}  // namespace World
}  // namespace Movra

#endif  // WORLD_ATTRIBUTE_H_
