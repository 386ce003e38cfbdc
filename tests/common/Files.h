// Whole files as strings, for tests that write files and look at their bytes.
#ifndef TESTS_COMMON_FILES_H_
#define TESTS_COMMON_FILES_H_

#include <fstream>
#include <sstream>
#include <string>

namespace Movra {
namespace World {
namespace Testing {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file at `path` with `bytes`.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_FILES_H_
