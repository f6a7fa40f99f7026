#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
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
  if (address.name.size() >= sizeof(out.addr.sun_path)) return err("socket address too long: " + address.name);
  std::memcpy(out.addr.sun_path, address.name.data(), address.name.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.name.size() + 1);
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

// A connection being read: what it sent so far and when its time is up.
struct Peer {
  UniqueFd fd;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};

enum class PeerState { Open, Ended, Failed };

// Takes what the peer has sent without waiting (the socket does not block).
PeerState read_available(Peer& peer, std::size_t max_bytes) {
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(peer.fd.get(), chunk, sizeof(chunk), 0);
    if (n == 0) return PeerState::Ended;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? PeerState::Open : PeerState::Failed;
    }
    if (peer.bytes.size() + static_cast<std::size_t>(n) > max_bytes) return PeerState::Failed;
    peer.bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

void deliver_quietly(host::AppHandle& app, std::string_view message) {
  try {
    deliver_single_instance_message(app, message);
  } catch (...) {
    // Every failure on the receiving side is dropped; the next launch is still served.
  }
}

// The connections the listener reads at the same time, oldest first. Each has its own
// deadline and size limit; when all places are taken, a new connection that has not sent
// its whole message yet pushes out the oldest one. So idle peers never make a later launch
// wait for their time to run out, however many of them there are.
class PeerSet {
 public:
  PeerSet(host::AppHandle& app, const ConnectionLimits& limits) : app_(app), limits_(limits) {}

  // Waits until the listening socket or a peer is ready, or the first deadline passes.
  void wait(int listen_fd) {
    fds_.assign(1, pollfd{listen_fd, POLLIN, 0});
    for (const auto& peer : peers_) fds_.push_back(pollfd{peer.fd.get(), POLLIN, 0});
    if (::poll(fds_.data(), fds_.size(), timeout_ms()) < 0) fds_.assign(1, pollfd{listen_fd, 0, 0});
  }

  bool listener_ready() const { return fds_.front().revents != 0; }

  // Reads every ready peer, delivers the messages that ended and drops the peers whose
  // read ended, failed or ran out of time.
  void serve_ready() {
    const auto now = std::chrono::steady_clock::now();
    std::size_t index = 1;
    for (auto& peer : peers_) {
      const bool ready = index < fds_.size() && fds_[index++].revents != 0;
      if (ready && settle(peer) != PeerState::Open) continue;
      if (now >= peer.deadline) peer.fd.reset();
    }
    std::erase_if(peers_, [](const Peer& peer) { return !peer.fd.valid(); });
  }

  void add(UniqueFd connection) {
    Peer peer{std::move(connection), {}, std::chrono::steady_clock::now() + limits_.deadline};
    // A later launch writes its message and closes at once: it is served without a place.
    if (settle(peer) != PeerState::Open) return;
    if (peers_.size() >= std::max<std::size_t>(limits_.max_connections, 1)) peers_.pop_front();
    peers_.push_back(std::move(peer));
  }

 private:
  // Reads what the peer sent; a message that ended is delivered, and a finished peer is closed.
  PeerState settle(Peer& peer) {
    PeerState state = read_available(peer, limits_.max_bytes);
    if (state == PeerState::Ended) deliver_quietly(app_, peer.bytes);
    if (state != PeerState::Open) peer.fd.reset();
    return state;
  }

  int timeout_ms() const {
    if (peers_.empty()) return -1;
    auto first = std::min_element(peers_.begin(), peers_.end(),
                                  [](const Peer& a, const Peer& b) { return a.deadline < b.deadline; });
    auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  host::AppHandle& app_;
  ConnectionLimits limits_;
  std::deque<Peer> peers_;
  std::vector<pollfd> fds_;
};

// Accepts one connection; one of another user is closed at once.
void accept_peer(int listen_fd, PeerSet& peers) {
  UniqueFd connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!connection.valid()) {
    // An accept that keeps failing (no descriptors left) must not spin the CPU.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  if (peer_is_same_user(connection.get())) peers.add(std::move(connection));
}

}  // namespace

Result<InstanceAddress> instance_address() {
  NOLU_ASSIGN_OR_RETURN(std::filesystem::path dir, paths::private_temp_dir());
  InstanceAddress address;
  address.name = (dir / "single-instance.sock").string();
  address.lock_path = dir / "single-instance.lock";
  return address;
}

Result<UniqueFd> hold_instance_lock(const InstanceAddress& address) { return take_owner_lock(address.lock_path); }

Result<InstanceListener> bind_instance_listener(const InstanceAddress& address) {
  NOLU_ASSIGN_OR_RETURN(SocketAddress sa, to_socket_address(address));
  NOLU_ASSIGN_OR_RETURN(UniqueFd lock, take_owner_lock(address.lock_path));
  NOLU_TRY(remove_stale_socket(address.name));
  NOLU_ASSIGN_OR_RETURN(UniqueFd socket, new_stream_socket());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&sa.addr), sa.length) != 0)
    return err(errno_text("bind " + address.name));
  return listen_on(std::move(socket), std::move(lock), address.name);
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

bool deliver_single_instance_message(host::AppHandle& app, std::string_view message) {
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

void single_instance_listener(InstanceListener listener, host::AppHandlePtr app, ConnectionLimits limits) {
  PeerSet peers(*app, limits);
  for (;;) {
    peers.wait(listener.fd());
    peers.serve_ready();
    if (peers.listener_ready()) accept_peer(listener.fd(), peers);
  }
}

Status start_single_instance_listener(InstanceListener listener, host::AppHandlePtr app, ConnectionLimits limits) {
  try {
    std::thread(single_instance_listener, std::move(listener), std::move(app), limits).detach();
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return {};
}

}  // namespace nolu::shell
