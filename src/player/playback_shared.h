// The state shared between a player thread and its device callback, and the callbacks
// that drain the ring into the device buffer.
//
// Threads: the player thread is the ring's only producer, the device callback its only
// consumer. Every cell is atomic; nothing here locks, waits or allocates on the callback
// side (except the one-time growth of the 16-bit scratch buffer).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/sample_ring.h"

namespace nolu::player {

// A 32-bit float kept as its bit pattern in an atomic word (the volume cell).
class FloatCell {
 public:
  explicit FloatCell(float value) : bits_(std::bit_cast<std::uint32_t>(value)) {}
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};

// A 64-bit float kept as its bit pattern (position cell, base position).
class DoubleCell {
 public:
  explicit DoubleCell(double value) : bits_(std::bit_cast<std::uint64_t>(value)) {}
  double load() const { return std::bit_cast<double>(bits_.load(std::memory_order_acquire)); }
  void store(double value) { bits_.store(std::bit_cast<std::uint64_t>(value), std::memory_order_release); }
  // Replaces the value by `candidate` while `should_replace(current)` holds.
  template <class Pred>
  void replace_while(double candidate, Pred should_replace) {
    std::uint64_t current = bits_.load(std::memory_order_acquire);
    while (should_replace(std::bit_cast<double>(current)) &&
           !bits_.compare_exchange_weak(current, std::bit_cast<std::uint64_t>(candidate))) {
    }
  }

 private:
  std::atomic<std::uint64_t> bits_;
};

using VolumeCell = std::shared_ptr<FloatCell>;
using PositionCell = std::shared_ptr<DoubleCell>;

// The volume range of set_volume: 0 … 1.5; a value that is not a number is kept as is.
float clamp_volume(float volume);

// Samples, not frames: 4096 when rate × channels ≤ 2048, else two seconds.
std::size_t ring_capacity(std::uint32_t sample_rate, std::uint64_t channels);

// Lowers an atomic counter by `amount`, stopping at 0.
void saturating_subtract(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

struct PlaybackShared {
  PlaybackShared(VolumeCell volume_cell, std::uint32_t rate, std::uint64_t channel_count);

  std::atomic<bool> shared_playing{false};
  std::atomic<bool> reset_buffer_flag{false};
  std::atomic<std::uint64_t> queued_samples{0};
  std::atomic<std::uint64_t> discard_output_samples{0};
  VolumeCell volume;
  DoubleCell base_position{0.0};
  std::atomic<std::uint64_t> played_frames{0};
  const std::uint64_t channels;
  const double seconds_per_frame;
  const std::uint32_t sample_rate;
  SampleRing ring;
};

std::shared_ptr<PlaybackShared> create_playback_buffer(VolumeCell volume, std::uint32_t sample_rate,
                                                       std::uint64_t channels);

// Drops up to discard_output_samples from the ring; answers the count dropped.
std::uint64_t discard_pending_samples(SampleRing& ring, std::atomic<std::uint64_t>& queued_samples,
                                      std::atomic<std::uint64_t>& discard_output_samples);

enum class OutputSampleFormat { F32, I16, U16 };

// The data callback of one output stream. Each fill runs reset, discard, silence when not
// playing, then play, on a device buffer of `count` samples.
class OutputCallback {
 public:
  explicit OutputCallback(std::shared_ptr<PlaybackShared> shared) : shared_(std::move(shared)) {}

  void fill_f32(float* out, std::size_t count);
  void fill_i16(std::int16_t* out, std::size_t count);
  void fill_u16(std::uint16_t* out, std::size_t count);

 private:
  // Reset and discard; true when the buffer must stay silent.
  bool prepare();
  // Pops up to `count` samples into the scratch buffer and counts them as played.
  std::size_t pop_into_scratch(std::size_t count);
  void count_played(std::size_t popped);

  std::shared_ptr<PlaybackShared> shared_;
  std::vector<float> scratch_;
};

}  // namespace nolu::player
