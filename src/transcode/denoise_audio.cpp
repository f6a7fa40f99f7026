/*
 * Expresses a denoise task as an ordinary audio conversion whose filter is the denoise chain. No
 * codec and no track list are set, so build_audio_track_configs makes one track per audio stream,
 * each with that filter, and the encoder follows from the format.
 */
#include "transcode/denoise_audio.h"

#include <filesystem>

#include "base/text.h"
#include "media/media_details.h"
#include "media/media_kind.h"
#include "media/output_paths.h"
#include "transcode/denoise_filter.h"

namespace nolu::transcode {
namespace {

std::string requested_format(const ipc::DenoiseMediaArgs& args) {
  if (!args.format) return {};
  return text::ascii_lower(text::trim(*args.format));
}

// The input's folder ("." for a root or an empty path, nothing for a bare name) with
// "{stem}{ending}".
std::string beside_input(const std::string& input_path, const std::string& ending) {
  std::string_view stem = media::file_stem(input_path);
  const std::string name =
      (stem.empty() || !text::is_valid_utf8(stem) ? std::string("output") : std::string(stem)) + ending;
  const std::string_view file = media::file_name(input_path);
  // Cutting the file name off keeps the trailing separator: "/a/talk.wav" leaves "/a/", while
  // "talk.wav" leaves nothing and the new name stays bare.
  std::string folder = input_path.substr(0, input_path.size() - file.size());
  if (file.empty()) folder = ".";
  if (folder.empty()) return text::to_valid_utf8(name);
  return text::to_valid_utf8((std::filesystem::path(folder) / name).string());
}

}  // namespace

AudioConversionRequest denoise_audio_request(const ipc::DenoiseMediaArgs& args) {
  AudioConversionRequest request;
  request.input_path = args.input_path;
  std::string format = requested_format(args);
  if (format.empty()) format = media::lower_extension(args.input_path);
  if (format.empty()) format = "mp3";
  request.format = format;
  // A given path is kept untrimmed and not made unique here. Otherwise "/a/talk.WAV" without a
  // format becomes "/a/talk_denoise.wav", passed through unique_output_path.
  if (args.output_path && !text::trim(*args.output_path).empty()) request.output_path = *args.output_path;
  else request.output_path = media::unique_output_path(beside_input(args.input_path, "_denoise." + format));
  request.filter = build_denoise_filter_chain(args.filter);
  request.use_hardware_acceleration = args.use_hardware_acceleration.value_or(false);
  request.use_ultra_fast_speed = args.use_ultra_fast_speed.value_or(false);
  return request;
}

}  // namespace nolu::transcode
