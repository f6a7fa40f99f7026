// The video jobs run with the requests the page itself builds (page_requests.json; the
// page test converter/videoPageRequests.test.ts checks it against the page's builders) on
// small files made here, and what they write is read back with ffprobe: frame counts and
// steps at the source's rate, stamps of a variable-rate recording, H.264 in AVI without
// presentation stamps, compression that never grows a file, a file with nothing readable
// in it, a full-range source's range and colour, a square-pixel picture at another shape,
// MPEG-1's "variable" rate marker, and AVIs whose damaged headers claim weeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"
#include "queue/child_process.h"
#include "transcode/page_table.h"
#include "transcode/probe_output.h"

namespace nolu::transcode::page_requests {
namespace {
namespace fs = std::filesystem;
using testing::decoded_video_frames;
using testing::picture_brightness;
using testing::run_command;
using testing::stream_span;

// Two tagged audio tracks, a text subtitle and two chapters, as a film rip has them.
fs::path tracks_fixture() {
  static const fs::path side = [] {
    const fs::path dir = fs::temp_directory_path() / ("nolu_tracks_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "chapters.txt") << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
    std::ofstream(dir / "words.srt")
        << "1\n00:00:00,200 --> 00:00:01,000\nHello\n\n2\n00:00:01,200 --> 00:00:01,800\nWorld\n";
    return dir;
  }();
  return nolu::testing::media_fixture("page_tracks.mkv", {"-f",
                                                          "lavfi",
                                                          "-i",
                                                          "testsrc2=size=160x120:rate=25:duration=2",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "sine=f=440:d=2",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "sine=f=880:d=2",
                                                          "-i",
                                                          (side / "words.srt").string(),
                                                          "-i",
                                                          (side / "chapters.txt").string(),
                                                          "-map",
                                                          "0",
                                                          "-map",
                                                          "1",
                                                          "-map",
                                                          "2",
                                                          "-map",
                                                          "3",
                                                          "-map_chapters",
                                                          "4",
                                                          "-c:v",
                                                          "libx264",
                                                          "-preset",
                                                          "ultrafast",
                                                          "-c:a",
                                                          "aac",
                                                          "-c:s",
                                                          "srt",
                                                          "-metadata:s:a:0",
                                                          "language=eng",
                                                          "-metadata:s:a:1",
                                                          "language=fra",
                                                          "-metadata:s:a:1",
                                                          "title=Commentary",
                                                          "-metadata:s:s:0",
                                                          "language=ger",
                                                          "-metadata:s:s:0",
                                                          "title=Words",
                                                          "-disposition:s:0",
                                                          "default"});
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An AVI whose header lengths (the main header's and the stream's frame counts, and the
// OpenDML count where there is one) claim 18 days at 25 fps, as damage leaves them; with
// `slow_clock` one more flipped bit in the stream's clock (its scale) makes every frame
// last 11.6 hours. Written beside its source once, through a rename (tests run in parallel).
fs::path damaged_avi(const fs::path& source, const std::string& name, bool slow_clock) {
  const fs::path target = source.parent_path() / ("page_" + name);
  if (fs::exists(target)) return target;
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::uint32_t kEighteenDays = 18u * 86400u * 25u;
  const std::size_t main_header = bytes.find("avih"), stream_header = bytes.find("strh");
  EXPECT_NE(main_header, std::string::npos);
  EXPECT_NE(stream_header, std::string::npos);
  if (main_header == std::string::npos || stream_header == std::string::npos) return {};
  put_u32(bytes, main_header + 8 + 16, kEighteenDays);    // dwTotalFrames
  put_u32(bytes, stream_header + 8 + 32, kEighteenDays);  // dwLength
  if (const std::size_t odml = bytes.find("dmlh"); odml != std::string::npos) put_u32(bytes, odml + 8, kEighteenDays);
  if (slow_clock) put_u32(bytes, stream_header + 8 + 20, 1u | (1u << 20));  // dwScale 1 → 1048577
  const fs::path part = target.string() + ".part-" + std::to_string(::getpid());
  std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::rename(part, target);
  return target;
}

fs::path fixture(const std::string& name) {
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
  auto picture = [](const char* rate) {
    return std::vector<std::string>{"-f", "lavfi", "-i", std::string("testsrc2=size=160x120:duration=2:rate=") + rate};
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  static const std::map<std::string, std::vector<std::string>> recipes = {
      {"rate_25.mp4", join(join(join(picture("25"), tone), x264), {"-c:a", "aac"})},
      {"rate_23976.mkv", join(join(join(picture("24000/1001"), tone), x264), {"-c:a", "aac"})},
      {"rate_5994.mp4", join(join(join(picture("60000/1001"), tone), x264), {"-c:a", "aac"})},
      // Every third frame left out: steps of 40 and 80 ms.
      {"variable.mkv", join(join(picture("25"), {"-vf", "select='mod(n\\,3)'", "-vsync", "vfr"}), x264)},
      // B-frames in AVI: the packets carry decoding stamps only.
      {"stampless.avi",
       join(join(picture("25"), tone), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "libmp3lame"})},
      {"low.webm", join(join({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"}, tone),
                        {"-c:v", "libvpx", "-b:v", "60k", "-c:a", "libopus", "-b:a", "24k"})},
      {"theora.ogg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libtheora"}},
      {"full.ts", join(picture("25"), {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"})},
      // Full-range samples (a moving ramp over 0-255 with noise), labelled so, with a
      // BT.709 description.
      {"full_range.webm",
       {"-f",
        "lavfi",
        "-i",
        "nullsrc=size=160x120:rate=25:duration=2,geq=lum='clip(mod(X*2+N*4\\,256)+random(1)*24-12\\,0\\,255)':"
        "cb='64+Y':cr=128,format=yuv420p",
        "-color_range",
        "pc",
        "-colorspace",
        "bt709",
        "-color_primaries",
        "bt709",
        "-color_trc",
        "bt709",
        "-c:v",
        "libvpx-vp9",
        "-b:v",
        "1M",
        "-deadline",
        "realtime",
        "-cpu-used",
        "8"}},
      {"square_43.mp4", join({"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1:rate=25"}, x264)},
      // Quantiser-driven MPEG-1: the header's rate field is all ones, the "variable" marker.
      {"variable_marker.mpg", join(join(picture("25"), tone), {"-c:v", "mpeg1video", "-q:v", "4", "-c:a", "mp2"})},
      {"damage_base.avi", join(picture("25"), {"-c:v", "mpeg4", "-q:v", "5"})},
      // The catalogue's older codecs, each in its own container.
      {"mjpeg.mov", join(join(picture("25"), tone), {"-c:v", "mjpeg", "-q:v", "3", "-c:a", "aac"})},
      {"h263.3gp",
       {"-f", "lavfi", "-i", "testsrc2=size=176x144:duration=2:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=8000:duration=2", "-c:v", "h263", "-q:v", "3", "-c:a", "aac", "-ar", "8000"}},
      // Noise no low rate can hold: Theora's rate control drops frames (empty packets).
      {"theora.ogv",
       join(join({"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=2:rate=25,noise=alls=100:allf=t+u"}, tone),
            {"-c:v", "libtheora", "-q:v", "8", "-c:a", "libvorbis"})},
      // Theora with Vorbis sound under the sound's extension.
      {"theora_voice.ogg", join(join(picture("25"), tone), {"-c:v", "libtheora", "-q:v", "8", "-c:a", "libvorbis"})},
      {"surround.mp4",
       join(join(picture("25"), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"}),
            {"-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v", "-map", "[a]",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"})},
      // A still grey picture: any H.265 of it is larger than this H.264.
      {"still.mp4",
       {"-f", "lavfi", "-i", "color=c=gray:size=160x120:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-crf", "51"}},
      // Two pictures, at 0 s and 15 s, of a 16 s Matroska clip: a long still, no damaged clock.
      {"long_still.mkv", join({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1:duration=2", "-vf",
                               "setpts='if(eq(N,1),15/TB,PTS)'", "-vsync", "vfr"},
                              x264)},
      // Every third frame left out and every other one 13 ms late, in MP4: no frame rate's
      // ticks hold these stamps.
      {"variable.mp4", join(join(picture("25"), {"-vf", "select='mod(n\\,3)',settb=1/1000,setpts='PTS+mod(N\\,2)*13'",
                                                 "-vsync", "vfr", "-enc_time_base:v", "1:1000"}),
                            join(x264, {"-b:v", "600k"}))},
      // A camcorder's AVCHD clip: H.264 and AC-3 5.1 in a transport stream named ".mts".
      {"camcorder.mts",
       join(join(picture("25"), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"}),
            {"-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v", "-map", "[a]",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-b:a", "384k", "-f",
             "mpegts"})},
      // Broadcast H.264 (coded interlaced) with MPEG audio in a transport stream named ".ts".
      {"broadcast.ts",
       join(join(picture("25"), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"}),
            {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-c:a", "mp2",
             "-f", "mpegts"})},
      // A black picture at 0 s and a white one at 15 s, each one frame of a 25 fps clock, with
      // 20 s of sound: the second lasts 40 ms, and the stream's average rate is 2 in 15 s.
      {"stills_0_15.mp4", join(join({"-f", "lavfi", "-i",
                                     "color=c=black:size=160x120:rate=25:duration=16,format=yuv420p,"
                                     "geq=lum='if(gte(N\\,375)\\,235\\,16)':cb=128:cr=128",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-vf",
                                     "select='eq(n\\,0)+eq(n\\,375)'", "-vsync", "vfr"},
                                    x264),
                               {"-c:a", "aac"})},
      // A still picture in Theora: every repeated picture an encoder makes of it is an empty packet.
      {"still_voice.ogg", join(join({"-f", "lavfi", "-i", "color=c=gray:size=160x120:rate=25:duration=2"}, tone),
                               {"-c:v", "libtheora", "-q:v", "8", "-c:a", "libvorbis"})},
  };
  if (name == "days.avi") return damaged_avi(fixture("damage_base.avi"), name, false);
  if (name == "days_slow_clock.avi") return damaged_avi(fixture("damage_base.avi"), name, true);
  if (name == "tracks.mkv") return tracks_fixture();
  if (name == "portrait.mp4")
    return nolu::testing::media_fixture(
        "page_portrait.mp4", {"-i", fixture("rate_25.mp4").string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
  return nolu::testing::media_fixture("page_" + name, recipes.at(name));
}

using testing::Outcome;
using testing::run_job;
using testing::TableCase;

std::vector<TableCase> page_requests() { return testing::page_table("page_requests.json"); }

// The rows of the table one test checks, and the check that it has them all: a test whose
// rows were renamed or left out of page_requests.json would otherwise pass, having run
// nothing.
std::vector<TableCase> table_rows(const std::function<bool(const TableCase&)>& is_row, std::size_t expected) {
  return testing::table_rows(page_requests(), is_row, expected, "page_requests.json");
}

bool is_case_of(const TableCase& c, const char* job, std::initializer_list<const char*> fixtures) {
  if (c.job != job) return false;
  for (const char* f : fixtures)
    if (c.fixture == f) return true;
  return false;
}

std::vector<double> frame_times(const fs::path& file) {
  std::istringstream lines(
      run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,"
                  "best_effort_timestamp_time -of csv=p=0 '" +
                  file.string() + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);) {
    double t = 0;
    const std::size_t comma = line.find(',');
    if (std::sscanf(line.c_str(), "%lf", &t) == 1 ||
        (comma != std::string::npos && std::sscanf(line.c_str() + comma + 1, "%lf", &t) == 1))
      times.push_back(t);
  }
  return times;
}

double rate_of(const fs::path& file) {
  const std::string text = testing::probe_entry(file, "v:0", "avg_frame_rate");
  double num = 0, den = 1;
  std::sscanf(text.c_str(), "%lf/%lf", &num, &den);
  return den > 0 ? num / den : 0;
}

// Every step within 1 ms of the exact one (Matroska's clock is 1 ms).
void expect_even_steps(const std::vector<double>& times, double rate) {
  ASSERT_GT(times.size(), 2u);
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_NEAR(times[i] - times[i - 1], 1.0 / rate, 0.0011) << "step " << i;
}

class PageRequests : public ::testing::Test {
 protected:
  nolu::testing::TempDir dir_;
  fs::path output_for(const TableCase& c) const {
    std::string extension = c.request.value("format", std::string("mp4"));
    return dir_ / (std::to_string(std::hash<std::string>{}(c.name)) + "." + extension);
  }
};

// The source's rate as the media details write it keeps every frame at even steps; a
// variable-rate recording keeps each of its stamps.
TEST_F(PageRequests, ConversionsKeepTheSourcesFramesAndSteps) {
  // Ogg gives back only the pictures coded (TheoraIsWritten… checks it); FLV and ASF rows have tests of their own.
  auto reads_every_frame = [](const TableCase& c) {
    static const std::set<std::string> containers = {"mp4", "mkv", "webm", "avi", "mpg"};
    // The stills at 0 s and 15 s are held for the ticks of an MPEG rate (AStillsSecondPicture…
    // checks them); the camcorder's WebM is checked for its sound (NoTrackOrChannel…).
    return c.job == "convert-video" && c.fixture != "stampless.avi" && c.fixture != "stills_0_15.mp4" &&
           c.fixture != "camcorder.mts" && containers.contains(c.request.value("format", std::string()));
  };
  for (const TableCase& c : table_rows(reads_every_frame, 15)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
    const std::vector<double> in = frame_times(input), out = frame_times(output);
    if (c.fixture == "variable.mkv") {
      ASSERT_EQ(out.size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i] - out[0], in[i] - in[0], 0.0011) << "frame " << i;
    } else if (c.request.value("format", std::string()) != "avi") {
      // AVI stores no presentation stamps: read back, the reordered MPEG-4 frames take
      // their decoding times, unevenly (the ffmpeg program's AVI reads the same).
      expect_even_steps(out, rate_of(input));
    }
  }
}

// H.264 with B-frames in AVI decodes to frames without pts: the output still lasts as
// long as the source and keeps with its sound, at the source's rate and at 30; a GIF of
// it has every frame.
TEST_F(PageRequests, StamplessAviKeepsItsLengthSyncAndFrames) {
  const fs::path input = fixture("stampless.avi");
  const double length = stream_span(input, "v:0");
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "stampless.avi"; }, 3)) {
    SCOPED_TRACE(c.name);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    if (c.job == "animated") {
      EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
      continue;
    }
    EXPECT_NEAR(stream_span(output, "v:0"), length, 0.1);
    EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
    const std::vector<double> times = frame_times(output);
    ASSERT_FALSE(times.empty());
    const double audio_start = std::stod(testing::probe_entry(output, "a:0", "start_time"));
    EXPECT_NEAR(times.front(), audio_start, 0.1);
    const long expected = c.request.value("frame_rate", std::string()) == "30" ? 60 : decoded_video_frames(input);
    EXPECT_NEAR(decoded_video_frames(output), expected, 3);
  }
}

// When the first cue of a file's first subtitle stream shows, from its picture's start.
double first_cue_after_picture(const fs::path& file) {
  const std::string cues = run_command("ffmpeg -v error -i '" + file.string() + "' -map 0:s:0 -f srt -");
  int h = 0, m = 0, sec = 0, ms = 0;
  const std::size_t arrow = cues.find(" --> ");
  if (arrow == std::string::npos || arrow < 12 ||
      std::sscanf(cues.c_str() + arrow - 12, "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4)
    return -1;
  return h * 3600.0 + m * 60.0 + sec + ms / 1000.0 - std::stod(testing::probe_entry(file, "v:0", "start_time"));
}

// A film with two tagged tracks, a tagged text subtitle and chapters keeps both tracks and
// their languages, and the subtitle and the chapters where the container holds them,
// through conversion and compression alike. The subtitle is copied into MKV, made mov_text in MP4 and WebVTT
// in WebM (its language, title and default flag kept, its cue where it was against the
// picture), and left out of AVI.
TEST_F(PageRequests, TracksLanguagesAndChaptersAreKept) {
  // codec, default flag, language and (where the container keeps one) title
  const std::map<std::string, std::string> kept_subtitle = {
      {"mkv", "subrip,1,ger,Words\n"}, {"mp4", "mov_text,1,ger\n"}, {"webm", "webvtt,1,ger,Words\n"}, {"avi", ""}};
  // FLV holds one audio track: NoTrackOrChannelIsLeftOutUnsaid checks its row.
  auto keeps_both = [](const TableCase& c) {
    return c.fixture == "tracks.mkv" && c.request.value("format", std::string()) != "flv";
  };
  for (const TableCase& c : table_rows(keeps_both, 5)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const std::string format = c.request.value("format", std::string());
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testing::probe_entry(output, "a", "index").size(), 3u) << "two audio tracks";
    EXPECT_NEAR(stream_span(output, "a:1"), stream_span(input, "a:1"), 0.1);
    // The compression keeps the subtitle and the chapters as the conversion does.
    EXPECT_EQ(run_command("ffprobe -v error -select_streams s -show_entries stream=codec_name:stream_tags=language,"
                          "title:stream_disposition=default -of csv=p=0 '" +
                          output.string() + "'"),
              kept_subtitle.at(format));
    if (format == "avi") continue;  // AVI holds neither subtitles, languages nor chapters
    EXPECT_NEAR(first_cue_after_picture(output), first_cue_after_picture(input), 0.01);
    EXPECT_EQ(run_command("ffprobe -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 '" +
                          output.string() + "'"),
              "eng\nfra\n");
    EXPECT_EQ(
        run_command("ffprobe -v error -show_entries chapter=start_time,end_time -of csv=p=0 '" + output.string() + "'"),
        "0.000000,1.000000\n1.000000,2.000000\n");
  }
}

// A phone clip's GIF stays portrait (the page's box holds the stored sides), and a Theora
// .ogg makes a GIF of every frame.
TEST_F(PageRequests, PortraitAndTheoraGifs) {
  auto gifs = [](const TableCase& c) { return is_case_of(c, "animated", {"portrait.mp4", "theora.ogg"}); };
  for (const TableCase& c : table_rows(gifs, 2)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    if (c.fixture == "portrait.mp4") {
      EXPECT_EQ(testing::probe_entry(output, "v:0", "width,height"), "120,160");
    } else {
      EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
    }
  }
}

// Noise reduction touches only the sound: the picture packets are the source's (H.264 in
// MPEG-TS too, under ".mts" and ".ts", whose muxer has no codec table to ask), and a phone
// clip keeps its display matrix.
TEST_F(PageRequests, DenoiseCopiesThePicture) {
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.job == "denoise"; }, 4)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    auto picture_md5 = [](const fs::path& file) {
      return run_command("ffmpeg -v error -i '" + file.string() + "' -map 0:v -c copy -f md5 -");
    };
    EXPECT_EQ(picture_md5(output), picture_md5(input));
    EXPECT_NE(picture_md5(output).find("MD5="), std::string::npos);
    auto rotation = [](const fs::path& file) {
      return run_command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" +
                         file.string() + "'");
    };
    EXPECT_EQ(rotation(output), rotation(input));
  }
}

// A WebM whose streams name no bit rate compresses to a file no larger than its source.
TEST_F(PageRequests, LowBitRateWebmCompressesNoLarger) {
  for (const TableCase& c :
       table_rows([](const TableCase& c) { return is_case_of(c, "compress-video", {"low.webm"}); }, 1)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_LE(fs::file_size(output), fs::file_size(input));
    EXPECT_GT(decoded_video_frames(output), 0);
  }
}

// Every codec the catalogue offers compresses at the default ratio and at 10: MJPEG in
// MOV, H.263 in 3GP (176x144, the size it is made for) and Theora in Ogg, whose rate
// control drops frames at low rates (written as the empty packets it makes, as the ffmpeg
// program writes them); a Theora ".ogg" is compressed as the video it is. Each output is
// the codec asked for, smaller than its source, as long as its source and with its sound.
TEST_F(PageRequests, EveryOfferedCodecCompresses) {
  const std::map<std::string, std::string> codec_of = {
      {"mjpeg.mov", "mjpeg"}, {"h263.3gp", "h263"}, {"theora.ogv", "theora"}, {"theora_voice.ogg", "theora"}};
  for (const TableCase& c : table_rows(
           [](const TableCase& c) {
             return is_case_of(c, "compress-video", {"mjpeg.mov", "h263.3gp", "theora.ogv", "theora_voice.ogg"});
           },
           7)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_LT(fs::file_size(output), fs::file_size(input));
    EXPECT_EQ(testing::probe_entry(output, "v:0", "codec_name"), codec_of.at(c.fixture));
    EXPECT_EQ(testing::probe_entry(output, "v:0", "width,height"), testing::probe_entry(input, "v:0", "width,height"));
    EXPECT_NEAR(stream_span(output, "v:0"), stream_span(input, "v:0"), 0.1);
    EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
    EXPECT_GE(decoded_video_frames(output), decoded_video_frames(input) * 9 / 10);
  }
}

// Compression keeps what conversion keeps: 5.1 AAC stays 6 channels, a variable-rate MP4
// keeps every frame at its own stamp (the page names no rate of its own), and H.265 asked
// of an H.264 clip is HEVC, never the source's own bytes (or fails as not smaller).
TEST_F(PageRequests, CompressionKeepsSoundStampsAndTheAskedCodec) {
  for (const TableCase& c : table_rows(
           [](const TableCase& c) {
             return is_case_of(c, "compress-video", {"surround.mp4", "variable.mp4", "rate_25.mp4", "still.mp4"});
           },
           4)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    if (c.fixture == "still.mp4") {
      // The H.264 source cannot stand in for the H.265 asked for: the job fails.
      EXPECT_FALSE(outcome.ok);
      EXPECT_NE(outcome.error.find("压缩后的文件不小于原文件"), std::string::npos) << outcome.error;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    if (c.fixture == "rate_25.mp4" && !outcome.ok) {
      EXPECT_NE(outcome.error.find("压缩后的文件不小于原文件"), std::string::npos) << outcome.error;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_LT(fs::file_size(output), fs::file_size(input));
    if (c.fixture == "surround.mp4") {
      EXPECT_EQ(testing::probe_entry(output, "a:0", "channels"), "6");
      EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
    } else if (c.fixture == "variable.mp4") {
      EXPECT_FALSE(c.request.contains("frame_rate"));
      const std::vector<double> in = frame_times(input), out = frame_times(output);
      ASSERT_EQ(out.size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i] - out[0], in[i] - in[0], 0.0011) << "frame " << i;
    } else {
      EXPECT_EQ(testing::probe_entry(output, "v:0", "codec_name"), "hevc");
      EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
    }
  }
}

// A cut transport stream that names its video stream but holds no readable packet: every
// job fails with one text and leaves nothing under the output name.
TEST_F(PageRequests, AFileWithNothingReadableFailsEveryJob) {
  const fs::path full = fixture("full.ts");
  const fs::path cut = dir_ / "cut.ts";
  {
    std::ifstream in(full, std::ios::binary);
    std::string head(564, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(cut, std::ios::binary).write(head.data(), in.gcount());
  }
  const std::map<std::string, ipc::Json> jobs = {
      {"convert-video", {{"task_id", "t"}, {"format", "mp4"}}},
      {"compress-video", {{"task_id", "t"}}},
      {"denoise", {{"task_id", "t"}, {"input_file_type", "video"}}},
  };
  for (const auto& [kind, request] : jobs) {
    SCOPED_TRACE(kind);
    const fs::path output = dir_ / (kind + ".mp4");
    const Outcome outcome = run_job(kind, request, cut, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("未写入任何音视频数据包，输入文件可能已损坏"), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(output));
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().filename().string().find(kind), std::string::npos) << entry.path();
  }
}

// The lowest and highest luma sample of the whole picture track (FFmpeg's signalstats).
std::pair<int, int> luma_extremes(const fs::path& file) {
  std::istringstream lines(run_command("ffmpeg -v error -i '" + file.string() +
                                       "' -vf signalstats,metadata=print:file=- -f null - 2>/dev/null"));
  int low = 256, high = -1;
  for (std::string line; std::getline(lines, line);) {
    int value = 0;
    if (std::sscanf(line.c_str(), "lavfi.signalstats.YMIN=%d", &value) == 1) low = std::min(low, value);
    if (std::sscanf(line.c_str(), "lavfi.signalstats.YMAX=%d", &value) == 1) high = std::max(high, value);
  }
  return {low, high};
}

// A full-range source keeps its range, named and in its values, and its colour
// description through conversion (H.264 in MP4) and compression (VP9 in WebM), as the
// ffmpeg program keeps them; a limited label on full values would crush blacks and clip
// whites, and a squeeze to 16-235 would grey them.
TEST_F(PageRequests, FullRangeKeepsItsRangeAndColourDescription) {
  const fs::path input = fixture("full_range.webm");
  const auto [source_low, source_high] = luma_extremes(input);
  ASSERT_LT(source_low, 10);
  ASSERT_GT(source_high, 245);
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "full_range.webm"; }, 2)) {
    SCOPED_TRACE(c.name);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testing::probe_entry(output, "v:0", "color_range,color_space,color_transfer,color_primaries"),
              "pc,bt709,bt709,bt709");
    const auto [low, high] = luma_extremes(output);
    EXPECT_NEAR(low, source_low, 6);
    EXPECT_NEAR(high, source_high, 6);
  }
}

// A square-pixel 4:3 picture written at 1280x720 is shown 4:3 through its pixel shape, as
// the ffmpeg program's -s 1280x720 shows it, not stretched to 16:9.
TEST_F(PageRequests, SquarePixelsAtANamedSizeKeepTheirDisplayShape) {
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "square_43.mp4"; }, 1)) {
    SCOPED_TRACE(c.name);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, fixture(c.fixture), output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testing::probe_entry(output, "v:0", "width,height,sample_aspect_ratio,display_aspect_ratio"),
              "1280,720,3:4,4:3");
  }
}

// The MPEG-1 header's "variable" marker (104,857,200 bit/s) is no rate: the probe names
// none, so the page sends its own 1000 kbit/s, and the conversion is no larger than the
// ffmpeg program's at that rate; the watermark page's request (which names no rate, so
// the decoder's would be taken) is encoded and keeps every frame.
TEST_F(PageRequests, TheMpeg1VariableRateMarkerIsNoRate) {
  const fs::path input = fixture("variable_marker.mpg");
  ASSERT_EQ(testing::probe_entry(input, "v:0", "bit_rate"), "104857200");
  const std::string details = run_command("'" + (nolu::testing::build_bin_dir() / "nolu-dev").string() +
                                          "' media details '" + input.string() + "'");
  EXPECT_NE(details.find("\"codec_name\":\"mpeg1video\""), std::string::npos);
  EXPECT_EQ(details.find("104857200"), std::string::npos) << details;
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "variable_marker.mpg"; }, 2)) {
    SCOPED_TRACE(c.name);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
    if (c.request.contains("watermark")) continue;
    const fs::path reference = dir_ / "reference.mp4";
    run_command("ffmpeg -v error -y -i '" + input.string() + "' -c:v libx264 -b:v 1000k -c:a aac -b:a 128k '" +
                reference.string() + "'");
    ASSERT_TRUE(fs::exists(reference));
    EXPECT_LT(fs::file_size(output), fs::file_size(reference) * 3 / 2);
  }
}

// A still of 15 s inside a clip whose stamps never jump stays in its GIF as the ffmpeg
// program's fps filter keeps it: 16 frames of 1 s, not the two pictures alone.
TEST_F(PageRequests, ALongStillStaysInItsGif) {
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "long_still.mkv"; }, 1)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const fs::path reference = dir_ / "long_still_by_ffmpeg.gif";
    run_command("ffmpeg -v error -y -i '" + input.string() + "' -vf fps=1 '" + reference.string() + "'");
    EXPECT_EQ(decoded_video_frames(reference), 16);
    EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(reference));
    EXPECT_NEAR(stream_span(output, "v:0"), 16.0, 0.05);
  }
}

// A black picture at 0 s and a white one at 15 s of a 20 s clip (the second one 25 fps
// frame long): the white one reaches the GIF and the APNG from 15 s, as the ffmpeg program's
// GIF has it, and the MPEG-1/2 outputs, held at the MPEG rate nearest the page's 0.13 fps,
// show it from 15 s (to the nearest tick) and end by the source's end, not a long average
// frame after it.
TEST_F(PageRequests, AStillsSecondPictureIsShownAndEndsWithTheSource) {
  const fs::path input = fixture("stills_0_15.mp4");
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "stills_0_15.mp4"; }, 4)) {
    SCOPED_TRACE(c.name);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    fs::path written = output;
    if (c.request.value("format", std::string()) == "apng") written.replace_extension(".png");
    const auto pictures = picture_brightness(written);
    ASSERT_GE(pictures.size(), 2u);
    EXPECT_LT(pictures.front().second, 60);
    const auto white = std::find_if(pictures.begin(), pictures.end(), [](const auto& p) { return p.second > 160; });
    ASSERT_NE(white, pictures.end()) << "the second picture is lost";
    const double from = white->first - pictures.front().first;
    const double last = pictures.back().first - pictures.front().first;
    if (c.job == "animated") {
      EXPECT_NEAR(from, 15.0, 0.01);
      continue;
    }
    // 750/1001 fps: a tick is 1.33 s, and 15 s falls nearest to the tick at 14.68 s.
    const double tick = 1001.0 / 750.0;
    EXPECT_NEAR(from, 15.0, tick / 2);
    EXPECT_LE(last + tick, 20.0 + 0.01);
  }
}

// An AVI whose header claims 18 days makes a GIF and ends, with no frame past the
// pictures it holds (the decoder's end of input, not the container's claim, ends it).
TEST_F(PageRequests, ADamagedAviToGifEnds) {
  for (const TableCase& c : table_rows([](const TableCase& c) { return c.fixture == "days.avi"; }, 1)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    ASSERT_EQ(testing::probe_entry(input, "v:0", "duration"), "1555200.000000");
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    if (!outcome.ok) continue;  // failing is an end too
    EXPECT_LE(decoded_video_frames(output), decoded_video_frames(input));
    EXPECT_NEAR(stream_span(output, "v:0"), 2.0, 0.1);
  }
}

// The same file with its clock damaged too (every frame 11.6 hours, weeks of frames to
// fill) is stopped within a second of the user's cancel: the queue's cancel reaches the
// loop that fills the frame slots of a long pause.
TEST_F(PageRequests, ADamagedAviToGifStopsWithinASecondOfItsCancel) {
  using namespace std::chrono_literals;
  using queue::testing::Child;
  const std::vector<TableCase> rows =
      table_rows([](const TableCase& c) { return c.fixture == "days_slow_clock.avi"; }, 1);
  ASSERT_FALSE(rows.empty());
  const auto it = rows.begin();
  ipc::Json request = it->request;
  request["task_id"] = "slow-clock";
  request["input_path"] = fixture(it->fixture).string();
  request["output_path"] = (dir_ / "slow.gif").string();
  const ipc::Json task{{"type", "convert-to-animated-image"}, {"args", request}};
  nolu::testing::TempDir home;
  Child session({(nolu::testing::build_bin_dir() / "nolu-dev").string(), "--home", home.path().string(), "session"},
                true);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.write_line("media_task_submit '" + queue::testing::submission({ipc::write_json(task)}) + "'"));
  auto event_of_task = [](const std::string& line) {
    auto event = queue::testing::task_event(line);
    return event && event->task_id == "slow-clock" ? event : std::nullopt;
  };
  // Running: its first progress, then the part file the GIF is written into has frames.
  bool running = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!running) {
    const auto line = session.next_line_until(deadline);
    ASSERT_TRUE(line) << "the task never ran";
    const auto event = event_of_task(*line);
    ASSERT_FALSE(event && event->event_type != "progress") << *line;
    running = event.has_value();
  }
  auto part_has_frames = [&] {
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().find(".part-") != std::string::npos && fs::file_size(entry.path()) > 4096)
        return true;
    return false;
  };
  while (!part_has_frames()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no frame was written";
    std::this_thread::sleep_for(10ms);  // how often to look, not how long to wait
  }
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.write_line("media_task_cancel_task '{\"id\":\"slow-clock\"}'"));
  std::optional<queue::testing::TaskEvent> end;
  while (!end) {
    const auto line = session.next_line_until(cancelled_at + 5s);
    ASSERT_TRUE(line) << "the task did not end after its cancel";
    if (auto event = event_of_task(*line); event && event->event_type != "progress") end = event;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  EXPECT_NE(end->event_type, "complete");
  EXPECT_FALSE(fs::exists(dir_ / "slow.gif"));
}

// libtheora codes a picture that repeats the one before as an empty packet: a still
// picture's clip converted to Theora, and a watermark on a still Theora ".ogg", are written
// with them (the Ogg muxer keeps them as the time the picture before stays), as the ffmpeg
// program writes them, and last as long as their sources. (Read back, Ogg gives the coded
// pictures only: the frame counts of ConversionsKeepTheSourcesFramesAndSteps do not apply.)
TEST_F(PageRequests, TheoraIsWrittenWithTheEmptyPacketsOfRepeatedPictures) {
  auto to_ogg = [](const TableCase& c) {
    return c.job == "convert-video" && c.request.value("format", std::string()).starts_with("og");
  };
  for (const TableCase& c : table_rows(to_ogg, 2)) {
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testing::probe_entry(output, "v:0", "codec_name"), "theora");
    // The last page's position is the end of the last picture shown, empty packets included.
    EXPECT_NEAR(std::stod(testing::probe_entry(output, "v:0", "duration")),
                std::stod(testing::probe_entry(input, "v:0", "duration")), 0.1);
    EXPECT_GT(decoded_video_frames(output), 0);
    if (c.request.contains("watermark")) {
      EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
    }
  }
}

// The audio streams of a file (a transport stream lists each once more in its program).
std::size_t audio_streams(const fs::path& file) {
  std::istringstream lines(testing::probe_entry(file, "a", "index"));
  std::set<std::string> indexes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) indexes.insert(line);
  return indexes.size();
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A job keeps every track and channel the page sends, or says in a Warn line which it left
// out: FLV holds one audio track (the second language is named), WMA two channels (5.1 is
// mixed down, said so); a camcorder's ".mts" is compressed as the transport stream it is,
// its 5.1 kept, with no such line.
TEST_F(PageRequests, NoTrackOrChannelIsLeftOutUnsaid) {
  struct Expected {
    std::size_t audio_tracks;
    std::string channels, warning;
  };
  const std::map<std::string, Expected> expected = {
      {"two tracks to flv",
       {1, "1", "audio track of source stream 2 (fra) left out: flv holds one audio track (kept: 1)"}},
      {"5.1 sound to wmv",
       {1, "2", "audio track of source stream 1 mixed down from 6 to 2 channels: wmav2 holds no more"}},
      {"camcorder 5.1 mts compressed", {1, "6", ""}},
      // FFmpeg's AC-3 decoder labels the 5.1 "5.1(side)", which Opus takes as the standard 5.1.
      {"camcorder 5.1 mts to webm", {1, "6", ""}},
  };
  for (const TableCase& c : table_rows([&](const TableCase& c) { return expected.contains(c.name); }, 4)) {
    SCOPED_TRACE(c.name);
    const Expected& e = expected.at(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(audio_streams(output), e.audio_tracks);
    EXPECT_EQ(first_line(testing::probe_entry(output, "a:0", "channels")), e.channels);
    EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
    if (e.warning.empty()) {
      EXPECT_EQ(outcome.log.find("left out: "), std::string::npos) << outcome.log;
      EXPECT_EQ(outcome.log.find("mixed down"), std::string::npos) << outcome.log;
    } else {
      const std::size_t line = outcome.log.find(e.warning);
      ASSERT_NE(line, std::string::npos) << outcome.log;
      EXPECT_NE(outcome.log.rfind("[WARN]", line), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nolu::transcode::page_requests
