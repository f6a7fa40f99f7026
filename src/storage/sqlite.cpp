#include "storage/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "base/log.h"
#include "base/text.h"

namespace nolu::storage {
namespace {

// Statements slower than this are logged at Warn under the query target.
constexpr std::chrono::milliseconds kSlowStatement{1000};
// Prepared statements kept per connection; the stores use a few dozen distinct texts.
constexpr std::size_t kStatementCacheSize = 128;

std::string mismatch(std::string_view column, std::string_view wanted, Value::Type found) {
  return fmt::format("error occurred while decoding column \"{}\": mismatched types; expected {}, found {}", column,
                     wanted, type_name(found));
}

std::string unexpected_null(std::string_view column) {
  return fmt::format("error occurred while decoding column \"{}\": unexpected null; try decoding as an optional",
                     column);
}

Value read_column(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return Value::blob(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    default: return Value();
  }
}

int bind_value(sqlite3_stmt* stmt, int index, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return sqlite3_bind_null(stmt, index);
    case Value::Type::Integer: return sqlite3_bind_int64(stmt, index, v.as_integer());
    case Value::Type::Real: return sqlite3_bind_double(stmt, index, v.as_real());
    case Value::Type::Text:
      return sqlite3_bind_text64(stmt, index, v.as_text().data(), v.as_text().size(), SQLITE_STATIC, SQLITE_UTF8);
    case Value::Type::Blob:
      return sqlite3_bind_blob64(stmt, index, v.as_blob().data(), v.as_blob().size(), SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

bool only_blanks(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  return true;
}

// The first line of a statement, for the query log.
std::string_view summary(std::string_view sql) {
  std::string_view t = text::trim(sql);
  auto nl = t.find('\n');
  return nl == std::string_view::npos ? t : t.substr(0, nl);
}

}  // namespace

std::string_view type_name(Value::Type type) {
  switch (type) {
    case Value::Type::Null: return "NULL";
    case Value::Type::Integer: return "INTEGER";
    case Value::Type::Real: return "REAL";
    case Value::Type::Text: return "TEXT";
    case Value::Type::Blob: return "BLOB";
  }
  return "?";
}

std::string sqlite_error_text(int code, const char* message) {
  return fmt::format("error returned from database: (code: {}) {}", code, message ? message : sqlite3_errstr(code));
}

// ---- Row ----

// SQLite names a result column as the table declares it, and a table may declare "Status"
// where the statements say "status" (SQLite takes both as one name): the exact spelling
// wins, else the first column equal to it without regard to ASCII case.
Result<const Value*> Row::find(std::string_view column) const {
  const std::vector<std::string>& names = *columns_;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == column) return &values_[i];
  for (std::size_t i = 0; i < names.size(); ++i)
    if (text::iequals_ascii(names[i], column)) return &values_[i];
  return err(fmt::format("no column found for name: {}", column));
}

Result<std::optional<std::int64_t>> Row::get_opt_i64(std::string_view column) const {
  NOLU_ASSIGN_OR_RETURN(const Value* v, find(column));
  if (v->is_null()) return std::optional<std::int64_t>();
  if (v->type() != Value::Type::Integer) return err(mismatch(column, "INTEGER", v->type()));
  return std::optional<std::int64_t>(v->as_integer());
}

Result<std::int64_t> Row::get_i64(std::string_view column) const {
  NOLU_ASSIGN_OR_RETURN(auto v, get_opt_i64(column));
  if (!v) return err(unexpected_null(column));
  return *v;
}

Result<std::int32_t> Row::get_i32(std::string_view column) const {
  NOLU_ASSIGN_OR_RETURN(std::int64_t v, get_i64(column));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return err(fmt::format("error occurred while decoding column \"{}\": value {} is out of range for a 32-bit integer",
                           column, v));
  return static_cast<std::int32_t>(v);
}

Result<std::optional<std::string>> Row::get_opt_text(std::string_view column) const {
  NOLU_ASSIGN_OR_RETURN(const Value* v, find(column));
  if (v->is_null()) return std::optional<std::string>();
  if (v->type() != Value::Type::Text) return err(mismatch(column, "TEXT", v->type()));
  return std::optional<std::string>(v->as_text());
}

Result<std::string> Row::get_text(std::string_view column) const {
  NOLU_ASSIGN_OR_RETURN(auto v, get_opt_text(column));
  if (!v) return err(unexpected_null(column));
  return std::move(*v);
}

Result<std::int64_t> Row::get_i64(std::size_t index) const {
  if (index >= values_.size()) return err(fmt::format("column index out of bounds: {}", index));
  const Value& v = values_[index];
  std::string name = (*columns_)[index];
  if (v.is_null()) return err(unexpected_null(name));
  if (v.type() != Value::Type::Integer) return err(mismatch(name, "INTEGER", v.type()));
  return v.as_integer();
}

// ---- Executor ----

Result<Row> Executor::fetch_one(std::string_view sql, const Params& params) {
  NOLU_ASSIGN_OR_RETURN(auto row, fetch_optional(sql, params));
  if (!row) return err("no rows returned by a query that expected to return at least one row");
  return std::move(*row);
}

// ---- Connection ----

void Connection::FinalizeStmt::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

namespace {

// Makes `path` private to the user (0600) when it exists or `create` allows making it;
// never follows a link. An existing file is never opened here: closing any descriptor of
// a file drops every POSIX lock this process holds on it, the locks of SQLite's open
// connections included, and another program would then delete the -wal and -shm that
// this process still writes to. The mode is changed by path; a file made here is a new
// one that no connection can hold yet. Best effort: what fails is left to SQLite, whose
// own open then reports it in its usual words.
void make_private_file(const std::string& path, bool create) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    return;
  }
  if (S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600 &&
      ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0)
    log::warn(log::kSqlTarget, "cannot make {} private to this user: {}", path,
              std::error_code(errno, std::generic_category()).message());
}

}  // namespace

void make_database_files_private(const ConnectOptions& options) {
  if (options.in_memory || options.read_only || !options.create_if_missing) return;
  const std::string& filename = options.filename;
  if (filename.empty() || filename.rfind("file:", 0) == 0) return;
  make_private_file(filename, true);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) make_private_file(filename + suffix, false);
}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectOptions& options) {
  int flags = SQLITE_OPEN_NOMUTEX;  // the pool lends each connection to one thread at a time
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create_if_missing && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.in_memory) flags |= SQLITE_OPEN_MEMORY;
  std::string name = options.in_memory ? ":memory:" : options.filename;

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // The handle is owned from here on, also when the open failed.
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) return err(sqlite_error_text(rc, raw ? sqlite3_errmsg(raw) : nullptr));
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  // journal_mode first: WAL must be in place before anything else touches the file.
  NOLU_TRY(conn->fetch_all("PRAGMA journal_mode = WAL"));
  // With WAL, NORMAL syncs at checkpoints instead of at every commit: a killed process
  // still loses nothing and the file stays whole, and a queued task no longer waits for a
  // disk flush at each of its writes (only a power cut may forget the last commits).
  NOLU_TRY(conn->execute("PRAGMA synchronous = NORMAL"));
  NOLU_TRY(conn->execute("PRAGMA foreign_keys = ON"));
  return conn;
}

Connection::~Connection() {
  cache_.clear();  // statements must be finalized before the handle closes
  if (db_) sqlite3_close_v2(db_);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<sqlite3_stmt*> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second.get();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, key.data(), static_cast<int>(key.size()), &raw, &tail);
  CachedStmt stmt(raw);
  if (rc != SQLITE_OK) return err(sqlite_error_text(rc, sqlite3_errmsg(db_)));
  if (!stmt) return err("the statement text is empty");
  if (tail && !only_blanks(std::string_view(tail, key.data() + key.size() - tail)))
    return err("only one statement may be run per call");
  if (cache_.size() >= kStatementCacheSize) cache_.clear();
  return cache_.emplace(std::move(key), std::move(stmt)).first->second.get();
}

Result<std::uint64_t> Connection::run(std::string_view sql, const Params& params, std::vector<Row>* rows,
                                      std::size_t max_rows) {
  auto started = std::chrono::steady_clock::now();
  NOLU_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, prepare_cached(sql));
  // Leave the cached statement reset and unbound whatever happens below.
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};

  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size()))
    return err(fmt::format("bind error: the statement takes {} parameters but {} were given", expected, params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    int rc = bind_value(stmt, static_cast<int>(i + 1), params[i]);
    if (rc != SQLITE_OK) return err(sqlite_error_text(rc, sqlite3_errmsg(db_)));
  }

  std::shared_ptr<std::vector<std::string>> columns;
  std::size_t returned = 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return err(sqlite_error_text(rc, sqlite3_errmsg(db_)));
    ++returned;
    if (!rows || rows->size() >= max_rows) continue;
    int n = sqlite3_column_count(stmt);
    if (!columns) {
      columns = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < n; ++i) columns->emplace_back(sqlite3_column_name(stmt, i));
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(read_column(stmt, i));
    rows->emplace_back(columns, std::move(values));
  }
  auto changed = static_cast<std::uint64_t>(sqlite3_changes64(db_));
  if (sqlite3_stmt_readonly(stmt)) changed = 0;

  auto elapsed = std::chrono::steady_clock::now() - started;
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0;
  if (elapsed >= kSlowStatement) {
    log::warn(log::kSqlQueryTarget,
              "slow statement: execution time exceeded alert threshold summary=\"{}\" "
              "rows_affected={} rows_returned={} elapsed={:.3}ms",
              summary(sql), changed, returned, ms);
  } else if (log::enabled(log::Level::Debug, log::kSqlQueryTarget)) {
    log::debug(log::kSqlQueryTarget, "summary=\"{}\" rows_affected={} rows_returned={} elapsed={:.3}ms", summary(sql),
               changed, returned, ms);
  }
  return changed;
}

Result<std::uint64_t> Connection::execute(std::string_view sql, const Params& params) {
  return run(sql, params, nullptr, 0);
}

Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  NOLU_TRY(run(sql, params, &rows, std::numeric_limits<std::size_t>::max()));
  return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  NOLU_TRY(run(sql, params, &rows, 1));
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

}  // namespace nolu::storage
