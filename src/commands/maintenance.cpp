// Maintenance commands: the page's own log lines, the Downloads write check and the
// device identifier, and the log archive.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/text.h"
#include "commands/bodies.h"
#include "commands/device_id.h"
#include "commands/log_archive.h"
#include "commands/log_targets.h"
#include "ipc/command_records.h"
#include "ipc/record.h"
#include "ipc/result_records.h"

namespace nolu::commands {
namespace {

// The page's texts go into one log line each: a line break in them is written as the two
// characters "\n" or "\r", so a page cannot make its text look like further log lines.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string client_log_line(const ipc::ClientLogInput& in) {
  return "[CLIENT:" + one_line(in.category) + "] " + one_line(in.message) + " | url=" + one_line(in.url.value_or("")) +
         " | ts=" + std::to_string(in.timestamp.value_or(0)) + " | stack=" + one_line(in.stack.value_or("")) +
         " | meta=" + (in.meta ? ipc::write_json(*in.meta) : std::string());
}

// Unicode lower-casing maps no other character onto the ASCII letters of "warn" and
// "info", so ASCII lower-casing decides the same; nothing is trimmed.
log::Level client_log_level(std::string_view level) {
  std::string lower = text::ascii_lower(level);
  if (lower == "warn") return log::Level::Warn;
  if (lower == "info") return log::Level::Info;
  return log::Level::Error;
}

Result<std::string> report_client_log(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto in, call.args.required<ipc::ClientLogInput>("log"));
  log::Level level = client_log_level(in.level);
  if (log::enabled(level, kCommandsLogTarget)) log::write(level, kCommandsLogTarget, client_log_line(in));
  return null_answer();
}

constexpr const char* kProbeName = "nolu_permission_probe.tmp";
constexpr std::string_view kProbeContent = "probe";

std::string maintenance_errno_text() { return std::strerror(errno); }

// Writes the whole buffer; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> read_whole_text(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(maintenance_errno_text());
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string reason = maintenance_errno_text();
      ::close(fd);
      return err(reason);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) return err("stream did not contain valid UTF-8");
  return content;
}

ipc::SelfCheckReport probe_failed(std::string text) { return {false, std::move(text)}; }

// Creates, writes, reads back and removes the probe file in Downloads. The probe is
// opened without following a link, so a link planted under its name is never truncated.
ipc::SelfCheckReport probe_download_dir_write() {
  auto downloads = paths::downloads_dir();
  if (!downloads.ok()) return probe_failed("未找到下载目录");
  const std::filesystem::path probe = *downloads / kProbeName;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return probe_failed("创建文件失败: " + maintenance_errno_text());
  bool written = write_all(fd, kProbeContent);
  std::string write_error = written ? std::string() : maintenance_errno_text();
  if (::close(fd) != 0 && written) {
    written = false;
    write_error = maintenance_errno_text();
  }
  if (!written) {
    ::unlink(probe.c_str());
    return probe_failed(failure_text::kProbeWriteFailed + write_error);
  }
  auto read_back = read_whole_text(probe);  // the content is not compared
  ::unlink(probe.c_str());
  if (!read_back.ok()) return probe_failed(failure_text::kProbeReadFailed + read_back.error());
  return {true, std::nullopt};
}

Result<std::string> run_self_check(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto report, rt::run_blocking_command<ipc::SelfCheckReport>(call.name(), [] {
                          return Result<ipc::SelfCheckReport>(probe_download_dir_write());
                        }));
  return ipc::write_text(report);
}

Result<std::string> get_device_id(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string id, rt::run_blocking_command<std::string>(
                                            call.name(), [] { return read_device_id(machine_id_files()); }));
  return ipc::write_json(ipc::Json(id));
}

Result<std::string> export_logs_archive(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path,
                        rt::run_blocking_command<std::string>(call.name(), [] { return export_logs_archive_body(); }));
  return ipc::write_json(ipc::Json(text::to_valid_utf8(path)));
}

}  // namespace

void add_maintenance_bodies(CommandBodies& bodies) {
  bodies["report_client_log"] = report_client_log;
  bodies["run_self_check"] = run_self_check;
  bodies["get_device_id"] = get_device_id;
  bodies["export_logs_archive"] = export_logs_archive;
}

}  // namespace nolu::commands
