#include "shell/updater/updater.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "facility_call.h"
#include "ipc/json.h"
#include "minisign_key.h"
#include "shell/gtk/facilities.h"
#include "shell/updater/install.h"
#include "shell/updater/release.h"
#include "support/paced_http_server.h"

namespace nolu::shell::updater {
namespace {

using nlohmann::json;
using testing::ThrowawayKey;

// A libsoup server on 127.0.0.1 (kernel-chosen port) on its own thread and main context,
// answering each path with a fixed status and body.
class TestUpdateServer {
 public:
  // Returns once the server listens: run hands back the port through the promise, and waiting for
  // it also makes context_ and loop_, set before it on the other thread, visible here. The promise
  // may be a local for the same reason.
  TestUpdateServer() {
    std::promise<guint> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    port_ = port.get();
  }
  ~TestUpdateServer() {
    // Hands the quit to the server's own context, so that its thread leaves the loop; the join
    // then waits until run has released the loop and the context.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // May be called while the server runs, and a later call for the same path replaces the answer.
  // Tests use this to change the release between checks.
  void route(const std::string& path, guint status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // A path that was never asked for counts as 0, because the map makes the entry on lookup.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  struct Answer {
    // The answer for a path without a route.
    guint status = 404;
    std::string body;
  };

  void run(std::promise<guint>& ready) {
    context_ = g_main_context_new();
    // Makes this context the thread's default before the server exists, since libsoup attaches its
    // sources to the thread's default context. Without it the loop below would not serve them.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    // A null path registers the handler for every path, so unknown ones reach it and get a 404.
    soup_server_add_handler(server, nullptr, &TestUpdateServer::handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the kernel choose a free one, so test runs side by side do not collide.
    soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    GSList* uris = soup_server_get_uris(server);
    // Set only after listening has begun, as the constructor goes on at once with this port; a
    // server without an address reports 0.
    ready.set_value(uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<TestUpdateServer*>(data);
    // Copied out under the lock, so a route changed meanwhile cannot alter an answer that is being
    // sent.
    Answer answer;
    {
      std::lock_guard lock(self->mutex_);
      ++self->hits_[path];
      if (auto it = self->routes_.find(path); it != self->routes_.end()) answer = it->second;
    }
    soup_server_message_set_status(msg, answer.status, nullptr);
    // SOUP_MEMORY_COPY is needed because the body belongs to a local that is gone before libsoup
    // has sent it.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint port_ = 0;
  std::thread thread_;
  // Guards routes_ and hits_, which the test's thread and the server's thread both use.
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
  std::map<std::string, int> hits_;
};

const std::string kLatest = "/api/app/latest";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(program) << "old program";
    ::chmod(program.c_str(), 0755);
    if (::getuid() == 0) {
      ASSERT_EQ(::chown(program.c_str(), kStandInUser, kStandInUser), 0);
    }
    std::ofstream(package_file) << "new program 0.1.8";
    package = ThrowawayKey::bytes_of(package_file);
  }

  // Complete settings for the installed version 0.1.7; tests change single fields of the copy they
  // get. The key is a parameter so that a test can leave it out, break it or use another one.
  UpdaterSettings settings(std::string pubkey) const {
    UpdaterSettings s;
    s.endpoint = server.url(kLatest);
    s.pubkey = std::move(pubkey);
    s.current_version = "0.1.7";
    s.program = program;
    s.download_folder = downloads;
    s.install_rules.user = installing_user();
    return s;
  }

  // The names in the download folder (none when it was never made).
  std::vector<std::string> download_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // Uses the forms that report through ec, so a missing folder gives an empty list and not an
    // exception, and a failing step ends the loop.
    for (std::filesystem::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }

  // Root never replaces the program (it owns the system's copy): when the tests run as root,
  // a stand-in user owns the program and installs it.
  static constexpr std::uint32_t kStandInUser = 65534;
  static std::uint32_t installing_user() { return ::getuid() == 0 ? kStandInUser : ::getuid(); }

  // The release answer naming the package at `url` (by default this server's) with `signature`.
  json release(const std::string& version, const std::string& signature, std::string url = "") const {
    if (url.empty()) url = server.url("/pkg/nolu");
    return {{"version", version},
            {"notes", "Faster thumbnails"},
            {"pub_date", "2026-12-01T08:00:00Z"},
            {"mandatory", true},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }

  // Routes the release and the package together. A release that names another address leaves the
  // package route unused.
  void serve(const json& answer, const std::string& package_body) {
    server.route(kLatest, 200, ipc::write_json(answer));
    server.route("/pkg/nolu", 200, package_body);
  }

  std::string program_text() const {
    auto bytes = ThrowawayKey::bytes_of(program);
    return {bytes.begin(), bytes.end()};
  }

  TestUpdateServer server;
  testing::TempDir dir;
  // program and package_file are built from dir, and downloads from cache, so the folders have to
  // be declared before them.
  std::filesystem::path program = dir / "nolu";
  std::filesystem::path package_file = dir / "package";
  testing::TempDir cache;
  // Made by the first download.
  std::filesystem::path downloads = cache / "updates";
  std::vector<std::uint8_t> package;
  ThrowawayKey key;
};

TEST_F(UpdaterTest, CheckAnswersTheNewerReleaseWithAHandle) {
  // The signature was not made with the test key and the package is empty, yet the check succeeds:
  // signatures are judged only when a package is installed.
  serve(release("v0.1.8", "c2ln"), "");
  Updater updater(settings(key.public_key_base64()));
  auto answer = updater.check();
  ASSERT_TRUE(answer.ok()) << answer.error();
  json update = json::parse(*answer);
  EXPECT_EQ(update["rid"], 1);
  EXPECT_EQ(update["currentVersion"], "0.1.7");
  // The v in front of the offered version is gone in the answer.
  EXPECT_EQ(update["version"], "0.1.8");
  EXPECT_EQ(update["date"], "2026-12-01T08:00:00Z");
  EXPECT_EQ(update["body"], "Faster thumbnails");
  // The server's whole answer is passed on, so fields the updater does not use itself still reach
  // the page.
  EXPECT_EQ(update["rawJson"]["mandatory"], true);
  EXPECT_EQ(json::parse(*updater.check())["rid"], 2);  // every check makes its own handle
}

TEST_F(UpdaterTest, CheckOutcomes) {
  struct Case {
    guint status;
    std::string body;
    std::string answer;  // "null", or the error text's beginning
  };
  const json bare = {{"version", "0.1.8"}};
  // No update means the same version, an older one, a pre-release of the installed one (0.1.7-rc.1
  // comes before 0.1.7) or status 204. The rest are errors, each with a text of its own, and a
  // newer version without a package for this platform is one of them.
  const std::vector<Case> cases = {
      {200, ipc::write_json(release("0.1.7", "c2ln")), "null"},
      {200, ipc::write_json(release("0.1.6", "c2ln")), "null"},
      {200, ipc::write_json(release("0.1.7-rc.1", "c2ln")), "null"},
      {204, "", "null"},
      {500, "{}", "the update server answered with status 500"},
      {404, "", "the update server answered with status 404"},
      {200, "<html>", "the update server's answer is not JSON"},
      {200, "{\"notes\":\"x\"}", "the update server's answer has no `version`"},
      {200, "{\"version\":\"soon\"}", "the update server's `version` is not a version: soon"},
      {200, ipc::write_json(bare), "the update server offers no package for linux-x86_64"},
  };
  Updater updater(settings(key.public_key_base64()));
  for (const auto& c : cases) {
    server.route(kLatest, c.status, c.body);
    auto answer = updater.check();
    if (c.answer == "null") {
      ASSERT_TRUE(answer.ok()) << c.body << ": " << answer.error();
      EXPECT_EQ(*answer, "null") << c.body;
    } else {
      ASSERT_FALSE(answer.ok()) << c.body;
      // Finding the text at position 0 tests for a prefix, so details after it may differ.
      EXPECT_EQ(answer.error().rfind(c.answer, 0), 0u) << answer.error();
    }
  }
}

TEST_F(UpdaterTest, WithoutAnEndpointNothingIsAsked) {
  int asked = 0;
  UpdaterSettings unconfigured = settings(key.public_key_base64());
  unconfigured.endpoint.clear();
  // Replaces the HTTP call by one that counts and fails, so a request would show both in the count
  // and in the answer.
  Updater updater(unconfigured, [&asked](const std::string&, const HttpGetOptions&) -> Result<HttpAnswer> {
    ++asked;
    return err(std::string("asked"));
  });
  EXPECT_EQ(*updater.check(), "null");
  EXPECT_EQ(asked, 0);
}

TEST(UpdateAddress, HttpsOrLoopbackHttpOnly) {
  for (const char* url :
       {"https://update.example/api/app/latest", "http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]:9/x"})
    EXPECT_TRUE(check_update_address(url).ok()) << url;
  for (const char* url : {"http://update.example/api/app/latest", "http://127.0.0.2/x", "ftp://update.example/x",
                          "file:///tmp/x", "https://user@update.example/x", "latest"})
    EXPECT_FALSE(check_update_address(url).ok()) << url;
  // The request function applies the rule itself, so a caller that skipped the address check is
  // refused too.
  EXPECT_FALSE(http_get("http://update.example/x", {}).ok());
}

TEST_F(UpdaterTest, InstallsASignedPackageWithProgress) {
  // The version is part of the signed comment, which the updater compares with the offered one
  // before it installs.
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  Updater updater(settings(key.public_key_base64()));
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  std::vector<json> events;
  auto installed =
      updater.download_and_install(rid, [&events](const std::string& e) { events.push_back(json::parse(e)); });
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(program_text(), "new program 0.1.8");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The new file has the old program's mode, without which it could not be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_GE(events.size(), 3u);
  // The package text is 17 bytes long, so Started announces 17, and the single Progress after it
  // reports the same 17 in one piece.
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events[1], json({{"event", "Progress"}, {"data", {{"chunkLength", package.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  // The folder held two files before, the program and the package, and must hold just these two
  // afterwards.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file is left";
  EXPECT_TRUE(download_names().empty()) << "the downloaded package is removed once installed";

  updater.close(rid);
  // A closed handle is forgotten, so the same number cannot start another install.
  EXPECT_EQ(updater.download_and_install(rid, {}).error(), "no update with the handle 1");
}

// The package goes to a file of its own as it arrives: in the download folder, made for the
// user alone, under a fresh name, 0600 whatever the umask, and gone once installed; what a
// run that ended mid-download left there is removed.
TEST_F(UpdaterTest, ThePackageIsWrittenToAPrivateFileAsItArrives) {
  // Makes the folder in advance with the ordinary mode, so the 0700 expected below also covers a
  // folder that was already there.
  std::filesystem::create_directories(downloads);
  const std::string leftover = "package-AbC123.part";
  std::ofstream(downloads / leftover) << "left by a run that ended mid-download";
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  Updater updater(settings(key.public_key_base64()));
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  std::vector<std::string> names;
  struct stat file {};
  struct stat folder {};
  // Clears the mask so that the 0600 and 0700 below must come from the updater itself. It is set
  // back right after the install, ahead of the assertions, since a failing ASSERT would leave the
  // test early.
  const mode_t mask = ::umask(0);
  auto installed = updater.download_and_install(rid, [&](const std::string& event) {
    // The file is looked at from inside the callback, the one moment when the download exists and
    // has not yet been moved or removed.
    if (json::parse(event)["event"] != "Progress") return;
    names = download_names();
    if (names.size() == 1) ::lstat((downloads / names[0]).c_str(), &file);
    ::lstat(downloads.c_str(), &folder);
  });
  ::umask(mask);
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_EQ(names.size(), 1u) << "the leftover is gone and the package is being written";
  EXPECT_NE(names[0], leftover);
  EXPECT_TRUE(names[0].starts_with("package-") && names[0].ends_with(".part")) << names[0];
  EXPECT_TRUE(S_ISREG(file.st_mode));
  // The mask 07777 takes in the set-id and sticky bits as well as the permissions.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  // One link means that no second name leads to the same file.
  EXPECT_EQ(file.st_nlink, 1u);
  EXPECT_EQ(file.st_uid, ::geteuid());
  EXPECT_EQ(static_cast<std::size_t>(file.st_size), package.size()) << "written before its progress is reported";
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(download_names().empty());
  EXPECT_EQ(program_text(), "new program 0.1.8");
}

// Both kinds of signature are checked from the downloaded file, a prehashed one read in
// pieces, a legacy one over the whole file mapped; the package spans several pieces, so a
// byte changed in a later one is caught, and what is installed is the whole file.
TEST_F(UpdaterTest, BothKindsOfSignatureAreCheckedFromTheFile) {
  std::string big(300'017, '\0');
  // The pattern repeats every 251 bytes, a length that does not divide a power of two, so pieces
  // swapped or read twice would change the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(package_file, std::ios::binary) << big;
  std::string tampered = big;
  // Flips a single bit about two thirds of the way in and keeps the length, so only the signature
  // can tell.
  tampered[200'000] ^= 1;
  for (bool legacy : {false, true}) {
    const std::string signature = key.sign(package_file, "version=0.1.8", legacy);
    // Read afresh in each round: in the second one the program already holds the package installed
    // by the first, not the old text.
    const std::string before = program_text();
    serve(release("0.1.8", signature), tampered);
    Updater refusing(settings(key.public_key_base64()));
    // Every Updater numbers its own handles, so the handle has to come from the same object that
    // installs.
    auto rid = json::parse(*refusing.check())["rid"].get<std::uint32_t>();
    EXPECT_EQ(refusing.download_and_install(rid, {}).error(),
              "the update package's signature does not verify: the package is refused")
        << legacy;
    EXPECT_EQ(program_text(), before) << legacy;
    EXPECT_TRUE(download_names().empty()) << legacy;

    serve(release("0.1.8", signature), big);
    Updater installing(settings(key.public_key_base64()));
    rid = json::parse(*installing.check())["rid"].get<std::uint32_t>();
    auto installed = installing.download_and_install(rid, {});
    ASSERT_TRUE(installed.ok()) << legacy << ": " << installed.error();
    // Compared inside EXPECT_TRUE so that a failure does not print 300 KB of bytes.
    EXPECT_TRUE(program_text() == big) << legacy;
    EXPECT_TRUE(download_names().empty()) << legacy;
  }
}

// A package download has an end whatever its server does. With limits a test can wait
// for (a second for anything up to the size limit), a server that drips, with or without
// a length, is left at that time, and one announcing more than the size limit is refused
// before its body; each fails with its reason, and neither file nor program is left changed.
TEST_F(UpdaterTest, APackageDownloadHasAnEnd) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string late =
      "the update package could not be downloaded: the download broke off: the update package did not arrive "
      "within 1 s, the longest a download of its size may take";
  const struct {
    const char* name;
    std::size_t pieces;  // 0: until the client leaves, with no length
    // A length the server claims in place of its real one; without a value it announces the length
    // of its pieces, if their number is fixed.
    std::optional<std::uint64_t> announced;
    std::string error;
  } cases[] = {
      {"drips with its length", 600, std::nullopt, late},
      {"drips without a length", 0, std::nullopt, late},
      {"announces too much", 600, kLimit + 1,
       "the update package could not be downloaded: the answer announces 1048577 bytes, more than the 1048576 "
       "taken"},
  };
  for (const auto& c : cases) {
    // One byte every 50 ms: 600 pieces take 600 x 50 ms = 30 s, far beyond the limit of 1 s.
    testing::PacedHttpServer drip(1, 50ms, c.pieces, c.announced);
    serve(release("0.1.8", key.sign(package_file, "version=0.1.8"), drip.url("/pkg/nolu")), "");
    UpdaterSettings limited = settings(key.public_key_base64());
    limited.max_package_bytes = kLimit;
    // The least time is 1 s and the rate 1 MiB a second. The size limit of 1 MiB therefore also
    // comes to 1 s, and both dripping servers end at the same time whether or not they announce a
    // length.
    limited.download_limits = {1s, kLimit};
    Updater updater(limited);
    const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
    std::vector<std::string> events;
    const auto started = std::chrono::steady_clock::now();
    auto installed = updater.download_and_install(
        rid, [&events](const std::string& e) { events.push_back(json::parse(e)["event"].get<std::string>()); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_LT(took, 30s) << c.name << ": the server would have gone on for 30 s or more";
    EXPECT_TRUE(download_names().empty()) << c.name;
    EXPECT_EQ(program_text(), "old program") << c.name;
    // A page that waits for Finished must not be told that a failed download is complete.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Finished"), 0) << c.name;
    // Started is reported after the announced length has been accepted, so a length of 1048577
    // against the limit of 1048576 gives no event at all.
    if (c.announced) EXPECT_TRUE(events.empty()) << c.name << ": nothing of the body is read";
    else EXPECT_EQ(events.front(), "Started") << c.name;
  }
}

// The check is bounded by a time limit; the package, which a slow link may take long to
// bring, by the rate it must keep instead.
TEST_F(UpdaterTest, TheCheckHasATimeLimitAndTheDownloadARate) {
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  std::vector<HttpGetOptions> asked;
  // Notes the options and passes the request on, so the real transfer still takes place.
  Updater updater(settings(key.public_key_base64()), [&asked](const std::string& url, const HttpGetOptions& options) {
    asked.push_back(options);
    return http_get(url, options);
  });
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  auto installed = updater.download_and_install(rid, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  // One request for the check and one for the package, in this order, which the indexes below rely
  // on.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].time_limit, std::chrono::seconds(30));
  // Zero stands for no fixed time limit.
  EXPECT_EQ(asked[1].time_limit, std::chrono::milliseconds(0));
  EXPECT_GE(asked[1].min_bytes_per_second, 1024u);
  // The package's own bounds: written to its file as it comes, and its whole time watched.
  EXPECT_FALSE(asked[0].body_sink || asked[0].keep_going);
  // body_sink takes the bytes as they arrive and keep_going is asked whether to continue; the
  // small answer to the check needs neither.
  EXPECT_TRUE(asked[1].body_sink && asked[1].keep_going);
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramUntouched) {
  ThrowawayKey other;
  struct Case {
    std::string name;
    std::string pubkey;
    std::string served;  // the package bytes the server sends
    std::string error;
  };
  const std::string good(package.begin(), package.end());
  const std::vector<Case> cases = {
      {"tampered", key.public_key_base64(), good + "!",
       "the update package's signature does not verify: the package is refused"},
      {"wrong key", other.public_key_base64(), good, "the update package was signed with another key"},
      {"no key", "", good, "the update-signing public key is not configured: every update package is refused"},
      {"bad key", "AAAA", good, "the update-signing public key is malformed: every update package is refused"},
  };
  for (const auto& c : cases) {
    // Signed with the fixture's key each time. The wrong-key case differs only in the key the
    // updater is given, which is why its error speaks of another key and not of a failed
    // signature.
    serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), c.served);
    Updater updater(settings(c.pubkey));
    const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
    EXPECT_EQ(updater.download_and_install(rid, {}).error(), c.error) << c.name;
    EXPECT_EQ(program_text(), "old program") << c.name;
    EXPECT_TRUE(download_names().empty()) << c.name;
  }
  // Of the four cases only the tampered package and the wrong key fetch anything. A missing or
  // malformed key is noticed before the download.
  EXPECT_EQ(server.hits("/pkg/nolu"), 2) << "without a usable key nothing is downloaded";
}

// A signed package is only installed as the release its signature names: an older signed
// package offered under a newer version (a replay) is refused after the download.
TEST_F(UpdaterTest, ThePackageMustBeSignedAsTheOfferedNewerVersion) {
  const std::string good(package.begin(), package.end());
  // The comments name an older version, the installed one, none at all, two at once, and 0.1.80,
  // which begins with the offered 0.1.8 and would pass a comparison by prefix. The signature
  // itself is good in each case.
  const std::pair<std::string, std::string> cases[] = {
      {"version=0.1.6", "the update package is signed as version 0.1.6, not the offered 0.1.8: the package is refused"},
      {"version=0.1.7", "the update package is signed as version 0.1.7, not the offered 0.1.8: the package is refused"},
      {"test release", "the update package's signature does not name exactly one version: the package is refused"},
      {"version=0.1.8 version=0.1.6",
       "the update package's signature does not name exactly one version: the package is refused"},
      {"version=0.1.80",
       "the update package is signed as version 0.1.80, not the offered 0.1.8: the package is refused"},
  };
  for (const auto& [comment, error] : cases) {
    // The bytes and the key stay the same throughout; only the signed comment changes.
    serve(release("0.1.8", key.sign(package_file, comment)), good);
    Updater updater(settings(key.public_key_base64()));
    const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
    auto installed = updater.download_and_install(rid, {});
    ASSERT_FALSE(installed.ok()) << comment;
    EXPECT_EQ(installed.error(), error) << comment;
    EXPECT_EQ(program_text(), "old program") << comment;
  }
  // Other fields may stand beside the version, and a "v" in front is the same version.
  serve(release("v0.1.8", key.sign(package_file, "timestamp:1765000000\tversion=v0.1.8")), good);
  Updater updater(settings(key.public_key_base64()));
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  auto installed = updater.download_and_install(rid, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(program_text(), "new program 0.1.8");
}

TEST(SignedRelease, AnOfferNotNewerThanTheInstalledVersionIsRefused) {
  EXPECT_TRUE(check_signed_release("version=0.1.8", "0.1.8", "0.1.7").ok());
  // Equal, newer, and equal but for the build part: 0.1.8+build.2 ranks the same as 0.1.8, so the
  // offer is not newer.
  for (const char* installed : {"0.1.8", "0.1.9", "0.1.8+build.2"})
    EXPECT_EQ(check_signed_release("version=0.1.8", "0.1.8", installed).error(),
              "the offered version 0.1.8 is not newer than the installed " + std::string(installed) +
                  ": the package is refused");
}

TEST_F(UpdaterTest, OnlyAPortableInstallIsReplaced) {
  // Root may write anywhere, so the program is given to another user; others lose the folder.
  if (::getuid() == 0) {
    // The owner becomes 65533 while the install rules still name 65534, so the program belongs to
    // someone other than the installing user.
    ASSERT_EQ(::chown(program.c_str(), kStandInUser - 1, kStandInUser - 1), 0);
  } else {
    ::chmod(dir.path().c_str(), 0555);
  }
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  Updater updater(settings(key.public_key_base64()));
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  auto installed = updater.download_and_install(rid, {});
  ::chmod(dir.path().c_str(), 0755);
  // The folder's mode was set back just before this line, so that a failing assertion cannot leave
  // a folder whose files cannot be removed.
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "this copy of nolu (" + program.string() +
                                   ") is not a portable install that this user can replace; update it the way it was "
                                   "installed (for example with the system's package manager)");
  EXPECT_EQ(program_text(), "old program");
  // Whether the program can be replaced is settled before the download, so no package is fetched
  // in vain.
  EXPECT_EQ(server.hits("/pkg/nolu"), 0);
}

// Run as root, or on a file root owns, or on one under a package prefix, the updater
// leaves the program alone: root passes every ownership and access check, so a package's
// /usr/bin/nolu would otherwise count as portable.
TEST_F(UpdaterTest, ASystemInstallIsLeftAloneEvenAsRoot) {
  const std::string refusal = "this copy of nolu (" + program.string() +
                              ") is not a portable install that this user can replace; update it the way it was "
                              "installed (for example with the system's package manager)";
  const InstallRules system = InstallRules::of_this_process();
  // The control case: with the ordinary user and the real prefixes this program passes, so the
  // refusals below come from the one thing each case changes.
  EXPECT_TRUE(check_portable_install(program, {installing_user(), system.package_prefixes}).ok());
  const struct {
    const char* what;
    InstallRules rules;
  } cases[] = {
      {"running as root", {0, system.package_prefixes}},
      {"under a package prefix", {installing_user(), {dir.path()}}},
  };
  for (const auto& c : cases) {
    auto checked = check_portable_install(program, c.rules);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), refusal) << c.what;
  }
  // A prefix is a whole folder name: /usr does not hold /usr2.
  EXPECT_TRUE(check_portable_install(program, {installing_user(), {dir.path().string() + "2"}}).ok());
  // A file root owns, whoever asks.
  const std::filesystem::path system_program = "/usr/bin/env";
  // The list of prefixes is empty here, so the refusal cannot come from the path and rests on who
  // owns the file.
  for (std::uint32_t user : {0u, installing_user()}) {
    EXPECT_FALSE(check_portable_install(system_program, {user, {}}).ok()) << user;
  }
  if (::getuid() == 0) {
    // Here the user asking and the owner are the same, which would satisfy a plain ownership
    // check, but the user is root.
    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
    EXPECT_FALSE(check_portable_install(program, {0, {}}).ok());
  }

  // The whole road: as root, nothing is downloaded and the program stays.
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  UpdaterSettings as_root = settings(key.public_key_base64());
  // Only the user in the rules is changed, so the refusal is the same whichever user runs the
  // tests.
  as_root.install_rules.user = 0;
  Updater updater(as_root);
  const auto rid = json::parse(*updater.check())["rid"].get<std::uint32_t>();
  auto installed = updater.download_and_install(rid, {});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), refusal);
  EXPECT_EQ(program_text(), "old program");
  EXPECT_EQ(server.hits("/pkg/nolu"), 0);
}

TEST_F(UpdaterTest, ThePageReachesTheUpdaterThroughTheFacilities) {
  serve(release("0.1.8", key.sign(package_file, "version=0.1.8")), std::string(package.begin(), package.end()));
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, json>> blocks;
  gtk::BlockingFacilities blocking;
  blocking.updater = std::make_shared<Updater>(settings(key.public_key_base64()));
  // Stands in for the channel to the page: the bytes of each block are read back as JSON and kept
  // with their channel number. The lock is there because the install does not run on the test's
  // thread.
  blocking.send_channel = [&](std::uint32_t id, std::vector<std::uint8_t> bytes) -> Status {
    std::lock_guard lock(mutex);
    blocks.emplace_back(id, json::parse(std::string(bytes.begin(), bytes.end())));
    return {};
  };
  const AppConfig config = make_app_config();
  gtk::Facilities facilities{config, {"/usr/bin/nolu"}, std::make_shared<WindowScopes>(), nullptr, blocking};
  auto call = [&facilities](std::string_view key, const json& args) {
    return testing::call_and_wait(facilities, key, args);
  };

  auto update = call("plugin:updater|check", json::object());
  ASSERT_TRUE(update.ok()) << update.error();
  const json rid = json::parse(*update)["rid"];
  // The page names its channel as text, and the number behind the colon is the id that every block
  // is sent with.
  EXPECT_EQ(*call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}), "null");
  EXPECT_EQ(program_text(), "new program 0.1.8");
  {
    // Taken again for reading, in a block of its own so that it is released before the next calls.
    std::lock_guard lock(mutex);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks.front().first, 7u);
    EXPECT_EQ(blocks.front().second["event"], "Started");
    EXPECT_EQ(blocks.back().second, json({{"event", "Finished"}}));
  }
  // Closing goes through the general resource call and not through the updater's own name, yet it
  // has to reach the updater's handle, as the next call shows.
  EXPECT_EQ(*call("plugin:resources|close", {{"rid", rid}}), "null");
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}).error(), "no update with the handle 1");
  EXPECT_EQ(call("plugin:updater|download_and_install", json::object()).error(),
            "invalid args `rid` for command: a resource id is required");
}

TEST(Versions, SemanticOrder) {
  EXPECT_EQ(compare_versions("0.1.8", "0.1.7"), 1);
  EXPECT_EQ(compare_versions("0.1.7", "0.1.7+build.5"), 0);
  // The parts are compared as numbers; as text, 10 would come before 9.
  EXPECT_EQ(compare_versions("0.1.10", "0.1.9"), 1);
  EXPECT_EQ(compare_versions("1.0.0-rc.1", "1.0.0"), -1);
  // Numeric pre-release parts are compared as numbers too, so 2 comes before 10.
  EXPECT_EQ(compare_versions("1.0.0-alpha.2", "1.0.0-alpha.10"), -1);
  // When the shared parts are equal, the longer pre-release ranks higher.
  EXPECT_EQ(compare_versions("1.0.0-alpha", "1.0.0-alpha.1"), -1);
  // A part with letters ranks above a purely numeric one.
  EXPECT_EQ(compare_versions("1.0.0-alpha.beta", "1.0.0-alpha.1"), 1);
  // A missing part, a leading zero, an empty pre-release, an empty part, letters and an empty text
  // are no versions. The result is then empty, which callers must tell apart from the 0 for equal
  // versions.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1..0", "x.y.z", ""})
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

}  // namespace
}  // namespace nolu::shell::updater
