// Decoding every pixel of a still picture once, for the image information: a header can
// promise more than the file holds (a cut-off download, a 68-byte "100000x100000" PNG, a
// decompression bomb), and only decoding tells. Pixels are read row by row where the
// library allows it and thrown away; the size the picture would take decoded is checked
// against the decoders' 512 MiB limit first.
//
// Threads: no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/result.h"
#include "media/picture/jpeg_row_sink.h"
#include "media/picture/picture_memory.h"

struct jpeg_decompress_struct;

namespace nolu::media {

// The decoders' limit on one decoded picture.
inline constexpr std::uint64_t kDecodedPictureLimit = 512ull * 1024 * 1024;

// The most pixels an FFmpeg decoder the program opens may give one picture (its
// max_pixels): the limit above at four bytes a pixel. FFmpeg refuses a larger size as it
// reads it, before it allocates the picture. A count of pixels does not bound the bytes
// (16-bit RGBA takes eight a pixel): the header check of the formats our own readers know
// (check_picture_header, media/picture/image_info.h) does, before FFmpeg sees the file.
inline constexpr std::int64_t kDecoderPixelLimit = static_cast<std::int64_t>(kDecodedPictureLimit / 4);

// "image too large: WxH" beyond the limit, "invalid image size: WxH" for a zero side.
Status check_decoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel);
// "image too large: WxH": how a picture past the decoders' limit, or past the memory budget
// a probe may take, is refused.
std::string image_too_large_text(std::uint32_t width, std::uint32_t height);

// libjpeg's working memory and the decoded picture of `picture_bytes`, counted together
// against the limit once the header is read: a file of several scans (progressive, or one
// scan per component) keeps every coefficient of the picture until its last scan, so a
// patched header of a few bytes would otherwise cost gigabytes.
Status check_jpeg_decoding_memory(const jpeg_decompress_struct& info, std::uint64_t picture_bytes);

// Each reads the file from its current position; errors are the library's text. A JPEG is
// read at a reduced scale that still decodes every entropy-coded block: 1/8, or the scale
// `rows` asks for when it takes the rows (media/picture/jpeg_row_sink.h; null takes none). Which
// scale is read changes neither the answer nor its text.
// A JPEG's decode takes what it holds from `memory` once its header is read (its
// coefficients for a file of several scans, an MCU row of samples), failing with the ask's
// text when refused.
Status decode_png_pixels(std::FILE* file);
Status decode_jpeg_pixels(std::FILE* file, JpegRowSink* rows = nullptr, const PictureMemory& memory = {});
Status decode_webp_pixels(const std::string& bytes);

}  // namespace nolu::media
