// movraworld.Object, the Python object of a world object, and the iterator
// of world.objects(). Both are types of Python's C API, not pybind11
// classes: attribute access by name is their hot path, and a lookup in the
// class's dict of names, a check of the object's liveness by ID and the
// object's own typed read or write is all it does.
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

PyTypeObject* ObjectType = nullptr;
PyTypeObject* IteratorType = nullptr;
PyObject* ErrorType = nullptr;
PyObject* FileErrorType = nullptr;
PyObject* StaleObjectErrorType = nullptr;
PyObject* UnknownNameErrorType = nullptr;

namespace {

// Sets StaleObjectError for an object that Resolve did not find live.
void SetGone(TPyObject* self) {
  TPyWorld& state = *self->state;
  if (state.world == nullptr) {
    PyErr_Format(StaleObjectErrorType, "object %u: its world is %s", self->id,
                 state.closed ? "closed" : "gone (the host destroyed it)");
  } else if (self->epoch != state.epoch) {
    PyErr_Format(StaleObjectErrorType,
                 "object %u is gone: its world was cleared", self->id);
  } else if (state.IsForgotten(self->id)) {
    PyErr_Format(StaleObjectErrorType,
                 "object %u is forgotten: recall it first "
                 "(world.recall(object))",
                 self->id);
  } else {
    PyErr_Format(StaleObjectErrorType, "object %u is deleted", self->id);
  }
}

// The class name of an object for messages, or "object".
std::string NameOf(TPyObject* self) {
  if (self->state->world == nullptr || self->epoch != self->state->epoch) {
    return "object";
  }
  const TClass* cls = self->state->ClassOf(self->id);
  return cls != nullptr ? cls->GetName() : std::string("object");
}

void SetUnknown(TPyObject* self, PyObject* name, bool subscript) {
  PyObject* error = PyObject_CallFunction(
      UnknownNameErrorType, "s",
      (NameOf(self) + " " + std::to_string(self->id) + " has no " +
       (subscript ? "attribute, relation or method" : "attribute") + " '" +
       (PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : "?") + "'")
          .c_str());
  if (error == nullptr) return;
  // For Python's suggestions ("Did you mean: ...?").
  PyObject_SetAttrString(error, "name", name);
  PyObject_SetAttrString(error, "obj", reinterpret_cast<PyObject*>(self));
  PyErr_SetObject(UnknownNameErrorType, error);
  Py_DECREF(error);
}

// ------------------------------------------------------------------ Object
void ObjectDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_DECREF(reinterpret_cast<TPyObject*>(self)->world);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* ObjectGetAttr(PyObject* pySelf, PyObject* name) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TPyWorld& state = *self->state;
  TObject* instance =
      self->epoch == state.epoch ? state.Live(self->id) : nullptr;
  if (instance != nullptr) {
    try {
      const TEntry* entry = InfoOf(self, *instance).Find(name);
      if (entry != nullptr) return ReadEntry(self, *instance, *entry);
    } catch (...) {
      SetPythonError();
      return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  PyObject* result = PyObject_GenericGetAttr(pySelf, name);
  if (result != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
    return result;
  }
  PyErr_Clear();
  if (instance == nullptr) {
    SetGone(self);
  } else {
    SetUnknown(self, name, false);
  }
  return nullptr;
}

int ObjectSetAttr(PyObject* pySelf, PyObject* name, PyObject* value) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TObject* instance = Resolve(self);
  if (instance == nullptr) return -1;
  try {
    const TEntry* entry = InfoOf(self, *instance).Find(name);
    if (entry == nullptr) {
      if (PyErr_Occurred()) return -1;
      if (PyObject_HasAttr(reinterpret_cast<PyObject*>(ObjectType), name)) {
        PyErr_Format(PyExc_AttributeError,
                     "'%U' of a movraworld.Object cannot be set", name);
      } else {
        SetUnknown(self, name, false);
      }
      return -1;
    }
    return WriteEntry(self, *instance, *entry, value);
  } catch (...) {
    SetPythonError();
    return -1;
  }
}

PyObject* ObjectSubscript(PyObject* pySelf, PyObject* key) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TObject* instance = Resolve(self);
  if (instance == nullptr) return nullptr;
  try {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError,
                   "objects are indexed by attribute name, not %s",
                   Py_TYPE(key)->tp_name);
      return nullptr;
    }
    TClassInfo& info = InfoOf(self, *instance);
    const TEntry* entry = info.FindSubscript(key);
    if (entry == nullptr) {
      if (!PyErr_Occurred()) SetUnknown(self, key, true);
      return nullptr;
    }
    return ReadEntry(self, *instance, *entry);
  } catch (...) {
    SetPythonError();
    return nullptr;
  }
}

int ObjectAssignSubscript(PyObject* pySelf, PyObject* key, PyObject* value) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TObject* instance = Resolve(self);
  if (instance == nullptr) return -1;
  try {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError,
                   "objects are indexed by attribute name, not %s",
                   Py_TYPE(key)->tp_name);
      return -1;
    }
    const TEntry* entry = InfoOf(self, *instance).FindSubscript(key);
    if (entry == nullptr) {
      if (!PyErr_Occurred()) SetUnknown(self, key, true);
      return -1;
    }
    return WriteEntry(self, *instance, *entry, value);
  } catch (...) {
    SetPythonError();
    return -1;
  }
}

PyObject* ObjectRepr(PyObject* pySelf) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TPyWorld& state = *self->state;
  if (state.world == nullptr || self->epoch != state.epoch) {
    return PyUnicode_FromFormat("<object %u, gone>", self->id);
  }
  const TClass* cls = state.ClassOf(self->id);
  if (cls == nullptr)
    return PyUnicode_FromFormat("<object %u, deleted>", self->id);
  if (state.Live(self->id) == nullptr) {
    return PyUnicode_FromFormat("<%s %u, forgotten>", cls->GetName().c_str(),
                                self->id);
  }
  return PyUnicode_FromFormat("<%s %u>", cls->GetName().c_str(), self->id);
}

Py_hash_t ObjectHash(PyObject* pySelf) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  Py_hash_t hash = static_cast<Py_hash_t>(
      reinterpret_cast<std::uintptr_t>(self->state) >> 4);
  hash = hash * 1000003 + static_cast<Py_hash_t>(self->id);
  return hash == -1 ? -2 : hash;
}

PyObject* ObjectCompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !IsObject(a) || !IsObject(b)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  auto* x = reinterpret_cast<TPyObject*>(a);
  auto* y = reinterpret_cast<TPyObject*>(b);
  const bool same =
      x->state == y->state && x->id == y->id && x->epoch == y->epoch;
  return PyBool_FromLong((op == Py_EQ) == same);
}

PyObject* ObjectGetId(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(reinterpret_cast<TPyObject*>(self)->id);
}

PyObject* ObjectGetWorld(PyObject* self, void*) {
  PyObject* world = reinterpret_cast<TPyObject*>(self)->world;
  Py_INCREF(world);
  return world;
}

PyObject* ObjectGetAlive(PyObject* pySelf, void*) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  return PyBool_FromLong(self->epoch == self->state->epoch &&
                         self->state->Live(self->id) != nullptr);
}

PyObject* ObjectGetForgotten(PyObject* pySelf, void*) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  return PyBool_FromLong(self->epoch == self->state->epoch &&
                         self->state->world != nullptr &&
                         self->state->IsForgotten(self->id));
}

PyObject* ObjectGetClass(PyObject* pySelf, void*) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TPyWorld& state = *self->state;
  const TClass* cls = state.world != nullptr && self->epoch == state.epoch
                          ? state.ClassOf(self->id)
                          : nullptr;
  if (cls == nullptr) {
    SetGone(self);
    return nullptr;
  }
  try {
    py::object world = py::reinterpret_borrow<py::object>(self->world);
    return world.attr("_class_of")(cls->GetID()).release().ptr();
  } catch (...) {
    SetPythonError();
    return nullptr;
  }
}

// The names of the class's attributes, in ID order.
PyObject* ObjectKeys(PyObject* pySelf, PyObject*) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TObject* instance = Resolve(self);
  if (instance == nullptr) return nullptr;
  try {
    TClassInfo& info = InfoOf(self, *instance);
    py::list names;
    for (const TEntry& entry : info.entries) {
      if (entry.kind == TEntry::kAttribute) names.append(entry.name);
    }
    return names.release().ptr();
  } catch (...) {
    SetPythonError();
    return nullptr;
  }
}

// The attributes and their values, in ID order.
PyObject* ObjectItems(PyObject* pySelf, PyObject*) {
  auto* self = reinterpret_cast<TPyObject*>(pySelf);
  TObject* instance = Resolve(self);
  if (instance == nullptr) return nullptr;
  try {
    TClassInfo& info = InfoOf(self, *instance);
    py::list items;
    for (const TEntry& entry : info.entries) {
      if (entry.kind != TEntry::kAttribute) continue;
      const unsigned int typeID = entry.attribute->GetTypeID();
      if (TType::FindBuiltIn(typeID) == nullptr) continue;
      PyObject* value = ReadValue(*instance, *entry.attribute);
      if (value == nullptr) throw py::error_already_set();
      items.append(
          py::make_tuple(entry.name, py::reinterpret_steal<py::object>(value)));
    }
    return items.release().ptr();
  } catch (...) {
    SetPythonError();
    return nullptr;
  }
}

PyGetSetDef objectGetSet[] = {
    {"id", ObjectGetId, nullptr, "The object's ID in its world.", nullptr},
    {"world", ObjectGetWorld, nullptr, "The world the object belongs to.",
     nullptr},
    {"cls", ObjectGetClass, nullptr,
     "The object's class (a movraworld.Class); also for a forgotten object.",
     nullptr},
    {"alive", ObjectGetAlive, nullptr,
     "True while the object is live: neither forgotten nor deleted.", nullptr},
    {"forgotten", ObjectGetForgotten, nullptr,
     "True while the object is forgotten (world.recall brings it back).",
     nullptr},
    {}};

PyMethodDef objectMethods[] = {
    {"keys", ObjectKeys, METH_NOARGS,
     "keys() -> list[str]\n\nThe names of the class's attributes, in ID "
     "order."},
    {"items", ObjectItems, METH_NOARGS,
     "items() -> list[tuple[str, object]]\n\nEach attribute's name and value, "
     "in ID order (attributes of a kind of the host's own are left out)."},
    {}};

const char* const kObjectDoc =
    "An object of a world, seen by reflection.\n\n"
    "Every attribute of its class is a Python attribute: `lamp.intensity`\n"
    "reads it, `lamp.intensity = 2.0` writes it through the object's\n"
    "observed write (observers and the history hear it; an equal value\n"
    "changes nothing). `lamp['intensity']` does the same by name, also for\n"
    "a name the object's own members (id, world, cls, alive, forgotten,\n"
    "keys, items) hide. A relation the class owns reads as a\n"
    "movraworld.Relation, a list-like view of its targets; a back relation\n"
    "reads as the owner (or None), and setting it relates the object to a\n"
    "new owner; a method reads as a callable that takes the method's\n"
    "parameters as Python values.\n\n"
    "The object stands for its ID in its world, not for an instance: once\n"
    "it is deleted, forgotten, or its world cleared or closed, its\n"
    "attributes raise movraworld.StaleObjectError (a recalled object works\n"
    "again). Two objects are equal when they are the same ID of the same\n"
    "world.\n\n"
    "Errors: an unknown name raises AttributeError (KeyError too for\n"
    "obj[name]); a value of the wrong kind TypeError; a number out of the\n"
    "kind's range, or a text longer than its capacity, ValueError naming\n"
    "the attribute and the limit.";

PyType_Slot objectSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&ObjectDealloc)},
    {Py_tp_getattro, reinterpret_cast<void*>(&ObjectGetAttr)},
    {Py_tp_setattro, reinterpret_cast<void*>(&ObjectSetAttr)},
    {Py_mp_subscript, reinterpret_cast<void*>(&ObjectSubscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&ObjectAssignSubscript)},
    {Py_tp_repr, reinterpret_cast<void*>(&ObjectRepr)},
    {Py_tp_hash, reinterpret_cast<void*>(&ObjectHash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&ObjectCompare)},
    {Py_tp_getset, objectGetSet},
    {Py_tp_methods, objectMethods},
    {Py_tp_doc, const_cast<char*>(kObjectDoc)},
    {0, nullptr}};

PyType_Spec objectSpec = {"movraworld.Object", sizeof(TPyObject), 0,
                          Py_TPFLAGS_DEFAULT, objectSlots};

// ---------------------------------------------------------------- Iterator
struct TPyIterator {
  PyObject_HEAD PyObject* world;
  TPyWorld* state;
  std::vector<unsigned int>* ids;
  std::size_t next;
  unsigned long epoch;
  bool recall;
};

void IteratorDealloc(PyObject* pySelf) {
  auto* self = reinterpret_cast<TPyIterator*>(pySelf);
  PyTypeObject* type = Py_TYPE(pySelf);
  delete self->ids;
  Py_DECREF(self->world);
  type->tp_free(pySelf);
  Py_DECREF(type);
}

PyObject* IteratorSelf(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* IteratorNext(PyObject* pySelf) {
  auto* self = reinterpret_cast<TPyIterator*>(pySelf);
  TPyWorld& state = *self->state;
  if (self->next < self->ids->size() &&
      (state.world == nullptr || self->epoch != state.epoch)) {
    // The objects it was to give are gone with their world's contents.
    PyErr_SetString(StaleObjectErrorType,
                    ("the iteration cannot go on: " +
                     GoneReason(state, (*self->ids)[self->next], self->epoch))
                        .c_str());
    return nullptr;
  }
  std::vector<unsigned int>& ids = *self->ids;
  while (self->next < ids.size()) {
    const unsigned int id = ids[self->next++];
    if (state.world->GetObjectByID(id) != nullptr) return state.NewObject(id);
    if (!state.IsForgotten(id)) continue;  // deleted meanwhile
    if (self->recall) {
      try {
        state.CheckMayChange();
        if (state.world->RecallObject(id) == nullptr) {
          PyErr_Format(PyExc_RuntimeError,
                       "object %u cannot be recalled: its class builds no "
                       "objects",
                       id);
          return nullptr;
        }
      } catch (...) {
        SetPythonError();
        return nullptr;
      }
    }
    return state.NewObject(id);
  }
  return nullptr;
}

PyObject* IteratorLength(PyObject* pySelf, PyObject*) {
  auto* self = reinterpret_cast<TPyIterator*>(pySelf);
  return PyLong_FromSize_t(self->ids->size() - self->next);
}

PyMethodDef iteratorMethods[] = {{"__length_hint__", IteratorLength,
                                  METH_NOARGS, "The objects left, at most."},
                                 {}};

PyType_Slot iteratorSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&IteratorDealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(&IteratorSelf)},
    {Py_tp_iternext, reinterpret_cast<void*>(&IteratorNext)},
    {Py_tp_methods, iteratorMethods},
    {Py_tp_doc,
     const_cast<char*>("An iterator over a world's objects in ascending ID: "
                       "those there when it began, less those deleted "
                       "since.")},
    {0, nullptr}};

PyType_Spec iteratorSpec = {"movraworld.ObjectIterator", sizeof(TPyIterator), 0,
                            Py_TPFLAGS_DEFAULT, iteratorSlots};

PyObject* NewType(PyType_Spec& spec, py::module_& module, const char* name) {
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  PyObject_SetAttrString(type, "__module__", py::str("movraworld").ptr());
  module.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;
}

}  // namespace

void DefineObjectTypes(py::module_& module) {
  ObjectType =
      reinterpret_cast<PyTypeObject*>(NewType(objectSpec, module, "Object"));
  IteratorType = reinterpret_cast<PyTypeObject*>(
      NewType(iteratorSpec, module, "ObjectIterator"));
}

std::string GoneReason(const TPyWorld& state, unsigned int id,
                       unsigned long epoch) {
  const std::string object = "object " + std::to_string(id);
  if (state.world == nullptr) {
    return object + ": its world is " +
           (state.closed ? "closed" : "gone (the host destroyed it)");
  }
  if (epoch != state.epoch) return object + " is gone: its world was cleared";
  if (state.IsForgotten(id)) {
    return object + " is forgotten: recall it first (world.recall(object))";
  }
  return object + " is deleted";
}

TObject* Resolve(TPyObject* self) {
  TPyWorld& state = *self->state;
  if (self->epoch == state.epoch) {
    if (TObject* instance = state.Live(self->id)) return instance;
  }
  SetGone(self);
  return nullptr;
}

TClassInfo& InfoOf(TPyObject* self, const TObject& instance) {
  const TClass& cls = instance.GetClass();
  TClassInfo* info = self->info;
  // A dynamic class may have gained an attribute since.
  if (info == nullptr || info->cls != &cls ||
      info->attributeCount != cls.GetAllAttributes().size()) {
    info = &self->state->Info(cls);
    self->info = info;
  }
  return *info;
}

unsigned int IdOf(const TPyWorld& state, py::handle value) {
  if (IsObject(value.ptr())) {
    auto* object = reinterpret_cast<TPyObject*>(value.ptr());
    if (object->state != &state) {
      throw py::value_error("object " + std::to_string(object->id) +
                            " belongs to another world");
    }
    return object->id;
  }
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    const unsigned long long id = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred() || id == 0 || id > 0xFFFFFFFFull) {
      PyErr_Clear();
      throw py::value_error("an object ID is an int from 1 to 4294967295");
    }
    return static_cast<unsigned int>(id);
  }
  throw py::type_error(std::string("expected a movraworld.Object or an "
                                   "object ID, not ") +
                       Py_TYPE(value.ptr())->tp_name);
}

PyObject* NewIterator(TPyWorld& state, std::vector<unsigned int> ids,
                      bool recall) {
  auto* self = PyObject_New(TPyIterator, IteratorType);
  if (self == nullptr) throw py::error_already_set();
  self->world = state.self;
  Py_INCREF(self->world);
  self->state = &state;
  self->ids = nullptr;
  self->next = 0;
  self->epoch = state.epoch;
  self->recall = recall;
  try {
    self->ids = new std::vector<unsigned int>(std::move(ids));
  } catch (...) {
    Py_DECREF(self);
    throw;
  }
  return reinterpret_cast<PyObject*>(self);
}

PyObject* TPyWorld::NewObject(unsigned int id, TClassInfo* info) {
  auto* object = PyObject_New(TPyObject, ObjectType);
  if (object == nullptr) return nullptr;
  object->world = self;
  Py_INCREF(self);
  object->state = this;
  object->epoch = epoch;
  object->info = info;
  object->id = id;
  return reinterpret_cast<PyObject*>(object);
}

PyObject* ReadEntry(TPyObject* self, TObject& instance, const TEntry& entry) {
  switch (entry.kind) {
    case TEntry::kAttribute:
      return ReadValue(instance, *entry.attribute);
    case TEntry::kRelation:
      return MakeRelationView(self, entry).release().ptr();
    case TEntry::kBackRelation: {
      unsigned int owner = 0;
      if (!instance.GetBackRelatedID(entry.id, owner)) Py_RETURN_NONE;
      return self->state->NewObject(owner);
    }
    case TEntry::kMethod:
      return MakeBoundMethod(self, entry).release().ptr();
  }
  Py_RETURN_NONE;
}

int WriteEntry(TPyObject* self, TObject& instance, const TEntry& entry,
               PyObject* value) {
  TPyWorld& state = *self->state;
  if (value == nullptr) {
    PyErr_Format(PyExc_TypeError, "'%U' of %s %u cannot be deleted",
                 entry.name.ptr(), self->info->cls->GetName().c_str(),
                 self->id);
    return -1;
  }
  switch (entry.kind) {
    case TEntry::kAttribute: {
      TValue converted;
      if (!ToAttributeValue(*entry.attribute, value, self->info->name.ptr(),
                            converted)) {
        return -1;
      }
      WriteValue(instance, *entry.attribute, converted);
      return 0;
    }
    case TEntry::kRelation: {
      // One: relates the new target in place of the current one; None
      // removes every target.
      if (value == Py_None) {
        state.CheckMayChange();
        instance.Unrelate(entry.id);
        return 0;
      }
      if (!entry.relation->IsOne()) {
        PyErr_Format(PyExc_TypeError,
                     "%U of %s is a Many relation: change it with append, "
                     "remove or clear (or set it to None)",
                     entry.name.ptr(), self->info->cls->GetName().c_str());
        return -1;
      }
      const unsigned int target = IdOf(state, value);
      const std::vector<unsigned int>& targets =
          instance.GetRelatedIDs(entry.id);
      if (targets.size() == 1 && targets.front() == target) {
        return 0;  // already so
      }
      Relate(state, instance, entry.id, target);
      return 0;
    }
    case TEntry::kBackRelation: {
      unsigned int owner = 0;
      const bool owned = instance.GetBackRelatedID(entry.id, owner);
      if (value == Py_None) {
        if (owned) Unrelate(state, instance, entry.id, owner);
        return 0;
      }
      const unsigned int next = IdOf(state, value);
      if (owned && next == owner) return 0;
      Relate(state, instance, entry.id, next);
      return 0;
    }
    case TEntry::kMethod:
      PyErr_Format(PyExc_AttributeError,
                   "%U of %s is a method: it cannot be "
                   "set",
                   entry.name.ptr(), self->info->cls->GetName().c_str());
      return -1;
  }
  return 0;
}

void SetPythonError() {
  try {
    throw;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const TWorldFileError& error) {
    PyObject* exception =
        PyObject_CallFunction(FileErrorType, "s", error.what());
    if (exception != nullptr) {
      PyObject_SetAttrString(
          exception, "cause",
          py::str(TWorldFileError::GetCauseName(error.GetCause())).ptr());
      PyObject_SetAttrString(exception, "path", py::str(error.GetPath()).ptr());
      PyObject_SetAttrString(exception, "detail",
                             py::str(error.GetDetail()).ptr());
      PyErr_SetObject(FileErrorType, exception);
      Py_DECREF(exception);
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
