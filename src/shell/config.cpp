#include "shell/config.h"

#include "shell/origin.h"

// The remote services are build settings. An empty address means the service is not
// configured: the updater never asks, and the page says the service is not set up.
#ifndef NOLU_UPDATE_ENDPOINT
#define NOLU_UPDATE_ENDPOINT ""
#endif
#ifndef NOLU_ACCOUNT_BASE_URL
#define NOLU_ACCOUNT_BASE_URL ""
#endif
#ifndef NOLU_VERSION
#error "NOLU_VERSION comes from the build (cmake/Version.cmake)"
#endif
#ifndef NOLU_ANALYTICS_URL
#define NOLU_ANALYTICS_URL ""
#endif

namespace {

// The project's update-signing public key: the base64 of minisign's two-line key file.
// Release packages are signed with its secret key, which is kept outside the repository by
// whoever signs releases.
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjJFRTY0MDE5ODExRjVFClJXUmVINEVaUU9ZdUMwZFJtTjZONDBvSFgwb3R0Rl"
    "JaMENpUVZGWVlsU3gvTWlBWjh5dlM2RzIxCg==";

}  // namespace

namespace nolu::shell {

AppConfig make_app_config() {
  AppConfig config;
  config.version = NOLU_VERSION;
  config.updater_endpoints = {NOLU_UPDATE_ENDPOINT};
  config.updater_pubkey = kUpdaterPublicKey;
  config.account_base_url = NOLU_ACCOUNT_BASE_URL;
  config.analytics_url = NOLU_ANALYTICS_URL;
  return config;
}

std::optional<std::string> http_origin_of(std::string_view url) {
  auto origin = parse_origin(url);
  if (!origin.ok() || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
  return origin->text();
}

std::string content_security_policy(const AppConfig& config, const std::string& media_origin) {
  std::string remote;
  auto add = [&remote](std::string_view url) {
    if (auto origin = http_origin_of(url)) remote += " " + *origin;
  };
  add(config.account_base_url);
  for (const auto& endpoint : config.updater_endpoints) add(endpoint);
  add(config.analytics_url);
  const std::string asset = std::string(kAssetScheme) + ":";
  return "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'self'; "
         "connect-src 'self' " +
         asset + remote +
         "; "
         "img-src 'self' " +
         asset +
         " data: blob:; "
         "media-src 'self' " +
         asset + " blob:" + (media_origin.empty() ? "" : " " + media_origin) +
         "; "
         "font-src 'self' data:; style-src 'self' 'unsafe-inline'";
}

std::optional<std::string> launch_deep_link(const std::vector<std::string>& args, const AppConfig& config) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string scheme = url_scheme(args[i]);
    if (scheme.empty()) continue;
    for (const auto& wanted : config.deep_link_schemes)
      if (scheme == wanted && args[i].size() > scheme.size() + 1) return args[i];
  }
  return std::nullopt;
}

}  // namespace nolu::shell
