/*
 * Serves reads, writes and removals of a fixed list of keys from the desktop keyring or, once that
 * has failed, from a map in memory. Each public call of SecureStore checks the key, takes the
 * mutex and then tries the backend. A backend error drops the backend for good, and the same call
 * carries on with the map. Values already in the keyring are not copied over, so after the switch
 * a get finds only what was set since.
 */
#include "shell/secure_store.h"

#include <libsecret/secret.h>

#include <algorithm>

#include "base/log.h"
#include "shell/log_targets.h"

namespace nolu::shell {
namespace {

const SecretSchema* nolu_schema() {
  // libsecret reads the attribute list up to the entry with a null name, so that entry must stay
  // last.
  static const SecretSchema schema = {
      "com.nolu.SecureStore",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

std::string error_text(const GError* error) { return error && error->message ? error->message : "unknown error"; }

class KeyringBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> lookup(const std::string& key) override {
    g_autoptr(GError) error = nullptr;
    gchar* value = secret_password_lookup_sync(nolu_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    // A null value means either a failure or no matching item. Only the error tells them apart,
    // and reporting a missing item as an error would make SecureStore give up the keyring.
    if (error) return err(error_text(error));
    if (!value) return std::optional<std::string>();
    std::string kept(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(kept));
  }

  Status store(const std::string& key, const std::string& value) override {
    g_autoptr(GError) error = nullptr;
    const std::string label = "nolu " + key;
    // libsecret replaces an item with the same attributes, so storing a key again updates it; the
    // label is only for display.
    if (!secret_password_store_sync(nolu_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                    &error, "key", key.c_str(), nullptr))
      return err(error_text(error));
    return {};
  }

  Status clear(const std::string& key) override {
    g_autoptr(GError) error = nullptr;
    secret_password_clear_sync(nolu_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    // The call also returns false when nothing matched, so only the error counts and removing an
    // absent key succeeds.
    if (error) return err(error_text(error));
    return {};
  }
};

Status check_key(std::string_view key) {
  if (is_protected_key(key)) return {};
  return err("the key " + std::string(key) + " is not kept in protected storage");
}

}  // namespace

bool is_protected_key(std::string_view key) {
  return std::find(kProtectedKeys.begin(), kProtectedKeys.end(), key) != kProtectedKeys.end();
}

std::unique_ptr<SecretBackend> make_keyring_backend() { return std::make_unique<KeyringBackend>(); }

SecureStore::SecureStore(std::unique_ptr<SecretBackend> keyring) : keyring_(std::move(keyring)) {}

void SecureStore::lose_keyring(const std::string& why) {
  log::warn(kSecureStoreLogTarget, "no keyring answered ({}); sign-in values are kept in memory until the program ends",
            why);
  // The caller must hold mutex_. With the pointer null, later calls skip the keyring branch, which
  // is why the warning appears once.
  keyring_.reset();
}

Result<std::optional<std::string>> SecureStore::get(std::string_view key) {
  NOLU_TRY(check_key(key));
  std::lock_guard lock(mutex_);
  if (keyring_) {
    auto value = keyring_->lookup(std::string(key));
    // An empty optional is also a success, so a key the keyring lacks is answered here without a
    // look at memory_.
    if (value.ok()) return value;
    lose_keyring(value.error());
  }
  auto it = memory_.find(key);
  if (it == memory_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status SecureStore::set(std::string_view key, const std::string& value) {
  NOLU_TRY(check_key(key));
  std::lock_guard lock(mutex_);
  if (keyring_) {
    auto stored = keyring_->store(std::string(key), value);
    if (stored.ok()) return stored;
    lose_keyring(stored.error());
  }
  memory_.insert_or_assign(std::string(key), value);
  return {};
}

Status SecureStore::remove(std::string_view key) {
  NOLU_TRY(check_key(key));
  std::lock_guard lock(mutex_);
  if (keyring_) {
    auto cleared = keyring_->clear(std::string(key));
    if (cleared.ok()) return cleared;
    lose_keyring(cleared.error());
  }
  if (auto it = memory_.find(key); it != memory_.end()) memory_.erase(it);
  return {};
}

}  // namespace nolu::shell
