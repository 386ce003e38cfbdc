// Relations as list-like views of their targets, the back end as the owner,
// refusals explained, and methods called with Python arguments.
#include <algorithm>
#include <string>
#include <vector>

#include "Binding.h"

namespace Movra {
namespace World {
namespace Python {

namespace {

std::string RelationName(const TClass& cls, unsigned int relationID) {
  if (cls.HasRelation(relationID)) return cls.GetRelation(relationID).GetName();
  if (cls.HasBackRelation(relationID)) {
    return cls.GetBackRelation(relationID).GetName();
  }
  return "relation " + std::to_string(relationID);
}

std::string Named(const TObject& object) {
  return object.GetClass().GetName() + " " + std::to_string(object.GetID());
}

// Why the world refused to relate (or unrelate) `actor` and `other`.
std::string WhyRefused(const TPyWorld& state, TObject& actor,
                       unsigned int relationID, unsigned int other,
                       bool relate) {
  const TClass& cls = actor.GetClass();
  const std::string name = "'" + RelationName(cls, relationID) + "'";
  const bool actorOwns = cls.HasRelation(relationID);
  const bool actorBack = cls.HasBackRelation(relationID);
  if (!actorOwns && !actorBack) {
    return cls.GetName() + " has no relation " + name;
  }
  const TClass* otherClass = state.ClassOf(other);
  if (otherClass == nullptr) {
    return state.IsForgotten(other)
               ? "object " + std::to_string(other) +
                     " cannot be recalled: its class is not in the model"
               : "object " + std::to_string(other) + " does not exist";
  }
  const std::string otherName =
      otherClass->GetName() + " " + std::to_string(other);
  const bool otherOwns = otherClass->HasRelation(relationID);
  const bool otherBack = otherClass->HasBackRelation(relationID);
  if (!otherOwns && !otherBack) {
    return otherClass->GetName() + " takes no part in " + name + " (relation " +
           std::to_string(relationID) + ")";
  }
  if (!actorOwns && !otherOwns) {
    return "neither " + cls.GetName() + " nor " + otherClass->GetName() +
           " owns " + name + ": both declare it as a back relation only";
  }
  const std::vector<unsigned int>& targets = actor.GetRelatedIDs(relationID);
  const bool listed =
      std::find(targets.begin(), targets.end(), other) != targets.end();
  unsigned int owner = 0;
  const bool owned = actor.GetBackRelatedID(relationID, owner);
  if (relate) {
    if (actorOwns && listed) {
      return otherName + " is in " + name + " of " + Named(actor) + " already";
    }
    if (!actorOwns && owned && owner == other) {
      return Named(actor) + " is in " + name + " of " + otherName + " already";
    }
  } else {
    if (actorOwns && !listed) {
      return otherName + " is not in " + name + " of " + Named(actor);
    }
    if (!actorOwns) {
      return Named(actor) + " is not in " + name + " of " + otherName;
    }
  }
  if (state.IsForgotten(other)) {
    return "object " + std::to_string(other) +
           " is forgotten and its class built no object to recall it";
  }
  return std::string("the world refused to ") +
         (relate ? "relate " : "unrelate ") + Named(actor) + " and " +
         otherName + " under " + name;
}

PyObject* StaleError() { return StaleObjectErrorType; }

[[noreturn]] void ThrowStale(const std::string& message) {
  PyErr_SetString(StaleError(), message.c_str());
  throw py::error_already_set();
}

}  // namespace

void Relate(TPyWorld& state, TObject& actor, unsigned int relationID,
            unsigned int other) {
  state.CheckMayChange();
  if (!actor.Relate(relationID, other)) {
    throw py::value_error(WhyRefused(state, actor, relationID, other, true));
  }
}

void Unrelate(TPyWorld& state, TObject& actor, unsigned int relationID,
              unsigned int other) {
  state.CheckMayChange();
  if (!actor.Unrelate(relationID, other)) {
    throw py::value_error(WhyRefused(state, actor, relationID, other, false));
  }
}

TObject& TRelationView::Owner() const {
  TObject* instance = epoch == state->epoch ? state->Live(owner) : nullptr;
  if (instance == nullptr) {
    ThrowStale("'" + name + "' of " + GoneReason(*state, owner, epoch));
  }
  return *instance;
}

std::vector<unsigned int> TRelationView::Ids() const {
  return Owner().GetRelatedIDs(relation);
}

py::object MakeRelationView(TPyObject* self, const TEntry& entry) {
  TRelationView view{py::reinterpret_borrow<py::object>(self->world),
                     self->state,
                     self->epoch,
                     self->id,
                     entry.id,
                     entry.relation->GetName()};
  return py::cast(std::move(view));
}

py::object MakeBoundMethod(TPyObject* self, const TEntry& entry) {
  TBoundMethod bound{py::reinterpret_borrow<py::object>(self->world),
                     self->state,
                     self->epoch,
                     self->id,
                     entry.id,
                     entry.method->GetName()};
  return py::cast(std::move(bound));
}

void CallMethod(const TBoundMethod& bound, py::args arguments) {
  TPyWorld& state = *bound.state;
  TObject* instance =
      bound.epoch == state.epoch ? state.Live(bound.object) : nullptr;
  if (instance == nullptr) {
    ThrowStale(bound.name + " of " +
               GoneReason(state, bound.object, bound.epoch));
  }
  const TClass& cls = instance->GetClass();
  const auto& methods = cls.GetAllMethods();
  const auto found = methods.find(bound.method);
  if (found == methods.end()) {
    ThrowStale("object " + std::to_string(bound.object) + " has no method " +
               bound.name + " any more");
  }
  const TMethod& method = found->second;
  const std::size_t count = method.GetParameterCount();
  if (arguments.size() != count) {
    std::string parameters;
    for (unsigned int i = 0; i < count; ++i) {
      const TParameter& parameter = method.GetParameterByIndex(i);
      if (i > 0) parameters += ", ";
      parameters += parameter.GetName() + ": " + parameter.GetType().GetName();
    }
    throw py::type_error(cls.GetName() + "." + method.GetName() + "(" +
                         parameters + ") takes " + std::to_string(count) +
                         " argument" + (count == 1 ? "" : "s") + ", got " +
                         std::to_string(arguments.size()));
  }
  py::str className(cls.GetName() + "." + method.GetName());
  std::vector<TValue> values(count);
  std::vector<const void*> pointers(count);
  for (unsigned int i = 0; i < count; ++i) {
    const TParameter& parameter = method.GetParameterByIndex(i);
    const unsigned int typeID = parameter.GetType().GetTypeID();
    const TTarget target{"argument", parameter.GetName(), className.ptr()};
    TValue& value = values[i];
    if (!ToValue(typeID, 0, arguments[i].ptr(), target, value)) {
      throw py::error_already_set();
    }
    switch (typeID) {
      case TType::Double:
        pointers[i] = &value.d;
        break;
      case TType::Float:
        pointers[i] = &value.f;
        break;
      case TType::Long:
      case TType::Int:
        pointers[i] = &value.i;
        break;
      case TType::Short:
        pointers[i] = &value.s;
        break;
      case TType::Char:
        pointers[i] = &value.c;
        break;
      case TType::String:
        pointers[i] = value.text;
        break;
      case TType::WString:
        pointers[i] = value.wide.data();
        break;
      default:
        pointers[i] = &value.tm;
        break;
    }
  }
  state.CheckMayChange();
  instance->Execute(method, pointers);
}

void DefineRelationTypes(py::module_& module) {
  py::options options;
  options.disable_function_signatures();
  py::class_<TRelationView>(module, "Relation", R"doc(
A list-like view of the targets an object lists under one relation, in
link order. It reads the owner's store each time, so it follows every
change. Targets are movraworld.Objects (a forgotten one is not recalled).

append(target) relates the owner and the target (Relate), remove(target)
unrelates them (Unrelate), clear() removes every target; a refusal raises
ValueError saying why (a link that exists already, a class that takes no
part in the relation, an object that does not exist, ...). Targets may be
given as objects or object IDs.
)doc")
      .def_property_readonly(
          "owner",
          [](const TRelationView& view) {
            view.Owner();
            return py::reinterpret_steal<py::object>(
                view.state->NewObject(view.owner));
          },
          "The object that owns the links.")
      .def_readonly("name", &TRelationView::name, "The relation's name.")
      .def_property_readonly(
          "id", [](const TRelationView& view) { return view.relation; },
          "The relation's ID.")
      .def_property_readonly(
          "ids", [](const TRelationView& view) { return view.Ids(); },
          "The targets' object IDs, in link order.")
      .def("__len__",
           [](const TRelationView& view) { return view.Ids().size(); })
      .def(
          "__getitem__",
          [](const TRelationView& view, py::object index) -> py::object {
            const std::vector<unsigned int> ids = view.Ids();
            if (PySlice_Check(index.ptr())) {
              py::slice slice = index.cast<py::slice>();
              std::size_t start = 0, stop = 0, step = 0, length = 0;
              if (!slice.compute(ids.size(), &start, &stop, &step, &length)) {
                throw py::error_already_set();
              }
              py::list result;
              for (std::size_t i = 0; i < length; ++i) {
                result.append(py::reinterpret_steal<py::object>(
                    view.state->NewObject(ids[start + i * step])));
              }
              return std::move(result);
            }
            long long position = index.cast<long long>();
            const long long size = static_cast<long long>(ids.size());
            if (position < 0) position += size;
            if (position < 0 || position >= size) {
              throw py::index_error("relation index out of range");
            }
            return py::reinterpret_steal<py::object>(
                view.state->NewObject(ids[static_cast<std::size_t>(position)]));
          },
          "relation[index] -> Object; relation[start:stop] -> list[Object]\n\n"
          "The target at an index (negative from the end), or a list of them "
          "for a slice.")
      .def("__iter__",
           [](const TRelationView& view) {
             return py::reinterpret_steal<py::object>(
                 NewIterator(*view.state, view.Ids(), false));
           })
      .def("__contains__",
           [](const TRelationView& view, py::handle target) {
             if (!IsObject(target.ptr()) && !IsObjectID(target.ptr())) {
               return false;
             }
             const unsigned int id = IdOf(*view.state, target);
             const std::vector<unsigned int> ids = view.Ids();
             return std::find(ids.begin(), ids.end(), id) != ids.end();
           })
      .def(
          "index",
          [](const TRelationView& view, py::handle target) {
            const unsigned int id = IdOf(*view.state, target);
            const std::vector<unsigned int> ids = view.Ids();
            const auto found = std::find(ids.begin(), ids.end(), id);
            if (found == ids.end()) {
              throw py::value_error("object " + std::to_string(id) +
                                    " is not in '" + view.name + "'");
            }
            return static_cast<std::size_t>(found - ids.begin());
          },
          py::arg("target"),
          "index(target) -> int\n\nThe position of a target in the list.")
      .def(
          "append",
          [](const TRelationView& view, py::handle target) {
            Relate(*view.state, view.Owner(), view.relation,
                   IdOf(*view.state, target));
          },
          py::arg("target"),
          "append(target) -> None\n\n"
          "Relates the owner and `target` (an object or an ID): the target "
          "joins the end of the list, or, for a One relation, takes the "
          "place of the current one. ValueError, changing nothing, when the "
          "world refuses.")
      .def(
          "extend",
          [](const TRelationView& view, py::iterable targets) {
            for (py::handle target : targets) {
              Relate(*view.state, view.Owner(), view.relation,
                     IdOf(*view.state, target));
            }
          },
          py::arg("targets"),
          "extend(targets) -> None\n\nappend for each of `targets`, in order.")
      .def(
          "remove",
          [](const TRelationView& view, py::handle target) {
            Unrelate(*view.state, view.Owner(), view.relation,
                     IdOf(*view.state, target));
          },
          py::arg("target"),
          "remove(target) -> None\n\n"
          "Unrelates the owner and `target`; ValueError when it is not in "
          "the list.")
      .def(
          "clear",
          [](const TRelationView& view) {
            TObject& owner = view.Owner();
            view.state->CheckMayChange();
            owner.Unrelate(view.relation);
          },
          "clear() -> None\n\nUnrelates every target.")
      .def("__repr__", [](const TRelationView& view) {
        std::string text = "<Relation '" + view.name + "' of object " +
                           std::to_string(view.owner) + ": [";
        bool first = true;
        for (unsigned int id : view.Ids()) {
          if (!first) text += ", ";
          text += std::to_string(id);
          first = false;
        }
        return text + "]>";
      });

  py::class_<TBoundMethod>(module, "Method", R"doc(
A method of an object, bound to it: calling it runs the method (Execute)
with the Python arguments converted to the kinds of its parameters, as
attribute values are. A wrong number of arguments, or a value of the wrong
kind, raises TypeError (or ValueError) before anything runs; an exception
of the method's code passes to the caller.
)doc")
      .def("__call__", &CallMethod,
           "method(*arguments) -> None\n\nRuns the method on its object.")
      .def_readonly("name", &TBoundMethod::name, "The method's name.")
      .def_property_readonly(
          "id", [](const TBoundMethod& bound) { return bound.method; },
          "The method's ID.")
      .def("__repr__", [](const TBoundMethod& bound) {
        return "<Method " + bound.name + " of object " +
               std::to_string(bound.object) + ">";
      });
}

}  // namespace Python
}  // namespace World
}  // namespace Movra
