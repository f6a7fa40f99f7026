// Level adjustments of the audio compression job: a gain, and leaving out frames that
// stay below a silence threshold.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

namespace nolu::transcode {

struct AudioLevelAdjustments {
  bool remove_silence = false;
  float silence_threshold = -50.0f;  // dB
  float volume_gain = 0.0f;          // dB
};

// Scales the frame's samples in place by 10^(gain/20) and tells whether the frame is
// kept: not when `remove_silence` is set and the scaled peak stays below 10^(threshold/20).
// Both factors are computed in 32-bit floats, and the samples are scaled as floats
// whatever the frame's sample format (float frames in place; others converted there and
// back, clamped to the format's range). A gain of 0 dB leaves every sample untouched.
bool apply_volume_and_silence(AVFrame* frame, float gain_db, bool remove_silence, float threshold_db);

}  // namespace nolu::transcode
