#include "imaging/animated_jobs.h"

#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/text.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/gif_animation.h"
#include "imaging/log_targets.h"
#include "imaging/video_frames.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "job/output_reservation.h"

namespace nolu::imaging {

namespace {

std::string normalised(std::string_view format) { return text::ascii_lower(text::trim(format)); }

bool has_animated_extension(const std::string& path) {
  const std::string extension = media::lower_extension(path);
  return extension == "gif" || extension == "apng";
}

// The input's folder and stem with `extension`.
std::string beside_input(const std::string& input_path, std::string_view extension) {
  std::filesystem::path folder = std::filesystem::path(input_path).parent_path();
  if (folder.empty()) folder = ".";
  std::string stem(media::file_stem(input_path));
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "output";
  return (folder / (stem + std::string(extension))).string();
}

std::string wanted_output_path(const ipc::GifConversionArgs& args, std::string_view extension) {
  if (args.output_path && !text::trim(*args.output_path).empty()) return *args.output_path;
  return beside_input(args.input_path, extension);
}

// An APNG output always ends in ".png": another extension is replaced (and the name made
// free again, which drops the first reservation), in the folder already reserved in.
using Reservation = std::unique_ptr<job::OutputReservation>;

Result<Reservation> with_png_extension(Reservation output) {
  if (text::iequals_ascii(media::lower_extension(output->path()), "png")) return output;
  const std::string replaced = beside_input(output->path(), ".png");
  const std::shared_ptr<const files::OutputFolder> folder = output->folder();
  output.reset();
  return job::OutputReservation::reserve_in(folder, replaced);
}

ipc::ImageConversionParams image_road_params(const ipc::GifConversionArgs& args, std::string format) {
  ipc::ImageConversionParams params;
  params.task_id = args.task_id;
  params.input_path = args.input_path;
  params.input_file_type = args.input_file_type;
  params.output_path = args.output_path.value_or("");
  params.width = args.width;
  params.height = args.height;
  params.format = std::move(format);
  params.frame_rate = args.frame_rate;
  params.quality = args.quality;
  params.preserve_transparency = args.preserve_transparency;
  params.color_mode = args.color_mode;
  params.loop_count = args.loop_count;
  params.frame_delay = args.frame_delay;
  params.sharpen = args.sharpen;
  params.denoise = args.denoise;
  params.watermark = args.watermark;
  return params;
}

job::JobResult<AnimationFrames> gather_frames(const ipc::GifConversionArgs& args, std::string format,
                                              const job::JobEvents& events, const AnimatedImageServices& services) {
  if (is_video_input(args.input_path, args.input_file_type))
    return decode_video_frames(events, args, services.budget, services.watermark);
  return load_image_frames_for_animation(events, image_road_params(args, std::move(format)), services.budget,
                                         services.watermark);
}

job::JobResult<ipc::MediaDetails> finish(job::OutputReservation& output, const job::JobEvents& events) {
  return output.finish(media::read_media_details(output.write_path()), events);
}

// The services of one job: its frames and its writer take an account of their own on the
// services' budget, given back when the job ends.
AnimatedImageServices for_one_job(const AnimatedImageServices& services, const job::JobEvents& events) {
  AnimatedImageServices job = services;
  job.budget = services.budget.for_job(events);
  return job;
}

// Frames written through the GIF writer: its working memory joins the frames' account. A
// wait for it that the job's cancel ends is a cancellation.
job::JobStatus admit_gif_writer(const FrameBudget& budget, const AnimationFrames& frames,
                                const job::JobEvents& events) {
  if (frames.size() < 2) return {};
  Status admitted = budget.admit_working(gif_writer_working_bytes(frames[0].image.width, frames[0].image.height));
  if (!admitted.ok() && events.is_cancelled()) return job::cancelled_error();
  NOLU_TRY(std::move(admitted));
  return {};
}

job::JobStatus write_gif(const std::string& path, const AnimationFrames& frames, const ipc::GifConversionArgs& args,
                         const FrameBudget& budget, const job::JobEvents& events) {
  if (frames.size() < 2) {
    NOLU_TRY(write_single_frame_gif(path, frames, args.loop_count));
    return {};
  }
  NOLU_TRY(admit_gif_writer(budget, frames, events));
  NOLU_TRY(encode_gif_frames(path, frames, args.quality, args.width, args.height, args.loop_count));
  return {};
}

Status write_apng(const AnimatedImageServices& services, const std::string& path, const AnimationFrames& frames,
                  std::optional<std::int32_t> loop_count) {
  NOLU_ASSIGN_OR_RETURN(auto tools, services.apng_tools());
  return encode_apng_with_ffmpeg(tools, path, frames, loop_count);
}

// Video frames flow to the GIF writer as they are decoded, so a long or large clip never
// holds more than the hand-over queue's frames. A lone frame goes through the single-frame
// writer, so the first frame waits for a second before the stream starts.
job::JobStatus stream_video_to_gif(const std::string& path, const ipc::GifConversionArgs& args,
                                   const job::JobEvents& events, const AnimatedImageServices& services) {
  std::optional<AnimationFrame> first;
  bool streaming = false;
  bool decoded_all = false;
  job::JobStatus written = encode_gif_stream(
      path, args.quality, args.width, args.height, args.loop_count, [&](const GifFrameFeed& feed) -> job::JobStatus {
        auto sink = [&](AnimationFrame frame) -> Status {
          if (!first) {
            // The stream holds no frame list: what the job takes is the writer's memory,
            // asked for (and waited for, in turn) once the size is known.
            NOLU_TRY(services.budget.admit_working(gif_writer_working_bytes(frame.image.width, frame.image.height)));
            first = std::move(frame);
            return {};
          }
          if (!streaming) {
            streaming = true;
            NOLU_TRY(feed(*first));
            first->image = Picture{};
          }
          return feed(frame);
        };
        auto decoded = decode_video_frames(events, args, services.budget, services.watermark, sink);
        if (!decoded.ok()) return Err{decoded.take_error()};
        decoded_all = true;
        return {};
      });
  if (decoded_all && first && !streaming) {
    AnimationFrames lone;
    lone.push_back(std::move(*first));
    written = write_single_frame_gif(path, lone, args.loop_count);
  }
  // A stream that failed half-way leaves no half GIF that could pass for a result; it is
  // cut through the job's own descriptor (truncating by name would follow a link put there).
  if (!written.ok()) {
    if (auto emptied = files::open_output_for_writing(path, 0644); emptied.ok()) ::close(*emptied);
  }
  return written;
}

job::JobResult<ipc::MediaDetails> run_gif(const ipc::GifConversionArgs& args, job::OutputReservation& output,
                                          const job::JobEvents& events, const AnimatedImageServices& services) {
  events.progress(0);
  if (is_video_input(args.input_path, args.input_file_type)) {
    NOLU_TRY(stream_video_to_gif(output.write_path(), args, events, services));
    return finish(output, events);
  }
  NOLU_ASSIGN_OR_RETURN(auto frames, gather_frames(args, "gif", events, services));
  NOLU_TRY(write_gif(output.write_path(), frames, args, services.budget, events));
  return finish(output, events);
}

job::JobResult<ipc::MediaDetails> run_apng(const ipc::GifConversionArgs& args, Reservation output,
                                           const job::JobEvents& events, const AnimatedImageServices& services) {
  NOLU_ASSIGN_OR_RETURN(output, with_png_extension(std::move(output)));
  events.progress(0);
  NOLU_ASSIGN_OR_RETURN(auto frames, gather_frames(args, "apng", events, services));
  NOLU_TRY(write_apng(services, output->write_path(), frames, args.loop_count));
  return finish(*output, events);
}

// An animated compression never hands back a bigger file: a GIF compressed to GIF with
// nothing but the encoding asked for keeps the source's bytes when the encode came out no
// smaller (an already optimised source stays as it was); any other encode no smaller than
// its source fails the job (the reservation then removes what was written).
Status keep_not_larger(const ipc::ImageCompressionArgs& args, const std::string& output_path, bool only_encoding,
                       std::string_view format) {
  job::before_size_check(output_path);
  // The size of the file the job read (its held descriptor), not of whatever bears the name now.
  const auto source = files::held_input_path(args.input_path);
  if (!source.ok()) return {};
  std::error_code ec;
  const auto source_size = std::filesystem::file_size(*source, ec);
  if (ec) return {};
  const auto written_size = std::filesystem::file_size(files::descriptor_path(output_path), ec);
  if (ec || written_size < source_size) return {};
  if (!only_encoding || format != "gif" || media::lower_extension(args.input_path) != "gif")
    return err(fmt::format(failure_text::kNotSmaller, written_size, source_size));
  NOLU_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(args.input_path));
  auto file = OutputFile::create(output_path);
  if (!file.ok()) return err(failure_text::kGifWriteFailed + file.error());
  auto written = file->write_and_close(bytes);
  if (!written.ok()) return err(failure_text::kGifWriteFailed + written.error());
  log::warn(kCompressImageLogTarget, "compress_image output not smaller than its source ({} >= {} bytes): source kept",
            written_size, source_size);
  return {};
}

// Whether the frames leave the job as they came in, only encoded again: their size kept,
// no border cut, no grey, transparency kept.
bool frames_only_encoded(const ipc::ImageCompressionArgs& args, PictureSize read, PictureSize processed) {
  const std::string mode = normalised(args.color_mode.value_or(""));
  return read == processed && !args.crop_whitespace.value_or(false) && mode != "gray" && mode != "grayscale" &&
         args.keep_transparency.value_or(true);
}

AnimationFrameOptions compression_options(const ipc::ImageCompressionArgs& args) {
  AnimationFrameOptions options;
  options.width = args.width;
  options.height = args.height;
  options.color_mode = args.color_mode;
  options.sharpen = true;
  options.crop_whitespace = args.crop_whitespace.value_or(false);
  options.preserve_transparency = args.keep_transparency.value_or(true);
  return options;
}

}  // namespace

std::string animated_output_format(std::string_view format, const std::optional<std::string>& path) {
  const std::string name = normalised(format);
  if (name == "gif" || name == "apng") return name;
  if (name == "png") return "apng";
  if (path && media::lower_extension(*path) == "png") return "apng";
  return "gif";
}

bool is_animated_convert_target(std::string_view format, const std::string& output_path,
                                const std::string& input_path) {
  const std::string name = normalised(format);
  if (name == "gif" || name == "apng") return true;
  if (!name.empty() && name != "png") return false;
  return has_animated_extension(output_path) || has_animated_extension(input_path);
}

bool is_animated_compress_target(const ipc::ImageCompressionArgs& args) {
  return is_animated_convert_target(args.format.value_or(""), args.output_path, args.input_path);
}

job::JobResult<ipc::MediaDetails> animated_gif_pipeline(const ipc::GifConversionArgs& args,
                                                        const job::JobEvents& events,
                                                        const AnimatedImageServices& services) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  files::InputHold held_inputs;  // every reader reads the file first opened
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(wanted_output_path(args, ".gif")));
  return run_gif(args, *output, events, for_one_job(services, events));
}

job::JobResult<ipc::MediaDetails> animated_apng_pipeline(const ipc::GifConversionArgs& args,
                                                         const job::JobEvents& events,
                                                         const AnimatedImageServices& services) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  files::InputHold held_inputs;  // every reader reads the file first opened
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(wanted_output_path(args, ".png")));
  return run_apng(args, std::move(output), events, for_one_job(services, events));
}

job::JobResult<ipc::MediaDetails> convert_image_as_animation(const ipc::ImageConversionParams& params,
                                                             const job::JobEvents& events,
                                                             const AnimatedImageServices& services) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  files::InputHold held_inputs;  // every reader reads the file first opened
  const bool blank_output = text::trim(params.output_path).empty();
  const std::string format =
      animated_output_format(params.format, blank_output ? std::nullopt : std::optional(params.output_path));
  ipc::GifConversionArgs args;
  args.task_id = params.task_id;
  args.input_path = params.input_path;
  args.input_file_type = params.input_file_type;
  args.width = params.width;
  args.height = params.height;
  args.frame_rate = params.frame_rate;
  args.quality = params.quality;
  args.preserve_transparency = params.preserve_transparency;
  args.color_mode = params.color_mode;
  args.dpi = params.dpi;
  args.loop_count = params.loop_count;
  args.frame_delay = params.frame_delay;
  args.colors = params.colors;
  args.preserve_extensions = params.preserve_extensions;
  args.sharpen = params.sharpen;
  args.denoise = params.denoise;
  args.watermark = params.watermark;
  args.format = format;
  if (!blank_output) args.output_path = params.output_path;
  NOLU_ASSIGN_OR_RETURN(auto output,
                        job::OutputReservation::reserve(wanted_output_path(args, format == "apng" ? ".png" : ".gif")));
  const AnimatedImageServices job = for_one_job(services, events);
  if (format == "apng") return run_apng(args, std::move(output), events, job);
  return run_gif(args, *output, events, job);
}

job::JobResult<ipc::MediaDetails> compress_animated_image(const ipc::ImageCompressionArgs& args,
                                                          const job::JobEvents& events,
                                                          const AnimatedImageServices& services) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  files::InputHold held_inputs;  // every reader reads the file first opened
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(args.output_path));
  events.progress(0);
  const FrameBudget budget = services.budget.for_job(events);
  auto read_frames = read_animation_frames(args.input_path, 100, budget);
  if (!read_frames.ok() && events.is_cancelled()) return job::cancelled_error();
  NOLU_ASSIGN_OR_RETURN(auto read, std::move(read_frames));
  const PictureSize read_size = read.empty() ? PictureSize{} : PictureSize{read[0].image.width, read[0].image.height};
  AnimationFrameOptions options = compression_options(args);
  // A photo turned upright on decoding meets the stored-sides box long side to long side.
  meet_turned_picture(options.width, options.height, read_size, decoding_swaps_sides(args.input_path));
  NOLU_ASSIGN_OR_RETURN(auto frames, process_animation_frames(std::move(read), options, events, {}, &budget));
  const PictureSize processed_size =
      frames.empty() ? PictureSize{} : PictureSize{frames[0].image.width, frames[0].image.height};
  const bool only_encoding = frames_only_encoded(args, read_size, processed_size);
  const std::string format = animated_output_format(normalised(args.format.value_or("")), output->path());
  if (format == "apng") {
    NOLU_ASSIGN_OR_RETURN(output, with_png_extension(std::move(output)));
    NOLU_TRY(write_apng(services, output->write_path(), frames, std::nullopt));
  } else {
    NOLU_TRY(admit_gif_writer(budget, frames, events));
    NOLU_TRY(
        encode_gif_frames(output->write_path(), frames, args.quality, options.width, options.height, std::nullopt));
  }
  NOLU_TRY(keep_not_larger(args, output->write_path(), only_encoding, format));
  return finish(*output, events);
}

}  // namespace nolu::imaging
