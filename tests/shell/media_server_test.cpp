// The loopback media server over real sockets: raw requests, so the Host header and the
// path are exactly what a test writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"
#include "shell/config.h"
#include "shell/media_server.h"
#include "support/test_env.h"

namespace nolu::shell {
namespace {

namespace fs = std::filesystem;

// The status stays 0 when the connection fails or the answer is too short for a status line, so it
// cannot match an expected code.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  // The added line end makes the value match to its last character: "Content-Length: 50" is not
  // found in "Content-Length: 5000000". The comparison is case-sensitive.
  bool has(const std::string& header_line) const { return head.find(header_line + "\r\n") != std::string::npos; }
};

// Sends the text unchanged on a new connection and reads until the server closes it. The text
// should therefore ask for "Connection: close", as get() does, or the read lasts until the server
// drops the idle connection.
Answer request(std::uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  (void)!::write(fd, text.data(), text.size());
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto split = all.find("\r\n\r\n");
  // Keeps the line end of the last header, which has() needs to find that header; the body starts
  // after all four separator bytes.
  answer.head = all.substr(0, split == std::string::npos ? all.size() : split + 2);
  if (split != std::string::npos) answer.body = all.substr(split + 4);
  // "HTTP/1.1 " takes nine characters, so the three digits of the code are at offsets 9 to 11.
  if (all.size() > 12) answer.status = std::stoi(all.substr(9, 3));
  return answer;
}

// Slashes are encoded as well, which turns a whole file path into one segment after the token: "/a
// b" becomes "%2Fa%20b".
std::string percent_encoded(const std::string& path) {
  std::string out;
  // The unsigned type matters for bytes above 127: a negative value is not allowed in isalnum and
  // would print as more than two hex digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The caller owns the returned descriptor and must close it; -1 means that no connection was made.
int connected_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection; false when it is still open after `limit`.
bool closed_by_server_within(int fd, std::chrono::milliseconds limit) {
  // Splits the milliseconds into seconds and microseconds: 1500 gives 1 and 500 * 1000 = 500000.
  // The timeout applies to each single read.
  timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
  }
  // A read of 0 is an orderly close, and a reset also counts as closed by the server. A timeout
  // leaves a different errno and gives false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Gives each test its own running server over a temporary folder in which only "inside" is in
// scope. "outside" holds a file that must stay unreachable, also through the link placed in
// "inside".
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "inside");
    fs::create_directories(dir_ / "outside");
    std::string bytes;
    // The byte at offset n is 'a' + n % 26, so the content of an answer shows where its range
    // began.
    for (int i = 0; i < 5000000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "inside" / "clip.mp4", std::ios::binary) << bytes;
    std::ofstream(dir_ / "outside" / "secret.mp4", std::ios::binary) << "secret";
    fs::create_symlink(dir_ / "outside" / "secret.mp4", dir_ / "inside" / "link.mp4");
    scopes_->asset.allow(dir_ / "inside", PathScope::Depth::Recursive);
    auto started = MediaServer::start(scopes_);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    const std::string base = server_->base_url();
    // The base address is the origin, a slash, the 64-character token and a slash; the + 1 skips
    // the first slash.
    token_ = base.substr(server_->origin().size() + 1, 64);
  }

  // Anything passed as extra must be whole header lines ending in CRLF, since the blank line that
  // ends the request follows directly. An empty host stands for the server's exact address and
  // port.
  std::string get(const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                  std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(server_->port());
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n";
  }
  std::string file_target(const std::string& path) { return "/" + token_ + "/" + percent_encoded(path); }

  // Members are destroyed in reverse order, so the server goes before the scopes it was given and
  // before the folder it reads from.
  testing::TempDir dir_;
  std::shared_ptr<WindowScopes> scopes_ = std::make_shared<WindowScopes>();
  std::unique_ptr<MediaServer> server_;
  std::string token_;
};

TEST_F(MediaServerTest, AddressAndToken) {
  EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = MediaServer::start(scopes_);
  ASSERT_TRUE(other.ok());
  // Two servers differ in port anyway, so only the part after the origin is compared, to show that
  // each start makes a new token.
  EXPECT_NE((*other)->base_url().substr((*other)->origin().size()), "/" + token_ + "/");
}

TEST_F(MediaServerTest, AnswersRangesOfAFileInScope) {
  const std::string clip = (dir_ / "inside" / "clip.mp4").string();
  auto whole = request(server_->port(), get(file_target(clip)));
  EXPECT_EQ(whole.status, 200) << whole.head;
  EXPECT_EQ(whole.body.size(), 5000000u);
  EXPECT_TRUE(whole.has("Content-Type: video/mp4")) << whole.head;
  EXPECT_TRUE(whole.has("Cache-Control: no-store")) << whole.head;
  EXPECT_TRUE(whole.has("Accept-Ranges: bytes")) << whole.head;

  // Both ends are inclusive and 26 is a multiple of 26, so the 26 bytes run exactly from a to z.
  auto part = request(server_->port(), get(file_target(clip), "Range: bytes=26-51\r\n"));
  EXPECT_EQ(part.status, 206) << part.head;
  EXPECT_EQ(part.body, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_TRUE(part.has("Content-Range: bytes 26-51/5000000")) << part.head;

  // An open range is answered to the end, however long: the answer is streamed.
  auto open_range = request(server_->port(), get(file_target(clip), "Range: bytes=10-\r\n"));
  EXPECT_EQ(open_range.status, 206) << open_range.head;
  EXPECT_EQ(open_range.body.size(), 5000000u - 10u);
  EXPECT_TRUE(open_range.has("Content-Range: bytes 10-4999999/5000000")) << open_range.head;

  // The last valid offset is 4999999, so this range starts one past the end, and the answer names
  // only the size.
  auto past = request(server_->port(), get(file_target(clip), "Range: bytes=5000000-\r\n"));
  EXPECT_EQ(past.status, 416) << past.head;
  EXPECT_TRUE(past.has("Content-Range: bytes */5000000")) << past.head;

  // HEAD reports the length a GET would have, but sends no body.
  auto head = request(server_->port(), get(file_target(clip), "", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.has("Content-Length: 5000000")) << head.head;
  EXPECT_TRUE(head.body.empty());
}

TEST_F(MediaServerTest, Refusals) {
  const auto inside = dir_ / "inside";
  const std::string clip = (inside / "clip.mp4").string();
  const std::string port = std::to_string(server_->port());
  // It has the length and alphabet of a real token, so only its value can cause the refusal.
  const std::string wrong_token(64, 'f');
  // Inside the scope a missing file or a directory gives 404, while a path outside gives 403. A
  // link counts by where it leads, so link.mp4 gives 403 although it lies inside.
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // A path with ".." is refused as a bad request before the scope is asked.
  const Case cases[] = {
      {"wrong token", get("/" + wrong_token + "/" + percent_encoded(clip)), 403},
      {"no token", get("/" + percent_encoded(clip)), 403},
      {"wrong host", get(file_target(clip), "", "GET", "localhost:" + port), 403},
      {"host without port", get(file_target(clip), "", "GET", "127.0.0.1"), 403},
      {"outside the scope", get(file_target((dir_ / "outside" / "secret.mp4").string())), 403},
      {"through ..", get(file_target((inside / ".." / "outside" / "secret.mp4").string())), 400},
      {"through %2e%2e",
       get("/" + token_ + "/" + percent_encoded(inside.string()) + "%2F%2e%2e%2Foutside%2Fsecret.mp4"), 400},
      {"through a link", get(file_target((inside / "link.mp4").string())), 403},
      {"a directory", get(file_target(inside.string())), 404},
      {"missing", get(file_target((inside / "none.mp4").string())), 404},
      {"POST", get(file_target(clip), "Content-Length: 0\r\n", "POST"), 405},
  };
  for (const auto& c : cases) {
    auto answer = request(server_->port(), c.request);
    EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.head;
    // "secret" is both the content of the outside file and part of its name, so a refusal may
    // carry neither in its body.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << c.what;
  }
}

TEST_F(MediaServerTest, ARequestPathCannotWriteALineOfItsOwnIntoTheLog) {
  log::Options options;
  options.log_dir = dir_ / "logs";
  options.to_stdout = false;
  ASSERT_TRUE(log::init(options).ok());
  // Shaped like a log line of its own, with a timestamp the checks below can recognise at the
  // start of a line.
  const std::string forged = "[2026-12-15 00:00:00.000][nolu_lib::shell][ERROR] forged";
  // The path lies outside the scope, so the refusal is logged together with it. Decoded, %0A would
  // end that log line and let the forged text begin a new one.
  const std::string target = "/" + token_ + "/" + percent_encoded((dir_ / "outside").string()) + "%2Fx.mp4%0A" +
                             percent_encoded(forged) + "%0D%0A";
  EXPECT_EQ(request(server_->port(), get(target)).status, 403);
  // The name is fetched while the log is running, and the file is read only after shutdown, when
  // nothing more is written to it.
  const fs::path file = log::current_file();
  log::shutdown();
  std::ifstream in(file);
  std::string line;
  int refusals = 0;
  while (std::getline(in, line)) {
    // With position 0, rfind matches only at the start of the line, so this is a prefix test.
    EXPECT_NE(line.rfind("[2026-12-15", 0), 0u) << line;
    if (line.find("outside the asset scope") != std::string::npos) {
      ++refusals;
      // The line breaks must appear as the written escapes \\n and \\r\\n, which keeps the whole
      // path on one line.
      EXPECT_NE(line.find("x.mp4\\n" + forged + "\\r\\n"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(refusals, 1);
}

// A preview that fails reports the <video> address from the page (the client error
// logger, the console): whoever writes it, the token never reaches the file.
TEST_F(MediaServerTest, TheTokenNeverReachesTheLog) {
  log::Options options;
  options.log_dir = dir_ / "logs";
  options.to_stdout = false;
  ASSERT_TRUE(log::init(options).ok());
  log::error("nolu_lib::client", "{}",
             "[CLIENT:resource] Resource load failed: VIDEO | meta={\"target\":\"<video src=\\\"" +
                 server_->base_url() + "clip.mp4\\\">\"}");
  // Two tokens without a gap between them: both must be replaced, not just the first.
  log::warn("webview", "{}", token_ + token_);
  const fs::path file = log::current_file();
  log::shutdown();
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str().find(token_), std::string::npos) << all.str();
  // Only the token is replaced; the origin and the file name stay readable in the log.
  EXPECT_NE(all.str().find(server_->origin() + "/[redacted]/clip.mp4"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("[redacted][redacted]"), std::string::npos) << all.str();
}

// Port scans, TLS hellos and stalled clients: none of them may keep the page from playing.
TEST_F(MediaServerTest, BareAndHalfSentConnectionsNeitherBlockPlaybackNorStayOpen) {
  // Pins the default here, because the server used below runs with much shorter deadlines.
  EXPECT_EQ(MediaServerDeadlines{}.header, std::chrono::seconds(5));
  server_.reset();
  auto started =
      MediaServer::start(scopes_, MediaServerDeadlines{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_TRUE(started.ok()) << started.error();
  server_ = std::move(*started);
  // The new server has its own token, so the one read in SetUp is no longer valid for
  // file_target().
  token_ = server_->base_url().substr(server_->origin().size() + 1, 64);
  const std::uint16_t port = server_->port();

  for (int i = 0; i < 1000; ++i) {
    int fd = connected_socket(port);
    ASSERT_GE(fd, 0) << i;
    // Odd rounds send three bytes before closing, even rounds close without sending anything.
    if (i % 2) (void)!::write(fd, "\x16\x03\x01", 3);  // the start of a TLS hello
    ::close(fd);
  }
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    int fd = connected_socket(port);
    ASSERT_GE(fd, 0) << i;
    // The token is right, but the Host line and the blank line never come, so the request stays
    // incomplete and the header deadline has to end it.
    const std::string half = "GET /" + token_ + "/ HTTP/1.1\r\nHost: 127.0.0.1:";
    (void)!::write(fd, half.data(), half.size());
    slow.push_back(fd);
  }

  // Played while the slow ones are still open: a run of range reads, as a media element does.
  const std::string clip = (dir_ / "inside" / "clip.mp4").string();
  // The step is 10000 * 26, so each range starts at an 'a'. The loop makes 20 requests, the last
  // at offset 4940000.
  for (int first = 0; first < 5000000; first += 260000) {
    auto part = request(port, get(file_target(clip),
                                  "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 25) + "\r\n"));
    ASSERT_EQ(part.status, 206) << first << "\n" << part.head;
    std::string expected;
    for (int k = 0; k < 26; ++k) expected += static_cast<char>('a' + (first + k) % 26);
    EXPECT_EQ(part.body, expected) << first;
  }

  for (int fd : slow) {
    // Five seconds leaves ample room over the 300 ms deadline on a slow machine.
    EXPECT_TRUE(closed_by_server_within(fd, std::chrono::seconds(5)));
    ::close(fd);
  }
  // A kept-alive connection that asks nothing more is closed after the idle deadline.
  int kept = connected_socket(port);
  // There is no "Connection: close" here, so under HTTP/1.1 the connection stays open after the
  // answer.
  const std::string keep_alive = "GET " + file_target(clip) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nRange: bytes=0-9\r\n\r\n";
  (void)!::write(kept, keep_alive.data(), keep_alive.size());
  EXPECT_TRUE(closed_by_server_within(kept, std::chrono::seconds(5)));
  ::close(kept);
}

// A connection with a small receive buffer that sends one request and reads nothing.
int download_that_never_reads(std::uint16_t port, const std::string& request_text) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, because the window offered in the handshake depends on the buffer size.
  // A small buffer fills quickly, so the server soon cannot send more.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  (void)!::write(fd, request_text.data(), request_text.size());
  return fd;
}

// Reads up to `limit` bytes (everything when 0) until the server closes; what was read.
std::size_t read_answer(int fd, std::size_t limit = 0) {
  // Ten seconds without data ends the reading, so a silent server cannot hang the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::size_t total = 0;
  char buffer[65536];
  while (limit == 0 || total < limit) {
    // Never asks for more than is left of the limit, so the remaining bytes stay in the socket for
    // a later call.
    const ssize_t n = ::read(fd, buffer, limit ? std::min(sizeof buffer, limit - total) : sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

TEST_F(MediaServerTest, DownloadsThatNeverReadCannotHoldItButAPausedPreviewKeepsItsStream) {
  EXPECT_EQ(MediaServerDeadlines{}.stalled, std::chrono::seconds(30));
  server_.reset();
  // Only the stall deadline is short. The header and idle deadlines stay at 5 and 60 seconds,
  // which keeps them apart from the effect under test.
  const auto stalled = std::chrono::milliseconds(500);
  auto started =
      MediaServer::start(scopes_, MediaServerDeadlines{std::chrono::seconds(5), std::chrono::seconds(60), stalled});
  ASSERT_TRUE(started.ok()) << started.error();
  server_ = std::move(*started);
  token_ = server_->base_url().substr(server_->origin().size() + 1, 64);
  const std::uint16_t port = server_->port();
  const fs::path big = dir_ / "inside" / "big.mp4";
  std::ofstream(big, std::ios::binary).close();
  // 24 << 20 is 25165824 bytes. An answer that fitted into the buffers would be sent in full and
  // never stall.
  constexpr std::uintmax_t kBigBytes = 24u << 20;  // more than the sockets can buffer
  // Extends the empty file to its full size with zeros, without writing them out here.
  fs::resize_file(big, kBigBytes);

  std::vector<int> held;
  // Stops one short of the limit to leave a slot for the preview: with a limit of 4, i would run
  // from 0 to 2 and hold three.
  for (int i = 0; i + 1 < kMaxActiveRequests; ++i) {
    held.push_back(download_that_never_reads(port, get(file_target(big.string()))));
    ASSERT_GE(held.back(), 0);
  }
  // Until then the held downloads are merely slow; afterwards they have stalled too long.
  std::this_thread::sleep_for(stalled + std::chrono::milliseconds(200));

  // The last slot: a preview that reads a little and pauses, as a paused <video> does.
  const int preview = connected_socket(port);
  ASSERT_GE(preview, 0);
  const std::string preview_request = get(file_target(big.string()));
  (void)!::write(preview, preview_request.data(), preview_request.size());
  // Taking these bytes shows that the preview is being served and has made recent progress, unlike
  // the held downloads.
  ASSERT_EQ(read_answer(preview, 256 * 1024), 256u * 1024);

  // Every slot is taken: the page's next request closes the longest stalled download.
  const std::string clip = (dir_ / "inside" / "clip.mp4").string();
  // Succeeds only if a slot is freed for it, as the held downloads and the preview have taken them
  // all.
  auto part = request(port, get(file_target(clip), "Range: bytes=26-51\r\n"));
  EXPECT_EQ(part.status, 206) << part.head;
  EXPECT_EQ(part.body, "abcdefghijklmnopqrstuvwxyz");

  // The preview resumes and gets its whole answer.
  EXPECT_GT(read_answer(preview) + 256 * 1024, kBigBytes) << "the preview's answer ended short";
  ::close(preview);
  int closed = 0;
  for (int fd : held) {
    // A full answer is longer than the file because the headers are counted too, so a smaller
    // total means that the download was cut off.
    if (read_answer(fd) < kBigBytes) ++closed;
    ::close(fd);
  }
  // At least one must have been closed to make room; the exact number is left open.
  EXPECT_GE(closed, 1) << "no stalled download was closed";
}

}  // namespace
}  // namespace nolu::shell

namespace nolu::shell {
namespace {

TEST(MediaServerPolicy, MediaSrcAddsExactlyTheServerOrigin) {
  AppConfig config;
  const std::string without = content_security_policy(config);
  const std::string with = content_security_policy(config, "http://127.0.0.1:41234");
  // The closing semicolon shows that the origin is the last media source and nothing follows it.
  EXPECT_NE(with.find("media-src 'self' nolu-asset: blob: http://127.0.0.1:41234;"), std::string::npos) << with;
  EXPECT_EQ(without.find("127.0.0.1"), std::string::npos) << without;
  // The page may play media from the server, but the origin must not become a connect-src address
  // as well.
  EXPECT_EQ(with.find("connect-src 'self' nolu-asset: http://127.0.0.1"), std::string::npos) << with;
}

}  // namespace
}  // namespace nolu::shell
