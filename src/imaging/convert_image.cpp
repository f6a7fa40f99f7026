/*
 * Converts one picture, or the cover frame of a video or audio file, into a still file in the
 * settled encoder's format. The public entry settles encoder, output path and reservation, then
 * convert_settled picks the source, takes memory from the budget and decodes, and
 * convert_picture_to_file resizes, paints the watermark, encodes and writes. The encoder is
 * resolved again from the same parameters at the later steps, so file extension, memory estimate
 * and written bytes follow one choice. The memory lease is held in convert_settled until the file
 * is written.
 */
#include "imaging/convert_image.h"

#include <webp/decode.h>

#include <cmath>
#include <filesystem>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/text.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/memory_budget.h"
#include "imaging/still_details.h"
#include "imaging/still_formats.h"
#include "imaging/stored_frames.h"
#include "imaging/watermark.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "job/output_reservation.h"

namespace nolu::imaging {

std::optional<std::string> normalize_image_encoder(std::string_view name) {
  const std::string lower = text::ascii_lower(text::trim(name));
  // The first row that matches wins, whether by its canonical name, a format name or an alias, and
  // the row's canonical name is returned: " JPG " is trimmed and lower-cased to "jpg" and comes
  // back as "jpeg".
  for (const StillFormat& row : kStillFormats)
    if (row.encoder == lower || is_word_of(row.names, lower) || is_word_of(row.encoder_aliases, lower))
      return std::string(row.encoder);
  return std::nullopt;
}

Result<std::string> resolve_image_encoder(std::string_view format, const std::optional<std::string>& image_encoder) {
  // The two inputs are treated differently: an unknown image_encoder is an error, while an unknown
  // format quietly becomes "jpeg". A blank image_encoder counts as not given.
  if (image_encoder && !text::trim(*image_encoder).empty()) {
    if (auto name = normalize_image_encoder(*image_encoder)) return *name;
    return err(failure_text::kImageEncoderUnknown + *image_encoder + ". Supported: " + supported_encoders_text());
  }
  return normalize_image_encoder(format).value_or("jpeg");
}

std::optional<PictureSize> conversion_target_size(PictureSize picture, std::optional<std::uint32_t> width,
                                                  std::optional<std::uint32_t> height) {
  // Both sides of the picture must be above zero for this ratio to mean anything.
  const double a = static_cast<double>(picture.width) / static_cast<double>(picture.height);
  // The floor of 1 matters for extreme shapes: a 5000 x 1 picture asked for width 100 derives a
  // height of 0.02, which rounds to 0 and is raised to 1.
  auto derived = [](double value) { return std::max<std::uint32_t>(1, round_to_u32(value)); };
  PictureSize target;
  if (width && height) {
    // The wider shape decides which side binds. 4000 x 3000 into 800 x 800 has a = 1.33 above 1,
    // so the width binds and gives 800 x 600; 3000 x 4000 has a = 0.75, so the height binds and
    // gives 600 x 800. A smaller picture is enlarged by the same rule.
    if (a > static_cast<double>(*width) / static_cast<double>(*height)) target = {*width, derived(*width / a)};
    else target = {derived(a * *height), *height};
  } else if (width) {
    target = {*width, derived(*width / a)};
  } else if (height) {
    target = {derived(a * *height), *height};
  } else {
    return std::nullopt;
  }
  // A target equal to the present size counts as no resize, so resized_for_conversion passes the
  // pixels on without resampling.
  if (target == picture) return std::nullopt;
  return target;
}

void meet_turned_picture(std::optional<std::uint32_t>& width, std::optional<std::uint32_t>& height, PictureSize upright,
                         bool turned) {
  // A square box or a square picture has no long side to match, and a lone side is applied as
  // given.
  if (!turned || !width || !height || *width == *height || upright.width == upright.height) return;
  // A 1920 x 1080 box for an upright 3024 x 4032 picture becomes 1080 x 1920, which later yields
  // 1080 x 1440; unswapped, the same picture would shrink to 810 x 1080.
  if ((*width > *height) != (upright.width > upright.height)) std::swap(*width, *height);
}

PictureSize icon_box(PictureSize picture) {
  // The smaller scale keeps both sides within 256: 512 x 128 gives 0.5 and 2, so 0.5 is used and
  // the box is 256 x 64. For a picture already within 256 this would enlarge, so fitted_as_icon
  // returns such a picture before asking.
  const float s = std::min(256.0f / static_cast<float>(picture.width), 256.0f / static_cast<float>(picture.height));
  auto side = [s](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(static_cast<float>(v) * s)));
  };
  return {side(picture.width), side(picture.height)};
}

namespace {

// An encoder no row names (never a canonical one) is named by itself alone.
bool extension_names_encoder(std::string_view extension, std::string_view encoder) {
  const StillFormat* row = still_format_of_encoder(encoder);
  return row ? is_word_of(row->extensions, extension) : extension == encoder;
}

std::string extension_of_encoder(std::string_view encoder) {
  const StillFormat* row = still_format_of_encoder(encoder);
  return std::string(row ? written_extension(*row) : encoder);
}

}  // namespace

std::string output_path_for_encoder(const std::string& output_path, std::string_view encoder) {
  if (extension_names_encoder(media::lower_extension(output_path), encoder)) return output_path;
  std::filesystem::path path(output_path);
  // replace_extension adds the dot itself and appends when the path has no extension: "photo.png"
  // and "photo" both become "photo.jpg" for "jpeg".
  path.replace_extension(extension_of_encoder(encoder));
  return path.string();
}

namespace {

constexpr std::string_view kOpenFailed = failure_text::kPictureFileNotOpened;
constexpr std::string_view kSaveFailed = "Save image failed: ";

// The animated PNG writes no still and "apng" normally never gets here: its picture is JPEG.
OutputFormat output_format_of(std::string_view encoder) {
  const StillFormat* row = still_format_of_encoder(encoder);
  return row && row->writer ? *row->writer : OutputFormat::Jpeg;
}

std::string default_output_path(const std::string& input_path, const std::string& encoder) {
  const std::filesystem::path input(input_path);
  std::filesystem::path folder = input.parent_path();
  // A bare file name has an empty parent path; the output then goes to the current folder.
  if (folder.empty()) folder = ".";
  std::string stem(media::file_stem(input_path));
  // A stem that is empty or not valid UTF-8 cannot be carried into the output name, so a fixed one
  // takes its place.
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "output";
  return (folder / (stem + "." + extension_of_encoder(encoder))).string();
}

bool has_watermark_part(const ipc::WatermarkConfig& config) { return config.text || config.image; }

Status paint_watermark(const ImageConversionServices& services, const ipc::WatermarkConfig& config, Picture& rgba) {
  if (!has_watermark_part(config)) return {};
  // A painter given in the services replaces the default one entirely. Either draws straight into
  // the caller's picture.
  auto painted = services.watermark ? services.watermark(config, rgba) : apply_image_watermark(config, rgba);
  if (!painted.ok()) return err("Watermark failed: " + painted.error());
  return {};
}

Result<Picture> resized_for_conversion(Picture picture, const ipc::ImageConversionParams& params) {
  const auto target = conversion_target_size({picture.width, picture.height}, params.width, params.height);
  if (!target) return picture;
  auto resized = fit_resize(picture, *target);
  if (!resized.ok()) return err("Resize failed: " + resized.error());
  return std::move(resized).value();
}

Result<Picture> fitted_as_icon(Picture picture) {
  // Checked before icon_box, which divides by both sides.
  if (picture.width == 0 || picture.height == 0) return err(std::string(kSaveFailed) + "invalid icon size");
  if (picture.width <= 256 && picture.height <= 256) return picture;
  auto fitted = fit_resize(picture, icon_box({picture.width, picture.height}));
  if (!fitted.ok()) return err(std::string(kSaveFailed) + fitted.error());
  return std::move(fitted).value();
}

// A still WebP's first chunks tell its coding; nothing when they do not (an animation, or
// a long colour profile ahead of the picture's chunk).
std::optional<SourceLoss> webp_loss_from_start(const std::string& path) {
  auto file = media::open_user_file_for_reading(path);
  if (!file.ok()) return std::nullopt;
  std::vector<std::uint8_t> start(64 * 1024);
  // Cut to the count really read, so that the zero filling of the buffer is not parsed as part of
  // a short file.
  start.resize(std::fread(start.data(), 1, start.size(), file->get()));
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(start.data(), start.size(), &features) != VP8_STATUS_OK || features.format == 0)
    return std::nullopt;
  return features.format == 1 ? SourceLoss::Lossy : SourceLoss::Lossless;
}

// A JPEG or a lossy WebP file; every other still format stores its pixels exactly.
SourceLoss source_loss_of(const std::string& path) {
  // The format is judged by the path's extension, not by the file's content.
  const auto format = image_format_from_extension(path);
  if (format == ImageFormat::Jpeg) return SourceLoss::Lossy;
  if (format != ImageFormat::WebP) return SourceLoss::Lossless;
  if (auto loss = webp_loss_from_start(path)) return *loss;
  // The whole file is read only when its first 64 KiB did not settle the question. A file that
  // cannot be read counts as lossless, and no error is raised here.
  auto bytes = read_file_bytes(path);
  return bytes.ok() && codec::webp_is_lossy(*bytes) ? SourceLoss::Lossy : SourceLoss::Lossless;
}

// Steps from the decoded picture to the written file.
job::JobResult<ipc::MediaDetails> convert_picture_to_file(Picture picture, const ipc::ImageConversionParams& params,
                                                          SourceLoss source, const job::JobEvents& events,
                                                          const ImageConversionServices& services) {
  // Resizing comes before the watermark, so the mark is drawn at the output's size and is not
  // scaled with the picture.
  NOLU_ASSIGN_OR_RETURN(picture, resized_for_conversion(std::move(picture), params));
  if (params.watermark) {
    // This happens whenever a watermark record is present, even one with neither text nor image,
    // so the encoder then receives Rgba8.
    picture = convert_picture(std::move(picture), ColorType::Rgba8);
    NOLU_TRY(paint_watermark(services, *params.watermark, picture));
  }
  // The last cancel check in this function: encoding and writing run to their end.
  if (events.is_cancelled()) return job::cancelled_error();
  NOLU_ASSIGN_OR_RETURN(auto encoder, resolve_image_encoder(params.format, params.image_encoder));
  const OutputFormat format = output_format_of(encoder);
  if (format == OutputFormat::Ico) {
    // The icon limit is applied after the watermark, so a mark on a large picture shrinks together
    // with it.
    NOLU_ASSIGN_OR_RETURN(picture, fitted_as_icon(std::move(picture)));
  }
  // The encoded bytes are complete in memory before the output is opened, so an encoding failure
  // returns without OutputFile::create having been called.
  auto bytes = encode_standard(picture, format, source);
  if (!bytes.ok()) return err(std::string(kSaveFailed) + bytes.error());
  auto file = OutputFile::create(params.output_path);
  if (!file.ok()) return err(std::string(kSaveFailed) + file.error());
  auto written = file->write_and_close(*bytes);
  if (!written.ok()) return err(std::string(kSaveFailed) + written.error());
  return still_image_details({params.output_path, encoder, color_type_lower_name(picture.type), picture.width,
                              picture.height, static_cast<std::uint32_t>(bits_per_sample(picture.type))});
}

// A watermark is drawn on an Rgba8 copy of the picture; the encoder is the settled one's.
StillJobMemory still_job_memory(const ipc::ImageConversionParams& params, SourceLoss source) {
  StillJobMemory memory;
  if (params.watermark) memory.working = ColorType::Rgba8;
  auto encoder = resolve_image_encoder(params.format, params.image_encoder);
  // An unknown encoder is not reported here; the estimate keeps its default, and
  // convert_picture_to_file returns the error from the same call.
  if (encoder.ok())
    memory.encoder = encoder_bytes_per_pixel(output_format_of(*encoder), source == SourceLoss::Lossless);
  return memory;
}

// The mark picture of a watermark is decoded beside the job's own: its bytes join the
// job's lease (never a second ask that could wait behind this job).
job::JobStatus grow_for_mark(MemoryBudget::Lease& memory, const ipc::ImageConversionParams& params,
                             const job::JobEvents& events) {
  if (!params.watermark || !params.watermark->image) return {};
  return grow_for_picture(memory, params.watermark->image->path, ColorType::Rgba8, events);
}

job::JobResult<Picture> cover_frame_picture(const ipc::ImageConversionParams& params, const job::JobEvents& events,
                                            const ImageConversionServices& services) {
  auto cover = services.cover_frame
                   ? services.cover_frame(params.input_path, params.width, params.height)
                   : first_video_frame(params.input_path, params.width, params.height, events, *services.memory);
  if (!cover.ok()) return Err{cover.take_error()};
  // A source can succeed and still hold no frame, which is a failure of its own here.
  if (!cover->has_value()) return err(failure_text::kNoCoverFrame);
  // The cover frame is converted as an image input of its own, with its own first check.
  if (events.is_cancelled()) return job::cancelled_error();
  return std::move(**cover);
}

job::JobResult<ipc::MediaDetails> convert_settled(const ipc::ImageConversionParams& params,
                                                  const job::JobEvents& events,
                                                  const ImageConversionServices& services) {
  if (events.is_cancelled()) return job::cancelled_error();
  const auto kind = media::media_kind_of_path(params.input_path);
  if (kind == media::MediaKind::Video || kind == media::MediaKind::Audio) {
    NOLU_ASSIGN_OR_RETURN(auto cover, cover_frame_picture(params, events, services));
    // The frame is already decoded at this point, so the lease is sized from the picture itself.
    // It is treated as lossy whatever the media file holds.
    NOLU_ASSIGN_OR_RETURN(
        auto memory, take_after_decoding(*services.memory, cover, still_job_memory(params, SourceLoss::Lossy), events));
    NOLU_TRY(grow_for_mark(memory, params, events));
    ipc::ImageConversionParams image_params = params;
    image_params.input_file_type = "image";
    return convert_picture_to_file(std::move(cover), image_params, SourceLoss::Lossy, events, services);
  }
  // Refused before any memory is taken or any pixel decoded.
  NOLU_TRY(refuse_animated_file(params.input_path));
  const SourceLoss source = source_loss_of(params.input_path);
  const StillJobMemory job = still_job_memory(params, source);
  NOLU_ASSIGN_OR_RETURN(auto memory, take_before_decoding(*services.memory, params.input_path, job, events));
  if (services.before_decoding) services.before_decoding();
  auto decoded = decode_file_by_extension(params.input_path);
  if (!decoded.ok()) return err(std::string(kOpenFailed) + decoded.error());
  // No lease yet means the need was not settled before decoding; it is now taken from the decoded
  // picture. From here on memory always holds a lease, which grow_for_mark relies on.
  if (!memory) {
    NOLU_ASSIGN_OR_RETURN(auto lease, take_after_decoding(*services.memory, *decoded, job, events));
    memory.emplace(std::move(lease));
  }
  NOLU_TRY(grow_for_mark(*memory, params, events));
  ipc::ImageConversionParams upright = params;
  // This has to wait for decoding, since it compares the box with the sides of the upright
  // picture. The swap is made on a copy because params is const.
  meet_turned_picture(upright.width, upright.height, {decoded->width, decoded->height},
                      decoding_swaps_sides(params.input_path));
  return convert_picture_to_file(std::move(decoded).value(), upright, source, events, services);
}

}  // namespace

job::JobResult<ipc::MediaDetails> convert_image(ipc::ImageConversionParams params, const job::JobEvents& events) {
  return convert_image(std::move(params), events, ImageConversionServices{});
}

job::JobResult<ipc::MediaDetails> convert_image(ipc::ImageConversionParams params, const job::JobEvents& events,
                                                const ImageConversionServices& services) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  // Declared ahead of the reservation, so it is destroyed after it and spans every read of the
  // input in this function.
  files::InputHold held_inputs;
  // Settled before the reservation, so an unknown image_encoder ends the job with no output name
  // taken.
  NOLU_ASSIGN_OR_RETURN(auto encoder, resolve_image_encoder(params.format, params.image_encoder));
  if (params.format.empty()) params.format = encoder;
  if (params.output_path.empty()) params.output_path = default_output_path(params.input_path, encoder);
  // A default path already carries the encoder's extension; this line matters for a path the
  // caller gave.
  params.output_path = output_path_for_encoder(params.output_path, encoder);
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(params.output_path));
  // From here on the path is the one the reservation hands out, so the writer and the returned
  // details both use it.
  params.output_path = output->write_path();
  if (events.is_cancelled()) return job::cancelled_error();
  // The still-image conversion sends no events of its own: its task step reports "complete".
  return output->finish(convert_settled(params, output->job_events(events), services), job::JobEvents{});
}

}  // namespace nolu::imaging
