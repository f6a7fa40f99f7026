/*
 * Sorts a path into image, video, audio or unknown from its text alone, and cuts out the name,
 * stem and extension. media_kind_of_path takes the extension from file_extension, which works on
 * what file_name returns, then tries the image list, the video container table and the sound
 * formats in that order, so the first match wins. The cutting functions return views into the
 * caller's text, which must outlive them.
 */
#include "media/files/media_kind.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "media/files/container_formats.h"
#include "media/sound/sound_formats.h"

namespace nolu::media {
namespace {

constexpr std::array<std::string_view, 10> kImageExtensions = {"jpg", "png",  "bmp",  "gif",  "tif",
                                                               "ico", "jpeg", "webp", "tiff", "avif"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

bool named_video(std::string_view ext) {
  for (const VideoContainer& row : kVideoContainers)
    if (row.extension == ext) return row.named_by_media_kind;
  return false;
}

}  // namespace

std::string_view media_kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Image: return "image";
    case MediaKind::Video: return "video";
    case MediaKind::Audio: return "audio";
    case MediaKind::Unknown: break;
  }
  return "unknown";
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view file_extension(std::string_view path) {
  std::string_view name = file_name(path);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  // "clip.tar.gz" gives "gz"; "clip." gives an empty view, the same answer as a name without a
  // dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view path) {
  std::string_view name = file_name(path);
  // The last dot of ".." is at index 1, so without this test the stem would come out as ".".
  if (name == "..") return name;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

MediaKind media_kind_of_path(std::string_view path) {
  std::string_view raw = file_extension(path);
  if (raw.empty() || !text::is_valid_utf8(raw)) return MediaKind::Unknown;
  // The image list is matched byte for byte, so "JPG" has to become "jpg" first.
  const std::string ext = text::ascii_lower(raw);
  if (listed(kImageExtensions, ext)) return MediaKind::Image;
  if (named_video(ext)) return MediaKind::Video;
  if (extension_flagged(ext, &SoundFormat::named_by_media_kind)) return MediaKind::Audio;
  return MediaKind::Unknown;
}

}  // namespace nolu::media
