#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::media {

inline constexpr std::string_view kFfmpegLogTarget = "nolu_lib::ffmpeg";
inline constexpr const char* kAudioDecodeLogTarget = "nolu_lib::media_common::audio_decode";
inline constexpr std::string_view kLoaderLogTarget = "nolu_lib::services::ffmpeg::loader";
inline constexpr const char* kAudioEncoderLogTarget = "nolu_lib::media_common::audio_transcode";
inline constexpr std::string_view kThumbnailLogTarget = "nolu_lib::services::media_tools::thumbnail";
inline constexpr std::string_view kFramesLogTarget = "nolu_lib::media_common::video_frames";

}  // namespace nolu::media
