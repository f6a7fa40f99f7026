#include "storage/db.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace nolu::storage {
namespace fs = std::filesystem;

namespace {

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

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The URL's scheme: the text before the first ":" when it reads as one, else empty. A bare
// path has none: it starts with "/", ".", ":" (":memory:") or holds a "/" before any ":".
std::string_view url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return {};
  std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return {};
  // "C:/data/nolu.db" and "C:\data\nolu.db" name a file on a drive, not a URL.
  bool drive_path = scheme.size() == 1 && colon + 1 < url.size() && (url[colon + 1] == '/' || url[colon + 1] == '\\');
  return drive_path ? std::string_view() : scheme;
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
const char* database_url_from_environment() {
  const char* env = std::getenv(kDatabaseUrlVariable);
  return env && text::is_valid_utf8(env) ? env : nullptr;
}

// DATABASE_URL when set to valid UTF-8, else the URL of the path; the path is asked for
// only in the second case, so no folder is created when DATABASE_URL is used.
std::string url_for(const std::function<fs::path()>& path) {
  if (const char* env = database_url_from_environment()) return env;
  return "sqlite://" + percent_encode_path(text::to_valid_utf8(path().string()));
}

struct ChosenUrl {
  std::string url;
  bool from_environment = false;
};

const ChosenUrl& chosen_url() {
  static const ChosenUrl chosen{url_for([] { return database_path(); }), database_url_from_environment() != nullptr};
  return chosen;
}
}  // namespace

std::string detail::compute_database_url() { return url_for(detail::compute_database_path); }

const fs::path& database_path() {
  static const fs::path path = detail::compute_database_path();
  return path;
}

const std::string& database_url() { return chosen_url().url; }

bool database_url_is_from_environment() { return chosen_url().from_environment; }

Result<ConnectOptions> parse_database_url(std::string_view url) {
  std::string_view rest = url;
  if (std::string_view scheme = url_scheme(url); !scheme.empty()) {
    if (text::ascii_lower(scheme) != "sqlite") return err(fmt::format("unsupported database URL scheme `{}`", scheme));
    rest = strip_prefix(url.substr(scheme.size() + 1), "//");
  }
  ConnectOptions options;
  auto q = rest.find('?');
  std::string_view database = rest.substr(0, q);
  if (database == ":memory:") {
    options.in_memory = true;
  } else {
    options.filename = text::percent_decode(database);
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
      std::string key = text::percent_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : text::percent_decode(pair.substr(eq + 1));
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

Result<PoolHandle> init_db(std::string_view url) {
  NOLU_ASSIGN_OR_RETURN(ConnectOptions connect, parse_database_url(url));
  return Pool::connect(connect, pool_options_for(connect));
}

// ---- schema versions ----

Status ensure_meta_table(Executor& db) {
  NOLU_TRY(
      db.execute("CREATE TABLE IF NOT EXISTS \"meta\" (\"name\" text NOT NULL PRIMARY KEY, \"version\" integer NOT "
                 "NULL DEFAULT 0)"));
  return {};
}

Result<std::int32_t> get_schema_version(Executor& db, std::string_view name) {
  NOLU_ASSIGN_OR_RETURN(auto row, db.fetch_optional("SELECT \"version\" FROM \"meta\" WHERE \"name\" = ?", {name}));
  if (!row) return 0;
  return row->get_i32("version");
}

Status set_schema_version(Executor& db, std::string_view name, std::int32_t version) {
  NOLU_TRY(
      db.execute("INSERT INTO \"meta\" (\"name\", \"version\") VALUES (?, ?) "
                 "ON CONFLICT (\"name\") DO UPDATE SET \"version\" = \"excluded\".\"version\"",
                 {name, version}));
  return {};
}

std::string rename_table_statement(std::string_view old_name, std::string_view new_name) {
  return fmt::format("ALTER TABLE \"{}\" RENAME TO \"{}\"", old_name, new_name);
}

}  // namespace nolu::storage
