// MovraWorldServerBench: the worlds on a PostgreSQL server against the same
// work on a world file, in one run, on a server on this machine (the one
// MOVRA_WORLD_POSTGRES names, or a cluster of its own that syncs its writes
// to the disk, reached through a Unix socket). bench/run.sh runs it after
// the other benchmarks; it prints its own table.
//
//   MovraWorldServerBench [objects]     (default 1,000,000)
//
// What it measures, each against its baseline in the same run:
// - the import of a world file of `objects` nodes into the server, and the
//   export back into a file (rows per second);
// - a lazy opening of that world, ready to read: on the server and on the
//   file (the median of 3);
// - recalls of objects spread over the world, one round trip each: the
//   latency's p50, p95 and p99 on the server and on the file;
// - a save of 10,000 changed objects (the rows a save commits per second),
//   server and file;
// - a cascade through 1,000 forgotten parts: with each part fetched by its
//   own recall, and with the parts fetched ahead with their whole
//   (prefetchLinks).
// The machine is shared with other work: rely on the ratios.
#include <unistd.h>

#include <World/Postgres/Postgres.h>
#include <World/Store/Store.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Model.h"
#include "NodeFile.h"
#include "Server.h"

using namespace Movra::World;
using namespace Movra::World::Bench;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
  return std::chrono::duration<double>(TClock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(
      values.size() - 1, static_cast<std::size_t>(p * values.size() / 100));
  return values[at];
}

// Objects spread over 1..count, the same for both stores.
std::vector<unsigned int> Spread(unsigned int count, unsigned int sample) {
  std::mt19937 random(7);
  std::uniform_int_distribution<unsigned int> pick(1, count);
  std::vector<unsigned int> ids;
  for (unsigned int k = 0; k < sample; ++k) ids.push_back(pick(random));
  return ids;
}

// Recall latencies of `ids` in microseconds, each object forgotten again.
std::vector<double> Recalls(TWorld& world,
                            const std::vector<unsigned int>& ids) {
  std::vector<double> micros;
  micros.reserve(ids.size());
  for (unsigned int id : ids) {
    const TClock::time_point start = TClock::now();
    TObject* object = world.RecallObject(id);
    micros.push_back(Seconds(start) * 1e6);
    if (object == nullptr) std::abort();
    world.ForgetObject(id);
  }
  return micros;
}

// Changes `ids` (recall, write, forget) and saves; returns the save's
// seconds.
template <class TBinding>
double SaveChanged(TWorld& world, TBinding& binding,
                   const std::vector<unsigned int>& ids, int round) {
  for (unsigned int id : ids) {
    auto* node = static_cast<TNode*>(world.RecallObject(id));
    node->WriteInt(kFlags, -round * 1000000 - static_cast<int>(id));
    world.ForgetObject(id);
  }
  const TClock::time_point start = TClock::now();
  binding.Save();
  return Seconds(start);
}

// A whole with parts, for the cascade.
class TPiece : public TObject {
 public:
  TPiece(TWorld& home, unsigned int objectID, const TClass& pieceClass)
      : TObject(home, objectID), cls(pieceClass) {}
  const TClass& GetClass() const override { return cls; }
  int value = 0;

 private:
  const TClass& cls;
};

class TPieceClass : public TClass {
 public:
  TPieceClass(unsigned int classID, const char* className, bool whole)
      : TClass(classID, className) {
    AddAttribute(1, "value", TIntType::GetSingleton(), &TPiece::value);
    if (whole) {
      AddRelation(1, "parts", TRelation::Many, TRelation::Composition);
    } else {
      AddBackRelation(1, "whole", TRelation::One, TRelation::Composition);
    }
  }
  TObject* InstantiateObject(TWorld& home,
                             unsigned int objectID) const override {
    return new TPiece(home, objectID, *this);
  }
};

class TPieceMeta : public TMetaWorldOf<TWorld> {
 public:
  TPieceMeta() {
    AddClass(whole);
    AddClass(part);
  }
  TPieceClass whole{1, "Whole", true};
  TPieceClass part{2, "Part", false};
};

// Seconds to delete a whole whose `parts` parts are all forgotten, on a
// lazy binding with `prefetch` links fetched ahead.
double Cascade(const std::string& connection, TWorldDatabaseOptions options,
               unsigned int parts, std::size_t prefetch) {
  TPieceMeta meta;
  {
    std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
    TObject* whole = world->CreateObject(1);
    for (unsigned int k = 0; k < parts; ++k) {
      whole->Relate(1, world->CreateObject(2)->GetID());
    }
    TWorldDatabase::Save(*world, connection, options);
  }
  options.prefetchLinks = prefetch;
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(1));
  TLazyWorldDatabase bound(*world, connection, options);
  const TClock::time_point start = TClock::now();
  world->RecallObject(1);
  world->DeleteObject(1);
  const double seconds = Seconds(start);
  if (world->GetForgottenObjects().size() != 0) std::abort();
  return seconds;
}

std::string Grouped(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

int Run(const std::string& connection, const std::string& description,
        unsigned int count) {
  char pattern[] = "/tmp/movra-server-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string file = dir + "/nodes.world";
  const std::string back = dir + "/back.world";
  TWorldDatabaseOptions options;
  options.schema = "movraworld_bench_" + std::to_string(::getpid());
  options.lockWaitMs = 5000;

  std::printf("\nWorlds on a server: %s\n", description.c_str());
  std::printf("%s nodes; the machine is shared, compare within a row\n\n",
              Grouped(count).c_str());
  MakeNodeFile(file, count);

  TClock::time_point start = TClock::now();
  TWorldDatabase::Import(file, connection, options);
  const double import = Seconds(start);
  start = TClock::now();
  TWorldDatabase::Export(connection, back, options);
  const double exported = Seconds(start);
  std::printf("%-34s %10.2f s  %12s rows/s\n", "import, file to server", import,
              Grouped(count / import).c_str());
  std::printf("%-34s %10.2f s  %12s rows/s\n", "export, server to file",
              exported, Grouped(count / exported).c_str());

  std::vector<double> serverOpen, fileOpen;
  for (int round = 0; round < 3; ++round) {
    {
      std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
      start = TClock::now();
      TLazyWorldDatabase bound(*world, connection, options);
      serverOpen.push_back(Seconds(start));
    }
    {
      std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
      start = TClock::now();
      TLazyWorldFile bound(*world, file);
      fileOpen.push_back(Seconds(start));
    }
  }
  const double open = Median(serverOpen);
  std::printf("%-34s %10.2f s  (file: %.2f s, %.1fx)  target <= 5 s: %s\n",
              "lazy opening, ready to read", open, Median(fileOpen),
              open / Median(fileOpen), open <= 5 ? "met" : "NOT MET");

  const std::vector<unsigned int> sample = Spread(count, 5000);
  std::unique_ptr<TWorld> serverWorld(NodeMetaWorld().InstantiateWorld(1));
  TLazyWorldDatabase server(*serverWorld, connection, options);
  std::unique_ptr<TWorld> fileWorld(NodeMetaWorld().InstantiateWorld(1));
  TLazyWorldFile local(*fileWorld, file);
  const std::vector<double> serverRecalls = Recalls(*serverWorld, sample);
  const std::vector<double> fileRecalls = Recalls(*fileWorld, sample);
  std::printf("%-34s p50 %7.1f  p95 %7.1f  p99 %7.1f us\n",
              "recall, server (a round trip)", Percentile(serverRecalls, 50),
              Percentile(serverRecalls, 95), Percentile(serverRecalls, 99));
  std::printf("%-34s p50 %7.1f  p95 %7.1f  p99 %7.1f us\n", "recall, file",
              Percentile(fileRecalls, 50), Percentile(fileRecalls, 95),
              Percentile(fileRecalls, 99));

  const unsigned int changed = std::min(10000u, count);
  std::vector<unsigned int> ids;
  for (unsigned int k = 0; k < changed; ++k) {
    ids.push_back(1 +
                  static_cast<unsigned int>(static_cast<unsigned long long>(k) *
                                            count / changed));
  }
  std::vector<double> serverSaves, fileSaves;
  for (int round = 1; round <= 3; ++round) {
    serverSaves.push_back(SaveChanged(*serverWorld, server, ids, round));
    fileSaves.push_back(SaveChanged(*fileWorld, local, ids, round));
  }
  const double save = Median(serverSaves);
  std::printf("%-34s %10.3f s  %12s rows/s  (file: %.3f s, %s rows/s)\n",
              ("save of " + Grouped(changed) + " changed objects").c_str(),
              save, Grouped(changed / save).c_str(), Median(fileSaves),
              Grouped(changed / Median(fileSaves)).c_str());

  TWorldDatabaseOptions pieces = options;
  pieces.schema += "_cascade";
  std::vector<double> each, ahead;
  for (int round = 0; round < 3; ++round) {
    each.push_back(Cascade(connection, pieces, 1000, 0));
    ahead.push_back(Cascade(connection, pieces, 1000, 1000));
  }
  std::printf("%-34s %10.1f ms  (fetched ahead: %.1f ms, %.1fx faster)\n",
              "cascade, 1,000 forgotten parts", Median(each) * 1e3,
              Median(ahead) * 1e3, Median(each) / Median(ahead));

  TWorldDatabase::Drop(connection, pieces);
  serverWorld.reset();
  fileWorld.reset();
  const std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned int count =
      argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 10))
               : 1000000u;
  std::string connection;
  std::string description;
  std::unique_ptr<Movra::World::Testing::TCluster> cluster;
  if (const char* given = std::getenv("MOVRA_WORLD_POSTGRES")) {
    connection = given;
    description = "the server of MOVRA_WORLD_POSTGRES";
  }
  if (connection.empty()) {
    cluster.reset(new Movra::World::Testing::TCluster(true));
    if (!cluster->IsUp()) {
      std::printf("\nWorlds on a server: skipped, no server: %s\n",
                  cluster->GetWhyNot().c_str());
      return 0;
    }
    connection = cluster->GetConnection();
    description =
        "a cluster of its own (Unix socket, fsync and synchronous commits on)";
  }
  TWorldDatabaseOptions options;
  options.schema = "movraworld_bench_" + std::to_string(::getpid());
  int status = 1;
  try {
    status = Run(connection, description, count);
    TWorldDatabase::Drop(connection, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MovraWorldServerBench: %s\n", error.what());
    status = 1;
  }
  return status;
}
