// The module's inner parts, shared by its sources: the state behind a Python
// world (TPyWorld), what a class's names stand for (TClassInfo), the Python
// object of a world object (TPyObject), and the conversions of values. A
// TPyWorld is owned by its Python World; every Python object of the world
// holds a reference to that World, so the state outlives them.
#ifndef WORLD_PYTHON_BINDING_H_
#define WORLD_PYTHON_BINDING_H_

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "World/History.h"
#include "World/Keeper.h"
#include "World/MovraWorld.h"
#include "World/Store/Model.h"
#include "World/Store/Store.h"

namespace Movra {
namespace World {
namespace Python {

namespace py = pybind11;

class TPyWorld;

// What one name of a class stands for on its objects.
struct TEntry {
  enum TKind : unsigned char { kAttribute, kRelation, kBackRelation, kMethod };
  TKind kind = kAttribute;
  unsigned int id = 0;
  const TAttribute* attribute = nullptr;
  const TRelation* relation = nullptr;
  const TMethod* method = nullptr;
  py::str name;
};

// The names of one class, for the objects' attribute lookups: a dict from
// the name to the index of its entry. Attributes come first, then
// relations, back relations and methods; the first of a name keeps it, and
// names of the Python Object type itself (id, world, ...) are left to it.
struct TClassInfo {
  const TClass* cls = nullptr;
  py::str name;
  // Every name, for obj[name] and create; and those that the Python Object
  // type leaves to the class, for obj.name.
  py::dict subscripts;
  py::dict names;
  std::vector<TEntry> entries;
  // Attribute entries by attribute ID (for the observers' calls).
  std::unordered_map<unsigned int, std::size_t> attributes;
  // What the class held when this was made: a dynamic class may gain
  // attributes later.
  std::size_t attributeCount = 0;

  // The entry of `name`, or null (a Python error is set only when the
  // lookup itself failed).
  const TEntry* Find(PyObject* key) const { return Lookup(names, key); }
  const TEntry* FindSubscript(PyObject* key) const {
    return Lookup(subscripts, key);
  }
  const TEntry* Lookup(const py::dict& dict, PyObject* key) const {
    PyObject* index = PyDict_GetItemWithError(dict.ptr(), key);
    if (index == nullptr) return nullptr;
    return &entries[PyLong_AsSize_t(index)];
  }
  const TEntry* FindAttribute(unsigned int attributeID) const {
    const auto entry = attributes.find(attributeID);
    return entry == attributes.end() ? nullptr : &entries[entry->second];
  }
};

// The Python object of a world object: its world and its ID, never a
// pointer to the instance, so that a deleted, forgotten or cleared object is
// found gone rather than touched.
struct TPyObject {
  PyObject_HEAD PyObject* world;  // the Python World, owned
  TPyWorld* state;
  unsigned long epoch;  // the world's clearing count when it was made
  TClassInfo* info;     // the class it was last found with, or null
  unsigned int id;
};

// The C++ observers through which the Python callables hear the world.
class TObjectBridge final : public TObjectObserver {
 public:
  explicit TObjectBridge(TPyWorld& owner) : state(owner) {}
  ~TObjectBridge() override;
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override;
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override;
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override;

 private:
  TPyWorld& state;
};

class TWorldBridge final : public TWorldObserver {
 public:
  explicit TWorldBridge(TPyWorld& owner) : state(owner) {}
  ~TWorldBridge() override;
  void OnCreateObject(TWorld& world, TObject& object) override;
  void OnDeleteObject(TWorld& world, TObject& object) override;
  void OnClearWorld(TWorld& world) override;
  void OnDestroyWorld(TWorld& world) override;

 private:
  TPyWorld& state;
};

// The state behind one Python world.
class TPyWorld {
 public:
  enum TCallbacks { kWrite, kRelate, kUnrelate, kCreate, kDelete, kKinds };

  TPyWorld();
  ~TPyWorld();
  TPyWorld(const TPyWorld&) = delete;
  TPyWorld& operator=(const TPyWorld&) = delete;

  // Binds the state to `target` (its observers registered). `self` is the
  // Python World, borrowed.
  void Attach(TWorld& target, THistory* targetHistory);
  // Lets go of the world: the parts owned are destroyed, the observers of a
  // borrowed world removed.
  void Close();

  // The live instance of `id`, or null.
  TObject* Live(unsigned int id) const {
    return world != nullptr ? world->GetObjectByID(id) : nullptr;
  }
  // Whether `id` is forgotten in the world.
  bool IsForgotten(unsigned int id) const;
  // The class of the object `id`, live or forgotten, or null.
  const TClass* ClassOf(unsigned int id) const;

  TClassInfo& Info(const TClass& cls);

  // A new Python object for `id`.
  PyObject* NewObject(unsigned int id, TClassInfo* info = nullptr);

  // Raises unless the world is open (RuntimeError), and unless `id` may be
  // deleted, forgotten or otherwise destroyed now: not while it is being
  // told to a Python callable, nor while the world is being cleared.
  void CheckOpen() const;
  void CheckMayDestroy(unsigned int id) const;
  void CheckMayChange() const;

  // The callables of one kind; the object bridge is registered only while
  // some are.
  void AddCallback(TCallbacks kind, py::object function);
  bool RemoveCallback(py::handle function);
  void Call(TCallbacks kind, PyObject* const* arguments, std::size_t count);
  bool HasCallbacks(TCallbacks kind) const { return !callbacks[kind].empty(); }

  // The history, or a RuntimeError.
  THistory& History() const;

  PyObject* self = nullptr;
  TWorld* world = nullptr;
  THistory* history = nullptr;
  // Counts the clearings of the world: objects made before one are gone.
  unsigned long epoch = 0;
  // For a world read from a file.
  std::string path;
  bool lazy = false;
  bool closed = false;
  // True for a host's world (Wrap), which the state only refers to.
  bool borrowed = false;

  std::unique_ptr<TWorldModel> model;
  std::unique_ptr<TWorld> ownedWorld;
  std::unique_ptr<THistory> ownedHistory;
  std::unique_ptr<TObjectKeeper> keeper;
  std::unique_ptr<TLazyWorldFile> file;
  // The open steps (world.step), innermost last.
  std::vector<std::unique_ptr<THistory::TStepGuard>> steps;

  // The objects being told to Python callables now, innermost last, and
  // whether a clearing that Python started is under way.
  std::vector<unsigned int> busy;
  int clearing = 0;

 private:
  friend class TObjectBridge;
  friend class TWorldBridge;
  void UpdateObjectBridge();

  std::vector<py::object> callbacks[kKinds];
  TObjectBridge objectBridge;
  TWorldBridge worldBridge;
  bool objectBridgeOn = false;
  bool worldBridgeOn = false;
  std::unordered_map<const TClass*, std::unique_ptr<TClassInfo>> classes;
  // Infos replaced after their class grew, kept for the objects that point
  // to them.
  std::vector<std::unique_ptr<TClassInfo>> retired;
};

// Pushes an object onto the busy list for the scope.
class TBusy {
 public:
  TBusy(TPyWorld& state, unsigned int id) : list(state.busy) {
    list.push_back(id);
  }
  ~TBusy() { list.pop_back(); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  std::vector<unsigned int>& list;
};

// ------------------------------------------------------------------ objects
// The types made by DefineModule.
extern PyTypeObject* ObjectType;
extern PyTypeObject* IteratorType;
extern PyTypeObject* DateTimeType;

// The module's exception types.
extern PyObject* ErrorType;
extern PyObject* FileErrorType;
extern PyObject* StaleObjectErrorType;
extern PyObject* UnknownNameErrorType;

void DefineObjectTypes(py::module_& module);
void DefineValueTypes(py::module_& module);

inline bool IsObject(PyObject* value) {
  return PyObject_TypeCheck(value, ObjectType) != 0;
}

// Why the object `id`, made at clearing count `epoch`, is not live.
std::string GoneReason(const TPyWorld& state, unsigned int id,
                       unsigned long epoch);
// The live instance of a Python object, or null with StaleObjectError set
// (deleted, forgotten, cleared or its world closed).
TObject* Resolve(TPyObject* object);
// The class info of a live object's class.
TClassInfo& InfoOf(TPyObject* object, const TObject& instance);

// Whether `value` is an int that can be an object ID (1 to 2^32 - 1).
inline bool IsObjectID(PyObject* value) {
  if (!PyLong_Check(value) || PyBool_Check(value)) return false;
  int overflow = 0;
  const long long id = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (id == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return overflow == 0 && id >= 1 && id <= 0xFFFFFFFFll;
}

// The object ID of a Python object or an int, checked to be of `state`'s
// world (ValueError for another world's object, TypeError for anything
// else).
unsigned int IdOf(const TPyWorld& state, py::handle value);

// A Python iterator over `ids` (an object each, forgotten ones recalled as
// they are reached when `recall`), skipping those that are gone by then.
PyObject* NewIterator(TPyWorld& state, std::vector<unsigned int> ids,
                      bool recall);

// Drops the record that `state` is the Python world of the host's `world`.
void ForgetWrapped(const TWorld* world, const TPyWorld* state);

// Turns the C++ exception in flight into the Python error it stands for.
void SetPythonError();

// ------------------------------------------------------------------- values
// A value converted from Python, in the stored form of its kind.
struct TValue {
  union {
    double d;
    float f;
    std::int32_t i;
    short s;
    char c;
  };
  struct tm tm;
  const char* text = nullptr;
  std::vector<unsigned short> wide;
  py::object keep;  // what `text` points into
};

// Who a value is for, in error messages: "Lamp.name" for an attribute,
// "argument 'amount' of Robot.Charge" for a parameter.
struct TTarget {
  const char* what;  // "attribute" or "argument"
  const std::string& name;
  PyObject* owner;  // the class name, a str
};

// Converts `value` for a value of kind `typeID` with text `capacity` (0: no
// limit, for arguments). False with TypeError or ValueError set, naming the
// target and the limit.
bool ToValue(unsigned int typeID, unsigned int capacity, PyObject* value,
             const TTarget& target, TValue& out);
// The same for an attribute; texts of unknown capacity are refused.
bool ToAttributeValue(const TAttribute& attribute, PyObject* value,
                      PyObject* className, TValue& out);
// Writes a converted value through the object's observed write.
void WriteValue(TObject& object, const TAttribute& attribute, TValue& value);
// The attribute's value as a Python object (new reference), or null with
// TypeError set for a kind of the host's own.
PyObject* ReadValue(const TObject& object, const TAttribute& attribute);
// A value in the stored form of the attribute's kind (what OnWrite gets).
PyObject* StoredToPython(const TAttribute& attribute, const void* value);
// The name of a value kind ("Float", "String", ...).
std::string KindName(unsigned int typeID);

// Reads and writes through a class entry; -1 / null with an error set.
PyObject* ReadEntry(TPyObject* self, TObject& instance, const TEntry& entry);
int WriteEntry(TPyObject* self, TObject& instance, const TEntry& entry,
               PyObject* value);

// ----------------------------------------------------------------- relations
// Relates or unrelates `actor` and `other` under `relationID`, raising
// ValueError with the reason when the world refuses.
void Relate(TPyWorld& state, TObject& actor, unsigned int relationID,
            unsigned int other);
void Unrelate(TPyWorld& state, TObject& actor, unsigned int relationID,
              unsigned int other);

// The Python view of an owner's targets under one relation (py::class_).
struct TRelationView {
  py::object world;
  TPyWorld* state;
  unsigned long epoch;
  unsigned int owner;
  unsigned int relation;
  std::string name;

  TObject& Owner() const;
  std::vector<unsigned int> Ids() const;
};

// A method of a live object, bound to it (py::class_).
struct TBoundMethod {
  py::object world;
  TPyWorld* state;
  unsigned long epoch;
  unsigned int object;
  unsigned int method;
  std::string name;
};

// A class of the world's model (py::class_ movraworld.Class).
struct TPyClass {
  py::object world;
  TPyWorld* state;
  const TClass* cls;

  const TClass& Get() const {
    state->CheckOpen();
    return *cls;
  }
};

// The class given by name, ID or movraworld.Class (ValueError for one the
// model lacks, TypeError for anything else), and its Python object.
const TClass& FindClass(TPyWorld& state, py::handle given);
py::object ClassObject(TPyWorld& state, const TClass& cls);

void DefineClassTypes(py::module_& module);
void DefineRelationTypes(py::module_& module);

py::object MakeRelationView(TPyObject* self, const TEntry& entry);
py::object MakeBoundMethod(TPyObject* self, const TEntry& entry);
// Calls a bound method with Python arguments.
void CallMethod(const TBoundMethod& bound, py::args arguments);

}  // namespace Python
}  // namespace World
}  // namespace Movra

#endif  // WORLD_PYTHON_BINDING_H_
