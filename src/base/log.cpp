#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "base/console.h"

namespace nolu::log {
namespace {

// One file that is started anew, never rotated into a second file, when a record
// would take it past the limit.
class SingleFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  SingleFileSink(std::filesystem::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  ~SingleFileSink() override { close_file(); }

  Status open() {
    std::lock_guard lock(mutex_);
    return open_locked();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (!file_ && !open_locked().ok()) return;
    if (size_ > 0 && size_ + line.size() > limit_) restart_file();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  Status open_locked() {
    std::error_code ec;
    auto existing = std::filesystem::file_size(path_, ec);
    // A file found at the limit or beyond is replaced, as if a record had crossed it.
    if (!ec && existing >= limit_) std::filesystem::remove(path_, ec);
    // The log names the user's files: it is the user's alone (0600, also when an older
    // run left it readable by others).
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err("cannot open log file " + path_.string());
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (stated && (st.st_mode & 0777) != 0600) (void)::fchmod(fd, 0600);
    file_ = ::fdopen(fd, "a");
    if (!file_) {
      ::close(fd);
      return err("cannot open log file " + path_.string());
    }
    size_ = stated ? static_cast<std::uint64_t>(st.st_size) : 0;
    return {};
  }
  void restart_file() {
    close_file();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    (void)open_locked();
  }
  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  std::filesystem::path path_;
  std::uint64_t limit_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// Standard output through the process's one line writer, so that a record never lands
// inside a line another thread prints there (a headless run's JSON events). That writer
// holds the lock; the sink's own is not needed.
class ConsoleSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string_view text(line.data(), line.size());
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    console::write_line(text);
  }
  void flush_() override {}
};

// The levels in force, published whole: enabled() reads them without a lock, so the
// level checks of per-packet lines in parallel jobs never wait on one another.
struct LevelTable {
  Level global_level = Level::Info;
  std::map<std::string, Level, std::less<>> target_levels;
  Level lowest = Level::Info;   // no record below this is ever enabled
  Level highest = Level::Info;  // every record at or above this is enabled
};

LevelTable make_level_table(const Options& options) {
  LevelTable table{options.global_level, options.target_levels, options.global_level, options.global_level};
  for (const auto& [prefix, level] : options.target_levels) {
    table.lowest = std::min(table.lowest, level);
    table.highest = std::max(table.highest, level);
  }
  return table;
}

struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger;  // null before init: records go to stderr
  std::filesystem::path file;
  // Every table ever published stays alive, so a reader holding an older pointer is never
  // left with freed memory; tables change only at init and shutdown.
  std::vector<std::unique_ptr<const LevelTable>> tables;
  std::atomic<const LevelTable*> levels{nullptr};
  // Replaced whole when a secret is added, so a writer copies the pointer under the lock
  // and redacts outside it.
  std::shared_ptr<const std::vector<std::string>> secrets = std::make_shared<const std::vector<std::string>>();

  State() { publish(Options{}); }
  // Caller holds `mutex` (or is the constructor).
  void publish(const Options& options) {
    tables.push_back(std::make_unique<const LevelTable>(make_level_table(options)));
    levels.store(tables.back().get(), std::memory_order_release);
  }
};

State& state() {
  static State instance;
  return instance;
}

bool prefix_matches(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

Level level_for(const LevelTable& table, std::string_view target) {
  Level level = table.global_level;
  std::size_t best = 0;
  for (const auto& [prefix, prefix_level] : table.target_levels) {
    if (prefix.size() >= best && prefix_matches(prefix, target)) {
      best = prefix.size();
      level = prefix_level;
    }
  }
  return level;
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  return fmt::format("{}[{}][{}] {}", stamp, target, level_name(level), message);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "?";
}

Status init(const Options& options) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stdout) sinks.push_back(std::make_shared<ConsoleSink>());
  std::filesystem::path file;
  if (!options.log_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.log_dir, ec);
    if (ec) return err("cannot create log folder " + options.log_dir.string() + ": " + ec.message());
    file = options.log_dir / options.file_name;
    auto sink = std::make_shared<SingleFileSink>(file, options.max_file_bytes);
    NOLU_TRY(sink->open());
    sinks.push_back(sink);
  }
  auto logger = std::make_shared<spdlog::logger>("nolu", sinks.begin(), sinks.end());
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.publish(options);
  s.logger = std::move(logger);
  s.file = file;
  return {};
}

void shutdown() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.logger.reset();
  s.file.clear();
  s.publish(Options{});
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  const LevelTable& table = *state().levels.load(std::memory_order_acquire);
  if (level < table.lowest) return false;
  if (level >= table.highest) return true;
  return level >= level_for(table, target);
}

void redact(std::string secret) {
  if (secret.empty()) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto grown = std::make_shared<std::vector<std::string>>(*s.secrets);
  grown->push_back(std::move(secret));
  s.secrets = std::move(grown);
}

namespace {

void remove_secrets(std::string& line, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + kRedacted.size()))
      line.replace(at, secret.size(), kRedacted);
  }
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<const std::vector<std::string>> secrets;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    logger = s.logger;
    secrets = s.secrets;
  }
  std::string line = format_line(level, target, message);
  remove_secrets(line, *secrets);
  if (!logger) {
    console::write_error_line(line.c_str());  // as "%s" printed it: up to a NUL
    return;
  }
  logger->log(spdlog::level::info, "{}", line);
}

std::unique_lock<std::mutex> detail::hold_output_lock_for_testing() { return std::unique_lock(state().mutex); }

std::filesystem::path current_file() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.file;
}

}  // namespace nolu::log
