// Image information: format, pixel size, colour layout, EXIF fields and resolution of a
// still image, in the MediaDetails shape (duration 0, one "video" stream).
//
// The format comes from the file's first 16 bytes (the extension when no signature
// matches). Size and colour layout come from the format's header as its decoder would
// deliver the picture (libpng, libjpeg, libwebp, the GIF and farbfeld headers, and
// FFmpeg's first decoded picture for the other formats); pixels are not kept. EXIF is
// read with libexif from JPEG, PNG (eXIf), WebP (EXIF chunk) and TIFF files.
//
// Threads: no shared state; safe on any number of threads.
#pragma once

#include <string>

#include "base/result.h"
#include "ipc/media_records.h"

namespace nolu::media {

// Errors: "无法打开图片: ", "无法识别图片格式: " or "无法解码图片: " followed by the cause.
Result<ipc::MediaDetails> read_image_info(const std::string& path);

// The "exif." entries and "dpi_x"/"dpi_y"/"dpi_unit" of an EXIF block ("Exif\0\0" and a
// TIFF structure, or a JPEG stream); nothing when the block does not parse.
ipc::TagMap exif_tags_of_block(const unsigned char* data, std::size_t size);

}  // namespace nolu::media
