/*
 * Moves the description of classes between the model, a TSchema in memory and the tables of the
 * file, and collects how the file differs from the model. A schema is built from classes with
 * AddClass, widened by MergeSchema and AddDataAttributes, and then passes through WriteSchema and
 * ReadSchema. TReportBuilder gathers findings per class ID from the schema comparison, from
 * restores and from decoded states, and Build turns them into a TWorldFileReport. Numbers read
 * from the tables pass through ReadID, so a damaged row ends in Corrupt. The functions that write
 * open no transaction, so a caller that needs all or nothing must hold one.
 */
#include "World/Store/Format.h"

#include <string>

#include "World/Class.h"
#include "World/MetaWorld.h"
#include "World/Relation.h"
#include "World/Store/SqliteFile.h"
#include "World/Type.h"

namespace Movra {
namespace World {
namespace Store {

namespace {

// Null for a type ID that is not built in; the caller then leaves the type name empty.
const char* KindName(unsigned int typeID) {
  const TType* kind = TType::FindBuiltIn(typeID);
  return kind != nullptr ? kind->GetName().c_str() : nullptr;
}

void AddRelations(TSchemaClass& entry, unsigned int direction,
                  const std::map<unsigned int, TRelation>& relations) {
  for (const auto& item : relations) {
    const TRelation& relation = item.second;
    TSchemaRelation row;
    row.name = relation.GetName();
    row.multiplicity = relation.IsMany() ? 1 : 0;
    row.association = relation.IsComposition() ? 1 : 0;
    row.declaringClassID = relation.GetClass().GetID();
    // The direction is part of the key, so a relation and a back relation with the same ID stand
    // side by side.
    entry.relations.emplace(std::make_pair(direction, item.first), row);
  }
}

// The length in characters or units of a decoded text value.
std::size_t TextLength(const TObjectState::TValue& value) {
  // Anything but String is taken as wide text, so the caller must have checked the type first. The
  // count is of characters or units, not bytes, which is how it is compared with a capacity.
  return value.typeID == TType::String ? value.text.size() : value.wide.size();
}

}  // namespace

// ------------------------------------------------------------------- schema

void AddClass(TSchema& schema, const TClass& cls) {
  for (const TClass* at = &cls; at != nullptr; at = at->GetParentClass()) {
    // Stops the whole walk, not just this step: a class that is present is taken to have its
    // ancestors present too, as this loop adds them together. With A the parent of B and C, adding
    // B enters B and A; adding C then enters C and stops at A.
    if (schema.count(at->GetID()) != 0) return;
    TSchemaClass& entry = schema[at->GetID()];
    entry.name = at->GetName();
    if (const TClass* parent = at->GetParentClass()) {
      entry.hasParent = true;
      entry.parentID = parent->GetID();
    }
    for (const auto& item : at->GetAllAttributes()) {
      const TAttribute& attribute = item.second;
      TSchemaAttribute row;
      row.name = attribute.GetName();
      row.typeID = attribute.GetTypeID();
      row.typeName = attribute.GetType().GetName();
      row.capacity = attribute.GetCapacity();
      entry.attributes.emplace(item.first, row);
    }
    AddRelations(entry, 0, at->GetAllRelations());
    AddRelations(entry, 1, at->GetAllBackRelations());
  }
}

TSchema ModelSchema(const TMetaWorld& meta) {
  TSchema schema;
  for (const auto& item : meta.GetClasses()) AddClass(schema, *item.second);
  return schema;
}

// What `into` already has wins, because inserting into a map leaves an existing key alone. If
// `into` has attribute 5 with capacity 16 and `from` has 5 with capacity 32 and also 7, the result
// keeps 16 for 5 and gains 7. The name and parent of a class in both stay those of `into`.
void MergeSchema(TSchema& into, const TSchema& from) {
  for (const auto& item : from) {
    auto found = into.find(item.first);
    if (found == into.end()) {
      into.emplace(item);
      continue;
    }
    found->second.attributes.insert(item.second.attributes.begin(),
                                    item.second.attributes.end());
    found->second.relations.insert(item.second.relations.begin(),
                                   item.second.relations.end());
  }
}

// Adds to the schema those attributes that occur in a stored state but are not described there.
// False means that the state does not decode or belongs to another class, and the schema is then
// unchanged.
bool AddDataAttributes(TSchema& schema, unsigned int classID, const void* data,
                       std::size_t size) {
  TObjectState::TContents contents;
  if (!TObjectState::Decode(data, size, contents) ||
      contents.classID != classID) {
    return false;
  }
  auto found = schema.find(contents.classID);
  // There is no class entry to extend, but the state itself is sound, so this is not a failure.
  if (found == schema.end()) return true;
  for (const TObjectState::TValue& value : contents.attributes) {
    if (found->second.attributes.count(value.attributeID) != 0) continue;
    TSchemaAttribute row;
    // The state gives an ID and a type but no name. WriteSchema stores this flag as a NULL name,
    // and ReadSchema turns that back into the flag, so an unknown name stays distinct from an
    // empty one.
    row.named = false;
    row.typeID = value.typeID;
    if (const char* kind = KindName(value.typeID)) row.typeName = kind;
    found->second.attributes.emplace(value.attributeID, row);
  }
  return true;
}

// SQLite lets a row hold a value of another type than its column declares, and would convert text
// such as "abc" to 0, so the stored type is checked first. The range check keeps the cast from
// wrapping: 4294967295 is accepted, while 4294967296 would become 0 and is refused. On false, `id`
// is left as it was.
bool ReadID(const TStatement& statement, int column, unsigned int& id) {
  if (statement.Type(column) != SQLITE_INTEGER) return false;
  const std::int64_t value = statement.Integer(column);
  if (value < 0 || value > 0xFFFFFFFFll) return false;
  id = static_cast<unsigned int>(value);
  return true;
}

TSchema ReadSchema(TDatabase& database) {
  TSchema schema;
  {
    TStatement rows(database, "SELECT id, name, parent_id FROM classes");
    while (rows.Step()) {
      unsigned int id = 0;
      TSchemaClass entry;
      // NULL is the valid sign of a class without a parent; any other value there must be an ID.
      if (!ReadID(rows, 0, id) ||
          (!rows.IsNull(2) && !ReadID(rows, 2, entry.parentID))) {
        database.Fail(TWorldFileError::Corrupt,
                      "a class row with an invalid ID");
      }
      entry.hasParent = !rows.IsNull(2);
      entry.name = rows.Text(1);
      // Replaces the whole entry, so classes have to be read before the attributes and relations
      // that are filed into them.
      schema[id] = std::move(entry);
    }
  }
  {
    TStatement rows(database,
                    "SELECT class_id, id, name, type_id, type_name, capacity "
                    "FROM attributes");
    while (rows.Step()) {
      unsigned int classID = 0, id = 0;
      TSchemaAttribute row;
      if (!ReadID(rows, 0, classID) || !ReadID(rows, 1, id) ||
          !ReadID(rows, 3, row.typeID) || !ReadID(rows, 5, row.capacity)) {
        database.Fail(TWorldFileError::Corrupt,
                      "an attribute row with an invalid number");
      }
      row.named = !rows.IsNull(2);
      row.name = rows.Text(2);
      row.typeName = rows.Text(4);
      // Indexing creates the class entry if the classes table had no row for it. Such attributes
      // are kept under a class with an empty name and no parent, not refused; relations below are
      // treated alike.
      schema[classID].attributes[id] = std::move(row);
    }
  }
  {
    TStatement rows(database,
                    "SELECT class_id, direction, id, name, multiplicity, "
                    "association, declaring_class_id FROM relations");
    while (rows.Step()) {
      unsigned int classID = 0, direction = 0, id = 0;
      TSchemaRelation row;
      if (!ReadID(rows, 0, classID) || !ReadID(rows, 1, direction) ||
          !ReadID(rows, 2, id) || !ReadID(rows, 4, row.multiplicity) ||
          !ReadID(rows, 5, row.association) ||
          !ReadID(rows, 6, row.declaringClassID) || direction > 1) {
        database.Fail(TWorldFileError::Corrupt,
                      "a relation row with an invalid number");
      }
      row.name = rows.Text(3);
      schema[classID].relations[std::make_pair(direction, id)] = std::move(row);
    }
  }
  return schema;
}

// Replaces the stored schema as a whole, so classes missing from `schema` disappear from the
// tables. Outside a transaction the deletions and the single inserts would be committed one by
// one, and a failure midway would leave a partial schema.
void WriteSchema(TDatabase& database, const TSchema& schema) {
  database.Execute(
      "DELETE FROM classes; DELETE FROM attributes; DELETE FROM relations");
  TStatement classes(database,
                     "INSERT INTO classes(id, name, parent_id) "
                     "VALUES (?1, ?2, ?3)");
  TStatement attributes(database,
                        "INSERT INTO attributes(class_id, id, name, type_id, "
                        "type_name, capacity) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  TStatement relations(database,
                       "INSERT INTO relations(class_id, direction, id, name, "
                       "multiplicity, association, declaring_class_id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  for (const auto& item : schema) {
    const TSchemaClass& entry = item.second;
    classes.Bind(1, static_cast<std::int64_t>(item.first));
    classes.Bind(2, entry.name);
    if (entry.hasParent) {
      classes.Bind(3, static_cast<std::int64_t>(entry.parentID));
    } else {
      classes.BindNull(3);
    }
    // Run also clears the bindings, so the next round has to bind every parameter again, including
    // the class ID.
    classes.Run();
    for (const auto& attribute : entry.attributes) {
      const TSchemaAttribute& row = attribute.second;
      attributes.Bind(1, static_cast<std::int64_t>(item.first));
      attributes.Bind(2, static_cast<std::int64_t>(attribute.first));
      if (row.named) {
        attributes.Bind(3, row.name);
      } else {
        attributes.BindNull(3);
      }
      attributes.Bind(4, static_cast<std::int64_t>(row.typeID));
      attributes.Bind(5, row.typeName);
      attributes.Bind(6, static_cast<std::int64_t>(row.capacity));
      attributes.Run();
    }
    for (const auto& relation : entry.relations) {
      const TSchemaRelation& row = relation.second;
      relations.Bind(1, static_cast<std::int64_t>(item.first));
      relations.Bind(2, static_cast<std::int64_t>(relation.first.first));
      relations.Bind(3, static_cast<std::int64_t>(relation.first.second));
      relations.Bind(4, row.name);
      relations.Bind(5, static_cast<std::int64_t>(row.multiplicity));
      relations.Bind(6, static_cast<std::int64_t>(row.association));
      relations.Bind(7, static_cast<std::int64_t>(row.declaringClassID));
      relations.Run();
    }
  }
}

// Drops the world tables with their rows and creates them empty; tables with other names are left
// alone. The drop has to come first, as the CREATE statements fail on a table that exists.
void CreateTables(TDatabase& database) {
  for (const TWorldTable& table : kWorldTables) {
    // The names are this library's own constants.
    database.Execute(
        ("DROP TABLE IF EXISTS \"" + std::string(table.name) + "\"").c_str());
  }
  for (const char* const* sql = kSchema; *sql != nullptr; ++sql) {
    database.Execute(*sql);
  }
  database.Execute(
      ("PRAGMA application_id = " + std::to_string(TWorldFile::kApplicationID) +
       "; PRAGMA user_version = " + std::to_string(TWorldFile::kFormatVersion))
          .c_str());
}

TWorldRow ReadWorldRow(TDatabase& database) {
  TStatement rows(database, "SELECT id, last_object_id FROM world");
  TWorldRow row;
  // The order of the tests matters: both columns are read before the last Step moves on, and that
  // Step must find nothing. No row, a second row or a number outside the ID range all end in the
  // same error.
  if (!rows.Step() || !ReadID(rows, 0, row.worldID) ||
      !ReadID(rows, 1, row.lastObjectID) || rows.Step()) {
    database.Fail(TWorldFileError::Corrupt,
                  "the world table does not hold one valid row");
  }
  return row;
}

void WriteWorldRow(TDatabase& database, const TWorldRow& row) {
  // Nothing in the table's definition prevents a second row, and ReadWorldRow refuses two, so the
  // old one goes first.
  database.Execute("DELETE FROM world");
  TStatement insert(database,
                    "INSERT INTO world(id, last_object_id) VALUES (?1, ?2)");
  insert.Bind(1, static_cast<std::int64_t>(row.worldID));
  insert.Bind(2, static_cast<std::int64_t>(row.lastObjectID));
  insert.Run();
}

// ------------------------------------------------------------------- report

void TReportBuilder::CompareSchema(const TSchema& file,
                                   const TMetaWorld& meta) {
  const auto& classes = meta.GetClasses();
  for (const auto& item : file) {
    TEntry& entry = At(item.first);
    // Set before the check for a missing class, so the report can name that class too.
    entry.name = item.second.name;
    auto found = classes.find(item.first);
    // A class the meta world lacks is reported when the file holds objects
    // of it (CountObjects); an abstract parent's schema is no difference.
    if (found == classes.end()) continue;
    const TClass& cls = *found->second;
    const auto& declared = cls.GetAllAttributes();
    for (const auto& attribute : item.second.attributes) {
      auto match = declared.find(attribute.first);
      if (match == declared.end()) {
        entry.unknown.insert(attribute.first);
      } else if (match->second.GetTypeID() != attribute.second.typeID) {
        entry.mismatched.insert(attribute.first);
      }
    }
    // From here on the flag can only turn false. Relations do not affect it.
    entry.exact = entry.unknown.empty() && entry.mismatched.empty();
    for (const auto& attribute : declared) {
      auto match = item.second.attributes.find(attribute.first);
      if (match == item.second.attributes.end()) {
        entry.added.insert(attribute.first);
        entry.exact = false;
      } else if (match->second.capacity != attribute.second.GetCapacity()) {
        // A changed capacity, larger or smaller, is not listed anywhere; it just ends the exact
        // match. If the file says 16 and the class 32, the class is not exact, yet this alone does
        // not bring it into the report.
        entry.exact = false;
      }
      // Texts for a member of unknown capacity are passed over: to report.
      const unsigned int kind = attribute.second.GetTypeID();
      if ((kind == TType::String || kind == TType::WString) &&
          attribute.second.GetCapacity() == 0) {
        entry.exact = false;
      }
    }
    // Both directions put their IDs into the same two sets, so the report does not tell in which
    // direction a relation is new or unknown.
    for (unsigned int direction = 0; direction < 2; ++direction) {
      const auto& relations =
          direction == 0 ? cls.GetAllRelations() : cls.GetAllBackRelations();
      for (const auto& relation : item.second.relations) {
        if (relation.first.first == direction &&
            relations.count(relation.first.second) == 0) {
          entry.unknownRelations.insert(relation.first.second);
        }
      }
      for (const auto& relation : relations) {
        if (item.second.relations.count(
                std::make_pair(direction, relation.first)) == 0) {
          entry.addedRelations.insert(relation.first);
        }
      }
    }
  }
}

// Creates a blank entry when the class is first mentioned, so callers need no registration. Build
// leaves out the entries in which nothing was noted.
TReportBuilder::TEntry& TReportBuilder::At(unsigned int classID) {
  return entries[classID];
}

void TReportBuilder::CountObjects(unsigned int classID, bool missing,
                                  std::size_t count) {
  TEntry& entry = At(classID);
  entry.objects += count;
  // The mark stays once set: a later call with false adds to the count but does not take it back.
  if (missing) entry.missing = true;
}

// Returns whether there was anything to note. The sets keep an attribute ID once per class, while
// the count of skipped values grows with each object: two objects with a mismatched attribute 7
// give the one ID 7 and a count of 2.
bool TReportBuilder::AddRestore(unsigned int classID,
                                const TObjectState::TReport& report) {
  if (report.unknown.empty() && report.mismatched.empty() &&
      report.oversized.empty() && report.unbounded.empty()) {
    return false;
  }
  TEntry& entry = At(classID);
  entry.unknown.insert(report.unknown.begin(), report.unknown.end());
  entry.mismatched.insert(report.mismatched.begin(), report.mismatched.end());
  entry.oversized.insert(report.oversized.begin(), report.oversized.end());
  entry.unbounded.insert(report.unbounded.begin(), report.unbounded.end());
  // Unknown attributes are not counted as skipped; they appear only by their ID.
  entry.skipped += report.mismatched.size() + report.oversized.size() +
                   report.unbounded.size();
  return true;
}

void TReportBuilder::AddDropped(unsigned int classID, std::size_t count) {
  At(classID).dropped += count;
}

// Reaches the findings of a restore from a decoded state, without an object to restore into. The
// tests run from unknown to mismatched to the text's length, so a value lands in at most one list.
void TReportBuilder::AddDecoded(const TClass& cls,
                                const TObjectState::TContents& contents) {
  TObjectState::TReport report;
  const auto& declared = cls.GetAllAttributes();
  for (const TObjectState::TValue& value : contents.attributes) {
    auto match = declared.find(value.attributeID);
    if (match == declared.end()) {
      report.unknown.push_back(value.attributeID);
    } else if (match->second.GetTypeID() != value.typeID) {
      report.mismatched.push_back(value.attributeID);
    } else if (value.typeID == TType::String ||
               value.typeID == TType::WString) {
      // As a restore of bytes from a file sees the text.
      if (match->second.GetCapacity() == 0) {
        report.unbounded.push_back(value.attributeID);
      } else if (TextLength(value) >= match->second.GetCapacity()) {
        report.oversized.push_back(value.attributeID);
      }
    }
  }
  AddRestore(cls.GetID(), report);
}

void TReportBuilder::Build(TWorldFileReport& report) const {
  // This count is not held in the entries, so it is carried over the reset. The rest is rebuilt
  // from scratch, which lets Build run again after more findings without listing a class twice.
  const std::size_t live = report.forgottenLoadedLive;
  report = TWorldFileReport();
  report.forgottenLoadedLive = live;
  for (const auto& item : entries) {
    const TEntry& entry = item.second;
    // A number of objects alone is no reason to list a class, nor is a lost exact match; there
    // must be a difference or a value that was skipped or dropped.
    if (!entry.missing && entry.unknown.empty() && entry.mismatched.empty() &&
        entry.oversized.empty() && entry.unbounded.empty() &&
        entry.added.empty() && entry.unknownRelations.empty() &&
        entry.addedRelations.empty() && entry.skipped == 0 &&
        entry.dropped == 0) {
      continue;
    }
    TWorldFileReport::TClassReport out;
    out.classID = item.first;
    out.name = entry.name;
    out.missing = entry.missing;
    out.objects = entry.objects;
    out.unknownAttributes.assign(entry.unknown.begin(), entry.unknown.end());
    out.mismatchedAttributes.assign(entry.mismatched.begin(),
                                    entry.mismatched.end());
    out.oversizedAttributes.assign(entry.oversized.begin(),
                                   entry.oversized.end());
    out.unboundedAttributes.assign(entry.unbounded.begin(),
                                   entry.unbounded.end());
    out.newAttributes.assign(entry.added.begin(), entry.added.end());
    out.unknownRelations.assign(entry.unknownRelations.begin(),
                                entry.unknownRelations.end());
    out.newRelations.assign(entry.addedRelations.begin(),
                            entry.addedRelations.end());
    out.skippedValues = entry.skipped;
    out.droppedValues = entry.dropped;
    report.classes.push_back(std::move(out));
  }
}

}  // namespace Store
}  // namespace World
}  // namespace Movra
