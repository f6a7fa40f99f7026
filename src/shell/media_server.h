// The loopback media server: gives the page's <video> and <audio> elements an address they
// can play with byte ranges, since the web engine's media player cannot read the app's own
// asset scheme.
//
// It listens on 127.0.0.1 at a port the kernel picks and answers only
//   GET|HEAD http://127.0.0.1:PORT/<token>/<percent-encoded absolute path>
// where the token is 32 random bytes in hex, new for each run and never logged. A request
// whose Host is not exactly "127.0.0.1:PORT", or whose token differs, is refused (403)
// before any file is touched; the path must then pass the asset scope (canonical form, the
// same check as the asset scheme) and name a regular file. Ranges are answered with 206 or
// 416; files are streamed in chunks from the descriptor that was checked, never read
// whole; answers carry "Cache-Control: no-store". At most kMaxActiveRequests requests are
// served at once; beyond, the answer stalled longest past the stalled deadline is closed to
// make room, else the new request gets 503. Only a request whose head has been read counts,
// and it stops counting however its connection ends. A connection must send a request head within
// the header deadline of being opened, and a kept-alive one its next head within the idle
// deadline of the last answer; otherwise the server closes it, so neither bare nor
// half-sent connections hold anything for long.
//
// Threads: the server runs on a thread of its own with its own GLib main context, so the
// window's thread never waits for the disk. The accessors may be called from any thread;
// destroying the object stops the server and joins its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "shell/permissions_scope.h"

namespace nolu::shell {

inline constexpr int kMaxActiveRequests = 16;

struct MediaServerDeadlines {
  std::chrono::milliseconds header{5000};
  std::chrono::milliseconds idle{60000};
  // When every slot is taken, a new request closes the answer whose connection has accepted
  // no byte for the longest, once that is longer than this: downloads that never read cannot
  // hold the server, while a paused <video> that resumes within it keeps its stream.
  std::chrono::milliseconds stalled{30000};
};

class MediaServer {
 public:
  // Serves the files `scopes->asset` covers at the time of each request.
  static Result<std::unique_ptr<MediaServer>> start(std::shared_ptr<const WindowScopes> scopes,
                                                    MediaServerDeadlines deadlines = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT": what the content security policy's media-src admits.
  std::string origin() const;
  // origin() + "/" + token + "/": the page puts the percent-encoded path after it.
  std::string base_url() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nolu::shell
