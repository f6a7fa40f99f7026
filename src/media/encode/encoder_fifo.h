// The FIFO in front of an encoder with a fixed frame size: frames of any length in, frames
// of exactly the encoder's size out, in the track's targets (format, layout, rate).
//
// Two kinds behind one face:
//   - floats: the SampleFifo (media/sound/sample_fifo.h), which holds every sample as a float
//     and scales it on the way in and out. Every lossy encoder takes its samples this way.
//   - exact: the samples as they came, in the encoder's own format (FFmpeg's AVAudioFifo).
//     For a lossless integer encoder (FLAC, ALAC) fed its source's samples unchanged: the
//     float scaling turns every 16-bit -32768 into -32767, and a lossless output must give
//     back the source's samples.
//
// Owned by its track and used on one thread at a time (the one cutting the track's frames).
#pragma once

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "base/result.h"
#include "media/sound/sample_fifo.h"

namespace nolu::media {

struct AudioFifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

class EncoderFifo {
 public:
  // The float FIFO.
  explicit EncoderFifo(SampleFifo floats) : fifo_(std::move(floats)) {}
  // A FIFO that keeps `sample_format` samples of `channels` channels exactly. Fails with
  // "Sample FIFO needs a non-zero channel count" or "Cannot allocate the sample FIFO".
  static Result<EncoderFifo> exact(AVSampleFormat sample_format, int channels);

  bool keeps_samples_exact() const { return std::holds_alternative<Exact>(fifo_); }
  int channels() const;
  // Samples per channel held.
  std::size_t held_per_channel() const;

  // Appends the frame's samples. A frame the FIFO cannot take (another format for the
  // exact kind, fewer channels, no sample size) adds nothing.
  void push_frame(const AVFrame* frame);

  // Removes exactly n samples per channel into `frame` (allocated for n, in the track's
  // format) and returns true; false and nothing taken when fewer are held.
  bool pop_to_frame(AVFrame* frame, int samples_per_channel);

  // Removes everything held into `frame` (allocated for n samples per channel), at most n
  // per channel, and fills the rest of the n with silence.
  void drain_to_frame(AVFrame* frame, int samples_per_channel);

 private:
  struct Exact {
    AudioFifoPtr fifo;
    AVSampleFormat format;
    int channels;
  };
  explicit EncoderFifo(Exact exact) : fifo_(std::move(exact)) {}

  std::variant<SampleFifo, Exact> fifo_;
};

}  // namespace nolu::media
