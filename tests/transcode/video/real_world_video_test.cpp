// The video and audio jobs on files as people have them: a damaged packet here and
// there, cut-off downloads, phone videos with a display matrix, audio that starts late,
// Opus or PCM tracks the output container cannot hold. Each output is read back with
// the ffprobe and ffmpeg programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "base/log.h"
#include "media/decode/video_frames.h"
#include "support/cut_downloads.h"
#include "support/test_env.h"
#include "support/thread_count.h"
#include "transcode/audio_transcode.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/denoise_filter.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_conversion.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::EventLog;
using testing::probe_entry;
using testing::run_command;
using testing::stream_span;

// The log in a file of its own for the test's life.
class LogFile {
 public:
  LogFile() {
    log::Options options;
    options.log_dir = dir_.path();
    options.to_stdout = false;
    options.max_file_bytes = 50'000'000;
    EXPECT_TRUE(log::init(options).ok());
  }
  ~LogFile() { log::shutdown(); }
  // Lines holding every one of the words.
  int count(std::initializer_list<std::string_view> words) const {
    std::ifstream in(dir_ / "nolu.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (auto w : words) all = all && line.find(w) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }

 private:
  nolu::testing::TempDir dir_;
};

fs::path clip_2s() {
  return nolu::testing::media_fixture(
      "real_world_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-g", "25", "-c:a", "aac", "-movflags", "+faststart"});
}

// H.263 pictures with a quiet AAC tone (small packets): decoders that refuse a damaged
// packet with codes other than AVERROR_INVALIDDATA.
fs::path h263_clip_2s() {
  return nolu::testing::media_fixture(
      "real_world_h263_2s.3gp",
      {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=15:duration=2", "-f", "lavfi", "-i",
       "aevalsrc=0.002*sin(2*PI*440*t):s=44100:d=2", "-c:v", "h263", "-c:a", "aac", "-b:a", "8k"});
}

struct PacketPlace {
  long long pos = -1;
  long long size = 0;
};

// The packets of one stream, in file order (video: key frames left out, so that the
// damage stays inside one picture).
std::vector<PacketPlace> packet_places(const fs::path& file, const char* selector) {
  const bool video = selector[0] == 'v';
  std::istringstream lines(run_command(std::string("ffprobe -v error -select_streams ") + selector +
                                       " -show_entries packet=pos,size,flags -of csv=p=0 '" + file.string() + "'"));
  std::vector<PacketPlace> places;
  for (std::string line; std::getline(lines, line);) {
    PacketPlace p;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%lld,%lld,%7s", &p.size, &p.pos, flags) >= 2 && p.pos >= 0 &&
        !(video && flags[0] == 'K'))
      places.push_back(p);
  }
  return places;
}

// The middle packet of the stream with 40 of its bytes changed.
fs::path damaged_copy(const fs::path& source, const char* selector, const fs::path& to) {
  fs::copy_file(source, to, fs::copy_options::overwrite_existing);
  const auto places = packet_places(source, selector);
  if (places.empty()) return {};
  const PacketPlace p = places[places.size() / 2];
  std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
  const long long start = p.pos + std::min<long long>(4, p.size / 8);
  file.seekp(start);
  for (long long i = 0; i < 40 && start + i < p.pos + p.size; ++i) file.put(static_cast<char>(0x5a ^ (i * 37)));
  return to;
}

// The middle packet of the stream beginning with `head` instead of its own first bytes.
fs::path head_damaged_copy(const fs::path& source, const char* selector, std::string_view head, const fs::path& to) {
  fs::copy_file(source, to, fs::copy_options::overwrite_existing);
  const auto places = packet_places(source, selector);
  if (places.empty()) return {};
  const PacketPlace p = places[places.size() / 2];
  std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(p.pos);
  file.write(head.data(), static_cast<std::streamsize>(std::min<long long>(p.size, head.size())));
  return to;
}

// H.263 answers a picture without its start code with -1 (EPERM), "header damaged".
constexpr std::string_view kNoPictureStartCode = "\xff\xff\xff\xff";
// AAC answers a program config element naming more channels than the packet holds with
// -1 (EPERM) too.
constexpr std::string_view kOverlongChannelConfig = "\xbf\xff\xff\xff";

fs::path truncated_copy(const fs::path& source, double keep, const fs::path& to) {
  fs::copy_file(source, to, fs::copy_options::overwrite_existing);
  fs::resize_file(to, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(source)) * keep));
  return to;
}

struct JobCase {
  const char* name;
  const char* extension;
  bool reads_video;
  job::JobResult<ipc::MediaDetails> (*run)(const fs::path& in, const fs::path& out);
};

job::JobResult<ipc::MediaDetails> run_convert_video(const fs::path& in, const fs::path& out) {
  VideoConversionRequest r;
  r.input_path = in.string();
  r.output_path = out.string();
  r.format = out.extension().string().substr(1);
  r.use_ultra_fast_speed = true;
  return convert_video(r, EventLog{}.sink());
}
job::JobResult<ipc::MediaDetails> run_compress_video(const fs::path& in, const fs::path& out) {
  ipc::VideoCompressionArgs a;
  a.input_path = in.string();
  a.output_path = out.string();
  a.use_ultra_fast_speed = true;
  // Below the small sources' rates: a compression may not grow the file.
  a.bitrate = 60;
  ipc::AudioTrackConfig sound;
  sound.encoding.bitrate = 32;
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{sound};
  return compress_video(video_compression_request(a).value(), EventLog{}.sink());
}
job::JobResult<ipc::MediaDetails> run_convert_audio(const fs::path& in, const fs::path& out) {
  AudioConversionRequest r;
  r.input_path = in.string();
  r.output_path = out.string();
  r.format = "mp3";
  return convert_audio(r, EventLog{}.sink());
}
job::JobResult<ipc::MediaDetails> run_compress_audio(const fs::path& in, const fs::path& out) {
  AudioCompressionRequest r;
  r.input_path = in.string();
  r.output_path = out.string();
  return compress_audio(r, EventLog{}.sink());
}
job::JobResult<ipc::MediaDetails> run_denoise_audio(const fs::path& in, const fs::path& out) {
  AudioConversionRequest r;
  r.input_path = in.string();
  r.output_path = out.string();
  r.format = "m4a";
  r.filter = build_denoise_filter_chain(std::nullopt);
  return convert_audio(r, EventLog{}.sink());
}

const JobCase kJobs[] = {
    {"convert_video", "mkv", true, run_convert_video},  {"compress_video", "mp4", true, run_compress_video},
    {"convert_audio", "mp3", false, run_convert_audio}, {"compress_audio", "m4a", false, run_compress_audio},
    {"denoise_audio", "m4a", false, run_denoise_audio},
};

enum class Damage { AudioPacket, VideoPacket, CutOff };

struct DamageCase {
  const char* name;
  fs::path (*source)();
  Damage damage;
  // Written over the packet's first bytes, so that the decoder refuses it with a code of
  // its own (checked with the ffmpeg program); empty: bytes inside the packet are changed.
  std::string_view head;
};

// The ffmpeg program's complaints when it decodes the whole file.
std::string decoding_complaints(const fs::path& file) {
  return run_command("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1");
}

TEST(RealWorldDamage, EveryJobSkipsDamagedPacketsAndFinishes) {
  const DamageCase cases[] = {
      {"audio", clip_2s, Damage::AudioPacket, {}},
      {"video", clip_2s, Damage::VideoPacket, {}},
      {"cut", clip_2s, Damage::CutOff, {}},
      {"aac_refused", h263_clip_2s, Damage::AudioPacket, kOverlongChannelConfig},
      {"h263_refused", h263_clip_2s, Damage::VideoPacket, kNoPictureStartCode},
  };
  nolu::testing::TempDir dir;
  for (const DamageCase& c : cases) {
    const fs::path clean = c.source();
    ASSERT_FALSE(clean.empty());
    const double full = stream_span(clean, "a:0");
    const Damage damage = c.damage;
    const char* selector = damage == Damage::AudioPacket ? "a:0" : "v:0";
    fs::path input = dir / (std::string("in_") + c.name + clean.extension().string());
    if (damage == Damage::CutOff) input = truncated_copy(clean, 0.7, input);
    else if (c.head.empty()) input = damaged_copy(clean, selector, input);
    else input = head_damaged_copy(clean, selector, c.head, input);
    ASSERT_FALSE(input.empty());
    if (!c.head.empty()) {
      ASSERT_NE(decoding_complaints(input).find("Operation not permitted"), std::string::npos)
          << c.name << ": the decoder no longer refuses the damaged packet with a code of its own";
    }
    for (const JobCase& job : kJobs) {
      SCOPED_TRACE(std::string(job.name) + " on " + c.name);
      const fs::path output = dir / (std::string(job.name) + "_" + c.name + "." + job.extension);
      LogFile log;
      auto details = job.run(input, output);
      ASSERT_TRUE(details.ok()) << details.error();
      EXPECT_EQ(details->size, fs::file_size(details->path));
      const int warned = log.count({"WARN", "damaged", "skipped"});
      if (damage == Damage::CutOff) {
        EXPECT_GT(stream_span(output, "a:0"), 0.5 * full);
        continue;
      }
      EXPECT_NEAR(stream_span(output, "a:0"), full, 0.15);
      if (damage == Damage::AudioPacket) {
        EXPECT_EQ(warned, 1);
      } else if (!c.head.empty()) {
        EXPECT_EQ(warned, job.reads_video ? 1 : 0);
      } else {
        // H.264 hides most damage inside its pictures: at most the one packet is reported.
        EXPECT_LE(warned, job.reads_video ? 1 : 0);
      }
      if (job.reads_video) {
        EXPECT_NEAR(stream_span(output, "v:0"), stream_span(clean, "v:0"), 0.15);
      }
    }
  }
}

// The animation jobs read a video's pictures through a decoding loop of their own: a
// packet the decoder refuses costs its one picture there too.
TEST(RealWorldDamage, AnimationReadingPassesOverARefusedPacket) {
  const fs::path clean = h263_clip_2s();
  ASSERT_FALSE(clean.empty());
  nolu::testing::TempDir dir;
  const fs::path input = head_damaged_copy(clean, "v:0", kNoPictureStartCode, dir / "in.3gp");
  ASSERT_FALSE(input.empty());
  long pictures = 0;
  const Status read = media::decode_video_pictures(
      input.string(), {}, [](const media::VideoStreamFacts&) { return Status{}; },
      [&](const AVFrame*) {
        ++pictures;
        return Status{};
      });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(pictures, testing::decoded_video_frames(clean) - 1);
}

// A fragmented MP4 keeps each fragment's sound after its pictures, so a download cut off
// inside the first fragment can hold pictures and no sound at all. The audio jobs then
// have nothing to convert: they fail and leave no file, whether they encode or copy.
TEST(RealWorldDamage, AudioJobsFailWhenNoSoundArrivedBeforeTheCut) {
  const fs::path fragmented = nolu::testing::media_fixture(
      "real_world_fragmented_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264",
                                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"});
  ASSERT_FALSE(fragmented.empty());
  const auto sound = packet_places(fragmented, "a:0");
  ASSERT_FALSE(sound.empty());
  nolu::testing::TempDir dir;
  const fs::path cut = dir / "cut_before_sound.mp4";
  fs::copy_file(fragmented, cut);
  fs::resize_file(cut, static_cast<std::uintmax_t>(sound.front().pos));
  struct Case {
    const char* name;
    const char* format;  // "m4a" takes the AAC track over unchanged
  };
  for (const Case& c : {Case{"encoded", "mp3"}, Case{"copied", "m4a"}}) {
    SCOPED_TRACE(c.name);
    AudioConversionRequest r;
    r.input_path = cut.string();
    r.output_path = (dir / (std::string("out_") + c.name + "." + c.format)).string();
    r.format = c.format;
    auto details = convert_audio(r, EventLog{}.sink());
    ASSERT_FALSE(details.ok()) << details->path << " " << details->size;
    EXPECT_EQ(details.error().text(), kNoAudioPacketsText);
    EXPECT_FALSE(fs::exists(r.output_path));
  }
  auto compressed = run_compress_audio(cut, dir / "out_compressed.m4a");
  EXPECT_FALSE(compressed.ok());
  EXPECT_FALSE(fs::exists(dir / "out_compressed.m4a"));
}

// Every job once, cancelled as soon as it reports progress.
job::JobResult<ipc::MediaDetails> run_cancelled(const char* job, const fs::path& in, const fs::path& out) {
  EventLog log;
  log.cancel_mid_file = true;
  const std::string name = job;
  if (name == "convert_video") {
    VideoConversionRequest r;
    r.input_path = in.string();
    r.output_path = out.string();
    r.format = out.extension().string().substr(1);
    r.use_ultra_fast_speed = true;
    return convert_video(r, log.sink());
  }
  if (name == "compress_video") {
    ipc::VideoCompressionArgs a;
    a.input_path = in.string();
    a.output_path = out.string();
    a.use_ultra_fast_speed = true;
    return compress_video(video_compression_request(a).value(), log.sink());
  }
  if (name == "compress_audio") {
    AudioCompressionRequest r;
    r.input_path = in.string();
    r.output_path = out.string();
    return compress_audio(r, log.sink());
  }
  AudioConversionRequest r;
  r.input_path = in.string();
  r.output_path = out.string();
  r.format = name == "convert_audio" ? "mp3" : "m4a";
  if (name == "denoise_audio") r.filter = build_denoise_filter_chain(std::nullopt);
  return convert_audio(r, log.sink());
}

// Reading runs ahead on a thread of its own: a job cancelled mid-file still ends with the
// cancelled text, and neither a cancellation nor a file that breaks off leaves that
// thread (or any other) running.
TEST(RealWorldDamage, CancelledOrCutOffJobsLeaveNoThreadBehind) {
  const fs::path clean = clip_2s();
  ASSERT_FALSE(clean.empty());
  nolu::testing::TempDir dir;
  const fs::path flipped = damaged_copy(clean, "v:0", dir / "in_flipped.mp4");
  // Long enough that every job reports progress (and so is cancelled) before the cut.
  const fs::path cut = truncated_copy(clean, 0.8, dir / "in_cut.mp4");
  ASSERT_FALSE(flipped.empty());
  const std::size_t before = nolu::testing::running_threads();
  for (const JobCase& job : kJobs) {
    for (const fs::path& input : {flipped, cut}) {
      SCOPED_TRACE(std::string(job.name) + " on " + input.filename().string());
      auto cancelled =
          run_cancelled(job.name, input, dir / (std::string("cancelled_") + job.name + "." + job.extension));
      ASSERT_FALSE(cancelled.ok());
      EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error();
      EXPECT_EQ(cancelled.error().text(), "Task cancelled");
      EXPECT_LE(nolu::testing::threads_after_settling(before), before);
    }
    auto finished = job.run(cut, dir / (std::string("cut_") + job.name + "." + job.extension));
    EXPECT_TRUE(finished.ok()) << job.name << ": " << (finished.ok() ? std::string() : finished.error().text());
    EXPECT_LE(nolu::testing::threads_after_settling(before), before) << job.name;
  }
}

// Downloads cut off at any length: each video and audio job answers with a result or an
// error and never takes the process down (the picture roads get the same cuts in the
// imaging tests). Answers are not looked at, only that each one comes back.
void run_every_job(const fs::path& input, const fs::path& work) {
  VideoConversionRequest convert;
  convert.input_path = input.string();
  convert.output_path = (work / "convert.mp4").string();
  convert.format = "mp4";
  convert.use_ultra_fast_speed = true;
  (void)convert_video(convert, EventLog{}.sink());
  ipc::VideoCompressionArgs compress;
  compress.input_path = input.string();
  compress.output_path = (work / "compress.mp4").string();
  compress.use_ultra_fast_speed = true;
  (void)compress_video(video_compression_request(compress).value(), EventLog{}.sink());
  AudioConversionRequest audio;
  audio.input_path = input.string();
  audio.output_path = (work / "audio.mp3").string();
  audio.format = "mp3";
  (void)convert_audio(audio, EventLog{}.sink());
}

TEST(RealWorldDamage, CutOffDownloadsEndEveryJobWithoutAborting) {
  nolu::testing::for_each_cut_download("cut_job_source_720p", run_every_job);
}

// ---------------------------------------------------------------- rotation

// Blue with a red square in the stored picture's top-left corner and a display matrix
// of 90° (counter-clockwise): upright, the square sits in the bottom-left corner.
// The matrix is written by a stream copy (an encode drops the tag).
fs::path rotated_clip() {
  const fs::path stored = nolu::testing::media_fixture(
      "stored_90.mp4",
      {"-f", "lavfi", "-i", "color=c=blue:size=320x176:rate=25:duration=1,drawbox=x=0:y=0:w=48:h=48:color=red:t=fill",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
       "-c:a", "aac"});
  return nolu::testing::media_fixture("rotated_90.mp4",
                                      {"-i", stored.string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The pixel of the first decoded picture, read without the ffmpeg program's own turn.
Rgb first_frame_pixel(const fs::path& file, int x, int y) {
  const std::string size = probe_entry(file, "v:0", "width,height");
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%d,%d", &w, &h) != 2 || x >= w || y >= h) return {-1, -1, -1};
  const std::string rgb = run_command("ffmpeg -v error -noautorotate -i '" + file.string() +
                                      "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 3;
  if (rgb.size() < at + 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
          static_cast<unsigned char>(rgb[at + 2])};
}

bool reddish(Rgb c) { return c.r > 150 && c.b < 100; }
bool bluish(Rgb c) { return c.b > 150 && c.r < 100; }

std::string rotation_of(const fs::path& file) {
  return run_command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" +
                     file.string() + "'");
}

TEST(RealWorldRotation, BothVideoJobsWriteUprightPicturesWithoutMatrix) {
  const fs::path input = rotated_clip();
  ASSERT_FALSE(input.empty());
  ASSERT_NE(rotation_of(input).find("90"), std::string::npos) << "the fixture carries no display matrix";
  nolu::testing::TempDir dir;
  for (const JobCase& job : {kJobs[0], kJobs[1]}) {
    SCOPED_TRACE(job.name);
    const fs::path output = dir / (std::string(job.name) + "." + job.extension);
    auto details = job.run(input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(probe_entry(output, "v:0", "width,height"), "176,320");
    EXPECT_EQ(rotation_of(output).find_first_not_of(" \n"), std::string::npos) << rotation_of(output);
    EXPECT_TRUE(reddish(first_frame_pixel(output, 10, 320 - 10)));
    EXPECT_TRUE(bluish(first_frame_pixel(output, 10, 10)));
  }
}

TEST(RealWorldRotation, NamedResolutionMeetsAPortraitPictureLongSideToLongSide) {
  nolu::testing::TempDir dir;
  VideoConversionRequest r;
  r.input_path = rotated_clip().string();
  r.output_path = (dir / "out.mp4").string();
  r.format = "mp4";
  r.resolution = "640x352";
  r.use_ultra_fast_speed = true;
  auto details = convert_video(r, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_entry(dir / "out.mp4", "v:0", "width,height"), "352,640");
}

// ---------------------------------------------------------------- timing

double start_of(const fs::path& file, const char* selector) {
  double t = 0;
  std::sscanf(probe_entry(file, selector, "start_time").c_str(), "%lf", &t);
  return t;
}

TEST(RealWorldTiming, LateAudioKeepsItsOffsetInBothVideoJobs) {
  const fs::path input = nolu::testing::media_fixture(
      "late_audio.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-itsoffset", "0.48", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=1.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  ASSERT_FALSE(input.empty());
  const double offset = start_of(input, "a:0") - start_of(input, "v:0");
  ASSERT_GT(offset, 0.4);
  nolu::testing::TempDir dir;
  for (const JobCase& job : {kJobs[0], kJobs[1]}) {
    SCOPED_TRACE(job.name);
    const fs::path output = dir / (std::string(job.name) + "." + job.extension);
    auto details = job.run(input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    const double kept = start_of(output, "a:0") - start_of(output, "v:0");
    EXPECT_NEAR(kept, offset, 1024.0 / 44100 + 0.005);
  }
}

// Two transport-stream recordings joined end to end, the second one's clock 100 s ahead:
// the conversion keeps the pictures together (2 s, every frame) beside the sound, as the
// ffmpeg program does, instead of holding the first part's last picture through the leap.
TEST(RealWorldTiming, JoinedRecordingsWithALeapingClockStayTogether) {
  auto part = [](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> making = {"-f",   "lavfi",   "-i",       "testsrc2=size=160x120:rate=25:duration=1",
                                       "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=44100:duration=1",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac",     "-f",       "mpegts"};
    making.insert(making.end(), extra.begin(), extra.end());
    return nolu::testing::media_fixture(name, making);
  };
  const fs::path first = part("joined_av_first.ts", {});
  const fs::path second = part("joined_av_leap.ts", {"-output_ts_offset", "100"});
  nolu::testing::TempDir dir;
  const fs::path joined = dir / "joined.ts";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const fs::path& p : {first, second}) {
      std::ifstream in(p, std::ios::binary);
      out << in.rdbuf();
    }
  }
  VideoConversionRequest r;
  r.input_path = joined.string();
  r.output_path = (dir / "joined.mp4").string();
  r.format = "mp4";
  r.use_ultra_fast_speed = true;
  auto details = convert_video(r, EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_NEAR(stream_span(dir / "joined.mp4", "v:0"), 2.0, 0.1);
  EXPECT_NEAR(stream_span(dir / "joined.mp4", "a:0"), 2.0, 0.15);
  EXPECT_EQ(testing::decoded_video_frames(dir / "joined.mp4"), 50);
}

// A copy of a Matroska file whose header names another length.
fs::path with_segment_duration_ms(const fs::path& mkv, double milliseconds, const fs::path& to) {
  std::ifstream in(mkv, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find("\x44\x89\x88");  // Duration, an 8-byte float
  if (at == std::string::npos || at + 11 > bytes.size()) return {};
  std::uint64_t bits = 0;
  std::memcpy(&bits, &milliseconds, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
  std::ofstream(to, std::ios::binary) << bytes;
  return to;
}

// One picture whose time stamp a damaged packet flung twelve days ahead, in a file whose
// header still names its real length (the damage came after writing). Both video jobs
// keep every picture in its place, as the ffmpeg program does, and reading the pictures
// for an animation does not run up to the flung time.
TEST(RealWorldTiming, OneFlungTimeStampLeavesThePicturesInPlace) {
  const fs::path flung = nolu::testing::media_fixture(
      "flung_stamp.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-bf", "0", "-bsf:v",
                          "setts=pts=if(eq(N\\,25)\\,PTS+1073741824\\,PTS)", "-c:a", "aac"});
  ASSERT_FALSE(flung.empty());
  nolu::testing::TempDir dir;
  const fs::path input = with_segment_duration_ms(flung, 2000.0, dir / "flung.mkv");
  ASSERT_FALSE(input.empty());
  ASSERT_EQ(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + input.string() + "'"),
            "2.000000\n");
  for (const JobCase& job : {kJobs[0], kJobs[1]}) {
    SCOPED_TRACE(job.name);
    const fs::path output = dir / (std::string(job.name) + "." + job.extension);
    auto details = job.run(input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(testing::decoded_video_frames(output), 50);
    EXPECT_NEAR(stream_span(output, "v:0"), 2.0, 0.05);
    EXPECT_NEAR(stream_span(output, "a:0"), 2.0, 0.1);
  }
  double latest = 0;
  const Status read = media::decode_video_pictures(
      input.string(), {}, [](const media::VideoStreamFacts&) { return Status{}; },
      [&](const AVFrame* picture) {
        latest = std::max(latest, picture->pts / 1000.0);  // Matroska counts milliseconds
        return Status{};
      });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_LT(latest, 2.0);
}

// A recording made live (a browser's MediaRecorder, a stream dump) names no length. Both
// video jobs still answer with the length of the file they wrote, not 0.
TEST(RealWorldTiming, RecordingsWithoutALengthGetTheOutputsLength) {
  const fs::path live = nolu::testing::media_fixture(
      "live_recording.webm", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libvpx", "-deadline",
                              "realtime", "-c:a", "libopus", "-f", "webm", "-live", "1"});
  ASSERT_FALSE(live.empty());
  ASSERT_EQ(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + live.string() + "'"), "N/A\n");
  nolu::testing::TempDir dir;
  for (const auto* job : {&kJobs[0], &kJobs[1]}) {
    SCOPED_TRACE(job->name);
    auto details = job->run(live, dir / (std::string(job->name) + "." + job->extension));
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_NEAR(details->duration, 2.0, 0.1);
  }
}

TEST(RealWorldTiming, ConversionKeepsEveryFrameAndItsDuration) {
  const fs::path input = nolu::testing::media_fixture(
      "ten_frames.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(input.empty());
  nolu::testing::TempDir dir;
  for (const char* extension : {"mp4", "mov", "3gp", "mkv"}) {
    SCOPED_TRACE(extension);
    const fs::path output = dir / (std::string("out.") + extension);
    auto details = run_convert_video(input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(testing::decoded_video_frames(output), 10);
    EXPECT_NEAR(stream_span(output, "v:0"), 1.0, 0.001);
  }
}

// A black picture from 0 s and a white one from 15 s of a 16 s Matroska file at 1 fps
// (raw pictures, so that a compression can make it smaller).
fs::path held_pictures_1fps() {
  return nolu::testing::media_fixture(
      "held_black_white_1fps.mkv", {"-f", "lavfi", "-i", "color=c=black:size=160x120:rate=1:duration=1", "-f", "lavfi",
                                    "-i", "color=c=white:size=160x120:rate=1:duration=1", "-filter_complex",
                                    "[0][1]concat=n=2:v=1,setpts='if(eq(N,0),0,15)/TB',format=yuv420p", "-fps_mode",
                                    "passthrough", "-c:v", "rawvideo"});
}

// An MPEG program stream shows every MPEG-1/2 picture for one tick of its rate, so both
// video jobs fill the ticks (the source's own stamps came back reordered: white at 2 s,
// black at 15 s), at the page's "1.00" (the details' rate), "original" or no rate alike:
// 16 pictures, black first, white from 15 s, the last shown until the source's end, as
// the ffmpeg program's constant rate has them. MP4 and Matroska keep the two pictures.
TEST(RealWorldTiming, AHeldPictureInAProgramStreamKeepsItsPlace) {
  const fs::path input = held_pictures_1fps();
  ASSERT_FALSE(input.empty());
  nolu::testing::TempDir dir;
  struct Case {
    std::string extension;
    bool compressed;
    std::optional<std::string> frame_rate;
  };
  std::vector<Case> cases;
  for (const std::string extension : {"mpg", "vob"}) {
    for (const auto& rate :
         {std::optional<std::string>("1.00"), std::optional<std::string>("original"), std::optional<std::string>()})
      cases.push_back({extension, false, rate});
    cases.push_back({extension, true, std::nullopt});
  }
  for (const std::string extension : {"mp4", "mkv"}) cases.push_back({extension, false, "1.00"});
  for (const Case& c : cases) {
    const std::string name = c.extension + (c.compressed ? " compressed" : " at " + c.frame_rate.value_or("no rate"));
    SCOPED_TRACE(name);
    const fs::path output = dir / (std::to_string(std::hash<std::string>{}(name)) + "." + c.extension);
    auto run = [&]() -> job::JobResult<ipc::MediaDetails> {
      if (c.compressed) {
        ipc::VideoCompressionArgs a;  // as the compressor page sends it: no rate of its own
        a.input_path = input.string();
        a.output_path = output.string();
        a.bitrate = 200;
        a.keyframe_interval = 2;
        return compress_video(video_compression_request(a).value(), EventLog{}.sink());
      }
      ipc::VideoConversionArgs a;
      a.input_path = input.string();
      a.output_path = output.string();
      a.format = c.extension;
      if (c.extension == "mpg" || c.extension == "vob") a.video_encoder = "mpeg2video";
      a.frame_rate = c.frame_rate;
      a.resolution = "160x120";
      a.video_bitrate = 1000;
      a.audio_tracks = std::vector<ipc::AudioTrackConfig>{};
      a.use_ultra_fast_speed = true;
      return convert_video(video_conversion_request(a).value(), EventLog{}.sink());
    };
    const job::JobResult<ipc::MediaDetails> details = run();
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_NEAR(details->duration, 16.0, 0.05);
    const auto pictures = testing::picture_brightness(output);
    ASSERT_FALSE(pictures.empty());
    std::vector<double> black, white;  // each picture's time from the first
    for (const auto& [time, luma] : pictures) {
      if (luma < 60) black.push_back(time - pictures.front().first);
      if (luma > 160) white.push_back(time - pictures.front().first);
    }
    ASSERT_EQ(black.size() + white.size(), pictures.size());
    ASSERT_FALSE(black.empty());
    ASSERT_FALSE(white.empty());
    EXPECT_LT(pictures.front().second, 60) << "the black picture comes first";
    EXPECT_LT(black.back(), white.front()) << "a black picture after the white one";
    EXPECT_NEAR(white.front(), 15.0, 0.01);
    if (c.extension == "mp4" || c.extension == "mkv") {
      EXPECT_EQ(pictures.size(), 2u);
      EXPECT_NEAR(stream_span(output, "v:0"), 16.0, 0.01);
    } else {
      EXPECT_EQ(pictures.size(), 16u);
      EXPECT_NEAR(white.back(), 15.0, 0.01) << "the last picture shows from 15 s to the source's end";
    }
  }
}

// ---------------------------------------------------------------- encoders

TEST(RealWorldEncoders, DefaultsFollowWhatTheContainerHolds) {
  const fs::path opus_mkv = nolu::testing::media_fixture(
      "opus_audio.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus"});
  const fs::path pcm_mov = nolu::testing::media_fixture(
      "pcm_audio.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "pcm_s16le"});
  const fs::path webm =
      nolu::testing::media_fixture("small.webm", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f",
                                                  "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                                                  "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
  const fs::path wav = nolu::testing::sine_wav();
  struct Case {
    const char* name;
    fs::path input;
    const char* output;
    job::JobResult<ipc::MediaDetails> (*run)(const fs::path&, const fs::path&);
    const char* video;  // nullptr: no video stream expected
    const char* audio;
  };
  auto denoise_video = [](const fs::path& in, const fs::path& out) {
    VideoConversionRequest r;
    r.input_path = in.string();
    r.output_path = out.string();
    r.format = out.extension().string().substr(1);
    r.audio_filter_chain = build_denoise_filter_chain(std::nullopt);
    r.use_ultra_fast_speed = true;
    return convert_video(r, EventLog{}.sink());
  };
  const Case cases[] = {
      {"opus mkv compressed to mp4", opus_mkv, "opus.mp4", run_compress_video, "h264", "aac"},
      {"opus mkv converted to mp4", opus_mkv, "opus_conv.mp4", run_convert_video, "h264", "aac"},
      {"opus mkv compressed to mkv", opus_mkv, "opus.mkv", run_compress_video, "h264", "opus"},
      {"pcm mov converted to mp4", pcm_mov, "pcm.mp4", run_convert_video, "h264", "aac"},
      {"webm denoised", webm, "denoised.webm", denoise_video, "vp9", "opus"},
      {"mp4 converted to ogv", clip_2s(), "out.ogv", run_convert_video, "theora", "vorbis"},
      {"mp4 converted to vob", clip_2s(), "out.vob", run_convert_video, "mpeg2video", "mp2"},
      {"wav compressed to mp3", wav, "wav.mp3", run_compress_audio, nullptr, "mp3"},
  };
  nolu::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.input.empty());
    const fs::path output = dir / c.output;
    auto details = c.run(c.input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    if (c.video) {
      EXPECT_EQ(probe_entry(output, "v:0", "codec_name"), c.video);
    }
    EXPECT_EQ(probe_entry(output, "a:0", "codec_name"), c.audio);
  }
}

}  // namespace
}  // namespace nolu::transcode
