/*
 * Turns the optional noise-reduction settings into one FFmpeg audio filter string. Each number
 * goes through setting before it is printed, so a value outside its range is moved to the nearest
 * bound instead of failing the task. Stages are appended in a fixed order, which is also the order
 * the sound passes through them.
 */
#include "transcode/denoise_filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace nolu::transcode {
namespace {

struct Range {
  float low;
  float high;
};

// The value or its default, limited to the range; all in 32-bit floats.
float setting(const std::optional<float>& value, float fallback, Range range) {
  return std::clamp(value.value_or(fallback), range.low, range.high);
}

// Whole hertz, halves away from zero.
long whole(float value) { return std::lround(value); }

bool stage_on(const std::optional<bool>& flag) { return flag.value_or(true); }

}  // namespace

std::string build_denoise_filter_chain(const std::optional<ipc::DenoiseFilterConfig>& config) {
  const ipc::DenoiseFilterConfig c = config.value_or(ipc::DenoiseFilterConfig{});
  std::vector<std::string> stages;
  if (stage_on(c.remove_low))
    stages.push_back(fmt::format("highpass=f={}", whole(setting(c.low_cutoff_hz, 120.0f, {20.0f, 500.0f}))));
  // A requested cutoff of 30000 is limited to 20000 and printed as "lowpass=f=20000".
  if (stage_on(c.remove_high))
    stages.push_back(fmt::format("lowpass=f={}", whole(setting(c.high_cutoff_hz, 8000.0f, {1000.0f, 20000.0f}))));
  if (stage_on(c.fft_denoise)) {
    const float nr = setting(c.fft_nr, 12.0f, {1.0f, 30.0f});
    const float nf = setting(c.fft_nf, -25.0f, {-80.0f, -20.0f});
    stages.push_back(fmt::format("afftdn=nr={:.2f}:nf={:.2f}:tn=1", nr, nf));
  }
  if (stage_on(c.noise_gate)) {
    // Printed with four decimals because the lowest threshold, 0.0001, would become 0.00 with the
    // two used for the ratio.
    const float threshold = setting(c.gate_threshold, 0.015f, {0.0001f, 1.0f});
    const float ratio = setting(c.gate_ratio, 2.5f, {1.0f, 20.0f});
    const float attack = setting(c.gate_attack_ms, 20.0f, {1.0f, 1000.0f});
    const float release = setting(c.gate_release_ms, 250.0f, {1.0f, 5000.0f});
    stages.push_back(fmt::format("agate=threshold={:.4f}:ratio={:.2f}:attack={:.1f}:release={:.1f}", threshold, ratio,
                                 attack, release));
  }
  // The anull filter hands the sound on unchanged, so the result is a valid chain even with all
  // four stages off.
  if (stages.empty()) return "anull";
  return fmt::format("{}", fmt::join(stages, ","));
}

}  // namespace nolu::transcode
