/*
 * Drives the window's facilities by string key and JSON arguments, as the page would, and checks
 * the JSON or error text that comes back. A fake host takes the place of the desktop's dialogs and
 * openers, while files and directories are real ones in temporary folders. The scopes object is
 * shared between the fixture and the facilities, so a test can see how a pick widens what later
 * reads may touch. Drops are followed from a URI list through to the event a headless page
 * receives. The remaining tests call the bridge's plain functions directly: argument parsing,
 * channel ids, base64 and origins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "ipc/json.h"
#include "shell/gtk/bridge.h"
#include "shell/base64.h"
#include "shell/gtk/channels.h"
#include "shell/gtk/drag_drop.h"
#include "shell/gtk/facilities.h"
#include "shell/gtk/shell_core.h"
#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// A Latin-1 file name: not UTF-8, so a listing gives the page U+FFFD in place of the byte,
// and a pick or a drop gives it the path as a "file://" URL that keeps the byte.
const std::string kLatin1Name = "caf\xe9.mp3";
// The three bytes EF BF BD are U+FFFD in UTF-8, so the single byte E9 grows to three while the
// rest of the name stays as it was.
const std::string kLatin1NameOnThePage = "caf\xef\xbf\xbd.mp3";
const std::string kLatin1NameInAUrl = "caf%E9.mp3";
// Compared as the whole error text, so the facilities that refuse such a path must agree on this
// exact wording.
const std::string kNulRefusal = "invalid path: a path cannot hold a NUL character";

// Answers a dialog inside the call that opens it, which is what lets the fixture's call() return a
// result without an event loop. It also records what it was asked, so tests can check the request
// as well as the answer. Setting hold_open is the one way to leave a dialog pending.
class FakeHost : public FacilityHost {
 public:
  // What the next open dialog answers, and an empty list plays a cancelled dialog. A save dialog
  // uses only the first entry.
  std::vector<std::string> picks;
  // Opened URLs and revealed paths go into one list in call order, so a single comparison shows
  // both what reached the host and that nothing else did.
  std::vector<std::string> opened;
  bool confirm_answer = true;
  // When set, the open dialog stays open (as a user who has not answered yet) until held_open runs.
  bool hold_open = false;
  std::function<void(std::vector<std::string>)> held_open;
  // Counts open and message dialogs. The save dialog does not add to it.
  int dialogs_shown = 0;
  void open_dialog(const OpenDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    last_open = request;
    // Counted before the hold check, so a dialog that is still waiting is included.
    ++dialogs_shown;
    if (hold_open) {
      held_open = std::move(done);
      return;
    }
    // The picks go through unfiltered, even those with a NUL or a non-UTF-8 byte, so sorting them
    // out is left to the facilities under test.
    done(picks);
  }
  void save_dialog(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    // No value stands for a cancelled save, which differs from an empty path.
    done(picks.empty() ? std::nullopt : std::optional<std::string>(picks.front()));
  }
  void message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    last_message = request;
    ++dialogs_shown;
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

// Prepares two trees: a home that the default scopes cover, and an outside folder that stays
// forbidden until a pick grants it. Tests depend on that split, so a file added to one tree does
// not behave like a file in the other.
class FacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "Videos");
    std::ofstream(home.path() / "Videos" / "clip.mp4") << "12345";
    fs::create_directories(outside.path() / "folder");
    std::ofstream(outside.path() / "folder" / "song.mp3") << "x";
    // The facilities were already constructed with this scopes object when SetUp runs, so the
    // defaults have to be filled into the same object rather than into a new one.
    WindowScopes::init_defaults(*scopes);
  }
  // The answer of a call that completes at once: the value, or the error text.
  Result<json> call(std::string_view key, const json& args) {
    // Stays empty until the callback runs, which keeps three failures apart: a key nobody handles,
    // a call that has not answered yet, and an answer that is an error.
    std::optional<Result<std::string>> answer;
    // The callback writes to a local by reference, so this helper suits only calls that answer
    // before they return. A dialog held open must be requested through facilities.call with a
    // variable that outlives it.
    bool handled = facilities.call(key, args, [&](Result<std::string> r) { answer = std::move(r); });
    if (!handled) return err("unhandled");
    if (!answer) return err("no answer");
    if (!answer->ok()) return err(answer->error());
    // Facilities answer with JSON text, so it is parsed here and a test compares values rather
    // than spelling.
    return json::parse(answer->value());
  }

  testing::TempHome home;
  testing::TempDir outside;
  std::shared_ptr<WindowScopes> scopes = std::make_shared<WindowScopes>();
  FakeHost host;
  const AppConfig config = make_app_config();  // the facilities keep a reference to it
  // Members are constructed in declaration order, so config, scopes and host must stay above this
  // one, which takes them in its initializer.
  Facilities facilities{config, {"/usr/bin/nolu", "nolu://auth/callback?code=abc"}, scopes, &host};
};

TEST_F(FacilitiesTest, AppAndDeepLinkReads) {
  EXPECT_EQ(*call("plugin:app|version", json::object()), "0.1.7");
  EXPECT_EQ(*call("plugin:app|name", json::object()), "nolu");
  EXPECT_EQ(*call("plugin:app|identifier", json::object()), "com.nolu");
  EXPECT_EQ(*call("plugin:deep-link|get_current", json::object()), json::array({"nolu://auth/callback?code=abc"}));
  // Without a link among the launch arguments the answer is null, not an empty array. The call_now
  // form hands back its answer directly instead of through a callback.
  Facilities plain{config, {"/usr/bin/nolu"}, scopes, &host};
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

// The page cannot name such a file, so it must be able to tell it apart and list it as not
// added: a listing marks its entry, a pick answers a URL that still names it exactly.
TEST_F(FacilitiesTest, NamesThatAreNotUtf8ReachThePageAsFilesItCannotName) {
  fs::create_directories(home.path() / "Music");
  std::ofstream(home.path() / "Music" / kLatin1Name) << "x";
  std::ofstream(home.path() / "Music" / "plain.mp3") << "x";
  auto listing = call("plugin:fs|read_dir", {{"path", (home.path() / "Music").string()}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->size(), 2u);
  // Entries are matched by name because directory order is not fixed. Only the name that lost a
  // byte carries a "fileUrl".
  for (const json& entry : *listing) {
    const bool latin1 = entry["name"] == kLatin1NameOnThePage;
    EXPECT_TRUE(latin1 || entry["name"] == "plain.mp3") << entry.dump();
    if (latin1) EXPECT_EQ(entry["fileUrl"], "file://" + (home.path() / "Music").string() + "/" + kLatin1NameInAUrl);
    else EXPECT_FALSE(entry.contains("fileUrl")) << entry.dump();
  }

  const std::string folder = (outside.path() / "folder").string();
  const std::string latin1 = folder + "/" + kLatin1Name;
  const std::string plain = folder + "/song.mp3";
  std::ofstream(latin1) << "x";
  host.picks = {latin1};
  auto picked = call("plugin:dialog|open", json::object());
  ASSERT_TRUE(picked.ok()) << picked.error();
  // Without "multiple" the answer is a bare string, not an array of one.
  EXPECT_EQ(*picked, "file://" + folder + "/" + kLatin1NameInAUrl);
  // The grant is made for the real bytes on disk, not for the URL text given to the page.
  EXPECT_TRUE(scopes->asset.allows(latin1));
  host.picks = {plain, latin1};
  auto many = call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  ASSERT_TRUE(many.ok()) << many.error();
  // The form is chosen per path: the UTF-8 name stays a plain path and only its neighbour becomes
  // a URL.
  EXPECT_EQ(*many, json::array({plain, "file://" + folder + "/" + kLatin1NameInAUrl}));
  // The URL reads back to the file's own bytes.
  auto info = call("plugin:fs|stat", {{"path", (*many)[1]}});
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ((*info)["isFile"], true);
  host.picks = {latin1};
  auto saved = call("plugin:dialog|save", json::object());
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Saving answers differently from opening: the path comes back with U+FFFD in it, not as a URL.
  EXPECT_EQ(*saved, folder + "/" + kLatin1NameOnThePage);
}

// The system's calls read a path up to its first NUL: such a path would be checked as one
// file and answered as another, so every facility refuses it.
TEST_F(FacilitiesTest, PathsHoldingANulAreRefused) {
  const std::string clip = (home.path() / "Videos" / "clip.mp4").string();
  // The s suffix makes a std::string that keeps the embedded NUL. A plain literal would end there,
  // and the test would send only the ordinary clip path.
  const std::string escape = clip + "\0/../../etc/passwd"s;
  // Here the NUL appears only once %00 is decoded, so a check on the raw URL text would miss it.
  const std::string url = "file://" + clip + "%00/../../etc/passwd";
  const struct {
    const char* key;
    json args;
  } cases[] = {
      {"plugin:fs|stat", {{"path", escape}}},
      {"plugin:fs|stat", {{"path", url}}},
      {"plugin:fs|read_dir", {{"path", (home.path() / "Videos").string() + "\0/x"s}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {escape}}}},
      {"plugin:opener|reveal_item_in_dir", {{"path", url}}},
      {"plugin:path|resolve_directory", {{"directory", 21}, {"path", "a\0b"s}}},
      {"plugin:dialog|open", {{"options", {{"defaultPath", escape}}}}},
      {"plugin:dialog|save", {{"options", {{"defaultPath", url}}}}},
  };
  for (const auto& c : cases) {
    auto answer = call(c.key, c.args);
    ASSERT_FALSE(answer.ok()) << c.key << " " << c.args << " answered " << *answer;
    EXPECT_EQ(answer.error(), kNulRefusal) << c.key << " " << c.args;
  }
  // The refused reveals must stop before the host is asked, not merely report an error afterwards.
  EXPECT_TRUE(host.opened.empty());
}

// A NUL in a path the page sends is an error, but in a path the dialog returns it only drops that
// entry, and the other picks are still answered.
TEST_F(FacilitiesTest, PickedPathsHoldingANulAreLeftOut) {
  const std::string folder = (outside.path() / "folder").string();
  host.picks = {folder + "\0/../../x"s, folder + "/song.mp3"};
  auto picked = call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(*picked, json::array({folder + "/song.mp3"}));
  // Read up to its NUL, the first pick would be the folder itself. This shows that no grant was
  // made for that shortened path.
  EXPECT_FALSE(scopes->fs.allows(folder));
  // When the only pick is dropped nothing is left, and the page gets null just as for a cancelled
  // dialog.
  host.picks = {folder + "\0"s};
  EXPECT_TRUE(call("plugin:dialog|open", json::object())->is_null());
  EXPECT_TRUE(call("plugin:dialog|save", json::object())->is_null());
  EXPECT_FALSE(scopes->fs.allows(folder));
}

TEST_F(FacilitiesTest, OutsideTheScopeIsForbiddenUntilPicked) {
  std::string folder = (outside.path() / "folder").string();
  auto refused = call("plugin:fs|read_dir", {{"path", folder}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "forbidden path: " + folder);
  // The text begins with the home path, yet ".." leads out of it, so a bare prefix test would
  // wrongly let it through. The error repeats the path as it was sent.
  EXPECT_EQ(call("plugin:fs|stat", {{"path", home.path().string() + "/../x"}}).error(),
            "forbidden path: " + home.path().string() + "/../x");

  host.picks = {folder};
  // Picking a directory grants its contents too. Even with "recursive" false, the folder can be
  // listed and song.mp3 directly inside it can be read.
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
  // A cancelled multiple pick is null, not an empty array.
  EXPECT_TRUE(call("plugin:dialog|open", {{"options", {{"multiple", true}}}})->is_null());
  host.picks = {"/a/1.mp4", "/a/2.mp4"};
  auto many = call("plugin:dialog|open",
                   {{"options", {{"multiple", true}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4"}}}}}}}});
  EXPECT_EQ(*many, json::array({"/a/1.mp4", "/a/2.mp4"}));
  ASSERT_EQ(host.last_open.filters.size(), 1u);
  EXPECT_EQ(host.last_open.filters[0].extensions, std::vector<std::string>{"mp4"});
}

TEST_F(FacilitiesTest, ADialogStillOpenRefusesASecondRequest) {
  host.hold_open = true;
  std::optional<Result<std::string>> first;
  // Called directly, not through call(), because this callback runs much later and writes to
  // first, which lives as long as the test.
  ASSERT_TRUE(facilities.call("plugin:dialog|open", {{"options", {{"directory", true}}}},
                              [&](Result<std::string> r) { first = std::move(r); }));
  ASSERT_TRUE(host.held_open);
  EXPECT_FALSE(first.has_value());
  for (const char* key :
       {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|confirm", "plugin:dialog|message"}) {
    // The four kinds share one slot, so an open dialog blocks a save, confirm or message as well
    // as another open.
    auto second = call(key, {{"message", "Delete?"}});
    ASSERT_FALSE(second.ok()) << key;
    EXPECT_EQ(second.error(), "another dialog is still open: answer it first") << key;
  }
  // Still one, so the refused open, confirm and message requests never reached the host.
  EXPECT_EQ(host.dialogs_shown, 1);

  host.hold_open = false;
  // The callback is taken out of the host before it runs, so the host no longer holds an answered
  // dialog.
  auto answer = std::exchange(host.held_open, nullptr);
  answer({home.path().string()});
  ASSERT_TRUE(first.has_value() && first->ok());
  EXPECT_EQ(json::parse(first->value()), json(home.path().string()));
  // Answered: the next request opens its own dialog.
  host.picks = {"/a/1.mp4"};
  EXPECT_EQ(*call("plugin:dialog|open", json::object()), json("/a/1.mp4"));
  EXPECT_EQ(host.dialogs_shown, 2);
}

TEST_F(FacilitiesTest, MessageAndConfirm) {
  host.confirm_answer = false;
  EXPECT_EQ(*call("plugin:dialog|confirm", {{"message", "Delete?"}}), false);
  EXPECT_EQ(host.last_message.message, "Delete?");
  EXPECT_TRUE(host.last_message.confirm);
  // No title was sent, so this is the default.
  EXPECT_EQ(host.last_message.title, "nolu");
  // A message answers null whichever way the host replied, here false. Only a confirm passes the
  // boolean on.
  EXPECT_TRUE(call("plugin:dialog|message", {{"message", "Done"}, {"kind", "info"}})->is_null());
  EXPECT_FALSE(host.last_message.confirm);
}

TEST_F(FacilitiesTest, OpenerScopeAndReveal) {
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.org/"}}).ok());
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "Not allowed to open url file:///etc/passwd");
  std::string clip = (home.path() / "Videos" / "clip.mp4").string();
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {clip}}}).ok());
  // The refused file URL is missing from the list, so it was turned down before the host was
  // asked.
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.org/", clip}));
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/no/such/file"}}}).ok());
}

TEST_F(FacilitiesTest, ResolveDirectory) {
  auto downloads = call("plugin:path|resolve_directory", {{"directory", 7}});
  ASSERT_TRUE(downloads.ok()) << downloads.error();
  EXPECT_EQ(fs::path(downloads->get<std::string>()).filename(), "Downloads");
  EXPECT_EQ(*call("plugin:path|resolve_directory", {{"directory", 21}}), home.path().string());
  // An unassigned number is an error, and so is a missing "directory". Neither falls back to some
  // default folder.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 10}}).error(), "unknown path");
  EXPECT_FALSE(call("plugin:path|resolve_directory", json::object()).ok());
}

TEST_F(FacilitiesTest, EventsLogAndUnknownKeys) {
  // The handler number comes back as the event id, the same value that unlisten takes as
  // "eventId".
  EXPECT_EQ(*call("plugin:event|listen", {{"event", "media_task_event"}, {"handler", 4}}), 4);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 4}})->is_null());
  EXPECT_TRUE(call("plugin:log|log", {{"level", 5}, {"message", "page error"}})->is_null());
  // Granted, but served by a facility that comes later: the caller answers "not found".
  EXPECT_EQ(call("plugin:updater|check", json::object()).error(), "unhandled");
}

// The console forwards names of the user's files: one forwarded message is one record.
TEST_F(FacilitiesTest, AForwardedMessageCannotForgeALogLine) {
  testing::TempDir logs;
  log::Options options;
  options.log_dir = logs.path();
  options.to_stdout = false;
  ASSERT_TRUE(log::init(options).ok());
  // Shaped like the start of a log record, so an unescaped line break before it would make it look
  // like a real one.
  const std::string forged = "[2026-12-15][00:00:00][nolu_lib][ERROR] forged";
  EXPECT_TRUE(call("plugin:log|log", {{"level", 3}, {"message", "picked a.mp4\n" + forged + "\r\nb"}})->is_null());
  const fs::path file = log::current_file();
  // Logging is shut down before the file is read, and the path is fetched while logging is still
  // running.
  log::shutdown();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  // The breaks survive as visible text: a newline becomes backslash n, and a carriage return with
  // newline becomes backslash r, backslash n.
  EXPECT_NE(lines[0].find("picked a.mp4\\n" + forged + "\\r\\nb"), std::string::npos) << lines[0];
}

// A drop's payload, from the drag's URI list to the event the page receives.
TEST_F(FacilitiesTest, DroppedNamesThatAreNotUtf8ReachThePageAsFilesItCannotName) {
  const fs::path folder = outside.path() / "folder";
  const std::string latin1 = (folder / kLatin1Name).string();
  std::ofstream(latin1) << "x";
  // GLib percent-encodes the E9 byte, as a drag source would, and g_autofree releases the string
  // at the end of the test.
  g_autofree char* uri = g_filename_to_uri(latin1.c_str(), nullptr, nullptr);
  ASSERT_TRUE(uri);
  std::string folder_uri = "file://" + folder.string();
  std::string nul_uri = "file://" + folder.string() + "%00/../x";
  std::string web_uri = "https://example.org/a.mp4";
  // The array holds bare pointers into the strings above, which must outlive it, and a null
  // pointer ends the list.
  char* uris[] = {uri, folder_uri.data(), nul_uri.data(), web_uri.data(), nullptr};
  std::vector<std::string> paths = dragged_paths(uris);
  // The URI with %00 and the web address are left out. The rest keep their order, as raw bytes
  // rather than URLs.
  EXPECT_EQ(paths, (std::vector<std::string>{latin1, folder.string()}));

  auto page = HeadlessShell::create();
  // Starts without the default scopes, so the grants checked at the end can only come from the
  // drop.
  WindowScopes dropped;
  deliver_drop(*page, dropped, paths, {12, 34});
  auto events = page->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "nolu://drag-drop");
  auto payload = ipc::parse_json_text(events[0].payload_json);
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ((*payload)["paths"], json::array({"file://" + folder.string() + "/" + kLatin1NameInAUrl, folder.string()}));
  EXPECT_EQ((*payload)["position"], json({{"x", 12}, {"y", 34}}));
  EXPECT_TRUE(dropped.asset.allows(latin1));
  // Dropping a folder also grants the files in it, although song.mp3 was not dropped itself.
  EXPECT_TRUE(dropped.fs.allows(folder / "song.mp3"));
}

// The window reads a call's argument text as `nolu-dev invoke` does.
TEST(WindowBridge, ArgumentsReadAsTheDeveloperRunnerReadsThem) {
  // Two hundred nested arrays are valid JSON by grammar, so the refusal of this case comes from
  // its depth.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // A case without a value must be refused. An empty error there means the text is checked only
  // against the reference reader, not pinned.
  const struct {
    std::string text;
    std::optional<json> value;
    std::string error;
  } cases[] = {
      {"", json::object(), ""},
      {R"({"limit":1,"limit":2})", json{{"limit", 2}}, ""},
      {R"({"offset":-0})", json{{"offset", -0.0}}, ""},
      {R"({"limit":18446744073709551615})", json{{"limit", 18446744073709551615ull}}, ""},
      {"[1]", json::array({1}), ""},
      {R"({"limit":1,"limit":2,})", std::nullopt, "invalid JSON arguments: trailing comma at line 1 column 22"},
      {R"({"path":"\udc00"})", std::nullopt, ""},
      {"{\"a\":" + deep + "}", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto read = read_call_arguments(c.text);
    // Empty text counts as no arguments. The reference reader gets "{}" in its place, so both
    // sides read the same thing.
    auto reference = ipc::parse_command_args(c.text.empty() ? "{}" : c.text);
    ASSERT_EQ(read.ok(), reference.ok()) << c.text;
    if (c.value) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.value) << c.text;
      // Values alone are not enough, because the JSON library treats 0 and -0.0 as equal. The
      // written text shows whether the number kept its kind and sign.
      EXPECT_EQ(ipc::write_json(*read), ipc::write_json(*reference)) << c.text;
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), "invalid JSON arguments: " + reference.error()) << c.text;
    if (!c.error.empty()) {
      // In the pinned case column 22 is the closing brace: the comma before it sits at column 21,
      // and the error is reported where the next key should start.
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // "-0" is a float to the strict reader, so an integer argument refuses it as invoke does.
  EXPECT_TRUE(read_call_arguments(R"({"offset":-0})")->at("offset").is_number_float());
}

TEST(WindowBridge, ChannelArguments) {
  // The prefix must be followed by a whole decimal number. No digits, trailing text or a bare JSON
  // number gives no id.
  EXPECT_EQ(channel_id_from_argument(json("__CHANNEL__:7")), 7u);
  EXPECT_FALSE(channel_id_from_argument(json("__CHANNEL__:")));
  EXPECT_FALSE(channel_id_from_argument(json("__CHANNEL__:7x")));
  EXPECT_FALSE(channel_id_from_argument(json(7)));
  // The search goes into nested objects. The library keeps keys sorted, so "chunkChannel" is met
  // before "nested" and 3 comes before 9.
  auto ids = channel_ids_in({{"path", "/a"}, {"chunkChannel", "__CHANNEL__:3"}, {"nested", {{"c", "__CHANNEL__:9"}}}});
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 9}));
}

TEST(WindowBridge, Base64RoundTrip) {
  // Lengths from zero to four bytes cover the three possible endings: no padding, one "=" and two.
  for (std::vector<std::uint8_t> bytes :
       {std::vector<std::uint8_t>{}, {0}, {0, 255}, {1, 2, 3}, {250, 251, 252, 253}}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode({'M', 'a', 'n'}), "TWFu");
  // Two bytes are 16 bits: three groups of six, the last filled up with zero bits to give E, then
  // one "=".
  EXPECT_EQ(base64_encode({'M', 'a'}), "TWE=");
  // Only whole, padded standard base64 is a payload: a short or unpadded tail, a character
  // outside the alphabet, or text after the padding is refused.
  for (const char* bad : {"TW!u", "T", "TW", "TWE", "TWE==", "TWE=x", "TWFu=", "TW-_", "TWFu\n", "=", "===="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  EXPECT_EQ(base64_decode("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  // Empty text is a valid payload of no bytes, which is not the same as a refusal.
  EXPECT_EQ(base64_decode(""), std::vector<std::uint8_t>{});
  // 100003 is 3 times 33334 plus 1, so the long text ends in two "=". The values i * 7 wrap at 256
  // and, as 7 is odd, run through every byte value.
  std::vector<std::uint8_t> long_bytes(100'003);
  for (std::size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(base64_decode(base64_encode(long_bytes)), long_bytes);
}

TEST(WindowBridge, Origins) {
  EXPECT_EQ(origin_of_uri("nolu-app://localhost/index.html"), "nolu-app://localhost");
  // The port belongs to the origin, while the path and fragment are cut off.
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
