// The checks of the fuzz targets: a failed one prints what failed, with two
// numbers that locate it, and aborts, which libFuzzer reports as a finding.
#ifndef FUZZ_CHECK_H_
#define FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace MovraFuzz {

[[noreturn]] inline void Fail(const char* what, unsigned int a = 0,
                              unsigned int b = 0) {
  std::fprintf(stderr, "invariant violated: %s (%u, %u)\n", what, a, b);
  std::fflush(stderr);
  std::abort();
}

}  // namespace MovraFuzz

#define CHECK(cond)                        \
  do {                                     \
    if (!(cond)) ::MovraFuzz::Fail(#cond); \
  } while (0)
#define CHECKV(cond, a, b)                               \
  do {                                                   \
    if (!(cond)) {                                       \
      ::MovraFuzz::Fail(#cond, static_cast<unsigned>(a), \
                        static_cast<unsigned>(b));       \
    }                                                    \
  } while (0)

#endif  // FUZZ_CHECK_H_
