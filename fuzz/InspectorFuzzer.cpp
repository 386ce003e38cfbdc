// libFuzzer target for the reading paths of movraworld: arbitrary bytes are
// opened as a world file held in memory, and every command runs on what
// opens. A file may be refused (TFileError, TLookupError), never crash, leak
// or hang; and whatever the commands write is fit for a terminal: no control
// character but newlines and tabs, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "inspector/Inspector.h"
#include "inspector/WorldFile.h"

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

void Run(const TWorldFileReader& reader) {
  TInspector inspector(reader);
  std::ostringstream out;
  inspector.Info(out);
  inspector.List({}, out);

  // The first objects, shown one by one and as roots of pictures.
  std::vector<unsigned int> ids;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  try {
    const TWorldFileReader reader("input", data, size);
    Run(reader);
  } catch (const TFileError&) {
    // Refused cleanly.
  } catch (const TLookupError&) {
  }
  return 0;
}
