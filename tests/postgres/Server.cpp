#include "Server.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "common/Process.h"

namespace Movra {
namespace World {
namespace Testing {

namespace {

bool IsProgram(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

bool HoldsServer(const std::string& bin) {
  return IsProgram(bin + "/initdb") && IsProgram(bin + "/pg_ctl") &&
         IsProgram(bin + "/postgres");
}

// The directory of the server's programs, or empty.
std::string FindBin() {
  if (const char* given = std::getenv("MOVRA_WORLD_POSTGRES_BIN")) {
    return HoldsServer(given) ? given : std::string();
  }
  std::vector<int> versions;
  if (DIR* dir = ::opendir("/usr/lib/postgresql")) {
    while (dirent* entry = ::readdir(dir)) {
      const int version = std::atoi(entry->d_name);
      if (version > 0) versions.push_back(version);
    }
    ::closedir(dir);
  }
  std::sort(versions.rbegin(), versions.rend());
  for (int version : versions) {
    const std::string bin =
        "/usr/lib/postgresql/" + std::to_string(version) + "/bin";
    if (HoldsServer(bin)) return bin;
  }
  const std::string initdb = FindInPath("initdb");
  if (!initdb.empty()) {
    const std::string bin = initdb.substr(0, initdb.rfind('/'));
    if (HoldsServer(bin)) return bin;
  }
  return std::string();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// ----------------------------------------------------------------- TCluster

TCluster::TCluster(bool syncing) : durable(syncing) {
  bin = FindBin();
  if (bin.empty()) {
    whyNot =
        "no PostgreSQL server programs (initdb, pg_ctl, postgres) were found: "
        "apt-get install postgresql, or set MOVRA_WORLD_POSTGRES to a "
        "server's connection string";
    return;
  }
  struct passwd* postgres = nullptr;
  if (::geteuid() == 0) {
    postgres = ::getpwnam("postgres");
    if (postgres == nullptr) {
      whyNot =
          "running as root, and there is no postgres user to run the server "
          "as (the server refuses to run as root)";
      return;
    }
    asPostgres = true;
  }
  char pattern[] = "/tmp/movraworld-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    whyNot = "cannot make a temporary directory for the cluster";
    return;
  }
  directory = pattern;
  if (asPostgres &&
      ::chown(directory.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
    whyNot = "cannot give the cluster's directory to the postgres user";
    return;
  }
  if (!Run("initdb", "initdb",
           "-D " + directory +
               "/data --auth-local=trust --auth-host=reject -U postgres "
               "-E UTF8 --locale=C --no-sync")) {
    return;
  }
  connection = "host=" + directory + " port=5432 dbname=postgres user=postgres";
  up = Start();
}

TCluster::TCluster(const std::string& existing)
    : up(true), bin(FindBin()), directory(existing) {
  asPostgres = ::geteuid() == 0;
}

TCluster::~TCluster() {
  if (released) return;
  if (up) Stop();
  if (!directory.empty()) RunProgram({"rm", "-rf", directory});
}

bool TCluster::Run(const std::string& what, const std::string& program,
                   const std::string& arguments) {
  std::vector<std::string> command;
  if (asPostgres) command = {"runuser", "-u", "postgres", "--"};
  command.push_back(bin + "/" + program);
  // The arguments are this file's own, split at spaces, but for the
  // server's options, which pg_ctl takes as one.
  std::size_t at = 0;
  while (at < arguments.size()) {
    if (arguments.compare(at, 3, "-o ") == 0) {
      command.push_back("-o");
      command.push_back(arguments.substr(at + 3));
      break;
    }
    std::size_t end = arguments.find(' ', at);
    if (end == std::string::npos) end = arguments.size();
    command.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  const TRunResult result = RunProgram(command);
  if (result.status == 0) return true;
  whyNot = what + " failed (status " + std::to_string(result.status) +
           "): " + Trimmed(result.err.empty() ? result.out : result.err);
  return false;
}

bool TCluster::Start() {
  // Only the socket in the cluster's own directory: no TCP port at all.
  up = Run("pg_ctl start", "pg_ctl",
           "start -D " + directory + "/data -l " + directory +
               "/log -w -t 60 -o -c listen_addresses='' -k " + directory +
               " -p 5432" + (durable ? "" : " -c fsync=off"));
  return up;
}

bool TCluster::Stop() {
  const bool stopped =
      Run("pg_ctl stop", "pg_ctl", "-D " + directory + "/data -m fast -w stop");
  if (stopped) up = false;
  return stopped;
}

// -------------------------------------------------------------- TTestServer

const TTestServer& TTestServer::Get() {
  static const TTestServer server;
  return server;
}

TTestServer::TTestServer() {
  if (const char* given = std::getenv("MOVRA_WORLD_POSTGRES")) {
    if (given[0] != '\0') {
      connection = given;
      return;
    }
  }
  if (const char* state = std::getenv("MOVRA_WORLD_POSTGRES_STATE")) {
    std::ifstream in(state);
    std::string kind, rest;
    if (in >> kind && std::getline(in >> std::ws, rest)) {
      if (kind == "connection") {
        connection = rest;
      } else {
        whyNot = rest;
      }
      return;
    }
  }
  // Started on first use, stopped when the program ends.
  static std::unique_ptr<TCluster> own(new TCluster);
  if (own->IsUp()) {
    connection = own->GetConnection();
  } else {
    whyNot = own->GetWhyNot();
  }
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra
