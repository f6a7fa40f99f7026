#pragma once

// The log targets of this folder's code, in one place so that a file logging under a
// target includes this header and not the header of the code that owns the target.

#include <string_view>

namespace nolu::imaging {

inline constexpr std::string_view kWatermarkLogTarget = "nolu_lib::services::media_tools::watermark";
inline constexpr std::string_view kCompressImageLogTarget = "nolu_lib::services::compress::image";
inline constexpr std::string_view kThumbnailLogTarget = "nolu_lib::thumbnail";

}  // namespace nolu::imaging
