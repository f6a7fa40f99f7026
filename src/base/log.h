// The logging facade: one line per record to standard output and to one ".log" file.
//
// Records carry a level and a target, the module path of the code that wrote them
// ("nolu_lib::task::queue"). The global level is Info; targets of the SQL client
// (kSqlTarget and below) are limited to Warn. Before init() every record goes to
// standard error. Thread-safe: any thread may log at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace nolu::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

// Target prefix of the database layer's own records (connection pool, per-query log).
inline constexpr std::string_view kSqlTarget = "sqlite";
inline constexpr std::string_view kSqlQueryTarget = "sqlite::query";

// The log file is kept as one file: a record that would take a non-empty file past
// this size deletes the file and starts a new one before it is written.
inline constexpr std::uint64_t kMaxFileBytes = 40000;

struct Options {
  std::filesystem::path log_dir;  // empty: no file output
  std::string file_name = "nolu.log";
  bool to_stdout = true;
  Level global_level = Level::Info;
  // Most specific prefix wins; a prefix matches the whole target or a "::" boundary.
  std::map<std::string, Level, std::less<>> target_levels = {{std::string(kSqlTarget), Level::Warn}};
  std::uint64_t max_file_bytes = kMaxFileBytes;
};

// Sets up the outputs. Fails (and keeps logging to standard error) when the log folder
// or file cannot be created.
Status init(const Options& options);

// Stops file and stdout output and returns to standard error (used by tests).
void shutdown();

// Lock-free: reads the levels published by the last init() or shutdown().
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Keeps `secret` (a per-run token) out of every later record, whatever its writer: each
// occurrence is written as kRedacted. For values that must never reach a log file or an
// exported archive even when an outside text (a page's error report) carries them. An empty
// secret is ignored; secrets stay for the life of the process.
inline constexpr std::string_view kRedacted = "[redacted]";
void redact(std::string secret);

// The path of the current log file, empty before init() or without a file.
std::filesystem::path current_file();

std::string_view level_name(Level level);

namespace detail {
// Holds the lock that guards the outputs until the returned object is dropped (tests: a
// level check must not wait for it).
std::unique_lock<std::mutex> hold_output_lock_for_testing();
}  // namespace detail

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace nolu::log
