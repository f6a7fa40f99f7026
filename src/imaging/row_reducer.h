// Shrinking a picture by a whole factor while its rows arrive one at a time, so that a
// thumbnail of a very large picture never holds the picture itself.
//
// Each output pixel is the mean of a factor x factor block of Rgb8 source pixels; the last
// blocks of a row or a column take what is there. Holds one row of sums and the output.
// Threads: one reducer is fed by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/resize.h"

namespace nolu::imaging {

// The largest whole factor that keeps both sides of `stored` at least `least` (at least 1).
std::uint32_t reduction_factor(PictureSize stored, PictureSize least);

class RowReducer {
 public:
  // An Rgb8 output of ceil(width / factor) x ceil(height / factor).
  static Result<RowReducer> make(std::uint32_t width, std::uint32_t height, std::uint32_t factor);

  // The next source row: width Rgb8 pixels. Rows past the height are ignored.
  void add_row(const std::uint8_t* rgb);

  // The output; rows never fed stay black.
  Picture take();

 private:
  RowReducer(std::uint32_t width, std::uint32_t height, std::uint32_t factor, Picture out)
      : width_(width), height_(height), factor_(factor), out_(std::move(out)), sums_(std::size_t{out_.width} * 3) {}
  void flush();

  std::uint32_t width_, height_, factor_;
  Picture out_;
  std::vector<std::uint64_t> sums_;
  std::uint32_t rows_in_block_ = 0;
  std::uint32_t next_row_ = 0;
  std::uint32_t out_row_ = 0;
};

}  // namespace nolu::imaging
