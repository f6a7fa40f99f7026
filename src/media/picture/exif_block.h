// Finding a file's EXIF block by the container its first bytes name: TIFF (the whole file
// is the block), JPEG (the APP1 "Exif" segment, found by libexif's loader), and PNG (the
// eXIf chunk), WebP (the EXIF chunk) and HEIF (the item of type "Exif"), which Exiv2 finds
// and decodes; its directories come back re-encoded as one TIFF structure, so directory
// offsets in that block are Exiv2's, not the file's. Exiv2 reads HEIF items that lie in the
// file (not in the meta box's own data).
//
// The file is untrusted input: only a regular file is opened, JPEG is read in bounded
// blocks, and any failure inside Exiv2 (damaged or truncated container, lengths past the
// end) means no block.
//
// Threads: callable from several threads at once; Exiv2's process-wide settings are made
// once, on first use.
#pragma once

#include <optional>
#include <string>

namespace nolu::media {

// The block: a TIFF structure, possibly preceded by "Exif\0\0". Nothing when the file
// cannot be read, its container is none of these or holds no EXIF block.
std::optional<std::string> exif_block_of_file(const std::string& path);

}  // namespace nolu::media
