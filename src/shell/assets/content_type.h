// Content types by file extension, for the packed page and for local files.
#pragma once

#include <string>
#include <string_view>

namespace nolu::shell::assets {

// "text/html" for "index.html", "video/mp4" for "a/b.MP4", "application/octet-stream"
// when the extension is unknown or missing.
std::string content_type_for(std::string_view path);

}  // namespace nolu::shell::assets
