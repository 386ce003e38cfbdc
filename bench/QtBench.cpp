// Qt 6 doing the same jobs: property writes through setProperty by name and
// QMetaProperty::write by a cached index, with 0, 1 and 4 connected slots;
// property reads; QObject creation and deletion; parent/child trees deleted
// from the root.
#include <QMetaProperty>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Barrier.h"
#include "Benchmarks.h"
#include "QtNode.h"

namespace Movra {
namespace World {
namespace Bench {

void QCounter::OnFloat(float) { ++count; }

namespace {

enum TQtPath { kSetProperty, kMetaWrite };

QMetaProperty PropertyX(const QNode& node) {
  const QMetaObject* meta = node.metaObject();
  return meta->property(meta->indexOfProperty("x"));
}

// The values are built once, outside the loop, so only the write is timed.
template <TQtPath Path>
void Write(benchmark::State& state, int slotCount, bool changing) {
  QNode node;
  std::vector<std::unique_ptr<QCounter>> counters;
  for (int k = 0; k < slotCount; ++k) {
    counters.emplace_back(new QCounter);
    QObject::connect(&node, &QNode::xChanged, counters.back().get(),
                     &QCounter::OnFloat);
  }
  const QMetaProperty property = PropertyX(node);
  const QVariant values[2] = {QVariant(1.0f), QVariant(changing ? 2.0f : 1.0f)};
  node.setX(1.0f);
  unsigned int i = 0;
  for (auto _ : state) {
    QNode* target = Opaque(&node);
    const QVariant& value = values[++i & 1];
    if constexpr (Path == kSetProperty) {
      target->setProperty("x", value);
    } else {
      property.write(target, value);
    }
  }
  long notified = 0;
  for (const auto& counter : counters) notified += counter->count;
  benchmark::DoNotOptimize(notified);
}

void ReadByName(benchmark::State& state) {
  QNode node;
  node.setX(3.0f);
  for (auto _ : state) {
    QVariant value = Opaque(&node)->property("x");
    Consume(value);
  }
}

void MetaRead(benchmark::State& state) {
  QNode node;
  node.setX(3.0f);
  const QMetaProperty property = PropertyX(node);
  for (auto _ : state) {
    QVariant value = property.read(Opaque(&node));
    Consume(value);
  }
}

void CreateDelete(benchmark::State& state) {
  std::vector<QNode*> nodes(kBatch);
  for (auto _ : state) {
    for (QNode*& node : nodes) node = Opaque(new QNode);
    benchmark::ClobberMemory();
    for (QNode* node : nodes) delete Opaque(node);
  }
  state.counters["items"] = kBatch;
}

QNode* BuildTree(std::vector<QNode*>& level, std::vector<QNode*>& next) {
  QNode* root = new QNode;
  level.assign(1, root);
  for (int depth = 0; depth < kTreeDepth; ++depth) {
    next.clear();
    for (QNode* owner : level) {
      for (int k = 0; k < kFanOut; ++k) next.push_back(new QNode(owner));
    }
    level.swap(next);
  }
  return root;
}

void TreeBuild(benchmark::State& state) {
  std::vector<QNode*> level, next;
  level.reserve(kTreeSize);
  next.reserve(kTreeSize);
  for (auto _ : state) {
    QNode* root = BuildTree(level, next);
    state.PauseTiming();
    delete root;
    state.ResumeTiming();
  }
  state.counters["items"] = kTreeSize;
}

void TreeDelete(benchmark::State& state) {
  std::vector<QNode*> level, next;
  level.reserve(kTreeSize);
  next.reserve(kTreeSize);
  for (auto _ : state) {
    state.PauseTiming();
    QNode* root = BuildTree(level, next);
    state.ResumeTiming();
    delete root;
  }
  state.counters["items"] = kTreeSize;
}

template <TQtPath Path>
void RegisterWrites(const char* pathName) {
  for (bool changing : {true, false}) {
    for (int count : kObserverCounts) {
      const std::string name =
          std::string(changing ? "write_changed" : "write_unchanged") +
          "/n:" + std::to_string(count) + "/" + pathName;
      benchmark::RegisterBenchmark(name.c_str(), Write<Path>, count, changing);
    }
  }
}

}  // namespace

void RegisterQtBenchmarks() {
  RegisterWrites<kSetProperty>("qt_setproperty");
  RegisterWrites<kMetaWrite>("qt_metawrite");
  benchmark::RegisterBenchmark("read/x/qt_property", ReadByName);
  benchmark::RegisterBenchmark("read/x/qt_metaread", MetaRead);
  benchmark::RegisterBenchmark("create_delete/1000/qt", CreateDelete);
  benchmark::RegisterBenchmark("tree_build/87381/qt", TreeBuild)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kTreeMinTime);
  benchmark::RegisterBenchmark("tree_delete/87381/qt", TreeDelete)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kTreeMinTime);
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
