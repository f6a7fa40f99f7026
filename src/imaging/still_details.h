// The MediaDetails a still-image job returns, built from the picture it encoded (the
// output is not probed): duration 0, one "video" stream with the picture's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/media_records.h"

namespace nolu::imaging {

struct StillDetails {
  std::string path;
  std::string format_name;  // format_names and the stream's codec_name
  std::string pix_fmt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> bits;  // bit_depth and bits_per_sample
};

// `extension` is the path's, lower-cased; `size` the file's as it is now (0 when unknown).
ipc::MediaDetails still_image_details(const StillDetails& still);

}  // namespace nolu::imaging
