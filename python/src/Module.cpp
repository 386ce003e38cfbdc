// The movraworld module: worlds from files (open, load) and from the host
// (Expose, Wrap), their classes, objects, observers and history, and the
// module's errors.
#include "World/Python/Python.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

namespace {

// Host worlds with a Python world now, so that each has one.
std::unordered_map<const TWorld*, TPyWorld*>& Wrapped() {
  static std::unordered_map<const TWorld*, TPyWorld*> wrapped;
  return wrapped;
}

// The world's owner of this state's Python world, kept for its lifetime.
struct TWrappedEntry {
  static void Forget(const TWorld* world, const TPyWorld* state) {
    auto& wrapped = Wrapped();
    const auto entry = wrapped.find(world);
    if (entry != wrapped.end() && entry->second == state) wrapped.erase(entry);
  }
};

py::object Adopt(std::unique_ptr<TPyWorld> state) {
  TPyWorld* raw = state.get();
  py::object result = py::cast(std::move(state));
  raw->self = result.ptr();
  return result;
}

// Ends a step by rolling back what it changed: the guard goes while an
// exception is in flight, which is how it knows to undo.
struct TRollback {};
void RollBack(std::unique_ptr<THistory::TStepGuard> guard) {
  try {
    std::unique_ptr<THistory::TStepGuard> dying(std::move(guard));
    throw TRollback();
  } catch (const TRollback&) {
  }
}

py::object Open(const std::string& path, bool lazy, bool withHistory) {
  auto state = std::make_unique<TPyWorld>();
  state->model = TWorldFile::ReadModel(path);
  state->ownedWorld.reset(
      state->model->InstantiateWorld(state->model->GetWorldID()));
  TWorld& world = *state->ownedWorld;
  // The history first, so that the keeper or the binding, which must stand
  // first among the world's observers, puts itself before it.
  if (withHistory) state->ownedHistory = std::make_unique<THistory>(world);
  if (lazy) {
    state->file = std::make_unique<TLazyWorldFile>(world, path);
  } else {
    state->keeper = std::make_unique<TObjectKeeper>(world);
    TWorldFile::Load(world, path);
  }
  if (state->ownedHistory) state->ownedHistory->SetCleanMark();
  state->Attach(world, state->ownedHistory.get());
  state->path = path;
  state->lazy = lazy;
  return Adopt(std::move(state));
}

std::vector<unsigned int> Snapshot(TPyWorld& state, const TClass* filter) {
  const TWorld& world = *state.world;
  const auto& live = world.GetAllObjects();
  const auto& forgotten = world.GetForgottenObjects();
  std::vector<unsigned int> ids;
  ids.reserve(live.size() + forgotten.size());
  // Whether a class is the filter's or derives from it, for the last class
  // asked.
  const TClass* lastClass = nullptr;
  bool lastAnswer = true;
  auto wanted = [&](const TClass& cls) {
    if (filter == nullptr) return true;
    if (&cls != lastClass) {
      lastClass = &cls;
      lastAnswer = cls.Instanceof(*filter);
    }
    return lastAnswer;
  };
  const TMetaWorld& meta = world.GetMetaWorld();
  auto a = live.begin();
  auto b = forgotten.begin();
  while (a != live.end() || b != forgotten.end()) {
    if (b == forgotten.end() || (a != live.end() && a->first < b->first)) {
      if (wanted(a->second->GetClass())) ids.push_back(a->first);
      ++a;
    } else {
      if (filter == nullptr || wanted(meta.GetClass(b->second))) {
        ids.push_back(b->first);
      }
      ++b;
    }
  }
  return ids;
}

TObject& LiveOrRecalled(TPyWorld& state, unsigned int id) {
  if (TObject* object = state.world->GetObjectByID(id)) return *object;
  if (!state.IsForgotten(id)) {
    throw py::key_error("no object " + std::to_string(id) + " in the world");
  }
  TObject* object = state.world->RecallObject(id);
  if (object == nullptr) {
    throw std::runtime_error("object " + std::to_string(id) +
                             " cannot be recalled: its class builds no "
                             "objects");
  }
  return *object;
}

py::object Create(TPyWorld& state, py::handle given, py::kwargs values) {
  state.CheckMayChange();
  const TClass& cls = FindClass(state, given);
  TClassInfo& info = state.Info(cls);
  // Every value is converted before anything is created.
  std::vector<const TAttribute*> attributes;
  std::vector<TValue> converted(values.size());
  std::size_t i = 0;
  for (auto item : values) {
    const TEntry* entry = info.FindSubscript(item.first.ptr());
    if (entry == nullptr || entry->kind != TEntry::kAttribute) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::type_error(cls.GetName() + " has no attribute '" +
                           py::str(item.first).cast<std::string>() + "'");
    }
    if (!ToAttributeValue(*entry->attribute, item.second.ptr(), info.name.ptr(),
                          converted[i])) {
      throw py::error_already_set();
    }
    attributes.push_back(entry->attribute);
    ++i;
  }
  std::unique_ptr<THistory::TStepGuard> guard;
  if (state.history != nullptr) {
    guard = std::make_unique<THistory::TStepGuard>(*state.history,
                                                   "Create " + cls.GetName());
  }
  TObject* object = state.world->CreateObject(cls.GetID());
  if (object == nullptr) {
    guard.reset();
    throw py::value_error(cls.GetName() +
                          " builds no objects (an abstract class), or the "
                          "world has handed out every ID");
  }
  const unsigned int id = object->GetID();
  try {
    for (std::size_t k = 0; k < attributes.size(); ++k) {
      TObject* current = state.world->GetObjectByID(id);
      if (current == nullptr) break;
      WriteValue(*current, *attributes[k], converted[k]);
    }
  } catch (...) {
    if (guard) {
      RollBack(std::move(guard));
    } else if (state.world->GetObjectByID(id) != nullptr) {
      try {
        state.world->DeleteObject(id);
      } catch (...) {
        // The first exception is the one to report.
      }
    }
    throw;
  }
  guard.reset();
  return py::reinterpret_steal<py::object>(state.NewObject(id));
}

// close() and the end of a `with` block.
void CloseFromPython(TPyWorld& state) {
  if (!state.busy.empty()) {
    throw std::runtime_error(
        "the world cannot be closed from inside a notification of it");
  }
  state.Close();
}

struct TStep {
  py::object world;
  TPyWorld* state;
  std::string label;
  std::size_t depth = 0;
  bool entered = false;
  bool exited = false;
};

std::string WhyNoReplay(const TPyWorld& state, THistory& history, bool undo) {
  if ((undo ? history.GetUndoCount() : history.GetRedoCount()) == 0) {
    return undo ? "nothing to undo" : "nothing to redo";
  }
  if (history.IsInStep()) {
    return std::string(undo ? "undo" : "redo") +
           " is refused while a step is open (world.step)";
  }
  if (!state.busy.empty()) {
    return std::string(undo ? "undo" : "redo") +
           " is refused inside a notification";
  }
  return std::string(undo ? "undo" : "redo") + " is refused now";
}

py::object LabelOrNone(const std::string& label) {
  if (label.empty()) return py::none();
  return py::str(label);
}

void DefineWorld(py::module_& module) {
  // The docstrings begin with the signatures a Python user reads.
  py::options options;
  options.disable_function_signatures();
  py::class_<TStep>(module, "Step", R"doc(
One undo step, as a context manager: everything changed inside the block
is undone and redone as one step under its label. When the block is left
by an exception, everything it changed is rolled back first (the step
then holds nothing), and the exception goes on. Steps nest: an inner one
joins the outermost, and rolls back only its own changes.
)doc")
      .def("__enter__",
           [](py::object self) {
             TStep& step = self.cast<TStep&>();
             if (step.entered)
               throw std::runtime_error("a step is entered once");
             THistory& history = step.state->History();
             step.state->steps.push_back(
                 std::make_unique<THistory::TStepGuard>(history, step.label));
             step.depth = step.state->steps.size();
             step.entered = true;
             return self;
           })
      .def("__exit__",
           [](TStep& step, py::handle type, py::handle, py::handle) {
             if (!step.entered || step.exited) {
               throw std::runtime_error("the step is not open");
             }
             TPyWorld& state = *step.state;
             if (state.world == nullptr) {
               step.exited = true;
               return false;
             }
             if (state.steps.size() != step.depth) {
               throw std::runtime_error(
                   "steps end in the reverse order of their beginning");
             }
             step.exited = true;
             std::unique_ptr<THistory::TStepGuard> guard =
                 std::move(state.steps.back());
             state.steps.pop_back();
             if (type.is_none()) {
               guard.reset();
             } else {
               RollBack(std::move(guard));
             }
             return false;
           })
      .def_readonly("label", &TStep::label);

  py::class_<TPyWorld>(module, "World", R"doc(
A world: its objects, their classes, observers and history.

movraworld.open and movraworld.load make one from a file, with the file's
own model; inside a host, the host hands its own live world over (the C++
call Movra::World::Python::Expose). A world from a file is closed with
close(), at the end of a `with` block, or when the last reference goes.

world[id] is the object with that ID (live or forgotten); iterating a world
gives every object in ascending ID, as world.objects() does; len(world)
counts the live and the forgotten ones.
)doc")
      .def_property_readonly(
          "id",
          [](TPyWorld& state) {
            state.CheckOpen();
            return state.world->GetID();
          },
          "The world's ID.")
      .def_property_readonly(
          "path",
          [](TPyWorld& state) -> py::object {
            if (state.path.empty()) return py::none();
            return py::str(state.path);
          },
          "The file the world was opened from, or None.")
      .def_property_readonly(
          "lazy", [](TPyWorld& state) { return state.lazy; },
          "True for a world opened lazily (movraworld.open): objects stay "
          "in the file until they are recalled.")
      .def_property_readonly(
          "closed", [](TPyWorld& state) { return state.world == nullptr; },
          "True once the world is closed (or its host destroyed it).")
      .def_property_readonly(
          "classes",
          [](TPyWorld& state) {
            state.CheckOpen();
            py::dict result;
            for (const auto& entry : state.world->GetMetaWorld().GetClasses()) {
              py::str name(entry.second->GetName());
              if (!result.contains(name)) {
                result[name] = ClassObject(state, *entry.second);
              }
            }
            return result;
          },
          "The classes of the model, by name, in ID order "
          "(movraworld.Class).")
      .def("_class_of",
           [](TPyWorld& state, unsigned int classID) {
             state.CheckOpen();
             return ClassObject(state,
                                state.world->GetMetaWorld().GetClass(classID));
           })
      .def(
          "objects",
          [](TPyWorld& state, py::object cls, bool recall) {
            state.CheckOpen();
            const TClass* filter =
                cls.is_none() ? nullptr : &FindClass(state, cls);
            return py::reinterpret_steal<py::object>(
                NewIterator(state, Snapshot(state, filter), recall));
          },
          py::arg("cls") = py::none(), py::kw_only(), py::arg("recall") = false,
          R"doc(objects(cls=None, *, recall=False) -> Iterator[Object]

The objects of the world in ascending ID, live and forgotten, or those of
class `cls` (a name, ID or movraworld.Class) and the classes derived from
it. A forgotten object is yielded without being built (its attributes
raise StaleObjectError until it is recalled) unless `recall` is true: then
each is recalled as the iteration reaches it. The iteration goes over the
objects there when it began, skipping those deleted since.)doc")
      .def("__iter__",
           [](TPyWorld& state) {
             state.CheckOpen();
             return py::reinterpret_steal<py::object>(
                 NewIterator(state, Snapshot(state, nullptr), false));
           })
      .def("__len__",
           [](TPyWorld& state) {
             state.CheckOpen();
             return state.world->GetObjectCount() +
                    state.world->GetForgottenObjects().size();
           })
      .def_property_readonly(
          "live_count",
          [](TPyWorld& state) {
            state.CheckOpen();
            return state.world->GetObjectCount();
          },
          "The number of live objects.")
      .def(
          "__getitem__",
          [](TPyWorld& state, unsigned int id) {
            state.CheckOpen();
            if (state.Live(id) == nullptr && !state.IsForgotten(id)) {
              throw py::key_error("no object " + std::to_string(id) +
                                  " in the world");
            }
            return py::reinterpret_steal<py::object>(state.NewObject(id));
          },
          py::arg("id"))
      .def("__contains__",
           [](TPyWorld& state, py::handle value) {
             state.CheckOpen();
             if (!IsObject(value.ptr()) && !PyLong_Check(value.ptr())) {
               return false;
             }
             if (IsObject(value.ptr()) &&
                 reinterpret_cast<TPyObject*>(value.ptr())->state != &state) {
               return false;
             }
             if (!IsObject(value.ptr()) && !IsObjectID(value.ptr())) {
               return false;
             }
             const unsigned int id = IdOf(state, value);
             return state.Live(id) != nullptr || state.IsForgotten(id);
           })
      .def("create", &Create, py::arg("cls"),
           R"doc(create(cls, **values) -> Object

Creates an object of class `cls` (a name, ID or movraworld.Class) under the
next ID and writes the given attribute values, each an observed write. The
values are checked first: an unknown name or a bad value raises before
anything is created. With a history, the creation and the writes are one
step ("Create <class>"), rolled back whole if an observer raises.)doc")
      .def(
          "delete",
          [](TPyWorld& state, py::handle object) {
            state.CheckOpen();
            const unsigned int id = IdOf(state, object);
            state.CheckMayDestroy(id);
            LiveOrRecalled(state, id);
            state.world->DeleteObject(id);
          },
          py::arg("object"),
          "delete(object) -> None\n\n"
          "Deletes an object (an Object or an ID) with the objects it is "
          "composed of; a forgotten one is recalled for it. KeyError for an "
          "ID of no object.")
      .def(
          "forget",
          [](TPyWorld& state, py::handle object) {
            state.CheckOpen();
            const unsigned int id = IdOf(state, object);
            state.CheckMayDestroy(id);
            if (state.Live(id) == nullptr) {
              if (state.IsForgotten(id)) return;
              throw py::key_error("no object " + std::to_string(id) +
                                  " in the world");
            }
            state.world->ForgetObject(id);
          },
          py::arg("object"),
          "forget(object) -> None\n\n"
          "Forgets a live object: its instance goes, its ID and class stay "
          "(a world from a file keeps its state, for its recall). Nothing "
          "happens to an object forgotten already.")
      .def(
          "recall",
          [](TPyWorld& state, py::handle object) {
            state.CheckMayChange();
            const unsigned int id = IdOf(state, object);
            LiveOrRecalled(state, id);
            return py::reinterpret_steal<py::object>(state.NewObject(id));
          },
          py::arg("object"),
          "recall(object) -> Object\n\n"
          "The object live: a forgotten one is recalled (rebuilt with its "
          "state). KeyError for an ID of no object.")
      .def(
          "extra_owners",
          [](TPyWorld& state, py::handle object) {
            state.CheckOpen();
            const unsigned int id = IdOf(state, object);
            if (state.Live(id) == nullptr && !state.IsForgotten(id)) {
              throw py::key_error("no object " + std::to_string(id) +
                                  " in the world");
            }
            std::vector<std::pair<unsigned int, unsigned int>> owners;
            state.world->GetExtraOwners(id, owners);
            py::list result;
            for (const auto& entry : owners) {
              py::object owner = py::reinterpret_steal<py::object>(
                  state.NewObject(entry.second));
              if (!owner) throw py::error_already_set();
              result.append(py::make_tuple(entry.first, owner));
            }
            return result;
          },
          py::arg("object"),
          "extra_owners(object) -> List[Tuple[int, Object]]\n\n"
          "The owners that list the object (an Object or an ID, live or "
          "forgotten) besides the one its back relation names, as (relation "
          "ID, owner) pairs in ascending relation ID and, within one "
          "relation, in the order they linked it: the world's record, read "
          "without recalling anything. Empty for an object with one owner "
          "per relation. KeyError for an ID of no object.")
      .def(
          "clear",
          [](TPyWorld& state) {
            state.CheckMayChange();
            if (!state.busy.empty()) {
              throw std::runtime_error(
                  "the world cannot be cleared from inside a notification");
            }
            ++state.clearing;
            struct TDone {
              int& clearing;
              ~TDone() { --clearing; }
            } done{state.clearing};
            state.world->DeleteAllObjects();
          },
          "clear() -> None\n\n"
          "Deletes every object (DeleteAllObjects): the Python objects of "
          "the world are gone, and the history is cleared.")
      .def(
          "save",
          [](TPyWorld& state, std::optional<std::string> path) {
            state.CheckOpen();
            if (!path || *path == state.path) {
              if (state.path.empty()) {
                throw py::value_error("this world has no file: give a path");
              }
              if (state.file) {
                state.file->Save();
              } else {
                TWorldFile::Save(*state.world, state.path);
              }
            } else {
              TWorldFile::Save(*state.world, *path);
            }
            if (state.history != nullptr && !state.history->IsInStep()) {
              state.history->SetCleanMark();
            }
          },
          py::arg("path") = py::none(),
          "save(path=None) -> None\n\n"
          "Saves the world into its file (a lazy world writes what changed), "
          "or into `path`, in one transaction; the history marks the state "
          "clean. movraworld.FileError when the file cannot be written; the "
          "file is then as it was.")
      .def("close", &CloseFromPython,
           "close() -> None\n\n"
           "Closes the world: a world from a file is destroyed (changes not "
           "saved are lost), a host's world is let go. Its objects then "
           "raise StaleObjectError. RuntimeError from inside a notification "
           "of the world, which would destroy what is being told.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](TPyWorld& state, py::handle, py::handle, py::handle) {
             CloseFromPython(state);
             return false;
           })
      .def(
          "on_write",
          [](TPyWorld& state, py::object function) {
            state.AddCallback(TPyWorld::kWrite, function);
            return function;
          },
          py::arg("function"),
          R"doc(on_write(function) -> function

Calls function(object, name, value) before each change of an attribute of
any object of the world, while the old value is still stored (obj[name]
reads it), with the new value. An exception it raises goes to the writer
and the value is not stored. Returns `function`, so it decorates too.)doc")
      .def(
          "on_relate",
          [](TPyWorld& state, py::object function) {
            state.AddCallback(TPyWorld::kRelate, function);
            return function;
          },
          py::arg("function"),
          "on_relate(function) -> function\n\n"
          "Calls function(owner, name, target) after each link is made.")
      .def(
          "on_unrelate",
          [](TPyWorld& state, py::object function) {
            state.AddCallback(TPyWorld::kUnrelate, function);
            return function;
          },
          py::arg("function"),
          "on_unrelate(function) -> function\n\n"
          "Calls function(owner, name, target) after each link is removed.")
      .def(
          "on_create",
          [](TPyWorld& state, py::object function) {
            state.AddCallback(TPyWorld::kCreate, function);
            return function;
          },
          py::arg("function"),
          "on_create(function) -> function\n\n"
          "Calls function(object) after each object is created.")
      .def(
          "on_delete",
          [](TPyWorld& state, py::object function) {
            state.AddCallback(TPyWorld::kDelete, function);
            return function;
          },
          py::arg("function"),
          "on_delete(function) -> function\n\n"
          "Calls function(object) before each object is deleted, while it "
          "is intact and its links are undone. It must not delete or forget "
          "that object (RuntimeError).")
      .def(
          "remove_observer",
          [](TPyWorld& state, py::handle function) {
            if (!state.RemoveCallback(function)) {
              throw py::value_error("the function is not an observer");
            }
          },
          py::arg("function"),
          "remove_observer(function) -> None\n\n"
          "Removes the first registration of `function`.")
      .def(
          "step",
          [](py::object self, const std::string& label) {
            TPyWorld& state = self.cast<TPyWorld&>();
            state.History();
            return TStep{self, &state, label};
          },
          py::arg("label"),
          "step(label) -> Step\n\n"
          "A context manager that makes its block one undo step named "
          "`label`, rolled back when the block raises.")
      .def(
          "undo",
          [](TPyWorld& state) {
            THistory& history = state.History();
            if (!history.CanUndo()) {
              throw std::runtime_error(WhyNoReplay(state, history, true));
            }
            const std::string label = history.GetUndoLabel();
            if (!history.Undo()) throw std::runtime_error("undo refused");
            return label;
          },
          "undo() -> str\n\n"
          "Undoes the last step and returns its label. RuntimeError when "
          "there is none, while a step is open, or inside a notification.")
      .def(
          "redo",
          [](TPyWorld& state) {
            THistory& history = state.History();
            if (!history.CanRedo()) {
              throw std::runtime_error(WhyNoReplay(state, history, false));
            }
            const std::string label = history.GetRedoLabel();
            if (!history.Redo()) throw std::runtime_error("redo refused");
            return label;
          },
          "redo() -> str\n\n"
          "Redoes the step undone last and returns its label.")
      .def_property_readonly(
          "has_history",
          [](TPyWorld& state) { return state.history != nullptr; })
      .def_property_readonly(
          "can_undo",
          [](TPyWorld& state) {
            return state.world != nullptr && state.history != nullptr &&
                   state.history->CanUndo();
          },
          "True when undo() would be accepted now.")
      .def_property_readonly(
          "can_redo",
          [](TPyWorld& state) {
            return state.world != nullptr && state.history != nullptr &&
                   state.history->CanRedo();
          },
          "True when redo() would be accepted now.")
      .def_property_readonly(
          "undo_label",
          [](TPyWorld& state) {
            return LabelOrNone(state.History().GetUndoLabel());
          },
          "The label of the step undo() would take, or None.")
      .def_property_readonly(
          "redo_label",
          [](TPyWorld& state) {
            return LabelOrNone(state.History().GetRedoLabel());
          },
          "The label of the step redo() would take, or None.")
      .def_property_readonly(
          "undo_count",
          [](TPyWorld& state) { return state.History().GetUndoCount(); })
      .def_property_readonly(
          "redo_count",
          [](TPyWorld& state) { return state.History().GetRedoCount(); })
      .def_property_readonly(
          "is_clean", [](TPyWorld& state) { return state.History().IsClean(); },
          "True while undo and redo have the world as it was when last "
          "marked clean (opened, loaded or saved).")
      .def(
          "mark_clean", [](TPyWorld& state) { state.History().SetCleanMark(); },
          "mark_clean() -> None\n\n"
          "Marks the present state as clean.")
      .def("__repr__", [](TPyWorld& state) {
        if (state.world == nullptr) return std::string("<World, closed>");
        std::string text = "<World " + std::to_string(state.world->GetID());
        if (!state.path.empty()) text += " '" + state.path + "'";
        if (state.lazy) text += " lazy";
        return text + ", " + std::to_string(state.world->GetObjectCount()) +
               " live and " +
               std::to_string(state.world->GetForgottenObjects().size()) +
               " forgotten objects>";
      });

  module.def(
      "open",
      [](const std::string& path, bool history) {
        return Open(path, true, history);
      },
      py::arg("path"), py::kw_only(), py::arg("history") = true,
      R"doc(open(path, *, history=True) -> World

Opens a world file lazily with the file's own model: every object starts
forgotten and is read from the file when it is recalled (world.recall, or
world.objects(recall=True)); world.save() writes what changed. With
`history`, the world keeps an undo history. movraworld.FileError when the
file cannot be read as a world file.)doc");
  module.def(
      "load",
      [](const std::string& path, bool history) {
        return Open(path, false, history);
      },
      py::arg("path"), py::kw_only(), py::arg("history") = true,
      R"doc(load(path, *, history=True) -> World

Loads a whole world file with the file's own model: every object saved
live is live (those saved forgotten stay forgotten, kept for their
recall); world.save() writes the whole world back.)doc");
}

}  // namespace

void ForgetWrapped(const TWorld* world, const TPyWorld* state) {
  TWrappedEntry::Forget(world, state);
}

void DefineModule(py::module_& module) {
  static PyObject* first = nullptr;
  if (first != nullptr) {
    // The module exists already in this process (a host made it in place,
    // or the extension was imported too): the same objects serve.
    py::dict from = py::reinterpret_borrow<py::module_>(first).attr("__dict__");
    py::dict to = module.attr("__dict__");
    for (auto item : from) {
      const std::string name = py::str(item.first);
      if (name.rfind("__", 0) == 0) continue;
      to[item.first] = item.second;
    }
    module.doc() = py::reinterpret_borrow<py::module_>(first).doc();
    return;
  }
  module.doc() = R"doc(Scripting of MovraWorld worlds, by reflection.

A world's objects are Python objects whose attributes are the attributes of
their class (obj.name, obj.x = 2.0), whose relations are list-like views
(obj.children.append(child)) and whose methods are callables. Writes are
the objects' observed writes: observers (world.on_write, ...) and the
world's history hear them, and `with world.step("label"):` makes a block
one undo step.

    import movraworld
    with movraworld.open("scene.world") as world:
        with world.step("Brighten lamps"):
            for lamp in world.objects("Lamp", recall=True):
                if lamp.name.startswith("lamp"):
                    lamp.intensity = 2.0
        world.save()

Worlds come from files (open: lazily, load: whole), each with the file's
own model, or from a host program that embeds Python and hands over its
own live world (Movra::World::Python::Expose).)doc";

  ErrorType = PyErr_NewExceptionWithDoc("movraworld.Error",
                                        "The base of the module's own errors.",
                                        nullptr, nullptr);
  FileErrorType = PyErr_NewExceptionWithDoc(
      "movraworld.FileError",
      "A world file cannot be read or written. `cause` is the store's cause "
      "as it names it ('missing', 'unreadable', 'unwritable', 'locked', "
      "'truncated', 'corrupt', 'not a world file', 'newer format', 'disk "
      "full', 'failed'), `path` the file as it was given, `detail` what "
      "went wrong in words.",
      ErrorType, nullptr);
  py::tuple staleBases =
      py::make_tuple(py::reinterpret_borrow<py::object>(ErrorType),
                     py::reinterpret_borrow<py::object>(PyExc_ReferenceError));
  StaleObjectErrorType = PyErr_NewExceptionWithDoc(
      "movraworld.StaleObjectError",
      "The object is not live: deleted, forgotten (recall it), its world "
      "cleared, closed or destroyed by its host.",
      staleBases.ptr(), nullptr);
  py::tuple unknownBases =
      py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_AttributeError),
                     py::reinterpret_borrow<py::object>(PyExc_KeyError));
  UnknownNameErrorType = PyErr_NewExceptionWithDoc(
      "movraworld.UnknownNameError",
      "The object's class has no attribute (relation, method) of that name: "
      "an AttributeError, and a KeyError for obj[name].",
      unknownBases.ptr(), nullptr);
  if (ErrorType == nullptr || FileErrorType == nullptr ||
      StaleObjectErrorType == nullptr || UnknownNameErrorType == nullptr) {
    throw py::error_already_set();
  }
  module.add_object("Error", py::reinterpret_borrow<py::object>(ErrorType));
  module.add_object("FileError",
                    py::reinterpret_borrow<py::object>(FileErrorType));
  module.add_object("StaleObjectError",
                    py::reinterpret_borrow<py::object>(StaleObjectErrorType));
  module.add_object("UnknownNameError",
                    py::reinterpret_borrow<py::object>(UnknownNameErrorType));
  py::register_exception_translator([](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const TWorldFileError&) {
      SetPythonError();
    }
  });

  DefineValueTypes(module);
  DefineObjectTypes(module);
  DefineRelationTypes(module);
  DefineClassTypes(module);
  DefineWorld(module);
  first = module.ptr();
  Py_INCREF(first);

  // Python lets go of the hosts' worlds before it ends: a Python world that
  // outlived its last reference (in a cycle through a callable, say) must
  // not stay among a host world's observers once there is no interpreter to
  // call.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    std::vector<TPyWorld*> states;
    for (const auto& entry : Wrapped()) states.push_back(entry.second);
    for (TPyWorld* state : states) state->Close();
  }));
}

py::module_ Module() {
  py::dict modules = py::module_::import("sys").attr("modules");
  if (modules.contains("movraworld")) {
    return modules["movraworld"].cast<py::module_>();
  }
  static PyModuleDef definition;
  py::module_ module =
      py::module_::create_extension_module("movraworld", nullptr, &definition);
  DefineModule(module);
  modules["movraworld"] = module;
  return module;
}

py::object Wrap(TWorld& world, THistory* history) {
  Module();
  auto& wrapped = Wrapped();
  const auto entry = wrapped.find(&world);
  if (entry != wrapped.end() && entry->second->world == &world) {
    return py::reinterpret_borrow<py::object>(entry->second->self);
  }
  auto state = std::make_unique<TPyWorld>();
  state->Attach(world, history);
  state->borrowed = true;
  wrapped[&world] = state.get();
  return Adopt(std::move(state));
}

py::object Expose(TWorld& world, const std::string& name, THistory* history) {
  py::object result = Wrap(world, history);
  py::module_::import("__main__").attr(name.c_str()) = result;
  return result;
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
