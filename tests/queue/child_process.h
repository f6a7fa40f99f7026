// A child run of the developer runner for the queue's crash tests: its standard output
// line by line, a SIGKILL, and the task events it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

extern char** environ;

namespace nolu::queue::testing {

// The arguments of media_task_submit for the given task requests (JSON texts).
inline std::string submission(const std::vector<std::string>& tasks) {
  std::string json = "{\"tasks\":[";
  for (std::size_t i = 0; i < tasks.size(); ++i) json += (i ? "," : "") + tasks[i];
  return json + "],\"priority\":\"normal\"}";
}

// The program's standard output, one line at a time.
class Child {
 public:
  // With `piped_input` the child's standard input is a pipe that write_line() feeds and
  // close_input() ends; else it is the test's own. Its standard error goes to
  // `error_file`, or nowhere.
  explicit Child(const std::vector<std::string>& argv, bool piped_input = false, const std::string& error_file = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    int input[2] = {-1, -1};
    if (piped_input && pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped_input) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.empty() ? "/dev/null" : error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (piped_input) {
      close(input[0]);
      in_ = input[1];
    }
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait_exit();
    }
    if (out_ >= 0) close(out_);
  }

  // One line to the child's piped standard input.
  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line, or none at the end of the output or after the deadline.
  std::optional<std::string> next_line(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return next_line_until(std::chrono::steady_clock::now() + timeout);
  }
  std::optional<std::string> next_line_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void kill_now() { kill(pid_, SIGKILL); }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
};

struct TaskEvent {
  std::string task_id;
  std::string event_type;
  std::optional<std::uint64_t> output_size;
};

inline std::optional<TaskEvent> task_event(const std::string& line) {
  if (line.rfind("{\"event\":\"media_task_event\"", 0) != 0) return std::nullopt;
  auto j = ipc::parse_json_text(line);
  if (!j.ok()) return std::nullopt;
  const auto& p = (*j)["payload"];
  TaskEvent e{p["task_id"].get<std::string>(), p["event_type"].get<std::string>(), std::nullopt};
  if (p["output_size"].is_number()) e.output_size = p["output_size"].get<std::uint64_t>();
  return e;
}

}  // namespace nolu::queue::testing
