// The scene node as a Qt host would write it: a QObject with the same
// members, the numeric ones as properties whose setters emit their NOTIFY
// signal only on a change, and a receiver whose slot counts calls. Built
// with QT_NO_KEYWORDS: Qt's `slots` and `signals` macros would otherwise
// rewrite identifiers in the library's headers.
#ifndef BENCH_QTNODE_H_
#define BENCH_QTNODE_H_

#include <QObject>

#include "Model.h"

namespace Movra {
namespace World {
namespace Bench {

#define MOVRA_BENCH_QT_PROPERTY(Type, name, Setter, Signal) \
 public:                                                    \
  Type name##Value() const { return name; }                 \
  void Setter(Type value) {                                 \
    if (name == value) return;                              \
    name = value;                                           \
    Q_EMIT Signal(value);                                   \
  }

class QNode : public QObject {
  Q_OBJECT
  Q_PROPERTY(float x READ xValue WRITE setX NOTIFY xChanged)
  Q_PROPERTY(float y READ yValue WRITE setY NOTIFY yChanged)
  Q_PROPERTY(float z READ zValue WRITE setZ NOTIFY zChanged)
  Q_PROPERTY(double scale READ scaleValue WRITE setScale NOTIFY scaleChanged)
  Q_PROPERTY(int flags READ flagsValue WRITE setFlags NOTIFY flagsChanged)
  Q_PROPERTY(short layer READ layerValue WRITE setLayer NOTIFY layerChanged)
  Q_PROPERTY(
      char visible READ visibleValue WRITE setVisible NOTIFY visibleChanged)
  Q_PROPERTY(int serial READ serialValue WRITE setSerial NOTIFY serialChanged)

 public:
  explicit QNode(QObject* parentNode = nullptr) : QObject(parentNode) {}

  MOVRA_BENCH_NODE_MEMBERS;

  MOVRA_BENCH_QT_PROPERTY(float, x, setX, xChanged)
  MOVRA_BENCH_QT_PROPERTY(float, y, setY, yChanged)
  MOVRA_BENCH_QT_PROPERTY(float, z, setZ, zChanged)
  MOVRA_BENCH_QT_PROPERTY(double, scale, setScale, scaleChanged)
  MOVRA_BENCH_QT_PROPERTY(int, flags, setFlags, flagsChanged)
  MOVRA_BENCH_QT_PROPERTY(short, layer, setLayer, layerChanged)
  MOVRA_BENCH_QT_PROPERTY(char, visible, setVisible, visibleChanged)
  MOVRA_BENCH_QT_PROPERTY(int, serial, setSerial, serialChanged)

 Q_SIGNALS:
  void xChanged(float value);
  void yChanged(float value);
  void zChanged(float value);
  void scaleChanged(double value);
  void flagsChanged(int value);
  void layerChanged(short value);
  void visibleChanged(char value);
  void serialChanged(int value);
};

#undef MOVRA_BENCH_QT_PROPERTY

class QCounter : public QObject {
  Q_OBJECT

 public:
  long count = 0;

 public Q_SLOTS:
  void OnFloat(float value);
};

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_QTNODE_H_
