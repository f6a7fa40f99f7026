// A JPEG's rows reduced on their way in to about the size a thumbnail needs: the decoder's
// own DCT scale (the largest of 1/8, 1/4, 1/2 that keeps both sides at the least size),
// then whole-factor block averages (imaging/row_reducer.h), CMYK inks turned to RGB row by
// row. Fed by the codec's own reduced read or by the image information's decode of the
// same file (media/picture/jpeg_row_sink.h); both ask for the same scale and colour, so either
// gives the same picture.
//
// Threads: fed by one thread, then read by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/picture.h"
#include "imaging/row_reducer.h"
#include "media/picture/jpeg_row_sink.h"

namespace nolu::imaging {

// CMYK samples (four a pixel) to RGB. Files written with an Adobe marker store the inks
// inverted (the convention of the programs that make such files), the others as they are.
void jpeg_inks_to_rgb(const std::uint8_t* cmyk, std::size_t pixels, bool inverted, std::uint8_t* rgb);

class ReducedJpegRows : public media::JpegRowSink {
 public:
  // least(stored) is asked once, when the header gives the stored size.
  explicit ReducedJpegRows(codec::LeastSize least) : least_(std::move(least)) {}

  std::optional<unsigned> scale_denominator(std::uint32_t stored_width, std::uint32_t stored_height) override;
  // Refuses (see refusal()) when the reduced picture cannot be made.
  bool begin(const media::JpegRowsLayout& layout) override;
  void add_row(const std::uint8_t* samples) override;
  void finish() override { finished_ = reducer_.has_value(); }

  // The stored picture's size, from the header (zero before).
  PictureSize stored() const { return stored_; }
  const std::string& refusal() const { return refusal_; }
  // The reduced Rgb8 picture once every row came and finish() was called; nothing
  // otherwise, and nothing again after it was taken.
  std::optional<Picture> take();
  // Whether take() would give the picture.
  bool finished() const { return finished_; }

 private:
  codec::LeastSize least_;
  PictureSize stored_{};
  PictureSize wanted_{};
  media::JpegRowsLayout layout_;
  std::optional<RowReducer> reducer_;
  std::vector<std::uint8_t> rgb_row_;  // CMYK rows only
  std::string refusal_;
  bool finished_ = false;
};

}  // namespace nolu::imaging
