// A loopback HTTP server for download tests: it serves one connection with 200 and a body
// sent `piece` bytes at a time, one piece every `interval`. It reads the request first, then
// sends `pieces` pieces, or, with 0, goes on until the client leaves; the head announces the
// body's length (none with 0 pieces), or the `announced` length when one is given. It stops
// by itself after its last piece, when the client leaves, when the object ends, and after a
// minute at most, so that a client that never gives up cannot hold a test for ever.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback_http_server.h"

namespace nolu::testing {

class PacedHttpServer {
 public:
  PacedHttpServer(std::size_t piece, std::chrono::milliseconds interval, std::size_t pieces,
                  std::optional<std::uint64_t> announced = std::nullopt)
      : piece_(piece), interval_(interval), pieces_(pieces), announced_(announced) {
    if (!announced_ && pieces_ > 0) announced_ = body_bytes();
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~PacedHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  PacedHttpServer(const PacedHttpServer&) = delete;
  PacedHttpServer& operator=(const PacedHttpServer&) = delete;

  std::string url(const std::string& path = "/pkg") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t body_bytes() const { return piece_ * pieces_; }

 private:
  static constexpr std::chrono::seconds kLongest{60};

  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_ && std::chrono::steady_clock::now() < bound_)
      if (::poll(&p, 1, 20) > 0) return true;
    return false;
  }

  // Up to the blank line that ends the request's head (a GET has no body).
  bool read_request(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(fd)) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    if (!readable(listener_)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (announced_) head += "Content-Length: " + std::to_string(*announced_) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool open = read_request(fd) && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    const std::string piece(piece_, 'x');
    for (std::size_t sent = 0; open && !stop_ && (pieces_ == 0 || sent < pieces_); ++sent) {
      std::this_thread::sleep_for(interval_);
      open = std::chrono::steady_clock::now() < bound_ &&
             ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
    }
    ::close(fd);
  }

  std::size_t piece_;
  std::chrono::milliseconds interval_;
  std::size_t pieces_;
  std::optional<std::uint64_t> announced_;
  const std::chrono::steady_clock::time_point bound_ = std::chrono::steady_clock::now() + kLongest;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace nolu::testing
