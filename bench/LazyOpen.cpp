// MovraWorldLazyOpen: the lazy opening of a large world file, in a process
// of its own so that its peak RSS is the opening's (StoreBench.cpp runs it).
//
//   MovraWorldLazyOpen --make FILE COUNT   writes a world of COUNT nodes
//   MovraWorldLazyOpen --open FILE COUNT   opens it lazily and prints
//       open_seconds=<s> recall_us=<us> rss_after_open_bytes=<n>
//
// The recall is measured warm: 100,000 nodes spread over the file are
// recalled and forgotten once, then recalled again under the clock.
#include <sys/resource.h>
#include <unistd.h>

#include <World/Store/Store.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Model.h"
#include "NodeFile.h"

using namespace Movra::World;
using namespace Movra::World::Bench;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
  return std::chrono::duration<double>(TClock::now() - since).count();
}

long PeakRSS() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

int Make(const std::string& path, unsigned int count) {
  MakeNodeFile(path, count);
  std::printf("made %u\n", count);
  return 0;
}

int Open(const std::string& path, unsigned int count) {
  std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
  const TClock::time_point start = TClock::now();
  TLazyWorldFile file(*world, path);
  const double openSeconds = Seconds(start);
  const long rssAfterOpen = PeakRSS();
  if (world->GetForgottenObjects().size() != count ||
      world->GetObjectCount() != 0) {
    std::fprintf(stderr, "%s: %zu objects, not %u\n", path.c_str(),
                 world->GetForgottenObjects().size(), count);
    return 3;
  }
  // A file made with another version of the benchmark model opens by the
  // rules for versions, which is not what this measures: the caller makes
  // it again.
  if (!file.GetReport().classes.empty()) {
    std::fprintf(stderr, "%s: made with another model: %s\n", path.c_str(),
                 file.GetReport().ToString().c_str());
    return 5;
  }
  const unsigned int sample = 100000;
  const unsigned int stride = count / sample;
  std::vector<unsigned int> ids;
  for (unsigned int k = 0; k < sample; ++k) ids.push_back(1 + k * stride);
  for (unsigned int id : ids) world->RecallObject(id);
  for (unsigned int id : ids) world->ForgetObject(id);
  const TClock::time_point recall = TClock::now();
  for (unsigned int id : ids) {
    if (world->RecallObject(id) == nullptr) return 4;
  }
  const double recallSeconds = Seconds(recall);
  for (unsigned int id : ids) world->ForgetObject(id);
  std::printf("open_seconds=%.6f recall_us=%.4f rss_after_open_bytes=%ld\n",
              openSeconds, recallSeconds * 1e6 / sample, rssAfterOpen);
  std::fflush(stdout);
  // Tearing down ten million records measures nothing.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s --make|--open FILE COUNT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const auto count = static_cast<unsigned int>(std::strtoul(argv[3], 0, 10));
  try {
    if (mode == "--make") return Make(argv[2], count);
    if (mode == "--open") return Open(argv[2], count);
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
