/*
 * Performs one blocking HTTP exchange per call through a libcurl handle made for that call. The
 * URL is parsed once, checked against the address rules and then given to curl in parsed form.
 * During the transfer, curl's header, body and progress callbacks share one Transfer on the stack
 * of `send`, which gathers the status, the body and any reason to stop. Once curl returns, `send`
 * turns that state into the Answer; an error Result is left for requests that never started.
 */
#include "base/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/text.h"

namespace nolu::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Strings from curl_url_get are allocated by curl and must go back through curl_free, not delete.
struct CurlText {
  void operator()(char* s) const { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Flags of 0 make curl guess nothing: "example.org/x" fails for want of a scheme instead of being
// completed. The copy supplies the terminating zero that a string_view may lack.
Result<UrlHandle> parse_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return err(std::string("out of memory"));
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (parsed != CURLUE_OK) return err(std::string(curl_url_strerror(parsed)));
  return url;
}

// Gives nullopt for a part the URL lacks. `owned` takes the pointer before the checks, so each
// return frees it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  CURLUcode got = curl_url_get(url, part, &raw, 0);
  std::unique_ptr<char, CurlText> owned(raw);
  if (got != CURLUE_OK || !raw) return std::nullopt;
  return std::string(raw);
}

Address address_of(CURLU* url) {
  Address address;
  address.scheme = text::ascii_lower(url_part(url, CURLUPART_SCHEME).value_or(""));
  address.host = url_part(url, CURLUPART_HOST).value_or("");
  // Having either part counts, whatever its text.
  address.has_user_info = url_part(url, CURLUPART_USER) || url_part(url, CURLUPART_PASSWORD);
  return address;
}

Status check_rules(const Address& address) {
  if (address.has_user_info) return err(std::string("the address carries user information"));
  if (address.host.empty()) return err(std::string("empty host"));
  if (address.scheme == "https" || (address.scheme == "http" && is_loopback_host(address.host))) return {};
  return err("the address must use https (plain http only to this machine)");
}

// What one transfer gathers while curl runs it.
struct Transfer {
  // Borrowed from the caller of `send`, which stays blocked while the callbacks use it.
  const Request* request = nullptr;
  CURL* handle = nullptr;
  Answer answer;
  // Set once, when the headers of a final 2xx answer end; the sink and `on_chunk` are used only
  // after that.
  bool started = false;
  std::uint64_t received = 0;  // body bytes so far, kept or handed to the sink
  // Why one of our callbacks stopped the transfer: the text `failure` gets.
  std::optional<std::string> stopped;
  bool success() const { return answer.status >= 200 && answer.status <= 299; }
};

// curl reports -1 when no length was announced. A length of 0 also gives nullopt, so `on_start`
// can't tell the two apart.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// A blank line ends a header block; the status line came before it. An interim 1xx block
// is followed by another, so only a final status starts the body. Returning less than it was
// given makes curl stop the transfer (CURLE_WRITE_ERROR): an answer that announces more
// than the caller takes is refused before its body is read.
size_t on_header(char* data, size_t size, size_t count, void* out) {
  auto* t = static_cast<Transfer*>(out);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->answer.status);
  // The `started` test keeps `on_start` to one call, even if another blank line comes through here
  // later.
  if (t->answer.status < 200 || t->started) return bytes;
  const std::optional<std::uint64_t> length = announced_length(t->handle);
  if (length && *length > t->request->max_body_bytes) {
    t->answer.too_large = true;
    t->stopped = announced_too_large_text(*length, t->request->max_body_bytes);
    return 0;
  }
  // The length check above covers error answers too; from here on only a 2xx counts as started.
  if (!t->success()) return bytes;
  t->started = true;
  if (t->request->on_start) t->request->on_start(length);
  return bytes;
}

// Returning less than it was given stops the transfer, so a server cannot grow the answer
// without bound.
size_t on_body(char* data, size_t size, size_t count, void* out) {
  auto* t = static_cast<Transfer*>(out);
  const size_t bytes = size * count;
  // Tested before anything is stored, so the body never passes the limit: with a limit of 1000 and
  // 900 received, a piece of 200 is refused whole and 900 bytes stay. `stopped` is left unset, and
  // `send` words the failure from `too_large`.
  if (t->received + bytes > t->request->max_body_bytes) {
    t->answer.too_large = true;
    return 0;
  }
  t->received += bytes;
  // Without a sink the body is kept for any status, so an error page can be read. With one, the
  // body of an answer that isn't 2xx is dropped but still counts towards the limit.
  if (!t->request->body_sink) {
    t->answer.body.insert(t->answer.body.end(), data, data + bytes);
  } else if (t->started) {
    Status taken = t->request->body_sink(std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), bytes));
    if (!taken.ok()) {
      t->stopped = taken.take_error();
      return 0;
    }
  }
  if (t->started && t->request->on_chunk) t->request->on_chunk(bytes);
  return bytes;
}

// curl calls it many times a second while data moves and about once a second while it
// waits; non-zero stops the transfer (CURLE_ABORTED_BY_CALLBACK).
int on_transfer_info(void* out, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // `keep_going` is called without a test because `send` installs this callback only when it is
  // set.
  auto* t = static_cast<Transfer*>(out);
  Status going = t->request->keep_going();
  if (going.ok()) return 0;
  t->stopped = going.take_error();
  return 1;
}

HeaderList header_list(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const auto& line : lines) {
    // Appending to a non-empty list returns the same head, so ownership is released before the
    // reset; otherwise the reset would free the list it is about to hold.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) break;
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

void set_rules(CURL* h) {
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A followed redirect would lead to an address that check_rules never saw.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which is unsafe when several threads send at
  // once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

void set_limits(CURL* h, const Request& request) {
  if (request.time_limit.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  if (request.stall_limit.count() > 0) {
    const long seconds = static_cast<long>(request.stall_limit.count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
    // A limit of 0 would switch curl's speed check off, so 0 becomes 1; the upper bound keeps the
    // cast to long from overflowing.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::clamp<std::uint64_t>(request.min_bytes_per_second, 1, LONG_MAX)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  }
}

}  // namespace

// Uses the same parser as `send`, so a caller's own check sees the scheme and host that `send`
// will judge.
Result<Address> read_address(std::string_view url) {
  NOLU_ASSIGN_OR_RETURN(UrlHandle parsed, parse_url(url));
  return address_of(parsed.get());
}

bool is_loopback_host(std::string_view host) {
  if (text::iequals_ascii(host, "localhost") || host == "[::1]") return true;
  in_addr v4{};
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string too_large_text(std::uint64_t max_body_bytes) {
  return "the answer is larger than " + std::to_string(max_body_bytes) + " bytes";
}

std::string announced_too_large_text(std::uint64_t announced_bytes, std::uint64_t max_body_bytes) {
  return "the answer announces " + std::to_string(announced_bytes) + " bytes, more than the " +
         std::to_string(max_body_bytes) + " taken";
}

Result<Answer> send(const Request& request) {
  // The library's global set-up is not safe to race; the first request does it once.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The static keeps the first outcome, so a failed set-up fails every later call as well.
  if (global != CURLE_OK) return err(std::string(curl_easy_strerror(global)));
  // Declared before `easy`, so the parsed URL outlives the handle that refers to it.
  NOLU_ASSIGN_OR_RETURN(UrlHandle url, parse_url(request.url));
  NOLU_TRY(check_rules(address_of(url.get())));
  EasyHandle easy(curl_easy_init());
  if (!easy) return err(std::string("cannot create the HTTP client"));
  HeaderList headers = header_list(request.headers);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.request = &request;
  transfer.handle = easy.get();
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  set_rules(h);
  set_limits(h, request);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying; the body lives in the request, which outlasts the
    // transfer. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.keep_going) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // curl leaves the progress callback uncalled unless this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode outcome = curl_easy_perform(h);
  // Read again because a transfer can end before on_header has seen a blank line.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  // A callback's own reason comes first, since curl would report only a generic write or abort
  // error for it. curl's detailed message is next best, then its general text when the buffer is
  // empty.
  if (transfer.stopped) transfer.answer.failure = std::move(transfer.stopped);
  else if (transfer.answer.too_large) transfer.answer.failure = too_large_text(request.max_body_bytes);
  else if (outcome != CURLE_OK) transfer.answer.failure = error_buffer[0] ? error_buffer : curl_easy_strerror(outcome);
  return std::move(transfer.answer);
}

}  // namespace nolu::http
