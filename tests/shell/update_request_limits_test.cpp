// Every request of the updater has an end: the check within its time limit, the package
// download while it keeps its rate, against loopback servers that answer slowly.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "shell/updater/http_get.h"
#include "support/loopback_http_server.h"

namespace nolu::shell::updater {
namespace {

using namespace std::chrono_literals;

// A loopback server that answers 200 with a body sent `piece` bytes at a time, one piece
// every `interval`: `pieces` of them, or, with 0, until the object ends (at most a minute,
// so that a client that never gives up cannot hold the test for ever).
class PacedHttpServer {
 public:
  PacedHttpServer(std::size_t piece, std::chrono::milliseconds interval, std::size_t pieces)
      : piece_(piece), interval_(interval), pieces_(pieces) {
    listener_ = testing::listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~PacedHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  PacedHttpServer(const PacedHttpServer&) = delete;
  PacedHttpServer& operator=(const PacedHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pkg"; }
  std::size_t body_bytes() const { return piece_ * pieces_; }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (pieces_ > 0) head += "Content-Length: " + std::to_string(body_bytes()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    const std::string piece(piece_, 'x');
    const auto bound = std::chrono::steady_clock::now() + 60s;
    for (std::size_t sent = 0; open && !stop_ && (pieces_ == 0 || sent < pieces_); ++sent) {
      std::this_thread::sleep_for(interval_);
      open = std::chrono::steady_clock::now()<bound&& ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL)> 0;
    }
    ::close(fd);
  }

  std::size_t piece_;
  std::chrono::milliseconds interval_;
  std::size_t pieces_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A package download's options: at least 1 KiB a second, judged over `window_seconds`.
HttpGetOptions download_options(unsigned window_seconds) {
  HttpGetOptions options;
  options.max_bytes = 1 << 20;
  options.timeout_seconds = window_seconds;
  options.min_bytes_per_second = 1024;
  return options;
}

// Ten bytes a second pass any stall limit; only the check's time limit ends it.
TEST(UpdateRequestLimits, ACheckAgainstAServerThatDripsEndsAtItsTimeLimit) {
  PacedHttpServer drip(1, 100ms, 0);
  HttpGetOptions options;
  options.time_limit = 1s;
  const auto started = std::chrono::steady_clock::now();
  auto answer = http_get(drip.url(), options);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The same drip fails a download on its rate, without any time limit.
TEST(UpdateRequestLimits, ADownloadBelowItsRateEnds) {
  PacedHttpServer drip(1, 100ms, 0);
  auto answer = http_get(drip.url(), download_options(1));
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("the download broke off"), std::string::npos) << answer.error();
}

// Twenty KiB a second for three seconds: longer than the check's limit above, and at twenty
// times the rate the download must keep, so it goes on to the last byte.
TEST(UpdateRequestLimits, ASlowButSteadyDownloadGoesOn) {
  PacedHttpServer steady(2048, 100ms, 30);
  auto answer = http_get(steady.url(), download_options(2));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body.size(), steady.body_bytes());
}

}  // namespace
}  // namespace nolu::shell::updater
