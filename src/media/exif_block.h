// Finding a file's EXIF block by the container its first bytes name: TIFF (the whole file
// is the block), JPEG (the APP1 "Exif" segment, found by libexif's loader), PNG (the eXIf
// chunk), WebP (the EXIF chunk) and HEIF (the item of type "Exif" that the meta box's item
// information and item locations name). libexif knows only the JPEG container.
//
// The file is untrusted input: every box, chunk and extent length is checked against the
// file's size before anything is read or allocated, and every walk moves forward.
//
// Threads: no shared state.
#pragma once

#include <optional>
#include <string>

namespace nolu::media {

// The block: a TIFF structure, possibly preceded by "Exif\0\0". Nothing when the file
// cannot be read, its container is none of these or holds no EXIF block.
std::optional<std::string> exif_block_of_file(const std::string& path);

}  // namespace nolu::media
