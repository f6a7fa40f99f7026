// The picture a still image's thumbnail is rendered from. PNG without interlacing,
// baseline JPEG and still WebP are read straight to a reduced size (about twice what the
// thumbnail needs), so a 16384x16384 picture costs a few rows and the reduced picture, not
// the whole of it; other files are decoded whole, under the decoders' limit.
//
// Threads: no shared state.
#pragma once

#include <string>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/resize.h"
#include "media/media_card.h"

namespace nolu::imaging {

struct ThumbnailSource {
  Picture rgb;          // Rgb8, upright (the EXIF turn applied)
  PictureSize upright;  // the whole picture's size, upright
};

// The file read by the format its extension names; errors are the decoders' texts.
Result<ThumbnailSource> read_thumbnail_source(const std::string& path, const media::ThumbnailRequest& request);

}  // namespace nolu::imaging
