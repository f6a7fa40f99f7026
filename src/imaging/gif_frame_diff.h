// Which part of an animation frame a GIF has to store.
//
// A GIF frame after the first is laid over what the viewer already shows ("do not
// dispose"), so a frame only needs the rectangle that changed, and inside it the pixels
// that still look the same can be the transparent entry: long transparent runs cost the
// LZW coder almost nothing. The planner keeps, per pixel, the source colour that was last
// painted there, and compares each new frame against that (not against the previous frame,
// so slow drifts below the tolerance cannot pile up unseen).
//
// Threads: one planner per writer; plain values otherwise.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "imaging/picture.h"

namespace nolu::imaging {

// The part of a frame to write: an Rgba8 patch at (left, top) of the screen whose pixels
// are either opaque colours to paint or (0, 0, 0, 0) for "leave what is shown".
struct GifFramePatch {
  Picture patch;
  std::uint32_t left = 0, top = 0;
};

class GifFrameDiff {
 public:
  // tolerance: the largest per-channel difference still drawn as "unchanged".
  explicit GifFrameDiff(int tolerance) : tolerance_(tolerance) {}

  // The patch of `frame` (Rgba8 at the screen size, alpha already 0 or 255) against what is
  // shown now; remembers what the viewer shows after it. Sets `needs_clear` (and changes
  // nothing) when a pixel shown now must become transparent, which painting over cannot do.
  Result<GifFramePatch> plan(const Picture& frame, bool& needs_clear);

  // The viewer's screen was cleared (the frame before was disposed to the background).
  void clear();

 private:
  int tolerance_;
  Picture shown_;  // the source colours last painted; empty before the first frame
};

// The whole frame as one patch (every pixel painted or transparent), for a frame that is
// disposed to the background afterwards.
GifFramePatch whole_frame_patch(const Picture& frame);

// Quantiser tolerance for a GIF quality (1..100): lossless at 100, a few levels below it.
int gif_diff_tolerance(int quality);

}  // namespace nolu::imaging
