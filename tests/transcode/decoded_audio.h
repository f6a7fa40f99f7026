// Decoding a whole audio file for the transcode tests: what a listener would get.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nolu::transcode::testing {

struct DecodedAudio {
  bool ok = false;
  std::string codec;  // decoder name of the best audio stream
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved, as floats
  double seconds() const;      // samples per channel ÷ rate
  float peak() const;
  // Root mean square over [from, to) seconds, all channels.
  double rms(double from, double to) const;
};

// The best audio stream decoded to the end (the decoder's own skipping of priming and
// padding applied).
DecodedAudio decode_audio(const std::filesystem::path& path);

}  // namespace nolu::transcode::testing
