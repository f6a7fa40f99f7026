// Decoding still pictures from files.
//
// A picture is decoded by the decoder its caller names (by extension for the jobs, by
// signature for identification); every decoder checks the picture's size against
// kMaxPictureBytes from the header, before it allocates the pixels. Only regular files are
// read. Error texts are the decoder's own.
//
// Threads: any number of decodes may run at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/image_format.h"
#include "imaging/picture.h"

namespace nolu::imaging {

// The whole file; refuses what is not a regular file. Errors are the system's text.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

// The first frame or only picture of `data` read as `format`, in the colour type the
// format stores (palettes expanded; CMYK JPEG as Rgb8; GIF and ICO BMP entries as Rgba8).
Result<Picture> decode_picture(std::span<const std::uint8_t> data, ImageFormat format);

// The file decoded by the format its extension names; an extension that names none fails.
// A JPEG, PNG or WebP with an EXIF orientation comes out turned upright.
Result<Picture> decode_file_by_extension(const std::string& path);

// Whether decode_file_by_extension turns the file's stored picture a quarter (an EXIF
// orientation of 5 to 8): the stored width is then the upright picture's height.
bool decoding_swaps_sides(const std::string& path);

}  // namespace nolu::imaging
