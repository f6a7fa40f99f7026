/*
 * Looks up a still picture's dimensions from its header and checks them against the decoders' size
 * limit, so that an oversized picture is turned down before decoding.
 */
#include "imaging/picture_header.h"

#include "imaging/image_format.h"
#include "media/picture/image_pixels.h"
#include "media/files/media_io.h"

namespace nolu::imaging {

std::optional<media::StillHeader> read_picture_header(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format) return std::nullopt;
  auto file = media::open_user_file_for_reading(path);
  if (!file.ok()) return std::nullopt;
  return media::read_still_header(file->get(), *format);
}

Status refuse_oversized_picture(const std::string& path) {
  const auto header = read_picture_header(path);
  // An unreadable header is not a refusal: the decoder that follows decides.
  if (!header) return {};
  return media::check_decoded_size(header->width, header->height, header->bytes_per_pixel);
}

}  // namespace nolu::imaging
