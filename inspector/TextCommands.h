// The commands of movraworld that write worlds as text and read them back:
// export (a world file as a JSON document), import (a document into a world
// file) and diff (two world files or documents compared object by object).
// TTextCommands adds them to the program's command line and runs the one
// given; it refers to the command line without owning it.
#ifndef INSPECTOR_TEXTCOMMANDS_H_
#define INSPECTOR_TEXTCOMMANDS_H_

#include <string>

namespace CLI {
class App;
}

namespace Movra {
namespace World {
namespace Inspector {

class TTextCommands {
 public:
  // Adds the commands to `app` (none when the program is built without the
  // JSON library).
  explicit TTextCommands(CLI::App& app);
  TTextCommands(const TTextCommands&) = delete;
  TTextCommands& operator=(const TTextCommands&) = delete;

  // Whether `name` is one of these commands.
  bool Knows(const std::string& name) const;
  // Whether the command line named one of them.
  bool Parsed() const;
  // Runs the command the command line named; returns the exit status:
  // 0 on success and for a diff of two equal worlds, 1 for a diff of two
  // worlds that differ and when the output cannot be written, 3 when an
  // input cannot be read as a world file or a document.
  int Run();

 private:
  CLI::App* exportCommand = nullptr;
  CLI::App* importCommand = nullptr;
  CLI::App* diffCommand = nullptr;
  std::string first;
  std::string second;
};

}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_TEXTCOMMANDS_H_
