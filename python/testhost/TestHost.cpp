// movraworld_testhost: a host of its own for the tests and the benchmark.
// It defines host classes (every value kind, methods, both relation kinds, a
// derived and an abstract class) and hands its worlds to Python the way a
// host that embeds Python does (Wrap), so that the module is tested on host
// objects as well as on a file's own model. It also keeps a C++ observer for
// the benchmark, and plain C++ baselines for it.
#include <World/MovraWorld.h>
#include <World/Python/Python.h>
#include <World/Store/Store.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace Movra::World;

namespace {

enum : unsigned int { kBase = 1, kLamp, kShade, kGroup, kNote, kSketch };
enum : unsigned int {
  kName = 1,
  kLabel,
  kIntensity,
  kExposure,
  kCount,
  kSerial,
  kLevel,
  kFlag,
  kChanged,
  kRaw,
  kDepth = 20,
  kTitle = 30,
};
enum : unsigned int { kLamps = 1, kLeader = 2 };
enum : unsigned int { kBrighten = 1, kRename, kFail, kStamp };

class TBase : public THostObject {
 public:
  using THostObject::THostObject;
  ~TBase() override = 0;
};
TBase::~TBase() = default;

class TLamp : public THostObject {
 public:
  using THostObject::THostObject;
  void Brighten(const std::vector<const void*>& arguments) {
    WriteFloat(kIntensity,
               intensity + *static_cast<const float*>(arguments[0]));
  }
  void Rename(const std::vector<const void*>& arguments) {
    WriteString(kName, static_cast<const char*>(arguments[0]));
  }
  void Fail(const std::vector<const void*>&) {
    throw std::runtime_error("the lamp's method failed");
  }
  // Every kind once, to see what arrives.
  void Stamp(const std::vector<const void*>& arguments) {
    WriteDouble(kExposure, *static_cast<const double*>(arguments[0]));
    WriteLong(kSerial, *static_cast<const std::int32_t*>(arguments[1]));
    WriteShort(kLevel, *static_cast<const short*>(arguments[2]));
    WriteChar(kFlag, *static_cast<const char*>(arguments[3]));
    WriteWideString(kLabel, static_cast<const unsigned short*>(arguments[4]));
    WriteDateTime(kChanged, *static_cast<const struct tm*>(arguments[5]));
  }

  char name[16] = {};
  unsigned short label[8] = {};
  float intensity = 1;
  double exposure = 0;
  int count = 0;
  std::int32_t serial = 0;
  short level = 0;
  char flag = 'n';
  struct tm changed = {};
  char raw[8] = {};
};

class TShade : public TLamp {
 public:
  using TLamp::TLamp;
  float depth = 0;
};

class TGroup : public THostObject {
 public:
  using THostObject::THostObject;
  char title[24] = {};
};

// A note's attributes are named like the members of a Python object.
class TNote : public THostObject {
 public:
  using THostObject::THostObject;
  char title[24] = {};
  int id = 0;
  int keys = 0;
};

// The dynamic class of the model.
TDynamicClass* sketchClass = nullptr;

// The model, defined once per process.
TMetaWorldOf<>& Model() {
  static TMetaWorldOf<>* meta = [] {
    auto* model = new TMetaWorldOf<>();
    model->Define<TBase>(kBase, "Base");
    auto& lamp = model->Define<TLamp>(kLamp, "Lamp");
    lamp.AddAttribute(kName, "name", TStringType::GetSingleton(), &TLamp::name);
    lamp.AddAttribute(kLabel, "label", TWideStringType::GetSingleton(),
                      &TLamp::label);
    lamp.AddAttribute(kIntensity, "intensity", TFloatType::GetSingleton(),
                      &TLamp::intensity);
    lamp.AddAttribute(kExposure, "exposure", TDoubleType::GetSingleton(),
                      &TLamp::exposure);
    lamp.AddAttribute(kCount, "count", TIntType::GetSingleton(), &TLamp::count);
    lamp.AddAttribute(kSerial, "serial", TLongType::GetSingleton(),
                      &TLamp::serial);
    lamp.AddAttribute(kLevel, "level", TShortType::GetSingleton(),
                      &TLamp::level);
    lamp.AddAttribute(kFlag, "flag", TCharType::GetSingleton(), &TLamp::flag);
    lamp.AddAttribute(kChanged, "changed", TDateTimeType::GetSingleton(),
                      &TLamp::changed);
    // A text of unknown capacity (the raw member pointer).
    lamp.AddAttribute(kRaw, "raw", TStringType::GetSingleton(),
                      AttributeMember(&TLamp::raw));
    TMethod brighten(kBrighten, "Brighten", MethodCallback(&TLamp::Brighten));
    brighten.AddParameter("amount", TFloatType::GetSingleton());
    lamp.AddMethod(brighten);
    TMethod rename(kRename, "Rename", MethodCallback(&TLamp::Rename));
    rename.AddParameter("name", TStringType::GetSingleton());
    lamp.AddMethod(rename);
    lamp.AddMethod(kFail, "Fail", MethodCallback(&TLamp::Fail));
    TMethod stamp(kStamp, "Stamp", MethodCallback(&TLamp::Stamp));
    stamp.AddParameter("exposure", TDoubleType::GetSingleton());
    stamp.AddParameter("serial", TLongType::GetSingleton());
    stamp.AddParameter("level", TShortType::GetSingleton());
    stamp.AddParameter("flag", TCharType::GetSingleton());
    stamp.AddParameter("label", TWideStringType::GetSingleton());
    stamp.AddParameter("changed", TDateTimeType::GetSingleton());
    lamp.AddMethod(stamp);
    // A lamp belongs to one group, which is composed of its lamps; a group
    // has one leader, a lamp it only refers to.
    lamp.AddBackRelation(kLamps, "group", TRelation::One,
                         TRelation::Composition);
    lamp.AddBackRelation(kLeader, "leads", TRelation::One,
                         TRelation::Aggregation);

    auto& shade = model->Define<TShade>(kShade, "Shade", lamp);
    shade.AddAttribute(kDepth, "depth", TFloatType::GetSingleton(),
                       &TShade::depth);

    auto& group = model->Define<TGroup>(kGroup, "Group");
    group.AddAttribute(kTitle, "title", TStringType::GetSingleton(),
                       &TGroup::title);
    group.AddRelation(kLamps, "lamps", TRelation::Many, TRelation::Composition);
    group.AddRelation(kLeader, "leader", TRelation::One,
                      TRelation::Aggregation);

    // A class without a host type, which the host may grow.
    TDynamicClass& sketch = model->DefineDynamic(kSketch, "Sketch");
    sketch.AddAttribute(kTitle, "title", TStringType::GetSingleton(), 12);
    sketchClass = &sketch;

    auto& note = model->Define<TNote>(kNote, "Note");
    note.AddAttribute(kTitle, "title", TStringType::GetSingleton(),
                      &TNote::title);
    note.AddAttribute(kName, "id", TIntType::GetSingleton(), &TNote::id);
    note.AddAttribute(kLabel, "keys", TIntType::GetSingleton(), &TNote::keys);
    return model;
  }();
  return *meta;
}

// Counts the writes it hears: the benchmark's C++ observer.
class TCounter : public TObjectObserver {
 public:
  void OnWrite(TObject&, const TAttribute&, const void*) override { ++count; }
  std::size_t count = 0;
};

// A host's world: the world, its keeper and history, and a counter.
struct THostWorld {
  THostWorld(unsigned int id, bool withHistory) : world(id, Model()) {
    if (withHistory) history = std::make_unique<THistory>(world);
    keeper = std::make_unique<TObjectKeeper>(world);
  }
  TWorld world;
  std::unique_ptr<THistory> history;
  std::unique_ptr<TObjectKeeper> keeper;
  TCounter counter;
  bool counting = false;
};

std::vector<std::unique_ptr<THostWorld>>& Worlds() {
  static std::vector<std::unique_ptr<THostWorld>> worlds;
  return worlds;
}

// Each host world has an ID of its own, by which Python names it.
THostWorld& Find(py::handle world) {
  const unsigned int id = world.attr("id").cast<unsigned int>();
  for (auto& host : Worlds()) {
    if (host->world.GetID() == id) return *host;
  }
  throw py::value_error("not a world of this host");
}

// A plain struct, for the benchmark's def_readwrite baseline.
struct TPlain {
  double x = 1;
};

}  // namespace

PYBIND11_MODULE(movraworld_testhost, module) {
  module.doc() = "A host of host classes for movraworld's tests.";
  py::module_::import("movraworld");

  module.def(
      "new_world",
      [](bool history, unsigned int lamps) {
        static unsigned int next = 0;
        Worlds().push_back(std::make_unique<THostWorld>(++next, history));
        THostWorld& host = *Worlds().back();
        for (unsigned int i = 0; i < lamps; ++i) {
          TObject* lamp = host.world.CreateObject(kLamp);
          lamp->WriteString(kName, "lamp " + std::to_string(i + 1));
        }
        if (host.history) host.history->Clear();
        return Movra::World::Python::Wrap(host.world, host.history.get());
      },
      py::arg("history") = true, py::arg("lamps") = 0,
      "A new world of the host's classes (Base, Lamp, Shade, Group, Note), "
      "with a keeper and, with `history`, a history; `lamps` lamps named "
      "'lamp 1', ... are made first.");
  module.def(
      "destroy",
      [](py::handle world) {
        THostWorld& host = Find(world);
        auto& worlds = Worlds();
        for (auto entry = worlds.begin(); entry != worlds.end(); ++entry) {
          if (entry->get() == &host) {
            worlds.erase(entry);
            return;
          }
        }
      },
      "Destroys the host's world, as a host may while Python holds it.");
  module.def(
      "host_write",
      [](py::handle world, unsigned int id, float value) {
        TObject* object = Find(world).world.GetObjectByID(id);
        if (object == nullptr) throw py::key_error("no such object");
        object->WriteFloat(kIntensity, value);
      },
      "The host's C++ code writes a lamp's intensity.");
  module.def(
      "host_intensity",
      [](py::handle world, unsigned int id) {
        TObject* object = Find(world).world.GetObjectByID(id);
        if (object == nullptr) throw py::key_error("no such object");
        return static_cast<TLamp*>(object)->intensity;
      },
      "The intensity in the lamp's data member, read by the host.");
  module.def(
      "count_writes",
      [](py::handle world) {
        THostWorld& host = Find(world);
        if (!host.counting) host.world.AddObjectObserver(host.counter);
        host.counting = true;
      },
      "Registers a C++ observer that counts the world's writes.");
  module.def(
      "counted", [](py::handle world) { return Find(world).counter.count; },
      "The writes the C++ observer heard.");
  module.def(
      "grow_sketch",
      [](const std::string& name, unsigned int id, double initial) {
        Model();
        return sketchClass
                   ->AddAttribute(id, name, TDoubleType::GetSingleton(), 0,
                                  &initial)
                   .GetID() == id;
      },
      "The host adds a Double attribute to the dynamic class Sketch, whose "
      "live objects are rebuilt.");
  module.def(
      "save",
      [](py::handle world, const std::string& path) {
        TWorldFile::Save(Find(world).world, path);
      },
      "Saves the host's world with its host model.");

  py::class_<TPlain>(module, "Plain", "A plain struct with one double.")
      .def(py::init<>())
      .def_readwrite("x", &TPlain::x);
}
