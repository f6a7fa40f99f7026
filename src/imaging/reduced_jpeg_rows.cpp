/*
 * Turns a JPEG decoder's rows into a reduced RGB picture in two steps. The header's stored size
 * fixes the wanted size and the decoder's scale, then begin() sets up a RowReducer for the whole
 * factor still left over. Rows pass straight to it, or through an ink conversion when they have
 * four components, until finish() lets take() hand the picture out.
 */
#include "imaging/reduced_jpeg_rows.h"

#include <utility>

namespace nolu::imaging {

void jpeg_inks_to_rgb(const std::uint8_t* cmyk, std::size_t pixels, bool inverted, std::uint8_t* rgb) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      // Adding 127 rounds to nearest: ink 128 with k 128 gives 16511 / 255 = 64.
      rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

std::optional<unsigned> ReducedJpegRows::scale_denominator(std::uint32_t stored_width, std::uint32_t stored_height) {
  stored_ = {stored_width, stored_height};
  wanted_ = least_(stored_);
  // Tried from the strongest reduction down, so the first fit wins: 4000x3000 with 400x300 wanted
  // gives 500x375 at 8.
  for (unsigned denominator : {8u, 4u, 2u}) {
    const auto side = [denominator](std::uint32_t v) { return (v + denominator - 1) / denominator; };
    if (side(stored_.width) >= wanted_.width && side(stored_.height) >= wanted_.height) return denominator;
  }
  return 1u;
}

bool ReducedJpegRows::begin(const media::JpegRowsLayout& layout) {
  layout_ = layout;
  const PictureSize scaled{layout.width, layout.height};
  auto reducer = RowReducer::make(scaled.width, scaled.height, reduction_factor(scaled, wanted_));
  if (!reducer.ok()) {
    refusal_ = reducer.error();
    return false;
  }
  reducer_.emplace(std::move(*reducer));
  if (layout.components == 4) rgb_row_.resize(std::size_t{layout.width} * 3);
  return true;
}

void ReducedJpegRows::add_row(const std::uint8_t* samples) {
  if (layout_.components != 4) return reducer_->add_row(samples);
  jpeg_inks_to_rgb(samples, layout_.width, layout_.inverted_inks, rgb_row_.data());
  reducer_->add_row(rgb_row_.data());
}

std::optional<Picture> ReducedJpegRows::take() {
  if (!finished_) return std::nullopt;
  // The reducer's picture is moved out below, so a second call must find nothing.
  finished_ = false;
  return reducer_->take();
}

}  // namespace nolu::imaging
