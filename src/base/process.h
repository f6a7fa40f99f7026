// Child processes behind a seam. Children are started from an argv (never a shell),
// with standard input from /dev/null; every descriptor of ours is close-on-exec, so a
// child inherits only the pipes set up here.
//
// A child's environment is the process's own, then the child variables below, then the
// call's Options::extra_env (later ones win). A program named without "/" is looked up in
// the child's PATH, so a folder put in front of PATH for children also decides which
// program starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::process {

struct Options {
  bool capture_stdout = true;
  bool capture_stderr = true;
  std::optional<std::filesystem::path> working_dir;
  // Extra "NAME=value" entries added to (or replacing) the environment.
  std::vector<std::string> extra_env;
  // A descriptor of ours the child gets as its descriptor kPassedFd (e.g. an output file it
  // writes through "/proc/self/fd/3"); -1 for none.
  int pass_fd = -1;
};
inline constexpr int kPassedFd = 3;

struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// Sets a variable for every child started from now on, without touching the process's
// own environment (setenv is not safe while other threads may call getenv). Safe from
// any thread. Fails, changing nothing, when the pair cannot be an environment entry: an
// empty name, "=" in the name, or a NUL byte in either.
Status set_child_variable(const std::string& name, std::string value);
// Children get the process's own value of `name` again.
void unset_child_variable(const std::string& name);
// The value set_child_variable gave `name`, if any.
std::optional<std::string> child_variable(const std::string& name);

// Runs the program to its end. Fails when it cannot be started.
Result<Outcome> run(const std::vector<std::string>& argv, const Options& options = {});

// A child that runs while its caller reads what it writes (a live transcode). Standard
// input is /dev/null; standard output and error are pipes the caller reads.
//
// Threads: kill() may be called from any thread at any time, also while another thread
// waits in wait(): the pid is signalled only while the child has not been reaped, so a
// reused pid is never hit.
class RunningChild {
 public:
  RunningChild(int pid, int stdout_fd, int stderr_fd);
  ~RunningChild();  // kills and reaps a child that is still there; closes the pipes
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  int pid() const { return pid_; }
  // Reads up to `size` bytes of the child's standard output: 0 at its end, -1 with errno.
  long read_stdout(void* buffer, std::size_t size);
  // Reads the child's standard error to its end.
  std::string read_all_stderr();
  // SIGKILL, unless the child was reaped already.
  void kill();
  // Waits for the child to end and reaps it (once; later calls answer the same outcome).
  Outcome wait();

 private:
  struct State;
  int pid_;
  int stdout_fd_;
  int stderr_fd_;
  std::unique_ptr<State> state_;
};

// Starts `argv` with both outputs piped. Fails with the system's description of the
// failure (for example "No such file or directory").
Result<std::unique_ptr<RunningChild>> start(const std::vector<std::string>& argv, const Options& options = {});

// A seam for code that starts processes: tests replace it to simulate failures.
using Runner = std::function<Result<Outcome>(const std::vector<std::string>&, const Options&)>;
Runner& runner();

}  // namespace nolu::process
