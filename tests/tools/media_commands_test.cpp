// The media and task commands through the built nolu-dev, as the page's calls reach the
// real command table: the shapes of their answers, and the events of the direct jobs,
// which arrive after the answer (hence --wait).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.h"
#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"

namespace nolu {
namespace {
namespace fs = std::filesystem;

// What one run of nolu-dev printed, sorted by kind. A null answer can mean that the command
// answered null or that no answer line came, so tests look at exit_code as well.
struct Invoked {
  int exit_code = -1;
  std::string out;
  ipc::Json answer;         // the answer, or null
  std::string answer_line;  // its line as printed
  std::optional<std::string> error;
  std::vector<ipc::Json> events;      // payloads of media_task_event, in order
  std::vector<ipc::Json> thumbnails;  // payloads of media_thumbnail
};

// Runs one command in a process of its own, so calls that share a home share only what is stored
// on disk there. `wait` is needed when the events of a background job are to be collected.
Invoked invoke(const fs::path& home, const std::string& name, const ipc::Json& args, bool wait = false) {
  std::vector<std::string> dev_args = {"--home", home.string(), "invoke"};
  if (wait) dev_args.push_back("--wait");
  dev_args.push_back(name);
  dev_args.push_back(ipc::write_json(args));
  // The queue's own diagnostic lines share standard output.
  const testing::JsonLinesRun lines = testing::run_dev(dev_args, {}, testing::OtherLines::Allowed);
  Invoked run;
  // exit_code is still -1 here, which matches neither the 0 nor the 1 that the tests expect, so a
  // program that did not start fails them.
  if (!lines.started) return run;
  run.exit_code = lines.exit_code;
  run.out = lines.out;
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    const ipc::Json& json = lines.lines[i];
    // Keys can only be looked up in an object, so other JSON values are passed over.
    if (!json.is_object()) continue;
    if (json.contains("answer")) {
      run.answer = json["answer"];
      // The printed text is kept because comparing parsed values would not show the order of keys
      // or the spacing.
      run.answer_line = lines.texts[i];
    }
    if (json.contains("error")) run.error = json["error"].get<std::string>();
    if (json.value("event", "") == "media_task_event") run.events.push_back(json["payload"]);
    if (json.value("event", "") == "media_thumbnail") run.thumbnails.push_back(json["payload"]);
  }
  return run;
}

// Each test gets its own home_ and out_, so neither tasks nor output files carry over from one
// test to the next.
class MediaCommandsRun : public ::testing::Test {
 protected:
  // For commands that must succeed. It uses EXPECT, as gtest's ASSERT macros return without a
  // value and so cannot stand in a function that returns one.
  ipc::Json answer(const std::string& name, const ipc::Json& args, bool wait = false) {
    auto run = invoke(home_.path(), name, args, wait);
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.out;
    return run.answer;
  }
  // For commands that must be refused: exit code 1 and an "error" line. Without that line it
  // returns an empty string, which fails a comparison with an expected message.
  std::string error(const std::string& name, const ipc::Json& args) {
    auto run = invoke(home_.path(), name, args);
    EXPECT_EQ(run.exit_code, 1) << name << ": " << run.out;
    return run.error.value_or("");
  }
  // Runs a direct job to its end and checks its events: a few progress ones, then complete.
  void expect_direct_job(const std::string& name, const ipc::Json& args, const std::string& task_type,
                         const std::string& file_type) {
    // The job's fields are wrapped once more, as these commands take a single parameter named
    // `args`. A failed ASSERT below leaves only this helper, so the calling test goes on to its
    // next job.
    auto run = invoke(home_.path(), name, {{"args", args}}, true);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(run.answer.is_null()) << run.out;
    // Needed before back() below, which is undefined on an empty vector.
    ASSERT_FALSE(run.events.empty()) << run.out;
    for (const auto& event : run.events) {
      EXPECT_EQ(event["task_id"], args["task_id"]);
      EXPECT_EQ(event["task_type"], task_type);
      EXPECT_EQ(event["file_type"], file_type);
    }
    const ipc::Json& last = run.events.back();
    ASSERT_EQ(last["event_type"], "complete") << run.out;
    EXPECT_TRUE(fs::exists(last["output_path"].get<std::string>()));
    // The size reported must be that of the finished file, so an event sent before the last bytes
    // were written would fail here.
    EXPECT_EQ(last["output_size"], fs::file_size(last["output_path"].get<std::string>()));
  }

  testing::TempDir home_;
  testing::TempDir out_;
};

TEST_F(MediaCommandsRun, DecoderSummaryOfAnNtscClip) {
  // 30000/1001 is about 29.97003, so the clip shows both the rounded rate and the exact fraction.
  const auto clip = testing::media_fixture(
      "cmd_ntsc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
                       "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  auto run = invoke(home_.path(), "get_media_info", {{"path", clip.string()}});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // rfind with position 0 can match only at the start, so this checks that `path` is the first key
  // printed.
  EXPECT_EQ(run.answer_line.rfind(R"({"answer":{"path":)", 0), 0u) << run.out;
  // The whole count is fixed, so a field added to the answer or dropped from it fails here even
  // when no line below names it.
  EXPECT_EQ(run.answer.size(), 28u);
  EXPECT_EQ(run.answer["fps"], "29.97");
  EXPECT_EQ(run.answer["avg_frame_rate"], "30000/1001");
  EXPECT_EQ(run.answer["pix_fmt"], "YUV420P");
  EXPECT_EQ(run.answer["resolution"], "160x120");
  EXPECT_EQ(run.answer["format"], "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_TRUE(run.answer["color_space"].is_null());
  // The sine source gives one channel, and no -ac argument changes that.
  EXPECT_EQ(run.answer["audio_channel_layout"], "1 channels");
}

TEST_F(MediaCommandsRun, HardwareEncodersWithoutAGpuAreAllFalse) {
  // A device node suggests that hardware encoders could work, which would make the expected answer
  // wrong, so the test skips on such a machine.
  for (const char* device : {"/dev/dri/renderD128", "/dev/nvidia0"})
    if (fs::exists(device)) GTEST_SKIP() << device << " is present";
  auto run = invoke(home_.path(), "check_hardware_acceleration", ipc::Json::object());
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(run.answer_line, R"({"answer":{"h264_hardware":false,"hevc_hardware":false,"prores_hardware":false}})")
      << run.out;
}

TEST_F(MediaCommandsRun, DirectJobsRunToTheirCompleteEvent) {
  const std::string wav = testing::sine_wav().string();
  const std::string mp4 = testing::h264_aac_mp4().string();
  // Grainy, so its JPEG is smaller than the PNG: a compression that grew would fail.
  const std::string png =
      testing::media_fixture("cmd_still_grainy.png",
                             {"-f", "lavfi", "-i", "testsrc2=size=64x48,noise=alls=40:allf=u", "-frames:v", "1"})
          .string();
  const std::string out = out_.path().string();
  // The format is given in capitals, so this also checks that its case does not matter.
  expect_direct_job("convert_audio_file",
                    {{"task_id", "c1"}, {"input_path", wav}, {"format", "MP3"}, {"output_path", out + "/c.mp3"}},
                    "convert-to-audio", "audio");
  expect_direct_job("compress_audio_file",
                    {{"task_id", "a1"},
                     {"input_path", wav},
                     {"output_path", out + "/a.mp3"},
                     {"codec", "libmp3lame"},
                     {"bitrate", 64}},
                    "compress-audio", "audio");
  // input_file_type says "audio" on purpose: the events must still say "video", so the file type
  // comes from the command and not from this argument.
  expect_direct_job("compress_video_file",
                    {{"task_id", "v1"},
                     {"input_path", mp4},
                     {"output_path", out + "/v.mp4"},
                     {"bitrate", 300},
                     {"use_ultra_fast_speed", true},
                     {"input_file_type", "audio"}},
                    "compress-video", "video");
  expect_direct_job("compress_image_file",
                    {{"task_id", "i1"}, {"input_path", png}, {"output_path", out + "/i.jpg"}, {"quality", 70}},
                    "compress-image", "image");
}

TEST_F(MediaCommandsRun, AFailingDirectJobEndsWithOneErrorEvent) {
  auto run =
      invoke(home_.path(), "convert_audio_file",
             {{"args", {{"task_id", "x"}, {"input_path", (out_ / "missing.wav").string()}, {"format", "mp3"}}}}, true);
  // The command itself succeeds, as it answers before the job fails; the failure is told only by
  // the event.
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.answer.is_null());
  // The job may report its start; the command adds exactly one "error", the last event.
  ASSERT_FALSE(run.events.empty()) << run.out;
  std::size_t errors = 0;
  for (const auto& event : run.events) errors += event["event_type"] == "error" ? 1 : 0;
  EXPECT_EQ(errors, 1u) << run.out;
  const ipc::Json& last = run.events.back();
  EXPECT_EQ(last["event_type"], "error");
  EXPECT_TRUE(last["progress"].is_null());
  EXPECT_TRUE(last["output_path"].is_null());
  EXPECT_EQ(last["error_message"], "无法打开输入文件: No such file or directory");
}

// The body answers at once and renders in the background; --wait keeps the process for the
// event (which may be printed before the answer line, as it is sent from another thread).
TEST_F(MediaCommandsRun, AThumbnailOfAMissingFileAnswersThenReportsIt) {
  const std::string missing = (out_ / "missing.mp4").string();
  auto run = invoke(home_.path(), "generate_media_thumbnail", {{"requestId", "r1"}, {"path", missing}}, true);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.answer.is_null());
  // Exactly one event, so a failure reported twice would be caught. The requestId it carries is
  // what ties it to the call.
  ASSERT_EQ(run.thumbnails.size(), 1u) << run.out;
  EXPECT_EQ(run.thumbnails[0]["requestId"], "r1");
  EXPECT_TRUE(run.thumbnails[0]["result"].is_null());
  EXPECT_EQ(run.thumbnails[0]["error"], "[THUMBNAIL] 文件不存在: " + missing);
}

TEST_F(MediaCommandsRun, QueueCommandsOnAnIdleQueue) {
  // The first call leaves taskType out and the second names one; both must be accepted and answer
  // false.
  EXPECT_EQ(answer("media_task_has_running_by_type", ipc::Json::object()), false);
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "convert-to-audio"}}), false);
  // A null taskType is accepted like a missing one, and the answer is the number of tasks cleared,
  // 0 here.
  EXPECT_EQ(answer("media_task_clear_by_type", {{"taskType", nullptr}}), 0);
  EXPECT_EQ(answer("media_task_clear_by_type_with_stop", {{"stopRunning", true}}), 0);
  // Cancelling an id that no task has is not an error: the answer is null with exit code 0.
  EXPECT_TRUE(answer("media_task_cancel_task", {{"id", "nothing"}}).is_null());
  // A wrong type is refused while the arguments are read, and the message names the argument, the
  // command and the value received.
  EXPECT_EQ(error("media_task_cancel_task", {{"id", 3}}),
            "invalid args `id` for command `media_task_cancel_task`: invalid type: integer `3`, expected a string");
}

TEST_F(MediaCommandsRun, DetailsProbesCardsAndMetadata) {
  const std::string wav = testing::sine_wav().string();
  const std::string mp4 = testing::h264_aac_mp4().string();
  const std::string missing = (out_ / "missing.mp4").string();

  auto batch = answer("get_detailed_media_info_batch", {{"paths", {wav, mp4}}});
  // Checked before the elements are read; the answers keep the order of the paths, so index 1 is
  // the MP4.
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1]["streams"][0]["codec_type"], "video");
  // One unreadable file fails the whole batch, even between two good ones, and with the same
  // message as asking for that file alone.
  EXPECT_EQ(error("get_detailed_media_info_batch", {{"paths", {wav, missing, mp4}}}),
            error("get_detailed_media_info", {{"path", missing}}));
  EXPECT_EQ(answer("probe_media_info", {{"path", mp4}})["kind"], "video");
  EXPECT_EQ(answer("probe_media_info_batch", {{"paths", ipc::Json::array()}}), ipc::Json::array());
  auto cards = answer("probe_media_card_batch", {{"paths", {wav}}, {"thumbnailOptions", {{"width", 64}}}});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["probe"]["kind"], "audio");
  // An audio file still gets a card, with null in place of the picture, although thumbnail options
  // were given.
  EXPECT_TRUE(cards[0]["thumbnail"].is_null());
  // Both the path and the width are bad here. The error is about the width, so the options are
  // checked before any file is probed.
  EXPECT_TRUE(error("probe_media_card_batch", {{"paths", {missing}}, {"thumbnailOptions", {{"width", -5}}}})
                  .starts_with("invalid args `thumbnailOptions`"));

  const std::string png =
      testing::media_fixture("cmd_info.png", {"-f", "lavfi", "-i", "color=blue:size=40x30", "-frames:v", "1"}).string();
  EXPECT_EQ(answer("get_detailed_image_info", {{"path", png}})["streams"][0]["height"], 30);

  const std::string tagged = (out_ / "tagged.mp4").string();
  EXPECT_TRUE(answer("write_media_metadata",
                     {{"args", {{"input_path", mp4}, {"output_path", tagged}, {"metadata", {{"title", "Tagged"}}}}}})
                  .is_null());
  // The tag is read back from the new file in a separate run, so it must really have been written
  // to disk.
  EXPECT_EQ(answer("get_detailed_media_info", {{"path", tagged}})["tags"]["title"], "Tagged");
  // Writing a file onto itself must be refused, even with no metadata to change.
  EXPECT_EQ(error("write_media_metadata",
                  {{"args", {{"input_path", mp4}, {"output_path", mp4}, {"metadata", ipc::Json::object()}}}}),
            "Input and output path must be different");

  auto info = answer("get_audio_file_info", {{"path", wav}});
  EXPECT_EQ(info["format"], "wav");
}

}  // namespace
}  // namespace nolu
