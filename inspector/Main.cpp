// movraworld: looks inside world files without the program that wrote them,
// and edits them through their own model.
//
//   movraworld info FILE                  the world and its objects per class
//   movraworld show FILE ID               one object
//   movraworld list FILE [--class NAME]   the objects, one a line
//   movraworld dot FILE [...]             the picture, as Graphviz DOT
//   movraworld check FILE                 the file's consistency
//   movraworld export FILE                the world as a JSON document
//   movraworld import JSON FILE           a JSON document into a world file
//   movraworld diff A B                   two worlds compared, object by object
//   movraworld set FILE ID ATTRIBUTE VALUE         an attribute's value
//   movraworld relate FILE ID RELATION ID          a link made
//   movraworld unrelate FILE ID RELATION ID        a link removed
//   movraworld delete FILE ID                      an object and its parts
//   movraworld create FILE CLASS [ATTRIBUTE=VALUE...]   a new object
//
// Results go to standard output, errors and the progress display to standard
// error; the progress display only when standard error is a terminal.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "World/Picture.h"
#include "World/Store/Rows.h"
#include "World/Store/Store.h"
#include "inspector/Edit.h"
#include "inspector/Inspector.h"
#include "inspector/TextCommands.h"

using namespace Movra::World;
using namespace Movra::World::Inspector;

namespace {

// The exit statuses.
enum : int {
  kSuccess = 0,
  // check found a problem; no such object, class or attribute; the file's
  // model refused an edit; the output failed.
  kFailure = 1,
  kUsage = 2,
  // The file cannot be read as a world file (or an edit cannot write it).
  kBadFile = 3,
};

const char kExitStatus[] =
    "Exit status: 0 on success; 1 when check finds a problem, an object, "
    "class, attribute or relation named on the command line is not in the "
    "file, the file's model refuses an edit (the file is left as it was), "
    "or the output cannot be written; 2 on a usage error; 3 when the file "
    "cannot be read as a world file (missing, "
    "unreadable, locked, truncated, corrupt, not a world file, or of a newer "
    "format) or an edit cannot write it.";

// Shows how far the work has come on standard error, which is a terminal:
// one line, rewritten in place at most ten times a second and wiped when the
// work ends. Work of kLargeWork steps or more shows from its start, smaller
// work once it has taken half a second.
constexpr std::uint64_t kLargeWork = 100000;
class TTerminalProgress : public TProgress {
 public:
  using TClock = std::chrono::steady_clock;

  void Begin(const std::string& what, std::uint64_t steps) override {
    End();
    title = what;
    total = steps;
    start = TClock::now();
    last = start;
  }
  void Advance(std::uint64_t done) override {
    const TClock::time_point now = TClock::now();
    if (shown ? now - last < std::chrono::milliseconds(100)
              : total < kLargeWork &&
                    now - start < std::chrono::milliseconds(500)) {
      return;
    }
    last = now;
    shown = true;
    if (total != 0) {
      const unsigned percent =
          static_cast<unsigned>(done > total ? 100 : done * 100 / total);
      std::fprintf(stderr, "\rmovraworld: %s %llu of %llu (%u%%)\033[K",
                   title.c_str(), static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total), percent);
    } else {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now - start);
      std::fprintf(stderr, "\rmovraworld: %s (%llds)\033[K", title.c_str(),
                   static_cast<long long>(seconds.count()));
    }
    std::fflush(stderr);
  }
  void End() override {
    if (shown) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
    shown = false;
  }

 private:
  std::string title;
  std::uint64_t total = 0;
  TClock::time_point start, last;
  bool shown = false;
};

void Error(const std::string& message) {
  std::cerr << "movraworld: " << TPicture::MakePrintable(message) << std::endl;
}

// An object ID: digits only, 1 to 2^32 - 1.
std::string CheckObjectID(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 10 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long long value =
      digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || value == 0 || value > UINT_MAX) {
    return "not an object ID (1 to " + std::to_string(UINT_MAX) +
           "): " + TPicture::MakePrintable(text);
  }
  return std::string();
}

unsigned int ObjectID(const std::string& text) {
  return static_cast<unsigned int>(std::strtoull(text.c_str(), nullptr, 10));
}

// An assignment of create: ATTRIBUTE=VALUE, the attribute not empty.
std::string CheckAssignment(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    return "not ATTRIBUTE=VALUE: " + TPicture::MakePrintable(text);
  }
  return std::string();
}

// The depth of a picture: digits only, 0 to 2^32 - 1.
std::string CheckDepth(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 10 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::strtoull(text.c_str(), nullptr, 10) > UINT_MAX) {
    return "not a depth (0 to " + std::to_string(UINT_MAX) +
           "): " + TPicture::MakePrintable(text);
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  CLI::App app(
      "Looks inside MovraWorld world files, and edits them, without the "
      "program that wrote them: the file's own schema names the classes, "
      "attributes and relations.",
      "movraworld");
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "movraworld " MOVRA_WORLD_VERSION);
  app.footer(kExitStatus);

  std::string file;
  std::string id;
  std::vector<std::string> classes;
  std::string root;
  std::string depth;
  std::vector<std::string> attributes;
  std::string name;
  std::string value;
  std::string other;
  std::vector<std::string> assignments;
  const CLI::Validator objectID(CheckObjectID, "");
  const CLI::Validator depthValue(CheckDepth, "");
  const CLI::Validator assignment(CheckAssignment, "");

  CLI::App* info = app.add_subcommand(
      "info",
      "The format version, the world's ID and ID counter, and the objects "
      "per class, live and forgotten.");
  CLI::App* show = app.add_subcommand(
      "show",
      "One object: its class, its attributes by name with their values, its "
      "links by relation name, its back links and extra owners.");
  CLI::App* list = app.add_subcommand(
      "list",
      "The objects, one a line: ID, class and live or forgotten, "
      "separated by tabs.");
  CLI::App* dot = app.add_subcommand(
      "dot",
      "The picture of the world as a Graphviz DOT graph on standard output "
      "(movraworld dot w.db | dot -Tsvg > w.svg). Forgotten objects are "
      "dashed.");
  CLI::App* check = app.add_subcommand(
      "check",
      "Checks the file: its pages, that every class and attribute is in the "
      "schema and the schema is sound, that no object ID is held twice, that "
      "every state decodes, that both ends of every link agree, that no link "
      "names a missing object and that no part is an orphan. Prints each "
      "problem; exits with 1 when there is one.");
  CLI::App* set = app.add_subcommand(
      "set",
      "Writes VALUE into an attribute of object ID, read by the attribute's "
      "kind: a number within the kind's range, a character, a text (UTF-8 "
      "for a WString) that fits, or a date and time YYYY-MM-DD HH:MM:SS.");
  CLI::App* relate = app.add_subcommand(
      "relate",
      "Links object ID to object TARGET under a relation (or back relation) "
      "of ID's class, as the library relates them: a One relation replaces "
      "its target.");
  CLI::App* unrelate = app.add_subcommand(
      "unrelate",
      "Removes the link between object ID and object TARGET under a "
      "relation (or back relation) of ID's class.");
  CLI::App* remove = app.add_subcommand(
      "delete",
      "Deletes object ID with the objects it is composed of, as the library "
      "deletes them, and prints their IDs, one a line.");
  CLI::App* create = app.add_subcommand(
      "create",
      "Creates an object of CLASS (its name or ID) under the next ID, with "
      "the values given, and prints its ID.");
  const std::vector<CLI::App*> edits{set, relate, unrelate, remove, create};
  const std::vector<CLI::App*> commands{info, show,   list,     dot,    check,
                                        set,  relate, unrelate, remove, create};
  for (CLI::App* command : commands) {
    command->add_option("FILE", file, "The world file")
        ->required()
        ->type_name("FILE");
    command->footer(kExitStatus);
  }
  for (CLI::App* command : edits) {
    std::string footer =
        "One transaction on the file, made through the file's own model; "
        "when the model refuses it, one line says why and the file is left "
        "as it was.";
    if (command == set || command == create) {
      footer +=
          " A value that begins with '-' but is no negative number follows "
          "--.";
    }
    command->footer(footer + "\n\n" + kExitStatus);
    if (command == create) continue;
    command->add_option("ID", id, "The object's ID")
        ->required()
        ->type_name("ID")
        ->check(objectID);
  }
  set->add_option("ATTRIBUTE", name,
                  "The attribute: its name (or ID) in the object's class")
      ->required()
      ->type_name("ATTRIBUTE");
  set->add_option("VALUE", value, "The new value")
      ->required()
      ->type_name("VALUE");
  for (CLI::App* command : {relate, unrelate}) {
    command
        ->add_option("RELATION", name,
                     "The relation: its name (or ID) in the object's class")
        ->required()
        ->type_name("RELATION");
    command->add_option("TARGET", other, "The other object's ID")
        ->required()
        ->type_name("TARGET")
        ->check(objectID);
  }
  create->add_option("CLASS", name, "The class: its name or ID")
      ->required()
      ->type_name("CLASS");
  create
      ->add_option("ATTRIBUTE=VALUE", assignments,
                   "A value for the new object, as set takes it; repeatable")
      ->type_name("ATTRIBUTE=VALUE")
      ->check(assignment);
  show->add_option("ID", id, "The object's ID")
      ->required()
      ->type_name("ID")
      ->check(objectID);
  for (CLI::App* command : {list, dot}) {
    command
        ->add_option("-c,--class", classes,
                     "Only objects of this class (its name or ID); "
                     "repeatable")
        ->type_name("NAME");
  }
  CLI::Option* rootOption =
      dot->add_option("-r,--root", root,
                      "Only the objects within --depth links of this one "
                      "(links followed both ways); it must be in the file")
          ->type_name("ID")
          ->check(objectID);
  dot->add_option("-d,--depth", depth,
                  "How many links away from --root (default: no limit)")
      ->type_name("N")
      ->check(depthValue)
      ->needs(rootOption);
  dot->add_option("-a,--attribute", attributes,
                  "Show this attribute's value in each box (an attribute "
                  "of the file's schema); repeatable")
      ->type_name("NAME");

  TTextCommands texts(app);

  // A first word that names no command would otherwise be reported as a
  // missing command.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = texts.Knows(argv[1]);
    for (CLI::App* command : commands) {
      if (command->check_name(argv[1])) known = true;
    }
    if (!known) {
      std::cerr << "movraworld: unknown command \""
                << TPicture::MakePrintable(argv[1])
                << "\"\nRun 'movraworld --help' for more information.\n";
      return kUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    std::cerr << "movraworld: " << TPicture::MakePrintable(error.what())
              << "\nRun 'movraworld --help' for more information.\n";
    return kUsage;
  }

  if (texts.Parsed()) return texts.Run();

  TTerminalProgress terminal;
  // The display shares the terminal with no output: a listing on the
  // terminal shows its own progress.
  const bool display = ::isatty(STDERR_FILENO) == 1 &&
                       !(list->parsed() && ::isatty(STDOUT_FILENO) == 1);
  std::ostream& out = std::cout;
  int status = kSuccess;
  bool editing = false;
  for (CLI::App* command : edits) editing = editing || command->parsed();
  try {
    if (editing) {
      TWorldFileEditor editor(file);
      std::string printed;
      if (set->parsed()) {
        editor.Set(ObjectID(id), name, value);
      } else if (relate->parsed()) {
        editor.Relate(ObjectID(id), name, ObjectID(other));
      } else if (unrelate->parsed()) {
        editor.Unrelate(ObjectID(id), name, ObjectID(other));
      } else if (remove->parsed()) {
        for (const unsigned int deleted : editor.Delete(ObjectID(id))) {
          printed += std::to_string(deleted) + "\n";
        }
      } else if (create->parsed()) {
        std::vector<std::pair<std::string, std::string>> values;
        for (const std::string& text : assignments) {
          const std::size_t equals = text.find('=');
          values.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
        printed = std::to_string(editor.Create(name, values)) + "\n";
      }
      editor.Save();
      out << printed;
      out.flush();
      if (!out) {
        Error("cannot write the output");
        return kFailure;
      }
      return kSuccess;
    }
    TWorldFileRows reader(file);
    TInspector inspector(reader, display ? &terminal : nullptr);
    if (info->parsed()) {
      inspector.Info(out);
    } else if (show->parsed()) {
      if (!inspector.Show(ObjectID(id), out)) {
        Error(file + ": no object " + id);
        status = kFailure;
      }
    } else if (list->parsed()) {
      inspector.List(classes, out);
    } else if (dot->parsed()) {
      TDotOptions options;
      options.classes = classes;
      if (!root.empty()) options.rootID = ObjectID(root);
      if (!depth.empty()) options.depth = ObjectID(depth);
      options.attributes = attributes;
      inspector.Dot(options, out);
    } else if (check->parsed()) {
      if (inspector.Check(out) != 0) status = kFailure;
    }
  } catch (const TWorldFileError& error) {
    terminal.End();
    out.flush();
    Error(error.what());
    return kBadFile;
  } catch (const TLookupError& error) {
    terminal.End();
    out.flush();
    Error(error.what());
    return kFailure;
  } catch (const TRefusal& error) {
    Error(error.what());
    return kFailure;
  } catch (const std::bad_alloc&) {
    terminal.End();
    Error(file + ": out of memory");
    return kFailure;
  } catch (const std::exception& error) {
    terminal.End();
    Error(file + ": " + error.what());
    return kFailure;
  }
  out.flush();
  if (!out) {
    Error("cannot write the output");
    return kFailure;
  }
  return status;
}
