// The still-image conversion job: one input picture (or a media file's cover frame)
// written again as JPEG, PNG, WebP, GIF (one frame), BMP, TIFF or ICO, optionally resized
// and watermarked.
//
// The job sends no events of its own: its caller reports "complete" or "error" from the
// result. It reads the cancel check of its JobEvents before it settles the output (and
// again when the work starts and after the watermark); a cancelled job ends with
// "Task cancelled". Runs synchronously on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "imaging/cover_frame.h"
#include "imaging/memory_budget.h"
#include "imaging/picture.h"
#include "imaging/resize.h"
#include "ipc/media_records.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::imaging {

// The canonical encoder name of `name` (trimmed, lower-cased): "jpeg" (jpg, jpeg, mjpeg),
// "png", "apng", "webp", "gif", "bmp", "tiff" (tif, tiff), "ico"; none for anything else.
std::optional<std::string> normalize_image_encoder(std::string_view name);

// image_encoder when it is given and not blank (an unknown one fails with "Unsupported
// image_encoder: …. Supported: jpeg(mjpeg), png, webp, gif, bmp, tiff, ico"), else the
// canonical name of format, else "jpeg".
Result<std::string> resolve_image_encoder(std::string_view format, const std::optional<std::string>& image_encoder);

// The output path with an extension that names the encoder: kept when it does ("jpg",
// "jpeg", "jpe" and "jfif" all name "jpeg"), else replaced (or added) with the encoder's
// own ("jpg" for "jpeg"), so a file's name never claims another format than its bytes.
std::string output_path_for_encoder(const std::string& output_path, std::string_view encoder);

// The size a w x h picture is converted to for the requested sides, none when it keeps its
// size: into the W x H box by the aspect ratio, a missing side derived from the other,
// derived sides rounded half away from zero and at least 1.
std::optional<PictureSize> conversion_target_size(PictureSize picture, std::optional<std::uint32_t> width,
                                                  std::optional<std::uint32_t> height);

// A box given in the stored picture's sides (as the page fills it from the file's details)
// for a picture that decoding turned a quarter: it meets the upright picture long side to
// long side, as a named video size meets a phone's portrait video. Other boxes stay.
void meet_turned_picture(std::optional<std::uint32_t>& width, std::optional<std::uint32_t>& height, PictureSize upright,
                         bool turned);

// The box an icon larger than 256 on a side is fitted into (computed in 32-bit floats).
PictureSize icon_box(PictureSize picture);

// Draws a watermark on an Rgba8 picture; its error text becomes "Watermark failed: " + text.
using WatermarkPainter = std::function<Status(const ipc::WatermarkConfig& config, Picture& rgba)>;

// What the conversion draws on: where cover frames come from (default: first_video_frame)
// and who paints watermarks (default: apply_image_watermark with the system's fonts), and
// the memory budget the job takes its working memory from (default: the process's).
struct ImageConversionServices {
  CoverFrameSource cover_frame;
  WatermarkPainter watermark;
  // Called once the input picture is open and its header read, before it is decoded.
  std::function<void()> before_decoding;
  MemoryBudget* memory = &MemoryBudget::shared();
};

// The whole job: the encoder and the output path are settled first (an empty output_path
// becomes the input's folder and stem with the encoder's extension, "jpeg" as "jpg"; an
// extension naming another format is replaced by the encoder's), the
// output name is reserved, then the picture is converted and written there. The input is
// opened once and every reader of the job (frame count, header, decoder, EXIF, the
// watermark's picture) reads that file (files::InputHold), whatever is renamed over its
// name or deleted meanwhile. Returns the
// details of the written file (format_names the encoder name, pix_fmt the lower-case
// colour type of the picture handed to the encoder).
job::JobResult<ipc::MediaDetails> convert_image(ipc::ImageConversionParams params, const job::JobEvents& events);
job::JobResult<ipc::MediaDetails> convert_image(ipc::ImageConversionParams params, const job::JobEvents& events,
                                                const ImageConversionServices& services);

}  // namespace nolu::imaging
