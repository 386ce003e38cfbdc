// MovraWorldPythonHost: a host program that lets its users script the world
// it is editing. It defines its own classes (lamps in a scene), builds a
// world with a history, starts an embedded Python interpreter and hands the
// live world to it with one call, Expose. A script then selects every lamp
// whose name starts with "lamp" and sets its intensity, as one undo step;
// the host sees the changes in its own data members and undoes the step
// from C++.
//
//   MovraWorldPythonHost [script.py]
//
// runs the script given, or the one below. It checks what it shows and
// exits with status 1 on a surprise, so it doubles as a test.
#include <World/MovraWorld.h>
#include <World/Python/Python.h>
#include <pybind11/embed.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace py = pybind11;
using namespace Movra::World;

namespace {

enum : unsigned int { kScene = 1, kLamp = 2 };
enum : unsigned int { kName = 1, kIntensity = 2, kLamps = 1 };

class TScene : public THostObject {
 public:
  using THostObject::THostObject;
};

class TLamp : public THostObject {
 public:
  using THostObject::THostObject;
  char name[32] = {};
  float intensity = 1;
};

const char* const kScript = R"(
import movraworld

# `world` is the host's own world, bound by Expose.
scene = world[1]
print("scene holds", len(scene.lamps), "lights:",
      ", ".join(light.name for light in scene.lamps))

with world.step("Brighten lamps"):
    for light in world.objects("Lamp"):
        if light.name.startswith("lamp"):
            light.intensity = 2.0

print("undo would take:", world.undo_label)
)";

int Fail(const std::string& what) {
  std::cerr << "MovraWorldPythonHost: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  TMetaWorldOf<> meta;
  auto& scene = meta.Define<TScene>(kScene, "Scene");
  scene.AddRelation(kLamps, "lamps", TRelation::Many, TRelation::Composition);
  auto& lamp = meta.Define<TLamp>(kLamp, "Lamp");
  lamp.AddAttribute(kName, "name", TStringType::GetSingleton(), &TLamp::name);
  lamp.AddAttribute(kIntensity, "intensity", TFloatType::GetSingleton(),
                    &TLamp::intensity);
  lamp.AddBackRelation(kLamps, "scene", TRelation::Many,
                       TRelation::Composition);

  TWorld world(1, meta);
  THistory history(world);
  TObject* root = world.CreateObject(kScene);
  for (const char* name : {"lamp left", "lamp right", "spot"}) {
    TObject* light = world.CreateObject(kLamp);
    light->WriteString(kName, name);
    root->Relate(kLamps, light->GetID());
  }
  history.Clear();

  std::string script = kScript;
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) return Fail(std::string("cannot read ") + argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    script = text.str();
  }

  {
    py::scoped_interpreter python;
    // The one call: scripts see the host's world as `world`.
    Movra::World::Python::Expose(world, "world", &history);
    try {
      py::exec(script);
    } catch (const py::error_already_set& error) {
      return Fail(std::string("the script failed: ") + error.what());
    }
    // Scripts may keep objects; the world stays the host's.
  }

  if (argc > 1) return 0;
  // The host sees the script's writes in its own members.
  float total = 0;
  for (const auto& entry : world.GetAllObjects()) {
    if (entry.second->GetClass().GetID() == kLamp) {
      total += static_cast<TLamp*>(entry.second)->intensity;
    }
  }
  std::cout << "host: intensities add up to " << total << "\n";
  if (total != 5.0f) return Fail("the script's writes are not there");
  if (history.GetUndoLabel() != "Brighten lamps") {
    return Fail("the script's step is not the last one");
  }
  history.Undo();
  total = 0;
  for (const auto& entry : world.GetAllObjects()) {
    if (entry.second->GetClass().GetID() == kLamp) {
      total += static_cast<TLamp*>(entry.second)->intensity;
    }
  }
  std::cout << "host: after undo they add up to " << total << "\n";
  if (total != 3.0f) return Fail("undo did not take the script's step");
  return 0;
}
