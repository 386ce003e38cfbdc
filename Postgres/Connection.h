// The libpq plumbing of the worlds on a server: a connection that knows the
// world's schema and describes its server without the password, results
// that clear themselves, parameters bound in binary, transactions that roll
// back unless committed, and COPY in and out in binary. Every failure throws
// TWorldDatabaseError. Internal to the library; not installed.
#ifndef POSTGRES_CONNECTION_H_
#define POSTGRES_CONNECTION_H_

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "World/Postgres/Postgres.h"

namespace Movra {
namespace World {
namespace Postgres {

// The OIDs of the types the library binds.
enum : Oid {
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kInt8Array = 1016,
};

// True when `name` is a plain identifier: letters, digits and '_', not
// starting with a digit, 1 to 63 bytes.
bool IsPlainIdentifier(const std::string& name);

// `text` with every occurrence of `secret` (when not empty) replaced.
std::string Scrub(std::string text, const std::string& secret);

// A result of the server, cleared with its holder.
class TResult {
 public:
  TResult() = default;
  explicit TResult(PGresult* result) : res(result, &PQclear) {}
  PGresult* Get() const { return res.get(); }
  explicit operator bool() const { return res != nullptr; }

  int Rows() const { return PQntuples(res.get()); }
  bool IsNull(int row, int column) const {
    return PQgetisnull(res.get(), row, column) != 0;
  }
  const char* Value(int row, int column) const {
    return PQgetvalue(res.get(), row, column);
  }
  std::size_t Length(int row, int column) const {
    return static_cast<std::size_t>(PQgetlength(res.get(), row, column));
  }
  // A binary integer column of 2, 4 or 8 bytes.
  std::int64_t Integer(int row, int column) const;
  std::string Text(int row, int column) const {
    return std::string(Value(row, column), Length(row, column));
  }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> res{nullptr, &PQclear};
};

// The parameters of one statement, each sent in binary.
class TParams {
 public:
  TParams& Int8(std::int64_t value);
  TParams& Int4(std::int32_t value);
  TParams& Text(const std::string& value);
  TParams& Bytes(const void* data, std::size_t size);
  // A bigint[] of the IDs.
  TParams& Int8Array(const std::vector<unsigned int>& values);
  TParams& Null(Oid type);

  int Count() const { return static_cast<int>(types.size()); }
  const Oid* Types() const { return types.data(); }
  const char* const* Values() const { return pointers.data(); }
  const int* Lengths() const { return lengths.data(); }
  const int* Formats() const { return formats.data(); }

 private:
  void Add(Oid type, std::string bytes, bool null);
  std::vector<Oid> types;
  std::vector<std::unique_ptr<std::string>> buffers;
  std::vector<const char*> pointers;
  std::vector<int> lengths;
  std::vector<int> formats;
};

// One connection to the server, set up for the world in `schema`: the
// server's messages are not printed, and the search path names only the
// system's catalog, so that every table is named with its schema and no
// function or operator of another schema stands in for the system's.
class TConnection {
 public:
  // Connects. Throws Refused, with libpq's message (scrubbed of the
  // password), when no connection can be made or the string does not
  // parse; BadName for a schema that is not a plain identifier.
  TConnection(const std::string& conninfo, const std::string& schema);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  PGconn* Get() const { return conn; }
  // "host=... port=... dbname=... user=... schema=...".
  const std::string& GetServer() const { return server; }
  const std::string& GetSchema() const { return schema; }
  // The schema's name, quoted, for the library's own SQL.
  const std::string& GetQuoted() const { return quoted; }
  bool IsBroken() const { return PQstatus(conn) != CONNECTION_OK; }

  // Makes the connection again after it broke: true when it is up again
  // (prepared statements are gone and are prepared again on their next
  // use; session locks are gone too).
  bool Reconnect();

  // Runs statements without parameters; any result but success throws.
  TResult Execute(const std::string& sql);
  // Runs one statement with binary parameters; results in binary.
  TResult Execute(const std::string& sql, const TParams& params);
  // Runs a statement prepared under `name` (prepared on first use, and
  // again after a reconnection), binary in and out.
  TResult Run(const char* name, const std::string& sql, const TParams& params);

  // COPY ... FROM STDIN (FORMAT binary): Begin, Put the rows' bytes as they
  // come (TCopyRows), End.
  void BeginCopyIn(const std::string& sql);
  void PutCopy(const std::string& bytes);
  void EndCopyIn();
  // COPY ... TO STDOUT (FORMAT binary): Begin, then Get a buffer of the
  // data at a time (false at the end: the command's result is checked).
  void BeginCopyOut(const std::string& sql);
  bool GetCopy(std::string& buffer);

  // The error of a failed result or of the connection, as this library's:
  // Lost when the connection broke, else by the server's SQLSTATE.
  [[noreturn]] void Fail(const PGresult* result, const std::string& what);
  [[noreturn]] void Fail(TWorldDatabaseError::TCause cause,
                         const std::string& what,
                         const std::string& sqlState = std::string()) const;

  // libpq's last message on this connection, scrubbed of the password.
  std::string LastMessage() const;

 private:
  void SetUp();
  TResult Check(PGresult* result, ExecStatusType expected,
                const std::string& what);

  PGconn* conn = nullptr;
  std::string schema;
  std::string quoted;
  std::string server;
  std::vector<std::string> secrets;
  std::set<std::string> prepared;
};

// Ends an open transaction with ROLLBACK unless Commit was called.
class TTransaction {
 public:
  TTransaction(TConnection& connection, const char* begin);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TConnection& connection;
  bool open = true;
};

// The rows of a binary COPY, put together: the header, then rows of fields
// in network byte order, then the trailer.
class TCopyRows {
 public:
  TCopyRows();
  void Begin(int fields);
  void Int8(std::int64_t value);
  void Int2(std::int16_t value);
  void Int4(std::int32_t value);
  void Text(const std::string& value);
  void Bytes(const void* data, std::size_t size);
  void Null();
  // The trailer.
  void Finish();

  std::string& Bytes() { return bytes; }
  std::size_t Size() const { return bytes.size(); }
  void Clear() { bytes.clear(); }

 private:
  void Put(std::uint64_t value, int width);
  std::string bytes;
};

// Reads the rows of a binary COPY from the buffers TConnection::GetCopy
// hands out (libpq gives one row per buffer): the header first, each row's
// fields, and the trailer. Throws Corrupt for bytes that are not such a
// stream.
class TCopyReader {
 public:
  explicit TCopyReader(TConnection& connection);
  // The next row: false after the trailer (or the end of the data).
  bool Next();
  int Fields() const { return static_cast<int>(fields.size()); }
  bool IsNull(int field) const { return fields[field].length < 0; }
  const char* Data(int field) const { return fields[field].data; }
  std::size_t Length(int field) const {
    return static_cast<std::size_t>(fields[field].length);
  }
  std::int64_t Integer(int field) const;

 private:
  struct TField {
    const char* data;
    std::int32_t length;
  };
  TConnection& connection;
  std::string buffer;
  std::size_t consumed = 0;
  bool started = false;
  bool done = false;
  std::vector<TField> fields;
};

// Takes the advisory lock that stands for the world in the connection's
// schema (keyed by the world files' marker and a hash of the schema's
// name): Shared for the session (a lazy binding holds it while it is
// open), or Exclusive for the transaction under way (a write), waiting up
// to `waitMs` (not at all at 0 or less). A connection's own shared lock
// does not keep out its exclusive one. Throws Locked when the wait runs
// out.
enum class TLockMode { Shared, Exclusive };
void TakeLock(TConnection& connection, TLockMode mode, int waitMs);

}  // namespace Postgres
}  // namespace World
}  // namespace Movra

#endif  // POSTGRES_CONNECTION_H_
