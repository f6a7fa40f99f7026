// The picture a still image's thumbnail is rendered from. PNG without interlacing, JPEG
// (baseline or progressive) and still WebP are read straight to a reduced size (about
// twice what the thumbnail needs), so a 16384x16384 picture costs a few rows and the
// reduced picture, not the whole of it (a progressive JPEG also its coefficients); other
// files are decoded whole, under the decoders' limit.
//
// Threads: no shared state.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/reduced_jpeg_rows.h"
#include "imaging/resize.h"
#include "media/media_card.h"

namespace nolu::imaging {

struct ThumbnailSource {
  Picture rgb;          // Rgb8, upright (the EXIF turn applied)
  PictureSize upright;  // the whole picture's size, upright
};

// The size a thumbnail's Lanczos step starts from: twice what it needs of the upright
// picture (the target for "contain", the scaled picture it cuts the centre from for
// "cover"), so the step after the block averages still has detail to work with.
PictureSize thumbnail_read_size(PictureSize upright, const media::ThumbnailRequest& request);

// An Rgb8 picture (a video's frame) reduced by block averages to about
// thumbnail_read_size, for the Lanczos step to start from; the picture itself when it is
// not larger, or not Rgb8.
Picture reduced_for_thumbnail(const Picture& rgb, const media::ThumbnailRequest& request);

// The rows a card's probe fills for the thumbnail of a JPEG file, reduced as the
// thumbnail's own read of the file reduces them; the file's EXIF turn is kept for after.
class ThumbnailJpegRows final : public ReducedJpegRows {
 public:
  ThumbnailJpegRows(int orientation, const media::ThumbnailRequest& request);
  int orientation() const { return orientation_; }

 private:
  int orientation_;
};

// Null when the thumbnail does not read `path` as a JPEG (its extension names another
// format).
std::unique_ptr<ThumbnailJpegRows> thumbnail_jpeg_rows(const std::string& path, const media::ThumbnailRequest& request);

// The file read by the format its extension names; errors are the decoders' texts. Rows
// of it that a probe finished (`probed`, made by thumbnail_jpeg_rows for this request)
// stand in for the read: the same picture without a second decode.
Result<ThumbnailSource> read_thumbnail_source(const std::string& path, const media::ThumbnailRequest& request,
                                              ThumbnailJpegRows* probed = nullptr);

}  // namespace nolu::imaging
