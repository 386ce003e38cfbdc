// The PostgreSQL server the tests of the worlds on a server run against:
// the one the environment names, or a cluster of their own, started in a
// temporary directory with nothing but a Unix socket in it (no TCP port),
// trusted on that socket only, and removed when it is stopped. As root, the
// cluster runs as the system's postgres user (the server refuses to run as
// root). The environment:
//
//   MOVRA_WORLD_POSTGRES          a libpq connection string of a server that
//                                 is up (CI sets it): used as it is
//   MOVRA_WORLD_POSTGRES_STATE    a file in which a cluster started for the
//                                 whole test run (the ctest fixture, see
//                                 ServerMain.cpp) left its connection string
//   MOVRA_WORLD_POSTGRES_BIN      the directory of initdb, pg_ctl and
//                                 postgres (default: the highest version in
//                                 /usr/lib/postgresql, else initdb in PATH)
#ifndef TESTS_POSTGRES_SERVER_H_
#define TESTS_POSTGRES_SERVER_H_

#include <string>

namespace Movra {
namespace World {
namespace Testing {

// A cluster of the tests' own.
class TCluster {
 public:
  // Starts a new cluster in a new temporary directory; IsUp() tells whether
  // it came up, GetWhyNot() why not. A cluster for tests does not sync its
  // writes to the disk (a server that stops, even one killed, loses no
  // commit: only a machine that stops does); a `durable` one does, as a
  // server in use would, for benchmarks.
  explicit TCluster(bool durable = false);
  // Takes over a cluster that another process started in `directory`.
  explicit TCluster(const std::string& existing);
  // Stops it and removes its directory, unless released.
  ~TCluster();
  TCluster(const TCluster&) = delete;
  TCluster& operator=(const TCluster&) = delete;

  bool IsUp() const { return up; }
  const std::string& GetWhyNot() const { return whyNot; }
  const std::string& GetConnection() const { return connection; }
  const std::string& GetDirectory() const { return directory; }

  // Stops the server ("fast": clients are disconnected, nothing is lost),
  // starts it again. False, with GetWhyNot set, when pg_ctl fails.
  bool Stop();
  bool Start();
  // Leaves the cluster running when this object goes, for another process
  // to take over.
  void Release() { released = true; }

 private:
  bool Run(const std::string& what, const std::string& program,
           const std::string& arguments);

  bool up = false;
  std::string whyNot;
  std::string bin;
  std::string directory;
  std::string connection;
  bool asPostgres = false;
  bool released = false;
  bool durable = false;
};

// The server of this test program: the environment's, the test run's, or
// a cluster started on first use and stopped when the program ends.
class TTestServer {
 public:
  static const TTestServer& Get();

  bool IsUp() const { return !connection.empty(); }
  // Why there is no server, for a test that skips.
  const std::string& GetWhyNot() const { return whyNot; }
  const std::string& GetConnection() const { return connection; }

 private:
  TTestServer();
  std::string connection;
  std::string whyNot;
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_POSTGRES_SERVER_H_
