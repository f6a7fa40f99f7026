#include "storage/db.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace nolu::storage {
namespace fs = std::filesystem;

namespace {

std::mutex g_pool_mutex;
std::condition_variable g_pool_ready;
PoolHandle g_pool;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Only the characters that the URL reader gives a meaning of its own.
std::string percent_encode_path(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == '?') out += "%3F";
    else if (c == '#') out += "%23";
    else out.push_back(c);
  }
  return out;
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return text::starts_with(s, prefix) ? s.substr(prefix.size()) : s;
}

Status apply_url_parameter(std::string_view key, std::string_view value, ConnectOptions& options) {
  if (key != "mode") return err(fmt::format("unknown query parameter `{}` while parsing connection URL", key));
  if (value == "ro") options.read_only = true;
  else if (value == "rw" || value == "rwc") options.read_only = false;
  else if (value == "memory") options.in_memory = true;
  else return err(fmt::format("unknown value \"{}\" for `mode`", value));
  return {};
}

}  // namespace

std::int64_t now_ms() { return std::max<std::int64_t>(0, clock::now_ms()); }

// ---- location ----

fs::path detail::compute_database_path() {
  auto base = paths::storage_dir();
  fs::path dir = base.ok() ? *base : fs::path(".") / "nolu";
  std::error_code ec;
  (void)fs::status(dir, ec);
  // Only a folder that cannot be queried is created; a failure shows later when SQLite
  // cannot open the file.
  if (ec) fs::create_directories(dir, ec);
  return dir / "nolu.db";
}

namespace {
// DATABASE_URL when set to valid UTF-8, else the URL of the path; the path is asked for
// only in the second case, so no folder is created when DATABASE_URL is used.
std::string url_for(const std::function<fs::path()>& path) {
  if (const char* env = std::getenv("DATABASE_URL"); env && text::is_valid_utf8(env)) return env;
  return "sqlite://" + percent_encode_path(text::to_valid_utf8(path().string()));
}
}  // namespace

std::string detail::compute_database_url() { return url_for(detail::compute_database_path); }

const fs::path& database_path() {
  static const fs::path path = detail::compute_database_path();
  return path;
}

const std::string& database_url() {
  static const std::string url = url_for([] { return database_path(); });
  return url;
}

Result<ConnectOptions> parse_database_url(std::string_view url) {
  std::string_view rest = strip_prefix(strip_prefix(url, "sqlite://"), "sqlite:");
  if (rest.size() == url.size()) {
    auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos)
      return err(fmt::format("unsupported database URL scheme `{}`", url.substr(0, scheme_end)));
  }
  ConnectOptions options;
  auto q = rest.find('?');
  std::string_view database = rest.substr(0, q);
  if (database == ":memory:") {
    options.in_memory = true;
  } else {
    options.filename = percent_decode(database);
    if (!text::is_valid_utf8(options.filename)) return err("the database file name in the URL is not valid UTF-8");
  }
  if (q != std::string_view::npos) {
    std::string_view params = rest.substr(q + 1);
    while (!params.empty()) {
      auto amp = params.find('&');
      std::string_view pair = params.substr(0, amp);
      params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
      NOLU_TRY(apply_url_parameter(key, value, options));
    }
  }
  options.create_if_missing = true;
  return options;
}

PoolOptions pool_options_for(const ConnectOptions& connect) {
  PoolOptions options;
  if (connect.in_memory || connect.filename.empty()) {
    // The database dies with its connection: keep exactly one, forever.
    options.max_connections = 1;
    options.min_connections = 1;
    options.idle_timeout = std::chrono::milliseconds::zero();
    options.max_lifetime = std::chrono::milliseconds::zero();
  }
  return options;
}

// ---- the pool ----

Status init_db() { return init_db_at(database_url()); }

Status init_db_at(std::string_view url) {
  NOLU_ASSIGN_OR_RETURN(ConnectOptions connect, parse_database_url(url));
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, Pool::connect(connect, pool_options_for(connect)));
  PoolHandle previous;
  {
    std::lock_guard lock(g_pool_mutex);
    previous = std::exchange(g_pool, std::move(pool));
  }
  g_pool_ready.notify_all();
  return {};
}

Result<PoolHandle> get_pool() {
  std::unique_lock lock(g_pool_mutex);
  g_pool_ready.wait(lock, [] { return g_pool != nullptr; });
  return g_pool;
}

void detail::unpublish_pool_for_testing() {
  PoolHandle previous;
  std::lock_guard lock(g_pool_mutex);
  previous = std::exchange(g_pool, nullptr);
}

// ---- schema versions ----

Status ensure_meta_table() {
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, get_pool());
  NOLU_TRY(pool->execute(
      "CREATE TABLE IF NOT EXISTS \"meta\" (\"name\" text NOT NULL PRIMARY KEY, \"version\" integer NOT NULL DEFAULT 0)"));
  return {};
}

Result<std::int32_t> get_schema_version(std::string_view name) {
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, get_pool());
  NOLU_ASSIGN_OR_RETURN(auto row, pool->fetch_optional("SELECT \"version\" FROM \"meta\" WHERE \"name\" = ?", {name}));
  if (!row) return 0;
  return row->get_i32("version");
}

Status set_schema_version(std::string_view name, std::int32_t version) {
  NOLU_ASSIGN_OR_RETURN(PoolHandle pool, get_pool());
  NOLU_TRY(pool->execute(
      "INSERT INTO \"meta\" (\"name\", \"version\") VALUES (?, ?) "
      "ON CONFLICT (\"name\") DO UPDATE SET \"version\" = \"excluded\".\"version\"",
      {name, version}));
  return {};
}

std::string rename_table_statement(std::string_view old_name, std::string_view new_name) {
  return fmt::format("ALTER TABLE \"{}\" RENAME TO \"{}\"", old_name, new_name);
}

}  // namespace nolu::storage
