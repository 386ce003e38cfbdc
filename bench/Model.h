// The host model the benchmarks measure: a scene node with ten attributes,
// described to the library (TNode, TNodeClass), written by hand without
// reflection (TPlainNode and its relatives, the "limit"), and the observers
// that count what they are told. The observers' operations are defined in
// Model.cpp, out of sight of the loops, so no call to them can be inlined or
// devirtualised away.
#ifndef BENCH_MODEL_H_
#define BENCH_MODEL_H_

#include <cstdint>
#include <ctime>
#include <vector>

#include <World/MovraWorld.h>

namespace Movra {
namespace World {
namespace Bench {

enum : unsigned int {
  kX = 1,
  kY,
  kZ,
  kScale,
  kName,
  kFlags,
  kLayer,
  kVisible,
  kSerial,
  kCreated,
};

enum : unsigned int { kNodeClassID = 1 };

// Relation 1 composes a node's children; relation 2 links other nodes
// without owning them. Both Many.
enum : unsigned int { kChildren = 1, kLinks = 2 };

// The host's own data members, declared alike in the library's node, the
// hand-written one and the Qt one so all carry exactly the same payload.
// (They are declared in each class itself: an attribute's member pointer
// must be formed from a member of the host class, not of a base struct.)
#define MOVRA_BENCH_NODE_MEMBERS \
  float x = 0;                   \
  float y = 0;                   \
  float z = 0;                   \
  double scale = 1;              \
  char name[32] = {};            \
  int flags = 0;                 \
  short layer = 0;               \
  char visible = 1;              \
  std::int32_t serial = 0;       \
  struct tm created = {}

class TNode : public TObject {
 public:
  TNode(TWorld& owner, unsigned int objectID) : TObject(owner, objectID) {}
  const TClass& GetClass() const override;

  MOVRA_BENCH_NODE_MEMBERS;

  // The node class, set during static initialisation.
  static const TClass* classPointer;
};

class TNodeClass : public TClass {
 public:
  TNodeClass();
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override;
};

class TNodeMetaWorld : public TMetaWorld {
 public:
  TNodeMetaWorld();
  TWorld* InstantiateWorld(unsigned int worldID) const override;
};

// The process's one meta world holding the node class.
const TNodeMetaWorld& NodeMetaWorld();

// Counts the writes and relation changes it is told of, nothing more.
class TCountingObserver : public IObjectObserver {
 public:
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override;
  void OnReserved1() override;
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override;
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override;
  void OnReserved2() override;

  long count = 0;
};

// ------------------------------------------------------------ the limit
// What a host would write without reflection: a class with the same members,
// a list of observers called through one virtual call each, and setters that
// compare, notify and store.

class TPlainNode;

class IPlainObserver {
 public:
  virtual void OnWrite(TPlainNode& node, unsigned int attributeID,
                       const void* newValue) = 0;

 protected:
  ~IPlainObserver() = default;
};

class TPlainCounter : public IPlainObserver {
 public:
  void OnWrite(TPlainNode& node, unsigned int attributeID,
               const void* newValue) override;
  long count = 0;
};

class TPlainNode {
 public:
  MOVRA_BENCH_NODE_MEMBERS;

  virtual ~TPlainNode();

  void SetX(float value) {
    if (x == value) return;
    for (IPlainObserver* observer : observers) {
      observer->OnWrite(*this, kX, &value);
    }
    x = value;
  }
  float GetX() const { return x; }

  std::vector<IPlainObserver*> observers;
};

// A node of a hand-written composition tree: children by pointer, a back
// pointer to the parent, children deleted with their parent.
class TPlainTreeNode : public TPlainNode {
 public:
  ~TPlainTreeNode() override;
  TPlainTreeNode* parent = nullptr;
  std::vector<TPlainTreeNode*> children;
};

// A node of a hand-written Many link: the owner keeps its targets' IDs, a
// target points back to its owner.
class TPlainLinkNode : public TPlainNode {
 public:
  explicit TPlainLinkNode(unsigned int nodeID) : id(nodeID) {}
  unsigned int id;
  TPlainLinkNode* owner = nullptr;
  std::vector<unsigned int> targets;
};

}  // namespace Bench
}  // namespace World
}  // namespace Movra

#endif  // BENCH_MODEL_H_
