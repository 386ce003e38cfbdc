#include "World/Store/Companion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "World/Store/Database.h"

namespace Movra {
namespace World {
namespace Store {

// ---------------------------------------------------------------- TRowWriter

struct TRowWriter::TData {
  TData(const std::string& path, bool fileExisted)
      : existed(fileExisted), db(path, TDatabase::kCreate) {
    db.Execute(
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
        "PRAGMA cache_size = -65536");
    db.CheckFormat(true);
    Begin("BEGIN IMMEDIATE");
  }
  explicit TData(const std::string& name, std::nullptr_t)
      : existed(true), inMemory(true), db(name, nullptr, 0) {
    Begin("BEGIN");
  }
  ~TData() {
    insert.reset();
    transaction.reset();
    if (!committed && !existed) {
      const std::string& path = db.GetPath();
      ::unlink(path.c_str());
      ::unlink((path + "-journal").c_str());
    }
  }

  void Begin(const char* begin) {
    transaction.reset(new TTransaction(db, begin));
    CreateTables(db);
    insert.reset(new TStatement(db,
                                "INSERT INTO objects(id, class_id, forgotten, "
                                "state) VALUES (?1, ?2, ?3, ?4)"));
  }

  const bool existed;
  const bool inMemory = false;
  bool committed = false;
  TDatabase db;
  std::unique_ptr<TTransaction> transaction;
  std::unique_ptr<TStatement> insert;
};

TRowWriter::TRowWriter(const std::string& path) {
  // A file that did not exist before is removed again when the writer
  // fails: here while it is set up, in the data's destructor afterwards.
  struct stat info;
  const bool existed =
      path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) == 0;
  try {
    data.reset(new TData(path, existed));
  } catch (...) {
    if (!existed) {
      ::unlink(path.c_str());
      ::unlink((path + "-journal").c_str());
    }
    throw;
  }
}

TRowWriter::TRowWriter(std::nullptr_t, const std::string& name)
    : data(new TData(name, nullptr)) {}

TRowWriter::~TRowWriter() = default;

void TRowWriter::Add(const TObjectRow& row) {
  TStatement& insert = *data->insert;
  insert.Bind(1, static_cast<std::int64_t>(row.id));
  insert.Bind(2, static_cast<std::int64_t>(row.classID));
  insert.Bind(3, std::int64_t{row.forgotten ? 1 : 0});
  if (row.hasState) {
    insert.BindBlob(4, row.state.data(), row.state.size());
  } else {
    insert.BindNull(4);
  }
  insert.Run();
}

void TRowWriter::Commit(const TSchema& schema, const TWorldRow& world) {
  TData& d = *data;
  WriteWorldRow(d.db, world);
  WriteSchema(d.db, schema);
  d.insert.reset();
  d.transaction->Commit();
  d.committed = true;
}

std::string TRowWriter::GetImage() { return data->db.Serialize(); }

}  // namespace Store
}  // namespace World
}  // namespace Movra
