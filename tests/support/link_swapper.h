// Another local user who can write the output folder: a child process that watches the folder
// with inotify and, as soon as a name is created there, renames a symbolic link to `target`
// over it (the link is made as ".swap-N" first, so that the rename is atomic).
//
// hold_while_unswapped() is for a job's event sink: it waits (bounded) while the folder holds
// a name that is not yet a link, so the swaps land while the job still writes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace nolu::testing {

class LinkSwapper {
 public:
  LinkSwapper(const std::filesystem::path& folder, const std::filesystem::path& target) : folder_(folder) {
    int ready[2], stop[2], report[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string folder_text = folder.string(), target_text = target.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(report[0]);
      swap_forever(folder_text.c_str(), target_text.c_str(), ready[1], stop[0], report[1]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the swapper did not start watching";
    ::close(ready[0]);
  }
  ~LinkSwapper() {
    stop();
    ::close(report_);
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Ends the child (it swaps nothing after it has seen the stop); returns the swaps it made.
  int stop() {
    if (pid_ > 0) {
      ::close(stop_);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    return swaps();
  }
  int swaps() {
    char buffer[256];
    for (ssize_t n; (n = ::read(report_, buffer, sizeof buffer)) > 0;) swaps_ += static_cast<int>(n);
    return swaps_;
  }

  // Waits up to `limit` while some name in the folder (other than the swapper's own) is not a link.
  void hold_while_unswapped(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && holds_unswapped_name())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  bool holds_unswapped_name() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".swap-", 0) == 0) continue;
      if (!entry.is_symlink(ec)) return true;
    }
    return false;
  }

  // Only system calls from here on: the test process has threads.
  [[noreturn]] static void swap_forever(const char* folder, const char* target, int ready, int stop, int report) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder, IN_CREATE) < 0) ::_exit(1);
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    alignas(inotify_event) char events[8192];
    char link[4096], name[4096];
    for (int serial = 0;;) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) ::_exit(0);
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || std::strncmp(event->name, ".swap-", 6) == 0) continue;
        pollfd stopped{stop, POLLIN, 0};
        if (::poll(&stopped, 1, 0) > 0) ::_exit(0);
        std::snprintf(link, sizeof link, "%s/.swap-%d", folder, serial++);
        std::snprintf(name, sizeof name, "%s/%s", folder, event->name);
        if (::symlink(target, link) != 0) continue;
        if (::rename(link, name) == 0) (void)!::write(report, &byte, 1);
        else ::unlink(link);
      }
    }
  }

  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int stop_ = -1;
  int report_ = -1;
  int swaps_ = 0;
};

}  // namespace nolu::testing
