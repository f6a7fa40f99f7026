// The real command table through the headless shell, as nolu-dev runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/command_table.h"
#include "app/headless.h"
#include "base/clock.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {

// Goes through the stages a call can fail in, from an unknown name over unusable arguments to an
// error of the body itself, and compares the texts in full where they are fixed.
TEST(HeadlessInvoke, ShellTextsAndWiredBodies) {
  testing::TempHome home;
  auto print_nothing = [](std::string_view, std::string_view) {};

  auto unknown = invoke_headless("no_such_command", "{}", print_nothing);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Command no_such_command not found");

  // 2.5 is valid JSON but no whole number, so the call fails on the argument's type, and the text
  // names the key, the command and the value.
  auto bad = invoke_headless("get_task_history", R"({"limit":2.5})", print_nothing);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `limit` for command `get_task_history`: invalid type: floating point `2.5`, expected u32");

  auto missing = invoke_headless("delete_task_history", "{}", print_nothing);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command delete_task_history missing required key id");

  // The first failure in a new home: the count becomes 1, and without an earlier success the time
  // is null.
  auto failure = invoke_headless("updater_guard_report_failure", R"({"reason":"  timeout "})", print_nothing);
  ASSERT_TRUE(failure.ok()) << failure.error();
  EXPECT_EQ(*failure, R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");

  // An optional argument given as null is accepted, and an empty history is an empty array, not
  // null.
  auto history = invoke_headless("get_task_history", R"({"limit":null})", print_nothing);
  ASSERT_TRUE(history.ok()) << history.error();
  EXPECT_EQ(*history, "[]");

  // The arguments are fine here, so the error comes from the body: its own prefix followed by the
  // system's text for a missing file.
  auto audio = invoke_headless("get_audio_file_info", R"({"path":"/no/such/file.wav"})", print_nothing);
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.error(), "无法读取文件信息: No such file or directory");

  auto not_json = invoke_headless("get_task_history", "{", print_nothing);
  ASSERT_FALSE(not_json.ok());
  // Only the prefix is compared, since what follows is the detail of the parse error.
  EXPECT_EQ(not_json.error().rfind("invalid JSON arguments: ", 0), 0u);
}

TEST(HeadlessInvoke, AudioFileInfoKeysInByteOrder) {
  testing::TempHome home;
  auto wav = testing::sine_wav();
  auto info = invoke_headless("get_audio_file_info", R"({"path":")" + wav.string() + R"("})",
                              [](std::string_view, std::string_view) {});
  ASSERT_TRUE(info.ok()) << info.error();
  // Compared as a prefix because the path differs from run to run. It pins the order of the first
  // three keys and the duration being written as 1.0, not 1.
  EXPECT_EQ(info->rfind("{\"duration\":1.0,\"format\":\"wav\",\"path\":", 0), 0u) << *info;
  EXPECT_NE(info->find(",\"size\":"), std::string::npos);
}

// Every wired command through the real table, in an order whose answers do not depend on
// what earlier calls of the process stored.
TEST(HeadlessInvoke, EveryWiredCommandAnswers) {
  testing::TempHome home;
  constexpr std::int64_t kNow = 1'700'000'000'000;
  // The fixed time makes two answers predictable: the updater guard reports it in milliseconds as
  // 1700000000000, and the log archive carries it in seconds, as nolu-logs-1700000000.zip.
  clock::set_for_testing([] { return kNow; });
  const std::string wav = testing::sine_wav().string();
  std::filesystem::create_directories(home.path() / ".local/share/com.nolu/logs");
  std::ofstream(home.path() / ".local/share/com.nolu/logs/nolu.log") << "a line\n";
  // Replies with an access token alone, so the row for auth_exchange_code expects null for the
  // other four fields.
  testing::LoopbackHttpServer token_endpoint(testing::http_reply("200 OK", R"({"access_token":"at"})"));
  // One call and what it has to answer. The answers are regular expressions, so braces, brackets
  // and dots that stand for themselves are escaped.
  struct Case {
    std::string name;
    std::string args;
    std::string answer;  // a pattern of the whole answer (or of the error text when `fails`)
    bool fails = false;
  };
  // The audio and the video player have different texts for a missing player, so a command wired
  // to the wrong one shows up.
  const std::string no_player = "\\[PLAYER\\] 音频播放器未初始化";
  const std::string no_video_player = "\\[PLAYER\\] 播放器未初始化";
  const std::string mp4 = testing::h264_aac_mp4().string();
  // Stops before the count, which each row adds: 0 after the reported success, 1 after the
  // failure, 0 again after the reset. The time of the success stays the same through all three, so
  // these rows depend on their order.
  const std::string status_prefix = R"(\{"shouldForceUpdate":false,"effectiveFailCount":)";
  // Hardware support depends on the machine, so either value is accepted.
  const std::string flag = R"((true|false))";
  // Jobs that write a file get a path in the temporary home.
  const std::string out = home.path().string();
  // Rows run from top to bottom, and what one call stores can be seen by a later one. A newly
  // wired command needs a row here, or the comparison of names at the end fails.
  const Case cases[] = {
      {"get_task_history", R"({"limit":10,"sortOrder":"asc"})", R"(\[\])"},
      {"get_my_files", R"({"mediaType":"image"})", R"(\[\])"},
      {"delete_task_history", R"({"id":"no-such-task"})", "null"},
      {"clear_task_history", R"({"taskType":"watermark"})", "null"},
      {"updater_guard_report_success", "{}", status_prefix + R"(0,"lastSuccessAtMs":1700000000000\})"},
      {"updater_guard_report_failure", R"({"reason":"offline"})",
       status_prefix + R"(1,"lastSuccessAtMs":1700000000000\})"},
      {"updater_guard_reset", "{}", "null"},
      {"updater_guard_get_status", "{}", status_prefix + R"(0,"lastSuccessAtMs":1700000000000\})"},
      {"get_audio_file_info", R"({"path":")" + wav + R"("})",
       R"(\{"duration":1\.0,"format":"wav","path":".*","size":[0-9]+\})"},
      {"get_detailed_media_info", R"({"path":")" + wav + R"("})", R"(\{.*"codec_type":"audio".*\})"},
      {"get_media_info", R"({"path":")" + wav + R"("})",
       R"(\{"path":".*","size":[0-9]+,"format":"wav",.*"codec":"","codec_long_name":null,"resolution":"0x0",.*\})"},
      {"check_hardware_acceleration", "{}",
       R"(\{"h264_hardware":)" + flag + R"(,"hevc_hardware":)" + flag + R"(,"prores_hardware":)" + flag + R"(\})"},
      {"report_client_log", R"({"log":{"level":"info","category":"ui","message":"hello"}})", "null"},
      {"run_self_check", "{}", R"(\{"fs_permission":true,"fs_error":null\})"},
      {"export_logs_archive", "{}", R"(".*/nolu-logs-1700000000\.zip")"},
      {"auth_exchange_code",
       R"({"input":{"tokenEndpoint":")" + token_endpoint.url() +
           R"(","clientId":"c","code":"x","codeVerifier":"v","redirectUri":"r"}})",
       R"(\{"access_token":"at","refresh_token":null,"expires_in":null,"token_type":null,"id_token":null\})"},
      {"media_task_submit", R"({"tasks":[],"priority":"normal"})", R"(\{"pending_count":0\})"},
      {"get_device_id", "{}", R"("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")"},
      // Each call runs in a fresh application, so only open and stop find what they need.
      {"audio_player_open", R"({"path":")" + wav + R"("})", R"("audio-player-[0-9]+")"},
      {"audio_player_stop", "{}", "null"},
      {"audio_player_play", "{}", no_player, true},
      {"audio_player_pause", "{}", no_player, true},
      {"audio_player_seek", R"({"position":1.5})", no_player, true},
      {"audio_player_set_volume", R"({"volume":0.5})", no_player, true},
      {"audio_player_get_position", "{}", no_player, true},
      {"audio_player_get_duration", "{}", no_player, true},
      // Video playback.
      {"video_player_open", R"({"path":")" + mp4 + R"(","preview":{"width":160,"height":120}})", "null"},
      {"video_player_play", "{}", no_video_player, true},
      {"video_player_pause", "{}", no_video_player, true},
      {"video_player_seek", R"({"position":1.5})", no_video_player, true},
      {"video_player_set_volume", R"({"volume":0.5})", no_video_player, true},
      {"video_player_get_position", "{}", no_video_player, true},
      {"video_player_get_duration", "{}", no_video_player, true},
      {"video_player_get_size", "{}", no_video_player, true},
      {"video_player_close", "{}", no_video_player, true},
      {"video_mse_stream_open", R"({"path":")" + mp4 + R"(","chunkChannel":"__CHANNEL__:1"})", "null"},
      {"video_mse_stream_close", "{}", "null"},
      {"prepare_video_for_web_playback", R"({"path":")" + mp4 + R"("})",
       R"(\{"playPath":".*","prepared":false,"reason":"native-compatible: container=mp4 video_codec=h264 audio_codecs=aac"\})"},
      // Thumbnails.
      {"generate_media_thumbnail", R"({"requestId":"r","path":")" + mp4 + R"("})", "null"},
      // Media and task commands. The direct jobs answer at once; their inputs are missing,
      // so each ends with its error event, which the wait below lets arrive.
      {"media_task_has_running_by_type", R"({"taskType":"watermark"})", "false"},
      {"media_task_clear_by_type", R"({"taskType":"watermark"})", "0"},
      {"media_task_clear_by_type_with_stop", R"({"taskType":"watermark","stopRunning":true})", "0"},
      {"media_task_cancel_task", R"({"id":"no-such-task"})", "null"},
      {"compress_video_file",
       R"({"args":{"task_id":"v","input_path":"/no/v.mp4","output_path":")" + out + R"(/v.mp4"}})", "null"},
      {"compress_audio_file",
       R"({"args":{"task_id":"a","input_path":"/no/a.wav","output_path":")" + out + R"(/a.mp3"}})", "null"},
      {"compress_image_file",
       R"({"args":{"task_id":"i","input_path":"/no/i.png","output_path":")" + out + R"(/i.jpg"}})", "null"},
      {"convert_audio_file",
       R"({"args":{"task_id":"c","input_path":"/no/c.wav","format":"mp3","output_path":")" + out + R"(/c.mp3"}})",
       "null"},
      {"get_detailed_image_info", R"({"path":")" + wav + R"("})", "无法.*", true},
      {"get_detailed_media_info_batch", R"({"paths":[")" + wav + R"("]})", R"(\[\{.*"codec_type":"audio".*\}\])"},
      {"probe_media_info", R"({"path":")" + wav + R"("})", R"(\{"kind":"audio",.*\})"},
      {"probe_media_info_batch", R"({"paths":[]})", R"(\[\])"},
      {"probe_media_card_batch", R"({"paths":[")" + wav + R"("],"thumbnailOptions":null})",
       R"(\[\{"probe":\{"kind":"audio",.*\},"thumbnail":null\}\])"},
      {"write_media_metadata",
       R"({"args":{"input_path":")" + wav + R"(","output_path":")" + out + R"(/tagged.wav","metadata":{"title":"t"}}})",
       "null"},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    auto answer = invoke_headless(c.name, c.args, [](std::string_view, std::string_view) {});
    // A wrong outcome ends the test at once, while a wrong text below is only recorded, so one run
    // can show several of those. The message picks the answer or the error, whichever the result
    // holds.
    ASSERT_EQ(answer.ok(), !c.fails) << c.name << ": " << (answer.ok() ? *answer : answer.error());
    const std::string text = answer.ok() ? *answer : answer.error();
    // regex_match wants the whole text to fit, so the pattern for an empty array does not accept
    // one with entries.
    EXPECT_TRUE(std::regex_match(text, std::regex(c.answer))) << c.name << ": " << text;
    covered.insert(c.name);
  }
  // Some commands answer null while their job still runs. The wait has to come before the clock is
  // released and before `home` goes out of scope, as such a job may still use both.
  wait_for_headless_tasks();
  // The clock is shared by the whole process, so the fixed time is taken away before other tests
  // run.
  clock::set_for_testing({});
  std::set<std::string> wired;
  for (const auto& [name, body] : wired_bodies()) wired.insert(name);
  // Equal sets check both directions: a wired command without a row fails, and so does a row whose
  // name is not wired. Several rows for one command count once.
  EXPECT_EQ(covered, wired);
}

}  // namespace
}  // namespace nolu::app
