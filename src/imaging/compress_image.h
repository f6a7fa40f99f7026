// The still-image compression job: one picture written again at a chosen quality, after
// optionally cropping a uniform border, resizing it and changing its colour mode.
//
// Events through JobEvents: "progress" 10, 20, 40, 60 and 80, then "complete" (100, the
// output path). Cancellation is checked after 10, 20, 40 and 60 and once more before the
// output file is opened; after that the job runs to its end. Runs synchronously on the
// caller's thread; the caller sends "error" with the returned text.
//
// The result is never larger than the source: an encode no smaller gives way to the
// source's own bytes, its metadata segments cut without re-encoding, when nothing but the
// encoding was asked for (same format, size and colour type, no crop) and the source is
// shown as stored (EXIF orientation 1), with a Warn line; otherwise the job fails with
// "压缩后的文件不小于原文件: {out} ≥ {in} 字节".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "base/result.h"
#include "imaging/encode.h"
#include "imaging/memory_budget.h"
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
// path's lower-cased extension, else JPEG: the still formats' `names` (png, jpg/jpeg, gif,
// webp, tif/tiff, bmp, ico); anything else is JPEG.
OutputFormat compression_output_format(const std::optional<std::string>& format, const std::string& output_path);

// A picture file's bytes with its metadata segments cut out, the pixels' own bytes left as
// they are (no decoding, no re-encoding): what the compression hands back when its own
// encode came out no smaller than the source.
//
// Cut: JPEG APP1 to APP15 except Adobe's APP14 (which tells how the colours are coded),
// comments, an APP0 other than a bare JFIF header, and bytes after the end marker; PNG
// chunks other than the pixel and numeric rendering ones (text, eXIf, iCCP, tIME, unknown
// chunks) and bytes after IEND; WebP EXIF, XMP and ICC chunks (with the flags of the VP8X
// header that announce them).
//
// The source is untrusted: every walk checks each length against the bytes left and
// answers nullopt when it cannot tell (a damaged file, an animated WebP), so such a file is
// never handed back.
//
std::optional<std::vector<std::uint8_t>> jpeg_without_metadata(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> png_without_metadata(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> webp_without_metadata(std::span<const std::uint8_t> bytes);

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
// extension and pix_fmt the colour type as listed ("Rgb8"). Its working memory comes from
// `budget`.
job::JobResult<ipc::MediaDetails> compress_image(const ipc::ImageCompressionArgs& args, const job::JobEvents& events,
                                                 MemoryBudget& budget = MemoryBudget::shared());

}  // namespace nolu::imaging
