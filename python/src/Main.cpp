// The extension module movraworld: the module's contents live in
// libMovraWorldPython, which a host that embeds Python links as well.
#include "World/Python/Python.h"

PYBIND11_MODULE(movraworld, module) {
  Movra::World::Python::DefineModule(module);
}
