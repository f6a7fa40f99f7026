// Whether the web view can play a video file as it is, and the one-time conversion into a
// cached H.264/AAC MP4 when it cannot. The cache folder ("nolu-web-playback-cache" in the
// private temporary folder) is the only memory between calls: one file per source
// version, named after the source's stem, size and modification time.
//
// Threads: any number of calls at once; conversions of one source run one at a time (the
// second call then finds the first one's copy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/media_records.h"
#include "ipc/result_records.h"
#include "job/job_events.h"

namespace nolu::player {

inline constexpr const char* kWebPlaybackCacheFolder = "nolu-web-playback-cache";

// What the rule reads of a probe.
struct WebCompatibilityInput {
  std::string extension;
  bool is_video = false;  // the probe's kind is "video"
  std::optional<std::string> video_codec;
  std::vector<ipc::MediaStreamInfo> streams;
};

struct WebCompatibility {
  bool needs_preparation = false;
  // "container=mkv video_codec=hevc audio_codecs=aac,ac3"
  std::string text;
};

WebCompatibility check_web_compatibility(const WebCompatibilityInput& input);

// "<stem>-<size>-<mtime seconds>.mp4"; the stem made of [A-Za-z0-9_-], one "_" for every
// other character; "video" when it is empty or not UTF-8.
std::string web_playback_cache_name(const std::string& file_name, std::uint64_t size, std::int64_t mtime_seconds);

// The answer of prepare_video_for_web_playback for `path`, run on the calling (blocking)
// thread. A conversion reports to `events` (the command's TaskEventRecorder: the page
// hears nothing of it) and is never cancelled.
// Removes the half-written copies (".partial-*" and their own partial siblings) that a
// process killed during a conversion left in the cache folder; how many. Start-up only,
// while no conversion runs.
std::uint64_t remove_partial_web_playback_files();

Result<ipc::WebPlaybackPreparation> prepare_web_playback(const std::string& path, const job::JobEvents& events);

}  // namespace nolu::player
