// Reading the transcode jobs' outputs back with the ffprobe and ffmpeg programs.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nolu::transcode::testing {

// The command's standard output.
std::string run_command(const std::string& command);

// The span of a stream's packets (first pts to last pts + duration), in seconds.
double stream_span(const std::filesystem::path& file, const char* selector);

// Decodes every frame of the first video stream; the count, or -1 when decoding complained.
long decoded_video_frames(const std::filesystem::path& file);

// One or more entries of a stream, comma-separated ("width,height" gives "320,240").
std::string probe_entry(const std::filesystem::path& file, const char* selector, const char* entry);

// The presentation time stamps of the decoded video frames, in decoding output order.
std::vector<long long> decoded_frame_pts(const std::filesystem::path& file);

// Each decoded picture's time in seconds (as the ffmpeg program reads it, not shifted to
// the first) and its mean luma (16 black, 235 white), in order.
std::vector<std::pair<double, double>> picture_brightness(const std::filesystem::path& file);

}  // namespace nolu::transcode::testing
