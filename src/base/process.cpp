/*
 * Starts programs with posix_spawn and collects their output and how they ended. Two routes lead
 * through spawn_child: run() calls the replaceable runner, by default spawn_and_wait, which drains
 * both pipes and then reaps; start() hands the pid and the read ends to a RunningChild, whose
 * caller reads and waits. The environment is merged before the program is looked up, because the
 * lookup uses the merged PATH. The child variables are one table for the whole process, read and
 * changed under its mutex.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

extern char** environ;

namespace nolu::process {
namespace {

// Owns one descriptor and closes it when destroyed; -1 means none. It can be moved into a new
// object but not assigned, so code here that hands a descriptor over sets `fd` directly.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  Status open() {
    int fds[2];
    // pipe2 sets close-on-exec as the pipe is made. With a separate fcntl, a child started by
    // another thread in between could inherit the write end and keep the reader from ever seeing
    // the end.
    if (pipe2(fds, O_CLOEXEC) != 0) return err(std::string("pipe failed: ") + std::strerror(errno));
    read.fd = fds[0];
    write.fd = fds[1];
    return {};
  }
};

// Variables for children, keyed by name; each value is a whole "NAME=value" entry.
struct ChildVariables {
  std::mutex mutex;
  std::map<std::string, std::string> entries;
};

ChildVariables& child_variables() {
  static ChildVariables variables;
  return variables;
}

using Environment = std::map<std::string, std::string>;  // name -> "NAME=value"

// A later entry replaces an earlier one of the same name: "LANG=C" is stored under "LANG", so the
// child never gets that name twice.
void add_entry(Environment& vars, const std::string& entry) { vars[entry.substr(0, entry.find('='))] = entry; }

Environment build_env(const std::vector<std::string>& extra) {
  Environment vars;
  for (char** e = environ; e && *e; ++e) add_entry(vars, *e);
  {
    auto& children = child_variables();
    // The lock covers just this copy; the returned map is the caller's own, so later changes to
    // the table don't reach a child being started.
    std::lock_guard lock(children.mutex);
    for (const auto& [name, entry] : children.entries) vars[name] = entry;
  }
  for (const auto& entry : extra) add_entry(vars, entry);
  return vars;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // Folders can pass the X_OK test too, hence the check for a regular file. stat follows links, so
  // a link to a program counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to start: a name holding "/" as given, else the first executable file of
// that name in the child's PATH (an empty entry is the working folder, as for execvp).
std::optional<std::string> find_program(const std::string& name, const Environment& env) {
  if (name.find('/') != std::string::npos) return name;
  auto path = env.find("PATH");
  if (path == env.end()) return std::nullopt;
  // Skips the "PATH=" in front of the value: four characters of name and one for the sign.
  std::string_view entries = std::string_view(path->second).substr(path->first.size() + 1);
  while (true) {
    // For "/a::/b" and the name x this tries /a/x, ./x and /b/x, in that order. The last entry has
    // no colon after it, so `end` is npos and substr takes the rest.
    auto end = entries.find(':');
    std::string_view dir = entries.substr(0, end);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(end + 1);
  }
}

// Reads both pipes to their ends without letting either one fill up.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err_text) {
  char buffer[65536];
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    // A pipe that has ended holds -1 here; poll skips negative descriptors, so the other one can
    // still be waited for.
    pollfd fds[2] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      Fd& fd = i == 0 ? out_fd : err_fd;
      // POLLHUP can come without POLLIN once the writers are gone. The read must still happen
      // then: it returns 0, which closes our end and lets the loop finish.
      if (fd.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err_text).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

// The pipes close themselves, but the pid does not reap itself: whoever receives this must wait
// for the child.
struct Spawned {
  pid_t pid = 0;
  Pipe out_pipe, err_pipe;
};

// Starts the child; its error is the system's description alone.
Result<Spawned> spawn_child(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return err(std::string("no program given"));
  Spawned spawned;
  Pipe& out_pipe = spawned.out_pipe;
  Pipe& err_pipe = spawned.err_pipe;
  NOLU_TRY(out_pipe.open());
  NOLU_TRY(err_pipe.open());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 is not close-on-exec, so it survives into the program while the
  // pipe's own descriptors close. Without capture the pipe has no writer left after the start, and
  // its reader meets the end at once.
  if (options.capture_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe.write.fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe.write.fd, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  // dup2 onto itself would keep close-on-exec: a passed descriptor 3 goes through a copy.
  Fd passed_copy;
  // The copy gets number 4 or higher, so the dup2 below has two different descriptors to work
  // with.
  if (options.pass_fd == kPassedFd) passed_copy.fd = ::fcntl(options.pass_fd, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int passed = passed_copy.fd >= 0 ? passed_copy.fd : options.pass_fd;
  // Comes after the output redirections because a pipe's write end may itself be descriptor 3,
  // which this overwrites.
  if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, kPassedFd);

  // Both pointer arrays borrow their text from `argv` and `env_entries`, which must stay alive and
  // unchanged until posix_spawn returns. Each array ends with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto env_entries = build_env(options.extra_env);
  std::vector<char*> env;
  for (auto& [name, entry] : env_entries) env.push_back(entry.data());
  env.push_back(nullptr);

  auto program = find_program(argv[0], env_entries);
  // The path found selects the file, while the child still sees argv[0] as the caller wrote it.
  // posix_spawn returns its error number instead of setting errno, so a failed lookup can supply
  // ENOENT the same way.
  int rc = program ? posix_spawn(&spawned.pid, program->c_str(), &actions, nullptr, args.data(), env.data()) : ENOENT;
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err(std::string(std::strerror(rc)));
  // While we hold a write end open, reading the pipe would never reach its end, even after the
  // child exits.
  out_pipe.write.reset();
  err_pipe.write.reset();
  return spawned;
}

// Expects a fresh Outcome, as just one field is set: exit code 3 gives 3 and signal 0, a SIGKILL
// leaves -1 and sets signal 9.
void fill_outcome(int status, Outcome& outcome) {
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

Result<Outcome> spawn_and_wait(const std::vector<std::string>& argv, const Options& options) {
  auto spawned = spawn_child(argv, options);
  if (!spawned) return err(argv.empty() ? spawned.error() : "cannot start " + argv[0] + ": " + spawned.error());
  Outcome outcome;
  // Read before waiting: a child blocked on a full pipe would never exit, and waitpid would never
  // return.
  drain(spawned->out_pipe.read, spawned->err_pipe.read, outcome.out, outcome.err);
  int status = 0;
  while (waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
  }
  fill_outcome(status, outcome);
  return outcome;
}

}  // namespace

Status set_child_variable(const std::string& name, std::string value) {
  // The explicit length 2 keeps the NUL in the set of forbidden characters; as a plain C string it
  // would end after "=".
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
      value.find('\0') != std::string::npos)
    return err("not an environment entry: " + name);
  auto& children = child_variables();
  std::lock_guard lock(children.mutex);
  children.entries[name] = name + "=" + value;
  return {};
}

void unset_child_variable(const std::string& name) {
  auto& children = child_variables();
  std::lock_guard lock(children.mutex);
  children.entries.erase(name);
}

std::optional<std::string> child_variable(const std::string& name) {
  auto& children = child_variables();
  std::lock_guard lock(children.mutex);
  auto found = children.entries.find(name);
  if (found == children.entries.end()) return std::nullopt;
  // Cuts off the name and its "=": "LANG=C" gives "C".
  return found->second.substr(name.size() + 1);
}

// The mutex guards both fields. `reaped` turns true once and stays so; from then on the pid may
// belong to another process.
struct RunningChild::State {
  std::mutex mutex;
  bool reaped = false;
  Outcome outcome;
};

// Takes over the child and both descriptors; the destructor closes them, so the caller must not.
RunningChild::RunningChild(int pid, int stdout_fd, int stderr_fd)
    : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), state_(std::make_unique<State>()) {}

RunningChild::~RunningChild() {
  // Killing first keeps wait() from blocking until the child ends by itself. After an earlier
  // wait() this sends nothing.
  kill();
  wait();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

long RunningChild::read_stdout(void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(stdout_fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::string RunningChild::read_all_stderr() {
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

void RunningChild::kill() {
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) ::kill(pid_, SIGKILL);
}

Outcome RunningChild::wait() {
  // Waits without reaping, so that kill() can still tell the pid is ours; then reaps
  // under the lock.
  siginfo_t info{};
  // Runs without the lock, since holding it here would block kill() for as long as the child
  // lives. Several threads may pass this point; the flag below lets one of them reap.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) {
    int status = 0;
    // The child has already ended, so this does not hold the lock for long. Reaping and setting
    // the flag under one lock leaves kill() no moment in which the pid is free but still looks
    // ours.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    fill_outcome(status, state_->outcome);
    state_->reaped = true;
  }
  return state_->outcome;
}

Result<std::unique_ptr<RunningChild>> start(const std::vector<std::string>& argv, const Options& options) {
  NOLU_ASSIGN_OR_RETURN(Spawned spawned, spawn_child(argv, options));
  int out = spawned.out_pipe.read.fd;
  int err_fd = spawned.err_pipe.read.fd;
  // Gives up ownership, or `spawned` would close the descriptors on return while the RunningChild
  // uses them.
  spawned.out_pipe.read.fd = -1;
  spawned.err_pipe.read.fd = -1;
  return std::make_unique<RunningChild>(spawned.pid, out, err_fd);
}

Runner& runner() {
  // Returned by reference, so assigning to it redirects later run() calls; start() does not pass
  // through it. No lock guards it: replace it while no other thread calls run().
  static Runner current = spawn_and_wait;
  return current;
}

Result<Outcome> run(const std::vector<std::string>& argv, const Options& options) { return runner()(argv, options); }

}  // namespace nolu::process
