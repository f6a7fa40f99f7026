// A small RAII layer over the SQLite C API: values, rows with typed reads, one connection
// with its prepared-statement cache, and the Executor interface that the pool and the
// transactions share.
//
// Threads: a Connection is used by one thread at a time (the pool lends it out whole);
// it is opened in SQLite's multi-thread mode, so two threads must never share one.
// Values and rows are plain data and may travel between threads.
//
// Every statement takes its values as bound parameters ("?" in order of appearance);
// SQL text never carries outside input. Errors come back as texts:
//   "error returned from database: (code: N) <SQLite's message>"
// and are passed on unchanged by every caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nolu::storage {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
class Value {
 public:
  enum class Type { Null, Integer, Real, Text, Blob };
  struct BlobBytes {
    std::string bytes;
  };

  Value() = default;
  Value(std::nullptr_t) {}                                     // NOLINT: implicit by design
  Value(std::int32_t v) : v_(static_cast<std::int64_t>(v)) {}  // NOLINT
  Value(std::int64_t v) : v_(v) {}                             // NOLINT
  Value(double v) : v_(v) {}                                   // NOLINT
  Value(std::string v) : v_(std::move(v)) {}                   // NOLINT
  Value(std::string_view v) : v_(std::string(v)) {}            // NOLINT
  Value(const char* v) : v_(std::string(v)) {}                 // NOLINT
  template <class T>
  Value(const std::optional<T>& v) {  // NOLINT: absent binds NULL
    if (v) *this = Value(*v);
  }
  static Value blob(std::string bytes) {
    Value out;
    out.v_ = BlobBytes{std::move(bytes)};
    return out;
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  double as_real() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  const std::string& as_blob() const { return std::get<BlobBytes>(v_).bytes; }

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, BlobBytes> v_;
};

using Params = std::vector<Value>;

std::string_view type_name(Value::Type type);

// One result row, read by column name (or by position) with typed reads. A stored value
// of another storage class than the read asks for fails with a mismatch error; NULL in a
// required read fails too. A name finds its column spelt exactly, else the first spelt the
// same without regard to ASCII case, as SQLite matches names.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  Result<const Value*> find(std::string_view column) const;
  const Value& at(std::size_t index) const { return values_.at(index); }

  Result<std::int64_t> get_i64(std::string_view column) const;
  Result<std::int32_t> get_i32(std::string_view column) const;
  Result<std::string> get_text(std::string_view column) const;
  Result<std::optional<std::int64_t>> get_opt_i64(std::string_view column) const;
  Result<std::optional<std::string>> get_opt_text(std::string_view column) const;
  Result<std::int64_t> get_i64(std::size_t index) const;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

// Where statements run: the pool (each statement borrows a free connection), a
// transaction (its own connection from BEGIN to COMMIT) or a bare connection.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs one statement to its end; returns the number of rows it changed.
  virtual Result<std::uint64_t> execute(std::string_view sql, const Params& params = {}) = 0;
  virtual Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {}) = 0;
  // The first row, if any; the statement is still run to its end (a DELETE … RETURNING
  // deletes every row it matched).
  virtual Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {}) = 0;
  // The first row; no row is an error.
  Result<Row> fetch_one(std::string_view sql, const Params& params = {});
};

// How to open the database: read from the connection URL (see db.h) plus the fixed
// settings every connection gets.
struct ConnectOptions {
  std::string filename;    // the file; ignored when in_memory
  bool in_memory = false;  // one private in-memory database per connection
  bool read_only = false;
  bool create_if_missing = true;
  std::chrono::milliseconds busy_timeout{3000};
};

// Makes the database file private to the user (0600), creating it when missing, and
// repairs the mode of the companions an older run left ("-wal", "-shm", "-journal");
// SQLite gives the companions it makes the database file's own mode. Nothing for an
// in-memory, read-only or must-exist database. It opens no existing file (see the .cpp),
// yet it belongs before the first connection of the process to the file: the pool calls it
// once, before its first connection, and nothing else in the program opens the file
// behind SQLite's back. Best effort: a mode it cannot change (another user's file) is one
// Warn line, and SQLite's open then says what it makes of the file.
void make_database_files_private(const ConnectOptions& options);

// One open database connection with a cache of prepared statements.
class Connection final : public Executor {
 public:
  // Opens the database read-write (creating the file when asked), sets the busy timeout,
  // then the pragmas journal_mode = WAL, synchronous = NORMAL and foreign_keys = ON, in
  // that order. The files are SQLite's alone: this never opens them itself.
  static Result<std::unique_ptr<Connection>> open(const ConnectOptions& options);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<std::uint64_t> execute(std::string_view sql, const Params& params = {}) override;
  Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {}) override;
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {}) override;

  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  class Statement;
  struct FinalizeStmt {
    void operator()(sqlite3_stmt* s) const;
  };
  using CachedStmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

  // Runs `sql`; with `rows` set collects up to `max_rows` rows into it.
  Result<std::uint64_t> run(std::string_view sql, const Params& params, std::vector<Row>* rows, std::size_t max_rows);
  Result<sqlite3_stmt*> prepare_cached(std::string_view sql);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CachedStmt> cache_;
};

// SQLite's error for a connection, in this layer's text form.
std::string sqlite_error_text(int code, const char* message);

}  // namespace nolu::storage
