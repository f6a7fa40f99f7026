#include "transcode/audio_levels.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <span>
#include <vector>

#include "media/sound/sample_fifo.h"

namespace nolu::transcode {
namespace {

// Multiplies in place and returns the largest absolute scaled value.
float scale_run(std::span<float> samples, float factor) {
  float peak = 0.0f;
  for (float& s : samples) {
    s *= factor;
    peak = std::max(peak, std::fabs(s));
  }
  return peak;
}

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Float frames: every plane in place (planes past the eighth live in extended_data).
float scale_float_frame(AVFrame* frame, float factor) {
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
  const int planes = planar ? channels : 1;
  const std::size_t per_plane = static_cast<std::size_t>(frame->nb_samples) * (planar ? 1 : channels);
  float peak = 0.0f;
  for (int p = 0; p < planes; ++p) {
    std::span<float> plane(reinterpret_cast<float*>(frame->extended_data[p]), per_plane);
    peak = std::max(peak, factor == 1.0f ? peak_of(plane) : scale_run(plane, factor));
  }
  return peak;
}

// Other formats: through interleaved floats and back.
float scale_converted_frame(AVFrame* frame, float factor) {
  const int channels = frame->ch_layout.nb_channels;
  std::vector<float> samples;
  media::read_samples_from_frame(frame, channels, samples);
  if (factor == 1.0f) return peak_of(samples);
  const float peak = scale_run(samples, factor);
  media::write_samples_to_frame(frame, samples, frame->nb_samples, channels);
  return peak;
}

}  // namespace

bool apply_volume_and_silence(AVFrame* frame, float gain_db, bool remove_silence, float threshold_db) {
  if (!frame || frame->format == AV_SAMPLE_FMT_NONE || frame->nb_samples <= 0) return true;
  const float factor = std::pow(10.0f, gain_db / 20.0f);
  const float threshold = std::pow(10.0f, threshold_db / 20.0f);
  // Frames from a filter graph may share their buffers with it.
  if (factor != 1.0f && av_frame_make_writable(frame) < 0) return true;
  const bool is_float = frame->format == AV_SAMPLE_FMT_FLT || frame->format == AV_SAMPLE_FMT_FLTP;
  const float peak = is_float ? scale_float_frame(frame, factor) : scale_converted_frame(frame, factor);
  return !(remove_silence && peak < threshold);
}

}  // namespace nolu::transcode
