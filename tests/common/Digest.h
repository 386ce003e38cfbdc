// A world as its public interface shows it, through the class descriptors
// alone: the same text for a world of the host's classes and for one of
// dynamic classes made from the same model (a file's or a document's own), so
// that a round trip from one model to the other and back can be compared.
#ifndef TESTS_COMMON_DIGEST_H_
#define TESTS_COMMON_DIGEST_H_

#include <World/Keeper.h>
#include <World/MovraWorld.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Movra {
namespace World {
namespace Testing {

inline std::string HexOf(const void* data, std::size_t size) {
  std::string text;
  char hex[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x",
                  static_cast<const unsigned char*>(data)[i]);
    text += hex;
  }
  return text;
}

// One attribute's value through TObject's typed reads: floating values by
// their bits, texts whole.
inline std::string ValueOf(const TObject& object, const TAttribute& attribute) {
  std::ostringstream out;
  switch (attribute.GetTypeID()) {
    case TType::Double: {
      const double value = object.ReadDouble(attribute);
      return "d" + HexOf(&value, sizeof value);
    }
    case TType::Float: {
      const float value = object.ReadFloat(attribute);
      return "f" + HexOf(&value, sizeof value);
    }
    case TType::Long:
      return "l" + std::to_string(object.ReadLong(attribute));
    case TType::Short:
      return "s" + std::to_string(object.ReadShort(attribute));
    case TType::Int:
      return "i" + std::to_string(object.ReadInt(attribute));
    case TType::Char:
      return "c" + std::to_string(object.ReadChar(attribute));
    case TType::String: {
      const char* text = object.ReadString(attribute);
      return "t" + HexOf(text, std::strlen(text));
    }
    case TType::WString: {
      std::string units = "w";
      for (const unsigned short* at = object.ReadWideString(attribute);
           *at != 0; ++at) {
        units += std::to_string(*at) + ",";
      }
      return units;
    }
    case TType::DateTime: {
      const struct tm& date = object.ReadDateTime(attribute);
      out << "m" << date.tm_sec << "," << date.tm_min << "," << date.tm_hour
          << "," << date.tm_mday << "," << date.tm_mon << "," << date.tm_year
          << "," << date.tm_wday << "," << date.tm_yday << "," << date.tm_isdst;
      return out.str();
    }
  }
  return "?";
}

// One value of a decoded state, as exactly.
inline std::string ValueOf(const TObjectState::TValue& value) {
  std::ostringstream out;
  out << value.typeID << "=";
  switch (value.typeID) {
    case TType::Double:
    case TType::Float:
      out << std::hex << value.bits << std::dec;
      break;
    case TType::String:
      out << HexOf(value.text.data(), value.text.size());
      break;
    case TType::WString:
      for (char16_t unit : value.wide) out << unsigned(unit) << ",";
      break;
    case TType::DateTime: {
      const struct tm& date = value.dateTime;
      out << date.tm_sec << "," << date.tm_min << "," << date.tm_hour << ","
          << date.tm_mday << "," << date.tm_mon << "," << date.tm_year << ","
          << date.tm_wday << "," << date.tm_yday << "," << date.tm_isdst;
      break;
    }
    default:
      out << value.integer;
      break;
  }
  return out.str();
}

// The world's ID and counter; each live object's class (ID, name, parent),
// attributes by name and kind with their values, and links by relation name,
// as owner and as target, to every object of the world, and the unknown data
// the keeper keeps beside it; each forgotten
// object's class and the decoded state the keeper holds for it; every
// object's extra owners.
inline std::string DigestByDescriptors(TWorld& world,
                                       const TObjectKeeper& keeper) {
  std::ostringstream out;
  out << "world " << world.GetID() << " counter " << world.GetLastObjectID()
      << "\n";
  std::vector<unsigned int> ids;
  for (const auto& entry : world.GetAllObjects()) ids.push_back(entry.first);
  for (const auto& entry : world.GetForgottenObjects()) {
    ids.push_back(entry.first);
  }
  for (const auto& entry : world.GetAllObjects()) {
    TObject& object = *entry.second;
    const TClass& cls = object.GetClass();
    out << "live " << entry.first << " " << cls.GetID() << " " << cls.GetName()
        << " parent "
        << (cls.GetParentClass() ? cls.GetParentClass()->GetName() : "-")
        << "\n";
    for (const auto& item : cls.GetAllAttributes()) {
      out << "  " << item.second.GetName() << ":"
          << item.second.GetType().GetName() << "="
          << ValueOf(object, item.second) << "\n";
    }
    const char* unknown = nullptr;
    std::size_t unknownSize = 0;
    if (keeper.FindUnknown(entry.first, unknown, unknownSize)) {
      out << "  unknown " << HexOf(unknown, unknownSize) << "\n";
    }
    for (const auto& item : cls.GetAllRelations()) {
      out << "  " << item.second.GetName()
          << (item.second.IsMany() ? " many" : " one")
          << (item.second.IsComposition() ? " composition" : " aggregation")
          << " ->";
      for (unsigned int id : ids) {
        if (object.HasRelatedObject(item.first, id)) out << " " << id;
      }
      out << "\n";
    }
    for (const auto& item : cls.GetAllBackRelations()) {
      out << "  " << item.second.GetName() << " <-";
      for (unsigned int id : ids) {
        if (object.HasBackRelatedObject(item.first, id)) out << " " << id;
      }
      out << "\n";
    }
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    out << "forgotten " << entry.first << " class "
        << world.GetMetaWorld().GetClass(entry.second).GetName();
    const char* data = nullptr;
    std::size_t size = 0;
    TObjectState::TContents contents;
    if (keeper.Find(entry.first, data, size) &&
        TObjectState::Decode(data, size, contents)) {
      for (const TObjectState::TValue& value : contents.attributes) {
        out << " " << value.attributeID << ":" << ValueOf(value);
      }
      for (const auto& item : contents.relations) {
        out << " rel " << item.first << ":";
        for (unsigned int id : item.second) out << id << ",";
      }
      for (const auto& item : contents.backRelations) {
        out << " back " << item.first << ":" << item.second;
      }
      for (const auto& item : contents.extraOwners) {
        out << " extra " << item.first << ":" << item.second;
      }
    }
    out << "\n";
  }
  for (unsigned int id : ids) {
    std::vector<std::pair<unsigned int, unsigned int>> owners;
    world.GetExtraOwners(id, owners);
    for (const auto& owner : owners) {
      out << "extra " << id << " " << owner.first << ":" << owner.second
          << "\n";
    }
  }
  return out.str();
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_DIGEST_H_
