// A still picture's size and colour type read from its file's header, before anything is
// decoded, so a job can tell how much memory the picture will take.
//
// Threads: no shared state.
#pragma once

#include <optional>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging {

// The header of the file read as the format its extension names: PNG (palettes and tRNS
// as the decoder expands them), JPEG, WebP and GIF (its screen, as Rgba8). Nothing for
// other formats and for a header that does not read: the decoder then settles the size.
std::optional<codec::StoredPicture> read_picture_header(const std::string& path);

}  // namespace nolu::imaging
