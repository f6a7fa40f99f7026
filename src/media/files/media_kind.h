// The kind of a media file, by its extension only (no file is opened).
#pragma once

#include <string>
#include <string_view>

namespace nolu::media {

enum class MediaKind { Image, Video, Audio, Unknown };

// "image", "video", "audio", "unknown".
std::string_view media_kind_name(MediaKind kind);

// The text after the last "." of the path's file name, as written (no case change);
// empty when the name has no "." other than a leading one.
std::string_view file_extension(std::string_view path);

// The file name without its last extension (the whole name for ".env").
std::string_view file_stem(std::string_view path);

// The file name: the text after the last "/".
std::string_view file_name(std::string_view path);

// Image: jpg png bmp gif tif ico jpeg webp tiff avif; Video: the containers
// media/files/container_formats.h marks named_by_media_kind (mp4 mkv mov avi flv m4v wmv 3gp mts
// webm m2ts); Audio: mp3 wav aac m4a ogg oga wma flac opus (ASCII case ignored).
MediaKind media_kind_of_path(std::string_view path);

}  // namespace nolu::media
