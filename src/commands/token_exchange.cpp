#include "commands/token_exchange.h"

#include <string_view>

#include "base/failure_texts.h"
#include "base/http_client.h"
#include "base/text.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "shell/origin.h"

namespace nolu::commands {
namespace {

// The most a token answer may hold, as much as the updater takes of its own answers.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
const std::string kNetworkPrefix = std::string("[NETWORK] ") + failure_text::kTokenRequestFailed;
constexpr std::string_view kUserInfoRefusal = "the token endpoint carries user information";

// The URL standard ignores C0 controls and spaces around the address.
std::string_view strip_c0_and_space(std::string_view s) {
  auto ignored = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && ignored(s.front())) s.remove_prefix(1);
  while (!s.empty() && ignored(s.back())) s.remove_suffix(1);
  return s;
}

// The scheme of an absolute URL (ASCII letter, then letters, digits, "+", "-", "."),
// lower-cased; empty when the text does not begin with one.
std::string url_scheme(std::string_view url) {
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !is_alpha(url.front())) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return text::ascii_lower(url.substr(0, i));
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// Checks where the endpoint may go and answers the address to send. A text that is no URL,
// or names no host, fails as a request that could not be sent.
Result<std::string> checked_endpoint(std::string_view endpoint) {
  constexpr std::string_view kNotHttps = "[PARAM] token endpoint must use https";
  std::string address(strip_c0_and_space(endpoint));
  std::string scheme = url_scheme(address);
  if (scheme.empty()) return err(std::string(kNetworkPrefix) + "relative URL without a base");
  if (scheme != "https" && scheme != "http") return err(std::string(kNotHttps));
  // User information would be sent as an Authorization header the exchange must not add.
  if (auto origin = shell::parse_origin(address); !origin.ok() && origin.error() == shell::OriginProblem::UserInfo)
    return err(std::string(kNetworkPrefix) + std::string(kUserInfoRefusal));
  // The address is sent as curl reads it, so curl's reading must find no user either.
  auto read = http::read_address(address);
  if (!read.ok()) return err(std::string(kNetworkPrefix) + read.error());
  if (read->has_user_info) return err(std::string(kNetworkPrefix) + std::string(kUserInfoRefusal));
  if (read->host.empty()) return err(std::string(kNetworkPrefix) + "empty host");
  if (scheme == "http" && !http::is_loopback_host(read->host)) return err(std::string(kNotHttps));
  return address;
}

// Keys in byte order: client_id, code, code_verifier, grant_type, redirect_uri.
std::string request_body(const ipc::AuthExchangeCodeInput& in) {
  ipc::Json body = {{"grant_type", "authorization_code"},
                    {"client_id", in.client_id},
                    {"code", in.code},
                    {"code_verifier", in.code_verifier},
                    {"redirect_uri", in.redirect_uri}};
  return ipc::write_json(body);
}

Result<http::Answer> post_json(const std::string& url, std::string body, const TokenExchangeOptions& options) {
  http::Request request;
  request.url = url;
  // Only the content type is sent: curl's own Accept and Expect headers are removed.
  request.headers = {"Content-Type: application/json", "Accept:", "Expect:"};
  request.post_body = std::move(body);
  request.max_body_bytes = kMaxAnswerBytes;
  request.time_limit = options.time_limit;
  auto answer = http::send(request);
  if (!answer.ok()) return err(std::string(kNetworkPrefix) + answer.error());
  return std::move(answer).value();
}

std::string body_text(const http::Answer& answer) {
  return text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()));
}

}  // namespace

std::string http_status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

Result<ipc::AuthTokenResponse> exchange_authorization_code(ipc::AuthExchangeCodeInput input,
                                                           const TokenExchangeOptions& options) {
  if (text::trim(input.token_endpoint).empty()) return err("[PARAM] token_endpoint is required");
  NOLU_ASSIGN_OR_RETURN(std::string url, checked_endpoint(input.token_endpoint));
  NOLU_ASSIGN_OR_RETURN(http::Answer reply, post_json(url, request_body(input), options));
  bool success = reply.status >= 200 && reply.status <= 299;
  if (reply.failure && (!reply.answered() || success)) {
    // A status line that arrived means the request went out; only the reply body failed.
    std::string prefix = reply.answered() ? "[NETWORK] Read token response failed: " : std::string(kNetworkPrefix);
    return err(prefix + *reply.failure);
  }
  if (!success) {
    std::string shown = reply.failure ? std::string() : body_text(reply);
    return err(std::string("[HTTP] ") + failure_text::kTokenExchangeRefused + http_status_text(reply.status) + ": " +
               shown);
  }
  auto tokens = ipc::read_text<ipc::AuthTokenResponse>(body_text(reply));
  if (!tokens.ok()) return err(ipc::token_response_parse_error(tokens.error()));
  return std::move(tokens).value();
}

}  // namespace nolu::commands
