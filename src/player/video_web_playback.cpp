/*
 * Decides whether a web view can play a video file as it is and, if not, supplies an MP4 copy from
 * a cache folder. prepare_web_playback reads the media details, checks container and codecs, and
 * returns the source path when they pass. Otherwise it derives a cache name from the source, takes
 * the lock for that name, and reuses a valid copy or converts a new one. A conversion writes to a
 * partial name and is renamed when whole; a separate sweep removes partial files left behind.
 */
#include "player/video_web_playback.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "base/log.h"
#include "base/log_escape.h"
#include "base/paths.h"
#include "base/text.h"
#include "media/files/media_details.h"
#include "media/files/media_kind.h"
#include "player/log_targets.h"
#include "transcode/video/video_conversion.h"

namespace nolu::player {
namespace {

namespace fs = std::filesystem;
// In bytes; anything smaller is rejected before its media details are read.
constexpr std::uintmax_t kSmallestValidCache = 4096;

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (auto a : accepted)
    if (value == a) return true;
  return false;
}

std::string lowered(std::string_view value) { return text::ascii_lower(text::trim(value)); }

// Used for the source and for a cached copy alike, so both are held to the same check. The first
// video stream with a codec name wins; if there is none, video_codec stays unset.
WebCompatibilityInput compatibility_input(const std::string& path, const ipc::MediaDetails& details) {
  WebCompatibilityInput input;
  input.extension = std::string(media::file_extension(path));
  input.is_video = media::media_kind_of_path(path) == media::MediaKind::Video;
  for (const auto& stream : details.streams)
    if (stream.codec_type == "video" && !stream.codec_name.empty()) {
      input.video_codec = stream.codec_name;
      break;
    }
  input.streams = details.streams;
  return input;
}

// Conversions of one cache file run one at a time.
std::shared_ptr<std::mutex> conversion_lock(const fs::path& cache_path) {
  static std::mutex table_mutex;
  // Weak pointers let a mutex go once no conversion holds it; its entry stays and is refilled on
  // the next request. The caller must keep the returned pointer for as long as it holds the lock.
  static std::map<fs::path, std::weak_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[cache_path];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

bool cache_is_valid(const fs::path& cache_path) {
  std::error_code ec;
  // ec is tested last for a reason: a failed file_size returns the largest possible value, which
  // passes the size comparison, and only ec reveals the failure.
  if (!fs::is_regular_file(cache_path, ec) || fs::file_size(cache_path, ec) < kSmallestValidCache || ec) return false;
  auto details = media::read_media_details(cache_path.string());
  if (!details) return false;
  // A readable file is not enough: a copy that would itself need preparation is rejected and
  // converted again.
  return !check_web_compatibility(compatibility_input(cache_path.string(), *details)).needs_preparation;
}

// Size and modification time go into the name, so an edited source gets a new cache file and the
// old copy is not mistaken for it.
Result<fs::path> cache_path_for(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return err("[PLAYER_PREPARE] read source metadata failed: " + std::string(std::strerror(errno)));
  // Times before 1970 are negative and are counted as 0.
  const std::int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  auto temp = paths::private_temp_dir();
  if (!temp) return err("[PLAYER_PREPARE] create cache dir failed: " + temp.error());
  const fs::path folder = *temp / kWebPlaybackCacheFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("[PLAYER_PREPARE] create cache dir failed: " + ec.message());
  return folder /
         web_playback_cache_name(std::string(media::file_name(path)), static_cast<std::uint64_t>(st.st_size), mtime);
}

constexpr std::string_view kPartialPrefix = ".partial-";

// A name in the cache folder that no other conversion uses; the copy is renamed into place
// only once it is whole, so a half-written file never bears the cache name.
fs::path temporary_sibling(const fs::path& cache_path) {
  std::random_device random;
  // The same folder keeps the later rename within one file system, where it replaces the target in
  // one step. The prefix goes in front, so the name still ends in ".mp4", and is what the sweep
  // looks for.
  return cache_path.parent_path() /
         (std::string(kPartialPrefix) + std::to_string(random()) + "-" + cache_path.filename().string());
}

// The temporary copy itself, or the job's own partial sibling of it (".<stem>.part-…").
bool is_partial_copy_name(std::string_view name) {
  if (name.substr(0, kPartialPrefix.size()) == kPartialPrefix) return true;
  // The job puts its own dot before a stem that already starts with ".partial-", giving
  // "..partial-…". The size test comes first because substr(1) throws on an empty name.
  return name.size() > 1 && name[0] == '.' && name.substr(1, kPartialPrefix.size()) == kPartialPrefix;
}

// log_conversion dereferences the optional fields from video_encoder to audio_encoder, so each of
// them must stay set here.
transcode::VideoConversionRequest web_conversion(const std::string& input, const fs::path& output) {
  transcode::VideoConversionRequest r;
  r.input_path = input;
  r.output_path = output.string();
  r.format = "mp4";
  r.video_encoder = "h264";
  r.video_bitrate = 2200;
  r.rc_mode = "bitrate";
  r.resolution = "original";
  r.frame_rate = "original";
  r.gop_size = 30;
  r.preset = "veryfast";
  r.bit_depth = 8;
  r.audio_encoder = "aac";
  r.use_hardware_acceleration = true;
  r.use_ultra_fast_speed = true;
  return r;
}

void log_conversion(const transcode::VideoConversionRequest& r, const std::string& reason) {
  log::info(kCommandsLogTarget,
            "[PLAYER_PREPARE] web playback transcode params: input_path={} output_path={} format={} video_encoder={} "
            "video_bitrate={} rc_mode={} resolution={} frame_rate={} gop_size={} preset={} bit_depth={} "
            "audio_encoder={} hw_accel={} ultra_fast={} reason={}",
            log::escaped(r.input_path), log::escaped(r.output_path), r.format, *r.video_encoder, *r.video_bitrate,
            *r.rc_mode, *r.resolution, *r.frame_rate, *r.gop_size, *r.preset, *r.bit_depth, *r.audio_encoder,
            r.use_hardware_acceleration, r.use_ultra_fast_speed, log::escaped(reason));
}

// Converts into a temporary sibling and renames it over the cache name; answers the path
// that holds the copy in the end.
Result<fs::path> convert_into_cache(const std::string& source, const fs::path& cache_path, const std::string& reason,
                                    const job::JobEvents& events) {
  auto request = web_conversion(source, temporary_sibling(cache_path));
  log_conversion(request, reason);
  auto converted = transcode::convert_video(request, events);
  // The preparation is never cancelled, so the conversion's error is always a failure.
  if (!converted) return err("[PLAYER_PREPARE] transcode to web mp4 failed: " + converted.error().text());
  // Taken from the result, not from the request, so the rename acts on the path the job reports.
  const fs::path written = converted->path;
  std::error_code ec;
  fs::rename(written, cache_path, ec);
  if (ec) {
    log::warn(kCommandsLogTarget, "[PLAYER_PREPARE] keeping the copy at {}: rename failed: {}",
              log::escaped(written.string()), ec.message());
    // The copy is whole and playable, only under its temporary name, so callers must use the
    // returned path rather than cache_path.
    return written;
  }
  return cache_path;
}

}  // namespace

// Takes none of the conversion locks, so it must not run during a conversion: the file being
// written bears a partial name and would be removed. A missing folder sets ec and the loop is
// skipped, giving 0.
std::uint64_t remove_partial_web_playback_files() {
  auto temp = paths::private_temp_dir();
  if (!temp) return 0;
  std::uint64_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(*temp / kWebPlaybackCacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The error code left by a failed test or removal does not end the sweep, because
    // increment(ec) clears it when it succeeds.
    if (!is_partial_copy_name(name) || !it->is_regular_file(ec)) continue;
    if (fs::remove(it->path(), ec)) ++removed;
  }
  if (removed > 0) log::info(kCommandsLogTarget, "[PLAYER_PREPARE] removed {} unfinished web playback copies", removed);
  return removed;
}

// All three parts must pass. "MP4" with h264 and the audio codecs aac and ac3 fails on ac3 alone
// and gives "container=mp4 video_codec=h264 audio_codecs=aac,ac3". A file without audio passes the
// audio part, while one that is not a video has no video codec here and so needs preparation.
WebCompatibility check_web_compatibility(const WebCompatibilityInput& input) {
  const std::string container = lowered(input.extension);
  const bool container_ok = one_of(container, {"mp4", "m4v", "mov"});
  std::optional<std::string> video_codec;
  std::vector<std::string> audio_codecs;
  if (input.is_video) {
    if (input.video_codec && !input.video_codec->empty()) video_codec = input.video_codec;
    for (const auto& stream : input.streams) {
      // Fallback for an input without a codec name: the streams are searched until one supplies a
      // name that is not empty.
      if (stream.codec_type == "video" && (!video_codec || video_codec->empty())) video_codec = stream.codec_name;
      if (stream.codec_type == "audio") audio_codecs.push_back(stream.codec_name);
    }
  }
  const bool video_ok = video_codec && one_of(lowered(*video_codec), {"h264", "avc1", "libx264"});
  bool audio_ok = true;
  for (const auto& codec : audio_codecs)
    audio_ok = audio_ok && one_of(lowered(codec), {"aac", "mp3", "opus", "mp4a", "vorbis", "mp4a.40.2"});
  std::string joined;
  for (const auto& codec : audio_codecs) joined += (joined.empty() ? "" : ",") + codec;
  WebCompatibility result;
  result.needs_preparation = !(container_ok && video_ok && audio_ok);
  result.text = "container=" + container + " video_codec=" + video_codec.value_or("unknown") +
                " audio_codecs=" + (audio_codecs.empty() ? std::string("none") : joined);
  return result;
}

// "My clip.mov" with size 1000 and time 1700000000 becomes "My_clip-1000-1700000000.mp4".
std::string web_playback_cache_name(const std::string& file_name, std::uint64_t size, std::int64_t mtime_seconds) {
  std::string stem(media::file_stem(file_name));
  std::string safe;
  if (text::is_valid_utf8(stem)) {
    std::size_t pos = 0;
    char32_t c = 0;
    // Goes by code point, not by byte, so "é" turns into one underscore rather than two. The cast
    // below is lossless because kept characters are ASCII.
    while (pos < stem.size() && text::decode_utf8(stem, pos, c)) {
      const bool keep =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      safe += keep ? static_cast<char>(c) : '_';
    }
  }
  // Reached for an empty stem and for one that is not valid UTF-8.
  if (safe.empty()) safe = "video";
  return safe + "-" + std::to_string(size) + "-" + std::to_string(mtime_seconds) + ".mp4";
}

Result<ipc::WebPlaybackPreparation> prepare_web_playback(const std::string& path, const job::JobEvents& events) {
  NOLU_ASSIGN_OR_RETURN(ipc::MediaDetails details, media::read_media_details(path));
  const WebCompatibility compatibility = check_web_compatibility(compatibility_input(path, details));
  if (!compatibility.needs_preparation)
    return ipc::WebPlaybackPreparation{path, false, "native-compatible: " + compatibility.text};
  NOLU_ASSIGN_OR_RETURN(fs::path cache_path, cache_path_for(path));
  const std::string reason = "prepared-web-mp4: " + compatibility.text;
  auto lock = conversion_lock(cache_path);
  // Declared after the pointer, so it unlocks before the mutex can be destroyed.
  std::lock_guard one_at_a_time(*lock);
  // Checked under the lock: a second request for the same file waits for the first conversion and
  // then finds its copy here instead of converting again.
  if (cache_is_valid(cache_path)) return ipc::WebPlaybackPreparation{cache_path.string(), true, reason};
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link is removed too, where a plain
  // exists() would report nothing there.
  if (fs::exists(fs::symlink_status(cache_path, ec))) fs::remove(cache_path, ec);
  NOLU_ASSIGN_OR_RETURN(fs::path written, convert_into_cache(path, cache_path, compatibility.text, events));
  return ipc::WebPlaybackPreparation{written.string(), true, reason};
}

}  // namespace nolu::player
