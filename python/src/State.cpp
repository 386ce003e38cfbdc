// TPyWorld: the state behind a Python world, its class infos, and the C++
// observers that carry the world's events to Python callables.
#include <algorithm>
#include <string>
#include <utility>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

TPyWorld::TPyWorld() : objectBridge(*this), worldBridge(*this) {}

TPyWorld::~TPyWorld() { Close(); }

void TPyWorld::Attach(TWorld& target, THistory* targetHistory) {
  world = &target;
  history = targetHistory;
  world->AddObserver(worldBridge);
  worldBridgeOn = true;
}

void TPyWorld::Close() {
  // The callables may hold the last references to the Python world, whose
  // end destroys this state: it is kept alive until the end (but for the
  // call from the destructor, when the Python world is going already), and
  // the callables go last.
  py::object keep;
  if (self != nullptr && Py_REFCNT(self) > 0) {
    keep = py::reinterpret_borrow<py::object>(self);
  }
  std::vector<py::object> dropped[kKinds];
  for (int kind = 0; kind < kKinds; ++kind) dropped[kind].swap(callbacks[kind]);
  // Steps still open end now, innermost first.
  while (!steps.empty()) steps.pop_back();
  if (borrowed) ForgetWrapped(world, this);
  if (world != nullptr) {
    if (objectBridgeOn) world->RemoveObjectObserver(objectBridge);
    if (worldBridgeOn) world->RemoveObserver(worldBridge);
  }
  objectBridgeOn = false;
  worldBridgeOn = false;
  ownedHistory.reset();
  file.reset();
  keeper.reset();
  ownedWorld.reset();
  model.reset();
  world = nullptr;
  history = nullptr;
  classes.clear();
  retired.clear();
  closed = true;
  for (auto& list : dropped) list.clear();
}

bool TPyWorld::IsForgotten(unsigned int id) const {
  if (world == nullptr) return false;
  const auto& forgotten = world->GetForgottenObjects();
  return forgotten.find(id) != forgotten.end();
}

const TClass* TPyWorld::ClassOf(unsigned int id) const {
  if (world == nullptr) return nullptr;
  if (const TObject* object = world->GetObjectByID(id)) {
    return &object->GetClass();
  }
  const auto& forgotten = world->GetForgottenObjects();
  const auto entry = forgotten.find(id);
  if (entry == forgotten.end()) return nullptr;
  const TClass& cls = world->GetMetaWorld().GetClass(entry->second);
  return cls.GetID() == entry->second ? &cls : nullptr;
}

TClassInfo& TPyWorld::Info(const TClass& cls) {
  auto& slot = classes[&cls];
  if (slot && slot->attributeCount == cls.GetAllAttributes().size()) {
    return *slot;
  }
  // New, or its class gained attributes: the entries made before stay where
  // they are (objects may point to them), so a new info replaces it only
  // when none was made yet.
  auto info = std::make_unique<TClassInfo>();
  info->cls = &cls;
  info->name = py::str(cls.GetName());
  info->attributeCount = cls.GetAllAttributes().size();
  PyObject* objectType = reinterpret_cast<PyObject*>(ObjectType);
  auto add = [&](TEntry entry) {
    if (info->subscripts.contains(entry.name)) return;
    const std::size_t index = info->entries.size();
    info->subscripts[entry.name] = py::int_(index);
    if (!PyObject_HasAttr(objectType, entry.name.ptr())) {
      info->names[entry.name] = py::int_(index);
    }
    if (entry.kind == TEntry::kAttribute) info->attributes[entry.id] = index;
    info->entries.push_back(std::move(entry));
  };
  for (const auto& attribute : cls.GetAllAttributes()) {
    TEntry entry;
    entry.kind = TEntry::kAttribute;
    entry.id = attribute.first;
    entry.attribute = &attribute.second;
    entry.name = py::str(attribute.second.GetName());
    add(std::move(entry));
  }
  for (const auto& relation : cls.GetAllRelations()) {
    TEntry entry;
    entry.kind = TEntry::kRelation;
    entry.id = relation.first;
    entry.relation = &relation.second;
    entry.name = py::str(relation.second.GetName());
    add(std::move(entry));
  }
  for (const auto& relation : cls.GetAllBackRelations()) {
    TEntry entry;
    entry.kind = TEntry::kBackRelation;
    entry.id = relation.first;
    entry.relation = &relation.second;
    entry.name = py::str(relation.second.GetName());
    add(std::move(entry));
  }
  for (const auto& method : cls.GetAllMethods()) {
    TEntry entry;
    entry.kind = TEntry::kMethod;
    entry.id = method.first;
    entry.method = &method.second;
    entry.name = py::str(method.second.GetName());
    add(std::move(entry));
  }
  if (slot) {
    // Keep the old info alive for the objects that point to it: it moves
    // into the new one's place only once, with the class's growth.
    retired.push_back(std::move(slot));
  }
  slot = std::move(info);
  return *slot;
}

void TPyWorld::CheckOpen() const {
  if (world == nullptr) {
    throw py::value_error(closed ? "the world is closed"
                                 : "the world is gone (the host destroyed it)");
  }
}

void TPyWorld::CheckMayChange() const {
  CheckOpen();
  if (clearing != 0) {
    throw std::runtime_error(
        "the world is being cleared: its objects cannot change from a "
        "callable told of the clearing");
  }
}

void TPyWorld::CheckMayDestroy(unsigned int id) const {
  CheckMayChange();
  if (std::find(busy.begin(), busy.end(), id) != busy.end()) {
    throw std::runtime_error(
        "object " + std::to_string(id) +
        " is being told to a callable: it cannot be deleted or forgotten "
        "from inside a notification about it");
  }
}

THistory& TPyWorld::History() const {
  CheckOpen();
  if (history == nullptr) {
    throw std::runtime_error(
        "this world keeps no history (open it with history=True, or give "
        "the host's history to Expose)");
  }
  return *history;
}

void TPyWorld::AddCallback(TCallbacks kind, py::object function) {
  CheckOpen();
  if (!PyCallable_Check(function.ptr())) {
    throw py::type_error("an observer must be callable");
  }
  callbacks[kind].push_back(std::move(function));
  UpdateObjectBridge();
}

bool TPyWorld::RemoveCallback(py::handle function) {
  for (auto& list : callbacks) {
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
      if (entry->ptr() == function.ptr()) {
        list.erase(entry);
        UpdateObjectBridge();
        return true;
      }
    }
  }
  return false;
}

void TPyWorld::UpdateObjectBridge() {
  const bool wanted = !callbacks[kWrite].empty() ||
                      !callbacks[kRelate].empty() ||
                      !callbacks[kUnrelate].empty();
  if (world == nullptr || wanted == objectBridgeOn) return;
  if (wanted) {
    world->AddObjectObserver(objectBridge);
  } else {
    world->RemoveObjectObserver(objectBridge);
  }
  objectBridgeOn = wanted;
}

void TPyWorld::Call(TCallbacks kind, PyObject* const* arguments,
                    std::size_t count) {
  std::vector<py::object>& list = callbacks[kind];
  if (list.size() == 1) {
    // A callable that removes itself stays alive for its call.
    py::object function = list.front();
    PyObject* result =
        PyObject_Vectorcall(function.ptr(), arguments, count, nullptr);
    if (result == nullptr) throw py::error_already_set();
    Py_DECREF(result);
    return;
  }
  // Those added during the calls are told of the next event.
  const std::vector<py::object> functions = list;
  for (const py::object& function : functions) {
    PyObject* result =
        PyObject_Vectorcall(function.ptr(), arguments, count, nullptr);
    if (result == nullptr) throw py::error_already_set();
    Py_DECREF(result);
  }
}

// ------------------------------------------------------------------ bridges
TObjectBridge::~TObjectBridge() = default;

void TObjectBridge::OnWrite(TObject& object, const TAttribute& attribute,
                            const void* newValue) {
  if (!state.HasCallbacks(TPyWorld::kWrite)) return;
  py::gil_scoped_acquire gil;
  TBusy busy(state, object.GetID());
  TClassInfo& info = state.Info(object.GetClass());
  const TEntry* entry = info.FindAttribute(attribute.GetID());
  py::object name = entry != nullptr ? py::object(entry->name)
                                     : py::object(py::str(attribute.GetName()));
  py::object target =
      py::reinterpret_steal<py::object>(state.NewObject(object.GetID(), &info));
  py::object value =
      py::reinterpret_steal<py::object>(StoredToPython(attribute, newValue));
  if (!target || !value) throw py::error_already_set();
  PyObject* arguments[3] = {target.ptr(), name.ptr(), value.ptr()};
  state.Call(TPyWorld::kWrite, arguments, 3);
}

namespace {

void TellLink(TPyWorld& state, TPyWorld::TCallbacks kind, TObject& owner,
              TObject& target, const TRelation& relation) {
  if (!state.HasCallbacks(kind)) return;
  py::gil_scoped_acquire gil;
  TBusy ownerBusy(state, owner.GetID());
  TBusy targetBusy(state, target.GetID());
  py::object first =
      py::reinterpret_steal<py::object>(state.NewObject(owner.GetID()));
  py::object second =
      py::reinterpret_steal<py::object>(state.NewObject(target.GetID()));
  py::str name(relation.GetName());
  if (!first || !second) throw py::error_already_set();
  PyObject* arguments[3] = {first.ptr(), name.ptr(), second.ptr()};
  state.Call(kind, arguments, 3);
}

void TellObject(TPyWorld& state, TPyWorld::TCallbacks kind, TObject& object) {
  if (!state.HasCallbacks(kind)) return;
  py::gil_scoped_acquire gil;
  TBusy busy(state, object.GetID());
  py::object target =
      py::reinterpret_steal<py::object>(state.NewObject(object.GetID()));
  if (!target) throw py::error_already_set();
  PyObject* arguments[1] = {target.ptr()};
  state.Call(kind, arguments, 1);
}

}  // namespace

void TObjectBridge::OnRelate(TObject& owner, TObject& target,
                             const TRelation& relation) {
  TellLink(state, TPyWorld::kRelate, owner, target, relation);
}

void TObjectBridge::OnUnrelate(TObject& owner, TObject& target,
                               const TRelation& relation) {
  TellLink(state, TPyWorld::kUnrelate, owner, target, relation);
}

TWorldBridge::~TWorldBridge() = default;

void TWorldBridge::OnCreateObject(TWorld&, TObject& object) {
  TellObject(state, TPyWorld::kCreate, object);
}

void TWorldBridge::OnDeleteObject(TWorld&, TObject& object) {
  TellObject(state, TPyWorld::kDelete, object);
}

void TWorldBridge::OnClearWorld(TWorld&) { ++state.epoch; }

void TWorldBridge::OnDestroyWorld(TWorld&) {
  // The host destroys its world: nothing of it may be touched any more.
  state.objectBridgeOn = false;
  state.worldBridgeOn = false;
  // Steps left open cannot end in a world that is going: their guards are
  // dropped without a word.
  for (auto& step : state.steps) step.release();
  state.steps.clear();
  if (state.borrowed) ForgetWrapped(state.world, &state);
  state.world = nullptr;
  state.history = nullptr;
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
