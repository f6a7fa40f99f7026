/*
 * Checks the exact FFmpeg filter string that build_denoise_filter_chain returns for a table of
 * configs. Each ChainCase pairs an optional config with its expected text, and one parameterized
 * test compares the two, so a change in filter order, limits or number format fails a case. Small
 * helpers build the configs, mostly with a single filter switched on so that one setting can be
 * checked alone.
 */
#include <gtest/gtest.h>

#include "transcode/denoise_filter.h"

namespace nolu::transcode {
namespace {

// Sets just the four switches and leaves the numbers at their defaults, which is why
// high_pass_alone expects the same 120 as the defaults case.
ipc::DenoiseFilterConfig only(bool low, bool high, bool fft, bool gate) {
  ipc::DenoiseFilterConfig c;
  c.remove_low = low;
  c.remove_high = high;
  c.fft_denoise = fft;
  c.noise_gate = gate;
  return c;
}

// An empty optional stays empty in the config, and the builder then uses its default:
// noise_floor_ceiling passes no nr and expects 12.00. Values out of range are clamped, so
// fft_limits turns 40 into 30.00 and -100 into -80.00.
ipc::DenoiseFilterConfig fft_only(std::optional<float> nr, std::optional<float> nf) {
  ipc::DenoiseFilterConfig c = only(false, false, true, false);
  c.fft_nr = nr;
  c.fft_nf = nf;
  return c;
}

// The name becomes the suffix of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ChainCase {
  const char* name;
  std::optional<ipc::DenoiseFilterConfig> config;
  std::string chain;
};

class DenoiseChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DenoiseChain, Builds) { EXPECT_EQ(build_denoise_filter_chain(GetParam().config), GetParam().chain); }

// Takes a plain function pointer, so the lambdas passed in can't capture anything. The edits start
// from a default config, which has all four filters on; a case that wants one filter must switch
// the others off.
ipc::DenoiseFilterConfig with(void (*set)(ipc::DenoiseFilterConfig&)) {
  ipc::DenoiseFilterConfig c;
  set(c);
  return c;
}

// No config at all gives the full default chain, while a config with everything off gives anull,
// FFmpeg's pass-through audio filter, rather than an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DenoiseChain,
    ::testing::Values(ChainCase{"defaults", std::nullopt,
                                "highpass=f=120,lowpass=f=8000,afftdn=nr=12.00:nf=-25.00:tn=1,"
                                "agate=threshold=0.0150:ratio=2.50:attack=20.0:release=250.0"},
                      ChainCase{"all_off", only(false, false, false, false), "anull"},
                      ChainCase{"high_pass_alone", only(true, false, false, false), "highpass=f=120"},
                      ChainCase{"low_cutoff_floor", with([](auto& c) {
                                  // The low cutoff is held between 20 and 500, so 10 is raised to
                                  // 20 here and 1000 drops to 500 in the next case.
                                  c.low_cutoff_hz = 10;
                                  c.remove_high = c.fft_denoise = c.noise_gate = false;
                                }),
                                "highpass=f=20"},
                      ChainCase{"low_cutoff_ceiling", with([](auto& c) {
                                  c.low_cutoff_hz = 1000;
                                  c.remove_high = c.fft_denoise = c.noise_gate = false;
                                }),
                                "highpass=f=500"},
                      ChainCase{"low_cutoff_half_rounds_up", with([](auto& c) {
                                  // 120.5 is exact in a float, so this is a true tie. It pins
                                  // rounding up to 121, where rounding half to even would give
                                  // 120.
                                  c.low_cutoff_hz = 120.5f;
                                  c.remove_high = c.fft_denoise = c.noise_gate = false;
                                }),
                                "highpass=f=121"},
                      ChainCase{"high_cutoff_limits", with([](auto& c) {
                                  // The high cutoff has its own range, 1000 to 20000: 25000 comes
                                  // down to the top, and 500 in the next case goes up to the
                                  // bottom.
                                  c.high_cutoff_hz = 25000;
                                  c.remove_low = c.fft_denoise = c.noise_gate = false;
                                }),
                                "lowpass=f=20000"},
                      ChainCase{"high_cutoff_floor", with([](auto& c) {
                                  c.high_cutoff_hz = 500;
                                  c.remove_low = c.fft_denoise = c.noise_gate = false;
                                }),
                                "lowpass=f=1000"},
                      ChainCase{"fft_limits", fft_only(40.0f, -100.0f), "afftdn=nr=30.00:nf=-80.00:tn=1"},
                      // FFmpeg refuses a noise floor above -20 dB; such a setting must not fail the job.
                      ChainCase{"noise_floor_ceiling", fft_only(std::nullopt, 0.0f), "afftdn=nr=12.00:nf=-20.00:tn=1"},
                      ChainCase{"noise_floor_kept", fft_only(std::nullopt, -21.5f), "afftdn=nr=12.00:nf=-21.50:tn=1"},
                      ChainCase{"gate_limits", with([](auto& c) {
                                  c.remove_low = c.remove_high = c.fft_denoise = false;
                                  // Four limits in one case: ratio 0.5 rises to 1, release 10000
                                  // drops to 5000, threshold 2 drops to 1 and attack 0 rises to 1.
                                  c.gate_ratio = 0.5f;
                                  c.gate_release_ms = 10000;
                                  c.gate_threshold = 2;
                                  c.gate_attack_ms = 0;
                                }),
                                "agate=threshold=1.0000:ratio=1.00:attack=1.0:release=5000.0"},
                      ChainCase{"numbers_without_flags", with([](auto& c) {
                                  // No switch is touched, so all four filters stay on, and each
                                  // number lies within its limits and must reach the chain
                                  // unchanged.
                                  c.low_cutoff_hz = 80;
                                  c.high_cutoff_hz = 12000;
                                  c.fft_nr = 6;
                                  c.fft_nf = -40;
                                  c.gate_threshold = 0.02f;
                                  c.gate_ratio = 4;
                                  c.gate_attack_ms = 10;
                                  c.gate_release_ms = 100;
                                }),
                                "highpass=f=80,lowpass=f=12000,afftdn=nr=6.00:nf=-40.00:tn=1,"
                                "agate=threshold=0.0200:ratio=4.00:attack=10.0:release=100.0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nolu::transcode
