#include "Postgres/Connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Movra {
namespace World {
namespace Postgres {

namespace {

using TCause = TWorldDatabaseError::TCause;

// The marker of the world files, the first half of the advisory lock's key.
constexpr std::int32_t kLockKey = 0x4D765764;  // "MvWd"

// Bytes of one piece of COPY data handed to libpq.
constexpr std::size_t kCopyPiece = 1 << 20;

void Quiet(void*, const char*) {}

std::uint64_t ReadBig(const char* at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  }
  return value;
}

std::int64_t SignedOf(std::uint64_t value, int width) {
  if (width == 8) return static_cast<std::int64_t>(value);
  const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

// libpq's messages end with a line break and go on in lines of their own.
std::string OneLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      line += ' ';
      while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' '))
        ++i;
    } else {
      line += text[i];
    }
  }
  return line;
}

// A message about a connection string that did not parse quotes pieces of
// the string, which may be a password: every quoted piece longer than one
// character is left out.
std::string Redacted(const std::string& message) {
  std::string out;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t open = message.find('"', at);
    if (open == std::string::npos) break;
    const std::size_t close = message.find('"', open + 1);
    if (close == std::string::npos) {
      out.append(message, at, open + 1 - at);
      out += "...";
      return out;
    }
    out.append(message, at, open + 1 - at);
    if (close - open - 1 <= 1) {
      out.append(message, open + 1, close - open - 1);
    } else {
      out += "...";
    }
    out += '"';
    at = close + 1;
  }
  out.append(message, at, std::string::npos);
  return out;
}

TCause CauseOf(const std::string& state) {
  if (state.compare(0, 2, "08") == 0 || state == "57P01" || state == "57P02" ||
      state == "57P03") {
    return TWorldDatabaseError::Lost;
  }
  if (state == "42501") return TWorldDatabaseError::Denied;
  if (state == "55P03" || state == "40P01" || state == "40001") {
    return TWorldDatabaseError::Locked;
  }
  if (state == "53100") return TWorldDatabaseError::DiskFull;
  if (state == "42P01" || state == "42703" || state == "42804" ||
      state == "23505" || state == "23502" || state == "22P03") {
    return TWorldDatabaseError::Corrupt;
  }
  if (state == "3F000") return TWorldDatabaseError::Missing;
  return TWorldDatabaseError::Failed;
}

}  // namespace

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string Scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at)) {
    text.replace(at, secret.size(), "********");
    at += 8;
  }
  return text;
}

// ------------------------------------------------------------------ TResult

std::int64_t TResult::Integer(int row, int column) const {
  const int width = PQgetlength(res.get(), row, column);
  return SignedOf(ReadBig(PQgetvalue(res.get(), row, column), width), width);
}

// ------------------------------------------------------------------ TParams

void TParams::Add(Oid type, std::string bytes, bool null) {
  types.reserve(types.size() + 1);
  pointers.reserve(pointers.size() + 1);
  lengths.reserve(lengths.size() + 1);
  formats.reserve(formats.size() + 1);
  buffers.emplace_back(new std::string(std::move(bytes)));
  types.push_back(type);
  pointers.push_back(null ? nullptr : buffers.back()->data());
  lengths.push_back(static_cast<int>(buffers.back()->size()));
  formats.push_back(1);
}

namespace {

void PutBig(std::string& bytes, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

TParams& TParams::Int8(std::int64_t value) {
  std::string bytes;
  PutBig(bytes, static_cast<std::uint64_t>(value), 8);
  Add(kInt8, std::move(bytes), false);
  return *this;
}

TParams& TParams::Int4(std::int32_t value) {
  std::string bytes;
  PutBig(bytes, static_cast<std::uint32_t>(value), 4);
  Add(kInt4, std::move(bytes), false);
  return *this;
}

TParams& TParams::Text(const std::string& value) {
  Add(kText, value, false);
  return *this;
}

TParams& TParams::Bytes(const void* data, std::size_t size) {
  Add(kBytea, std::string(static_cast<const char*>(data), size), false);
  return *this;
}

TParams& TParams::Int8Array(const std::vector<unsigned int>& values) {
  // The binary form of an array: dimensions, a null flag, the element
  // type, then per dimension its length and lower bound, then each
  // element as a length and its bytes.
  std::string bytes;
  PutBig(bytes, values.empty() ? 0 : 1, 4);
  PutBig(bytes, 0, 4);
  PutBig(bytes, kInt8, 4);
  if (!values.empty()) {
    PutBig(bytes, values.size(), 4);
    PutBig(bytes, 1, 4);
  }
  for (unsigned int value : values) {
    PutBig(bytes, 8, 4);
    PutBig(bytes, value, 8);
  }
  Add(kInt8Array, std::move(bytes), false);
  return *this;
}

TParams& TParams::Null(Oid type) {
  Add(type, std::string(), true);
  return *this;
}

// -------------------------------------------------------------- TConnection

TConnection::TConnection(const std::string& conninfo,
                         const std::string& schemaName)
    : schema(schemaName) {
  server = "schema=" + schema;
  if (!IsPlainIdentifier(schema)) {
    throw TWorldDatabaseError(
        TWorldDatabaseError::BadName, server,
        "the schema's name is not a plain identifier (letters, digits and "
        "'_', not starting with a digit, at most 63 bytes)");
  }
  quoted = "\"" + schema + "\"";

  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string detail = error != nullptr ? Redacted(OneLine(error))
                                          : std::string("out of memory");
    PQfreemem(error);
    throw TWorldDatabaseError(
        TWorldDatabaseError::Refused, server,
        "the connection string does not parse: " + detail);
  }
  for (PQconninfoOption* option = options; option->keyword != nullptr;
       ++option) {
    // libpq marks the options that are secrets ("*"): their values are
    // kept out of every message.
    if (option->val != nullptr && option->dispchar != nullptr &&
        option->dispchar[0] == '*' && option->val[0] != '\0') {
      secrets.push_back(option->val);
    }
  }
  PQconninfoFree(options);
  if (const char* password = std::getenv("PGPASSWORD")) {
    if (password[0] != '\0') secrets.push_back(password);
  }

  const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {conninfo.c_str(), "movraworld", nullptr};
  conn = PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) throw std::bad_alloc();
  PQsetNoticeProcessor(conn, &Quiet, nullptr);
  if (const char* password = PQpass(conn)) {
    if (password[0] != '\0') secrets.push_back(password);
  }
  auto part = [](const char* key, const char* value) {
    return value != nullptr && value[0] != '\0'
               ? std::string(key) + "=" + value + " "
               : std::string();
  };
  server = part("host", PQhost(conn)) + part("port", PQport(conn)) +
           part("dbname", PQdb(conn)) + part("user", PQuser(conn)) +
           "schema=" + schema;
  for (const std::string& secret : secrets) server = Scrub(server, secret);
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string detail = LastMessage();
    PQfinish(conn);
    conn = nullptr;
    throw TWorldDatabaseError(TWorldDatabaseError::Refused, server, detail);
  }
  SetUp();
}

TConnection::~TConnection() {
  if (conn != nullptr) PQfinish(conn);
}

void TConnection::SetUp() {
  prepared.clear();
  Check(PQexec(conn,
               "SELECT pg_catalog.set_config('search_path', 'pg_catalog', "
               "false)"),
        PGRES_TUPLES_OK, "setting the connection up");
}

bool TConnection::Reconnect() {
  PQreset(conn);
  if (PQstatus(conn) != CONNECTION_OK) return false;
  SetUp();
  return true;
}

std::string TConnection::LastMessage() const {
  std::string message = OneLine(PQerrorMessage(conn));
  for (const std::string& secret : secrets) message = Scrub(message, secret);
  return message;
}

void TConnection::Fail(const PGresult* result, const std::string& what) {
  std::string state;
  std::string message;
  if (result != nullptr) {
    if (const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE)) {
      state = code;
    }
    if (const char* primary =
            PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      message = primary;
      if (const char* detail =
              PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
        message += std::string(" (") + detail + ")";
      }
    }
  }
  if (message.empty()) message = OneLine(PQerrorMessage(conn));
  for (const std::string& secret : secrets) message = Scrub(message, secret);
  TCause cause = CauseOf(state);
  if (IsBroken()) cause = TWorldDatabaseError::Lost;
  throw TWorldDatabaseError(cause, server,
                            what + ": " + OneLine(message.c_str()), state);
}

void TConnection::Fail(TCause cause, const std::string& what,
                       const std::string& sqlState) const {
  throw TWorldDatabaseError(cause, server, what, sqlState);
}

TResult TConnection::Check(PGresult* raw, ExecStatusType expected,
                           const std::string& what) {
  TResult result(raw);
  const ExecStatusType status =
      raw != nullptr ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != expected &&
      !(expected == PGRES_TUPLES_OK && status == PGRES_COMMAND_OK) &&
      !(expected == PGRES_COMMAND_OK && status == PGRES_TUPLES_OK)) {
    Fail(raw, what);
  }
  return result;
}

TResult TConnection::Execute(const std::string& sql) {
  return Check(PQexec(conn, sql.c_str()), PGRES_COMMAND_OK, "a statement");
}

TResult TConnection::Execute(const std::string& sql, const TParams& params) {
  return Check(
      PQexecParams(conn, sql.c_str(), params.Count(), params.Types(),
                   params.Values(), params.Lengths(), params.Formats(), 1),
      PGRES_TUPLES_OK, "a statement");
}

TResult TConnection::Run(const char* name, const std::string& sql,
                         const TParams& params) {
  if (prepared.count(name) == 0) {
    Check(PQprepare(conn, name, sql.c_str(), params.Count(), params.Types()),
          PGRES_COMMAND_OK, "preparing a statement");
    prepared.insert(name);
  }
  return Check(PQexecPrepared(conn, name, params.Count(), params.Values(),
                              params.Lengths(), params.Formats(), 1),
               PGRES_TUPLES_OK, "a statement");
}

void TConnection::BeginCopyIn(const std::string& sql) {
  Check(PQexec(conn, sql.c_str()), PGRES_COPY_IN, "starting a copy");
}

void TConnection::PutCopy(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kCopyPiece) {
    const std::size_t size = std::min(kCopyPiece, bytes.size() - at);
    if (PQputCopyData(conn, bytes.data() + at, static_cast<int>(size)) != 1) {
      Fail(nullptr, "copying rows to the server");
    }
  }
}

void TConnection::EndCopyIn() {
  if (PQputCopyEnd(conn, nullptr) != 1) {
    Fail(nullptr, "ending a copy");
  }
  TResult last;
  while (PGresult* raw = PQgetResult(conn)) {
    TResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && !last) {
      last = std::move(result);
    }
  }
  if (last) Fail(last.Get(), "copying rows to the server");
}

void TConnection::BeginCopyOut(const std::string& sql) {
  Check(PQexec(conn, sql.c_str()), PGRES_COPY_OUT, "starting a copy");
}

bool TConnection::GetCopy(std::string& buffer) {
  char* data = nullptr;
  const int got = PQgetCopyData(conn, &data, 0);
  if (got > 0) {
    buffer.assign(data, static_cast<std::size_t>(got));
    PQfreemem(data);
    return true;
  }
  if (got == -1) {
    TResult last;
    while (PGresult* raw = PQgetResult(conn)) {
      TResult result(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && !last) {
        last = std::move(result);
      }
    }
    if (last) Fail(last.Get(), "copying rows from the server");
    return false;
  }
  Fail(nullptr, "copying rows from the server");
}

// ------------------------------------------------------------- TTransaction

TTransaction::TTransaction(TConnection& home, const char* begin)
    : connection(home) {
  connection.Execute(begin);
}

TTransaction::~TTransaction() {
  if (!open) return;
  // A rollback that fails leaves nothing behind: the server rolls back an
  // open transaction whose connection goes.
  PGresult* result = PQexec(connection.Get(), "ROLLBACK");
  PQclear(result);
}

void TTransaction::Commit() {
  open = false;
  connection.Execute("COMMIT");
}

// ---------------------------------------------------------------- TCopyRows

TCopyRows::TCopyRows() {
  static const char kSignature[] = "PGCOPY\n\377\r\n";
  bytes.assign(kSignature, 11);  // the signature ends with its zero byte
  Put(0, 4);                     // flags
  Put(0, 4);                     // no header extension
}

void TCopyRows::Put(std::uint64_t value, int width) {
  PutBig(bytes, value, width);
}

void TCopyRows::Begin(int fields) {
  Put(static_cast<std::uint64_t>(fields), 2);
}

void TCopyRows::Int8(std::int64_t value) {
  Put(8, 4);
  Put(static_cast<std::uint64_t>(value), 8);
}

void TCopyRows::Int2(std::int16_t value) {
  Put(2, 4);
  Put(static_cast<std::uint16_t>(value), 2);
}

void TCopyRows::Int4(std::int32_t value) {
  Put(4, 4);
  Put(static_cast<std::uint32_t>(value), 4);
}

void TCopyRows::Text(const std::string& value) {
  Bytes(value.data(), value.size());
}

void TCopyRows::Bytes(const void* data, std::size_t size) {
  Put(size, 4);
  bytes.append(static_cast<const char*>(data), size);
}

void TCopyRows::Null() { Put(0xFFFFFFFFu, 4); }

void TCopyRows::Finish() { Put(0xFFFF, 2); }

// -------------------------------------------------------------- TCopyReader

TCopyReader::TCopyReader(TConnection& home) : connection(home) {}

std::int64_t TCopyReader::Integer(int field) const {
  const int width = fields[field].length;
  return SignedOf(ReadBig(fields[field].data, width), width);
}

bool TCopyReader::Next() {
  if (done) return false;
  // The data comes in pieces of libpq's choosing; a row is read once all
  // of it is in the buffer. What the row before used is dropped first.
  buffer.erase(0, consumed);
  consumed = 0;
  std::size_t at = 0;
  std::string piece;
  auto need = [&](std::size_t size) {
    while (buffer.size() < at + size) {
      if (!connection.GetCopy(piece)) return false;
      buffer += piece;
    }
    return true;
  };
  auto corrupt = [&]() {
    connection.Fail(TWorldDatabaseError::Corrupt,
                    "the server's copy data is not in its binary format");
  };
  if (!started) {
    if (!need(19) || std::memcmp(buffer.data(), "PGCOPY\n\377\r\n", 11) != 0) {
      corrupt();
    }
    const std::uint64_t extension = ReadBig(buffer.data() + 15, 4);
    at = 19;
    if (!need(extension)) corrupt();
    at += extension;
    buffer.erase(0, at);
    at = 0;
    started = true;
  }
  if (!need(2)) {
    done = true;
    return false;
  }
  const std::int64_t count = SignedOf(ReadBig(buffer.data(), 2), 2);
  if (count == -1) {
    done = true;
    while (connection.GetCopy(piece)) {
    }
    return false;
  }
  if (count < 0) corrupt();
  at = 2;
  std::vector<std::pair<std::size_t, std::int32_t>> offsets;
  offsets.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    if (!need(4)) corrupt();
    const auto length =
        static_cast<std::int32_t>(SignedOf(ReadBig(buffer.data() + at, 4), 4));
    at += 4;
    if (length >= 0) {
      if (!need(static_cast<std::size_t>(length))) corrupt();
      offsets.emplace_back(at, length);
      at += static_cast<std::size_t>(length);
    } else {
      offsets.emplace_back(at, -1);
    }
  }
  // The row stays in the buffer until the next call.
  fields.clear();
  for (const auto& offset : offsets) {
    fields.push_back(TField{buffer.data() + offset.first, offset.second});
  }
  consumed = at;
  return true;
}

// ------------------------------------------------------------------- locks

void TakeLock(TConnection& connection, TLockMode mode, int waitMs) {
  const bool shared = mode == TLockMode::Shared;
  TParams params;
  params.Int4(kLockKey).Text(connection.GetSchema());
  if (waitMs <= 0) {
    TResult result = connection.Execute(
        shared ? "SELECT pg_catalog.pg_try_advisory_lock_shared($1, "
                 "pg_catalog.hashtext($2))"
               : "SELECT pg_catalog.pg_try_advisory_xact_lock($1, "
                 "pg_catalog.hashtext($2))",
        params);
    if (result.Rows() != 1 || result.Value(0, 0)[0] == 0) {
      connection.Fail(TWorldDatabaseError::Locked,
                      "another client holds the world");
    }
    return;
  }
  std::unique_ptr<TTransaction> own;
  if (shared) own.reset(new TTransaction(connection, "BEGIN"));
  connection.Execute("SELECT pg_catalog.set_config('lock_timeout', $1, true)",
                     TParams().Text(std::to_string(waitMs) + "ms"));
  try {
    connection.Execute(shared ? "SELECT pg_catalog.pg_advisory_lock_shared("
                                "$1, pg_catalog.hashtext($2))"
                              : "SELECT pg_catalog.pg_advisory_xact_lock("
                                "$1, pg_catalog.hashtext($2))",
                       params);
  } catch (const TWorldDatabaseError& error) {
    if (error.GetCause() != TWorldDatabaseError::Locked) throw;
    connection.Fail(TWorldDatabaseError::Locked,
                    "another client holds the world (waited " +
                        std::to_string(waitMs) + " ms)",
                    error.GetSqlState());
  }
  if (own) own->Commit();
}

}  // namespace Postgres
}  // namespace World
}  // namespace Movra
