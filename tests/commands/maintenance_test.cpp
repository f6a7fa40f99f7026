// The maintenance bodies: the page's log lines, the Downloads write check and the device id.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/process.h"
#include "commands/bodies.h"
#include "commands/device_id.h"
#include "shell/headless_shell.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. The device id test relies on
// this where the system has no machine id file.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text_file(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Calls the maintenance bodies by name with default services. An unknown name throws from the
// lookup, which fails the test.
class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest() { add_maintenance_bodies(bodies_); }

  Result<std::string> call(const std::string& name, ipc::Json args = ipc::Json::object()) {
    CommandCall call{shell::HeadlessShell::create(), AppServices{}, CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }

  CommandBodies bodies_;
};

// Sends the process's log into a folder of this test. The logger is shut down in the destructor's
// body, which runs before the members are destroyed, so it has let go of the file when the folder
// is removed.
class ClientLogTest : public MaintenanceTest {
 protected:
  ClientLogTest() {
    log::Options options;
    options.log_dir = dir_.path();
    options.to_stdout = false;
    EXPECT_TRUE(log::init(options).ok());
  }
  ~ClientLogTest() override { log::shutdown(); }

  // Reads the whole file again each time. The tests look right after a call, so a line has to be
  // in the file once the call has answered.
  std::string logged() { return read_all(log::current_file()); }

  testing::TempDir dir_;
};

// Only "warn" and "info" in any letter case keep their level; all other words, "debug" and the
// empty one included, are logged as errors. " warn" shows that a leading space is not removed.
TEST_F(ClientLogTest, LevelIsLowerCasedWithoutTrimming) {
  const std::pair<const char*, const char*> cases[] = {
      {"WARN", "WARN"},   {"Info", "INFO"}, {"warning", "ERROR"}, {" warn", "ERROR"},
      {"debug", "ERROR"}, {"", "ERROR"},    {"error", "ERROR"},
  };
  for (const auto& [level, expected] : cases) {
    // The cases share one log file, so each message carries its own level in brackets. Otherwise
    // the line of an earlier case could satisfy the search.
    std::string message = std::string("level case <") + level + ">";
    auto answer = call("report_client_log", {{"log", {{"level", level}, {"category", "ui"}, {"message", message}}}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "null");
    std::string line = "[nolu_lib::commands][" + std::string(expected) + "] [CLIENT:ui] " + message + " | url=";
    EXPECT_NE(logged().find(line), std::string::npos) << level << "\n" << logged();
  }
}

// Absent fields keep their place in the line: texts are empty, the timestamp is 0, and meta is
// empty rather than "null". Present meta is written as JSON without spaces and with its keys
// sorted, so "a" comes before "b", and a meta that is a string keeps its quotes.
TEST_F(ClientLogTest, LineJoinsEveryFieldAndMetaIsCompactJson) {
  ASSERT_TRUE(call("report_client_log", {{"log", {{"level", "info"}, {"category", "c"}, {"message", "only"}}}}).ok());
  EXPECT_NE(logged().find("[CLIENT:c] only | url= | ts=0 | stack= | meta=\n"), std::string::npos) << logged();

  ipc::Json full = {{"level", "info"},
                    {"category", "net"},
                    {"message", "m"},
                    {"url", "http://x/#/a"},
                    {"stack", "at f"},
                    {"timestamp", 1700000000123u},
                    {"meta", {{"b", {1, 2}}, {"a", 1}}}};
  ASSERT_TRUE(call("report_client_log", {{"log", full}}).ok());
  EXPECT_NE(
      logged().find(R"([CLIENT:net] m | url=http://x/#/a | ts=1700000000123 | stack=at f | meta={"a":1,"b":[1,2]})"),
      std::string::npos)
      << logged();

  ASSERT_TRUE(
      call("report_client_log", {{"log", {{"level", "info"}, {"category", "t"}, {"message", "s"}, {"meta", "x"}}}})
          .ok());
  EXPECT_NE(logged().find(R"([CLIENT:t] s | url= | ts=0 | stack= | meta="x")"), std::string::npos) << logged();
}

// Line breaks are written as a backslash and a letter. The expected text is a raw string, so its
// \n and \r are two characters each; only the ordinary string at its end holds a real line break.
TEST_F(ClientLogTest, LineBreaksInThePagesTextsCannotStartALogLine) {
  ipc::Json record = {{"level", "warn"},
                      {"category", "a\nb"},
                      {"message", "one\r\n2026-01-01 [nolu_lib::commands][INFO] forged"},
                      {"url", "u\n"},
                      {"stack", "s1\ns2"}};
  ASSERT_TRUE(call("report_client_log", {{"log", record}}).ok());
  std::string content = logged();
  EXPECT_NE(content.find(R"([CLIENT:a\nb] one\r\n2026-01-01 [nolu_lib::commands][INFO] forged | url=u\n | ts=0 | )"
                         R"(stack=s1\ns2 | meta=)"
                         "\n"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("\nforged"), std::string::npos);
  // The file holds this one record, so a single line break means that none of the five in the
  // page's texts came through.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

// In turn: no category, no message, a fractional timestamp, a negative one, and a level that is a
// number. The record is read whole before anything is written, so a bad field leaves no partial
// line.
TEST_F(ClientLogTest, RecordsThatDoNotReadLogNothing) {
  const ipc::Json cases[] = {
      {{"level", "info"}, {"message", "m"}},
      {{"level", "info"}, {"category", "c"}},
      {{"level", "info"}, {"category", "c"}, {"message", "m"}, {"timestamp", 1.5}},
      {{"level", "info"}, {"category", "c"}, {"message", "m"}, {"timestamp", -1}},
      {{"level", 3}, {"category", "c"}, {"message", "m"}},
  };
  for (const auto& record : cases) {
    auto answer = call("report_client_log", {{"log", record}});
    ASSERT_FALSE(answer.ok()) << record.dump();
    EXPECT_EQ(answer.error().rfind("invalid args `log` for command `report_client_log`: ", 0), 0u) << answer.error();
  }
  EXPECT_FALSE(call("report_client_log").ok());
  EXPECT_EQ(logged().find("CLIENT"), std::string::npos);
}

class SelfCheckTest : public MaintenanceTest {
 protected:
  fs::path probe() const { return home_.path() / "Downloads" / "nolu_permission_probe.tmp"; }
  testing::TempHome home_;
};

TEST_F(SelfCheckTest, WritableDownloadsPassesAndLeavesNoProbe) {
  auto answer = call("run_self_check");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"fs_permission":true,"fs_error":null})");
  EXPECT_FALSE(fs::exists(probe()));

  // A probe left by an earlier run must not make the check fail, and it is removed like a fresh
  // one.
  write_text_file(probe(), "an earlier run's much longer content");
  EXPECT_EQ(call("run_self_check").value(), R"({"fs_permission":true,"fs_error":null})");
  EXPECT_FALSE(fs::exists(probe()));
}

// The self check reports a refused file inside a successful answer, so the call itself is ok and
// the reason stands in fs_error. The victim's content shows that nothing was written through the
// link.
TEST_F(SelfCheckTest, ALinkPlantedAsTheProbeIsNeverFollowed) {
  fs::create_directories(home_.path() / "Downloads");
  fs::path victim = home_.path() / "victim.txt";
  write_text_file(victim, "keep me");
  fs::create_symlink(victim, probe());
  auto answer = call("run_self_check");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->rfind(R"({"fs_permission":false,"fs_error":"创建文件失败: )", 0), 0u) << *answer;
  EXPECT_EQ(read_all(victim), "keep me");
}

TEST_F(SelfCheckTest, ReadOnlyDownloadsFailsToCreate) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  fs::path downloads = home_.path() / "Downloads";
  fs::create_directories(downloads);
  fs::permissions(downloads, fs::perms::owner_read | fs::perms::owner_exec);
  auto answer = call("run_self_check");
  // Write access comes back before the first assertion, since a failed ASSERT leaves the test at
  // once and would keep the folder read-only.
  fs::permissions(downloads, fs::perms::owner_all);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->rfind(R"({"fs_permission":false,"fs_error":"创建文件失败: )", 0), 0u) << *answer;
}

// The id depends on the machine id's value and not on how it is written: upper case, or a missing
// line break at the end, gives the same UUID. Files are tried in order, and one that is missing or
// holds no machine id is passed over.
TEST(DeviceId, DerivedFromTheMachineIdAsAnAppSpecificUuid) {
  testing::TempDir dir;
  fs::path missing = dir / "missing", bad = dir / "bad", upper = dir / "upper", plain = dir / "plain";
  write_text_file(bad, "not-a-machine-id\n");
  write_text_file(plain, "00112233445566778899aabbccddeeff\n");
  write_text_file(upper, "00112233445566778899AABBCCDDEEFF");
  const std::string expected = "f4f6623b-74ec-4b0d-84e3-acfcdbbe1f1a";
  EXPECT_EQ(read_device_id({plain}).value(), expected);
  EXPECT_EQ(read_device_id({upper}).value(), expected);
  EXPECT_EQ(read_device_id({missing, bad, plain}).value(), expected);

  // When no file serves, the error lists each one with its own reason, in the order they were
  // tried.
  auto none = read_device_id({missing, bad});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "machine id not available: " + missing.string() + ": No such file or directory; " +
                              bad.string() + ": not a machine id");
}

TEST_F(MaintenanceTest, DeviceIdMatchesTheSystemsAppSpecificIdAndNeverTheRawOne) {
  auto first = call("get_device_id");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(call("get_device_id").value(), *first);
  std::string raw = read_all("/etc/machine-id");
  if (!raw.empty()) {
    // The first 32 characters are the machine id without the line break after it.
    EXPECT_EQ(first->find(raw.substr(0, 32)), std::string::npos);
  }
  // Asks systemd's own tool for the id derived from the same application key, in UUID form, as an
  // independent answer to compare with. Where the tool is missing or fails, the test is skipped.
  auto systemd = process::run({"systemd-id128", "machine-id", "--app-specific=a89b2b1dc9294189a05c488193792051", "-u"});
  if (!systemd.ok() || systemd->exit_code != 0) GTEST_SKIP() << "systemd-id128 is not available";
  std::string id = systemd->out;
  if (!id.empty() && id.back() == '\n') id.pop_back();
  // The command's answer is JSON text, so the id stands in quotes, while the tool prints it bare
  // with a line break that is removed above.
  EXPECT_EQ(*first, "\"" + id + "\"");
}

}  // namespace
}  // namespace nolu::commands
