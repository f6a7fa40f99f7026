/*
 * Performs one blocking GET: it checks the address, copies the caller's limits and callbacks into
 * a client request, and turns the outcome into an answer or an error text. An HTTP error status is
 * not a failure here, so callers must look at the status themselves.
 */
#include "shell/updater/http_get.h"

#include "base/http_client.h"
#include "shell/origin.h"

namespace nolu::shell::updater {

Status check_update_address(std::string_view url) {
  auto origin = parse_origin(url);
  // An address that does not parse is refused with the same message as one with a wrong scheme.
  if (origin.ok() && (origin->scheme == "https" || is_loopback_http(*origin))) return {};
  return err("the update address must use https (plain http only to this machine): " + std::string(url));
}

Result<HttpAnswer> http_get(const std::string& url, const HttpGetOptions& options) {
  NOLU_TRY(check_update_address(url));
  http::Request request;
  request.url = url;
  request.headers = {"Cache-Control: no-store"};
  request.max_body_bytes = options.max_bytes;
  request.stall_limit = std::chrono::seconds(options.timeout_seconds);
  request.min_bytes_per_second = options.min_bytes_per_second;
  request.time_limit = options.time_limit;
  // Progress is reported only for an answer that carries what was asked for; the client
  // calls these for a 2xx answer alone.
  request.on_start = options.on_start;
  request.on_chunk = options.on_chunk;
  request.body_sink = options.body_sink;
  request.keep_going = options.keep_going;
  auto sent = http::send(request);
  if (!sent.ok()) return err("the request to " + url + " failed: " + sent.error());
  http::Answer& answer = *sent;
  // Tested first so that an oversized body keeps the client's own text; the next two tests
  // separate a failure before any answer from one partway through it.
  if (answer.too_large) return err(*answer.failure);
  if (answer.failure && !answer.answered()) return err("the request to " + url + " failed: " + *answer.failure);
  if (answer.failure) return err("the download broke off: " + *answer.failure);
  return HttpAnswer{static_cast<unsigned>(answer.status), std::move(answer.body)};
}

}  // namespace nolu::shell::updater
