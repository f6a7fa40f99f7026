// Command input records, the single-instance message and the token endpoint's reply.
// Plain values; read and written through ipc/record.h. Every record here also has an array form
// (one element per field, in field order).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace nolu::ipc {

// Metadata maps: text to text, written as a JSON object ({} when empty).
using TagMap = std::map<std::string, std::string>;

// The message a later launch sends to the running instance (read from text).
struct SingleInstancePayload {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  bool operator==(const SingleInstancePayload&) const = default;
};

// Keys in camelCase: tokenEndpoint, clientId, code, codeVerifier, redirectUri.
struct AuthExchangeCodeInput {
  std::string token_endpoint;
  std::string client_id;
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
  bool operator==(const AuthExchangeCodeInput&) const = default;
};

// The token endpoint's reply (read from text); written as the result of auth_exchange_code.
struct AuthTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> token_type;
  std::optional<std::string> id_token;
  bool operator==(const AuthTokenResponse&) const = default;
};

struct ClientLogInput {
  std::string level;
  std::string category;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> url;
  std::optional<Json> meta;  // any JSON value, held unchanged (null reads as absent)
  std::optional<std::uint64_t> timestamp;
  bool operator==(const ClientLogInput&) const = default;
};

// Key of fit_mode: "fitMode" ("contain" or "cover"; absent means "contain").
struct ThumbnailOptions {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> fit_mode;
  bool operator==(const ThumbnailOptions&) const = default;
};

struct WriteMetadataArgs {
  std::string input_path;
  std::string output_path;
  TagMap metadata;
  bool operator==(const WriteMetadataArgs&) const = default;
};

struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};

// The failure text of a token reply that does not read:
// "[PARSE] Parse token response failed: " + the reading error (with its position).
std::string token_response_parse_error(const std::string& reading_error);

}  // namespace nolu::ipc
