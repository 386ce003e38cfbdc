#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {

namespace {
std::string Id(const TObject& object) { return std::to_string(object.GetID()); }
}  // namespace

void TRecorder::Record(const std::string& line, TObject& object,
                       const std::string& event) {
  // Logged first, so lines for events that the hook itself causes come after this one.
  log.push_back(name + " " + line);
  if (hook) hook(event, object);
}

void TRecorder::OnWrite(TObject& object, const TAttribute& attribute,
                        const void* newValue) {
  // Set before Record so that the hook can already read it; only the address is kept, not the
  // value.
  lastNewValue = newValue;
  Record("write " + Id(object) + " attr=" + std::to_string(attribute.GetID()),
         object, "write");
}

void TRecorder::OnRelate(TObject& owner, TObject& target,
                         const TRelation& relation) {
  // The hook receives the owner; the target appears only in the line.
  Record("relate " + Id(owner) + "->" + Id(target) +
             " rel=" + std::to_string(relation.GetID()),
         owner, "relate");
}

void TRecorder::OnUnrelate(TObject& owner, TObject& target,
                           const TRelation& relation) {
  Record("unrelate " + Id(owner) + "->" + Id(target) +
             " rel=" + std::to_string(relation.GetID()),
         owner, "unrelate");
}

void TRecorder::OnCreateObject(TWorld&, TObject& object) {
  Record("create " + Id(object), object, "create");
}

void TRecorder::OnDeleteObject(TWorld&, TObject& object) {
  Record("delete " + Id(object), object, "delete");
}

void TRecorder::OnRecallObject(TWorld&, TObject& object) {
  Record("recall " + Id(object), object, "recall");
}

void TRecorder::OnForgetObject(TWorld&, TObject& object) {
  Record("forget " + Id(object), object, "forget");
}

void THistoryRecorder::Record(const std::string& line, THistory& history) {
  log.push_back(name + " " + line);
  if (hook) hook(history);
}

void THistoryRecorder::OnStepAdded(THistory& history,
                                   const std::string& label) {
  Record("added " + label, history);
}

void THistoryRecorder::OnStepUndone(THistory& history,
                                    const std::string& label) {
  Record("undone " + label, history);
}

void THistoryRecorder::OnStepRedone(THistory& history,
                                    const std::string& label) {
  Record("redone " + label, history);
}

void THistoryRecorder::OnUndoRedoChanged(THistory& history, bool canUndo,
                                         bool canRedo) {
  Record(std::string("undo-redo ") + (canUndo ? "1" : "0") + " " +
             (canRedo ? "1" : "0"),
         history);
}

void THistoryRecorder::OnCleanChanged(THistory& history, bool clean) {
  Record(std::string("clean ") + (clean ? "1" : "0"), history);
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra
