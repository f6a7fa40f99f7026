/*
 * Claims an output name by creating its file, and on destruction clears the file away if nothing
 * was written to it.
 */
#include "transcode/output_reservation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "media/output_paths.h"

namespace nolu::transcode {

OutputReservation::OutputReservation(const std::string& wanted_path) {
  auto reserved = media::reserve_unique_output_path(wanted_path);
  reserved_ = reserved.ok();
  path_ = reserved_ ? std::move(reserved).value() : media::unique_output_path(wanted_path);
}

OutputReservation::~OutputReservation() {
  if (!reserved_) return;
  std::error_code ec;
  const std::filesystem::path file(path_);
  // A file with any bytes in it stays. The error_code overloads keep the destructor from throwing,
  // and a size that cannot be read leaves the file in place.
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec)
    std::filesystem::remove(file, ec);
}

}  // namespace nolu::transcode

namespace nolu::transcode {

Status require_output_file(const std::string& path, const std::string& missing_prefix) {
  struct stat info {};
  // Size is not looked at: an empty file passes.
  if (::stat(path.c_str(), &info) != 0) return err(missing_prefix + std::strerror(errno));
  return {};
}

}  // namespace nolu::transcode
