#include "media/sound/sample_fifo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace nolu::media {
namespace {

// Sample conversions, one per stored type.
float to_float(std::uint8_t x) { return (static_cast<float>(x) - 128.0f) * 0.0078125f; }
float to_float(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
// Rounding x to float and then scaling by a power of two is exact, so this equals the
// double form x * 2^-31 rounded once, and vectorises.
float to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
float to_float(std::int64_t x) { return static_cast<float>(static_cast<double>(x) * 0x1p-63); }
float to_float(float x) { return x; }
float to_float(double x) { return static_cast<float>(x); }

template <class T>
T from_float(float x);

template <>
std::int16_t from_float<std::int16_t>(float x) {
  if (std::isnan(x)) return 0;
  float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}
template <>
std::int32_t from_float<std::int32_t>(float x) {
  // NaN gives 0, -1 and below the lowest value, 1 and above the highest. Written as
  // selects, not branches, so the loops over it vectorise; scaling a float by 2^31 is
  // exact, so float arithmetic gives what double arithmetic would.
  float c = x == x ? x : 0.0f;
  c = c < -1.0f ? -1.0f : c;
  const bool top = c >= 1.0f;
  const auto scaled = static_cast<std::int32_t>((top ? 0.0f : c) * 0x1p31f);
  return top ? std::numeric_limits<std::int32_t>::max() : scaled;
}
template <>
float from_float<float>(float x) {
  return x;
}
template <>
std::uint8_t from_float<std::uint8_t>(float x) {
  if (std::isnan(x)) return 128;
  float v = std::clamp(x, -1.0f, 1.0f) * 128.0f + 128.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}
template <>
std::int64_t from_float<std::int64_t>(float x) {
  if (std::isnan(x)) return 0;
  double v = static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 0x1p63;
  if (v >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}
template <>
double from_float<double>(float x) {
  return x;
}

bool has_planes(const AVFrame* frame, int channels, bool planar) {
  if (frame->ch_layout.nb_channels < channels) return false;
  int planes = planar ? channels : 1;
  for (int p = 0; p < planes; ++p)
    if (!frame->extended_data || !frame->extended_data[p]) return false;
  return true;
}

// Calls visit(T{}, planar) with T the stored type of the frame's sample format, for a
// frame with planes for `channels` channels; does nothing for any other frame.
template <class Visit>
void visit_sample_type(const AVFrame* frame, int channels, Visit&& visit) {
  if (!frame) return;
  auto format = static_cast<AVSampleFormat>(frame->format);
  if (format == AV_SAMPLE_FMT_NONE || av_get_bytes_per_sample(format) <= 0) return;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  if (!has_planes(frame, channels, planar)) return;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: visit(std::uint8_t{}, planar); break;
    case AV_SAMPLE_FMT_S16: visit(std::int16_t{}, planar); break;
    case AV_SAMPLE_FMT_S32: visit(std::int32_t{}, planar); break;
    case AV_SAMPLE_FMT_S64: visit(std::int64_t{}, planar); break;
    case AV_SAMPLE_FMT_FLT: visit(float{}, planar); break;
    case AV_SAMPLE_FMT_DBL: visit(double{}, planar); break;
    default: break;
  }
}

// Mono and stereo, what nearly every encoder with a fixed frame size takes: one pass over
// both planes, which the compiler turns into vector code.
template <class T>
void interleave_planes(const AVFrame* frame, std::size_t n, std::size_t channels, float* __restrict dest) {
  const auto* __restrict left = reinterpret_cast<const T*>(frame->extended_data[0]);
  if (channels == 1) {
    for (std::size_t i = 0; i < n; ++i) dest[i] = to_float(left[i]);
    return;
  }
  const auto* __restrict right = reinterpret_cast<const T*>(frame->extended_data[1]);
  for (std::size_t i = 0; i < n; ++i) {
    dest[2 * i] = to_float(left[i]);
    dest[2 * i + 1] = to_float(right[i]);
  }
}

template <class T>
void deinterleave_planes(const float* __restrict source, std::size_t n, std::size_t channels, AVFrame* frame) {
  auto* __restrict left = reinterpret_cast<T*>(frame->extended_data[0]);
  if (channels == 1) {
    for (std::size_t i = 0; i < n; ++i) left[i] = from_float<T>(source[i]);
    return;
  }
  auto* __restrict right = reinterpret_cast<T*>(frame->extended_data[1]);
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = from_float<T>(source[2 * i]);
    right[i] = from_float<T>(source[2 * i + 1]);
  }
}

// Converts a frame's samples of type T into interleaved floats in `out`.
template <class T>
void gather(const AVFrame* frame, int channels, bool planar, std::vector<float>& out) {
  if (planar) {
    // One plane at a time: a tight, branch-free loop per channel.
    const std::size_t n = static_cast<std::size_t>(std::max(frame->nb_samples, 0));
    const std::size_t stride = static_cast<std::size_t>(channels);
    out.resize(n * stride);  // every value is written below
    float* dest = out.data();
    if (stride <= 2) return interleave_planes<T>(frame, n, stride, dest);
    for (std::size_t c = 0; c < stride; ++c) {
      const T* plane = reinterpret_cast<const T*>(frame->extended_data[c]);
      for (std::size_t i = 0; i < n; ++i) dest[i * stride + c] = to_float(plane[i]);
    }
    return;
  }
  std::size_t wanted = static_cast<std::size_t>(channels) * static_cast<std::size_t>(std::max(frame->nb_samples, 0));
  std::size_t room = frame->linesize[0] > 0 ? static_cast<std::size_t>(frame->linesize[0]) / sizeof(T) : 0;
  std::size_t count = std::min(wanted, room);
  const T* plane = reinterpret_cast<const T*>(frame->extended_data[0]);
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = to_float(plane[i]);
}

template <class T>
void scatter(AVFrame* frame, std::span<const float> samples, int n, int channels, bool planar) {
  if (planar) {
    const std::size_t stride = static_cast<std::size_t>(channels);
    const std::size_t wanted = static_cast<std::size_t>(std::max(n, 0));
    if (stride <= 2 && samples.size() >= wanted * stride)
      return deinterleave_planes<T>(samples.data(), wanted, stride, frame);
    for (std::size_t c = 0; c < stride; ++c) {
      // Channel c's values sit at c, c + stride, ...: as many as fall inside `samples`.
      const std::size_t present = samples.size() > c ? (samples.size() - c + stride - 1) / stride : 0;
      const std::size_t count = std::min(wanted, present);
      if (count == 0) continue;
      T* plane = reinterpret_cast<T*>(frame->extended_data[c]);
      const float* source = samples.data() + c;
      for (std::size_t i = 0; i < count; ++i) plane[i] = from_float<T>(source[i * stride]);
    }
    return;
  }
  std::size_t room = frame->linesize[0] > 0 ? static_cast<std::size_t>(frame->linesize[0]) / sizeof(T) : 0;
  std::size_t count = std::min({samples.size(), room, static_cast<std::size_t>(std::max(n, 0)) * channels});
  T* plane = reinterpret_cast<T*>(frame->extended_data[0]);
  for (std::size_t i = 0; i < count; ++i) plane[i] = from_float<T>(samples[i]);
}

// Room for a few encoder frames of stereo before the storage has to grow.
constexpr std::size_t kInitialStorage = 16384;

}  // namespace

Result<SampleFifo> SampleFifo::create(AVSampleFormat sample_format, const AVChannelLayout& layout,
                                      std::uint32_t sample_rate) {
  if (sample_rate == 0 || layout.nb_channels <= 0)
    return err(fmt::format("Sample FIFO needs a non-zero sample rate and channel count (rate {}, channels {})",
                           sample_rate, layout.nb_channels));
  return SampleFifo(sample_format, layout, sample_rate);
}

SampleFifo::SampleFifo(AVSampleFormat sample_format, const AVChannelLayout& layout, std::uint32_t sample_rate)
    : sample_format_(sample_format),
      layout_(layout),
      sample_rate_(sample_rate),
      channels_(layout.nb_channels),
      capacity_(static_cast<std::size_t>(sample_rate) * static_cast<std::size_t>(channels_) * 5),
      ring_(std::min<std::size_t>(capacity_, kInitialStorage)) {}

void SampleFifo::make_room_for(std::size_t held) {
  if (held <= ring_.size()) return;
  std::vector<float> grown(std::min(capacity_, std::max(held, ring_.size() * 2)));
  const std::size_t kept = held_;
  take(grown.data(), kept);
  ring_.swap(grown);
  read_ = 0;
  held_ = kept;
}

void SampleFifo::append(const float* values, std::size_t count) {
  count = std::min(count, capacity_ - held_);
  make_room_for(held_ + count);
  std::size_t write = (read_ + held_) % std::max<std::size_t>(ring_.size(), 1);
  std::size_t first = std::min(count, ring_.size() - write);
  std::memcpy(ring_.data() + write, values, first * sizeof(float));
  std::memcpy(ring_.data(), values + first, (count - first) * sizeof(float));
  held_ += count;
}

void SampleFifo::take(float* out, std::size_t count) {
  if (count == 0) return;
  std::size_t first = std::min(count, ring_.size() - read_);
  std::memcpy(out, ring_.data() + read_, first * sizeof(float));
  std::memcpy(out + first, ring_.data(), (count - first) * sizeof(float));
  read_ = (read_ + count) % ring_.size();
  held_ -= count;
}

void SampleFifo::push_frame(const AVFrame* frame) {
  if (!frame || capacity_ == 0) return;
  if (frame->format == AV_SAMPLE_FMT_FLT && has_planes(frame, channels_, false)) {
    // Already what the ring holds: copy as a block.
    std::size_t wanted = static_cast<std::size_t>(channels_) * static_cast<std::size_t>(std::max(frame->nb_samples, 0));
    std::size_t room = frame->linesize[0] > 0 ? static_cast<std::size_t>(frame->linesize[0]) / sizeof(float) : 0;
    append(reinterpret_cast<const float*>(frame->extended_data[0]), std::min(wanted, room));
    return;
  }
  read_samples_from_frame(frame, channels_, scratch_);
  append(scratch_.data(), scratch_.size());
}

bool SampleFifo::pop_to_frame(AVFrame* frame, int samples_per_channel) {
  if (samples_per_channel < 0) return false;
  std::size_t count = static_cast<std::size_t>(samples_per_channel) * channels_;
  if (held_ < count) return false;
  scratch_.resize(count);
  take(scratch_.data(), count);
  write_samples_to_frame(frame, scratch_, samples_per_channel, channels_);
  return true;
}

std::vector<float> SampleFifo::take_all_samples() {
  std::vector<float> all(held_);
  take(all.data(), all.size());
  return all;
}

void read_samples_from_frame(const AVFrame* frame, int channels, std::vector<float>& out) {
  // Resized in place, not cleared first: a same-sized frame then costs no zero fill.
  bool read = false;
  visit_sample_type(frame, channels, [&](auto stored, bool planar) {
    gather<decltype(stored)>(frame, channels, planar, out);
    read = true;
  });
  if (!read) out.clear();
}

void write_samples_to_frame(AVFrame* frame, std::span<const float> samples, int samples_per_channel, int channels) {
  visit_sample_type(frame, channels, [&](auto stored, bool planar) {
    scatter<decltype(stored)>(frame, samples, samples_per_channel, channels, planar);
  });
}

}  // namespace nolu::media
