// The rows of a world file as text, read through the store's public view of
// them (TWorldFileRows): equal texts mean files with the same rows, byte for
// byte, whatever SQLite made of their pages.
#ifndef TESTS_COMMON_FILEROWS_H_
#define TESTS_COMMON_FILEROWS_H_

#include <World/Store/Rows.h>

#include <sstream>
#include <string>

#include "common/Digest.h"

namespace Movra {
namespace World {
namespace Testing {

// The world's row, the schema and every object's row in ascending ID, its
// state in hex.
inline std::string RowsOf(const TWorldFileRows& file) {
  std::ostringstream out;
  out << "world " << file.GetWorldID() << " " << file.GetLastObjectID() << "\n";
  for (const auto& item : file.GetSchema().classes) {
    const TFileClass& cls = item.second;
    out << "class " << item.first << " " << cls.listed << " " << cls.name << " "
        << cls.hasParent << " " << cls.parentID << "\n";
    for (const auto& attribute : cls.attributes) {
      const TFileAttribute& row = attribute.second;
      out << "  attribute " << attribute.first << " " << row.named << " "
          << row.name << " " << row.typeID << " " << row.typeName << " "
          << row.capacity << "\n";
    }
    for (int direction = 0; direction < 2; ++direction) {
      for (const auto& relation :
           direction == 0 ? cls.relations : cls.backRelations) {
        const TFileRelation& row = relation.second;
        out << "  relation " << direction << " " << relation.first << " "
            << row.name << " " << row.multiplicity << " " << row.association
            << " " << row.declaringClassID << "\n";
      }
    }
  }
  file.ForEachObject([&out](const TFileObject& object) {
    out << "object " << object.id << " " << object.classID << " "
        << object.forgotten << " ";
    if (object.hasState) {
      out << HexOf(object.state, object.stateSize);
    } else {
      out << "none";
    }
    out << "\n";
    return true;
  });
  return out.str();
}

inline std::string RowsOf(const std::string& path) {
  return RowsOf(TWorldFileRows(path));
}

// The same for the image of a world file in memory.
inline std::string RowsOfImage(const std::string& image) {
  return RowsOf(TWorldFileRows("(image)", image.data(), image.size()));
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_FILEROWS_H_
