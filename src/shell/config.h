// The packaged configuration: the program's identity, window "main", where the page comes
// from, what the page may load and fetch, and the settings of the updater and deep-link
// facilities. Everything is fixed at build time; nothing is read from a file at run time.
//
// The configuration reaches the window through the application context
// (shell/generated_context.h); make_app_config() builds a fresh copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::shell {

// The page's origin. The scheme never changes between versions: the page's local storage
// belongs to this origin, so a new scheme would lose every stored preference.
inline constexpr std::string_view kPageScheme = "nolu-app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "nolu-app://localhost";
// Local files for the page (thumbnails, web-playback copies, picked and dropped files):
// "nolu-asset://localhost/" + the percent-encoded absolute path.
inline constexpr std::string_view kAssetScheme = "nolu-asset";
inline constexpr std::string_view kAssetOrigin = "nolu-asset://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string title = "nolu";
  std::string url = "index.html";
  int width = 980;
  int height = 600;
  int min_width = 980;
  int min_height = 600;
  bool devtools = true;
  bool resizable = true;
  bool drag_drop_enabled = true;
};

struct AppConfig {
  std::string product_name = "nolu";
  std::string version;  // the project's one version (project() in CMakeLists.txt)
  std::string identifier = "com.nolu";
  WindowConfig main_window;
  // The self-updater's settings (read by the updater facility).
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> deep_link_schemes = {"nolu"};
  // Remote services the page talks to; the content security policy admits only these.
  std::string account_base_url;
  std::string analytics_url;
};

AppConfig make_app_config();

// The origin of an absolute http(s) address ("https://a.example:8443"), read as every
// origin of the shell is (shell/origin.h), or nothing when `url` is not one.
std::optional<std::string> http_origin_of(std::string_view url);

// The policy sent with every packed page: scripts only from the page's own origin, no
// plugins, and fetches only to the page, the asset scheme and the configured services.
// `media_origin` (the loopback media server's "http://127.0.0.1:PORT") joins media-src.
std::string content_security_policy(const AppConfig& config, const std::string& media_origin = "");

// The deep link the program was started with: the first argument after the program path
// that is a URL of a configured scheme ("nolu://auth/callback?code=..."). Other
// arguments, and URLs of other schemes, are ignored.
std::optional<std::string> launch_deep_link(const std::vector<std::string>& args, const AppConfig& config);

}  // namespace nolu::shell
