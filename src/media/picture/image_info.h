// Image information: format, pixel size, colour layout, EXIF fields and resolution of a
// still image, in the MediaDetails shape (duration 0, one "video" stream).
//
// The format comes from the file's first 16 bytes (the extension when no signature
// matches). Size and colour layout come from the format's header as its decoder would
// deliver the picture (libpng, libjpeg, libwebp, the GIF and farbfeld headers, and
// FFmpeg's first decoded picture for the other formats); pixels are not kept. The EXIF
// block is found in JPEG, PNG (eXIf), WebP (EXIF chunk), HEIF (Exif item) and TIFF files
// by their content (media/picture/exif_block.h); every field of its directories is rendered,
// the directory pointers and the thumbnail's offset and length included.
//
// Threads: no shared state; safe on any number of threads.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/media_records.h"
#include "media/picture/jpeg_row_sink.h"
#include "media/picture/picture_memory.h"

namespace nolu::media {

// Errors: "无法打开图片: ", "无法识别图片格式: " or "无法解码图片: " followed by the cause; a
// picture too large or cut short (check_picture_header, check_picture_data) is refused
// before FFmpeg decodes it.
// What the reader decodes is taken from `memory` (media/picture/picture_memory.h) before it
// decodes, and given back before the answer: a format read through FFmpeg its picture as
// the header tells it (and with a sink, the packed RGB conversion and the copy handed on),
// a WebP its RGBA picture, a PNG its rows, a JPEG its rows and, for a file of several scans,
// its coefficients (asked once its header is read: decode_jpeg_pixels). Never the whole of
// a picture read row by row. A refusal is "无法解码图片: " and the ask's text.
Result<ipc::MediaDetails> read_image_info(const std::string& path, const PictureMemory& memory = {});
// The same, handing a JPEG's decoded rows to `jpeg_rows` as well (media/picture/jpeg_row_sink.h),
// or the first picture FFmpeg decoded of a format read through FFmpeg; the answer is the
// same either way.
Result<ipc::MediaDetails> read_image_info_sharing_rows(const std::string& path, JpegRowSink* jpeg_rows,
                                                       const PictureMemory& memory = {});

// Refuses, from its header alone, a still picture that would decode past the decoders'
// limit, with check_decoded_size's text ("image too large: WxH"): every format by its
// content (media/picture/still_header.h), a TGA by its name `name`. Every other file, and a header
// that does not read, passes (its decoder judges it). Leaves the position anywhere.
Status check_picture_header(std::FILE* file, std::string_view name);

// Refuses a still picture whose data ends before its picture does (check_still_data's
// "unexpected end of BMP data", media/picture/still_header.h), told as check_picture_header tells
// the format. Every other file passes. Leaves the position anywhere.
Status check_picture_data(std::FILE* file, std::string_view name);

// The "exif." entries and "dpi_x"/"dpi_y"/"dpi_unit" of an EXIF block (a TIFF structure,
// optionally preceded by "Exif\0\0"); nothing when the block is damaged anywhere.
ipc::TagMap exif_tags_of_block(const unsigned char* data, std::size_t size);

// The same for the EXIF block of the file at `path`; nothing when it has none.
ipc::TagMap exif_tags_of_file(const std::string& path);

}  // namespace nolu::media
