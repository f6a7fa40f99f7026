// The output file a job is about to write, reserved under a free name.
//
// Reserving creates the (empty) file at once, so two jobs started together never pick the
// same name. A job that fails or is cancelled leaves behind what it wrote, but a file it
// reserved and never wrote to would look like a result: the reservation removes it again
// unless the job keeps it. Destroy the reservation after the job has closed its output,
// so that buffered bytes have reached the file before its size is looked at.
#pragma once

#include <string>

#include "base/result.h"

namespace nolu::transcode {

class OutputReservation {
 public:
  // The wanted path when it is free, else the first free numbered name beside it. When
  // no file can be created there the free name is still returned, unreserved, so that
  // opening it reports the real cause.
  explicit OutputReservation(const std::string& wanted_path);
  ~OutputReservation();
  OutputReservation(const OutputReservation&) = delete;
  OutputReservation& operator=(const OutputReservation&) = delete;

  const std::string& path() const { return path_; }
  // The job finished: the file stays whatever its size.
  void keep() { reserved_ = false; }

 private:
  std::string path_;
  bool reserved_ = false;
};

}  // namespace nolu::transcode

namespace nolu::transcode {

// Success when the file's metadata can be read; else `missing_prefix` followed by the
// system's text for why not.
Status require_output_file(const std::string& path, const std::string& missing_prefix);

}  // namespace nolu::transcode
