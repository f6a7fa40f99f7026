// The cases of bench_video: conversions (video_bench.cpp) and the compression case
// (compress.cpp), each against the ffmpeg program with the settings the job resolves to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nolu::bench::video {

// The argument lists one after the other (inputs, filters, encoders of a clip).
inline std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The text watermark record the watermark page sends with its default settings.
nlohmann::json page_text_watermark();

// Makes a clip in `dir` with ffmpeg (sources, then encoder arguments); false with a line
// on standard error when ffmpeg fails.
bool make_clip(const std::filesystem::path& clip, const std::vector<std::string>& args);

// One side-by-side case: our `nolu-job KIND ARGS` against ffmpeg with `ffmpeg_args`
// (input and output included), printed and added to the table with sizes and PSNR.
struct VideoCase {
  std::string name;
  std::string job_kind;  // "convert-video", "compress-video"
  std::string job_args;  // the task's argument record as JSON text
  std::filesystem::path input, ours_output, theirs_output;
  std::vector<std::string> ffmpeg_args;
  enum class Quality { Psnr, Ssim } quality = Quality::Psnr;  // of each output against the source
};
bool run_case(const VideoCase& c, int runs);

bool compression_case(const std::filesystem::path& dir, int runs);

// The compressions the page asks of older codecs, 5.1 sound, a variable-rate MP4 and
// another codec (page_compressions.cpp); sizes and SSIM beside ffmpeg's.
bool page_compression_cases(const std::filesystem::path& dir, int runs);

// A 25 fps and a 59.94 fps clip at the page's rate text; frame counts and sizes printed.
bool frame_rate_cases(const std::filesystem::path& dir, int runs);

// Full-range VP9 through both jobs, a 4:3 clip at 1280x720, an MPEG-1 stream with the
// variable-rate marker converted and watermarked, an AVI claiming 18 days to GIF: sizes
// and SSIM beside ffmpeg's (colour_shape_rate.cpp).
bool colour_shape_rate_cases(const std::filesystem::path& dir, int runs);

// What each job keeps of the picture shape, frames, clock, tracks and channels, beside
// the ffmpeg program at the same settings, on small clips; every fact of ours that is
// worse is marked (kept_as_asked.cpp). Reports; fails only when the machinery does.
bool kept_as_asked_cases(const std::filesystem::path& dir);

}  // namespace nolu::bench::video
