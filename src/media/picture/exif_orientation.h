// The EXIF orientation of a picture file: how the stored pixels must be turned or
// mirrored to show the picture upright (1 to 8, as the EXIF standard numbers them).
//
// Threads: no shared state.
#pragma once

#include <string>

namespace nolu::media {

// 1 (as stored) when the file has no EXIF block, no orientation or a value outside 1..8.
int exif_orientation_of_file(const std::string& path);

}  // namespace nolu::media
