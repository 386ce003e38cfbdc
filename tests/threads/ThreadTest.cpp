// Separate worlds on separate threads, built under ThreadSanitizer: the
// threads race for the first calls of the value kinds' singletons and of the
// world manager, create, find and delete their worlds through the manager
// at once, share one meta world and its classes (read only), and each works
// its own world through every family of operations, with a keeper and a
// history. Any data race makes ThreadSanitizer fail the run; a wrong result
// prints FAIL. Prints "ok" at the end.
#include <World/MovraWorld.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Movra::World;

constexpr int kThreads = 6;
constexpr int kObjects = 200;
constexpr int kRounds = 3;

int gFailures = 0;
std::mutex gFailureLock;

void Check(bool condition, const char* what, int thread) {
  if (condition) return;
  const std::lock_guard<std::mutex> guard(gFailureLock);
  ++gFailures;
  std::printf("FAIL: %s (thread %d)\n", what, thread);
}

// All threads, and the main thread, meet here before each phase, so that
// what follows starts at once on every thread.
class TBarrier {
 public:
  explicit TBarrier(int count) : expected(count) {}
  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    const int round = rounds;
    if (++arrived == expected) {
      arrived = 0;
      ++rounds;
      wake.notify_all();
      return;
    }
    wake.wait(guard, [&] { return rounds != round; });
  }

 private:
  std::mutex lock;
  std::condition_variable wake;
  const int expected;
  int arrived = 0;
  int rounds = 0;
};

// The host model: a node with an attribute of each built-in kind, composing
// nodes under relation 1 and linking one under relation 2.
enum : unsigned int {
  kDouble = 1,
  kFloat,
  kLong,
  kShort,
  kInt,
  kChar,
  kText,
  kWide,
  kWhen
};
enum : unsigned int { kParts = 1, kBuddy = 2, kNodeClass = 1 };

class TNode : public TObject {
 public:
  TNode(TWorld& world, unsigned int id, const TClass& nodeClass)
      : TObject(world, id), cls(nodeClass) {}
  const TClass& GetClass() const override { return cls; }

  double d = 0;
  float f = 0;
  std::int32_t l = 0;
  short s = 0;
  int i = 0;
  char c = 0;
  char text[24] = {};
  unsigned short wide[8] = {};
  struct tm when = {};

 private:
  const TClass& cls;
};

class TNodeClass : public TClass {
 public:
  TNodeClass() : TClass(kNodeClass, "Node") {
    AddAttribute(kDouble, "d", TDoubleType::GetSingleton(), &TNode::d);
    AddAttribute(kFloat, "f", TFloatType::GetSingleton(), &TNode::f);
    AddAttribute(kLong, "l", TLongType::GetSingleton(), &TNode::l);
    AddAttribute(kShort, "s", TShortType::GetSingleton(), &TNode::s);
    AddAttribute(kInt, "i", TIntType::GetSingleton(), &TNode::i);
    AddAttribute(kChar, "c", TCharType::GetSingleton(), &TNode::c);
    AddAttribute(kText, "text", TStringType::GetSingleton(), &TNode::text);
    AddAttribute(kWide, "wide", TWideStringType::GetSingleton(), &TNode::wide);
    AddAttribute(kWhen, "when", TDateTimeType::GetSingleton(), &TNode::when);
    AddRelation(kParts, "parts", TRelation::Many, TRelation::Composition);
    AddBackRelation(kParts, "whole", TRelation::One, TRelation::Composition);
    AddRelation(kBuddy, "buddy", TRelation::One, TRelation::Aggregation);
    AddBackRelation(kBuddy, "buddyOf", TRelation::Many, TRelation::Aggregation);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TNode(world, objectID, *this);
  }
};

class TNodeMetaWorld : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

// Counts what it is told.
class TCounter : public TObjectObserver {
 public:
  void OnWrite(TObject&, const TAttribute&, const void*) override { ++writes; }
  void OnRelate(TObject&, TObject&, const TRelation&) override { ++links; }
  long writes = 0;
  long links = 0;
};

TNode& Node(TWorld& world, unsigned int id) {
  return *static_cast<TNode*>(world.RecallObject(id));
}

// The first calls of every value kind's singleton and name, and of the
// world manager, all threads at once.
void TouchSingletons(int thread) {
  for (unsigned int typeID = 0; typeID <= 8; ++typeID) {
    const TType* kind = TType::FindBuiltIn(typeID);
    Check(kind != nullptr && kind->GetTypeID() == typeID, "built-in kind",
          thread);
    Check(kind != nullptr && !kind->GetName().empty(), "kind name", thread);
  }
  Check(TFloatType::GetSingleton().GetName() == "Float", "Float", thread);
  Check(TDateTimeType::GetSingleton().GetName() == "DateTime", "DateTime",
        thread);
  TWorldManager::GetSingleton();
}

// One thread's world, worked through every family of operations.
void Work(TWorld& world, int thread) {
  const TClass& cls = world.GetMetaWorld().GetClass(kNodeClass);
  const TAttribute& f = cls.GetAttribute(kFloat);
  const TAttribute& text = cls.GetAttribute(kText);
  TObjectKeeper keeper(world);
  THistory history(world);
  TCounter counter;
  world.AddObjectObserver(counter);

  for (int round = 0; round < kRounds; ++round) {
    history.BeginStep("build");
    for (int k = 0; k < kObjects; ++k) {
      TObject* object = world.CreateObject(kNodeClass);
      Check(object != nullptr, "create", thread);
    }
    history.EndStep();
    const unsigned int first = world.GetAllObjects().begin()->first;
    for (unsigned int id = first; id < first + kObjects; ++id) {
      TNode& node = Node(world, id);
      node.WriteDouble(kDouble, id * 0.5);
      node.WriteFloat(f, static_cast<float>(id));
      node.WriteLong(kLong, -static_cast<long>(id));
      node.WriteShort(kShort, static_cast<short>(id));
      node.WriteInt(kInt, thread * 100000 + static_cast<int>(id));
      node.WriteChar(kChar, static_cast<char>('a' + id % 26));
      node.WriteString(text, "node " + std::to_string(id));
      unsigned short wide[4] = {'w', static_cast<unsigned short>(id), 0, 0};
      node.WriteWideString(kWide, wide);
      struct tm when = {};
      when.tm_year = 100 + static_cast<int>(id % 50);
      node.WriteDateTime(kWhen, when);
      int generic = 7;
      node.Write(kInt, &generic);
      Check(node.TryWriteInt(kInt, 7) == TObject::Unchanged, "checked write",
            thread);
      Check(
          node.TryWriteString(kText, std::string(40, 'x')) == TObject::Refused,
          "refused write", thread);
      // Refused reads, among them the record ReadDateTime hands out for an
      // attribute the class lacks.
      Check(node.ReadDateTime(999).tm_year == 0, "missing date", thread);
      Check(node.ReadInt(999) == 0, "missing int", thread);
      Check(node.GetClass().GetAttribute(999).GetID() == 0, "placeholder",
            thread);
      if (id > first) {
        Check(Node(world, id - 1).Relate(kParts, id), "relate", thread);
        Check(node.Relate(kBuddy, first), "buddy", thread);
      }
    }
    // Forgetting and recalling through the keeper; undo and redo.
    for (unsigned int id = first; id < first + kObjects; id += 2) {
      world.ForgetObject(id);
    }
    Check(Node(world, first + 2).ReadInt(kInt) == 7, "kept value", thread);
    Check(Node(world, first + 1).GetRelatedIDs(kParts).size() == 1,
          "kept links", thread);
    Check(history.Undo() && history.Redo(), "undo and redo", thread);
    // A clone into an object of a scratch world, a capture, a picture.
    TWorld scratch(0, world.GetMetaWorld());
    TNode copy(scratch, 1, cls);
    Node(world, first + 3).Clone(copy);
    std::string bytes;
    TObjectState::Capture(copy, bytes);
    Check(!bytes.empty(), "capture", thread);
    std::ostringstream dot;
    TPicture(world).WriteDot(dot);
    Check(dot.str().find("digraph") != std::string::npos, "picture", thread);
    // The cascade from the first node takes the whole chain, recalled.
    std::vector<unsigned int> forgotten;
    for (const auto& entry : world.GetForgottenObjects()) {
      forgotten.push_back(entry.first);
    }
    for (unsigned int id : forgotten) world.RecallObject(id);
    world.DeleteObject(first);
    Check(world.GetObjectByID(first + kObjects - 1) == nullptr, "cascade",
          thread);
    for (int k = 0; k < 10; ++k) world.CreateObject(kNodeClass);
    world.DeleteAllObjects();  // writes its line, from every thread
    Check(world.GetObjectCount() == 0, "clear", thread);
  }
  world.RemoveObjectObserver(counter);
  Check(counter.writes > 0 && counter.links > 0, "observers told", thread);
}

}  // namespace

int main() {
  TBarrier barrier(kThreads + 1);
  std::unique_ptr<TNodeClass> nodeClass;
  TNodeMetaWorld meta;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      barrier.Wait();
      TouchSingletons(thread);
      barrier.Wait();  // the main thread registers the model
      barrier.Wait();
      TWorldManager& manager = TWorldManager::GetSingleton();
      const unsigned int worldID = 100 + static_cast<unsigned int>(thread);
      TWorld* world = manager.CreateWorld(worldID);
      Check(world != nullptr && manager.GetWorld(worldID) == world,
            "manager files the world", thread);
      if (world == nullptr) return;
      Work(*world, thread);
      // A world of its own, not filed in the manager, beside it.
      TWorld own(worldID, meta);
      Work(own, thread);
      manager.DeleteWorld(worldID);
      Check(manager.GetWorld(worldID) == nullptr, "manager deletes the world",
            thread);
    });
  }
  barrier.Wait();
  barrier.Wait();
  // The model is built once the threads have raced for the singletons.
  nodeClass.reset(new TNodeClass);
  meta.AddClass(*nodeClass);
  TWorldManager::GetSingleton().RegisterMetaWorld(meta);
  barrier.Wait();
  for (std::thread& thread : threads) thread.join();
  if (gFailures != 0) return 1;
  std::printf("ok\n");
  return 0;
}
