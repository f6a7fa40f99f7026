// The program's HTTP client against a loopback server started by each test.

#include "base/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"

namespace nolu::http {
namespace {
using namespace std::chrono_literals;
using testing::http_reply;
using testing::LoopbackHttpServer;

// Sends requests to small servers on the loopback address, each built with a canned reply, and
// checks both ends: the answer returned and the raw request text the server recorded. watched ties
// a request's callbacks to a Progress, which shows whether a start and body bytes were reported.
// Two outcomes are kept apart throughout: a request that may not go out fails the Result itself,
// while a transfer that breaks off gives an ok Result with the text in failure.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Progress {
  int starts = 0;
  // Empty both when on_start never ran and when it ran without a length; starts tells the two
  // apart.
  std::optional<std::uint64_t> length;
  std::size_t chunk_bytes = 0;
};

// The callbacks hold progress by reference, so it must outlive the sending of the request.
Request watched(const std::string& url, Progress& progress) {
  Request request;
  request.url = url;
  request.on_start = [&progress](std::optional<std::uint64_t> length) {
    ++progress.starts;
    progress.length = length;
  };
  request.on_chunk = [&progress](std::size_t bytes) { progress.chunk_bytes += bytes; };
  return request;
}

TEST(HttpClient, AGetReadsTheAnswerWithProgress) {
  LoopbackHttpServer server(http_reply("200 OK", "hello"));
  Progress progress;
  Request request = watched(server.url("/x"), progress);
  request.headers = {"Cache-Control: no-store"};
  auto answer = send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(text_of(answer->body), "hello");
  EXPECT_FALSE(answer->failure);
  EXPECT_EQ(progress.starts, 1);
  // The five bytes of "hello" show up twice: as the length given at the start and as the sum of
  // the chunks.
  EXPECT_EQ(progress.length, 5u);
  EXPECT_EQ(progress.chunk_bytes, 5u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /x HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(server.requests()[0].find("Cache-Control: no-store\r\n"), std::string::npos);
}

TEST(HttpClient, APostSendsItsBodyAndHeaders) {
  LoopbackHttpServer server(http_reply("200 OK", "{}"));
  Request request;
  request.url = server.url();
  request.headers = {"Content-Type: application/json", "Accept:"};
  request.post_body = R"({"a":1})";
  ASSERT_TRUE(send(request).ok());
  // at() throws when no request was recorded, so the test fails cleanly instead of reading past
  // the end.
  const std::string got = server.requests().at(0);
  // url() without an argument points at this path.
  EXPECT_EQ(got.rfind("POST /api/auth/token HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(got.find("Accept:"), std::string::npos) << "an empty header removes curl's own";
  // The body is 7 bytes long and comes last in the request, so the tail must equal it exactly.
  EXPECT_EQ(got.substr(got.size() - 7), R"({"a":1})");
}

TEST(HttpClient, AnswersThatAreNotASuccessComeBackWithoutProgress) {
  for (const char* status : {"404 Not Found", "500 Internal Server Error", "204 No Content"}) {
    // A 204 answer carries no body by the HTTP standard, so only the error replies get one.
    LoopbackHttpServer server(http_reply(status, std::string(status).rfind("204", 0) == 0 ? "" : "nope"));
    Progress progress;
    auto answer = send(watched(server.url(), progress));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(std::to_string(answer->status), std::string(status).substr(0, 3));
    EXPECT_FALSE(answer->failure) << *answer->failure;
    // 204 is a success without content: on_start runs once, with no length, and no chunk follows.
    // For 404 and 500 no callback runs, although the body "nope" was sent.
    const bool success = answer->status == 204;
    EXPECT_EQ(progress.starts, success ? 1 : 0) << status;
    EXPECT_EQ(progress.length, std::nullopt) << status;
    EXPECT_EQ(progress.chunk_bytes, 0u) << status;
  }
}

TEST(HttpClient, ARedirectIsAnsweredAsItCame) {
  // The target really listens, so a followed redirect would leave a request in it and show 200
  // instead of 302.
  LoopbackHttpServer target(http_reply("200 OK", "moved"));
  LoopbackHttpServer server(http_reply("302 Found", "", "Location: " + target.url() + "\r\n"));
  Request request;
  request.url = server.url();
  auto answer = send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 302);
  EXPECT_TRUE(target.requests().empty());
}

TEST(HttpClient, OnlyHttpsOrLoopbackHttpGoesOut) {
  // One reason for refusal each: plain http to another host, other schemes even on loopback, a
  // user name in the address, a private but not loopback address, no scheme, and no host.
  for (const char* url : {"http://update.example/x", "ftp://127.0.0.1/x", "file:///etc/passwd",
                          "http://user@127.0.0.1/x", "http://10.0.0.1/x", "latest", "http://"}) {
    Request request;
    request.url = url;
    EXPECT_FALSE(send(request).ok()) << url;
  }
  for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "[::1]", "LOCALHOST"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  // Near misses: a name that merely begins with localhost, and the first address after the 127
  // range.
  for (const char* host : {"localhost.example", "128.0.0.1", "[::2]", "example.com"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(HttpClient, ABodyPastTheCapStopsTheTransfer) {
  // Without a length the body is counted as it comes; with one, the length is judged first.
  const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello";
  for (bool announced : {false, true}) {
    // The body has 5 bytes, so a cap of 4 is passed by one byte and a cap of 5 is met exactly.
    // Only a body larger than the cap is refused.
    for (std::uint64_t cap : {std::uint64_t{4}, std::uint64_t{5}}) {
      LoopbackHttpServer server(announced ? http_reply("200 OK", "hello") : unannounced);
      Request request;
      request.url = server.url();
      request.max_body_bytes = cap;
      auto answer = send(request);
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer->too_large, cap < 5) << cap;
      if (cap < 5) {
        // The wording shows which check stopped the transfer: the announced length or the count of
        // bytes received.
        EXPECT_EQ(answer->failure, announced ? "the answer announces 5 bytes, more than the 4 taken"
                                             : "the answer is larger than 4 bytes");
        // What had arrived may stay in the body, but never more than the cap.
        EXPECT_LE(answer->body.size(), cap);
      } else {
        EXPECT_EQ(text_of(answer->body), "hello");
      }
    }
  }
}

// The announced length is judged before any of the body is read: the server here would
// send only five bytes and then close, so the old way would have taken them.
TEST(HttpClient, AnAnnouncedLengthPastTheCapIsRefusedBeforeTheBody) {
  LoopbackHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nhello");
  Progress progress;
  Request request = watched(server.url(), progress);
  // One byte below the announced 1000, the narrowest excess.
  request.max_body_bytes = 999;
  int sunk = 0;
  // Counts calls, not bytes, so even a call with an empty piece would show.
  request.body_sink = [&sunk](std::span<const std::uint8_t>) -> Status {
    ++sunk;
    return {};
  };
  auto answer = send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The header had arrived, so the status is known even though the body was refused.
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->too_large);
  EXPECT_EQ(answer->failure, "the answer announces 1000 bytes, more than the 999 taken");
  // The length is judged before on_start, so the caller never hears of a transfer that is then
  // refused.
  EXPECT_EQ(progress.starts, 0);
  EXPECT_EQ(progress.chunk_bytes, 0u);
  EXPECT_EQ(sunk, 0);
  EXPECT_TRUE(answer->body.empty());
}

// With a sink the body goes there and not into the answer; another status's body goes
// nowhere; a failing sink ends the transfer with its text.
TEST(HttpClient, ABodySinkTakesTheBodyInPlaceOfTheAnswer) {
  for (const char* status : {"200 OK", "404 Not Found"}) {
    LoopbackHttpServer server(http_reply(status, "hello"));
    Progress progress;
    Request request = watched(server.url(), progress);
    std::string sunk;
    request.body_sink = [&sunk](std::span<const std::uint8_t> piece) -> Status {
      sunk.append(piece.begin(), piece.end());
      return {};
    };
    auto answer = send(request);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_FALSE(answer->failure) << *answer->failure;
    EXPECT_TRUE(answer->body.empty()) << status;
    const bool success = std::string(status) == "200 OK";
    EXPECT_EQ(sunk, success ? "hello" : "") << status;
    // Chunks are reported for a body that goes to a sink just as for one kept in the answer.
    EXPECT_EQ(progress.chunk_bytes, success ? 5u : 0u) << status;
  }
  LoopbackHttpServer server(http_reply("200 OK", "hello"));
  Request request;
  request.url = server.url();
  request.body_sink = [](std::span<const std::uint8_t>) -> Status { return err(std::string("the disk is full")); };
  auto answer = send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->failure, "the disk is full");
  // too_large is kept for the cap, so a caller can tell it from a sink that failed.
  EXPECT_FALSE(answer->too_large);
}

// A server that never answers is left as soon as the caller's own bound says so: it is
// asked while nothing arrives, and its text is the failure.
TEST(HttpClient, KeepGoingIsAskedWhileNothingArrives) {
  LoopbackHttpServer server("");
  Request request;
  request.url = server.url();
  int asked = 0;
  request.keep_going = [&asked]() -> Status {
    // Calls 1 and 2 let the transfer go on and call 3 ends it. The exact count below also shows
    // that it is not asked again after its error.
    if (++asked < 3) return {};
    return err(std::string("enough"));
  };
  auto answer = send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(answer->answered());
  EXPECT_EQ(answer->failure, "enough");
  EXPECT_EQ(asked, 3);
}

TEST(HttpClient, AServerThatNeverAnswersEndsAtEitherLimit) {
  // Each pass sets just one of the two limits, so each has to end the transfer by itself.
  for (bool stall : {false, true}) {
    LoopbackHttpServer server("");
    Request request;
    request.url = server.url();
    if (stall) request.stall_limit = 1s;
    else request.time_limit = 300ms;
    auto answer = send(request);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_FALSE(answer->answered());
    // Only the presence of a failure is checked, not its wording.
    ASSERT_TRUE(answer->failure);
    EXPECT_FALSE(answer->too_large);
  }
}

TEST(HttpClient, NothingListeningIsAFailureWithoutStatus) {
  std::string url;
  {
    // Started only to obtain an address with a real port. The server ends with this block, so the
    // url is copied out and nothing listens there when the request is sent.
    LoopbackHttpServer gone(http_reply("200 OK", ""));
    url = gone.url();
  }
  Request request;
  request.url = url;
  auto answer = send(request);
  // A refused connection is still an ok Result: the request was allowed out, and the trouble is
  // told in failure.
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(answer->answered());
  EXPECT_TRUE(answer->failure);
}

}  // namespace
}  // namespace nolu::http
