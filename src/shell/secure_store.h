// Protected storage for the six sign-in values the page keeps under "auth:desktop:" keys
// (`plugin:secure-store|get`, `|set`, `|delete`): the tokens, the expiry and the pending
// sign-in's state and PKCE verifier. Any other key is refused, so the page cannot use the
// keyring as general storage.
//
// Values go to the user's keyring (the Secret Service, through libsecret). When no keyring
// answers, the store says so once in the log and keeps the values in memory for the rest
// of the run; nothing is then written anywhere. Keys and values never reach the log.
//
// Threads: every call may block on D-Bus: call from a pool thread, never the GTK thread.
// Calls are serialised, so a set is seen by every later get.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::shell {

inline constexpr std::array<std::string_view, 6> kProtectedKeys = {
    "auth:desktop:oauth:state",   "auth:desktop:oauth:pkce_verifier", "auth:desktop:access_token",
    "auth:desktop:refresh_token", "auth:desktop:expires_at",          "auth:desktop:id_token",
};

bool is_protected_key(std::string_view key);

// Where values are kept for longer than the run. Failures mean "no keyring answered".
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Result<std::optional<std::string>> lookup(const std::string& key) = 0;
  virtual Status store(const std::string& key, const std::string& value) = 0;
  virtual Status clear(const std::string& key) = 0;
};

// The user's keyring through libsecret (attribute "key" of the schema "com.nolu.SecureStore").
std::unique_ptr<SecretBackend> make_keyring_backend();

class SecureStore {
 public:
  explicit SecureStore(std::unique_ptr<SecretBackend> keyring);

  // The kept value, or nothing.
  Result<std::optional<std::string>> get(std::string_view key);
  Status set(std::string_view key, const std::string& value);
  Status remove(std::string_view key);

 private:
  // Switches to the in-memory values for the rest of the run.
  void lose_keyring(const std::string& why);

  std::mutex mutex_;                        // guards keyring_ and memory_, held across a keyring call
  std::unique_ptr<SecretBackend> keyring_;  // null once it failed
  std::map<std::string, std::string, std::less<>> memory_;
};

}  // namespace nolu::shell
