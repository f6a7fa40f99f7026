// The compressions of bench_video that the page's own requests make of the files people
// have: MJPEG in MOV, H.263 in 3GP (176x144), Theora in Ogg (noise its rate control must
// drop frames for), 5.1 AAC sound, a variable-rate MP4 and H.265 asked of an H.264 clip,
// each with the settings the page sends for the test table's clips of the same kind at the
// default ratio (and MJPEG, H.263 and Theora at 10), against the ffmpeg program with the settings the job resolves them
// to: the same bit rate with a ceiling of it, a buffer of twice it and half of it as tolerance, the same key-frame
// interval, the x264/x265 VBV parameters, and the same sound. Tabled: both commands, times, sizes and the SSIM of each
// output against its source.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {
namespace {
namespace fs = std::filesystem;

struct Sound {
  std::string codec;  // the page's name and ffmpeg's encoder
  int kbps = 0;
  int channels = 1;
  int sample_rate = 44100;
};

struct PageCompression {
  std::string name;
  std::string clip;   // file name of the source in the bench folder
  std::string codec;  // as the page sends it
  std::string ffmpeg_codec;
  std::string format;
  int kbps = 0;
  int gop = 0;
  std::vector<Sound> sound;
  std::vector<std::string> ffmpeg_extra;  // the encoder's own options beside the rate
};

std::vector<std::string> rate_options(const PageCompression& p) {
  const std::string k = std::to_string(p.kbps), buffer = std::to_string(2 * p.kbps);
  std::vector<std::string> args = {"-b:v",     k + "k",
                                   "-maxrate", k + "k",
                                   "-bufsize", buffer + "k",
                                   "-bt",      std::to_string(p.kbps / 2) + "k",
                                   "-g",       std::to_string(p.gop)};
  const std::string vbv = "vbv-maxrate=" + k + ":vbv-bufsize=" + buffer + ":keyint=" + std::to_string(p.gop);
  if (p.ffmpeg_codec == "libx264") args.insert(args.end(), {"-preset", "slow", "-x264-params", vbv});
  if (p.ffmpeg_codec == "libx265")
    args.insert(args.end(), {"-preset", "slow", "-x265-params", vbv + ":log-level=error"});
  return args;
}

bool page_compression_case(const fs::path& dir, const PageCompression& p, int runs) {
  VideoCase c;
  c.name = p.name;
  c.job_kind = "compress-video";
  c.input = dir / p.clip;
  c.ours_output = dir / ("ours_" + std::to_string(std::hash<std::string>{}(p.name)) + "." + p.format);
  c.theirs_output = dir / ("ffmpeg_" + std::to_string(std::hash<std::string>{}(p.name)) + "." + p.format);
  c.quality = VideoCase::Quality::Ssim;
  nlohmann::json tracks = nlohmann::json::array();
  for (const Sound& s : p.sound)
    tracks.push_back({{"source_stream_index", 1},
                      {"codec", s.codec},
                      {"bitrate", s.kbps},
                      {"sample_rate", s.sample_rate},
                      {"channels", s.channels}});
  c.job_args = nlohmann::json{
      {"task_id", "bench"},
      {"input_path", c.input.string()},
      {"output_path", c.ours_output.string()},
      {"format", p.format},
      {"codec", p.codec},
      {"bitrate", p.kbps},
      {"keyframe_interval", p.gop},
      {"preset", "slow"},
      {"audio_tracks",
       tracks}}.dump();
  c.ffmpeg_args = {"-i", c.input.string(), "-map", "0:v:0", "-c:v", p.ffmpeg_codec};
  for (const std::string& a : rate_options(p)) c.ffmpeg_args.push_back(a);
  for (const std::string& a : p.ffmpeg_extra) c.ffmpeg_args.push_back(a);
  for (const Sound& s : p.sound)
    for (const std::string& a :
         {std::string("-map"), std::string("0:a:0"), std::string("-c:a"), s.codec, std::string("-b:a"),
          std::to_string(s.kbps) + "k", std::string("-ac"), std::to_string(s.channels)})
      c.ffmpeg_args.push_back(a);
  c.ffmpeg_args.push_back(c.theirs_output.string());
  return run_case(c, runs);
}

std::vector<std::string> picture(const std::string& size, const std::string& seconds, const std::string& extra = "") {
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + seconds + extra};
}

std::vector<std::string> tone(const std::string& seconds, int sample_rate = 44100) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) + ":duration=" + seconds};
}

bool make_page_clips(const fs::path& dir, const std::string& s) {
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  return make_clip(dir / "mjpeg.mov",
                   joined({picture("320x240", s), tone(s), {"-c:v", "mjpeg", "-q:v", "3", "-c:a", "aac"}})) &&
         make_clip(dir / "h263.3gp", joined({picture("176x144", s),
                                             tone(s, 8000),
                                             {"-c:v", "h263", "-q:v", "3", "-c:a", "aac", "-ar", "8000"}})) &&
         make_clip(dir / "theora.ogv", joined({picture("320x240", s, ",noise=alls=100:allf=t+u"),
                                               tone(s),
                                               {"-c:v", "libtheora", "-q:v", "8", "-c:a", "libvorbis"}})) &&
         make_clip(dir / "surround.mp4",
                   joined({picture("320x240", s),
                           tone(s, 48000),
                           {"-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v",
                            "-map", "[a]"},
                           x264,
                           {"-c:a", "aac", "-b:a", "192k"}})) &&
         make_clip(
             dir / "variable.mp4",
             joined(
                 {picture("320x240", s), {"-vf", "select='mod(n\\,3)'", "-vsync", "vfr"}, x264, {"-b:v", "1200k"}})) &&
         make_clip(dir / "h264.mp4", joined({picture("320x240", s), tone(s), x264, {"-c:a", "aac"}}));
}

}  // namespace

bool page_compression_cases(const fs::path& dir, int runs) {
  const std::string seconds = std::to_string(full_or_quick(10, 3));
  if (!make_page_clips(dir, seconds)) return false;
  const Sound mono_aac{"aac", 34}, mono_vorbis{"libvorbis", 38};
  const std::vector<PageCompression> cases = {
      {"MJPEG .mov compression (ratio 20)",
       "mjpeg.mov",
       "mjpeg",
       "mjpeg",
       "mov",
       500,
       60,
       {mono_aac},
       {"-pix_fmt", "yuvj420p"}},
      {"MJPEG .mov compression (ratio 10)",
       "mjpeg.mov",
       "mjpeg",
       "mjpeg",
       "mov",
       500,
       60,
       {{"aac", 29}},
       {"-pix_fmt", "yuvj420p"}},
      {"H.263 .3gp 176x144 compression (ratio 20)",
       "h263.3gp",
       "h263",
       "h263",
       "3gp",
       127,
       98,
       {{"aac", 27, 1, 8000}},
       {}},
      {"H.263 .3gp 176x144 compression (ratio 10)",
       "h263.3gp",
       "h263",
       "h263",
       "3gp",
       100,
       104,
       {{"aac", 27, 1, 8000}},
       {}},
      {"Theora .ogv compression (ratio 20)",
       "theora.ogv",
       "libtheora",
       "libtheora",
       "ogv",
       518,
       120,
       {mono_vorbis},
       {}},
      {"Theora .ogv compression (ratio 10)",
       "theora.ogv",
       "libtheora",
       "libtheora",
       "ogv",
       355,
       120,
       {{"libvorbis", 33}},
       {}},
      {"5.1 AAC sound compression", "surround.mp4", "h264", "libx264", "mp4", 256, 120, {{"aac", 91, 6, 48000}}, {}},
      // Without a requested rate the job keeps the source's stamps: ffmpeg passes them through.
      {"variable-rate MP4 compression",
       "variable.mp4",
       "h264",
       "libx264",
       "mp4",
       256,
       60,
       {},
       {"-vsync", "passthrough"}},
      {"H.265 asked of an H.264 clip", "h264.mp4", "h265", "libx265", "mp4", 256, 120, {mono_aac}, {"-tag:v", "hvc1"}},
  };
  bool ok = true;
  for (const PageCompression& p : cases) ok = page_compression_case(dir, p, runs) && ok;
  return ok;
}

}  // namespace nolu::bench::video
