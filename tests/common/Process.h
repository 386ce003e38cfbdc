// Runs a program as a child process for tests of command-line programs: the
// arguments go in as a vector (no shell), standard input comes from a
// string, and standard output, standard error and the exit status come back.
#ifndef TESTS_COMMON_PROCESS_H_
#define TESTS_COMMON_PROCESS_H_

#include <string>
#include <vector>

namespace Movra {
namespace World {
namespace Testing {

struct TRunResult {
  // The exit status, or -1 when the child was ended by a signal.
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

struct TRunOptions {
  std::string input;
  // Standard error goes to this descriptor (a terminal, say) instead of
  // being captured, when it is not -1.
  int errorDescriptor = -1;
  // Added to the environment, "NAME=value" each.
  std::vector<std::string> environment;
  // The child's working directory, when not empty.
  std::string directory;
};

// Runs `arguments[0]` (searched in PATH when it has no slash) with
// `arguments`. A program that cannot be started gives status 127.
TRunResult RunProgram(const std::vector<std::string>& arguments,
                      const TRunOptions& options = TRunOptions());

// The program `name` as found in PATH, or an empty string.
std::string FindInPath(const std::string& name);

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_PROCESS_H_
