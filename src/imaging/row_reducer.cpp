/*
 * Averages blocks of RGB rows into one output row at a time. add_row() adds each pixel to its
 * block's sums, and flush() divides them, writes the row and zeroes them for the next block.
 * take() flushes a block left partly filled, then moves the picture out.
 */
#include "imaging/row_reducer.h"

#include <algorithm>

namespace nolu::imaging {

// The tighter side decides: 500x375 with least 100x100 gives 5 and 3, so 3.
std::uint32_t reduction_factor(PictureSize stored, PictureSize least) {
  const std::uint32_t by_width = stored.width / std::max<std::uint32_t>(least.width, 1);
  const std::uint32_t by_height = stored.height / std::max<std::uint32_t>(least.height, 1);
  return std::max<std::uint32_t>(1, std::min(by_width, by_height));
}

Result<RowReducer> RowReducer::make(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
  factor = std::max<std::uint32_t>(factor, 1);
  // Widened to 64 bits so that adding factor - 1 cannot wrap.
  NOLU_ASSIGN_OR_RETURN(Picture out, make_picture((std::uint64_t{width} + factor - 1) / factor,
                                                  (std::uint64_t{height} + factor - 1) / factor, ColorType::Rgb8));
  return RowReducer(width, height, factor, std::move(out));
}

void RowReducer::add_row(const std::uint8_t* rgb) {
  if (next_row_ >= height_) return;
  for (std::uint32_t x = 0; x < width_; ++x) {
    std::uint64_t* sum = &sums_[std::size_t{x / factor_} * 3];
    sum[0] += rgb[0], sum[1] += rgb[1], sum[2] += rgb[2];
    rgb += 3;
  }
  ++next_row_;
  if (++rows_in_block_ == factor_ || next_row_ == height_) flush();
}

void RowReducer::flush() {
  if (rows_in_block_ == 0 || out_row_ >= out_.height) return;
  std::uint8_t* out = out_.row(out_row_);
  for (std::uint32_t ox = 0; ox < out_.width; ++ox) {
    // The last block may be narrower: width 10 with factor 4 gives 4, 4 and 2 columns, and the
    // mean divides by the pixels really summed.
    const std::uint32_t columns = std::min(factor_, width_ - ox * factor_);
    const std::uint64_t count = std::uint64_t{columns} * rows_in_block_;
    for (int c = 0; c < 3; ++c) {
      std::uint64_t& sum = sums_[std::size_t{ox} * 3 + c];
      out[std::size_t{ox} * 3 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
      sum = 0;
    }
  }
  rows_in_block_ = 0;
  ++out_row_;
}

Picture RowReducer::take() {
  flush();
  return std::move(out_);
}

}  // namespace nolu::imaging
