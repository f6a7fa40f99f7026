// One running instance per user. The first instance listens on a per-user Unix-domain
// socket; a later launch connects there, sends its command line and current folder as
// one JSON object ({"args":[...],"cwd":"..."}, compact, nothing after it), closes, and
// exits. The running instance's listener thread tells the page with the event
// "single-instance" and raises window "main".
//
// Address: "single-instance.sock" in the private temporary folder ($XDG_RUNTIME_DIR/nolu,
// or without a runtime folder $XDG_CACHE_HOME/nolu/tmp; 0700, ours, not a link), so no other
// user can bind the name first. The socket is owned through an flock()ed lock file beside
// it, so a socket file left behind by a crashed instance is replaced instead of blocking
// every later start.
//
// Both ends check the peer's uid with SO_PEERCRED and drop other users silently. Every
// descriptor is close-on-exec, so a child process (ffmpeg) never keeps the socket alive.
// The listener reads up to 16 connections at once, each within 64 KiB and 2 s, so neither
// one peer nor a crowd of idle ones can hold back a later launch.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/app_handle.h"
#include "shell/unique_fd.h"

namespace nolu::shell {

inline constexpr std::string_view kSingleInstanceEvent = "single-instance";

struct ConnectionLimits {
  std::size_t max_bytes = 64 * 1024;
  std::chrono::milliseconds deadline{2000};
  // Connections read at the same time; beyond it a new one that is still sending pushes
  // out the oldest, so idle peers cannot make later launches wait out their deadlines.
  std::size_t max_connections = 16;
};

struct InstanceAddress {
  std::string name;  // the socket path
  std::filesystem::path lock_path;
};

// The per-user address, from the environment at the time of the call. Creates the private
// folder when missing; fails when it cannot be made or is not private.
Result<InstanceAddress> instance_address();

// The listening socket of this instance (and the lock that marks a path socket as ours).
// Owned by start-up until it hands it to the setup step, which moves it into the listener
// thread; it stays open for the life of the process.
class InstanceListener {
 public:
  InstanceListener() = default;
  InstanceListener(UniqueFd socket, UniqueFd lock, std::string address)
      : socket_(std::move(socket)), lock_(std::move(lock)), address_(std::move(address)) {}
  int fd() const { return socket_.get(); }
  bool valid() const { return socket_.valid(); }
  // Readable form of the bound address (the fallback's abstract name starts with '@').
  const std::string& address() const { return address_; }

 private:
  UniqueFd socket_;
  UniqueFd lock_;
  std::string address_;
};

// Binds the per-user address as the first instance. Fails when another instance owns it.
Result<InstanceListener> bind_instance_listener(const InstanceAddress& address);

// Takes only the lock that marks the owner of the per-user address, without listening: a
// process that runs the program's work without being the program (the developer runner)
// holds it to know that no instance runs beside it. Fails when another process holds it.
Result<UniqueFd> hold_instance_lock(const InstanceAddress& address);

// Binds an abstract address chosen by the system: an instance that could neither own nor
// reach the per-user address runs on it, and later launches cannot find it.
Result<InstanceListener> bind_fallback_listener();

// Sends `message` to the instance at `address`: connect, check that the peer is our own
// user, write all of it, close. Success only when the whole message was written.
Status forward_to_instance(const InstanceAddress& address, std::string_view message);

// The message of a later launch: {"args":[...],"cwd":"..."}.
std::string serialize_single_instance_payload(const std::vector<std::string>& args, const std::string& cwd);

// This launch's arguments and current folder as texts: bytes that are not UTF-8 become
// U+FFFD; an unreadable current folder gives "".
std::vector<std::string> launch_args_as_text(int argc, char** argv);
std::string current_dir_as_text();

// Reads one message and, when it reads, emits "single-instance" with it and raises window
// "main" (un-minimise, show, focus). Returns whether the message read.
bool deliver_single_instance_message(host::AppHandle& app, std::string_view message);

// The listener thread body, never returns: accepts connections and reads up to
// limits.max_connections of them at once, each to its end within its size and deadline;
// every message that reads is delivered on this thread, in the order the reads end.
[[noreturn]] void single_instance_listener(InstanceListener listener, host::AppHandlePtr app,
                                           ConnectionLimits limits = {});

// Starts single_instance_listener on a new detached thread. Fails when the thread cannot start.
Status start_single_instance_listener(InstanceListener listener, host::AppHandlePtr app, ConnectionLimits limits = {});

}  // namespace nolu::shell
