// What each task type settles before its job runs, what it sends and what it records.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string_view>

#include "queue_fixture.h"
#include "transcode/denoise_request.h"
#include "transcode/video/video_settings.h"

namespace nolu::queue::testing {
namespace {

// Drives whole requests through a real queue and then reads three traces: the request the job
// received (jobs_), the events sent for a task id, and its history row.
class StepTest : public QueueTest {
 protected:
  // Runs one request through the queue to its end.
  void run(const std::string& request_json) {
    // The queue lives for one run only, while jobs_, the events and the history outlast it. Tests
    // that run several requests therefore reset the jobs_ fields they check and use new task ids
    // where they read rows or events.
    auto queue = make_queue();
    ASSERT_TRUE(submit(*queue, {request_from(request_json)}).ok());
    // The job's results are read as soon as run returns, so it must not return while a task is
    // still going.
    queue->wait_until_idle();
  }
  std::string folder() const { return dir_.path().string(); }
};

// One row of a settling table, shared by the audio and the video conversion tests. The args text
// is pasted in after "task_id" and a comma, so it must hold at least one field and no closing
// braces.
struct AudioCase {
  const char* what;
  std::string args;  // inside "args", after task_id
  std::string format;
  std::string output;  // relative to the test folder when it starts with "/"
};

TEST_F(StepTest, AudioConversionSettlesFormatAndOutput) {
  // A given format is lower-cased but not trimmed, so " MP3 " becomes " mp3 ". A blank one gives
  // way to the input's extension, so Song.FLAC yields "flac", and mp3 is the last resort when the
  // name has no extension.
  const AudioCase cases[] = {
      {"format lower-cased with its blanks kept",
       R"("input_path":"/m/a.wav","output_path":"/o/a.mp3","format":" MP3 ")", " mp3 ", "/o/a.mp3"},
      {"blank format: the input's extension", R"("input_path":"/m/Song.FLAC","output_path":"x","format":"  ")", "flac",
       "x"},
      {"no extension: mp3", R"("input_path":"/m/song","output_path":"x","format":"")", "mp3", "x"},
      {"a trailing dot names no extension: mp3", R"("input_path":"/m/song.","output_path":"x","format":"")", "mp3",
       "x"},
      {"an empty output path is kept", R"("input_path":"/m/a.wav","output_path":"","format":"ogg")", "ogg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, a case whose job never ran would be judged by the request left over from
    // the case before it.
    jobs_.last_audio.reset();
    run(R"({"type":"convert-to-audio","args":{"task_id":"a",)" + c.args + "}}");
    ASSERT_TRUE(jobs_.last_audio);
    EXPECT_EQ(jobs_.last_audio->format, c.format);
    EXPECT_EQ(jobs_.last_audio->output_path, c.output);
  }
}

// Every refusal of a queued task ends it as the engine refusal does: one "error" event and a
// failed history row, so the page's row never waits for an end that does not come.
void expect_refused(const std::vector<Event>& events, const std::optional<HistoryRow>& row,
                    const std::string& message) {
  // ASSERT stops here when the count is wrong, so events[0] is not read from an empty list. The
  // exact count also catches a refusal that is reported twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "error");
  EXPECT_EQ(events[0].error_message, message);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "error");
  EXPECT_EQ(row->error_message, message);
}

TEST_F(StepTest, AudioConversionWithoutAParentFolderEndsWithAnErrorAndAFailedRow) {
  // The request names no output path, so one would have to be derived from the input's folder, and
  // "/" has no parent. An output path given as "" is a different case: it is kept, as the table
  // above shows.
  run(R"({"type":"convert-to-audio","args":{"task_id":"a","input_path":"/","format":"mp3"}})");
  // An empty last_audio shows that the refusal came before any job was started.
  EXPECT_FALSE(jobs_.last_audio);
  expect_refused(events_of("a"), history_of("a"), "无法获取输入文件的父目录");
}

TEST_F(StepTest, VideoConversionSettlesFormatAndOutput) {
  // An absent format is taken from the extension, with mp4 as the fallback, but a format given as
  // "" stays "" even for clip.mov. The format handed to the job is lower-cased while the derived
  // file name keeps the caller's spelling: "MP4" gives format "mp4" and the path /m/clip.MP4.
  const AudioCase cases[] = {
      {"format from the extension, lower-cased", R"("input_path":"/m/Clip.MKV")", "mkv", "/m/Clip.mkv"},
      {"no extension: mp4", R"("input_path":"/m/clip")", "mp4", "/m/clip.mp4"},
      {"a trailing dot names no extension: mp4", R"("input_path":"/m/clip.")", "mp4", "/m/clip.mp4"},
      {"the extension lower-cased beyond ASCII, as a file's details show it", R"("input_path":"/m/Clip.ÀVI")", "àvi",
       "/m/Clip.àvi"},
      {"a given format is lower-cased; the name keeps it as written", R"("input_path":"/m/clip.mov","format":"MP4")",
       "mp4", "/m/clip.MP4"},
      {"an empty output path is kept", R"("input_path":"/m/clip.mov","output_path":"","format":"")", "", ""},
      {"a bare name gives a bare name", R"("input_path":"clip.mov","format":"mp4")", "mp4", "clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the ASSERT below proves this run reached the video job.
    jobs_.last_video.reset();
    run(R"({"type":"convert-to-video","args":{"task_id":"v",)" + c.args + "}}");
    ASSERT_TRUE(jobs_.last_video);
    EXPECT_EQ(jobs_.last_video->format, c.format);
    EXPECT_EQ(jobs_.last_video->output_path, c.output);
  }
}

// The queued task hands its job the request the settling function gives, unchanged; the
// watermark's video road goes the same way.
TEST_F(StepTest, TheQueuedVideoConversionRunsTheSettledRequest) {
  // Each entry mixes a path or format quirk (upper case, a trailing slash, an escaped letter, an
  // output path of its own) with different encoder options, so an option dropped on the way to the
  // job shows up in at least one case.
  const std::string cases[] = {
      R"("input_path":"/m/Clip.MKV","crf":20,"resolution":"640x360","audio_encoder":"aac")",
      R"("input_path":"/m/clip.mov","format":"WebM","video_bitrate":900,"use_hardware_acceleration":true)",
      R"("input_path":"/m/clip.mov/","frame_rate":"25","gop_size":12)",
      R"("input_path":"/m/caf\u00e9.mov","output_path":"/o/x.MKV","format":"MKV","use_ultra_fast_speed":true)",
  };
  // Counts on across both task types, giving ids v1 to v8, so that history_of cannot return the
  // row of an earlier case.
  int n = 0;
  for (const std::string task_type : {"convert-to-video", "watermark"}) {
    // The same arguments go through both task types. Each must parse to VideoConversionArgs,
    // otherwise the std::get below throws.
    for (const auto& args : cases) {
      SCOPED_TRACE(task_type + ": " + args);
      const std::string id = "v" + std::to_string(++n);
      const std::string request = R"({"type":")" + task_type + R"(","args":{"task_id":")" + id + R"(",)" + args + "}}";
      // The expected request comes from calling the settling function directly on the same parsed
      // arguments. This test therefore pins only that the queue adds and changes nothing; the
      // literal results are pinned by the table in the test above.
      const transcode::VideoConversionRequest settled =
          transcode::video_conversion_request(std::get<ipc::VideoConversionArgs>(request_from(request).args)).value();
      jobs_.last_video.reset();
      run(request);
      ASSERT_TRUE(jobs_.last_video);
      const transcode::VideoConversionRequest& given = *jobs_.last_video;
      EXPECT_EQ(given.input_path, settled.input_path);
      EXPECT_EQ(given.format, settled.format);
      EXPECT_EQ(given.output_path, settled.output_path);
      ASSERT_TRUE(history_of(id));
      // The history row must name the same path the job was given, or the page would point to a
      // file that was never written.
      EXPECT_EQ(history_of(id)->output_path, settled.output_path);
      EXPECT_EQ(given.crf, settled.crf);
      EXPECT_EQ(given.resolution, settled.resolution);
      EXPECT_EQ(given.frame_rate, settled.frame_rate);
      EXPECT_EQ(given.gop_size, settled.gop_size);
      EXPECT_EQ(given.video_bitrate, settled.video_bitrate);
      EXPECT_EQ(given.audio_encoder, settled.audio_encoder);
      EXPECT_EQ(given.use_hardware_acceleration, settled.use_hardware_acceleration);
      EXPECT_EQ(given.use_ultra_fast_speed, settled.use_ultra_fast_speed);
      // Checked against a constant and not against the settled request: neither of these two task
      // types may ask for a copied video, whereas the video branch of the denoise test expects
      // true.
      EXPECT_FALSE(given.copy_video);
    }
  }
}

TEST_F(StepTest, VideoHistoryShowsThePlannedPathAtStartAndTheWrittenOneAtTheEnd) {
  // No output path is given, so the row's path has to be the derived one: clip.mov with format mp4
  // becomes /m/clip.mp4.
  run(R"({"type":"convert-to-video","args":{"task_id":"v","input_path":"/m/clip.mov","format":"mp4","crf":20}})");
  auto row = history_of("v");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "finished");
  EXPECT_EQ(row->media_type, "video");
  EXPECT_EQ(row->output_path, "/m/clip.mp4");
  EXPECT_EQ(row->output_size, 1234);
  // The row keeps the duration as text with three decimals, while effective_params below holds the
  // same value as the number 2.5.
  EXPECT_EQ(row->output_duration, "2.500");
  // The title is the file name of the output, not of the input clip.mov.
  EXPECT_EQ(row->title, "clip.mp4");
  // task_data is the record as received, in field order.
  EXPECT_EQ(row->task_data.rfind(R"({"task_id":"v","input_path":"/m/clip.mov","input_file_type":null,)", 0), 0u)
      << row->task_data;
  // effective_params: compact, keys sorted.
  ASSERT_TRUE(row->effective_params);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The prefix
  // shows sorted keys, with "duration" before "extension", and no blanks between them.
  EXPECT_EQ(row->effective_params->rfind(R"({"output_media":{"duration":2.5,"extension":"")", 0), 0u)
      << *row->effective_params;
  EXPECT_EQ(events_of("v", "complete").size(), 1u);  // the job's; the step sends none
}

TEST_F(StepTest, DenoiseSettlesKindFormatAndAFreeOutput) {
  const std::string wav = folder() + "/talk.wav";
  // Occupies the first name denoise would choose, so the settled output must move on to
  // "talk_denoise(1).wav". The input talk.wav is never created: its name alone is enough to settle
  // the request.
  std::ofstream(folder() + "/talk_denoise.wav") << "taken";
  run(R"({"type":"convert-denoise","args":{"task_id":"d","input_path":")" + wav + R"("}})");
  ASSERT_TRUE(jobs_.last_audio);
  EXPECT_EQ(jobs_.last_audio->format, "wav");
  EXPECT_EQ(jobs_.last_audio->output_path, folder() + "/talk_denoise(1).wav");
  EXPECT_TRUE(jobs_.last_audio->filter.has_value());
  EXPECT_EQ(history_of("d")->media_type, "audio");

  // The input's extension decides the kind before the format.
  jobs_.last_audio.reset();
  // The .wav input makes this an audio job even though mp4 was asked for. The format is still
  // passed on unchanged, so the audio job receives "mp4".
  run(R"({"type":"convert-denoise","args":{"task_id":"d2","input_path":"/m/clip.wav","format":"mp4"}})");
  ASSERT_TRUE(jobs_.last_audio);
  EXPECT_EQ(jobs_.last_audio->format, "mp4");

  // With neither an extension nor a format, input_file_type decides the kind. The format then
  // falls back to mp4, and the output becomes the input's name with "_denoise" added.
  run(R"({"type":"convert-denoise","args":{"task_id":"d3","input_path":"/m/clip","input_file_type":"video"}})");
  ASSERT_TRUE(jobs_.last_video);
  EXPECT_EQ(jobs_.last_video->format, "mp4");
  EXPECT_EQ(jobs_.last_video->output_path, "/m/clip_denoise.mp4");
  EXPECT_EQ(events_of("d3", "complete")[0].file_type, "video");
}

// The queued task hands its job the request the settling function gives, unchanged.
TEST_F(StepTest, TheQueuedDenoiseRunsTheSettledRequest) {
  // The taken name must exist before both the direct call and the queued run, so that each of them
  // looks for a free name in the same folder and arrives at the same one.
  std::ofstream(folder() + "/talk_denoise.wav") << "taken";
  // The cases reach the kind by different hints. The second has a video extension, the third has
  // an extension that names no media, which leaves its format as the hint, and the fourth relies
  // on input_file_type.
  const std::string cases[] = {
      R"("input_path":")" + folder() + R"(/talk.wav","use_ultra_fast_speed":true)",
      R"("input_path":"/m/Clip.MKV","format":" MOV ","use_hardware_acceleration":true)",
      R"("input_path":"/m/a.txt","format":"mp3","filter":{"fft_denoise":false,"low_cutoff_hz":200})",
      R"("input_path":"/m/clip/","input_file_type":"video","output_path":"/o/x.mkv")",
  };
  int n = 0;
  for (const auto& args : cases) {
    SCOPED_TRACE(args);
    const std::string id = "d" + std::to_string(++n);
    const std::string request = R"({"type":"convert-denoise","args":{"task_id":")" + id + R"(",)" + args + "}}";
    // Settled before the run, from the same parsed request. The result holds either an audio or a
    // video request, and the branches below follow whichever it is.
    const auto settled = transcode::denoise_request(std::get<ipc::DenoiseMediaArgs>(request_from(request).args));
    ASSERT_TRUE(settled);
    // Both are cleared because each branch also checks that the job of the other kind was not
    // called.
    jobs_.last_audio.reset();
    jobs_.last_video.reset();
    run(request);
    ASSERT_TRUE(history_of(id));
    // These two helpers read the path and the kind from whichever alternative is held, so the
    // history can be checked once for both kinds.
    EXPECT_EQ(history_of(id)->output_path, transcode::denoise_output_path(*settled));
    EXPECT_EQ(history_of(id)->media_type, transcode::denoise_media_kind(*settled));
    if (const auto* audio = std::get_if<transcode::AudioConversionRequest>(&*settled)) {
      ASSERT_TRUE(jobs_.last_audio);
      EXPECT_FALSE(jobs_.last_video);
      EXPECT_EQ(jobs_.last_audio->input_path, audio->input_path);
      EXPECT_EQ(jobs_.last_audio->format, audio->format);
      EXPECT_EQ(jobs_.last_audio->output_path, audio->output_path);
      EXPECT_EQ(jobs_.last_audio->filter, audio->filter);
      EXPECT_EQ(jobs_.last_audio->use_ultra_fast_speed, audio->use_ultra_fast_speed);
    } else {
      const auto& video = std::get<transcode::VideoConversionRequest>(*settled);
      ASSERT_TRUE(jobs_.last_video);
      EXPECT_FALSE(jobs_.last_audio);
      EXPECT_EQ(jobs_.last_video->input_path, video.input_path);
      EXPECT_EQ(jobs_.last_video->format, video.format);
      EXPECT_EQ(jobs_.last_video->output_path, video.output_path);
      EXPECT_EQ(jobs_.last_video->audio_filter_chain, video.audio_filter_chain);
      // Expected to be true for every video denoise, whatever the request says, so it is not
      // compared with the settled value.
      EXPECT_TRUE(jobs_.last_video->copy_video);
      EXPECT_EQ(jobs_.last_video->use_hardware_acceleration, video.use_hardware_acceleration);
    }
  }
}

TEST_F(StepTest, DenoiseWithoutAKindEndsWithAnErrorAndAFailedRow) {
  // Nothing here hints at a kind: the path has no extension, and neither a format nor an
  // input_file_type is given. Adding any of them could turn this refusal into a running job.
  run(R"({"type":"convert-denoise","args":{"task_id":"d","input_path":"/m/clip"}})");
  EXPECT_FALSE(jobs_.last_audio);
  EXPECT_FALSE(jobs_.last_video);
  expect_refused(events_of("d"), history_of("d"), "仅支持音频/视频文件降噪");
}

TEST_F(StepTest, AnotherDenoiseEngineSendsOneErrorAndRunsNoJob) {
  run(R"({"type":"convert-denoise","args":{"task_id":"d","input_path":"/m/a.wav","engine":"ai"}})");
  EXPECT_FALSE(jobs_.last_audio);
  auto all = events_of("d");
  // Exactly one event in all, not just one error: a refused engine must not send progress or a
  // second end.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].error_message, "AI 降噪暂未实现，请先使用 FFmpeg 降噪");
  auto row = history_of("d");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "error");
  // No job ran, so there are no parameters to record, and the size and duration keep their zero
  // values instead of being absent.
  EXPECT_FALSE(row->effective_params);
  EXPECT_EQ(row->output_size, 0);
  EXPECT_EQ(row->output_duration, "0");

  // The engine name is matched without regard to case or surrounding blanks, so " FFmpeg " is
  // accepted and the audio job runs.
  run(R"({"type":"convert-denoise","args":{"task_id":"d2","input_path":"/m/a.wav","engine":" FFmpeg "}})");
  EXPECT_TRUE(jobs_.last_audio);
}

TEST_F(StepTest, AnimatedFormatOutsideGifAndApngEndsWithAnErrorNamingTheFormatAsReceived) {
  run(R"({"type":"convert-to-animated-image","args":{"task_id":"g","input_path":"/m/v.mp4","format":" WebP"}})");
  // The two blanks after the colon are intended: one belongs to the message, the other is the
  // leading blank of " WebP", which is reported untrimmed.
  expect_refused(events_of("g"), history_of("g"), "convert-to-animated-image 暂仅支持 GIF/APNG，收到格式:  WebP");
}

TEST_F(StepTest, ImageJobsFailUntilTheImagingJobsExist) {
  // For animated images the format is trimmed and lower-cased, unlike in audio conversion, so "
  // APNG " is accepted and serves as both the media type and the event's file type.
  run(R"({"type":"convert-to-animated-image","args":{"task_id":"g","input_path":"/m/clip.mp4","format":" APNG "}})");
  auto row = history_of("g");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "error");
  EXPECT_EQ(row->error_message, "image jobs are not available in this build");
  EXPECT_EQ(row->media_type, "apng");
  // An APNG gets the extension .png, so the format and the file name differ here on purpose.
  EXPECT_EQ(row->output_path, "/m/clip.png");
  // The request carried no output path, so finding one in task_data shows that the settled path is
  // written into the stored record.
  EXPECT_NE(row->task_data.find(R"("output_path":"/m/clip.png")"), std::string::npos);
  ASSERT_EQ(events_of("g").size(), 1u);
  EXPECT_EQ(events_of("g")[0].file_type, "apng");

  // An empty task id is recorded as "unknown". The empty output path and format settle to jpg, not
  // to the input's own png, which gives /a/photo.jpg.
  run(R"({"type":"convert-to-image","args":{"task_id":"","input_path":"/a/photo.png","output_path":"","format":""}})");
  auto image = history_of("unknown");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, "error");
  EXPECT_EQ(image->output_path, "/a/photo.jpg");
  EXPECT_NE(image->task_data.find(R"("format":"jpg")"), std::string::npos);

  run(R"({"type":"compress-image","args":{"task_id":"c","input_path":"/a/p.gif","output_path":"/a/q.jpg"}})");
  EXPECT_EQ(history_of("c")->error_message, "image jobs are not available in this build");
}

TEST_F(StepTest, TheTargetFormatChoosesBetweenStillAndAnimatedImageJobs) {
  // With this switch on, an image job reports which job was called by way of the row's error
  // message. Each case below therefore ends with an error by design, and the message is compared
  // with the expected road.
  jobs_.record_image_roads = true;
  struct Case {
    const char* what;
    std::string type;
    std::string args;  // after task_id
    const char* road;
  };
  // The target decides, not the input: a GIF going to jpg or webp takes the still job, while png
  // from a GIF, or gif from a still picture, takes the animated one. A blank or absent format
  // follows the input. Compression makes the same choice between its own pair of jobs.
  const Case cases[] = {
      {"GIF to JPG is a still picture", "convert-to-image",
       R"("input_path":"/m/a.gif","output_path":"/m/a.jpg","format":"jpg")", "convert_image"},
      {"GIF to WebP is a still picture", "convert-to-image",
       R"("input_path":"/m/a.gif","output_path":"/m/a.webp","format":"webp")", "convert_image"},
      {"GIF to PNG is an animated PNG", "convert-to-image",
       R"("input_path":"/m/a.gif","output_path":"/m/a.png","format":"png")", "convert_image_as_animation"},
      {"a still picture to GIF", "convert-to-image",
       R"("input_path":"/m/a.jpg","output_path":"/m/a.gif","format":"gif")", "convert_image_as_animation"},
      {"a blank format follows the input", "convert-to-image",
       R"("input_path":"/m/a.gif","output_path":"/m/b.gif","format":"  ")", "convert_image_as_animation"},
      {"compressing a GIF to JPG", "compress-image",
       R"("input_path":"/m/a.gif","output_path":"/m/a.jpg","format":"jpg")", "compress_image"},
      {"compressing a GIF as it is", "compress-image", R"("input_path":"/m/a.gif","output_path":"/m/b.gif")",
       "compress_animated_image"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id for each case, r0 onwards, because the road is read back from the history row of
    // that id.
    const std::string id = "r" + std::to_string(n++);
    run(R"({"type":")" + c.type + R"(","args":{"task_id":")" + id + R"(",)" + c.args + "}}");
    auto row = history_of(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->error_message, c.road);
  }
}

TEST_F(StepTest, WatermarkTakesTheImageOrTheVideoRoad) {
  // No input_file_type is given, so the extension sends this to the image road. The derived output
  // keeps the folder and the name but lower-cases the extension, PNG to png.
  run(R"({"type":"watermark","args":{"task_id":"wi","input_path":"/m/photo.PNG"}})");
  auto image = history_of("wi");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->task_type, "watermark");
  EXPECT_EQ(image->media_type, "image");
  EXPECT_EQ(image->output_path, "/m/photo.png");

  run(R"({"type":"watermark","args":{"task_id":"wv","input_path":"/m/clip.mp4","input_file_type":"video"}})");
  auto video = history_of("wv");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->media_type, "video");
  EXPECT_EQ(video->status, "finished");
  // The task runs the video job, yet its events must still carry the watermark type and not that
  // of a conversion.
  EXPECT_EQ(events_of("wv", "complete")[0].task_type, "watermark");
}

TEST_F(StepTest, CompressionsKeepTheirOutputAndFileType) {
  run(R"({"type":"compress-audio","args":{"task_id":"ca","input_path":"/m/a.wav","input_file_type":"Voice","output_path":"/o/a.mp3"}})");
  // Events repeat the caller's input_file_type exactly as written, while the history row uses the
  // fixed kind "audio".
  EXPECT_EQ(events_of("ca", "complete")[0].file_type, "Voice");
  EXPECT_EQ(history_of("ca")->media_type, "audio");
  // Without an input_file_type, the event falls back to the kind of the compression, here "video".
  run(R"({"type":"compress-video","args":{"task_id":"cv","input_path":"/m/a.mp4","output_path":"/o/a.mp4"}})");
  EXPECT_EQ(events_of("cv", "complete")[0].file_type, "video");
}

// Every task type of the list reaches a step, which records and reports the task under the
// type's own tag. A type added to the list needs a request here.
TEST_F(StepTest, EveryTaskTypeRunsUnderItsOwnTag) {
  const std::map<std::string_view, std::string> args_of = {
      {"convert-to-audio", R"("input_path":"/m/a.wav","output_path":"/o/a.mp3","format":"mp3")"},
      {"convert-to-video", R"("input_path":"/m/a.mp4","output_path":"/o/a.mkv")"},
      {"convert-to-image", R"("input_path":"/m/a.png","output_path":"/o/a.jpg","format":"jpg")"},
      {"convert-to-animated-image", R"("input_path":"/m/a.mp4","format":"gif")"},
      {"compress-video", R"("input_path":"/m/a.mp4","output_path":"/o/a.mp4")"},
      {"compress-audio", R"("input_path":"/m/a.wav","output_path":"/o/a.mp3")"},
      {"compress-image", R"("input_path":"/m/a.png","output_path":"/o/a.jpg")"},
      {"watermark", R"("input_path":"/m/clip.mp4","input_file_type":"video")"},
      {"convert-denoise", R"("input_path":"/m/a.wav")"},
  };
  // The loop below finds types that lack a request; this count also catches a leftover entry for a
  // type that is no longer in the list.
  EXPECT_EQ(args_of.size(), ipc::kMediaTaskTypeCount);
  int n = 0;
  for (ipc::MediaTaskType type : ipc::kMediaTaskTypes) {
    const std::string_view tag = ipc::task_type_text(type);
    SCOPED_TRACE(tag);
    const auto args = args_of.find(tag);
    // Must stop the test, since args is dereferenced below and end() cannot be.
    ASSERT_NE(args, args_of.end()) << "no request for this task type in the test";
    const std::string id = "t" + std::to_string(n++);
    run(R"({"type":")" + std::string(tag) + R"(","args":{"task_id":")" + id + R"(",)" + args->second + "}}");
    const auto row = history_of(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->task_type, tag);
    const auto events = events_of(id);
    // The loop over the events would pass without checking anything if there were none. The status
    // is not checked, because the image types may end in an error and must still carry their own
    // tag.
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) EXPECT_EQ(event.task_type, tag);
  }
}

}  // namespace
}  // namespace nolu::queue::testing
