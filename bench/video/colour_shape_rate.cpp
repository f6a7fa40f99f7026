// The colour, shape, rate-marker and damaged-file cases of bench_video: small clips (at
// most 320x240, 3 s) through the requests the page builds, each against the ffmpeg program
// at the settings the job resolves to, with both outputs' sizes and SSIM against the
// source (and, where it is the point, the range label, the luma extremes or the shape):
//   - a full-range VP9 converted to H.264 (1000k, the page's rate for a stream that names
//     none: libx264 "slow" with a 1000k ceiling and 2000k buffer) and compressed to VP9 at
//     the page's 256k (ceiling 256k, tolerance 128k, key frames every 120);
//   - a square-pixel 4:3 clip converted at 1280x720 (296k as the page sends it);
//   - an MPEG-1 stream whose header says "variable" (104,857,200 bit/s) converted at the
//     page's 1000k, and watermarked in its own container (MPEG-2, the encoder's default
//     rate, 9000k ceiling, 1835k buffer, key frames every 15);
//   - an AVI whose header claims 18 days made a GIF at 25 fps.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/side_by_side.h"
#include "video/video_cases.h"

namespace nolu::bench::video {
namespace {
namespace fs = std::filesystem;

// Asks ffprobe about the first video stream and returns the bare values, joined by commas, such as
// "1:1,4:3". `entries` is a comma-separated list of stream fields. The path goes to a shell inside
// single quotes, so it must not hold one itself. The trailing line end and comma are cut so the
// text fits inside a printed line; if ffprobe prints nothing, the result is empty.
std::string probe(const fs::path& file, const std::string& entries) {
  std::string text = output_of("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
                               " -of csv=p=0 '" + file.string() + "' 2>/dev/null");
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

// Lowest and highest luma sample over all frames, as "low-high". The signalstats filter puts its
// figures on each frame and the metadata filter prints them to standard output, while the decoded
// picture is thrown away. Frames with YMIN 16 and 14 and YMAX 235 and 240 give "14-240".
std::string luma_extremes(const fs::path& file) {
  const std::string log = output_of("ffmpeg -v error -i '" + file.string() +
                                    "' -vf signalstats,metadata=print:file=- -f null - 2>/dev/null");
  // Both start just outside the 8-bit range, so the first frame's figures replace them. If nothing
  // was read they stay, and the result is "256--1".
  int low = 256, high = -1;
  // The search also stops at keys such as YAVG, which neither sscanf below accepts. Stepping `at`
  // by one after each hit keeps find from returning the same place for ever.
  for (std::size_t at = 0; (at = log.find("lavfi.signalstats.Y", at)) != std::string::npos; ++at) {
    int value = 0;
    if (std::sscanf(log.c_str() + at, "lavfi.signalstats.YMIN=%d", &value) == 1) low = std::min(low, value);
    if (std::sscanf(log.c_str() + at, "lavfi.signalstats.YMAX=%d", &value) == 1) high = std::max(high, value);
  }
  return std::to_string(low) + "-" + std::to_string(high);
}

// The case with sizes and SSIM beside ffmpeg's, and `facts` of both outputs.
bool measured_case(const VideoCase& c, int runs, const std::string& facts) {
  // Has to come first, since the lines below read both output files. Its result alone decides what
  // is returned: sizes, SSIM and facts are printed and not judged.
  const bool ok = run_case(c, runs);
  const auto ours = file_size_of(c.ours_output), theirs = file_size_of(c.theirs_output);
  std::printf("  sizes ours %llu B, ffmpeg %llu B; SSIM ours %.4f, ffmpeg %.4f\n",
              static_cast<unsigned long long>(ours.value_or(0)), static_cast<unsigned long long>(theirs.value_or(0)),
              video_ssim(c.ours_output, c.input), video_ssim(c.theirs_output, c.input));
  // `facts` is empty for nothing more, the word "luma" for the measured extremes, or else a field
  // list handed to probe.
  if (!facts.empty())
    std::printf("  %s: ours %s, ffmpeg %s\n", facts.c_str(),
                (facts == "luma" ? luma_extremes(c.ours_output) : probe(c.ours_output, facts)).c_str(),
                (facts == "luma" ? luma_extremes(c.theirs_output) : probe(c.theirs_output, facts)).c_str());
  return ok;
}

// Fills in our side of a case. The caller sets ffmpeg_args afterwards, because they need the
// theirs_output path chosen here.
VideoCase job_case(const std::string& name, const std::string& kind, const fs::path& input, const fs::path& dir,
                   const std::string& extension, nlohmann::json args) {
  VideoCase c;
  c.name = name;
  c.job_kind = kind;
  c.input = input;
  // The hash of the case name keeps outputs apart when two cases share an input, as the full-range
  // clip and the MPEG-1 clip do. It lies between 0 and 9999 and may differ between standard
  // libraries, so take the paths from the case and don't spell them out.
  const std::string stem = input.stem().string() + "_" + std::to_string(std::hash<std::string>{}(name) % 10000);
  c.ours_output = dir / ("ours_" + stem + "." + extension);
  c.theirs_output = dir / ("ffmpeg_" + stem + "." + extension);
  // `args` is the function's own copy. These three keys replace any the caller gave, and must be
  // set before the dump below.
  args["task_id"] = "bench";
  args["input_path"] = input.string();
  args["output_path"] = c.ours_output.string();
  c.job_args = args.dump();
  return c;
}

// The header lengths of an AVI patched to claim 18 days at 25 fps.
bool claim_eighteen_days(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first "strh" is the video stream's, because the clip patched here is made without sound.
  const std::size_t main_header = bytes.find("avih"), stream_header = bytes.find("strh");
  if (main_header == std::string::npos || stream_header == std::string::npos) return false;
  // 38,880,000 frames, or 0x02514300, which fits the 32-bit fields of both headers.
  const std::uint32_t frames = 18u * 86400u * 25u;
  // The 8 skips the chunk's name and size. Total frames then sits 16 bytes into the main header,
  // and the length 32 bytes into the stream header. AVI numbers are little-endian, so the bytes
  // written are 00 43 51 02.
  for (const std::size_t at : {main_header + 8 + 16, stream_header + 8 + 32})
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((frames >> (8 * i)) & 0xFF);
  std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return true;
}

// A ramp that rises by 2 a pixel and 4 a frame, with noise of up to 12 either way: at X=100, N=20
// it is 280 mod 256 = 24 before noise. A row spans more than 256 levels, so every frame reaches
// both ends of the full range, and a squeezed range shows in the extremes.
const std::vector<std::string> kRamp = {
    "-f", "lavfi", "-i",
    "nullsrc=size=160x120:rate=25:duration=2,geq=lum='clip(mod(X*2+N*4\\,256)+random(1)*24-12\\,0\\,255)':"
    "cb='64+Y':cr=128,format=yuv420p"};

// Joins argument lists in order, inputs first and output options after, as ffmpeg applies options
// to the next file named. The first list is copied, so the constants stay as they are.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kTestsrc = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

}  // namespace

// The ffmpeg side of the watermark case repeats these settings by hand in its drawtext filter
// (size 24, white at half opacity, centred), so change both together.
nlohmann::json page_text_watermark() {
  return {{"text",
           {{"content", "Watermark"},
            {"rotation", 0},
            {"font_size", 24},
            {"color", "#FFFFFF"},
            {"opacity", 0.5},
            {"x", "(W-w)/2"},
            {"y", "(H-h)/2"},
            {"anchor", "c"},
            {"offset_x", 0},
            {"offset_y", 0},
            {"offset_unit", "px"}}}};
}

// A clip that can't be made ends the run with false at once, while a failed case only clears `ok`
// and the later ones still run.
bool colour_shape_rate_cases(const fs::path& dir, int runs) {
  bool ok = true;
  const fs::path full = dir / "full_range.webm";
  if (!make_clip(full,
                 with(kRamp, {"-color_range", "pc", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                              "bt709", "-c:v", "libvpx-vp9", "-b:v", "1M", "-deadline", "realtime", "-cpu-used", "8"})))
    return false;
  // The audio list is an explicit empty array, since bare braces would not make one; `-an` is its
  // match on the ffmpeg side.
  VideoCase c = job_case("full-range VP9 to H.264, the page's request", "convert-video", full, dir, "mp4",
                         {{"resolution", "160x120"},
                          {"frame_rate", "25.00"},
                          {"video_bitrate", 1000},
                          {"format", "mp4"},
                          {"video_encoder", "h264"},
                          {"audio_tracks", nlohmann::json::array()}});
  c.ffmpeg_args = {"-i",    full.string(), "-c:v",  "libx264",  "-preset", "slow", "-b:v",
                   "1000k", "-maxrate",    "1000k", "-bufsize", "2000k",   "-an",  c.theirs_output.string()};
  // The call stands left of `&&` so that it runs even after an earlier case has failed.
  ok = measured_case(c, runs, "color_range") && ok;
  // The range label alone can't show whether the samples agree with it, so the measured luma is
  // set beside the source's. Limited range would sit near 16-235.
  std::printf("  luma: source %s, ours %s, ffmpeg %s\n", luma_extremes(full).c_str(),
              luma_extremes(c.ours_output).c_str(), luma_extremes(c.theirs_output).c_str());
  c = job_case("full-range VP9 compressed, the page's request", "compress-video", full, dir, "webm",
               {{"ratio", 20},
                {"format", "webm"},
                {"quality", 20},
                {"preset", "slow"},
                {"frame_rate", "25"},
                {"keyframe_interval", 120},
                {"bitrate", 256},
                {"audio_tracks", nlohmann::json::array()},
                {"resolution", "160x120"},
                {"codec", "libvpx-vp9"}});
  // The clip has only 50 frames, so the interval of 120 never forces a second key frame.
  c.ffmpeg_args = {"-i",   full.string(), "-c:v", "libvpx-vp9", "-b:v", "256k", "-maxrate",
                   "256k", "-bt",         "128k", "-g",         "120",  "-an",  c.theirs_output.string()};
  ok = measured_case(c, runs, "color_range") && ok;
  std::printf("  luma: source %s, ours %s, ffmpeg %s\n", luma_extremes(full).c_str(),
              luma_extremes(c.ours_output).c_str(), luma_extremes(c.theirs_output).c_str());

  const fs::path square = dir / "square_43.mp4";
  if (!make_clip(square, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p"}))
    return false;
  c = job_case("square-pixel 4:3 at 1280x720", "convert-video", square, dir, "mp4",
               {{"resolution", "1280x720"},
                {"frame_rate", "25.00"},
                {"video_bitrate", 296},
                {"format", "mp4"},
                {"video_encoder", "h264"},
                {"audio_tracks", nlohmann::json::array()}});
  // Going from 160x120 to 1280x720 stretches the width 8 times and the height 6 times. To still
  // show as 4:3 the pixels must become 3:4, as 1280 x 3/4 = 960 and 960:720 is 4:3; the two aspect
  // fields probed below show this.
  c.ffmpeg_args = {
      "-i",   square.string(), "-s",       "1280x720", "-c:v",     "libx264", "-preset", "slow",
      "-b:v", "296k",          "-maxrate", "296k",     "-bufsize", "592k",    "-an",     c.theirs_output.string()};
  ok = measured_case(c, runs, "sample_aspect_ratio,display_aspect_ratio") && ok;

  const fs::path marker = dir / "variable_marker.mpg";
  // Picture first, tone second: the conversion below asks for its sound by stream index 1.
  if (!make_clip(marker, with(with(kTestsrc, kTone), {"-c:v", "mpeg1video", "-q:v", "4", "-c:a", "mp2"}))) return false;
  c = job_case("MPEG-1 with the variable-rate marker to H.264", "convert-video", marker, dir, "mp4",
               {{"resolution", "160x120"},
                {"frame_rate", "25.00"},
                {"video_bitrate", 1000},
                {"format", "mp4"},
                {"video_encoder", "h264"},
                {"audio_tracks", {{{"source_stream_index", 1}, {"codec", "aac"}, {"bitrate", 128}}}}});
  c.ffmpeg_args = {"-i",
                   marker.string(),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "slow",
                   "-b:v",
                   "1000k",
                   "-maxrate",
                   "1000k",
                   "-bufsize",
                   "2000k",
                   "-c:a",
                   "aac",
                   "-b:a",
                   "128k",
                   c.theirs_output.string()};
  ok = measured_case(c, runs, "") && ok;
  const std::string font =
      (fs::path(NOLU_DEV_PROGRAM).parent_path() / "resources/fonts/NotoSansSC-Regular.otf").string();
  c = job_case("MPEG-1 with the variable-rate marker watermarked", "convert-video", marker, dir, "mpg",
               {{"input_file_type", "video"}, {"format", "mpg"}, {"watermark", page_text_watermark()}});
  c.ffmpeg_args = {"-i",
                   marker.string(),
                   "-vf",
                   "drawtext=fontfile='" + font +
                       "':text=Watermark:fontsize=24:fontcolor=0xFFFFFF@0.5:x=(w-text_w)/2:y=(h-text_h)/2",
                   "-c:v",
                   "mpeg2video",
                   "-g",
                   "15",
                   "-maxrate",
                   "9000k",
                   "-minrate",
                   "0",
                   "-bufsize",
                   "1835k",
                   "-c:a",
                   "mp2",
                   c.theirs_output.string()};
  ok = measured_case(c, runs, "") && ok;

  const fs::path base = dir / "damage_base.avi", days = dir / "days.avi";
  // The order matters: the patch reads the finished base clip and writes a second file, leaving
  // the base as it was.
  if (!make_clip(base, with(kTestsrc, {"-c:v", "mpeg4", "-q:v", "5"})) || !claim_eighteen_days(base, days))
    return false;
  c = job_case("AVI whose header claims 18 days, to GIF", "animated", days, dir, "gif",
               {{"width", 160},
                {"height", 120},
                {"frame_rate", "25.00"},
                {"format", "gif"},
                {"image_encoder", "gif"},
                {"input_file_type", "video"}});
  // The real clip holds 50 frames, against the millions its header claims. At 25 fps each frame
  // lasts 4 hundredths of a second, a delay that GIF can store exactly.
  c.ffmpeg_args = {"-i", days.string(), "-vf", "fps=25", c.theirs_output.string()};
  ok = measured_case(c, runs, "") && ok;
  return ok;
}

}  // namespace nolu::bench::video
