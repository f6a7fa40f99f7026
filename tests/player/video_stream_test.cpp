// The live fragmented-MP4 stream with the real ffmpeg program, and the web-playback rule
// and cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "media/files/media_details.h"
#include "player/video_mse_stream.h"
#include "player/video_web_playback.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::player {
namespace {

using namespace std::chrono_literals;

TEST(MseStream, ArgumentList) {
  auto plain = mse_ffmpeg_arguments("/v/a b.mkv", "matroska,webm", mse_start_offset(std::nullopt));
  // Without an offset there are 36 arguments; a seek adds exactly two, -ss and its value, which
  // moves -i from index 7 to 9.
  ASSERT_EQ(plain.size(), 36u);
  EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + 9),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,pipe", "-f",
                                      "matroska,webm", "-i", "/v/a b.mkv"}));
  EXPECT_EQ(plain.back(), "-");
  for (double ignored : {0.0, -3.0, std::nan("")}) EXPECT_EQ(mse_start_offset(ignored), 0.0);
  auto seeking = mse_ffmpeg_arguments("/x.mkv", "matroska,webm", mse_start_offset(12.3456));
  ASSERT_EQ(seeking.size(), 38u);
  // ffmpeg applies -ss to the next file named, so before -i it seeks in the input instead of
  // decoding and dropping all that comes earlier. The value is rounded to milliseconds: 12.3456
  // gives 12.346, and 12.5 is padded to 12.500.
  EXPECT_EQ(seeking[3], "-ss");
  EXPECT_EQ(seeking[4], "12.346");
  EXPECT_EQ(seeking[5], "-protocol_whitelist");
  EXPECT_EQ(seeking[9], "-i");
  EXPECT_EQ(mse_ffmpeg_arguments("/x", "mov,mp4,m4a,3gp,3g2,mj2", 12.5)[4], "12.500");
}

// Collects a stream's events and bytes. The sinks capture this, so the recorder must outlive the
// stream; the tests read its fields without the lock only once the stream is destroyed or stopped.
struct StreamRecorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::string bytes;
  std::size_t chunks = 0;

  MseStreamSinks sinks() {
    return MseStreamSinks{[this](std::string_view name, std::string payload) {
                            std::lock_guard lock(mutex);
                            events.emplace_back(std::string(name), std::move(payload));
                          },
                          [this](std::vector<std::uint8_t> block) -> Status {
                            std::lock_guard lock(mutex);
                            bytes.append(block.begin(), block.end());
                            ++chunks;
                            return {};
                          }};
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

using testing::wait_until;

// Opus sound in Matroska gives the stream both a container and a codec to change. The duration is
// part of the file name ("clip_1.000000.mkv"), so clips of different lengths do not share a
// fixture.
std::filesystem::path mkv_clip(double seconds = 1) {
  const std::string d = std::to_string(seconds);
  return testing::media_fixture(
      "clip_" + d + ".mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + d, "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-c:a", "libopus", "-shortest"});
}

TEST(MseStream, MkvBecomesFragmentedMp4ThenOneEos) {
  StreamRecorder rec;
  {
    MseStream stream({mkv_clip().string(), "ffmpeg", 0}, rec.sinks());
    ASSERT_TRUE(wait_until([&] { return rec.event_count() > 0; }, 20s));
  }
  // The block above has destroyed the stream, so an event sent late, during its shutdown, would be
  // counted here too.
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0], (std::pair<std::string, std::string>{"video-mse-stream-end", "\"eos\""}));
  testing::TempDir dir;
  const auto out = dir / "joined.mp4";
  // The temporary closes the file at the end of this statement, so the reader below sees all of
  // the bytes.
  std::ofstream(out, std::ios::binary) << rec.bytes;
  auto details = media::read_media_details(out.string());
  ASSERT_TRUE(details.ok()) << details.error();
  std::vector<std::string> codecs;
  for (const auto& s : details->streams) codecs.push_back(s.codec_name);
  EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "aac"}));
  EXPECT_NE(rec.bytes.find("moof"), std::string::npos);  // fragments
  EXPECT_NE(rec.bytes.find("mvex"), std::string::npos);  // an empty movie header announcing them
}

TEST(MseStream, StoppedMidwayKillsTheChildAndSendsNothing) {
  // A minute of video, so that the child is still at work when the first chunk arrives and stop()
  // meets it midway.
  const auto long_clip = testing::media_fixture(
      "long_clip.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=60", "-c:v", "libx264", "-preset", "ultrafast"});
  StreamRecorder rec;
  int pid = 0;
  {
    MseStream stream({long_clip.string(), "ffmpeg", 0}, rec.sinks());
    ASSERT_TRUE(wait_until(
        [&] {
          std::lock_guard lock(rec.mutex);
          return rec.chunks > 0;
        },
        20s));
    pid = stream.child_pid();
    ASSERT_GT(pid, 0);
    stream.stop();
    const std::size_t chunks_at_stop = rec.chunks;
    std::this_thread::sleep_for(200ms);
    // Once stop() has returned no further block may be delivered; the 200 ms give a late one time
    // to show.
    EXPECT_EQ(rec.chunks, chunks_at_stop);
  }
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
  // waited for would remain as a zombie and make this return 0.
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no such process
  EXPECT_EQ(rec.event_count(), 0u);
}

TEST(MseStream, FailuresAreErrorEvents) {
  testing::TempDir dir;
  const auto junk = dir / "junk.mkv";
  std::ofstream(junk) << "not a video";
  struct Case {
    std::string program, input, prefix;
  };
  // The first input is refused by the check on the file; the second is a good clip with a program
  // that does not exist, so the start itself fails. Both must end in one error event and no bytes.
  const Case cases[] = {
      {"ffmpeg", junk.string(), "\"[MSE_STREAM] input refused: "},
      {(dir / "no-ffmpeg-here").string(), mkv_clip().string(), "\"[MSE_STREAM] failed to start ffmpeg: No such file"},
  };
  for (const auto& c : cases) {
    StreamRecorder rec;
    {
      MseStream stream({c.input, c.program, 0}, rec.sinks());
      ASSERT_TRUE(wait_until([&] { return rec.event_count() > 0; }, 10s)) << c.program;
    }
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].first, "video-mse-stream-error");
    EXPECT_EQ(rec.events[0].second.rfind(c.prefix, 0), 0u) << rec.events[0].second;
    EXPECT_TRUE(rec.bytes.empty());
  }
}

// Each input is refused before a child starts. The stand-in program records that it was run:
// it must never be.
TEST(MseStream, OnlyALocalRegularFileOurOpenAcceptsReachesTheChild) {
  testing::TempDir dir;
  // The fake program creates this file when run, so its absence after each case shows that no
  // child was started.
  const auto ran = dir / "ran";
  const auto program = dir / "fake-ffmpeg";
  std::ofstream(program) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // This playlist and the concat list below are text under an .mp4 name and refer to a real clip,
  // so their refusal cannot be due to a missing target.
  const auto playlist = dir / "playlist.mp4";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                          << mkv_clip().string() << "\n#EXT-X-ENDLIST\n";
  const auto concat = dir / "list.mp4";
  std::ofstream(concat) << "ffconcat version 1.0\nfile '" << mkv_clip().string() << "'\n";
  const auto fifo = dir / "pipe.mkv";
  // Nothing opens the write end, so a plain blocking open for reading would never return; the
  // refusal has to come within the 10 s wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:9/clip.mp4", "the input path is not absolute"},
      {"clip.mkv", "the input path is not absolute"},
      {playlist.string(), "Invalid argument"},
      {concat.string(), "Invalid argument"},
      {fifo.string(), "Not a regular file"},
      {dir.path().string(), "Is a directory"},
      {(dir / "missing.mkv").string(), "No such file or directory"},
  };
  for (const auto& [input, reason] : cases) {
    StreamRecorder rec;
    {
      MseStream stream({input, program.string(), 0}, rec.sinks());
      ASSERT_TRUE(wait_until([&] { return rec.event_count() > 0; }, 10s)) << input;
    }
    ASSERT_EQ(rec.events.size(), 1u) << input;
    EXPECT_EQ(rec.events[0].first, "video-mse-stream-error") << input;
    EXPECT_EQ(rec.events[0].second.rfind("\"[MSE_STREAM] input refused: " + reason, 0), 0u) << rec.events[0].second;
    EXPECT_FALSE(std::filesystem::exists(ran)) << input;
  }
  // The counterpart to the refusals: a real clip passes and yields the demuxer name, in the form
  // that the argument list gives to -f.
  EXPECT_EQ(mse_input_demuxer(mkv_clip().string()).value_or(""), "matroska,webm");
}

// A file name with line breaks stays inside its own record, in both players' lines.
TEST(MseStream, AFileNameWithLineBreaksIsLoggedOnOneLine) {
  testing::TempHome home;
  testing::TempDir dir;
  // If the name were logged as it is, its line feed would start a new line with "[fake]", which
  // the loop below looks for.
  const auto clip = dir / "a\n[fake] line\r.mkv";
  std::filesystem::copy_file(mkv_clip(), clip);
  log::Options options;
  options.log_dir = dir / "logs";
  options.to_stdout = false;
  ASSERT_TRUE(log::init(options).ok());
  StreamRecorder rec;
  {
    MseStream stream({clip.string(), "ffmpeg", 0}, rec.sinks());
    ASSERT_TRUE(wait_until([&] { return rec.event_count() > 0; }, 20s));
  }
  job::JobEvents events;
  events.emit = [](std::string_view, auto, auto, auto) {};
  auto prepared = prepare_web_playback(clip.string(), events);
  const auto file = log::current_file();
  log::shutdown();
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  std::ifstream in(file);
  std::string line;
  int mse = 0, prepare = 0;
  while (std::getline(in, line)) {
    EXPECT_NE(line.rfind("[fake]", 0), 0u) << line;
    if (line.find("[MSE_STREAM] live transcode params") != std::string::npos) {
      ++mse;
      // The escapes are two characters each, a backslash and a letter, so the whole path still
      // sits in one field before " seek".
      EXPECT_NE(line.find("input_path=" + dir.path().string() + "/a\\n[fake] line\\r.mkv seek"), std::string::npos)
          << line;
    }
    if (line.find("[PLAYER_PREPARE] web playback transcode params") != std::string::npos) {
      ++prepare;
      EXPECT_NE(line.find("/a\\n[fake] line\\r.mkv output_path="), std::string::npos) << line;
    }
  }
  // Without these counts the test would pass even if neither line had been logged.
  EXPECT_EQ(mse, 1);
  EXPECT_EQ(prepare, 1);
}

TEST(WebPlayback, CompatibilityRule) {
  auto stream = [](std::string type, std::string codec) {
    ipc::MediaStreamInfo s;
    s.codec_type = std::move(type);
    s.codec_name = std::move(codec);
    return s;
  };
  struct Case {
    WebCompatibilityInput input;
    bool needs;
    std::string text;
  };
  // Container and codec names are compared without regard to case, but only the container is
  // lowered in the text: MP4 is shown as mp4, H264 as it came. A missing video codec is taken from
  // the streams. With the flag false, as for the mp3, the text names no codecs even though an
  // audio stream is listed.
  const Case cases[] = {
      {{"MP4", true, "H264", {stream("video", "H264"), stream("audio", "AAC")}},
       false,
       "container=mp4 video_codec=H264 audio_codecs=AAC"},
      {{"mp4", true, std::nullopt, {stream("video", "h264"), stream("audio", "ac3")}},
       true,
       "container=mp4 video_codec=h264 audio_codecs=ac3"},
      {{"mp4", true, "h264", {stream("video", "h264")}}, false, "container=mp4 video_codec=h264 audio_codecs=none"},
      {{"mkv", true, "hevc", {stream("video", "hevc"), stream("audio", "aac"), stream("audio", "ac3")}},
       true,
       "container=mkv video_codec=hevc audio_codecs=aac,ac3"},
      {{"mp3", false, std::nullopt, {stream("audio", "mp3")}},
       true,
       "container=mp3 video_codec=unknown audio_codecs=none"},
  };
  for (const auto& c : cases) {
    auto got = check_web_compatibility(c.input);
    EXPECT_EQ(got.needs_preparation, c.needs) << c.text;
    EXPECT_EQ(got.text, c.text);
  }
}

TEST(WebPlayback, CacheName) {
  // Each space, inner dot or accented letter becomes one underscore, however many bytes it has:
  // "Mon film été" gives "Mon_film__t_". Only the last extension is dropped, and the two numbers
  // follow, so a change in either gives a new cache name.
  EXPECT_EQ(web_playback_cache_name("Mon film été.mkv", 1234567, 1700000000), "Mon_film__t_-1234567-1700000000.mp4");
  EXPECT_EQ(web_playback_cache_name("été à.mkv", 1, 0), "_t___-1-0.mp4");
  EXPECT_EQ(web_playback_cache_name(".x", 1, 0), "_x-1-0.mp4");
  EXPECT_EQ(web_playback_cache_name(".mkv", 1, 0), "_mkv-1-0.mp4");
  // These bytes are not valid UTF-8, so the fixed name "video" takes their place.
  EXPECT_EQ(web_playback_cache_name(std::string("\xff\xfe.mkv"), 1, 2), "video-1-2.mp4");
  EXPECT_EQ(web_playback_cache_name("a.b.c.mkv", 1, 2), "a_b_c-1-2.mp4");
}

TEST(WebPlayback, MkvIsPreparedOnceThenAnsweredFromTheCache) {
  testing::TempHome home;
  int conversions = 0;
  job::JobEvents events;
  events.emit = [&conversions](std::string_view type, auto, auto, auto) { conversions += type == "complete"; };
  auto first = prepare_web_playback(mkv_clip().string(), events);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->prepared);
  EXPECT_EQ(first->reason, "prepared-web-mp4: container=mkv video_codec=h264 audio_codecs=opus");
  const auto cache = *paths::private_temp_dir() / "nolu-web-playback-cache";
  EXPECT_EQ(std::filesystem::path(first->play_path).parent_path(), cache);
  auto copy = media::read_media_details(first->play_path);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->streams.size(), 2u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary copy left behind
  EXPECT_EQ(conversions, 1);

  auto second = prepare_web_playback(mkv_clip().string(), events);
  ASSERT_TRUE(second.ok()) << second.error();
  // An equal result alone could come from converting again; only the unchanged count shows that
  // the cache answered.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(conversions, 1);

  // H.264 with AAC in MP4 already meets the rule, so the source's own path comes back unprepared.
  auto native = prepare_web_playback(testing::h264_aac_mp4().string(), events);
  ASSERT_TRUE(native.ok()) << native.error();
  EXPECT_FALSE(native->prepared);
  EXPECT_EQ(native->play_path, testing::h264_aac_mp4().string());
}

}  // namespace
}  // namespace nolu::player
