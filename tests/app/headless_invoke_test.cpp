// The real command table through the headless shell, as nolu-dev runs it.
#include <gtest/gtest.h>

#include "app/headless.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {

TEST(HeadlessInvoke, ShellTextsAndWiredBodies) {
  testing::TempHome home;
  auto print_nothing = [](std::string_view, std::string_view) {};

  auto unknown = invoke_headless("no_such_command", "{}", print_nothing);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Command no_such_command not found");

  auto bad = invoke_headless("get_task_history", R"({"limit":2.5})", print_nothing);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `limit` for command `get_task_history`: invalid type: floating point `2.5`, expected u32");

  auto missing = invoke_headless("delete_task_history", "{}", print_nothing);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command delete_task_history missing required key id");

  auto failure = invoke_headless("updater_guard_report_failure", R"({"reason":"  timeout "})", print_nothing);
  ASSERT_TRUE(failure.ok()) << failure.error();
  EXPECT_EQ(*failure, R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");

  auto history = invoke_headless("get_task_history", R"({"limit":null})", print_nothing);
  ASSERT_TRUE(history.ok()) << history.error();
  EXPECT_EQ(*history, "[]");

  auto audio = invoke_headless("get_audio_file_info", R"({"path":"/no/such/file.wav"})", print_nothing);
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.error(), "无法读取文件信息: No such file or directory");

  auto not_json = invoke_headless("get_task_history", "{", print_nothing);
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().rfind("invalid JSON arguments: ", 0), 0u);
}

TEST(HeadlessInvoke, AudioFileInfoKeysInByteOrder) {
  testing::TempHome home;
  auto wav = testing::sine_wav();
  auto info = invoke_headless("get_audio_file_info", R"({"path":")" + wav.string() + R"("})",
                              [](std::string_view, std::string_view) {});
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->rfind("{\"duration\":1.0,\"format\":\"wav\",\"path\":", 0), 0u) << *info;
  EXPECT_NE(info->find(",\"size\":"), std::string::npos);
}

}  // namespace
}  // namespace nolu::app
