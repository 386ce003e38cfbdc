// World files: saving and loading 1,000,000 nodes of the benchmark model
// against the limit, on a connection set up as the library sets up its own
// for the operation: for the save (rollback journal, synchronous FULL, the
// same cache) a raw SQLite loop that inserts the same captured states with
// one prepared statement in one transaction; for the load (SQLite's default
// cache, the file treated as data) a raw loop over the same rows, the world
// file's own, that reads every column the load reads (and, beside it, the
// loop over a table of the states alone). The growth of a load, a
// lazy opening and a save per object from 1,000 to 1,000,000 nodes. And the
// lazy opening of 10,000,000 nodes, run by MovraWorldLazyOpen in a process
// of its own so that its peak RSS is its own.
//
// The benchmarks register themselves and run one iteration per repetition:
// each one is a whole save or load. Times are wall-clock (the saves wait for
// the disk); summarize.py reads them as real time.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <World/Store/Store.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Model.h"
#include "World/Store/SqliteFile.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

constexpr int kStoreObjects = 1000000;
constexpr int kLazyObjects = 10000000;
constexpr int kStoreRepetitions = 3;

// Files go next to the benchmark binary unless MOVRA_BENCH_STORE_DIR says
// otherwise.
std::string StoreDir() {
  const char* dir = std::getenv("MOVRA_BENCH_STORE_DIR");
  return dir != nullptr ? dir : MOVRA_WORLD_BENCH_STORE_DIR;
}

void Remove(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
}

void Fail(benchmark::State& state, const std::string& what) {
  state.SkipWithError(what.c_str());
}

// Node k of a composition tree of fan-out 4, every attribute set.
std::unique_ptr<TWorld> NodeWorld(int count) {
  std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
  for (int k = 1; k <= count; ++k) {
    auto* node = static_cast<TNode*>(world->CreateObject(kNodeClassID));
    node->x = static_cast<float>(k);
    node->y = static_cast<float>(k) / 2;
    node->z = -static_cast<float>(k);
    node->scale = 1 + k % 7;
    std::snprintf(node->name, sizeof node->name, "node %d", k);
    node->flags = k;
    node->layer = static_cast<short>(k % 16);
    node->visible = static_cast<char>(k % 2);
    node->serial = k * 3;
    node->created.tm_year = 100 + k % 30;
    node->created.tm_mday = 1 + k % 28;
    if (k > 1) world->GetObjectByID((k - 2) / 4 + 1)->Relate(kChildren, k);
  }
  return world;
}

std::vector<std::string> Capture(const TWorld& world) {
  std::vector<std::string> states;
  states.reserve(world.GetObjectCount());
  for (const auto& entry : world.GetAllObjects()) {
    states.emplace_back();
    TObjectState::Capture(*entry.second, states.back());
  }
  return states;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The connection as the library sets it up for a save.
sqlite3* OpenLimit(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      !Exec(db,
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
            "PRAGMA cache_size = -65536")) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool LimitInsert(const std::string& path,
                 const std::vector<std::string>& states) {
  Remove(path);
  sqlite3* db = OpenLimit(path);
  if (db == nullptr) return false;
  bool ok = Exec(db,
                 "BEGIN IMMEDIATE; CREATE TABLE objects(id INTEGER PRIMARY "
                 "KEY, state BLOB)");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO objects VALUES (?1, ?2)", -1,
                                &insert, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; ok && i < states.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_blob(insert, 2, states[i].data(),
                      static_cast<int>(states[i].size()), SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The connection as the library sets it up for a load.
sqlite3* OpenLimitForLoad(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(
          path.c_str(), &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
          nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  Store::TreatFileAsData(db, 250);
  return db;
}

// Selects every row of a world file and reads each column, as the load
// reads them; returns what it read, summed.
std::size_t LimitSelectRows(const std::string& path) {
  sqlite3* db = OpenLimitForLoad(path);
  if (db == nullptr) return 0;
  std::size_t sum = 0;
  sqlite3_stmt* select = nullptr;
  if (Exec(db, "BEGIN") &&
      sqlite3_prepare_v2(db,
                         "SELECT id, class_id, forgotten, state FROM objects "
                         "ORDER BY id",
                         -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* state =
          static_cast<const unsigned char*>(sqlite3_column_blob(select, 3));
      const int size = sqlite3_column_bytes(select, 3);
      sum += static_cast<std::size_t>(size) + state[size - 1] +
             static_cast<std::size_t>(sqlite3_column_int64(select, 0) +
                                      sqlite3_column_int64(select, 1) +
                                      sqlite3_column_int64(select, 2));
    }
  }
  sqlite3_finalize(select);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return sum;
}

// Selects every row and reads its state; returns the bytes read.
std::size_t LimitSelect(const std::string& path) {
  sqlite3* db = OpenLimitForLoad(path);
  if (db == nullptr) return 0;
  std::size_t bytes = 0;
  sqlite3_stmt* select = nullptr;
  if (Exec(db, "BEGIN") &&
      sqlite3_prepare_v2(db, "SELECT id, state FROM objects ORDER BY id", -1,
                         &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* state =
          static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
      const int size = sqlite3_column_bytes(select, 1);
      bytes += static_cast<std::size_t>(size) + state[size - 1] +
               static_cast<std::size_t>(sqlite3_column_int64(select, 0) & 1);
    }
  }
  sqlite3_finalize(select);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return bytes;
}

void SaveLibrary(benchmark::State& state) {
  std::unique_ptr<TWorld> world = NodeWorld(kStoreObjects);
  const std::string path = StoreDir() + "/store-save.world";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    state.ResumeTiming();
    try {
      TWorldFile::Save(*world, path);
    } catch (const TWorldFileError& error) {
      Fail(state, error.what());
    }
  }
  state.SetItemsProcessed(state.iterations() * kStoreObjects);
}

void SaveLimit(benchmark::State& state) {
  const std::vector<std::string> states = Capture(*NodeWorld(kStoreObjects));
  const std::string path = StoreDir() + "/store-limit.sqlite";
  for (auto _ : state) {
    if (!LimitInsert(path, states)) Fail(state, "the limit's insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kStoreObjects);
}

// The world file of `count` nodes that the loads and the lazy openings read,
// written once per process.
const std::string& NodeFile(benchmark::State& state, int count) {
  static std::map<int, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  const std::string path =
      StoreDir() + "/store-load-" + std::to_string(count) + ".world";
  Remove(path);
  try {
    TWorldFile::Save(*NodeWorld(count), path);
  } catch (const TWorldFileError& error) {
    Fail(state, error.what());
  }
  return made.emplace(count, path).first->second;
}

void LoadLibrary(benchmark::State& state) {
  const std::string& path = NodeFile(state, kStoreObjects);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
    state.ResumeTiming();
    try {
      TWorldFile::Load(*world, path);
    } catch (const TWorldFileError& error) {
      Fail(state, error.what());
    }
    state.PauseTiming();
    if (world->GetObjectCount() != kStoreObjects) Fail(state, "lost objects");
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStoreObjects);
}

void LoadLimit(benchmark::State& state) {
  const std::string& path = NodeFile(state, kStoreObjects);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LimitSelectRows(path));
  }
  state.SetItemsProcessed(state.iterations() * kStoreObjects);
}

void LoadLimitStates(benchmark::State& state) {
  const std::string path = StoreDir() + "/store-limit-load.sqlite";
  if (!LimitInsert(path, Capture(*NodeWorld(kStoreObjects)))) {
    Fail(state, "the limit's insert failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(LimitSelect(path));
  }
  state.SetItemsProcessed(state.iterations() * kStoreObjects);
}

// Growth: a whole load, lazy opening or save of `count` nodes per
// iteration; the summary divides by the count.
void GrowthLoad(benchmark::State& state, int count) {
  const std::string& path = NodeFile(state, count);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
    state.ResumeTiming();
    try {
      TWorldFile::Load(*world, path);
    } catch (const TWorldFileError& error) {
      Fail(state, error.what());
    }
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void GrowthLazyOpen(benchmark::State& state, int count) {
  const std::string& path = NodeFile(state, count);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
    state.ResumeTiming();
    try {
      TLazyWorldFile file(*world, path);
      state.PauseTiming();
    } catch (const TWorldFileError& error) {
      Fail(state, error.what());
      state.PauseTiming();
    }
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void GrowthSave(benchmark::State& state, int count) {
  std::unique_ptr<TWorld> world = NodeWorld(count);
  const std::string path =
      StoreDir() + "/store-save-" + std::to_string(count) + ".world";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    state.ResumeTiming();
    try {
      TWorldFile::Save(*world, path);
    } catch (const TWorldFileError& error) {
      Fail(state, error.what());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Runs MovraWorldLazyOpen with `arguments`; its standard output goes to
// `output`, its peak RSS to `peakRSS`. False when it failed.
bool RunLazyOpen(const std::vector<std::string>& arguments, std::string& output,
                 long& peakRSS) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::vector<char*> argv;
    static char program[] = MOVRA_WORLD_BENCH_LAZY_OPEN;
    argv.push_back(program);
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    _exit(127);
  }
  ::close(pipeEnds[1]);
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  struct rusage usage;
  if (::wait4(child, &status, 0, &usage) != child) return false;
  peakRSS = usage.ru_maxrss * 1024L;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lazy opening of kLazyObjects nodes, and then the recall of one of
// them, warm. The file is made once and kept between runs.
void LazyOpen(benchmark::State& state) {
  const std::string path =
      StoreDir() + "/store-lazy-" + std::to_string(kLazyObjects) + ".world";
  const std::string count = std::to_string(kLazyObjects);
  std::string output;
  long rss = 0;
  if (::access(path.c_str(), R_OK) != 0 &&
      !RunLazyOpen({"--make", path, count}, output, rss)) {
    Fail(state, "MovraWorldLazyOpen --make failed: " + output);
    return;
  }
  double openSeconds = 0, recallMicroseconds = 0;
  for (auto _ : state) {
    output.clear();
    if (!RunLazyOpen({"--open", path, count}, output, rss) ||
        std::sscanf(output.c_str(), "open_seconds=%lf recall_us=%lf",
                    &openSeconds, &recallMicroseconds) != 2) {
      // A file left by an older build: make it again once.
      output.clear();
      Remove(path);
      if (!RunLazyOpen({"--make", path, count}, output, rss)) {
        Fail(state, "MovraWorldLazyOpen failed: " + output);
        break;
      }
      continue;
    }
    state.SetIterationTime(openSeconds);
  }
  state.counters["lazy_open_rss_bytes"] = static_cast<double>(rss);
  state.counters["lazy_recall_us"] = recallMicroseconds;
}

const bool registered = [] {
  const std::string save = "store_save/" + std::to_string(kStoreObjects);
  const std::string load = "store_load/" + std::to_string(kStoreObjects);
  for (const auto& entry :
       {std::make_pair(save + "/library", SaveLibrary),
        std::make_pair(save + "/limit", SaveLimit),
        std::make_pair(load + "/library", LoadLibrary),
        std::make_pair(load + "/limit", LoadLimit),
        std::make_pair(load + "/limit_states", LoadLimitStates)}) {
    benchmark::RegisterBenchmark(entry.first.c_str(), entry.second)
        ->Iterations(1)
        ->Repetitions(kStoreRepetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Each repetition of a growth row takes about as long for every count:
  // as many iterations as make 1,000,000 objects.
  for (const auto& entry : {std::make_pair("load", GrowthLoad),
                            std::make_pair("lazy_open", GrowthLazyOpen),
                            std::make_pair("save", GrowthSave)}) {
    for (int count = 1000; count <= kStoreObjects; count *= 10) {
      benchmark::RegisterBenchmark(("store_growth/" + std::string(entry.first) +
                                    "/" + std::to_string(count))
                                       .c_str(),
                                   entry.second, count)
          ->Iterations(std::max(1, std::min(kStoreObjects / count, 100)))
          ->Repetitions(kStoreRepetitions)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark(
      ("store_lazy_open/" + std::to_string(kLazyObjects) + "/library").c_str(),
      LazyOpen)
      ->Iterations(1)
      ->Repetitions(kStoreRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace Bench
}  // namespace World
}  // namespace Movra
