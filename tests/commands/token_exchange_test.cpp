// The sign-in code exchange against a loopback HTTP server started by each test.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "commands/bodies.h"
#include "commands/token_exchange.h"
#include "ipc/record.h"
#include "shell/headless_shell.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
using namespace std::chrono_literals;
using testing::http_reply;
using testing::LoopbackHttpServer;

// Exercises the exchange of an authorization code for tokens, first by calling
// exchange_authorization_code() directly and then through the auth_exchange_code body. Each server
// is given the raw reply it will send and records the requests it receives, so a test can check
// both the outcome and what went over the wire. This helper fixes all inputs but the endpoint, and
// exchange_error() turns an outcome into one string to compare.
ipc::AuthExchangeCodeInput input_for(std::string endpoint) {
  return {std::move(endpoint), "client-1", "the-code-123", "verifier-xyz", "nolu://auth/callback"};
}

// An unexpected success comes back as "answered" plus the tokens, so it can never equal an
// expected error and the failure message shows what was received.
std::string exchange_error(const std::string& endpoint, TokenExchangeOptions options = {}) {
  auto outcome = exchange_authorization_code(input_for(endpoint), options);
  return outcome.ok() ? "answered " + ipc::write_text(*outcome) : outcome.error();
}

TEST(TokenExchange, PostsTheSortedBodyWithOnlyTheContentTypeAndAnswersTheTokens) {
  LoopbackHttpServer server(http_reply(
      "200 OK",
      R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"token_type":"Bearer","id_token":"it","x":1})"));
  // The blanks, tab and line break around the endpoint must be trimmed before it is used.
  auto tokens = exchange_authorization_code(input_for("  " + server.url() + "\t\n"));
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  // The unknown field x is dropped, and the known ones are written in a fixed order.
  EXPECT_EQ(ipc::write_text(*tokens),
            R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"token_type":"Bearer","id_token":"it"})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_EQ(request.rfind("POST /api/auth/token HTTP/1.1\r\n", 0), 0u) << request;
  const std::string body = R"({"client_id":"client-1","code":"the-code-123","code_verifier":"verifier-xyz",)"
                           R"("grant_type":"authorization_code","redirect_uri":"nolu://auth/callback"})";
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
  // The two extra characters keep the line break after the last header, so the search for a
  // complete Content-Type line also works when that header comes last.
  std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
  // Accept, Expect and User-Agent are headers that HTTP clients commonly add by themselves, so
  // their absence has to be checked by name.
  EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
}

TEST(TokenExchange, OnlyAccessTokenAnswersTheOthersAsNull) {
  LoopbackHttpServer server(http_reply("200 OK", R"({"access_token":"at"})"));
  auto tokens = exchange_authorization_code(input_for(server.url()));
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(ipc::write_text(*tokens),
            R"({"access_token":"at","refresh_token":null,"expires_in":null,"token_type":null,"id_token":null})");
}

TEST(TokenExchange, StatusOutside2xxAnswersTheStatusAndTheWholeBody) {
  // The words after the code come from the code and not from the server: "400 Whatever" is shown
  // as "400 Bad Request", and 599, which has no standard phrase, gets a placeholder.
  const std::pair<std::string, std::string> cases[] = {
      {"400 Whatever", "400 Bad Request"},
      {"500 Oops", "500 Internal Server Error"},
      {"599 Custom", "599 <unknown status code>"},
  };
  for (const auto& [status, shown] : cases) {
    LoopbackHttpServer server(http_reply(status, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(exchange_error(server.url()),
              "[HTTP] Token exchange failed with status " + shown + R"(: {"error":"invalid_grant"})");
  }
}

TEST(TokenExchange, RedirectsAreNotFollowed) {
  // The target would hand out a valid token, so a followed redirect would show up both as a
  // success and as a recorded request.
  LoopbackHttpServer target(http_reply("200 OK", R"({"access_token":"stolen"})"));
  LoopbackHttpServer server(http_reply("302 Found", "", "Location: " + target.url() + "\r\n"));
  EXPECT_EQ(exchange_error(server.url()), "[HTTP] Token exchange failed with status 302 Found: ");
  EXPECT_TRUE(target.requests().empty());
}

TEST(TokenExchange, RepliesThatAreNotATokenRecordFailToParse) {
  // All are sent with status 200, so only the parsing can refuse them: a missing access token, a
  // repeated key, a negative and a fractional lifetime, a second value after the first, and a
  // token of the wrong type.
  const char* bodies[] = {
      R"({"token_type":"Bearer"})",
      R"({"access_token":"a","access_token":"b"})",
      R"({"access_token":"a","expires_in":-1})",
      R"({"access_token":"a","expires_in":1.5})",
      R"({"access_token":"a"} {"access_token":"b"})",
      R"({"access_token":7})",
  };
  for (const char* body : bodies) {
    LoopbackHttpServer server(http_reply("200 OK", body));
    std::string error = exchange_error(server.url());
    EXPECT_EQ(error.rfind("[PARSE] Parse token response failed: ", 0), 0u) << body << " -> " << error;
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
}

TEST(TokenExchange, EndpointsThatCannotBeReachedOrAreRefused) {
  // The ideographic space U+3000 is trimmed like the blank and the tab, which leaves an empty
  // endpoint.
  EXPECT_EQ(exchange_error(" \t\u3000"), "[PARAM] token_endpoint is required");
  // Plain http is accepted only for loopback hosts, so a private network address is refused like a
  // public one. The scheme is compared without regard to case.
  const char* refused[] = {"file:///etc/passwd",    "ftp://127.0.0.1/x",        "http://example.com/token",
                           "http://10.0.0.1/token", "HTTP://example.com/token", "javascript:alert(1)"};
  for (const char* endpoint : refused)
    EXPECT_EQ(exchange_error(endpoint), "[PARAM] token endpoint must use https") << endpoint;
  // These get past the https rule and fail only when the request is attempted, hence the [NETWORK]
  // prefix instead of [PARAM].
  const char* unsendable[] = {"not a url", "/api/auth/token", "https://"};
  for (const char* endpoint : unsendable)
    EXPECT_EQ(exchange_error(endpoint).rfind("[NETWORK] Token exchange request failed: ", 0), 0u)
        << endpoint << " -> " << exchange_error(endpoint);
  // A loopback port where nothing listens, under each loopback name.
  int port = 0;
  {
    // The server lives only for this block, so its port is no longer listening when the loop
    // connects.
    LoopbackHttpServer closed("");
    port = std::stoi(closed.url().substr(17));
  }
  for (std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
    std::string error = exchange_error("http://" + host + ":" + std::to_string(port) + "/t");
    EXPECT_EQ(error.rfind("[NETWORK] Token exchange request failed: ", 0), 0u) << host << " -> " << error;
  }
}

// User information would go out as an Authorization header: nothing is sent at all.
TEST(TokenExchange, AnEndpointWithUserInformationSendsNothing) {
  // Replies with a valid token, so a request that did go out could not be mistaken for a refusal.
  LoopbackHttpServer server(http_reply("200 OK", R"({"access_token":"at"})"));
  const std::string url = server.url();  // "http://127.0.0.1:PORT/api/auth/token"
  const std::string after_scheme = url.substr(std::string("http://").size());
  for (const std::string& endpoint :
       {"http://user@" + after_scheme, "http://user:secret@" + after_scheme, "http://:secret@" + after_scheme,
        "HTTP://u%40x@" + after_scheme, "  http://user@" + after_scheme + "\n"}) {
    EXPECT_EQ(exchange_error(endpoint),
              "[NETWORK] Token exchange request failed: the token endpoint carries user information")
        << endpoint;
  }
  EXPECT_TRUE(server.requests().empty());
  // The rule holds for https too, and the message shows that the refusal comes from the endpoint's
  // text and not from a failed connection.
  EXPECT_EQ(exchange_error("https://user@127.0.0.1:9/token"),
            "[NETWORK] Token exchange request failed: the token endpoint carries user information");
}

TEST(TokenExchange, AnEndpointThatNeverAnswersFailsAtTheTimeLimit) {
  // An empty reply makes a server that accepts the request but sends nothing back. The 300 ms
  // limit keeps the test short.
  LoopbackHttpServer server("");
  std::string error = exchange_error(server.url(), TokenExchangeOptions{300ms});
  EXPECT_EQ(error.rfind("[NETWORK] Token exchange request failed: ", 0), 0u) << error;
}

TEST(TokenExchange, AnAnswerOverOneMebibyteIsRefusedAndOneJustUnderIsRead) {
  // Builds an answer of exactly body_bytes bytes. The frame takes 19 of them, so body_bytes must
  // be at least 19 or the unsigned subtraction wraps around.
  const auto token_answer = [](std::size_t body_bytes) {
    const std::string frame = R"({"access_token":""})";
    return R"({"access_token":")" + std::string(body_bytes - frame.size(), 'a') + R"("})";
  };
  {
    // Its announced length is refused before the body is read.
    LoopbackHttpServer server(http_reply("200 OK", token_answer(10u << 20)));
    EXPECT_EQ(exchange_error(server.url()),
              "[NETWORK] Read token response failed: the answer announces 10485760 bytes, more than the 1048576 taken");
  }
  {
    // Without a length the body is counted as it comes.
    LoopbackHttpServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + token_answer(10u << 20));
    EXPECT_EQ(exchange_error(server.url()),
              "[NETWORK] Read token response failed: the answer is larger than 1048576 bytes");
  }
  // Exactly 1048576 bytes, the limit itself, is still accepted; without the 19 bytes of frame the
  // token is 1048557 characters long.
  LoopbackHttpServer server(http_reply("200 OK", token_answer(1u << 20)));
  auto tokens = exchange_authorization_code(input_for(server.url()));
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token.size(), (1u << 20) - 19);
}

TEST(TokenExchange, SecretsNeverReachTheLog) {
  testing::TempDir dir;
  log::Options options;
  options.log_dir = dir.path();
  options.to_stdout = false;
  // Lets through the Trace messages as well, so that the search covers detailed logging and not
  // just errors.
  options.global_level = log::Level::Trace;
  ASSERT_TRUE(log::init(options).ok());
  {
    // The tokens, the code and the verifier all contain the word "secret", so one search of the
    // log covers them all.
    LoopbackHttpServer ok(http_reply("200 OK", R"({"access_token":"secret-access","refresh_token":"secret-refresh"})"));
    LoopbackHttpServer refused(http_reply("400 Bad Request", R"({"error":"x"})"));
    CommandBodies bodies;
    add_account_bodies(bodies);
    // Runs once with a reply that succeeds and once with one that fails, since either path could
    // log its input.
    for (const auto& server : {ok.url(), refused.url()}) {
      ipc::Json input = {{"tokenEndpoint", server},
                         {"clientId", "c"},
                         {"code", "secret-code"},
                         {"codeVerifier", "secret-verifier"},
                         {"redirectUri", "r"}};
      CommandCall call{shell::HeadlessShell::create(), AppServices{},
                       CommandArgs("auth_exchange_code", ipc::Json{{"input", input}})};
      (void)bodies.at("auth_exchange_code")(call);
    }
  }
  std::ifstream in(log::current_file());
  std::stringstream content;
  content << in.rdbuf();
  log::shutdown();
  EXPECT_EQ(content.str().find("secret"), std::string::npos) << content.str();
}

TEST(AuthExchangeCode, AnswersTheTokensAndReadsItsInputFirst) {
  LoopbackHttpServer server(http_reply("200 OK", R"({"access_token":"at","expires_in":60})"));
  CommandBodies bodies;
  add_account_bodies(bodies);
  auto run = [&](ipc::Json args) {
    CommandCall call{shell::HeadlessShell::create(), AppServices{}, CommandArgs("auth_exchange_code", std::move(args))};
    return bodies.at("auth_exchange_code")(call);
  };
  // The input may also be an array, read by position as endpoint, client id, code, verifier and
  // redirect address. Empty values are not refused: the empty client id and code are sent as they
  // are.
  auto answer = run({{"input", {server.url(), "", "", "v", "r"}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"access_token":"at","refresh_token":null,"expires_in":60,"token_type":null,"id_token":null})");
  EXPECT_NE(server.requests().at(0).find(R"({"client_id":"","code":"",)"), std::string::npos);

  auto missing = run({{"input", {{"tokenEndpoint", server.url()}}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("invalid args `input` for command `auth_exchange_code`: missing field `clientId`", 0),
            0u)
      << missing.error();
  // Still only the first request: the incomplete input is refused before anything is sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace nolu::commands
