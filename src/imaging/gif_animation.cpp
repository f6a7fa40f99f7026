#include "imaging/gif_animation.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "base/failure_texts.h"
#include "base/bounded_handoff.h"
#include "base/held_file.h"
#include "imaging/gif_frame_diff.h"
#include "imaging/gif_support.h"
#include "imaging/neuquant.h"
#include "imaging/resize.h"

namespace nolu::imaging {

GifRepeat gif_repeat(std::optional<std::int32_t> loop_count) {
  if (!loop_count || *loop_count == 0) return {};
  if (*loop_count < 0) return {false, 1};
  return {false, static_cast<std::uint16_t>(static_cast<std::uint32_t>(*loop_count) & 0xFFFF)};
}

std::uint16_t gif_centiseconds(double milliseconds) {
  const double cs = std::floor(milliseconds / 10.0 + 0.5);
  return static_cast<std::uint16_t>(std::clamp(cs, 0.0, 65535.0));
}

std::uint16_t gif_delay_between(double from_s, double to_s) {
  const double cs = std::floor(to_s * 100.0 + 0.5) - std::floor(from_s * 100.0 + 0.5);
  return static_cast<std::uint16_t>(std::clamp(cs, 0.0, 65535.0));
}

namespace {

// One frame ready for the file: a palette (at most 256 entries), one index per pixel.
struct IndexedFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<GifColorType> colours;
  std::vector<std::uint8_t> indices;
  int transparent = NO_TRANSPARENT_COLOR;
  std::uint32_t left = 0, top = 0;  // the place on the screen
};

// The file a GIF is streamed into; giflib writes through write_to_fd so the system's
// reason for a failed write is kept.
class GifFileWriter {
 public:
  static Result<GifFileWriter*> open(const std::string& path) {
    auto fd = files::open_output_for_writing(path, 0644);
    if (!fd.ok()) return err(std::string(std::strerror(fd.error())));
    return new GifFileWriter(*fd);
  }
  ~GifFileWriter() {
    if (gif_) {
      int ignored = 0;
      EGifCloseFile(gif_, &ignored);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // The screen is the first frame's size unless set_screen named another before it.
  void set_screen(std::uint32_t width, std::uint32_t height) { screen_w_ = width, screen_h_ = height; }

  Status write_frame(const IndexedFrame& frame, std::uint16_t delay_cs, GifRepeat repeat,
                     int disposal = DISPOSE_BACKGROUND) {
    if (!gif_) NOLU_TRY(start(screen_w_ ? screen_w_ : frame.width, screen_h_ ? screen_h_ : frame.height, repeat));
    Status control = gif::put_graphics_control(gif_, {disposal, false, delay_cs, frame.transparent});
    if (!control.ok()) return failure();
    auto map = gif::padded_colour_map(frame.colours);
    if (!map.ok()) return err(map.error());
    if (EGifPutImageDesc(gif_, static_cast<int>(frame.left), static_cast<int>(frame.top), static_cast<int>(frame.width),
                         static_cast<int>(frame.height), false, map->get()) == GIF_ERROR)
      return failure();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      auto* row = const_cast<GifPixelType*>(frame.indices.data() + std::size_t(y) * frame.width);
      if (EGifPutLine(gif_, row, static_cast<int>(frame.width)) == GIF_ERROR) return failure();
    }
    return {};
  }

  Status finish() {
    if (!gif_) return err("no frame was written");
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
      return write_error_.empty() ? err(gif::error_text(error)) : err(write_error_);
    if (::close(fd_) != 0) {
      fd_ = -1;
      return err(std::string(std::strerror(errno)));
    }
    fd_ = -1;
    return {};
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool started() const { return gif_ != nullptr; }

 private:
  explicit GifFileWriter(int fd) : fd_(fd) {}

  static int write_to_fd(GifFileType* gif, const GifByteType* data, int length) {
    auto* self = static_cast<GifFileWriter*>(gif->UserData);
    int done = 0;
    while (done < length) {
      const ssize_t n = ::write(self->fd_, data + done, static_cast<std::size_t>(length - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->write_error_ = std::strerror(n < 0 ? errno : EIO);
        return done;
      }
      done += static_cast<int>(n);
    }
    return done;
  }

  Status failure() const { return err(write_error_.empty() ? gif::error_text(gif_->Error) : write_error_); }

  Status start(std::uint32_t width, std::uint32_t height, GifRepeat repeat) {
    int error = 0;
    gif_ = EGifOpen(this, write_to_fd, &error);
    if (!gif_) return err(gif::error_text(error));
    EGifSetGifVersion(gif_, true);
    width_ = width, height_ = height;
    if (EGifPutScreenDesc(gif_, static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) == GIF_ERROR)
      return failure();
    if (repeat.forever || repeat.count > 0) {
      const std::uint16_t count = repeat.forever ? 0 : repeat.count;
      const GifByteType loop[3] = {1, static_cast<GifByteType>(count & 0xFF), static_cast<GifByteType>(count >> 8)};
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
          EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
          EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        return failure();
    }
    return {};
  }

  int fd_ = -1;
  GifFileType* gif_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t screen_w_ = 0, screen_h_ = 0;
  std::string write_error_;
};

Result<std::unique_ptr<GifFileWriter>> create_gif_file(const std::string& path) {
  auto writer = GifFileWriter::open(path);
  if (!writer.ok()) return err(failure_text::kGifOutputNotCreated + writer.error());
  return std::unique_ptr<GifFileWriter>(*writer);
}

// GIF keeps one transparent entry: pixels at least half visible count as opaque, the
// others become that entry.
Picture binary_alpha(Picture rgba, bool& any_transparent) {
  any_transparent = false;
  for (std::size_t i = 0; i < rgba.bytes.size(); i += 4) {
    std::uint8_t* px = &rgba.bytes[i];
    if (px[3] >= 128) {
      px[3] = 255;
    } else {
      px[0] = px[1] = px[2] = px[3] = 0;
      any_transparent = true;
    }
  }
  return rgba;
}

struct LiqSettings {
  int quality = 80;
  bool fast = false;
};

template <typename T, void (*Free)(T*)>
struct LiqOwner {
  T* p = nullptr;
  ~LiqOwner() {
    if (p) Free(p);
  }
};

Result<IndexedFrame> quantise_with_imagequant(const Picture& frame, const LiqSettings& settings) {
  bool any_transparent = false;
  const Picture rgba = binary_alpha(convert_picture(frame, ColorType::Rgba8), any_transparent);
  LiqOwner<liq_attr, liq_attr_destroy> attr{liq_attr_create()};
  if (!attr.p) return err("libimagequant is not available");
  liq_set_quality(attr.p, 0, settings.quality);
  liq_set_speed(attr.p, settings.fast ? 8 : 4);
  LiqOwner<liq_image, liq_image_destroy> image{
      liq_image_create_rgba(attr.p, rgba.bytes.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height), 0)};
  if (!image.p) return err("libimagequant refused the frame");
  LiqOwner<liq_result, liq_result_destroy> result;
  if (liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK) return err("palette quantisation failed");
  liq_set_dithering_level(result.p, settings.fast ? 0.5f : 1.0f);
  IndexedFrame out{rgba.width, rgba.height, {}, std::vector<std::uint8_t>(std::size_t(rgba.width) * rgba.height)};
  if (liq_write_remapped_image(result.p, image.p, out.indices.data(), out.indices.size()) != LIQ_OK)
    return err("palette remapping failed");
  const liq_palette* palette = liq_get_palette(result.p);
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    out.colours.push_back({c.r, c.g, c.b});
    if (any_transparent && c.a == 0 && out.transparent == NO_TRANSPARENT_COLOR) out.transparent = static_cast<int>(i);
  }
  if (out.colours.empty()) out.colours.push_back({0, 0, 0});
  return out;
}

IndexedFrame quantise_with_neuquant(const Picture& frame) {
  bool any_transparent = false;
  const Picture rgba = binary_alpha(convert_picture(frame, ColorType::Rgba8), any_transparent);
  const NeuQuant quantiser(1, 256, rgba.bytes);
  IndexedFrame out{rgba.width, rgba.height, gif::neuquant_colours(quantiser), {}};
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  if (any_transparent) out.transparent = quantiser.index_of(clear);
  out.indices = gif::neuquant_indices(quantiser, rgba.bytes, out.transparent);
  return out;
}

// A frame on its way from the feeding thread to the writer thread, with its presentation
// time and when the next frame is due (the frame's own delay after it starts).
struct TimedFrame {
  Picture picture;
  double presentation_s = 0;
  double end_s = 0;
};

// The hand-over between the feeding thread and the writer thread, a few frames at a time:
// finish() ends the input, stop() tells the feeder the writer gave up.
using FrameChannel = base::BoundedHandoff<TimedFrame>;
constexpr std::size_t kFramesInFlight = 4;

// The next frame for the writer, or nothing once the input ended or the writer stopped.
// The feeder may take its time (a decoder reading a long gap), so the writer just waits on.
std::optional<TimedFrame> next_frame(FrameChannel& channel) {
  TimedFrame frame;
  for (;;) {
    switch (channel.take(frame, std::chrono::seconds(1))) {
      case FrameChannel::Take::Item: return frame;
      case FrameChannel::Take::TimedOut: continue;
      case FrameChannel::Take::End:
      case FrameChannel::Take::Cancelled: return std::nullopt;
    }
  }
}

Result<Picture> to_screen_size(const Picture& picture, const GifFileWriter& file) {
  if (!file.started() || (picture.width == file.width() && picture.height == file.height())) return picture;
  return resize_picture(picture, file.width(), file.height(), ResizeFilter::Triangle);
}

Result<Picture> to_size(Picture picture, std::uint32_t width, std::uint32_t height) {
  if (picture.width == width && picture.height == height) return picture;
  return resize_picture(picture, width, height, ResizeFilter::Triangle);
}

// Quantising a frame is by far the slowest step, and frames do not depend on each other,
// so a batch of them is quantised on worker threads and then written in order.
std::size_t quantise_workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// libimagequant parallelises inside one frame with OpenMP. Our workers already keep every
// core busy with whole frames, so each worker asks for one OpenMP thread: otherwise every
// worker starts a team of its own and the teams spend their time spinning against each
// other (measured: a third of the CPU time in libgomp's wait loop).
Result<IndexedFrame> quantise_on_worker(const GifFramePatch& part, const LiqSettings& settings) {
  omp_set_num_threads(1);
  NOLU_ASSIGN_OR_RETURN(auto indexed, quantise_with_imagequant(part.patch, settings));
  indexed.left = part.left, indexed.top = part.top;
  return indexed;
}

// A frame whose patch is planned but not yet written.
struct PlannedFrame {
  Picture source;  // the whole frame, kept until the next frame is planned
  GifFramePatch part;
  double start_s = 0, end_s = 0;
  int disposal = DISPOSE_DO_NOT;
};

// Plans every frame against what the viewer shows, sequentially (cheap), and quantises a
// batch of planned patches on worker threads (expensive), writing them in order. A frame
// waits for its successor before it joins a batch: when the successor makes a shown pixel
// transparent, the waiting frame is written whole and disposed to the background instead.
class GifStreamWriter {
 public:
  GifStreamWriter(GifFileWriter& file, const LiqSettings& settings, GifRepeat repeat)
      : file_(file), settings_(settings), repeat_(repeat), diff_(gif_diff_tolerance(settings.quality)) {}

  Status add(TimedFrame item) {
    if (screen_w_ == 0) {
      screen_w_ = item.picture.width, screen_h_ = item.picture.height;
      file_.set_screen(screen_w_, screen_h_);
    }
    // Each frame is handed on, not copied: a copy of a large screen's frame costs more than
    // the diff that follows.
    NOLU_ASSIGN_OR_RETURN(auto sized, to_size(std::move(item.picture), screen_w_, screen_h_));
    bool any_transparent = false;
    Picture frame = binary_alpha(convert_picture(std::move(sized), ColorType::Rgba8), any_transparent);
    bool needs_clear = false;
    NOLU_ASSIGN_OR_RETURN(auto part, diff_.plan(frame, needs_clear));
    if (needs_clear) {
      // Only the frame before can clear the screen, and only its own rectangle: it is
      // written whole and disposed, and this frame is drawn on the empty screen.
      if (pending_) {
        pending_->part = whole_frame_patch(pending_->source);
        pending_->disposal = DISPOSE_BACKGROUND;
      }
      diff_.clear();
      NOLU_ASSIGN_OR_RETURN(part, diff_.plan(frame, needs_clear));
    }
    if (pending_) NOLU_TRY(queue(std::move(*pending_)));
    pending_ = PlannedFrame{std::move(frame), std::move(part), item.presentation_s, item.end_s, DISPOSE_DO_NOT};
    return {};
  }

  Status finish() {
    if (pending_) NOLU_TRY(queue(std::move(*pending_)));
    pending_.reset();
    NOLU_TRY(write_batch());
    return file_.finish();
  }

 private:
  Status queue(PlannedFrame planned) {
    planned.source = Picture{};
    batch_.push_back(std::move(planned));
    if (batch_.size() >= quantise_workers()) return write_batch();
    return {};
  }

  Status write_batch() {
    std::vector<std::future<Result<IndexedFrame>>> work;
    for (const auto& planned : batch_)
      work.push_back(std::async(std::launch::async, quantise_on_worker, std::cref(planned.part), std::cref(settings_)));
    Status outcome;
    for (std::size_t i = 0; i < work.size(); ++i) {
      Result<IndexedFrame> indexed = work[i].get();
      if (!outcome.ok()) continue;
      if (!indexed.ok()) {
        outcome = err(indexed.error());
        continue;
      }
      const std::uint16_t delay = gif_delay_between(batch_[i].start_s, batch_[i].end_s);
      outcome = file_.write_frame(*indexed, delay, repeat_, batch_[i].disposal);
    }
    batch_.clear();
    return outcome;
  }

  GifFileWriter& file_;
  const LiqSettings& settings_;
  GifRepeat repeat_;
  GifFrameDiff diff_;
  std::uint32_t screen_w_ = 0, screen_h_ = 0;
  std::optional<PlannedFrame> pending_;
  std::vector<PlannedFrame> batch_;
};

// The body of the writer thread. Delays come from the rounded presentation times, so
// rounding to centiseconds never adds up into drift.
Status write_gif_stream(FrameChannel& channel, GifFileWriter& file, const LiqSettings& settings, GifRepeat repeat) {
  GifStreamWriter writer(file, settings, repeat);
  while (auto item = next_frame(channel)) NOLU_TRY(writer.add(std::move(*item)));
  return writer.finish();
}

Status gif_writer_thread(FrameChannel& channel, GifFileWriter& file, const LiqSettings& settings, GifRepeat repeat) {
  Status written = write_gif_stream(channel, file, settings, repeat);
  if (!written.ok()) return err(failure_text::kGifWriteFailed + written.error());
  return {};
}

// Joins the writer thread on every way out, after ending its input.
class WriterThread {
 public:
  WriterThread(FrameChannel& channel, std::thread thread) : channel_(channel), thread_(std::move(thread)) {}
  ~WriterThread() { join(); }
  void join() {
    channel_.finish();
    if (thread_.joinable()) thread_.join();
  }

 private:
  FrameChannel& channel_;
  std::thread thread_;
};

// Why a frame cannot go into a GIF, if it cannot; each writer puts its own prefix before it.
std::optional<std::string> gif_frame_problem(const AnimationFrame& frame) {
  const Picture& p = frame.image;
  if (p.width == 0 || p.height == 0 || p.width > 65535 || p.height > 65535)
    return "frame size " + std::to_string(p.width) + "x" + std::to_string(p.height) + " is not possible in a GIF";
  if (p.type != ColorType::Rgba8 || p.bytes.size() != p.row_bytes() * p.height) return "the frame is not packed RGBA";
  return std::nullopt;
}

Status check_frame(const AnimationFrame& frame) {
  if (auto problem = gif_frame_problem(frame)) return err(failure_text::kGifFrameNotAdded + *problem);
  return {};
}

}  // namespace

job::JobStatus encode_gif_stream(const std::string& output_path, std::optional<std::uint32_t> quality,
                                 std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                 std::optional<std::int32_t> loop_count, const GifFrameProducer& produce) {
  if (quality && (*quality < 1 || *quality > 100))
    return err(std::string(kGifEncoderSetupFailed) + "quality must be 1-100");
  if ((width && *width > 65536) || (height && *height > 65536))
    return err(std::string(kGifEncoderSetupFailed) + "image size too large");
  const LiqSettings settings{static_cast<int>(quality.value_or(80)), quality.has_value() && *quality < 50};
  NOLU_ASSIGN_OR_RETURN(auto file, create_gif_file(output_path));

  FrameChannel channel(kFramesInFlight);
  std::optional<Status> outcome;
  bool aborted = false;
  std::thread thread;
  try {
    thread = std::thread([&, repeat = gif_repeat(loop_count)] {
      try {
        outcome = gif_writer_thread(channel, *file, settings, repeat);
      } catch (...) {
        aborted = true;
      }
      channel.stop();
    });
  } catch (const std::system_error& e) {
    return err(std::string(kGifEncoderSetupFailed) + e.what());
  }
  WriterThread writer(channel, std::move(thread));
  double presentation = 0;
  bool writer_stopped = false;
  const GifFrameFeed feed = [&](const AnimationFrame& frame) -> Status {
    NOLU_TRY(check_frame(frame));
    const double end = presentation + std::max<std::uint32_t>(frame.delay_ms, 1) / 1000.0;
    if (!channel.push({frame.image, presentation, end})) {
      writer_stopped = true;
      return err("the GIF writer stopped");
    }
    presentation = end;
    return {};
  };
  job::JobStatus produced = produce(feed);
  writer.join();
  if (!produced.ok() && !writer_stopped) return produced;
  if (aborted || !outcome) return err(std::string(kGifWriterThreadAborted));
  return *outcome;
}

std::uint64_t gif_writer_working_bytes(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t kQuantiserFloatsLimit = 64ull << 20;
  constexpr std::uint64_t kWholeFramesHeld = kFramesInFlight + 3;  // queue, waiting frame, screen, sized copy
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t per_worker = pixels * (4 + 4 + 1) + std::min(pixels * 16, kQuantiserFloatsLimit);
  return pixels * 4 * kWholeFramesHeld + quantise_workers() * per_worker;
}

Status encode_gif_frames(const std::string& output_path, const AnimationFrames& frames,
                         std::optional<std::uint32_t> quality, std::optional<std::uint32_t> width,
                         std::optional<std::uint32_t> height, std::optional<std::int32_t> loop_count) {
  job::JobStatus written =
      encode_gif_stream(output_path, quality, width, height, loop_count, [&](const GifFrameFeed& feed) -> Status {
        for (const AnimationFrame& frame : frames) NOLU_TRY(feed(frame));
        return {};
      });
  // The frames are all in memory and nothing here can be cancelled: any error is a failure.
  if (!written.ok()) return err(written.error().text());
  return {};
}

Status write_single_frame_gif(const std::string& output_path, const AnimationFrames& frames,
                              std::optional<std::int32_t> loop_count) {
  if (frames.empty()) return err(std::string(failure_text::kGifFrameNotEncoded) + "no frame to write");
  for (const AnimationFrame& frame : frames) {
    if (auto problem = gif_frame_problem(frame)) return err(failure_text::kGifFrameNotEncoded + *problem);
  }
  NOLU_ASSIGN_OR_RETURN(auto file, create_gif_file(output_path));
  const GifRepeat repeat = gif_repeat(loop_count);
  for (const AnimationFrame& frame : frames) {
    auto sized = to_screen_size(frame.image, *file);
    if (!sized.ok()) return err(failure_text::kGifFrameNotEncoded + sized.error());
    Status written = file->write_frame(quantise_with_neuquant(*sized),
                                       gif_centiseconds(std::max<std::uint32_t>(frame.delay_ms, 1)), repeat);
    if (!written.ok()) return err(failure_text::kGifFrameNotEncoded + written.error());
  }
  Status finished = file->finish();
  if (!finished.ok()) return err(failure_text::kGifFrameNotEncoded + finished.error());
  return {};
}

}  // namespace nolu::imaging
