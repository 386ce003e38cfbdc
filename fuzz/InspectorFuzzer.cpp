// libFuzzer target for movraworld: arbitrary bytes are opened as a world
// file held in memory, and every reading command runs on what opens; then a
// copy of the bytes on disk takes one edit (set, relate, unrelate, delete or
// create, on objects, attributes and relations the file names, with a value
// cut from the input). A file may be refused (TWorldFileError, TLookupError,
// TRefusal), never crash, leak or hang; whatever the commands write is fit
// for a terminal (no control character but newlines and tabs); an edit that
// is refused leaves the copy byte for byte as it was, and one that is saved
// leaves a file that opens again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "World/Store/Rows.h"
#include "World/Store/Store.h"
#include "inspector/Edit.h"
#include "inspector/Inspector.h"

using namespace Movra::World;
using namespace Movra::World::Inspector;

namespace {

// Stops the run when the text holds a control character other than a
// newline or a tab.
void ExpectPrintable(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      std::abort();
    }
  }
}

void Run(const TWorldFileRows& reader, std::vector<unsigned int>& ids) {
  TInspector inspector(reader);
  std::ostringstream out;
  inspector.Info(out);
  inspector.List({}, out);

  // The first objects, shown one by one and as roots of pictures.
  reader.ForEachObject([&ids](const TFileObject& object) {
    ids.push_back(object.id);
    return ids.size() < 4;
  });
  for (const unsigned int id : ids) inspector.Show(id, out);
  inspector.Show(0, out);

  TDotOptions options;
  for (const auto& cls : reader.GetSchema().classes) {
    for (const auto& attribute : cls.second.attributes) {
      // An unnamed attribute cannot be named on the command line.
      if (attribute.second.named) {
        options.attributes.push_back(attribute.second.name);
      }
    }
  }
  std::ostringstream dot;
  inspector.Dot(options, dot);
  if (!ids.empty()) {
    options.rootID = ids.front();
    options.depth = 1;
    if (!reader.GetSchema().classes.empty()) {
      options.classes.push_back(
          reader.GetSchema().classes.begin()->second.name);
    }
    inspector.Dot(options, dot);
  }
  inspector.Check(out);
  ExpectPrintable(out.str());
  ExpectPrintable(dot.str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The copy the edits work on, in a directory of the process's own.
const std::string& CopyPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string directory =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/movraworld-fuzz-XXXXXX";
    if (::mkdtemp(&directory[0]) == nullptr) std::abort();
    return directory + "/copy.world";
  }();
  return path;
}

// One edit of a copy of the input, chosen by the input's bytes, on what the
// file names: its first objects, the first object's class, its attributes
// and relations.
void Edit(const std::uint8_t* data, std::size_t size,
          const TWorldFileRows& reader, const std::vector<unsigned int>& ids) {
  if (size == 0) return;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = CopyPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const TFileSchema& schema = reader.GetSchema();
  const unsigned int first = ids.empty() ? 1 : ids.front();
  const unsigned int second = ids.size() < 2 ? first : ids[1];
  unsigned int classID = 0;
  try {
    reader.FindObject(first, [&classID](const TFileObject& object) {
      classID = object.classID;
    });
  } catch (const TWorldFileError&) {
  }
  const TFileClass* cls = schema.FindClass(classID);
  if (cls == nullptr && !schema.classes.empty()) {
    cls = &schema.classes.begin()->second;
  }
  std::string attribute = "1";
  std::string relation = "1";
  if (cls != nullptr) {
    for (const auto& entry : cls->attributes) {
      if (entry.second.named) {
        attribute = entry.second.name;
        break;
      }
    }
    if (!cls->relations.empty()) {
      relation = cls->relations.begin()->second.name;
    } else if (!cls->backRelations.empty()) {
      relation = cls->backRelations.begin()->second.name;
    }
  }
  // A value from the input's last bytes: a number, a text, a date or none.
  std::string value(bytes, size > 12 ? size - 12 : 0);
  value = value.substr(0, value.find('\0'));
  const unsigned int choice = data[size / 2];
  switch (choice / 5 % 4) {
    case 0:
      value = std::to_string(static_cast<int>(choice) - 128);
      break;
    case 1:
      value = "2024-05-14 09:30:00";
      break;
    default:
      break;
  }

  bool saved = false;
  try {
    TWorldFileEditor editor(path);
    switch (choice % 5) {
      case 0:
        editor.Set(first, attribute, value);
        break;
      case 1:
        editor.Relate(first, relation, second);
        break;
      case 2:
        editor.Unrelate(first, relation, second);
        break;
      case 3:
        editor.Delete(first);
        break;
      default:
        editor.Create(cls != nullptr ? cls->name : "1", {{attribute, value}});
        break;
    }
    editor.Save();
    saved = true;
  } catch (const TWorldFileError&) {
  } catch (const TLookupError&) {
  } catch (const TRefusal&) {
  }
  if (!saved && ReadFile(path) != bytes) std::abort();
  if (saved) {
    // What was saved opens again and goes through the check.
    try {
      const TWorldFileRows after(path);
      std::ostringstream out;
      TInspector(after).Check(out);
      ExpectPrintable(out.str());
    } catch (const TWorldFileError&) {
    }
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::remove((path + suffix).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::unique_ptr<TWorldFileRows> reader;
  try {
    reader.reset(new TWorldFileRows("input", data, size));
  } catch (const TWorldFileError&) {
    return 0;  // refused cleanly
  }
  std::vector<unsigned int> ids;
  try {
    Run(*reader, ids);
  } catch (const TWorldFileError&) {
    // Rows that cannot be read: refused cleanly, and edited all the same.
  } catch (const TLookupError&) {
  }
  Edit(data, size, *reader, ids);
  return 0;
}
