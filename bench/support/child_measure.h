// Measuring one side of a benchmark in a child process of its own, so that wall time,
// CPU time and peak memory (wait4's rusage) are taken alike for our code and for the
// ffmpeg program.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nolu::bench {

struct Measurement {
  bool ok = false;
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user + system time of the child and its threads
  long peak_kib = 0;
  int exit_code = -1;         // the child's exit status when it exited, else -1
  int signal = 0;             // the signal that ended it (a kill, an abort, a crash), else 0
  long peak_address_kib = 0;  // its largest address space (VmPeak) as last read; 0 when not watched
};

inline double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// The process's largest address space so far (VmPeak of /proc/PID/status); 0 once it is gone.
inline long address_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  return 0;
}

// Runs `body` in a child process; its exit status tells success. With `watch_address_space`
// the child's VmPeak is read every 20 ms until it ends (which makes the wait up to 20 ms
// longer: for runs under an address-space cap, to tell whether they reached it).
inline Measurement measure_child(const std::function<int()>& body, bool watch_address_space = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  long address_peak = 0;
  for (;;) {
    const pid_t ended = wait4(pid, &status, watch_address_space ? WNOHANG : 0, &usage);
    if (ended == pid) break;
    if (ended != 0) return {};
    address_peak = std::max(address_peak, address_peak_kib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Measurement m;
  m.peak_address_kib = address_peak;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  m.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) m.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m.signal = WTERMSIG(status);
  m.ok = m.exit_code == 0;
  return m;
}

inline int exec_program(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  execvp(raw[0], raw.data());
  std::perror("exec");
  return 127;
}

#ifdef NOLU_DEV_PROGRAM
// The nolu-dev program our side runs: $NOLU_BENCH_DEV when set (bench/compare-memory-roads
// points it at another commit's build), else the one built beside the benchmark.
inline std::string dev_program() {
  const char* other = std::getenv("NOLU_BENCH_DEV");
  return other && *other ? other : NOLU_DEV_PROGRAM;
}
#endif

// ffmpeg with `args`, quiet and overwriting.
inline Measurement run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return measure_child([&] { return exec_program(argv); });
}

}  // namespace nolu::bench
