#include "commands/token_exchange.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "base/text.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "shell/origin.h"

namespace nolu::commands {
namespace {

// The most a token answer may hold, as much as the updater takes of its own answers.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::string_view kNetworkPrefix = "[NETWORK] Token exchange request failed: ";
constexpr std::string_view kUserInfoRefusal = "the token endpoint carries user information";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlText>;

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

bool is_loopback_host(std::string_view host) {
  if (text::iequals_ascii(host, "localhost") || host == "[::1]") return true;
  in_addr v4{};
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

Result<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  CURLUcode got = curl_url_get(url, part, &raw, 0);
  CurlString owned(raw);
  if (got != CURLUE_OK) return err(std::string(curl_url_strerror(got)));
  return std::string(raw);
}

// Parses the endpoint and checks where it may go. A text that is no URL, or names no
// host, fails as a request that could not be sent.
Result<std::unique_ptr<CURLU, UrlDeleter>> checked_endpoint(std::string_view endpoint) {
  constexpr std::string_view kNotHttps = "[PARAM] token endpoint must use https";
  std::string address(strip_c0_and_space(endpoint));
  std::string scheme = url_scheme(address);
  if (scheme.empty()) return err(std::string(kNetworkPrefix) + "relative URL without a base");
  if (scheme != "https" && scheme != "http") return err(std::string(kNotHttps));
  // User information would be sent as an Authorization header the exchange must not add.
  if (auto origin = shell::parse_origin(address); !origin.ok() && origin.error() == shell::OriginProblem::UserInfo)
    return err(std::string(kNetworkPrefix) + std::string(kUserInfoRefusal));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return err(std::string(kNetworkPrefix) + "out of memory");
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (parsed != CURLUE_OK) return err(std::string(kNetworkPrefix) + curl_url_strerror(parsed));
  // The address is sent as curl reads it, so curl's reading must find no user either.
  if (url_part(url.get(), CURLUPART_USER).ok() || url_part(url.get(), CURLUPART_PASSWORD).ok())
    return err(std::string(kNetworkPrefix) + std::string(kUserInfoRefusal));
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host.ok() || host->empty()) return err(std::string(kNetworkPrefix) + "empty host");
  if (scheme == "http" && !is_loopback_host(*host)) return err(std::string(kNotHttps));
  return url;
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

struct Reply {
  CURLcode outcome = CURLE_OK;
  long status = 0;  // 0 when no status line arrived
  std::string body;
  std::string description;
  bool too_large = false;  // the body passed kMaxAnswerBytes and the transfer was stopped
};

// Returning less than it was given makes curl stop the transfer (CURLE_WRITE_ERROR), so a
// server cannot grow the reply without bound.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  auto* reply = static_cast<Reply*>(out);
  const size_t bytes = size * count;
  if (reply->body.size() + bytes > kMaxAnswerBytes) {
    reply->too_large = true;
    return 0;
  }
  reply->body.append(data, bytes);
  return bytes;
}

Result<Reply> post_json(CURLU* url, const std::string& body, const TokenExchangeOptions& options) {
  // The library's global set-up is not safe to race; the first exchange does it once.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return err(std::string(kNetworkPrefix) + curl_easy_strerror(global));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return err(std::string(kNetworkPrefix) + "cannot create the HTTP client");
  // Only the content type is sent: curl's own Accept and Expect headers are removed.
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Reply reply;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  reply.outcome = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.outcome != CURLE_OK) reply.description = error_buffer[0] ? error_buffer : curl_easy_strerror(reply.outcome);
  if (reply.too_large) reply.description = "the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
  return reply;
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
  NOLU_ASSIGN_OR_RETURN(auto url, checked_endpoint(input.token_endpoint));
  std::string body = request_body(input);
  NOLU_ASSIGN_OR_RETURN(Reply reply, post_json(url.get(), body, options));
  bool answered = reply.status != 0;
  bool success = reply.status >= 200 && reply.status <= 299;
  if (reply.outcome != CURLE_OK && (!answered || success)) {
    // A status line that arrived means the request went out; only the reply body failed.
    std::string prefix = answered ? "[NETWORK] Read token response failed: " : std::string(kNetworkPrefix);
    return err(prefix + reply.description);
  }
  if (!success) {
    std::string shown = reply.outcome == CURLE_OK ? text::to_valid_utf8(reply.body) : std::string();
    return err("[HTTP] Token exchange failed with status " + http_status_text(reply.status) + ": " + shown);
  }
  auto tokens = ipc::read_text<ipc::AuthTokenResponse>(text::to_valid_utf8(reply.body));
  if (!tokens.ok()) return err(ipc::token_response_parse_error(tokens.error()));
  return std::move(tokens).value();
}

}  // namespace nolu::commands
