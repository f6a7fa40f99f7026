#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/channels.h"
#include "shell/gtk/facilities.h"
#include "shell/gtk/shell_core.h"
#include "support/test_env.h"

namespace nolu::shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FakeHost : public FacilityHost {
 public:
  std::vector<std::string> picks;
  std::vector<std::string> opened;
  bool confirm_answer = true;
  void open_dialog(const OpenDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    last_open = request;
    done(picks);
  }
  void save_dialog(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    done(picks.empty() ? std::nullopt : std::optional<std::string>(picks.front()));
  }
  void message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    last_message = request;
    done(confirm_answer);
  }
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  Status reveal(const std::vector<std::string>& paths) override {
    opened.insert(opened.end(), paths.begin(), paths.end());
    return {};
  }
  void restart() override {}
  OpenDialogRequest last_open;
  MessageDialogRequest last_message;
};

class FacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "Videos");
    std::ofstream(home.path() / "Videos" / "clip.mp4") << "12345";
    fs::create_directories(outside.path() / "folder");
    std::ofstream(outside.path() / "folder" / "song.mp3") << "x";
    WindowScopes::init_defaults(*scopes);
  }
  // The answer of a call that completes at once: the value, or the error text.
  Result<json> call(std::string_view key, const json& args) {
    std::optional<Result<std::string>> answer;
    bool handled = facilities.call(key, args, [&](Result<std::string> r) { answer = std::move(r); });
    if (!handled) return err("unhandled");
    if (!answer) return err("no answer");
    if (!answer->ok()) return err(answer->error());
    return json::parse(answer->value());
  }

  testing::TempHome home;
  testing::TempDir outside;
  std::shared_ptr<WindowScopes> scopes = std::make_shared<WindowScopes>();
  FakeHost host;
  Facilities facilities{app_config(), {"/usr/bin/nolu", "nolu://auth/callback?code=abc"}, scopes, &host};
};

TEST_F(FacilitiesTest, AppAndDeepLinkReads) {
  EXPECT_EQ(*call("plugin:app|version", json::object()), "0.1.7");
  EXPECT_EQ(*call("plugin:app|name", json::object()), "nolu");
  EXPECT_EQ(*call("plugin:app|identifier", json::object()), "com.nolu");
  EXPECT_EQ(*call("plugin:deep-link|get_current", json::object()), json::array({"nolu://auth/callback?code=abc"}));
  Facilities plain{app_config(), {"/usr/bin/nolu"}, scopes, &host};
  auto none = plain.call_now("plugin:deep-link|get_current", json::object());
  ASSERT_TRUE(none && none->ok());
  EXPECT_TRUE(none->value().is_null());
}

TEST_F(FacilitiesTest, ReadDirAndStatInsideHome) {
  auto listing = call("plugin:fs|read_dir", {{"path", (home.path() / "Videos").string()}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0]["name"], "clip.mp4");
  EXPECT_EQ((*listing)[0]["isFile"], true);
  EXPECT_EQ((*listing)[0]["isDirectory"], false);
  auto info = call("plugin:fs|stat", {{"path", "file://" + (home.path() / "Videos" / "clip.mp4").string()}});
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ((*info)["size"], 5);
  EXPECT_EQ((*info)["isFile"], true);
}

TEST_F(FacilitiesTest, OutsideTheScopeIsForbiddenUntilPicked) {
  std::string folder = (outside.path() / "folder").string();
  auto refused = call("plugin:fs|read_dir", {{"path", folder}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "forbidden path: " + folder);
  EXPECT_EQ(call("plugin:fs|stat", {{"path", home.path().string() + "/../x"}}).error(),
            "forbidden path: " + home.path().string() + "/../x");

  host.picks = {folder};
  auto picked = call("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", false}}}});
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(*picked, folder);
  EXPECT_TRUE(host.last_open.directory);
  EXPECT_TRUE(call("plugin:fs|read_dir", {{"path", folder}}).ok());
  EXPECT_TRUE(call("plugin:fs|stat", {{"path", folder + "/song.mp3"}}).ok());
  EXPECT_TRUE(scopes->asset.allows(folder + "/song.mp3"));
}

TEST_F(FacilitiesTest, OpenDialogAnswers) {
  host.picks = {};
  EXPECT_TRUE(call("plugin:dialog|open", {{"options", {{"multiple", true}}}})->is_null());
  host.picks = {"/a/1.mp4", "/a/2.mp4"};
  auto many = call("plugin:dialog|open",
                   {{"options", {{"multiple", true}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4"}}}}}}}});
  EXPECT_EQ(*many, json::array({"/a/1.mp4", "/a/2.mp4"}));
  ASSERT_EQ(host.last_open.filters.size(), 1u);
  EXPECT_EQ(host.last_open.filters[0].extensions, std::vector<std::string>{"mp4"});
}

TEST_F(FacilitiesTest, MessageAndConfirm) {
  host.confirm_answer = false;
  EXPECT_EQ(*call("plugin:dialog|confirm", {{"message", "Delete?"}}), false);
  EXPECT_EQ(host.last_message.message, "Delete?");
  EXPECT_TRUE(host.last_message.confirm);
  EXPECT_EQ(host.last_message.title, "nolu");
  EXPECT_TRUE(call("plugin:dialog|message", {{"message", "Done"}, {"kind", "info"}})->is_null());
  EXPECT_FALSE(host.last_message.confirm);
}

TEST_F(FacilitiesTest, OpenerScopeAndReveal) {
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.org/"}}).ok());
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "Not allowed to open url file:///etc/passwd");
  std::string clip = (home.path() / "Videos" / "clip.mp4").string();
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {clip}}}).ok());
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.org/", clip}));
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/no/such/file"}}}).ok());
}

TEST_F(FacilitiesTest, ResolveDirectory) {
  auto downloads = call("plugin:path|resolve_directory", {{"directory", 7}});
  ASSERT_TRUE(downloads.ok()) << downloads.error();
  EXPECT_EQ(fs::path(downloads->get<std::string>()).filename(), "Downloads");
  EXPECT_EQ(*call("plugin:path|resolve_directory", {{"directory", 21}}), home.path().string());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 10}}).error(), "unknown path");
  EXPECT_FALSE(call("plugin:path|resolve_directory", json::object()).ok());
}

TEST_F(FacilitiesTest, EventsLogAndUnknownKeys) {
  EXPECT_EQ(*call("plugin:event|listen", {{"event", "media_task_event"}, {"handler", 4}}), 4);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 4}})->is_null());
  EXPECT_TRUE(call("plugin:log|log", {{"level", 5}, {"message", "page error"}})->is_null());
  // Granted, but served by a facility that comes later: the caller answers "not found".
  EXPECT_EQ(call("plugin:updater|check", json::object()).error(), "unhandled");
}

TEST(WindowBridge, ChannelArguments) {
  EXPECT_EQ(channel_id_from_argument(json("__CHANNEL__:7")), 7u);
  EXPECT_FALSE(channel_id_from_argument(json("__CHANNEL__:")));
  EXPECT_FALSE(channel_id_from_argument(json("__CHANNEL__:7x")));
  EXPECT_FALSE(channel_id_from_argument(json(7)));
  auto ids = channel_ids_in({{"path", "/a"}, {"chunkChannel", "__CHANNEL__:3"}, {"nested", {{"c", "__CHANNEL__:9"}}}});
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 9}));
}

TEST(WindowBridge, Base64RoundTrip) {
  for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, {0}, {0, 255}, {1, 2, 3}, {250, 251, 252, 253}}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode({'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(base64_encode({'M', 'a'}), "TWE=");
  EXPECT_FALSE(base64_decode("TW!u"));
}

TEST(WindowBridge, Origins) {
  EXPECT_EQ(origin_of_uri("nolu-app://localhost/index.html"), "nolu-app://localhost");
  EXPECT_EQ(origin_of_uri("http://127.0.0.1:5173/#/tasks"), "http://127.0.0.1:5173");
  EXPECT_EQ(origin_of_uri("about:blank"), "");
  EXPECT_TRUE(is_loopback_http("http://localhost:5173/"));
  EXPECT_TRUE(is_loopback_http("http://127.0.0.1"));
  EXPECT_TRUE(is_loopback_http("http://[::1]:8080/x"));
  EXPECT_FALSE(is_loopback_http("http://localhost.evil.example/"));
  EXPECT_FALSE(is_loopback_http("http://127.0.0.1.evil.example/"));
  EXPECT_FALSE(is_loopback_http("https://example.org/"));
  EXPECT_FALSE(is_loopback_http("file:///x"));
}

}  // namespace
}  // namespace nolu::shell::gtk
