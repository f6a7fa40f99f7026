/*
 * Opens local files for reading and writing through FFmpeg, with "file" as the one protocol
 * allowed. Both directions refuse a path holding a NUL, pass the rest through local_file_url and
 * turn a negative FFmpeg code into an OpenError with its text.
 */
#include "media/media_io.h"

#include "media/ffmpeg_error.h"

namespace nolu::media {
namespace {

constexpr const char* kLocalOnly = "file";

Err<OpenError> open_failure(int code) { return Err<OpenError>{OpenError{code, av_error_text(code)}}; }

// c_str() would end at the NUL, so FFmpeg would open another, shorter name: "a.mp4" for
// "a.mp4\0.txt".
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// FFmpeg takes "name:" as a protocol when the name is only letters, digits, "+", "-"
// and "." (and no "/" comes first).
bool looks_like_scheme(const std::string& path) {
  auto colon = path.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = path[i];
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string local_file_url(const std::string& path) {
  // "12:30.mp4" becomes "file:12:30.mp4", while "/tmp/12:30.mp4" stays as it is because "/" comes
  // before the colon.
  return looks_like_scheme(path) ? "file:" + path : path;
}

Result<InputFormatPtr, OpenError> open_media_input_without_probe(const std::string& path) {
  if (holds_nul(path)) return open_failure(AVERROR(EINVAL));
  Dictionary options;
  options.set("protocol_whitelist", kLocalOnly);
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, local_file_url(path).c_str(), nullptr, options.address());
  // avformat_open_input frees the context itself when it fails, so raw needs no release here.
  if (ret < 0) return open_failure(ret);
  return InputFormatPtr(raw);
}

Result<InputFormatPtr, OpenError> open_media_input(const std::string& path) {
  auto input = open_media_input_without_probe(path);
  if (!input.ok()) return input;
  int ret = avformat_find_stream_info(input->get(), nullptr);
  if (ret < 0) return open_failure(ret);
  return input;
}

Result<void, OpenError> open_output_file(AVFormatContext* output, const std::string& path) {
  if (output->oformat && (output->oformat->flags & AVFMT_NOFILE)) return {};
  if (holds_nul(path)) return open_failure(AVERROR(EINVAL));
  Dictionary options;
  options.set("protocol_whitelist", kLocalOnly);
  int ret = avio_open2(&output->pb, local_file_url(path).c_str(), AVIO_FLAG_WRITE, nullptr, options.address());
  if (ret < 0) return open_failure(ret);
  return {};
}

}  // namespace nolu::media
