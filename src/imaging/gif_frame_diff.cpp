/*
 * Finds the smallest rectangle of a frame that has to be stored, by comparing it with a remembered
 * screen. plan goes over the pixels twice: the first pass only measures what changed, the second
 * copies those pixels into the patch and the remembered screen together. Frames must therefore be
 * planned in the order they are shown, with clear called whenever the screen is wiped.
 */
#include "imaging/gif_frame_diff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace nolu::imaging {

namespace {

// Two transparent pixels match whatever their colour bytes hold; transparent against opaque is a
// change even at equal colours.
bool looks_unchanged(const std::uint8_t* now, const std::uint8_t* shown, int tolerance) {
  if (now[3] == 0) return shown[3] == 0;
  if (shown[3] == 0) return false;
  for (int c = 0; c < 3; ++c)
    if (std::abs(int{now[c]} - int{shown[c]}) > tolerance) return false;
  return true;
}

struct Bounds {
  std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;  // right/bottom exclusive
  bool empty() const { return left == UINT32_MAX; }
  void add(std::uint32_t x, std::uint32_t y) {
    left = std::min(left, x), top = std::min(top, y);
    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
  }
};

}  // namespace

Result<GifFramePatch> GifFrameDiff::plan(const Picture& frame, bool& needs_clear) {
  needs_clear = false;
  if (shown_.bytes.empty() || shown_.width != frame.width || shown_.height != frame.height) {
    NOLU_ASSIGN_OR_RETURN(shown_, make_picture(frame.width, frame.height, ColorType::Rgba8));
  }
  Bounds changed;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* now = frame.row(y);
    const std::uint8_t* shown = shown_.row(y);
    for (std::uint32_t x = 0; x < frame.width; ++x, now += 4, shown += 4) {
      if (looks_unchanged(now, shown, tolerance_)) continue;
      if (now[3] == 0) {
        // No pixel of shown_ has been painted yet, so the same frame can be planned again after
        // clear, when no shown pixel is opaque.
        needs_clear = true;
        return GifFramePatch{};
      }
      changed.add(x, y);
    }
  }
  // A GIF frame has at least one pixel: an unchanged frame is one transparent pixel.
  if (changed.empty()) changed = {0, 0, 1, 1};
  const std::uint32_t width = changed.right - changed.left, height = changed.bottom - changed.top;
  NOLU_ASSIGN_OR_RETURN(auto patch, make_picture(width, height, ColorType::Rgba8));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* now = frame.row(changed.top + y) + std::size_t{changed.left} * 4;
    std::uint8_t* shown = shown_.row(changed.top + y) + std::size_t{changed.left} * 4;
    std::uint8_t* out = patch.row(y);
    for (std::uint32_t x = 0; x < width; ++x, now += 4, shown += 4, out += 4) {
      if (looks_unchanged(now, shown, tolerance_)) continue;  // stays (0, 0, 0, 0)
      std::memcpy(out, now, 4);
      // Skipped pixels keep their old entry: with tolerance 4, a shown 100 survives a 103, so a
      // following 106 differs by 6 and is painted.
      std::memcpy(shown, now, 4);
    }
  }
  return GifFramePatch{std::move(patch), changed.left, changed.top};
}

void GifFrameDiff::clear() { std::fill(shown_.bytes.begin(), shown_.bytes.end(), std::uint8_t{0}); }

GifFramePatch whole_frame_patch(const Picture& frame) { return GifFramePatch{frame, 0, 0}; }

int gif_diff_tolerance(int quality) {
  if (quality >= 100) return 0;
  // Quality 80 gives 2 + 20 / 10 = 4, 99 gives 2 and 1 gives 11.
  return 2 + (100 - std::clamp(quality, 1, 100)) / 10;
}

}  // namespace nolu::imaging
