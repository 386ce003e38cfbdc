// Python scripting of worlds: the movraworld module, and the one call that
// hands a host's own live world to the interpreter it embeds. The module's
// Python objects refer to a world without owning it when the host made the
// world (Expose, Wrap), and own it when a script opened it from a file
// (movraworld.open, movraworld.load).
#ifndef WORLD_PYTHON_PYTHON_H_
#define WORLD_PYTHON_PYTHON_H_

#include <pybind11/pybind11.h>

#include <string>

#if defined(_WIN32)
#define MOVRA_WORLD_PYTHON_EXPORT
#else
#define MOVRA_WORLD_PYTHON_EXPORT __attribute__((visibility("default")))
#endif

namespace Movra {
namespace World {

class THistory;
class TWorld;

namespace Python {

// Inside a host that embeds the interpreter (pybind11's scoped_interpreter,
// say), makes `world` a movraworld.World and binds it under `name` in the
// namespace of __main__, where scripts run by py::exec find it:
//
//   pybind11::scoped_interpreter python;
//   Movra::World::Python::Expose(*world);  // scripts see `world`
//   pybind11::exec("for lamp in world.objects('Lamp'): lamp.intensity = 2");
//
// The host keeps its world: the Python objects refer to it and raise
// movraworld.StaleObjectError once it has been destroyed. `history`, when
// given, is the history the host keeps for the world (one world has one),
// through which scripts undo and redo (world.step, world.undo); it must
// outlive the Python objects of the world. Returns the Python world (the
// same one for the same world, while Python holds it). Makes the module
// importable as `movraworld` first if it is not yet (see Module). When the
// interpreter ends (its atexit functions run), the Python worlds of the
// host's worlds let go of them, so that no callable of a script is called
// afterwards. Errors are pybind11::error_already_set. REQUIRES: the
// interpreter is running and this thread holds the GIL; it is the process's
// only one (the module's types are made once per process, so an interpreter
// started again after the first ended cannot use them).
MOVRA_WORLD_PYTHON_EXPORT pybind11::object Expose(
    TWorld& world, const std::string& name = "world",
    THistory* history = nullptr);

// Expose without binding a name: the Python world alone.
MOVRA_WORLD_PYTHON_EXPORT pybind11::object Wrap(TWorld& world,
                                                THistory* history = nullptr);

// The movraworld module: the one imported already (the extension module, or
// an earlier call's), otherwise one made in place from this library and put
// into sys.modules, so that `import movraworld` in a host's scripts needs no
// file on the path. REQUIRES: as for Expose.
MOVRA_WORLD_PYTHON_EXPORT pybind11::module_ Module();

// Fills `module` with the module's types and functions: what the extension
// module's initialisation calls. In a process where the module was made
// already, the new one gets the same objects.
MOVRA_WORLD_PYTHON_EXPORT void DefineModule(pybind11::module_& module);

}  // namespace Python
}  // namespace World
}  // namespace Movra

#endif  // WORLD_PYTHON_PYTHON_H_
