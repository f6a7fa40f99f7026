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
#include "imaging/image_format.h"
#include "imaging/picture.h"
#include "imaging/reduced_jpeg_rows.h"
#include "imaging/resize.h"
#include "media/files/media_card.h"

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

// What a card's probe fills for the thumbnail: the rows of a JPEG file, reduced as the
// thumbnail's own read of the file reduces them (the file's EXIF turn kept for after), or
// the whole first picture of a file of `format` the probe decodes through FFmpeg.
class ThumbnailJpegRows final : public ReducedJpegRows {
 public:
  ThumbnailJpegRows(int orientation, const media::ThumbnailRequest& request, ImageFormat format);
  int orientation() const { return orientation_; }

  // Kept when the probe read the file as the format the thumbnail would decode it as.
  void take_picture(media::ImageFormat format, media::RgbImage&& picture) override;
  // That picture, reduced for the thumbnail; nothing without one, and after it was taken.
  std::optional<ThumbnailSource> take_probed_picture();
  // Whether the probe left a picture here for the thumbnail (reduced rows or a picture), so
  // that the thumbnail decodes nothing of its own.
  bool holds_picture() const { return finished() || probed_.has_value(); }

 private:
  int orientation_;
  media::ThumbnailRequest request_;
  ImageFormat format_;
  std::optional<ThumbnailSource> probed_;
};

// Null when the thumbnail reads `path` neither as a JPEG nor as a format the probe decodes
// whole (TIFF, OpenEXR, BMP, TGA, PNM, DDS, Radiance HDR), by the format its extension names.
std::unique_ptr<ThumbnailJpegRows> thumbnail_jpeg_rows(const std::string& path, const media::ThumbnailRequest& request);

// The file read by the format its extension names; errors are the decoders' texts. What a
// probe finished for it (`probed`, made by thumbnail_jpeg_rows for this request) stands in
// for the read: the same picture without a second decode.
Result<ThumbnailSource> read_thumbnail_source(const std::string& path, const media::ThumbnailRequest& request,
                                              ThumbnailJpegRows* probed = nullptr);

// How many times a thumbnail has decoded its file whole in this process (the formats
// without a reduced read). Tests read it to see that a card decodes its picture once.
std::uint64_t whole_thumbnail_decode_count();

}  // namespace nolu::imaging
