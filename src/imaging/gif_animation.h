// Writing animated GIF files.
//
// encode_gif_frames is the main writer: frames are fed on the caller's thread into a
// bounded hand-over queue while a writer thread of its own plans each frame against what
// the viewer already shows (gif_frame_diff.h: only the changed rectangle, unchanged pixels
// transparent, "do not dispose"), quantises the patches (libimagequant, one palette per
// patch, dithered; a batch at a time on up to 8 worker threads, joined before the batch is
// written) and writes them, so feeding overlaps quantisation and writing. The writer thread
// is always joined before the call returns, also on failure. write_single_frame_gif is the
// plain writer for animations of at most one frame (NeuQuant palette, every pixel sampled).
//
// Delays: frame i is handed over with its presentation time s_i (s_0 = 0, s_(i+1) = s_i +
// max(delay_i, 1) / 1000); a frame is shown for round(s_(i+1) * 100) - round(s_i * 100)
// centiseconds, the last frame included. GIF players show delays of 0 or 1 cs as 10 cs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure_texts.h"
#include "base/result.h"
#include "imaging/animation_frames.h"
#include "job/job_error.h"

namespace nolu::imaging {

inline constexpr std::string_view kGifEncoderSetupFailed = failure_text::kGifEncoderSetupFailed;
inline constexpr std::string_view kGifWriterThreadAborted = failure_text::kGifWriterThreadAborted;

// How often a GIF plays, as written into its NETSCAPE2.0 block.
struct GifRepeat {
  bool forever = true;
  std::uint16_t count = 0;  // the finite count when not forever (0: the block is left out)
  bool operator==(const GifRepeat&) const = default;
};
// absent or 0: forever; negative: 1; above 65535: its low 16 bits.
GifRepeat gif_repeat(std::optional<std::int32_t> loop_count);

// Centiseconds for a span of milliseconds, rounded half up.
std::uint16_t gif_centiseconds(double milliseconds);

// The delay of a frame shown from presentation time from_s to to_s: the difference of
// both times rounded to centiseconds, so that a run of delays adds up to the rounded end
// time instead of drifting (15 fps: 7, 6, 7 cs rather than 7 cs throughout).
std::uint16_t gif_delay_between(double from_s, double to_s);

// quality: 1..100 (absent 80; below 50 is the fast setting). width/height: the largest
// output size, at most 65536. Creates or truncates the output file.
Status encode_gif_frames(const std::string& output_path, const AnimationFrames& frames,
                         std::optional<std::uint32_t> quality, std::optional<std::uint32_t> width,
                         std::optional<std::uint32_t> height, std::optional<std::int32_t> loop_count);

// The most memory the writer of encode_gif_frames and encode_gif_stream holds besides the
// caller's frames, for frames of width x height: the hand-over queue, the frame waiting for
// its successor, the shown screen and, on every quantising worker, a patch, its RGBA copy,
// its indices and libimagequant's float copy (16 bytes a pixel, at most 64 MiB: beyond
// that it works row by row).
std::uint64_t gif_writer_working_bytes(std::uint32_t width, std::uint32_t height);

// Streaming form of encode_gif_frames: `produce` hands frames to the feed one at a time,
// as it makes them (a feed error means the writer gave up; its reason is the result; the
// producer's own error, a cancellation included, is the result as it is). Only the
// hand-over queue's few frames are held, so the length of the animation costs no memory.
using GifFrameFeed = std::function<Status(const AnimationFrame& frame)>;
using GifFrameProducer = std::function<job::JobStatus(const GifFrameFeed& feed)>;
job::JobStatus encode_gif_stream(const std::string& output_path, std::optional<std::uint32_t> quality,
                                 std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                 std::optional<std::int32_t> loop_count, const GifFrameProducer& produce);

// Every frame given, full-size, with a delay of max(delay_ms, 1). Refuses an empty list
// (a GIF without frames is no picture).
Status write_single_frame_gif(const std::string& output_path, const AnimationFrames& frames,
                              std::optional<std::int32_t> loop_count);

}  // namespace nolu::imaging
