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
#include "Lifecycle.h"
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

// Qt's side of the lifecycle scenarios (Lifecycle.h): QObjects by pointer,
// trees by parent and child, deleted from the root. Qt has no forgetting.
class TQtSide {
 public:
  using THandle = QNode*;
  using TTreeNode = QNode;

  void Renew() {}
  QNode* Create() { return Opaque(new QNode); }
  void Delete(QNode* node) { delete Opaque(node); }

  QNode* NewRoot() { return Opaque(new QNode); }
  QNode* NewPart(QNode* owner) { return Opaque(new QNode(owner)); }
  void DeleteTree(QNode* root) { delete Opaque(root); }
};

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
  RegisterLifecycle<TQtSide, false>("qt");
}

}  // namespace Bench
}  // namespace World
}  // namespace Movra
