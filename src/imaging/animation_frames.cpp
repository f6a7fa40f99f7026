#include "imaging/animation_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/failure_texts.h"
#include "base/text.h"
#include "imaging/codecs.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/gif_support.h"
#include "imaging/picture_ops.h"
#include "imaging/resize.h"
#include "imaging/stored_frames.h"
#include "imaging/video_frames.h"
#include "imaging/watermark.h"
#include "media/files/container_formats.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/decode/video_frames.h"

namespace nolu::imaging {

struct FrameBudget::Account {
  MemoryBudget* memory;
  const job::JobEvents* events;
  std::optional<MemoryBudget::Lease> lease;
  std::uint64_t working = 0;  // of the lease, what stays beside the frames (a writer's, a mark's)
};

FrameBudget::FrameBudget() : FrameBudget(MemoryBudget::shared()) {}

FrameBudget::FrameBudget(MemoryBudget& memory, const job::JobEvents* events)
    : account_(std::make_shared<Account>(Account{&memory, events, std::nullopt})) {}

FrameBudget FrameBudget::for_job(const job::JobEvents& events) const { return FrameBudget(*account_->memory, &events); }

std::uint64_t FrameBudget::held() const { return account_->lease ? account_->lease->bytes() : 0; }

namespace {

unsigned __int128 frame_list_bytes(std::uint64_t frames, std::uint32_t width, std::uint32_t height) {
  return static_cast<unsigned __int128>(frames) * width * height * 4;
}

}  // namespace

bool FrameBudget::could_hold(std::uint64_t frames, std::uint32_t width, std::uint32_t height) const {
  return frame_list_bytes(frames, width, height) <= account_->memory->job_capacity();
}

Status FrameBudget::admit(std::uint64_t frames, std::uint32_t width, std::uint32_t height) const {
  const unsigned __int128 needed = frame_list_bytes(frames, width, height) + account_->working;
  if (needed > account_->memory->job_capacity()) return err(std::string(kFrameMemoryExceeded));
  return hold_at_least(static_cast<std::uint64_t>(needed));
}

Status FrameBudget::hold_at_least(std::uint64_t bytes) const {
  if (bytes > account_->memory->job_capacity()) return err(std::string(kFrameMemoryExceeded));
  const std::uint64_t held_now = held();
  if (bytes <= held_now) return {};
  return grow(bytes - held_now);
}

Status FrameBudget::admit_working(std::uint64_t bytes) const {
  NOLU_TRY(grow(bytes));
  account_->working += bytes;
  return {};
}

Status FrameBudget::grow(std::uint64_t bytes) const {
  Account& account = *account_;
  if (account.lease) {
    switch (account.lease->grow(bytes, account.events)) {
      case MemoryBudget::Lease::Growth::kGrown: return {};
      case MemoryBudget::Lease::Growth::kCancelled: return err(std::string(job::kTaskCancelled));
      case MemoryBudget::Lease::Growth::kRefused: break;
    }
    return err(std::string(kFrameMemoryExceeded));
  }
  static const job::JobEvents kNoCancel;
  auto taken = account.memory->take(bytes, {}, account.events ? *account.events : kNoCancel);
  if (!taken.ok())
    return err(taken.error().is_cancelled() ? std::string(job::kTaskCancelled) : std::string(kFrameMemoryExceeded));
  account.lease.emplace(std::move(taken).value());
  return {};
}

Status admit_watermark_mark(const FrameBudget& budget, const ipc::WatermarkConfig* watermark) {
  if (!watermark || !watermark->image) return {};
  const auto cost = picture_and_copy_cost(watermark->image->path, ColorType::Rgba8);
  if (!cost) return {};
  Status admitted = budget.admit_working(cost->bytes);
  if (!admitted.ok() && admitted.error() == kFrameMemoryExceeded) return err(picture_too_large_text(cost->size));
  return admitted;
}

std::uint32_t animation_frame_delay(std::optional<std::uint32_t> frame_delay,
                                    const std::optional<std::string>& frame_rate) {
  return media::animation_frame_delay(frame_delay, frame_rate);
}

bool is_video_input(const std::string& input_path, const std::optional<std::string>& input_file_type) {
  if (input_file_type && *input_file_type == "video") return true;
  const std::string extension = media::lower_extension(input_path);
  if (media::is_video_container(extension)) return true;
  // Ogg holds Theora pictures as well as sound: the file says which.
  return (extension == "ogg" || extension == "oga") && media::has_video_stream(input_path);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> animation_box_size(std::uint32_t width, std::uint32_t height,
                                                                          std::optional<std::uint32_t> box_width,
                                                                          std::optional<std::uint32_t> box_height) {
  if (!box_width && !box_height) return std::nullopt;
  return media::animation_target_size(width, height, box_width, box_height);
}

namespace {

bool wants_grey(const std::optional<std::string>& color_mode) {
  const std::string mode = text::ascii_lower(text::trim(color_mode.value_or("default")));
  return mode == "gray" || mode == "grayscale";
}

}  // namespace

Result<Picture> process_animation_frame(Picture picture, const AnimationFrameOptions& options,
                                        const FrameWatermarkPainter& painter) {
  if (options.crop_whitespace && picture.width > 0 && picture.height > 0) {
    if (auto bounds = border_crop_bounds(picture)) {
      NOLU_ASSIGN_OR_RETURN(picture, crop_picture(picture, *bounds));
    }
  }
  if (picture.width > 0 && picture.height > 0) {
    if (auto box = animation_box_size(picture.width, picture.height, options.width, options.height);
        box && (box->first != picture.width || box->second != picture.height)) {
      const auto filter = options.sharpen ? ResizeFilter::Lanczos3 : ResizeFilter::Triangle;
      NOLU_ASSIGN_OR_RETURN(picture, resize_picture(picture, box->first, box->second, filter));
    }
  }
  if (options.watermark && (options.watermark->text || options.watermark->image)) {
    picture = convert_picture(picture, ColorType::Rgba8);
    // Without a painter of the caller's own, every frame gets the user's watermark as
    // still pictures do.
    if (painter) NOLU_TRY(painter(*options.watermark, picture));
    else NOLU_TRY(apply_image_watermark(*options.watermark, picture));
  }
  if (options.denoise) picture = gaussian_blur(convert_picture(picture, ColorType::Rgba8), 0.6f);
  if (!options.preserve_transparency && has_alpha(picture.type))
    picture = flatten_onto_white(convert_picture(picture, ColorType::Rgba8));
  if (wants_grey(options.color_mode))
    picture = convert_picture(picture, has_alpha(picture.type) ? ColorType::La8 : ColorType::L8);
  return convert_picture(picture, ColorType::Rgba8);
}

namespace {

void clear_rect(Picture& canvas, const GifImageDesc& desc) {
  for (std::int64_t y = std::max(0, desc.Top);
       y < std::min<std::int64_t>(canvas.height, std::int64_t{desc.Top} + desc.Height); ++y)
    for (std::int64_t x = std::max(0, desc.Left);
         x < std::min<std::int64_t>(canvas.width, std::int64_t{desc.Left} + desc.Width); ++x)
      std::memset(canvas.row(static_cast<std::uint32_t>(y)) + x * 4, 0, 4);
}

void draw_gif_frame(Picture& canvas, const SavedImage& image, const ColorMapObject* map, int transparent) {
  const GifImageDesc& desc = image.ImageDesc;
  for (int y = 0; y < desc.Height; ++y)
    gif::paint_frame_row(canvas, desc, y, image.RasterBits + std::size_t(y) * desc.Width, *map, transparent);
}

// The first `image_count` frames composed on the logical screen, as the disposal methods
// say: the area of a "background" frame is cleared to transparent afterwards, a
// "previous" frame's restored.
Result<AnimationFrames> compose_gif_frames(GifFileType* gif, int image_count, const FrameBudget& budget) {
  NOLU_ASSIGN_OR_RETURN(auto canvas,
                        make_picture(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                                     static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), ColorType::Rgba8));
  AnimationFrames frames;
  for (int i = 0; i < image_count; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (!map) return err(std::string(failure_text::kGifFrameUnread) + "frame without a colour table");
    NOLU_TRY(budget.admit(frames.size() + 1, canvas.width, canvas.height));
    const Picture before = gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas : Picture{};
    draw_gif_frame(canvas, image, map, gcb.TransparentColor);
    const std::uint32_t delay = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0)) * 10;
    frames.push_back({canvas, std::max<std::uint32_t>(delay, 1)});
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) clear_rect(canvas, image.ImageDesc);
    else if (gcb.DisposalMode == DISPOSE_PREVIOUS) canvas = before;
  }
  return frames;
}

// Every image's palette indices are held until the frames are composed: each image's
// raster joins the frame list's account before it is read, beside the frames to come, so a
// file of many large images that pack into a few bytes each waits for room or is refused
// before its rasters take the memory. The refusal ends the reading.
struct GifRasterAccount {
  const FrameBudget& budget;
  Status refusal;
};

// The palette indices of the image whose description was just read, rows in display
// order (an interlaced image arrives in four passes).
int read_gif_raster(GifFileType* gif, SavedImage& image, GifRasterAccount& account) {
  const GifImageDesc& desc = image.ImageDesc;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > INT_MAX / desc.Height) return GIF_ERROR;
  const std::size_t size = std::size_t(desc.Width) * std::size_t(desc.Height);
  if (Status admitted = account.budget.admit_working(size); !admitted.ok()) {
    account.refusal = std::move(admitted);
    return GIF_ERROR;
  }
  image.RasterBits = static_cast<GifByteType*>(std::malloc(size));
  if (!image.RasterBits) return GIF_ERROR;
  if (!desc.Interlace) return DGifGetLine(gif, image.RasterBits, static_cast<int>(size));
  constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < desc.Height; y += steps[pass])
      if (DGifGetLine(gif, image.RasterBits + std::size_t(y) * desc.Width, desc.Width) == GIF_ERROR) return GIF_ERROR;
  return GIF_OK;
}

// An extension record, kept for the next image as DGifSlurp keeps it.
int read_gif_extension(GifFileType* gif) {
  int function = 0;
  GifByteType* data = nullptr;
  if (DGifGetExtension(gif, &function, &data) == GIF_ERROR) return GIF_ERROR;
  if (data &&
      GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks, function, data[0], &data[1]) == GIF_ERROR)
    return GIF_ERROR;
  for (;;) {
    if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return GIF_ERROR;
    if (!data) return GIF_OK;
    if (GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, data[0],
                             &data[1]) == GIF_ERROR)
      return GIF_ERROR;
  }
}

int read_gif_image(GifFileType* gif, GifRasterAccount& account) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GIF_ERROR;
  SavedImage& image = gif->SavedImages[gif->ImageCount - 1];
  if (read_gif_raster(gif, image, account) == GIF_ERROR) return GIF_ERROR;
  image.ExtensionBlocks = gif->ExtensionBlocks;
  image.ExtensionBlockCount = gif->ExtensionBlockCount;
  gif->ExtensionBlocks = nullptr;
  gif->ExtensionBlockCount = 0;
  return GIF_OK;
}

// DGifSlurp's reading, except that damage (a cut or corrupted file) ends the reading
// instead of losing every frame: the result is the count of images read whole, the ones
// a viewer shows too. An image cut short is left out.
int read_whole_gif_images(GifFileType* gif, GifRasterAccount& account) {
  for (;;) {
    const int whole = gif->ImageCount;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return whole;
    if (record == TERMINATE_RECORD_TYPE) {
      if (whole == 0) gif->Error = D_GIF_ERR_NO_IMAG_DSCR;
      return whole;
    }
    if (record == IMAGE_DESC_RECORD_TYPE && read_gif_image(gif, account) == GIF_ERROR) return whole;
    if (record == EXTENSION_RECORD_TYPE && read_gif_extension(gif) == GIF_ERROR) return whole;
  }
}

Result<AnimationFrames> read_gif_frames(const std::string& path, const FrameBudget& budget) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return err(failure_text::kGifInputNotOpened + bytes.error());
  gif::MemorySource source{*bytes};
  auto gif = gif::open_memory_decoder(source);
  if (!gif.ok()) return err(failure_text::kGifNotParsed + gif.error());
  GifFileType* file = gif->get();
  const auto screen_width = static_cast<std::uint32_t>(std::max(file->SWidth, 0));
  const auto screen_height = static_cast<std::uint32_t>(std::max(file->SHeight, 0));
  if (!budget.could_hold(1, screen_width, screen_height)) return err(std::string(kFrameMemoryExceeded));
  GifRasterAccount rasters{budget, {}};
  const int whole = read_whole_gif_images(file, rasters);
  NOLU_TRY(std::move(rasters.refusal));
  if (whole == 0) return err(failure_text::kGifFrameUnread + gif::error_text(file->Error));
  // Every frame is known now: the list asks for all of them at once, so a long animation
  // is refused (or waits for room) before a frame is composed.
  NOLU_TRY(budget.admit(static_cast<std::uint64_t>(whole), screen_width, screen_height));
  return compose_gif_frames(file, whole, budget);
}

// The frame is an Rgba8 copy of the decoded picture, and both are held at once: the list
// asks for both before the decode, from the header (a format without one is counted once
// decoded, its decoder's own limit holding meanwhile). What the decoded picture took stays
// with the list, which grows into it when its frames are processed.
Result<AnimationFrames> read_still_frame(const std::string& path, std::uint32_t still_delay_ms,
                                         const FrameBudget& budget) {
  const auto cost = picture_and_copy_cost(path, ColorType::Rgba8);
  if (cost) NOLU_TRY(budget.hold_at_least(cost->bytes));
  auto picture = decode_file_by_extension(path);
  if (!picture.ok()) return err(failure_text::kSourcePictureNotOpened + picture.error());
  NOLU_TRY(budget.admit(1, picture->width, picture->height));
  AnimationFrames frames;
  frames.push_back({convert_picture(*picture, ColorType::Rgba8), std::max<std::uint32_t>(still_delay_ms, 1)});
  return frames;
}

Result<AnimationFrames> read_png_frames(const std::string& path, std::uint32_t still_delay_ms,
                                        const FrameBudget& budget) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return err(failure_text::kPngInputNotOpened + bytes.error());
  if (bytes->size() < 8 || std::memcmp(bytes->data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    return err(std::string(failure_text::kPngNotParsed) + "not a PNG file");
  // An animated PNG names its animation before its first image data.
  if (!png_animation_frames(*bytes)) return read_still_frame(path, still_delay_ms, budget);
  auto frames = decode_animated_png_frames(path, budget);
  if (!frames.ok()) return err(failure_text::kApngFrameUnread + frames.error());
  if (frames->empty()) return read_still_frame(path, still_delay_ms, budget);
  return frames;
}

Result<AnimationFrames> read_webp_frames(const std::string& path, std::uint32_t still_delay_ms,
                                         const FrameBudget& budget) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return err(failure_text::kSourcePictureNotOpened + bytes.error());
  if (codec::webp_frame_count(*bytes) < 2) return read_still_frame(path, still_delay_ms, budget);
  // libwebp's decoder keeps the canvas it composes on and the one before it beside the frames.
  constexpr std::size_t kDecoderCanvases = 2;
  auto decoded = codec::decode_webp_animation(*bytes, [&](std::size_t frames, PictureSize canvas) {
    return budget.admit(frames + kDecoderCanvases, canvas.width, canvas.height);
  });
  if (!decoded.ok()) return err(failure_text::kWebpFramesUnread + decoded.error());
  AnimationFrames frames;
  frames.reserve(decoded->size());
  for (auto& frame : *decoded)
    frames.push_back({std::move(frame.picture), static_cast<std::uint32_t>(std::max(frame.duration_ms, 1))});
  return frames;
}

}  // namespace

Result<AnimationFrames> read_animation_frames(const std::string& path, std::uint32_t still_delay_ms,
                                              const FrameBudget& budget) {
  const std::string extension = media::lower_extension(path);
  if (extension == "gif") return read_gif_frames(path, budget);
  // ".apng" is the animated PNG's own extension: its frames are read as a ".png" file's.
  if (extension == "png" || extension == "apng") return read_png_frames(path, still_delay_ms, budget);
  if (extension == "webp") return read_webp_frames(path, still_delay_ms, budget);
  return read_still_frame(path, still_delay_ms, budget);
}

AnimationFrameOptions image_road_options(const ipc::ImageConversionParams& params) {
  AnimationFrameOptions options;
  options.width = params.width;
  options.height = params.height;
  options.watermark = params.watermark ? &*params.watermark : nullptr;
  options.color_mode = params.color_mode;
  options.denoise = params.denoise.value_or(false);
  options.sharpen = params.sharpen.value_or(false);
  options.preserve_transparency = params.preserve_transparency.value_or(true);
  return options;
}

job::JobResult<AnimationFrames> process_animation_frames(AnimationFrames frames, const AnimationFrameOptions& options,
                                                         const job::JobEvents& events,
                                                         const FrameWatermarkPainter& painter,
                                                         const FrameBudget* budget) {
  const double count = static_cast<double>(std::max<std::size_t>(frames.size(), 1));
  if (budget && !frames.empty()) {
    Status admitted = admit_watermark_mark(*budget, options.watermark);
    if (!admitted.ok() && events.is_cancelled()) return job::cancelled_error();
    NOLU_TRY(std::move(admitted));
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (events.is_cancelled()) return job::cancelled_error();
    NOLU_ASSIGN_OR_RETURN(frames[i].image, process_animation_frame(std::move(frames[i].image), options, painter));
    // Frames of one size come out of one size: a box larger than the input counts the
    // whole list at the processed size before the second frame grows.
    if (i == 0 && budget) {
      Status admitted = budget->admit(frames.size(), frames[0].image.width, frames[0].image.height);
      if (!admitted.ok() && events.is_cancelled()) return job::cancelled_error();
      NOLU_TRY(std::move(admitted));
    }
    events.progress(static_cast<double>(i + 1) / count * 85.0);
  }
  return frames;
}

job::JobResult<AnimationFrames> load_image_frames_for_animation(const job::JobEvents& events,
                                                                const ipc::ImageConversionParams& params,
                                                                const FrameBudget& budget,
                                                                const FrameWatermarkPainter& painter) {
  const std::uint32_t still_delay = animation_frame_delay(params.frame_delay, params.frame_rate);
  auto read = read_animation_frames(params.input_path, still_delay, budget);
  // A list that waited for memory stops when the job is cancelled: a cancellation, not a failure.
  if (!read.ok() && events.is_cancelled()) return job::cancelled_error();
  NOLU_ASSIGN_OR_RETURN(auto frames, std::move(read));
  AnimationFrameOptions options = image_road_options(params);
  // The page fills the box with the stored sides; a photo that decoding turned upright
  // (EXIF orientation 5 to 8) meets it long side to long side and stays portrait, as the
  // still conversion and the video road do.
  if (!frames.empty())
    meet_turned_picture(options.width, options.height, {frames.front().image.width, frames.front().image.height},
                        decoding_swaps_sides(params.input_path));
  return process_animation_frames(std::move(frames), options, events, painter, &budget);
}

}  // namespace nolu::imaging
