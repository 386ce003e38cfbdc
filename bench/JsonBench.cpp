// Worlds as JSON documents: the export and the import of 1,000,000 nodes of
// the benchmark model, each against the round trip of simdjson itself over
// the same bytes (each line parsed into its DOM and written out again, what
// the library does per line at the least), and movraworld's diff of two
// world files of 1,000,000 nodes that differ in 10. With rapidjson and
// nlohmann's json installed, the three JSON libraries of Debian parse and
// write the same document once each, the measurement the choice of simdjson
// rests on.
//
// The benchmarks register themselves and run one iteration per repetition,
// each a whole export, import or diff. Times are the process's CPU time
// (everything happens in memory or in the page cache), so that another
// process on the same CPU does not count; summarize.py reads them so.
#include <simdjson.h>
#include <unistd.h>

#include <World/Json/Diff.h>
#include <World/Json/Json.h>
#include <World/Store/Store.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef MOVRA_WORLD_BENCH_JSON_LIBRARIES
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>
#endif

#include "Model.h"
#include "inspector/TextFiles.h"
#include "World/Store/Rows.h"

namespace Movra {
namespace World {
namespace Bench {

namespace {

constexpr int kObjects = 1000000;
constexpr int kChanged = 10;
constexpr int kRepetitions = 3;

std::string Dir() {
  const char* dir = std::getenv("MOVRA_BENCH_STORE_DIR");
  return dir != nullptr ? dir : MOVRA_WORLD_BENCH_STORE_DIR;
}

// Node k of a composition tree of fan-out 4, every attribute set, and every
// tenth node linked to the next one.
std::unique_ptr<TWorld> NodeWorld(int count) {
  std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
  for (int k = 1; k <= count; ++k) {
    auto* node = static_cast<TNode*>(world->CreateObject(kNodeClassID));
    node->x = static_cast<float>(k) / 3;
    node->y = static_cast<float>(k) / 2;
    node->z = -static_cast<float>(k);
    node->scale = 1.0 / (1 + k % 7);
    std::snprintf(node->name, sizeof node->name, "node %d", k);
    node->flags = k;
    node->layer = static_cast<short>(k % 16);
    node->visible = static_cast<char>(k % 2);
    node->serial = k * 3;
    node->created.tm_year = 100 + k % 30;
    node->created.tm_mday = 1 + k % 28;
    if (k > 1) world->GetObjectByID((k - 2) / 4 + 1)->Relate(kChildren, k);
    if (k % 10 == 0 && k > 10) world->GetObjectByID(k - 10)->Relate(kLinks, k);
  }
  return world;
}

// The document of the node world, made once.
const std::string& Document() {
  static const std::string document = TWorldJson::Export(*NodeWorld(kObjects));
  return document;
}

// simdjson's round trip: every line parsed into the DOM and written again.
std::size_t SimdjsonRoundTrip(const std::string& document) {
  simdjson::dom::parser parser;
  std::string out;
  out.reserve(document.size() + 1024);
  std::string line;
  std::size_t at = 0;
  while (at < document.size()) {
    std::size_t end = document.find('\n', at);
    if (end == std::string::npos) end = document.size();
    line.assign(document, at, end - at);
    line.resize(end - at + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (parser.parse(line.data(), end - at, false).get(root) !=
        simdjson::SUCCESS) {
      return 0;
    }
    out += simdjson::minify(root);
    out += '\n';
    at = end + 1;
  }
  return out.size();
}

void Fail(benchmark::State& state, const std::string& what) {
  state.SkipWithError(what.c_str());
}

void ExportLibrary(benchmark::State& state) {
  std::unique_ptr<TWorld> world = NodeWorld(kObjects);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string document = TWorldJson::Export(*world);
    bytes = document.size();
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}

void RoundTrip(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    if (SimdjsonRoundTrip(document) == 0) {
      Fail(state, "simdjson refused the document");
    }
  }
}

void ImportLibrary(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TWorld> world(NodeMetaWorld().InstantiateWorld(1));
    state.ResumeTiming();
    try {
      TWorldJson::Import(*world, document.data(), document.size(), "bench");
    } catch (const TJsonError& error) {
      Fail(state, error.what());
    }
    state.PauseTiming();
    if (world->GetObjectCount() != kObjects) Fail(state, "lost objects");
    world.reset();
    state.ResumeTiming();
  }
}

// Two world files of kObjects nodes, the second with kChanged nodes
// changed, made once.
void DiffFiles(const std::string& a, const std::string& b) {
  static bool made = false;
  if (made) return;
  std::unique_ptr<TWorld> world = NodeWorld(kObjects);
  TWorldFile::Save(*world, a);
  for (int i = 0; i < kChanged; ++i) {
    const unsigned int id =
        1 + static_cast<unsigned int>(i) * (kObjects / kChanged);
    static_cast<TNode*>(world->GetObjectByID(id))->flags = -1;
  }
  TWorldFile::Save(*world, b);
  made = true;
}

void DiffLibrary(benchmark::State& state) {
  const std::string a = Dir() + "/json-diff-a.world";
  const std::string b = Dir() + "/json-diff-b.world";
  try {
    DiffFiles(a, b);
  } catch (const TWorldFileError& error) {
    Fail(state, error.what());
    return;
  }
  for (auto _ : state) {
    // What movraworld diff A B does.
    TWorldFileRows before(a);
    TWorldFileRows after(b);
    Inspector::TFileSource beforeSource(before);
    Inspector::TFileSource afterSource(after);
    std::ostringstream out;
    const std::size_t lines =
        TWorldDiff::Compare(beforeSource, afterSource, out);
    if (lines != kChanged)
      Fail(state, "the diff found " + std::to_string(lines));
  }
}

#ifdef MOVRA_WORLD_BENCH_JSON_LIBRARIES

// Counts what a SAX parser hands out, and keeps the texts' lengths.
struct TCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TCounter> {
  std::size_t values = 0;
  bool Default() {
    ++values;
    return true;
  }
  bool String(const char*, rapidjson::SizeType length, bool) {
    values += length;
    return true;
  }
  bool Key(const char*, rapidjson::SizeType length, bool) {
    values += length;
    return true;
  }
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    values += length;
    return true;
  }
};

template <class Line>
void ForEachLine(const std::string& document, const Line& line) {
  std::size_t at = 0;
  while (at < document.size()) {
    std::size_t end = document.find('\n', at);
    if (end == std::string::npos) end = document.size();
    line(document.data() + at, end - at);
    at = end + 1;
  }
}

void RapidjsonParse(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    rapidjson::Reader reader;
    TCounter counter;
    ForEachLine(document, [&](const char* data, std::size_t size) {
      rapidjson::MemoryStream stream(data, size);
      reader.Parse<rapidjson::kParseFullPrecisionFlag |
                   rapidjson::kParseValidateEncodingFlag>(stream, counter);
    });
    benchmark::DoNotOptimize(counter.values);
  }
}

void RapidjsonRoundTrip(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::StringBuffer out;
    ForEachLine(document, [&](const char* data, std::size_t size) {
      rapidjson::MemoryStream stream(data, size);
      rapidjson::Writer<rapidjson::StringBuffer> writer(out);
      reader.Parse<rapidjson::kParseFullPrecisionFlag |
                   rapidjson::kParseValidateEncodingFlag>(stream, writer);
      out.Put('\n');
    });
    benchmark::DoNotOptimize(out.GetSize());
  }
}

void NlohmannParse(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    std::size_t values = 0;
    ForEachLine(document, [&](const char* data, std::size_t size) {
      values += nlohmann::json::parse(data, data + size).size();
    });
    benchmark::DoNotOptimize(values);
  }
}

void NlohmannRoundTrip(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    std::string out;
    ForEachLine(document, [&](const char* data, std::size_t size) {
      out += nlohmann::json::parse(data, data + size).dump();
      out += '\n';
    });
    benchmark::DoNotOptimize(out.size());
  }
}

void SimdjsonParse(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    simdjson::dom::parser parser;
    std::string line;
    std::size_t values = 0;
    ForEachLine(document, [&](const char* data, std::size_t size) {
      line.assign(data, size);
      line.resize(size + simdjson::SIMDJSON_PADDING);
      simdjson::dom::element root;
      if (parser.parse(line.data(), size, false).get(root) ==
          simdjson::SUCCESS) {
        values += root.is_object();
      }
    });
    benchmark::DoNotOptimize(values);
  }
}

#endif

const bool registered = [] {
  const std::string n = std::to_string(kObjects);
  std::vector<std::pair<std::string, void (*)(benchmark::State&)>> all = {
      {"json_export/" + n + "/library", ExportLibrary},
      {"json_export/" + n + "/roundtrip", RoundTrip},
      {"json_import/" + n + "/library", ImportLibrary},
      {"json_diff/" + n + "/library", DiffLibrary},
#ifdef MOVRA_WORLD_BENCH_JSON_LIBRARIES
      {"json_libraries/" + n + "/simdjson_parse", SimdjsonParse},
      {"json_libraries/" + n + "/rapidjson_parse", RapidjsonParse},
      {"json_libraries/" + n + "/rapidjson_roundtrip", RapidjsonRoundTrip},
      {"json_libraries/" + n + "/nlohmann_parse", NlohmannParse},
      {"json_libraries/" + n + "/nlohmann_roundtrip", NlohmannRoundTrip},
#endif
  };
  for (const auto& entry : all) {
    benchmark::RegisterBenchmark(entry.first.c_str(), entry.second)
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace Bench
}  // namespace World
}  // namespace Movra
