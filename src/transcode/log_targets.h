#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

namespace nolu::transcode {

inline constexpr const char* kCompressVideoLogTarget = "nolu_lib::services::compress::video";
inline constexpr const char* kAudioTranscodeLogTarget = "nolu_lib::media_common::audio_transcode";
inline constexpr const char* kConvertVideoLogTarget = "nolu_lib::services::convert::video";
inline constexpr const char* kCompressAudioLogTarget = "nolu_lib::services::compress::audio";
inline constexpr const char* kVideoTranscodeLogTarget = "nolu_lib::media_common::video_transcode";
inline constexpr const char* kVideoStagesLogTarget = "nolu_lib::services::convert::video::video_stages";
inline constexpr const char* kVideoPipelineLogTarget = "nolu_lib::media_common::video_pipeline";
inline constexpr const char* kMetadataLogTarget = "nolu_lib::services::metadata";
// The same target as imaging's watermark, which this folder may not include.
inline constexpr const char* kWatermarkLogTarget = "nolu_lib::services::media_tools::watermark";

}  // namespace nolu::transcode
