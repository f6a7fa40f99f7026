#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "ipc/command_records.h"
#include "ipc/record.h"

namespace nolu::shell {
namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
};

Result<SocketAddress> to_socket_address(const InstanceAddress& address) {
  SocketAddress out;
  out.addr.sun_family = AF_UNIX;
  std::size_t offset = address.abstract ? 1 : 0;  // abstract names start with a NUL byte
  if (address.name.size() + offset >= sizeof(out.addr.sun_path))
    return err("socket address too long: " + address.name);
  std::memcpy(out.addr.sun_path + offset, address.name.data(), address.name.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.name.size() +
                                      (address.abstract ? 0 : 1));
  return out;
}

Result<UniqueFd> new_stream_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return err(errno_text("socket"));
  return fd;
}

// True when the process at the other end of a connected socket runs as our user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
  return cred.uid == ::geteuid();
}

Result<InstanceListener> listen_on(UniqueFd socket, UniqueFd lock, std::string address) {
  if (::listen(socket.get(), SOMAXCONN) != 0) return err(errno_text("listen on " + address));
  return InstanceListener(std::move(socket), std::move(lock), std::move(address));
}

// Takes the lock that says which process owns a path socket. The lock is released by
// the kernel when its owner ends, however it ends.
Result<UniqueFd> take_owner_lock(const std::filesystem::path& lock_path) {
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return err(errno_text("open " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return err("another instance owns " + lock_path.string());
    return err(errno_text("lock " + lock_path.string()));
  }
  return lock;
}

// Removes a socket file that an ended owner left behind; refuses anything that is not a socket.
Status remove_stale_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status{} : Status(err(errno_text("stat " + path)));
  if (!S_ISSOCK(st.st_mode)) return err("not a socket: " + path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(errno_text("remove " + path));
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads a connection to its end; empty when it fails, runs past the deadline or the size.
std::optional<std::string> read_to_end(int fd, const ConnectionLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::string buffer;
  char chunk[16 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n == 0) return buffer;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    if (buffer.size() + static_cast<std::size_t>(n) > limits.max_bytes) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

InstanceAddress instance_address() {
  InstanceAddress address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    auto dir = paths::private_temp_dir();
    if (dir.ok()) {
      std::string path = (*dir / "single-instance.sock").string();
      if (path.size() < sizeof(sockaddr_un{}.sun_path)) {
        address.name = path;
        address.lock_path = *dir / "single-instance.lock";
        return address;
      }
    }
  }
  address.abstract = true;
  address.name = "nolu-single-instance-" + std::to_string(::geteuid());
  return address;
}

Result<InstanceListener> bind_instance_listener(const InstanceAddress& address) {
  NOLU_ASSIGN_OR_RETURN(SocketAddress sa, to_socket_address(address));
  UniqueFd lock;
  if (!address.abstract) {
    NOLU_ASSIGN_OR_RETURN(lock, take_owner_lock(address.lock_path));
    NOLU_TRY(remove_stale_socket(address.name));
  }
  NOLU_ASSIGN_OR_RETURN(UniqueFd socket, new_stream_socket());
  std::string shown = address.abstract ? "@" + address.name : address.name;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&sa.addr), sa.length) != 0)
    return err(errno_text("bind " + shown));
  return listen_on(std::move(socket), std::move(lock), shown);
}

Result<InstanceListener> bind_fallback_listener() {
  NOLU_ASSIGN_OR_RETURN(UniqueFd socket, new_stream_socket());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Binding only the family asks the kernel for a fresh abstract name (autobind).
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa_family_t)) != 0)
    return err(errno_text("bind an abstract socket"));
  sockaddr_un bound{};
  socklen_t length = sizeof(bound);
  std::string shown = "@";
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
      length > offsetof(sockaddr_un, sun_path) + 1)
    shown.append(bound.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1);
  return listen_on(std::move(socket), UniqueFd(), shown);
}

Status forward_to_instance(const InstanceAddress& address, std::string_view message) {
  ConnectionLimits limits;
  // The listener drops anything larger, so sending it would be a silent loss.
  if (message.size() > limits.max_bytes)
    return err("the message is larger than " + std::to_string(limits.max_bytes) + " bytes");
  NOLU_ASSIGN_OR_RETURN(SocketAddress sa, to_socket_address(address));
  NOLU_ASSIGN_OR_RETURN(UniqueFd socket, new_stream_socket());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&sa.addr), sa.length) != 0)
    return err(errno_text("connect"));
  if (!peer_is_same_user(socket.get())) return err("the socket belongs to another user");
  timeval timeout{static_cast<time_t>(limits.deadline.count() / 1000),
                  static_cast<suseconds_t>((limits.deadline.count() % 1000) * 1000)};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (!write_all(socket.get(), message)) return err(errno_text("write"));
  return {};
}

std::string serialize_single_instance_payload(const std::vector<std::string>& args, const std::string& cwd) {
  return ipc::write_text(ipc::SingleInstancePayload{args, cwd});
}

std::vector<std::string> launch_args_as_text(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(text::to_valid_utf8(argv[i] ? argv[i] : ""));
  return args;
}

std::string current_dir_as_text() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return "";
  return text::to_valid_utf8(dir.string());
}

std::optional<std::string> receive_message(int listen_fd, const ConnectionLimits& limits) {
  UniqueFd connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!connection.valid()) return std::nullopt;
  if (!peer_is_same_user(connection.get())) return std::nullopt;
  return read_to_end(connection.get(), limits);
}

bool deliver_single_instance_message(AppHandle& app, std::string_view message) {
  auto payload = ipc::read_text<ipc::SingleInstancePayload>(message);
  if (!payload.ok()) return false;
  app.emit(kSingleInstanceEvent, ipc::write_text(*payload));
  if (auto main = app.window("main")) {
    main->unminimize();
    main->show();
    main->set_focus();
  }
  return true;
}

void single_instance_listener(InstanceListener listener, AppHandlePtr app, ConnectionLimits limits) {
  for (;;) {
    auto message = receive_message(listener.fd(), limits);
    if (!message) {
      // An accept that keeps failing (no descriptors left) must not spin the CPU.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    try {
      deliver_single_instance_message(*app, *message);
    } catch (...) {
      // Every failure on the receiving side is dropped; the next launch is still served.
    }
  }
}

Status start_single_instance_listener(InstanceListener listener, AppHandlePtr app, ConnectionLimits limits) {
  try {
    std::thread(single_instance_listener, std::move(listener), std::move(app), limits).detach();
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return {};
}

}  // namespace nolu::shell
