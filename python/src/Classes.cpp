// movraworld.Class and the descriptions of a class's attributes, relations
// and methods: what world.classes shows of the world's model.
#include <string>
#include <utility>
#include <vector>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

namespace {}  // namespace

const TClass& FindClass(TPyWorld& state, py::handle given) {
  state.CheckOpen();
  const auto& classes = state.world->GetMetaWorld().GetClasses();
  if (py::isinstance<TPyClass>(given)) {
    const TPyClass& cls = given.cast<const TPyClass&>();
    if (cls.state != &state) {
      throw py::value_error("the class belongs to another world");
    }
    return cls.Get();
  }
  if (PyUnicode_Check(given.ptr())) {
    const std::string name = given.cast<std::string>();
    for (const auto& entry : classes) {
      if (entry.second->GetName() == name) return *entry.second;
    }
    throw py::value_error("the model has no class named '" + name + "'");
  }
  if (PyLong_Check(given.ptr()) && !PyBool_Check(given.ptr())) {
    const long long id = given.cast<long long>();
    const auto entry = id >= 0 && id <= 0xFFFFFFFFll
                           ? classes.find(static_cast<unsigned int>(id))
                           : classes.end();
    if (entry == classes.end()) {
      throw py::value_error("the model has no class " + std::to_string(id));
    }
    return *entry->second;
  }
  throw py::type_error(std::string("a class is given by name, ID or "
                                   "movraworld.Class, not ") +
                       Py_TYPE(given.ptr())->tp_name);
}

py::object ClassObject(TPyWorld& state, const TClass& cls) {
  return py::cast(
      TPyClass{py::reinterpret_borrow<py::object>(state.self), &state, &cls});
}

namespace {

struct TAttributeInfo {
  unsigned int id;
  std::string name;
  std::string kind;
  unsigned int typeID;
  unsigned int capacity;
};

struct TRelationInfo {
  unsigned int id;
  std::string name;
  bool many;
  bool composition;
  bool back;
  std::string declaredBy;
};

struct TMethodInfo {
  unsigned int id;
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
};

std::vector<TRelationInfo> RelationsOf(
    const std::map<unsigned int, TRelation>& relations, bool back) {
  std::vector<TRelationInfo> result;
  for (const auto& entry : relations) {
    const TRelation& relation = entry.second;
    result.push_back({entry.first, relation.GetName(), relation.IsMany(),
                      relation.IsComposition(), back,
                      relation.GetClass().GetName()});
  }
  return result;
}

}  // namespace

void DefineClassTypes(py::module_& module) {
  // The docstrings begin with the signatures a Python user reads.
  py::options options;
  options.disable_function_signatures();
  py::class_<TAttributeInfo>(module, "Attribute",
                             "The description of an attribute of a class.")
      .def_readonly("id", &TAttributeInfo::id)
      .def_readonly("name", &TAttributeInfo::name)
      .def_readonly("kind", &TAttributeInfo::kind,
                    "The value kind's name: Double, Float, Long, Short, Int, "
                    "Char, String, WString or DateTime.")
      .def_readonly("type_id", &TAttributeInfo::typeID,
                    "The value kind's type ID (0 Double ... 8 DateTime).")
      .def_readonly("capacity", &TAttributeInfo::capacity,
                    "For a text, its capacity in characters (String) or "
                    "16-bit units (WString), terminator included; 0 "
                    "otherwise.")
      .def("__repr__", [](const TAttributeInfo& info) {
        std::string text = "<Attribute " + info.name + ": " + info.kind;
        if (info.capacity != 0)
          text += "[" + std::to_string(info.capacity) + "]";
        return text + " (" + std::to_string(info.id) + ")>";
      });

  py::class_<TRelationInfo>(module, "RelationInfo",
                            "The description of a relation of a class.")
      .def_readonly("id", &TRelationInfo::id)
      .def_readonly("name", &TRelationInfo::name)
      .def_readonly("many", &TRelationInfo::many,
                    "True for Many (an owner lists any number of targets), "
                    "False for One.")
      .def_readonly("composition", &TRelationInfo::composition,
                    "True when the targets are parts of the owner (deleting "
                    "it deletes them).")
      .def_readonly("back", &TRelationInfo::back,
                    "True for a back relation: the class is the target "
                    "end.")
      .def_readonly("declared_by", &TRelationInfo::declaredBy,
                    "The name of the class that declared it.")
      .def("__repr__", [](const TRelationInfo& info) {
        return std::string("<") + (info.back ? "BackRelation " : "Relation ") +
               info.name + ": " + (info.many ? "Many" : "One") + ", " +
               (info.composition ? "composition" : "aggregation") + " (" +
               std::to_string(info.id) + ")>";
      });

  py::class_<TMethodInfo>(module, "MethodInfo",
                          "The description of a method of a class.")
      .def_readonly("id", &TMethodInfo::id)
      .def_readonly("name", &TMethodInfo::name)
      .def_readonly("parameters", &TMethodInfo::parameters,
                    "(name, kind) of each parameter, in order.")
      .def("__repr__", [](const TMethodInfo& info) {
        std::string text = "<Method " + info.name + "(";
        for (std::size_t i = 0; i < info.parameters.size(); ++i) {
          if (i > 0) text += ", ";
          text += info.parameters[i].first + ": " + info.parameters[i].second;
        }
        return text + ")>";
      });

  py::class_<TPyClass>(module, "Class", R"doc(
A class of the world's model: its name, ID, parent, and the attributes,
relations, back relations and methods its objects have (inherited ones
included), in ID order.
)doc")
      .def_property_readonly(
          "name", [](const TPyClass& cls) { return cls.Get().GetName(); })
      .def_property_readonly(
          "id", [](const TPyClass& cls) { return cls.Get().GetID(); })
      .def_property_readonly(
          "parent",
          [](const TPyClass& cls) -> py::object {
            const TClass* parent = cls.Get().GetParentClass();
            if (parent == nullptr) return py::none();
            return ClassObject(*cls.state, *parent);
          },
          "The parent class, or None for a root class.")
      .def_property_readonly(
          "attributes",
          [](const TPyClass& cls) {
            std::vector<TAttributeInfo> result;
            for (const auto& entry : cls.Get().GetAllAttributes()) {
              const TAttribute& attribute = entry.second;
              const unsigned int typeID = attribute.GetTypeID();
              const TType* kind = TType::FindBuiltIn(typeID);
              result.push_back({entry.first, attribute.GetName(),
                                kind != nullptr ? kind->GetName()
                                                : attribute.GetType().GetName(),
                                typeID, attribute.GetCapacity()});
            }
            return result;
          },
          "The attributes (movraworld.Attribute), in ID order.")
      .def_property_readonly(
          "relations",
          [](const TPyClass& cls) {
            return RelationsOf(cls.Get().GetAllRelations(), false);
          },
          "The relations the class owns (movraworld.RelationInfo).")
      .def_property_readonly(
          "back_relations",
          [](const TPyClass& cls) {
            return RelationsOf(cls.Get().GetAllBackRelations(), true);
          },
          "The relations whose target end the class is.")
      .def_property_readonly(
          "methods",
          [](const TPyClass& cls) {
            std::vector<TMethodInfo> result;
            for (const auto& entry : cls.Get().GetAllMethods()) {
              const TMethod& method = entry.second;
              TMethodInfo info{entry.first, method.GetName(), {}};
              for (unsigned int i = 0; i < method.GetParameterCount(); ++i) {
                const TParameter& parameter = method.GetParameterByIndex(i);
                info.parameters.emplace_back(parameter.GetName(),
                                             parameter.GetType().GetName());
              }
              result.push_back(std::move(info));
            }
            return result;
          },
          "The methods (movraworld.MethodInfo).")
      .def(
          "is_a",
          [](const TPyClass& cls, py::handle other) {
            return cls.Get().Instanceof(FindClass(*cls.state, other));
          },
          py::arg("other"),
          "is_a(other) -> bool\n\n"
          "True when `other` (a class, name or ID) is this class or one of "
          "its ancestors.")
      .def("__eq__",
           [](const TPyClass& a, py::handle b) {
             return py::isinstance<TPyClass>(b) &&
                    b.cast<const TPyClass&>().cls == a.cls &&
                    b.cast<const TPyClass&>().state == a.state;
           })
      .def(
          "__hash__",
          [](const TPyClass& cls) { return std::hash<const void*>()(cls.cls); })
      .def("__repr__", [](const TPyClass& cls) {
        return "<Class " + cls.Get().GetName() + " (" +
               std::to_string(cls.Get().GetID()) + ")>";
      });
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
