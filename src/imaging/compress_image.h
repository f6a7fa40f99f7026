// The still-image compression job: one picture written again at a chosen quality, after
// optionally cropping a uniform border, resizing it and changing its colour mode.
//
// Events through JobEvents: "progress" 10, 20, 40, 60 and 80, then "complete" (100, the
// output path). Cancellation is checked after 10, 20, 40 and 60 and once more before the
// output file is opened; after that the job runs to its end. Runs synchronously on the
// caller's thread; the caller sends "error" with the returned text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "imaging/encode.h"
#include "imaging/resize.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::imaging {

// The box for the requested sides: W x (H, or trunc(W / a)); trunc(a * H) x H; none
// without either. Derived sides are truncated into 1..4294967295.
std::optional<PictureSize> compression_box(PictureSize picture, std::optional<std::uint32_t> width,
                                           std::optional<std::uint32_t> height);

// The output format by `format` as given (exact, case-sensitive), else by the output
// path's lower-cased extension, else JPEG: png, jpg/jpeg, gif, webp, tif/tiff, bmp, ico;
// anything else is JPEG.
OutputFormat compression_output_format(const std::optional<std::string>& format, const std::string& output_path);

// Whether `format` can store an alpha channel (every output format but JPEG).
bool format_holds_alpha(OutputFormat format);

// Applies keep_transparency (absent: true) and color_mode ("RGB", "CMYK" flatten alpha onto
// white; "Gray" makes L8, or La8 when alpha is kept; names compared exactly). For a format
// that cannot store alpha, alpha is flattened onto white whatever the settings say: the
// page leaves "keep transparency" on, and a transparent picture must still compress.
Picture apply_color_mode(Picture picture, const std::optional<std::string>& color_mode,
                         std::optional<bool> keep_transparency, OutputFormat format);

// The whole job. The output name is reserved at once (a free name when the file exists);
// the details name the written file, with format_names and codec_name its lower-cased
// extension and pix_fmt the colour type as listed ("Rgb8").
job::JobResult<ipc::MediaDetails> compress_image(const ipc::ImageCompressionArgs& args, const job::JobEvents& events);

}  // namespace nolu::imaging
