// Starts the PostgreSQL cluster of a whole test run and stops it again: run
// by ctest as the fixture of the tests of the worlds on a server, so that
// they share one cluster rather than start one each.
//
//   MovraWorldTestServer start <state file>
//   MovraWorldTestServer stop <state file>
//
// start writes "connection <string>" and "directory <dir>" into the state
// file, or "none <why>" when no cluster can be started (the tests then skip
// with that message); with MOVRA_WORLD_POSTGRES set it starts nothing, and
// the tests use that server. stop stops the cluster and removes it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "Server.h"

using Movra::World::Testing::TCluster;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: MovraWorldTestServer start|stop <state file>\n";
    return 2;
  }
  const std::string command = argv[1];
  const std::string state = argv[2];
  if (command == "start") {
    std::remove(state.c_str());
    const char* given = std::getenv("MOVRA_WORLD_POSTGRES");
    if (given != nullptr && given[0] != '\0') return 0;
    TCluster cluster;
    std::ofstream out(state);
    if (!cluster.IsUp()) {
      out << "none " << cluster.GetWhyNot() << "\n";
      std::cout << "no PostgreSQL cluster for the tests: "
                << cluster.GetWhyNot() << "\n";
      return 0;
    }
    out << "connection " << cluster.GetConnection() << "\n"
        << "directory " << cluster.GetDirectory() << "\n";
    cluster.Release();
    std::cout << "PostgreSQL cluster for the tests: " << cluster.GetConnection()
              << "\n";
    return 0;
  }
  if (command == "stop") {
    std::ifstream in(state);
    std::string kind, rest, directory;
    while (in >> kind && std::getline(in >> std::ws, rest)) {
      if (kind == "directory") directory = rest;
    }
    in.close();
    std::remove(state.c_str());
    if (!directory.empty()) {
      TCluster cluster(directory);
    }
    return 0;
  }
  std::cerr << "unknown command: " << command << "\n";
  return 2;
}
