// A recording observer for tests: logs every object and world event, with
// its arguments, into a shared list of lines so that a test can assert the
// exact sequence of events across several observers.
#ifndef TESTS_COMMON_RECORDER_H_
#define TESTS_COMMON_RECORDER_H_

#include <functional>
#include <string>
#include <vector>

#include <World/MovraWorld.h>

namespace Movra {
namespace World {
namespace Testing {

// Each line reads "<name> <event> <arguments>", for example
//   "obs write 3 attr=2"           OnWrite on object 3, attribute 2
//   "obs relate 1->4 rel=7"        OnRelate, owner 1, target 4, relation 7
//   "obs unrelate 1->4 rel=7"
//   "obs create 5" / "obs delete 5" / "obs recall 5" / "obs forget 5"
// A hook, when set, runs after the line is logged, inside the notification.
class TRecorder : public IObjectObserver, public IWorldObserver {
 public:
  TRecorder(std::vector<std::string>& sharedLog,
            std::string observerName = "obs")
      : log(sharedLog), name(std::move(observerName)) {}

  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override;
  void OnReserved1() override {}
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override;
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override;
  void OnReserved2() override {}

  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnRecallObject(TWorld& world, TObject& object) override;
  void OnForgetObject(TWorld& world, TObject& object) override;

  // The value pointer of the latest OnWrite.
  const void* lastNewValue = nullptr;
  // Runs inside every notification, after the line is logged.
  std::function<void(const std::string& event, TObject& object)> hook;

 private:
  void Record(const std::string& line, TObject& object,
              const std::string& event);

  std::vector<std::string>& log;
  std::string name;
};

// A recording history observer. Each line reads "<name> <event>":
//   "hist added Write x" / "hist undone Write x" / "hist redone Write x"
//   "hist undo-redo 1 0"            OnUndoRedoChanged(canUndo, canRedo)
//   "hist clean 1"                  OnCleanChanged(clean)
// A hook, when set, runs after the line is logged, inside the call.
class THistoryRecorder : public THistoryObserver {
 public:
  THistoryRecorder(std::vector<std::string>& sharedLog,
                   std::string observerName = "hist")
      : log(sharedLog), name(std::move(observerName)) {}

  void OnStepAdded(THistory& history, const std::string& label) override;
  void OnStepUndone(THistory& history, const std::string& label) override;
  void OnStepRedone(THistory& history, const std::string& label) override;
  void OnUndoRedoChanged(THistory& history, bool canUndo,
                         bool canRedo) override;
  void OnCleanChanged(THistory& history, bool clean) override;

  std::function<void(THistory& history)> hook;

 private:
  void Record(const std::string& line, THistory& history);

  std::vector<std::string>& log;
  std::string name;
};

}  // namespace Testing
}  // namespace World
}  // namespace Movra

#endif  // TESTS_COMMON_RECORDER_H_
