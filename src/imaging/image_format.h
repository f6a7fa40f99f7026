// Image formats: the imaging layer names formats by the media layer's signature and
// extension tables (media/picture/image_format.h), the same ones the image information uses.
#pragma once

#include "media/picture/image_format.h"

namespace nolu::imaging {

using media::image_format_from_extension;
using media::image_format_from_signature;
using media::image_format_name;
using media::ImageFormat;
using media::kSignatureBytes;

}  // namespace nolu::imaging
