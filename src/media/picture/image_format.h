// Still-image formats: naming a file's format by its first bytes or by its extension. The
// one signature table of the program, shared by the image information and the imaging
// layer's decoders.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nolu::media {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Pnm, Tiff, Tga, Dds, Bmp, Ico, Hdr, OpenExr, Farbfeld, Avif, Qoi };

// The format's short name: "png", "jpeg", "gif", "webp", "pnm", "tiff", "tga", "dds", "bmp",
// "ico", "hdr", "openexr", "farbfeld", "avif", "qoi".
std::string_view image_format_name(ImageFormat format);

// By the path's extension, ASCII case ignored: avif; jpg jpeg jfif jpe; png apng; gif; webp;
// tif tiff; tga; dds; bmp dib; ico; hdr; exr; pbm pam ppm pgm pnm; ff farbfeld; qoi. Every
// name the still-image conversion writes reads back.
std::optional<ImageFormat> image_format_from_extension(std::string_view path);

// How many leading bytes image_format_from_signature looks at.
inline constexpr std::size_t kSignatureBytes = 16;

// By the leading bytes: PNG, JPEG (FF D8 FF), GIF87a/89a, RIFF....WEBP, TIFF (II*\0, MM\0*),
// "DDS ", "BM", ICO (00 00 01 00), "#?RADIANCE", P1-P7, "farbfeld", AVIF (a first box of
// any size below 256 whose brand is "avif"), OpenEXR (76 2F 31 01), "qoif". TGA has no
// signature.
std::optional<ImageFormat> image_format_from_signature(std::span<const std::uint8_t> head);

}  // namespace nolu::media
