/*
 * Looks an extension up in the constant container table by a linear, case-sensitive scan.
 */
#include "media/files/container_formats.h"

namespace nolu::media {

bool is_video_container(std::string_view extension) {
  for (const VideoContainer& row : kVideoContainers)
    if (row.extension == extension) return true;
  return false;
}

}  // namespace nolu::media
