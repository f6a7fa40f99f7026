/*
 * Carries samples from the ring to the output callback and keeps the counters both threads read.
 * The player thread pushes and raises queued_samples; the callback first handles resets and
 * discards in prepare, then pops, applies the volume and counts what was played.
 */
#include "player/playback_shared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/log.h"
#include "player/log_targets.h"

namespace nolu::player {

float clamp_volume(float volume) {
  if (std::isnan(volume)) return volume;
  return std::clamp(volume, 0.0f, 1.5f);
}

// Room for two seconds: 48000 Hz stereo is 96000 samples a second, so 192000. Small or zero rates
// get 4096. The product is formed in 64 bits so that it cannot wrap at 32.
std::size_t ring_capacity(std::uint32_t sample_rate, std::uint64_t channels) {
  const std::uint64_t per_second = std::uint64_t{sample_rate} * channels;
  return per_second <= 2048 ? 4096 : static_cast<std::size_t>(2 * per_second);
}

void saturating_subtract(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t current = counter.load();
  // A failed exchange reloads `current`, so the result is worked out anew from the latest value.
  // Taking 10 from 4 gives 0.
  while (!counter.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
  }
}

PlaybackShared::PlaybackShared(VolumeCell volume_cell, std::uint32_t rate, std::uint64_t channel_count)
    : volume(std::move(volume_cell)),
      channels(channel_count),
      seconds_per_frame(rate == 0 ? 0.0 : 1.0 / rate),
      sample_rate(rate),
      ring(ring_capacity(rate, channel_count)) {}

std::shared_ptr<PlaybackShared> create_playback_buffer(VolumeCell volume, std::uint32_t sample_rate,
                                                       std::uint64_t channels) {
  return std::make_shared<PlaybackShared>(std::move(volume), sample_rate, channels);
}

// Drops samples one by one until the wish is met or the ring is empty. With 1000 wanted and 600
// queued, 600 go and 400 stay wanted for later callbacks. Subtracting, rather than storing 0,
// keeps a wish added meanwhile.
std::uint64_t discard_pending_samples(SampleRing& ring, std::atomic<std::uint64_t>& queued_samples,
                                      std::atomic<std::uint64_t>& discard_output_samples) {
  const std::uint64_t wanted = discard_output_samples.load();
  if (wanted == 0 || ring.size() == 0) return 0;
  std::uint64_t dropped = 0;
  while (dropped < wanted && ring.skip(1) == 1) ++dropped;
  saturating_subtract(queued_samples, dropped);
  log::debug(kPlaybackLogTarget, "[audio][playback] seek discard consumed dropped_samples={} remaining={}", dropped,
             wanted - dropped);
  saturating_subtract(discard_output_samples, dropped);
  return dropped;
}

// True means this callback stays silent. The reset and the discard come before the playing check,
// so they take effect during a pause too.
bool OutputCallback::prepare() {
  PlaybackShared& s = *shared_;
  if (s.reset_buffer_flag.exchange(false)) {
    s.ring.skip(std::numeric_limits<std::size_t>::max());
    const std::uint64_t drained = s.queued_samples.exchange(0);
    log::info(kPlaybackLogTarget, "[audio][playback] reset_buffer_flag consumed: drained_samples={}", drained);
  }
  if (discard_pending_samples(s.ring, s.queued_samples, s.discard_output_samples) > 0) return true;
  return !s.shared_playing.load();
}

// Takes samples and counts frames: 2048 stereo samples are 1024 frames. Silence filled in for
// missing samples is not counted.
void OutputCallback::count_played(std::size_t popped) {
  saturating_subtract(shared_->queued_samples, popped);
  shared_->played_frames.fetch_add(shared_->channels == 0 ? 0 : popped / shared_->channels);
}

std::size_t OutputCallback::pop_into_scratch(std::size_t count) {
  // The scratch buffer only grows, so the audio thread allocates only when a larger request comes.
  if (scratch_.size() < count) scratch_.resize(count, 0.0f);
  const std::size_t popped = shared_->ring.pop(std::span<float>(scratch_.data(), count));
  count_played(popped);
  return popped;
}

void OutputCallback::fill_f32(float* out, std::size_t count) {
  // Silence goes in first, so an early return or a short ring leaves no stale sound.
  std::fill(out, out + count, 0.0f);
  if (prepare()) return;
  const float volume = shared_->volume->load();
  const std::size_t popped = shared_->ring.pop(std::span<float>(out, count));
  // At a volume of 1 samples pass untouched and unclamped; a volume that is not a number fails
  // this test and does the same.
  if (std::fabs(volume - 1.0f) > 1.1920929e-7f) {
    for (std::size_t i = 0; i < popped; ++i) out[i] = std::clamp(out[i] * volume, -1.0f, 1.0f);
  }
  count_played(popped);
}

void OutputCallback::fill_i16(std::int16_t* out, std::size_t count) {
  std::fill(out, out + count, std::int16_t{0});
  if (prepare()) return;
  const float volume = shared_->volume->load();
  const std::size_t popped = pop_into_scratch(count);
  for (std::size_t i = 0; i < popped; ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(scratch_[i] * volume * 32767.0f, -32768.0f, 32767.0f));
}

void OutputCallback::fill_u16(std::uint16_t* out, std::size_t count) {
  // Silence is the middle of the range: a sample of 0.0 becomes 32767.5 below and is truncated to
  // the same 32767.
  std::fill(out, out + count, std::uint16_t{32767});
  if (prepare()) return;
  const float volume = shared_->volume->load();
  const std::size_t popped = pop_into_scratch(count);
  for (std::size_t i = 0; i < popped; ++i) {
    const float x = std::clamp(scratch_[i] * volume, -1.0f, 1.0f);
    out[i] = static_cast<std::uint16_t>(std::clamp((x + 1.0f) * 0.5f * 65535.0f, 0.0f, 65535.0f));
  }
}

}  // namespace nolu::player
