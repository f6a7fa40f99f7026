// One line of text laid out and rasterised with a font file (FreeType), for the text
// watermark.
//
// Layout: the font's units are scaled by font_size / units per em (font_size is the em in
// pixels, as in FreeType's pixel sizes and FFmpeg's drawtext); each character
// is looked up in the character map (glyph 0 when missing) and placed with its origin at
// (pen, ascender); the pen moves by the advance, and for an outlined glyph also by the
// kerning of it with the previous outlined glyph. Glyphs without an outline (spaces) only
// move the pen. All of it in 32-bit floats.
//
// Threads: a WatermarkFont owns its FreeType library and face; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"

namespace nolu::imaging {

// A float truncated toward zero into 0..4294967295: negative and not-a-number give 0,
// larger values the top.
std::uint32_t truncate_to_u32(float value);

struct TextExtent {
  std::uint32_t width = 0;   // the final pen position
  std::uint32_t height = 0;  // the line's ink: from the highest to the lowest pixel box of an outlined glyph
  std::int32_t top = 0;      // where the ink starts below the layout's origin
  bool operator==(const TextExtent&) const = default;
};

class WatermarkFont {
 public:
  // A TrueType or OpenType font (face 0 of a collection); anything else fails with
  // "Invalid font file". The bytes are kept for the face's life.
  static Result<WatermarkFont> parse(std::vector<std::uint8_t> bytes);

  WatermarkFont(WatermarkFont&&) noexcept;
  WatermarkFont& operator=(WatermarkFont&&) noexcept;
  ~WatermarkFont();

  TextExtent measure(std::string_view text, float font_size) const;

  // Draws `text` onto the Rgba8 `canvas` with the layout's origin at (x, y): every canvas
  // pixel under a glyph's box takes, in all four channels, c * colour + (1 - c) * old with
  // c the glyph's coverage, truncated.
  void draw(Picture& canvas, std::int32_t x, std::int32_t y, std::string_view text, float font_size,
            Rgba8 colour) const;

 private:
  struct Face;
  explicit WatermarkFont(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

}  // namespace nolu::imaging
