// What the commands of TInspector share: the printable form of the file's
// texts, the names of classes, kinds and relations as the output gives
// them, and a piece of work on the progress display. Internal to the
// inspector's library.
#ifndef INSPECTOR_COMMON_H_
#define INSPECTOR_COMMON_H_

#include <cstdint>
#include <string>

#include "World/Picture.h"
#include "World/Relation.h"
#include "World/State.h"
#include "World/Store/Rows.h"
#include "World/Type.h"
#include "inspector/Inspector.h"

namespace Movra {
namespace World {
namespace Inspector {
namespace Internal {

// How many rows go by between two reports to the progress display.
constexpr std::uint64_t kProgressStep = 1024;

inline std::string Printable(const std::string& text) {
  return TPicture::MakePrintable(text);
}

// One piece of work on the progress display, ended when it goes.
class TStage {
 public:
  TStage(TProgress* display, const std::string& what, std::uint64_t total)
      : progress(display) {
    if (progress != nullptr) progress->Begin(what, total);
  }
  ~TStage() { End(); }
  TStage(const TStage&) = delete;
  TStage& operator=(const TStage&) = delete;

  // One row done.
  void Step() {
    ++done;
    if (progress != nullptr && done % kProgressStep == 0) {
      progress->Advance(done);
    }
  }
  // A sign of life from SQLite, which calls seldom enough to pass each on.
  void Tick() {
    ++done;
    if (progress != nullptr) progress->Advance(done);
  }
  void End() {
    if (progress != nullptr) progress->End();
    progress = nullptr;
  }

 private:
  TProgress* progress;
  std::uint64_t done = 0;
};

inline const char* KindName(unsigned int typeID) {
  const TType* kind = TType::FindBuiltIn(typeID);
  return kind != nullptr ? kind->GetName().c_str() : nullptr;
}

inline std::string KindText(unsigned int typeID,
                            const std::string& typeName = "") {
  if (const char* name = KindName(typeID)) return name;
  if (!typeName.empty()) return Printable(typeName);
  return "kind " + std::to_string(typeID);
}

// A value as `show` writes it: texts in quotes, a character in apostrophes.
inline std::string ValueText(const TObjectState::TValue& value) {
  const std::string text = Printable(TPicture::FormatValue(value));
  if (value.typeID == TType::String || value.typeID == TType::WString) {
    return '"' + text + '"';
  }
  if (value.typeID == TType::Char) return '\'' + text + '\'';
  return text;
}

// "Section", or "#9" for a class the schema lacks or leaves unnamed.
inline std::string ClassName(const TFileSchema& schema, unsigned int classID) {
  const TFileClass* cls = schema.FindClass(classID);
  if (cls == nullptr || cls->name.empty()) return "#" + std::to_string(classID);
  return Printable(cls->name);
}

// The descriptor of relation `relationID` as the owner's class declares it,
// failing that as the target's class declares it as a back relation; null
// when neither does. `own` tells which.
inline const TFileRelation* FindRelation(const TFileClass* owner,
                                         const TFileClass* target,
                                         unsigned int relationID,
                                         bool* own = nullptr) {
  if (own != nullptr) *own = false;
  if (owner != nullptr) {
    auto found = owner->relations.find(relationID);
    if (found != owner->relations.end()) {
      if (own != nullptr) *own = true;
      return &found->second;
    }
  }
  if (target != nullptr) {
    auto found = target->backRelations.find(relationID);
    if (found != target->backRelations.end()) return &found->second;
  }
  return nullptr;
}

// "figure (2)", or "relation 2" when no class names it; with a `kind`,
// "figure (2, composition)" or "relation 2 (composition)".
inline std::string RelationText(const TFileRelation* relation,
                                unsigned int relationID,
                                const char* kind = nullptr) {
  const std::string id = std::to_string(relationID);
  const std::string more = kind != nullptr ? std::string(kind) : "";
  if (relation == nullptr || relation->name.empty()) {
    return "relation " + id + (kind != nullptr ? " (" + more + ")" : "");
  }
  return Printable(relation->name) + " (" + id +
         (kind != nullptr ? ", " + more : "") + ")";
}

template <class T>
std::string Plural(T count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace Internal
}  // namespace Inspector
}  // namespace World
}  // namespace Movra

#endif  // INSPECTOR_COMMON_H_
