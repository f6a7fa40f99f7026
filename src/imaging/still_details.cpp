/*
 * Fills a media record for a single still picture from values the caller already has; only the
 * file size is looked up on disk.
 */
#include "imaging/still_details.h"

#include <filesystem>

#include "base/held_file.h"
#include "media/files/media_details.h"

namespace nolu::imaging {

ipc::MediaDetails still_image_details(const StillDetails& still) {
  ipc::MediaDetails details;
  details.path = still.path;
  details.extension = media::lower_extension(still.path);
  details.format_names = still.format_name;
  details.duration = 0;
  std::error_code ec;
  // A job's held output through its own descriptor, never a link renamed over its name.
  const auto size = std::filesystem::file_size(files::descriptor_path(still.path), ec);
  // On failure file_size returns the largest value its type holds, so ec is tested before the
  // number is used, and a failed lookup is recorded as 0 instead of throwing.
  details.size = ec ? 0 : static_cast<std::uint64_t>(size);
  ipc::MediaStreamInfo stream;
  stream.index = 0;
  stream.codec_type = "video";
  stream.codec_name = still.format_name;
  stream.pix_fmt = still.pix_fmt;
  stream.width = still.width;
  stream.height = still.height;
  stream.bit_depth = still.bits;
  stream.bits_per_sample = still.bits;
  details.streams.push_back(std::move(stream));
  return details;
}

}  // namespace nolu::imaging
