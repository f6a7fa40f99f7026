// A ring of interleaved 32-bit float samples between frames of any length and an
// encoder's fixed frame size.
//
// Capacity is five seconds (rate × channels × 5 samples); samples that do not fit are
// dropped. The storage grows with what is held, up to the capacity: a FIFO between
// decoder and encoder holds a frame or two, and touching five seconds of memory for it
// cost a job more than its set-up. Made only through create, which refuses a zero rate or channel
// count (the ring would be empty and its positions undefined). Used on one thread only
// (the job's).
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

class SampleFifo {
 public:
  // `layout` and `sample_rate` come from an opened encoder. Fails with
  // "Sample FIFO needs a non-zero sample rate and channel count (rate {r}, channels {c})".
  static Result<SampleFifo> create(AVSampleFormat sample_format, const AVChannelLayout& layout,
                                   std::uint32_t sample_rate);

  AVSampleFormat sample_format() const { return sample_format_; }
  const AVChannelLayout& layout() const { return layout_.get(); }
  std::uint32_t sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  std::size_t capacity() const { return capacity_; }

  // Number of float values held (samples × channels).
  std::size_t held_samples() const { return held_; }

  // Appends the frame's samples as floats, interleaved. A frame in a format without a
  // sample size, or with fewer channels than the FIFO, adds nothing.
  void push_frame(const AVFrame* frame);

  // Removes exactly n × channels values into `frame` (allocated, n samples per channel,
  // in the FIFO's format) and returns true; false and nothing taken when fewer are held.
  bool pop_to_frame(AVFrame* frame, int samples_per_channel);

  // Removes and returns everything held, in order.
  std::vector<float> take_all_samples();

 private:
  SampleFifo(AVSampleFormat sample_format, const AVChannelLayout& layout, std::uint32_t sample_rate);
  void append(const float* values, std::size_t count);
  void make_room_for(std::size_t held);
  void take(float* out, std::size_t count);

  AVSampleFormat sample_format_;
  ChannelLayout layout_;
  std::uint32_t sample_rate_;
  int channels_;
  std::size_t capacity_;
  std::vector<float> ring_;  // storage, at most capacity_; positions wrap at its size
  std::vector<float> scratch_;
  std::size_t read_ = 0;
  std::size_t held_ = 0;
};

inline void push_frame_to_fifo(SampleFifo& fifo, const AVFrame* frame) { fifo.push_frame(frame); }
inline bool pop_fifo_to_frame(SampleFifo& fifo, AVFrame* frame, int samples_per_channel) {
  return fifo.pop_to_frame(frame, samples_per_channel);
}

// Replaces `out` with the frame's samples as interleaved floats, converted as push_frame
// converts them; empty for a frame in a format without a sample size or with fewer
// channels than `channels`.
void read_samples_from_frame(const AVFrame* frame, int channels, std::vector<float>& out);

// Fills `frame` (its format, `channels` channels) from interleaved floats: n samples per
// channel at most. s16 and s32 clamp to [-1, 1] and truncate; float is stored as is;
// u8, s64 and double invert the scaling used when pushing. A frame with fewer channels
// than `channels` is left untouched.
void write_samples_to_frame(AVFrame* frame, std::span<const float> samples, int samples_per_channel, int channels);

}  // namespace nolu::media
