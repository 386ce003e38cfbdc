#include "inspector/TextCommands.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>

#include "World/Picture.h"

#ifdef MOVRA_WORLD_TEXT_COMMANDS
#include "World/Json/Diff.h"
#include "World/Json/Json.h"
#include "World/Store/Rows.h"
#include "World/Store/SqliteFile.h"
#include "inspector/TextFiles.h"
#endif

namespace Movra {
namespace World {
namespace Inspector {

namespace {

enum : int { kSuccess = 0, kFailure = 1, kBadFile = 3 };

#ifdef MOVRA_WORLD_TEXT_COMMANDS

void Error(const std::string& message) {
  std::cerr << "movraworld: " << TPicture::MakePrintable(message) << std::endl;
}

// The bytes of a file, or of standard input for "-". Throws TWorldFileError.
std::string ReadInput(const std::string& path) {
  if (path == "-") {
    std::ostringstream bytes;
    bytes << std::cin.rdbuf();
    return std::move(bytes).str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw TWorldFileError(errno == ENOENT ? TWorldFileError::Missing
                                          : TWorldFileError::Unreadable,
                          path, std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw TWorldFileError(TWorldFileError::Unreadable, path, "a read error");
  }
  return bytes;
}

// A world file or a document, as the first bytes of `path` say.
class TInput {
 public:
  explicit TInput(const std::string& path) {
    char start[16] = {};
    std::size_t read = 0;
    if (path != "-") {
      std::ifstream in(path, std::ios::binary);
      in.read(start, sizeof start);
      read = static_cast<std::size_t>(in.gcount());
    }
    if (read == sizeof start &&
        std::memcmp(start, "SQLite format 3", 16) == 0) {
      file = std::make_unique<TWorldFileRows>(path);
      source = std::make_unique<TFileSource>(*file);
      return;
    }
    bytes = ReadInput(path);
    if (!bytes.empty() &&
        !TJsonReader::LooksLikeJson(bytes.data(), bytes.size())) {
      // Not a document: the world file reader names what it is.
      file = std::make_unique<TWorldFileRows>(path);
      source = std::make_unique<TFileSource>(*file);
      return;
    }
    document = std::make_unique<TJsonReader>(bytes.data(), bytes.size(),
                                             path == "-" ? "(input)" : path);
  }
  TWorldSource& Source() {
    return source ? *source : static_cast<TWorldSource&>(*document);
  }

 private:
  std::string bytes;
  std::unique_ptr<TWorldFileRows> file;
  std::unique_ptr<TFileSource> source;
  std::unique_ptr<TJsonReader> document;
};

#endif

}  // namespace

TTextCommands::TTextCommands(CLI::App& app) {
#ifdef MOVRA_WORLD_TEXT_COMMANDS
  exportCommand = app.add_subcommand(
      "export",
      "The world of a world file as a JSON document on standard output: the "
      "model, then one object per line in ascending ID. The same world gives "
      "the same bytes (for git: see the README's textconv lines).");
  exportCommand->add_option("FILE", first, "The world file")
      ->required()
      ->type_name("FILE");
  exportCommand->footer(
      "Exit status: 0 on success; 1 when the output cannot be written; 3 "
      "when the file cannot be read as a world file.");

  importCommand = app.add_subcommand(
      "import",
      "Writes the world of a JSON document (an export) into a world file, "
      "replacing a world file there; exact: importing an export gives the "
      "file's rows back. A fault of the document is named with its line and "
      "field, and the file is then left as it was.");
  importCommand->add_option("JSON", first, "The document; - for standard input")
      ->required()
      ->type_name("JSON");
  importCommand->add_option("FILE", second, "The world file to write")
      ->required()
      ->type_name("FILE");
  importCommand->footer(
      "Exit status: 0 on success; 1 when the world file cannot be written "
      "(or is there and is not a world file); 3 when the document has a "
      "fault.");

  diffCommand = app.add_subcommand(
      "diff",
      "The differences from world A to world B, each a world file or a JSON "
      "document: the model, then objects added, removed and changed, "
      "attribute by attribute (old -> new) and link by link, in ascending "
      "ID.");
  diffCommand->add_option("A", first, "The world before (file or document)")
      ->required()
      ->type_name("A");
  diffCommand->add_option("B", second, "The world after (file or document)")
      ->required()
      ->type_name("B");
  diffCommand->footer(
      "Exit status: 0 when A and B hold the same world; 1 when they differ "
      "or the output cannot be written; 2 on a usage error; 3 when A or B "
      "cannot be read as a world file or a document.");
#else
  (void)app;
#endif
}

bool TTextCommands::Knows(const std::string& name) const {
  for (const CLI::App* command : {exportCommand, importCommand, diffCommand}) {
    if (command != nullptr && command->check_name(name)) return true;
  }
  return false;
}

bool TTextCommands::Parsed() const {
  for (const CLI::App* command : {exportCommand, importCommand, diffCommand}) {
    if (command != nullptr && command->parsed()) return true;
  }
  return false;
}

int TTextCommands::Run() {
#ifdef MOVRA_WORLD_TEXT_COMMANDS
  std::ostream& out = std::cout;
  int status = kSuccess;
  try {
    if (exportCommand->parsed()) {
      const TWorldFileRows reader(first);
      ExportFile(reader, out);
    } else if (importCommand->parsed()) {
      const std::string bytes = ReadInput(first);
      TJsonReader reader(bytes.data(), bytes.size(),
                         first == "-" ? "(input)" : first);
      try {
        ImportFile(reader, second);
      } catch (const TWorldFileError& error) {
        // The document was read: what failed is the world file written.
        Error(error.what());
        return kFailure;
      }
    } else if (diffCommand->parsed()) {
      TInput before(first);
      TInput after(second);
      if (TWorldDiff::Compare(before.Source(), after.Source(), out) != 0) {
        status = kFailure;
      }
    }
  } catch (const TWorldFileError& error) {
    out.flush();
    Error(error.what());
    return kBadFile;
  } catch (const TJsonError& error) {
    out.flush();
    Error(error.what());
    return kBadFile;
  } catch (const std::bad_alloc&) {
    Error("out of memory");
    return kFailure;
  }
  out.flush();
  if (!out) {
    Error("cannot write the output");
    return kFailure;
  }
  return status;
#else
  return kFailure;
#endif
}

}  // namespace Inspector
}  // namespace World
}  // namespace Movra
