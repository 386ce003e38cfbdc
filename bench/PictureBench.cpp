// Pictures: what a picture of one object's neighbourhood costs against the
// picture of the whole world it is cut from.
//
// - picture_world_*: TPicture of a live world of N nodes (a composition tree
//   of fan-out 4, N = 10^3 ... 10^6), the neighbourhood of one node at depth
//   1 (its parent and its four children) against the whole picture.
// - picture_file_*: `movraworld dot` on a world file of 1,000,000 such
//   nodes, run by MovraWorldPeak in a process of its own for its wall-clock
//   time and peak RSS: `--root X --depth 1` against the whole picture. The file
//   is made once and kept next to the benchmark binary.
//
// summarize.py prints them in a block of their own, with their ratios.
#include <sys/wait.h>
#include <unistd.h>

#include <World/MovraWorld.h>
#include <World/Picture.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef MOVRA_WORLD_BENCH_INSPECTOR
#include <World/Store/Store.h>
#endif

#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

// A composition tree of `count` nodes of fan-out 4: node k's children are
// 4k - 2 ... 4k + 1.
std::unique_ptr<TWorld> TreeWorld(unsigned int count) {
  std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
  for (unsigned int k = 1; k <= count; ++k) {
    auto* node = static_cast<TNode*>(world->CreateObject(kNodeClassID));
    node->x = static_cast<float>(k);
    std::snprintf(node->name, sizeof node->name, "node %u", k);
    if (k > 1) world->GetObjectByID((k - 2) / 4 + 1)->Relate(kChildren, k);
  }
  return world;
}

// A node with a parent and four children in a tree of `count` nodes.
unsigned int InnerNode(unsigned int count) { return count / 8 + 1; }

TPictureOptions Shown() {
  TPictureOptions options;
  options.attributeNames = {"name"};
  return options;
}

void WorldNeighbourhood(benchmark::State& state) {
  const auto count = static_cast<unsigned int>(state.range(0));
  const std::unique_ptr<TWorld> world = TreeWorld(count);
  TPictureOptions options = Shown();
  options.filter.rootID = InnerNode(count);
  options.filter.depth = 1;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const TPicture picture(*world, options);
    nodes = picture.GetNodes().size();
    benchmark::DoNotOptimize(nodes);
  }
  if (nodes != 6) {
    state.SkipWithError(
        ("the neighbourhood has " + std::to_string(nodes) + " nodes, not 6")
            .c_str());
  }
}

void WorldWhole(benchmark::State& state) {
  const auto count = static_cast<unsigned int>(state.range(0));
  const std::unique_ptr<TWorld> world = TreeWorld(count);
  const TPictureOptions options = Shown();
  for (auto _ : state) {
    const TPicture picture(*world, options);
    benchmark::DoNotOptimize(picture.GetNodes().size());
  }
}

#ifdef MOVRA_WORLD_BENCH_INSPECTOR

constexpr unsigned int kFileObjects = 1000000;

// Files go next to the benchmark binary unless MOVRA_BENCH_STORE_DIR says
// otherwise.
std::string FilePath() {
  const char* dir = std::getenv("MOVRA_BENCH_STORE_DIR");
  return std::string(dir != nullptr ? dir : MOVRA_WORLD_BENCH_STORE_DIR) +
         "/picture-" + std::to_string(kFileObjects) + ".world";
}

// Runs movraworld with `arguments` through MovraWorldPeak, its output thrown
// away; its wall-clock time and peak RSS. False when it did not exit with 0.
bool RunInspector(const std::vector<std::string>& arguments, double& seconds,
                  long& peakRSS) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::vector<char*> argv;
    static char launcher[] = MOVRA_WORLD_BENCH_PEAK;
    static char program[] = MOVRA_WORLD_BENCH_INSPECTOR;
    argv.push_back(launcher);
    argv.push_back(program);
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(launcher, argv.data());
    _exit(127);
  }
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(output.c_str(), "seconds=%lf rss_bytes=%ld", &seconds,
                     &peakRSS) == 2;
}

// The file of kFileObjects nodes, made when it is not there.
bool MakeFile(benchmark::State& state) {
  const std::string path = FilePath();
  if (::access(path.c_str(), R_OK) == 0) return true;
  try {
    TWorldFile::Save(*TreeWorld(kFileObjects), path);
  } catch (const TWorldFileError& error) {
    state.SkipWithError(error.what());
    return false;
  }
  return true;
}

void RunFilePicture(benchmark::State& state,
                    const std::vector<std::string>& options) {
  if (!MakeFile(state)) return;
  std::vector<std::string> arguments{"dot", FilePath(), "-a", "name"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  double seconds = 0;
  long rss = 0;
  for (auto _ : state) {
    if (!RunInspector(arguments, seconds, rss)) {
      state.SkipWithError("movraworld dot failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss"] = static_cast<double>(rss);
}

void FileNeighbourhood(benchmark::State& state) {
  RunFilePicture(state, {"--root", std::to_string(InnerNode(kFileObjects)),
                         "--depth", "1"});
}

void FileWhole(benchmark::State& state) { RunFilePicture(state, {}); }

#endif

const bool registered = [] {
  for (const int count : {1000, 10000, 100000, 1000000}) {
    benchmark::RegisterBenchmark("picture_world_root_depth1",
                                 WorldNeighbourhood)
        ->Arg(count)
        ->Repetitions(3)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("picture_world_whole", WorldWhole)
        ->Arg(count)
        ->Repetitions(3)
        ->Unit(benchmark::kMicrosecond);
  }
#ifdef MOVRA_WORLD_BENCH_INSPECTOR
  const std::string size = "/" + std::to_string(kFileObjects);
  benchmark::RegisterBenchmark(("picture_file_root_depth1" + size).c_str(),
                               FileNeighbourhood)
      ->Iterations(1)
      ->Repetitions(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("picture_file_whole" + size).c_str(), FileWhole)
      ->Iterations(1)
      ->Repetitions(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
#endif
  return true;
}();

}  // namespace

}  // namespace Bench
}  // namespace World
}  // namespace Movra
