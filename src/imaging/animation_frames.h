// The frames of an animated output, and how the frames of a picture input are read and
// prepared for it.
//
// A frame list is owned by the job that builds it and handed whole to an encoder; every
// frame is a full packed RGBA picture, so the list takes its bytes from the process's
// memory budget as it grows (FrameBudget) instead of letting a long or large input, or a
// few of them queued together, exhaust the machine.
//
// Threads: everything here runs on the job's own thread; jobs share only the budget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure_texts.h"
#include "base/result.h"
#include "imaging/memory_budget.h"
#include "imaging/picture.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::imaging {

// One frame: an Rgba8 picture and how long it is shown (at least 1 ms).
struct AnimationFrame {
  Picture image;
  std::uint32_t delay_ms = 1;
};
using AnimationFrames = std::vector<AnimationFrame>;

inline constexpr std::string_view kFrameMemoryExceeded = failure_text::kFrameMemoryExceeded;

// The memory a job's frame list takes from the process's budget (imaging/memory_budget.h),
// which every job, card and thumbnail shares. Copies of a FrameBudget share one account:
// its lease grows as frames are admitted and goes back to the budget when the last copy
// is destroyed, so a job keeps one for as long as it holds its frames.
//
// The account's first ask waits for room in turn, as a still-image job does, until the
// job's cancel check says so ("Task cancelled"); every later ask grows the lease ahead of
// the queue (MemoryBudget::Lease::grow), so a list never waits behind itself.
class FrameBudget {
 public:
  // An account on the process's budget.
  FrameBudget();
  // An account on `memory`; `events` (borrowed, may be null) is the job whose cancel check
  // ends a wait.
  explicit FrameBudget(MemoryBudget& memory, const job::JobEvents* events = nullptr);

  // A new, empty account on the same budget for one job's frames.
  FrameBudget for_job(const job::JobEvents& events) const;

  // Makes the account hold `frames` frames of width x height RGBA beside its working memory
  // (nothing when it holds that much already). Fails with kFrameMemoryExceeded when they pass what a job may hold
  // or the growth is refused (checked without overflow), "Task cancelled" when the job is
  // cancelled while it waits.
  Status admit(std::uint64_t frames, std::uint32_t width, std::uint32_t height) const;
  // Makes the account hold at least `bytes` (a picture decoded before it becomes a frame),
  // on the same terms.
  Status hold_at_least(std::uint64_t bytes) const;
  // Whether `frames` such frames alone stay within what jobs may hold (nothing is taken).
  bool could_hold(std::uint64_t frames, std::uint32_t width, std::uint32_t height) const;
  // Adds `bytes` of working memory beside the frames (an encoder's, a watermark's mark), on
  // the same terms; later admits count the frames beside it.
  Status admit_working(std::uint64_t bytes) const;

  std::uint64_t held() const;

 private:
  Status grow(std::uint64_t bytes) const;

  struct Account;
  std::shared_ptr<Account> account_;
};

// An image watermark's mark is decoded for each frame it is laid on, beside the frames: its
// decoded picture and its Rgba8 copy (picture_and_copy_cost) join the account's working
// memory once, before the first frame is marked. Nothing without an image part or a header
// that tells; "图片过大，超出可用内存: WxH" (of the mark) when it cannot join, "Task
// cancelled" when the job is cancelled while it waits.
Status admit_watermark_mark(const FrameBudget& budget, const ipc::WatermarkConfig* watermark);

// The per-frame settings of process_animation_frame.
struct AnimationFrameOptions {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  const ipc::WatermarkConfig* watermark = nullptr;  // borrowed from the job's arguments
  std::optional<std::string> color_mode;            // "gray"/"grayscale" (trimmed, any case) turn frames grey
  bool denoise = false;                             // Gaussian blur, sigma 0.6
  bool sharpen = false;                             // Lanczos3 instead of Triangle when resizing
  bool crop_whitespace = false;                     // cut away the border of the corner pixel's colour
  bool preserve_transparency = true;                // false: lay every pixel over white
};

// Draws a watermark onto an Rgba8 frame; its error text fails the frame unchanged.
using FrameWatermarkPainter = std::function<Status(const ipc::WatermarkConfig& config, Picture& rgba)>;

// The delay of generated frames (video frames, the one frame of a still picture):
// frame_delay (0 as 1); else 1000 / max(frame_rate, 1) in 32-bit floats, truncated, at
// least 1, when frame_rate is a finite positive number; else 100.
std::uint32_t animation_frame_delay(std::optional<std::uint32_t> frame_delay,
                                    const std::optional<std::string>& frame_rate);

// True for input_file_type "video" exactly, else for the video extensions (lower-cased).
bool is_video_input(const std::string& input_path, const std::optional<std::string>& input_file_type);

// The frame box: W x round(W / a) or round(a x H) x H (a = w / h), computed sides rounded
// half away from zero and at least 1, given sides unchanged; none without either side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> animation_box_size(std::uint32_t width, std::uint32_t height,
                                                                          std::optional<std::uint32_t> box_width,
                                                                          std::optional<std::uint32_t> box_height);

// Border crop, resize, watermark, blur, flattening, grey, in that order; always returns
// packed Rgba8. A requested side of 0 fails ("invalid target size: …").
Result<Picture> process_animation_frame(Picture rgba, const AnimationFrameOptions& options,
                                        const FrameWatermarkPainter& painter = {});

// The frames of a picture file by its extension: every composed frame of a GIF, an
// animated PNG (".png" or ".apng") or an animated WebP with its own delay (0 counts as
// 1 ms), else the one picture with still_delay_ms. A cut or damaged GIF gives the frames read whole before
// the damage, as viewers show them; it fails only without one. Each frame is admitted
// by `budget` before it is kept (a GIF's frames all at once, before the first is composed);
// the frames stay counted for as long as a copy of `budget` lives.
Result<AnimationFrames> read_animation_frames(const std::string& path, std::uint32_t still_delay_ms,
                                              const FrameBudget& budget = {});

// The image road's settings from the conversion parameters (no border crop).
AnimationFrameOptions image_road_options(const ipc::ImageConversionParams& params);

// Every frame through process_animation_frame, in order: cancellation is checked before
// each one ("Task cancelled"), progress i / n x 85 sent after it. With a `budget` (the one
// that admitted the frames), the list at the first processed frame's size is admitted
// after that frame.
job::JobResult<AnimationFrames> process_animation_frames(AnimationFrames frames, const AnimationFrameOptions& options,
                                                         const job::JobEvents& events,
                                                         const FrameWatermarkPainter& painter = {},
                                                         const FrameBudget* budget = nullptr);

// The image road of the animated jobs: reads input_path, processes every frame with the
// parameters' settings, checks cancellation before each frame and reports progress
// i / n x 85 after it.
job::JobResult<AnimationFrames> load_image_frames_for_animation(const job::JobEvents& events,
                                                                const ipc::ImageConversionParams& params,
                                                                const FrameBudget& budget = {},
                                                                const FrameWatermarkPainter& painter = {});

}  // namespace nolu::imaging
