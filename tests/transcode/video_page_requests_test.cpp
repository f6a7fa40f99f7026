// The video jobs run with the requests the page itself builds (page_requests.json; the
// page test converter/videoPageRequests.test.ts checks it against the page's builders) on
// small files made here, and what they write is read back with ffprobe: frame counts and
// steps at the source's rate, stamps of a variable-rate recording, H.264 in AVI without
// presentation stamps, compression that never grows a file, and a file with nothing
// readable in it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "ipc/json.h"
#include "support/json_lines.h"
#include "support/test_env.h"
#include "transcode/probe_output.h"

namespace nolu::transcode::page_requests {
namespace {
namespace fs = std::filesystem;
using testing::decoded_video_frames;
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
  };
  if (name == "tracks.mkv") return tracks_fixture();
  if (name == "portrait.mp4")
    return nolu::testing::media_fixture(
        "page_portrait.mp4", {"-i", fixture("rate_25.mp4").string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
  return nolu::testing::media_fixture("page_" + name, recipes.at(name));
}

struct TableCase {
  std::string name, job, fixture;
  ipc::Json request;
};

std::vector<TableCase> page_requests() {
  std::ifstream in(fs::path(__FILE__).parent_path() / "page_requests.json");
  std::stringstream text;
  text << in.rdbuf();
  auto json = ipc::parse_json_text(text.str());
  EXPECT_TRUE(json.ok());
  std::vector<TableCase> cases;
  if (!json.ok()) return cases;
  for (const auto& c : *json)
    cases.push_back({c.at("name").get<std::string>(), c.at("job").get<std::string>(),
                     c.at("fixture").get<std::string>(), c.at("request")});
  return cases;
}

struct Outcome {
  bool ok = false;
  std::string error;
};

Outcome run_job(const std::string& kind, ipc::Json request, const fs::path& input, const fs::path& output) {
  request["input_path"] = input.string();
  request["output_path"] = output.string();
  const auto run =
      nolu::testing::run_dev({"job", kind, ipc::write_json(request)}, {}, nolu::testing::OtherLines::Allowed);
  if (run.lines.empty()) return {false, "no answer: " + run.err};
  const ipc::Json& last = run.lines.back();
  if (last.contains("ok")) return {true, ""};
  return {false, last.contains("error") ? last["error"].get<std::string>() : run.out};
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
  for (const TableCase& c : page_requests()) {
    if (c.job != "convert-video" || c.fixture == "stampless.avi") continue;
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
  for (const TableCase& c : page_requests()) {
    if (c.fixture != "stampless.avi") continue;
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
// their languages through conversion and compression, and the chapters where the
// container holds them. The subtitle is copied into MKV, made mov_text in MP4 and WebVTT
// in WebM (its language, title and default flag kept, its cue where it was against the
// picture), and left out of AVI.
TEST_F(PageRequests, TracksLanguagesAndChaptersAreKept) {
  // codec, default flag, language and (where the container keeps one) title
  const std::map<std::string, std::string> kept_subtitle = {
      {"mkv", "subrip,1,ger,Words\n"}, {"mp4", "mov_text,1,ger\n"}, {"webm", "webvtt,1,ger,Words\n"}, {"avi", ""}};
  for (const TableCase& c : page_requests()) {
    if (c.fixture != "tracks.mkv") continue;
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const std::string format = c.request.value("format", std::string());
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testing::probe_entry(output, "a", "index").size(), 3u) << "two audio tracks";
    EXPECT_NEAR(stream_span(output, "a:1"), stream_span(input, "a:1"), 0.1);
    if (c.job == "convert-video") {
      EXPECT_EQ(run_command("ffprobe -v error -select_streams s -show_entries stream=codec_name:stream_tags=language,"
                            "title:stream_disposition=default -of csv=p=0 '" +
                            output.string() + "'"),
                kept_subtitle.at(format));
      if (format != "avi") {
        EXPECT_NEAR(first_cue_after_picture(output), first_cue_after_picture(input), 0.01);
      }
    }
    if (format == "avi") continue;  // AVI holds neither languages nor chapters
    EXPECT_EQ(run_command("ffprobe -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 '" +
                          output.string() + "'"),
              "eng\nfra\n");
    if (c.job == "compress-video") continue;  // the compression keeps both tracks; chapters are the conversion's
    EXPECT_EQ(
        run_command("ffprobe -v error -show_entries chapter=start_time,end_time -of csv=p=0 '" + output.string() + "'"),
        "0.000000,1.000000\n1.000000,2.000000\n");
  }
}

// A phone clip's GIF stays portrait (the page's box holds the stored sides), and a Theora
// .ogg makes a GIF of every frame.
TEST_F(PageRequests, PortraitAndTheoraGifs) {
  for (const TableCase& c : page_requests()) {
    if (c.job != "animated" || (c.fixture != "portrait.mp4" && c.fixture != "theora.ogg")) continue;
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

// Noise reduction touches only the sound: the picture packets are the source's, and a
// phone clip keeps its display matrix.
TEST_F(PageRequests, DenoiseCopiesThePicture) {
  for (const TableCase& c : page_requests()) {
    if (c.job != "denoise") continue;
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
  for (const TableCase& c : page_requests()) {
    if (c.job != "compress-video" || c.fixture != "low.webm") continue;
    SCOPED_TRACE(c.name);
    const fs::path input = fixture(c.fixture);
    const fs::path output = output_for(c);
    const Outcome outcome = run_job(c.job, c.request, input, output);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_LE(fs::file_size(output), fs::file_size(input));
    EXPECT_GT(decoded_video_frames(output), 0);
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

}  // namespace
}  // namespace nolu::transcode::page_requests
