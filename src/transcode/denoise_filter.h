// The noise-reduction filter chain: high-pass, low-pass, FFT denoising and a noise gate.
#pragma once

#include <optional>
#include <string>

#include "ipc/task_records.h"

namespace nolu::transcode {

// Each stage is on unless its flag is false; absent numbers take their defaults and
// every number is limited to its range (the FFT noise floor to -80..-20 dB, all FFmpeg
// accepts). Stages are joined with ","; with none on the chain is "anull". For example
// the defaults give "highpass=f=120,lowpass=f=8000,afftdn=nr=12.00:nf=-25.00:tn=1,
// agate=threshold=0.0150:ratio=2.50:attack=20.0:release=250.0" (one line). Pure.
std::string build_denoise_filter_chain(const std::optional<ipc::DenoiseFilterConfig>& config);

}  // namespace nolu::transcode
