/*
 * Tests the protected store of sign-in values at two levels: directly on SecureStore, and through
 * the facilities that answer the page's calls. Both run over an in-memory keyring whose map and
 * on/off switch belong to the fixture, so a test can read what was really stored or make the
 * keyring fail. The direct tests cover round trips, refused keys and the fallback when no keyring
 * answers. The facility tests cover the JSON form of answers and the texts of errors.
 */
#include "shell/secure_store.h"

#include <gtest/gtest.h>

#include "facility_call.h"
#include "shell/gtk/facilities.h"

namespace nolu::shell {
namespace {

using nlohmann::json;

// The keyring of the tests: values in a map, or, once `answering` is off, no keyring at all.
class MemoryKeyring final : public SecretBackend {
 public:
  // Borrows both pointers, so the map and the switch have to outlive the store that owns this
  // backend.
  explicit MemoryKeyring(std::map<std::string, std::string>* values, bool* answering)
      : values_(values), answering_(answering) {}
  // A missing key is a success holding nullopt; an error means that the keyring itself does not
  // answer.
  Result<std::optional<std::string>> lookup(const std::string& key) override {
    if (!*answering_) return err(std::string("no secret service"));
    auto it = values_->find(key);
    return it == values_->end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status store(const std::string& key, const std::string& value) override {
    if (!*answering_) return err(std::string("no secret service"));
    (*values_)[key] = value;
    return {};
  }
  // Erasing a key that is not there succeeds too.
  Status clear(const std::string& key) override {
    if (!*answering_) return err(std::string("no secret service"));
    values_->erase(key);
    return {};
  }

 private:
  std::map<std::string, std::string>* values_;
  bool* answering_;
};

class SecureStoreTest : public ::testing::Test {
 protected:
  // Declared before store, which keeps the addresses of keyring and answering; members are
  // destroyed in reverse order, so the store goes first.
  std::map<std::string, std::string> keyring;
  bool answering = true;
  SecureStore store{std::make_unique<MemoryKeyring>(&keyring, &answering)};
};

TEST_F(SecureStoreTest, EverySignInValueRoundTripsThroughTheKeyring) {
  for (std::string_view key : kProtectedKeys) {
    // Each value holds its own key, so two keys sharing one slot would be noticed.
    const std::string value = "value of " + std::string(key);
    ASSERT_TRUE(store.set(key, value).ok()) << key;
    EXPECT_EQ(keyring[std::string(key)], value);
    EXPECT_EQ(*store.get(key), value);
    ASSERT_TRUE(store.remove(key).ok());
    EXPECT_EQ(*store.get(key), std::nullopt);
    EXPECT_EQ(keyring.count(std::string(key)), 0u);
  }
  EXPECT_TRUE(store.remove("auth:desktop:id_token").ok()) << "deleting a missing value is no failure";
}

TEST_F(SecureStoreTest, OtherKeysAreRefused) {
  // Near misses of accepted keys: an unknown name, another prefix, a trailing space, other letter
  // case, the empty key and the bare prefix. A match has to be exact.
  for (const char* key : {"auth:desktop:other", "settings:outputPath", "auth:desktop:access_token ",
                          "AUTH:DESKTOP:ACCESS_TOKEN", "", "auth:desktop:"}) {
    const std::string refusal = "the key " + std::string(key) + " is not kept in protected storage";
    EXPECT_EQ(store.set(key, "x").error(), refusal);
    EXPECT_EQ(store.get(key).error(), refusal);
    EXPECT_EQ(store.remove(key).error(), refusal);
  }
  // A refused set must not have reached the backend before its error was returned.
  EXPECT_TRUE(keyring.empty());
}

TEST_F(SecureStoreTest, WithoutAKeyringValuesLastForTheRun) {
  answering = false;
  // The set succeeds although the keyring refuses: the value is kept by the store itself.
  ASSERT_TRUE(store.set("auth:desktop:access_token", "token-1").ok());
  EXPECT_EQ(*store.get("auth:desktop:access_token"), "token-1");
  answering = true;  // a keyring that comes back later is not used in this run
  ASSERT_TRUE(store.set("auth:desktop:oauth:state", "abc").ok());
  EXPECT_TRUE(keyring.empty());
  ASSERT_TRUE(store.remove("auth:desktop:access_token").ok());
  EXPECT_EQ(*store.get("auth:desktop:access_token"), std::nullopt);
  EXPECT_EQ(*store.get("auth:desktop:oauth:state"), "abc");
}

// The page's calls, through the facilities, answered from the blocking pool.
class SecureStoreFacilityTest : public SecureStoreTest {
 protected:
  Result<std::string> call(std::string_view key, const json& args) {
    return testing::call_and_wait(facilities, key, args);
  }
  const AppConfig config = make_app_config();
  // Built from an empty shared_ptr and a raw pointer, this one counts no references and deletes
  // nothing, so the fixture's store is not freed twice.
  std::shared_ptr<SecureStore> shared{std::shared_ptr<SecureStore>(), &store};  // owned by the fixture
  gtk::Facilities facilities{config,
                             {"/usr/bin/nolu"},
                             std::make_shared<WindowScopes>(),
                             nullptr,
                             gtk::BlockingFacilities{nullptr, shared, {}}};
};

TEST_F(SecureStoreFacilityTest, AnswersAsThePageReadsThem) {
  EXPECT_EQ(*call("plugin:secure-store|get", {{"key", "auth:desktop:refresh_token"}}), "null");
  EXPECT_EQ(*call("plugin:secure-store|set", {{"key", "auth:desktop:refresh_token"}, {"value", "r\"1"}}), "null");
  // Answers are JSON text: the stored r"1 comes back in quotes with its inner quote escaped, while
  // the null above stands for no value.
  EXPECT_EQ(*call("plugin:secure-store|get", {{"key", "auth:desktop:refresh_token"}}), "\"r\\\"1\"");
  EXPECT_EQ(*call("plugin:secure-store|delete", {{"key", "auth:desktop:refresh_token"}}), "null");
  EXPECT_EQ(*call("plugin:secure-store|get", {{"key", "auth:desktop:refresh_token"}}), "null");

  EXPECT_EQ(call("plugin:secure-store|get", {{"key", "theme"}}).error(),
            "the key theme is not kept in protected storage");
  // The key is accepted here, so the missing value is what fails.
  EXPECT_EQ(call("plugin:secure-store|set", {{"key", "auth:desktop:id_token"}}).error(),
            "invalid args `value` for command: a text is required");
  EXPECT_EQ(call("plugin:secure-store|get", json::object()).error(),
            "invalid args `key` for command: a text is required");
}

}  // namespace
}  // namespace nolu::shell
