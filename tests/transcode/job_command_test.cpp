/*
 * Runs whole jobs through the "job" command and checks what comes out: JSON lines with the events
 * first and a last line that holds either the result or the error, together with the exit code.
 * Arguments travel as one JSON text, and the successful runs are mostly checked by one shared
 * helper that compares the lines with the file on disk. That helper expects the task id "t1", so
 * jobs checked by it must use that id. Outputs go to a temporary folder for each test, while the
 * inputs are generated media.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"
#include "transcode/job_fixtures.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;

using JobRun = nolu::testing::JsonLinesRun;

JobRun run_job(const std::string& kind, const ipc::Json& args) {
  return nolu::testing::run_dev({"job", kind, ipc::write_json(args)});
}

// Wants at least three lines: one event before the end, the "complete" event and the result. An
// ASSERT that fails here leaves only this helper, and the calling test goes on. Reading the
// output's size also proves that the file exists, since file_size throws if it does not.
void expect_events_then_result(const JobRun& run, const std::string& task_type, const fs::path& output,
                               const std::string& file_type = "audio") {
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_GE(run.lines.size(), 3u);
  // The last line is left out because it is the result and not an event. Writing i + 1 on the left
  // avoids size() - 1, which would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < run.lines.size(); ++i) {
    EXPECT_EQ(run.lines[i]["event"], "media_task_event");
    EXPECT_EQ(run.lines[i]["payload"]["task_id"], "t1");
    EXPECT_EQ(run.lines[i]["payload"]["task_type"], task_type);
    EXPECT_EQ(run.lines[i]["payload"]["file_type"], file_type);
  }
  // The second line from the end; the size check above guarantees that there is one.
  const ipc::Json& complete = run.lines[run.lines.size() - 2]["payload"];
  EXPECT_EQ(complete["event_type"], "complete");
  EXPECT_EQ(complete["output_path"], output.string());
  EXPECT_EQ(complete["output_size"], fs::file_size(output));
  EXPECT_EQ(run.lines.back()["ok"]["path"], output.string());
}

// The task type in the events is not the name of the command: "convert-audio" reports
// "convert-to-audio" and "denoise" reports "convert-denoise". All three jobs read the same
// three-second tone.
TEST(JobCommand, ConvertCompressAndDenoise) {
  nolu::testing::TempDir dir;
  // Inside this namespace, testing:: means the transcode fixtures, so the general helpers are
  // spelled out as nolu::testing.
  const std::string input = testing::tone_file("wav", 44100, 2, 3.0).string();
  expect_events_then_result(
      run_job("convert-audio",
              {{"task_id", "t1"}, {"input_path", input}, {"output_path", (dir / "a.mp3").string()}, {"format", "mp3"}}),
      "convert-to-audio", dir / "a.mp3");
  expect_events_then_result(run_job("compress-audio", {{"task_id", "t1"},
                                                       {"input_path", input},
                                                       {"output_path", (dir / "b.mp3").string()},
                                                       {"codec", "libmp3lame"},
                                                       {"bitrate", 64},
                                                       {"volume_gain", 3.0}}),
                            "compress-audio", dir / "b.mp3");
  expect_events_then_result(run_job("denoise", {{"task_id", "t1"},
                                                {"input_path", input},
                                                {"output_path", (dir / "c.wav").string()},
                                                {"filter", {{"noise_gate", false}}}}),
                            "convert-denoise", dir / "c.wav");
}

// A video's noise reduction keeps its picture: the runner routes it as the queue does.
TEST(JobCommand, DenoiseOfAVideoKeepsThePicture) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "quiet.mp4";
  const JobRun run = run_job("denoise", {{"task_id", "t1"},
                                         {"input_path", nolu::testing::h264_aac_mp4().string()},
                                         {"output_path", output.string()},
                                         {"use_ultra_fast_speed", true}});
  expect_events_then_result(run, "convert-denoise", output, "video");
  // A multiset ignores the order of the streams but counts them, so a lost picture or a doubled
  // audio track fails.
  std::multiset<std::string> types;
  for (const auto& stream : run.lines.back()["ok"]["streams"]) types.insert(stream["codec_type"].get<std::string>());
  EXPECT_EQ(types, (std::multiset<std::string>{"audio", "video"}));
}

// The video job also writes its encoder line and its summary outside the events: both
// are what a user pastes into a bug report, so their exact form matters.
TEST(JobCommand, ConvertVideoPrintsEventsResultAndItsDiagnostics) {
  nolu::testing::TempDir dir;
  // The size, rate and two streams chosen here reappear in the diagnostics below as width=160,
  // height=120, frame_rate=25/1 and a stream count of 2.
  const fs::path input = nolu::testing::media_fixture(
      "job_clip_1s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-shortest", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", "-c:a", "aac"});
  const fs::path output = dir / "v.mkv";
  JobRun run = run_job("convert-video", {{"task_id", "t1"},
                                         {"input_path", input.string()},
                                         {"output_path", output.string()},
                                         {"format", "mkv"},
                                         {"use_ultra_fast_speed", true}});
  expect_events_then_result(run, "convert-to-video", output, "video");
  EXPECT_EQ(run.lines.back()["ok"]["format_names"], "mkv");
  EXPECT_NE(run.err.find("Info: Input stream count: 2\n"), std::string::npos) << run.err;
  // The search text runs to the newline, so anything added at the end of the line fails as well.
  // The time base 1/12800 is that of the MP4 input track, kept because no frame rate is asked for.
  EXPECT_NE(run.err.find("DEBUG: Encoder params: codec=libx264, width=160, height=120, pix_fmt=YUV420P, "
                         "frame_rate=25/1, time_base=1/12800 bitrate_kbps=None, hw_accel=false, rc_mode=crf, "
                         "crf=Some(23), preset=None, profile=None, tune=None\n"),
            std::string::npos)
      << run.err;
  // The match stops at "duration=", so the figure after it is not pinned.
  EXPECT_NE(run.err.find("convert_video done: output=" + output.string() + " duration="), std::string::npos) << run.err;
}

// Does not use the shared helper, which insists on an event before "complete".
TEST(JobCommand, CompressVideo) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "small.mp4";
  const JobRun run = run_job("compress-video", {{"task_id", "t1"},
                                                {"input_path", nolu::testing::h264_aac_mp4().string()},
                                                {"output_path", output.string()},
                                                {"bitrate", 100},
                                                {"use_ultra_fast_speed", true}});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_GE(run.lines.size(), 2u);  // a 1 s clip may end before its first progress
  // With only two lines this visits just the "complete" event.
  for (std::size_t i = 0; i + 1 < run.lines.size(); ++i) {
    EXPECT_EQ(run.lines[i]["payload"]["task_type"], "compress-video");
    EXPECT_EQ(run.lines[i]["payload"]["file_type"], "video");
  }
  const ipc::Json& complete = run.lines[run.lines.size() - 2]["payload"];
  EXPECT_EQ(complete["event_type"], "complete");
  EXPECT_EQ(complete["output_size"], fs::file_size(output));
  EXPECT_EQ(run.lines.back()["ok"]["format_names"], "video");
  // The request's 100 is in kbit/s and the result reports bits per second. The picture has to be
  // the first stream for this to hold.
  EXPECT_EQ(run.lines.back()["ok"]["streams"][0]["bit_rate"], 100000);
}

TEST(JobCommand, ErrorsAsTheLastLine) {
  nolu::testing::TempDir dir;
  // The arguments are written as {"task_id":"t1"}, which is 16 characters long. The missing field
  // is noticed at the closing brace, hence column 16 in the message.
  auto bad_args = run_job("convert-audio", {{"task_id", "t1"}});
  EXPECT_EQ(bad_args.exit_code, 1);
  // Arguments that cannot be read end the run before any event, so the error is the sole line.
  ASSERT_EQ(bad_args.lines.size(), 1u);
  EXPECT_EQ(bad_args.lines[0]["error"], "missing field `input_path` at line 1 column 16");

  // Relies on an FFmpeg build without libopencore_amrnb; with that encoder present this part would
  // fail. The input is 8000 Hz mono, which is what AMR narrowband takes.
  auto amr = run_job("convert-audio", {{"task_id", "t1"},
                                       {"input_path", testing::tone_file("wav", 8000, 1, 3.0).string()},
                                       {"output_path", (dir / "x.amr").string()},
                                       {"format", "amr"}});
  EXPECT_EQ(amr.exit_code, 1);
  // Events may come before the error here, so only the last line is compared.
  ASSERT_FALSE(amr.lines.empty());
  EXPECT_EQ(amr.lines.back()["error"],
            "Requested audio encoder is unavailable in current FFmpeg build: libopencore_amrnb");
  // A refused encoder must not leave an empty or partial output behind.
  EXPECT_FALSE(fs::exists(dir / "x.amr"));
}

}  // namespace
}  // namespace nolu::transcode
