// The setup step's own steps, the context thread, facilities and fatal errors.
#include <pthread.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/context.h"
#include "app/facilities.h"
#include "app/fatal.h"
#include "app/setup.h"
#include "app/storage_startup.h"
#include "base/log.h"
#include "shell/config.h"
#include "shell/headless_shell.h"
#include "shell/permissions.h"
#include "shell/remote_frontend.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {
namespace fs = std::filesystem;

// Sends the log to a file of a temporary folder for the test's life.
class LogCapture {
 public:
  LogCapture() {
    log::Options options;
    options.log_dir = dir_.path();
    options.to_stdout = false;
    EXPECT_TRUE(log::init(options).ok());
  }
  // The destructor's body runs before the members are destroyed, so the log is shut down while its
  // folder still exists.
  ~LogCapture() { log::shutdown(); }
  // Reads the file anew on each call, so a test can look at the log while it is still open.
  std::string text() const {
    std::ifstream in(dir_ / "nolu.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool has(std::string_view line) const { return text().find(line) != std::string::npos; }

 private:
  testing::TempDir dir_;
};

// One row of the table below. Entries of logged and not_logged are searched as parts of the log
// text, while window_calls must match exactly and in order.
struct RemoteCase {
  // No value removes the variable, whereas an empty string sets it to nothing. The two are
  // separate cases: only the first logs that the local frontend is used.
  std::optional<std::string> value;  // unset when empty
  std::vector<std::string> logged;
  std::vector<std::string> not_logged;
  std::vector<std::string> window_calls;
};

TEST(SetupRemoteFrontend, VariableCases) {
  const std::string local = "Using local frontend (devUrl or bundled files)";
  const std::vector<RemoteCase> cases = {
      {std::nullopt, {local}, {"Loading remote URL"}, {}},
      {"", {}, {local, "Loading remote URL", "Invalid remote URL", "not allowed"}, {}},
      {"not a url", {"Loading remote URL: not a url", "Invalid remote URL format: not a url"}, {local}, {}},
      {"http://", {"Invalid remote URL format: http://"}, {}, {}},
      {"http://localhost:99999/", {"Invalid remote URL format: http://localhost:99999/"}, {}, {}},
      {"https://example.com/",
       {"Loading remote URL: https://example.com/", "Remote URL not allowed: https://example.com/"},
       {"Invalid remote URL format"},
       {}},
      {"http://localhost.example.com:5173/", {"Remote URL not allowed: http://localhost.example.com:5173/"}, {}, {}},
      {"http://localhost@example.com/", {"Remote URL not allowed: http://localhost@example.com/"}, {}, {}},
      {"file:///etc/passwd", {"Remote URL not allowed: file:///etc/passwd"}, {}, {}},
      {"http://localhost:5173/",
       {"Loading remote URL: http://localhost:5173/"},
       {"not allowed"},
       {"main:navigate:http://localhost:5173/"}},
      {"http://127.0.0.1:1420", {}, {"not allowed"}, {"main:navigate:http://127.0.0.1:1420"}},
      {"https://[::1]:8443/app", {}, {"not allowed"}, {"main:navigate:https://[::1]:8443/app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // A new log for each case, so that a line left by an earlier row can neither satisfy nor spoil
    // this one.
    LogCapture log;
    testing::ScopedEnv env;
    if (c.value) env.set(shell::kRemoteFrontendVariable, *c.value);
    else env.unset(shell::kRemoteFrontendVariable);
    auto app = shell::HeadlessShell::create();
    apply_remote_frontend(*app, true);
    for (const auto& line : c.logged) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    for (const auto& line : c.not_logged) EXPECT_FALSE(log.has(line)) << line << "\n" << log.text();
    EXPECT_EQ(app->window_calls(), c.window_calls);
  }
}

// The shipped program never hands window "main" to whatever serves the loopback port:
// another local user could.
TEST(SetupRemoteFrontend, IgnoredOutsideDevelopmentBuilds) {
  for (std::optional<std::string> value :
       {std::optional<std::string>{"http://localhost:5173/"}, std::optional<std::string>{"not a url"},
        std::optional<std::string>{""}, std::optional<std::string>{}}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    LogCapture log;
    testing::ScopedEnv env;
    if (value) env.set(shell::kRemoteFrontendVariable, *value);
    else env.unset(shell::kRemoteFrontendVariable);
    auto app = shell::HeadlessShell::create();
    apply_remote_frontend(*app, false);
    EXPECT_TRUE(app->window_calls().empty());
    const std::string text = log.text();
    const std::size_t warned = text.find(kRemoteFrontendIgnored);
    // The warning depends on whether the variable is set, not on what it holds, so the empty
    // string warns as well.
    EXPECT_EQ(warned != std::string::npos, value.has_value()) << text;
    if (warned != std::string::npos) {
      // The second search begins one character after the first hit, so it finds only a repeat of
      // the warning.
      EXPECT_EQ(text.find(kRemoteFrontendIgnored, warned + 1), std::string::npos) << "one line only\n" << text;
      EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    }
    // None of the development build's messages may appear, not even the one about the local
    // frontend.
    for (const char* line : {"Loading remote URL", "Using local frontend", "Invalid remote URL", "not allowed"})
      EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(SetupRemoteFrontend, NavigationFailureIsLogged) {
  LogCapture log;
  testing::ScopedEnv env;
  env.set(shell::kRemoteFrontendVariable, "http://localhost:5173/");
  auto app = shell::HeadlessShell::create();
  // Makes the headless shell refuse the navigation. The address itself is allowed, so the logged
  // error can only come from that step.
  app->fail_navigation("the page cannot be loaded");
  apply_remote_frontend(*app, true);
  EXPECT_TRUE(log.has("Failed to navigate to remote URL: the page cannot be loaded")) << log.text();
}

TEST(SetupRemoteFrontend, SkippedWithoutMainWindow) {
  LogCapture log;
  testing::ScopedEnv env;
  // With the variable unset, an open main window would lead to the local frontend line. Its
  // absence shows that the step ended before that.
  env.unset(shell::kRemoteFrontendVariable);
  auto app = shell::HeadlessShell::create();
  app->close_window("main");
  apply_remote_frontend(*app, true);
  EXPECT_FALSE(log.has("Using local frontend")) << log.text();
}

TEST(RemoteFrontendUrl, AllowedOriginIsNormalised) {
  // Surrounding white space is dropped. The origin gets a lower-case scheme and host and loses
  // port 80, the default for http, while url keeps the letters and the port as written.
  auto check = shell::check_remote_frontend_url("  HTTP://LocalHost:80/x\n");
  ASSERT_EQ(check.verdict, shell::RemoteUrlVerdict::Allowed);
  EXPECT_EQ(check.origin, "http://localhost");
  EXPECT_EQ(check.url, "HTTP://LocalHost:80/x");
  // 5173 is not the default port of https, so it stays in the origin.
  EXPECT_EQ(shell::check_remote_frontend_url("https://127.0.0.1:5173").origin, "https://127.0.0.1:5173");
  EXPECT_EQ(shell::check_remote_frontend_url("ws://localhost/").verdict, shell::RemoteUrlVerdict::NotAllowed);
  EXPECT_EQ(shell::check_remote_frontend_url("http://127.0.0.2/").verdict, shell::RemoteUrlVerdict::NotAllowed);
  EXPECT_EQ(shell::check_remote_frontend_url("http://[::1/").verdict, shell::RemoteUrlVerdict::NotUrl);
}

// Services that succeed without touching the disk. load_ffmpeg answers with the resource folder
// itself and not its ffmpeg/linux subfolder, so a test can tell the folder used from the packaged
// one.
SetupServices fake_services() {
  SetupServices services;
  services.init_storage = [] { return Result<std::uint64_t>(std::uint64_t{0}); };
  services.resource_dir = [] { return Result<fs::path>(fs::path("/opt/nolu")); };
  services.bundled_ffmpeg_dir = [](const fs::path& r) { return r / "ffmpeg/linux"; };
  services.load_ffmpeg = [](const fs::path& r) { return Result<std::optional<fs::path>>(r); };
  return services;
}

TEST(SetupFfmpeg, LogNamesTheFolderActuallyUsed) {
  LogCapture log;
  load_ffmpeg(fake_services());
  // The newline in the search text matters: without it /opt/nolu/ffmpeg/linux would match as well.
  EXPECT_TRUE(log.has("Loaded bundled FFmpeg from: /opt/nolu\n")) << log.text();
}

TEST(SetupFfmpeg, FailureNamesThePackagedFolder) {
  LogCapture log;
  auto services = fake_services();
  // A failed load reports no folder, so the message has to take its path from bundled_ffmpeg_dir:
  // /opt/nolu with ffmpeg/linux added.
  services.load_ffmpeg = [](const fs::path&) -> Result<std::optional<fs::path>> {
    return err("Load error: nothing there");
  };
  load_ffmpeg(services);
  EXPECT_TRUE(log.has("Failed to load bundled FFmpeg from /opt/nolu/ffmpeg/linux: Load error: nothing there"))
      << log.text();
}

// An installed program keeps no FFmpeg of its own: nothing to warn about.
TEST(SetupFfmpeg, NoFolderOfItsOwnIsNoWarning) {
  LogCapture log;
  auto services = fake_services();
  // An empty optional is a success without a folder, unlike the error in the test above.
  services.load_ffmpeg = [](const fs::path&) { return Result<std::optional<fs::path>>(std::nullopt); };
  load_ffmpeg(services);
  // "FFmpeg from" occurs in both the success and the failure message, so this one search rules out
  // both.
  EXPECT_FALSE(log.has("FFmpeg from")) << log.text();
  EXPECT_TRUE(log.has("FFmpeg libraries in use: ")) << log.text();
}

TEST(SetupFfmpeg, NoResourceFolder) {
  LogCapture log;
  auto services = fake_services();
  services.resource_dir = []() -> Result<fs::path> { return err("no folder"); };
  // Shows whether the loader was called at all; without a resource folder there is nothing to hand
  // to it.
  bool tried = false;
  services.load_ffmpeg = [&](const fs::path& r) {
    tried = true;
    return Result<std::optional<fs::path>>(r);
  };
  load_ffmpeg(services);
  EXPECT_TRUE(log.has("Failed to resolve resource_dir; FFmpeg will rely on system libs")) << log.text();
  EXPECT_FALSE(tried);
}

// Earlier tests of this program leave pool threads running; a forked child of a
// threaded parent may deadlock, so death tests re-execute the program instead.
void use_threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

TEST(SetupStorage, StepFailureIsFatalWithItsText) {
  use_threadsafe_death_tests();
  auto services = fake_services();
  services.init_storage = []() -> Result<std::uint64_t> { return err("failed to init media_queue: disk I/O error"); };
  // The statement runs in a child process, so the exit with status 101 does not end the tests. The
  // pattern is matched against the child's standard error and wants the place in setup.cpp, then
  // the step's own text unchanged.
  EXPECT_EXIT(start_storage(services), ::testing::ExitedWithCode(101),
              "fatal error at .*setup\\.cpp:[0-9]+:[0-9]+: failed to init media_queue: disk I/O error");
}

// The player commands find their holders in the services start-up makes.
TEST(SetupHolders, ThreeEmptyHolders) {
  testing::TempHome home;
  auto services = make_app_services();
  ASSERT_NE(services.players.video, nullptr);
  ASSERT_NE(services.players.audio, nullptr);
  ASSERT_NE(services.players.stream, nullptr);
  // The holder must exist even though it holds no player yet; the two levels are checked apart.
  EXPECT_EQ(services.players.video->value, nullptr);
  EXPECT_EQ(services.players.audio->value, nullptr);
  EXPECT_EQ(services.players.stream->value, nullptr);
}

TEST(Fatal, MessageAndPlaceThenStatus101) {
  use_threadsafe_death_tests();
  // The place printed is the caller's, which is why this test's own file name is expected.
  EXPECT_EXIT(fatal("something broke"), ::testing::ExitedWithCode(101),
              "fatal error at .*setup_test\\.cpp:[0-9]+:[0-9]+: something broke");
}

// The context keeps a pointer to this table, and the test compares that address, so it has to
// outlive the context.
const shell::assets::PackedTable kNoPage{};

TEST(Context, BuiltOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  // Linux thread names take at most 16 bytes with the closing zero.
  char name[16] = {};
  // The builder runs on the context thread and fills stack and name by reference; they are read
  // only after run_with_stack has returned.
  auto context = run_with_stack(kContextThreadStackBytes, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    // Fills attr from the running thread, so the size is the one really in force and not just the
    // one requested. An attr filled this way must be destroyed.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The packed page is not linked into this program; the shell's tests check the real one.
    return AppContext{shell::make_app_config(), &kNoPage, shell::window_command_acl()};
  });
  ASSERT_TRUE(context.ok());
  // At least 8388608 bytes; a somewhat larger stack is accepted too.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, kContextThreadName);
  EXPECT_EQ(context->config.main_window.label, "main");
  EXPECT_EQ(context->config.deep_link_schemes, std::vector<std::string>{"nolu"});
  EXPECT_EQ(context->assets, &kNoPage);
  ASSERT_TRUE(context->permissions);
}

TEST(Context, FailingBuilderEndsWith101) {
  use_threadsafe_death_tests();
  // An exception in the builder ends the program with the exception's text in the message; it does
  // not come back to the caller as an error.
  EXPECT_EXIT(create_context([]() -> AppContext { throw std::runtime_error("bad config"); }),
              ::testing::ExitedWithCode(101), "generated context failed during creation: .*bad config");
}

TEST(Facilities, RegisteredInOrderWithTheLogThird) {
  testing::TempHome home;
  std::vector<std::string> order;
  std::vector<bool> logging;
  register_facilities([&](Facility f) {
    // Taken at the moment each facility is registered: a current log file exists only once logging
    // has started.
    logging.push_back(!log::current_file().empty());
    order.push_back(std::string(facility_name(f)));
    return Status{};
  });
  // Registration started the log, so the test has to close it, and does so before the temporary
  // home is removed.
  log::shutdown();
  EXPECT_EQ(order, (std::vector<std::string>{"opener", "deep-link", "log", "updater", "process", "fs", "dialog"}));
  // The third entry is already true, so the log is started before the log facility's own callback
  // runs.
  EXPECT_EQ(logging, (std::vector<bool>{false, false, true, true, true, true, true}));
}

}  // namespace
}  // namespace nolu::app
