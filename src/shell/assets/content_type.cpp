/*
 * Finds a content type by searching a fixed table for the path's lower-cased extension, with a
 * generic binary type as the fallback. Keys in the table must therefore be lower case.
 */
#include "shell/assets/content_type.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace nolu::shell::assets {

std::string content_type_for(std::string_view path) {
  // The row count is part of the type, so adding a row means raising it as well.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kTypes = {{
      {"html", "text/html"},    {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},      {"json", "application/json"}, {"map", "application/json"}, {"txt", "text/plain"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},     {"webp", "image/webp"},       {"ico", "image/x-icon"},     {"bmp", "image/bmp"},
      {"avif", "image/avif"},   {"otf", "font/otf"},          {"ttf", "font/ttf"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"},  {"wasm", "application/wasm"}, {"mp4", "video/mp4"},        {"m4v", "video/mp4"},
      {"webm", "video/webm"},   {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"}, {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},     {"wav", "audio/wav"},         {"ogg", "audio/ogg"},        {"flac", "audio/flac"},
  }};
  // Cutting to the last component first keeps a folder's dot out of the search: "v1.2/readme" has
  // no extension.
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A name ending in a dot, such as "clip.", counts as having no extension.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext = text::ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes)
    if (ext == known) return std::string(type);
  return "application/octet-stream";
}

}  // namespace nolu::shell::assets
