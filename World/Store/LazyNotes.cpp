// TLazyNotes: what a lazy binding notes of its world's objects.
#include "World/Store/LazyNotes.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "World/Class.h"
#include "World/MetaWorld.h"
#include "World/Object.h"
#include "World/State.h"
#include "World/World.h"

namespace Movra {
namespace World {
namespace Store {

namespace {

// The hash by which a live object's capture is compared with the state the
// rows hold.
std::uint64_t HashOf(const std::string& bytes) {
  return static_cast<std::uint64_t>(
      std::hash<std::string_view>()(std::string_view(bytes)));
}

using TOwners = std::vector<std::pair<unsigned int, unsigned int>>;

}  // namespace

// --------------------------------------------------------------- TSaveSchema

void TSaveSchema::Describe(const TClass& cls) {
  if (std::find(described.begin(), described.end(), cls.GetID()) !=
      described.end()) {
    return;
  }
  described.push_back(cls.GetID());
  if (DescribeClass(schema, cls)) otherKind.push_back(&cls);
}

void TSaveSchema::AddForgotten(const TMetaWorld& meta, unsigned int classID,
                               const void* state, std::size_t size) {
  const auto& classes = meta.GetClasses();
  auto found = classes.find(classID);
  if (found != classes.end()) Describe(*found->second);
  AddDataAttributes(schema, classID, state, size);
}

// ---------------------------------------------------------------- TLazyNotes

TLazyNotes::TLazyNotes() = default;
TLazyNotes::~TLazyNotes() = default;

void TLazyNotes::CompareSchema(const TSchema& schema, const TMetaWorld& meta) {
  builder.CompareSchema(schema, meta);
  reportStale = true;
}

void TLazyNotes::CountObjects(unsigned int classID, bool missing,
                              std::size_t count) {
  builder.CountObjects(classID, missing, count);
  reportStale = true;
}

const TWorldFileReport& TLazyNotes::GetReport() const {
  if (reportStale) {
    builder.Build(report);
    reportStale = false;
  }
  return report;
}

bool TLazyNotes::Recall(TWorld& world, TObject& object, const void* state,
                        std::size_t size, bool captured, std::string& error) {
  const unsigned int id = object.GetID();
  std::string unknownEntries;
  if (state != nullptr) {
    TObjectState::TReport restored;
    // A class the rows describe as the meta world does has nothing to
    // report: its states restore without the report's extra pass. What the
    // object cannot hold is kept in any case (rows may lie).
    const unsigned int classID = object.GetClass().GetID();
    const bool reporting = !builder.IsExact(classID);
    // This binding's own captures are of this model; the rows' bytes are
    // of outside origin. The record of the object's extra owners is the
    // world's once the object has been in memory here (it survives
    // forgetting, with whatever changed it after the capture): only the
    // first restore of an object with extra owners from the rows brings it
    // in.
    const bool known = owned.count(id) != 0;
    TOwners held;
    if (!captured && !known) world.GetExtraOwners(id, held);
    const bool keep = captured || known || !held.empty();
    if (!TObjectState::Restore(
            object, state, size, reporting ? &restored : nullptr,
            &unknownEntries, &error,
            captured ? TObjectState::Captured : TObjectState::Outside,
            keep ? TObjectState::KeepOwners : TObjectState::ReplaceOwners)) {
      broken.insert(id);
      return false;
    }
    if (builder.AddRestore(classID, restored)) reportStale = true;
    if (!keep) {
      world.GetExtraOwners(id, held);
      if (!held.empty()) owned.insert(id);
    }
  }
  broken.erase(id);
  if (!captured) {
    // What the rows hold for the object, in the form this model captures
    // it: a later save writes the object only when that changes.
    bytes.clear();
    TObjectState::Capture(object, unknownEntries, bytes);
    liveHashes[id] = HashOf(bytes);
  }
  if (!unknownEntries.empty()) unknown[id] = std::move(unknownEntries);
  return true;
}

void TLazyNotes::Break(unsigned int objectID) { broken.insert(objectID); }

const std::string* TLazyNotes::CaptureForgotten(const TWorld& world,
                                                const TObject& object) {
  const unsigned int id = object.GetID();
  // Its record of extra owners is the world's from now on (see Recall).
  TOwners owners;
  world.GetExtraOwners(id, owners);
  if (!owners.empty()) owned.insert(id);
  if (broken.count(id) != 0) return nullptr;
  bytes.clear();
  auto kept = unknown.find(id);
  if (kept != unknown.end()) {
    TObjectState::Capture(object, kept->second, bytes);
  } else {
    TObjectState::Capture(object, bytes);
  }
  auto hash = liveHashes.find(id);
  if (hash != liveHashes.end() && hash->second == HashOf(bytes)) {
    return nullptr;
  }
  return &bytes;
}

void TLazyNotes::Forgotten(unsigned int objectID) {
  liveHashes.erase(objectID);
  unknown.erase(objectID);
}

void TLazyNotes::Created(unsigned int objectID) {
  liveHashes.erase(objectID);
  unknown.erase(objectID);
  broken.erase(objectID);
  owned.erase(objectID);
}

void TLazyNotes::Deleted(unsigned int objectID) {
  deleted.insert(objectID);
  liveHashes.erase(objectID);
  broken.erase(objectID);
}

void TLazyNotes::Cleared() {
  liveHashes.clear();
  unknown.clear();
  deleted.clear();
  broken.clear();
  owned.clear();
}

const std::string* TLazyNotes::FindUnknown(unsigned int objectID) const {
  auto found = unknown.find(objectID);
  return found == unknown.end() ? nullptr : &found->second;
}

void TLazyNotes::KeepUnknown(unsigned int objectID, const void* data,
                             std::size_t size) {
  if (size == 0) {
    unknown.erase(objectID);
  } else {
    unknown[objectID].assign(static_cast<const char*>(data), size);
  }
}

const std::string* TLazyNotes::CaptureChanged(TSaveSchema& schema,
                                              const TObject& object,
                                              std::uint64_t& hash) {
  const unsigned int id = object.GetID();
  if (broken.count(id) != 0) return nullptr;
  bytes.clear();
  const std::string* kept = FindUnknown(id);
  if (kept != nullptr) {
    TObjectState::Capture(object, *kept, bytes);
  } else {
    TObjectState::Capture(object, bytes);
  }
  hash = HashOf(bytes);
  auto known = liveHashes.find(id);
  if (known != liveHashes.end() && known->second == hash) return nullptr;
  const TClass& cls = object.GetClass();
  schema.Describe(cls);
  if (kept != nullptr) {
    AddDataAttributes(schema.schema, cls.GetID(), bytes.data(), bytes.size());
  }
  return &bytes;
}

void TLazyNotes::Saved(
    const TWorld& world,
    const std::vector<std::pair<unsigned int, std::uint64_t>>& written) {
  const auto& forgotten = world.GetForgottenObjects();
  for (unsigned int id : deleted) {
    if (world.GetObjectByID(id) == nullptr && forgotten.count(id) == 0) {
      unknown.erase(id);
    }
  }
  deleted.clear();
  for (const auto& entry : written) liveHashes[entry.first] = entry.second;
}

}  // namespace Store
}  // namespace World
}  // namespace Movra
