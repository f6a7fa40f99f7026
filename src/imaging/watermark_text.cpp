/*
 * Turns a line of UTF-8 text into pixel boxes and then into blended pixels on a picture. Parsing
 * loads the font bytes into a FreeType face and fixes the line metrics; measuring and drawing then
 * run the same layout walk with different visitors, so a measured size matches what is drawn. For
 * drawing, each glyph's box is clipped to the canvas, its outline rasterised into a coverage
 * buffer for that clip, and the coverage blended in. Both operations are const, yet each glyph
 * load overwrites the face's single glyph slot, which is why a font cannot be shared between
 * threads at once.
 */
#include "imaging/watermark_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "base/text.h"

namespace nolu::imaging {

// Outside the unnamed namespace: WatermarkFont::Face, which has linkage, holds them.
struct FreetypeLibraryCloser {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FreetypeFaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

namespace {

// OS/2 fsSelection bit 7: the typographic ascender and descender are the line metrics.
constexpr FT_UShort kUseTypoMetrics = 1u << 7;

// Casting a float outside the integer's range is undefined, so the value is clamped just inside
// 2^63 first. Clamping lets not-a-number through, hence the separate test.
std::int64_t truncate_to_i64(float value) {
  if (std::isnan(value)) return 0;
  constexpr float kLimit = 9.2e18f;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// A glyph's pixel box: the scaled outline box, widened to whole pixels.
struct PixelBox {
  float left = 0, top = 0, right = 0, bottom = 0;
  float height() const { return bottom - top; }
};

// One outlined glyph as the layout placed it.
struct PlacedGlyph {
  const FT_Outline* outline = nullptr;  // in font units; valid until the next glyph loads
  float pen_x = 0;
  PixelBox box;
};

// Code points of `text`; a byte that starts no valid sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    // A failed decode still moves on by a byte, so malformed text cannot stall the loop.
    if (!text::decode_utf8(text, pos, c)) {
      c = 0xFFFD;
      ++pos;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::uint32_t truncate_to_u32(float value) {
  // Written as a negated comparison so that not-a-number also lands here.
  if (!(value > 0.0f)) return 0;
  // As a float this limit is 2^32 itself; the next float below it, 4294967040, still fits the
  // cast.
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

struct WatermarkFont::Face {
  // FreeType reads the font from this buffer without copying it. Declared first, it is destroyed
  // last, after the face and the library.
  std::vector<std::uint8_t> bytes;
  // FT_Done_FreeType also destroys faces still open in the library, so a face closed after it
  // would be freed twice.
  std::unique_ptr<FT_LibraryRec_, FreetypeLibraryCloser> library;
  std::unique_ptr<FT_FaceRec_, FreetypeFaceCloser> face;  // after `library`: closed first
  float ascender = 0;
  float descender = 0;
  float units_per_em = 0;

  // font_size pixels to the em, as FreeType's pixel sizes and FFmpeg's drawtext take it, so
  // one text setting draws letters of one size on a picture and on a video frame.
  float scale_for(float font_size) const {
    const float s = font_size / units_per_em;
    // An em of zero units would give infinity or not-a-number; scale 0 collapses the text instead
    // of spreading such values through the layout.
    return std::isfinite(s) ? s : 0.0f;
  }

  // Calls `visit` with each outlined glyph of `text`; returns the final pen position.
  template <class Visit>
  float lay_out(std::string_view text, float font_size, Visit&& visit) const;
};

template <class Visit>
float WatermarkFont::Face::lay_out(std::string_view text, float font_size, Visit&& visit) const {
  FT_Face f = face.get();
  const float s = scale_for(font_size);
  const float baseline = ascender * s;
  float pen = 0;
  std::optional<FT_UInt> previous;
  for (char32_t c : code_points(text)) {
    const FT_UInt glyph = FT_Get_Char_Index(f, c);
    // Unscaled loading gives metrics and outline in font units, so no pixel size is ever set on
    // the face. A glyph that fails to load is skipped and adds no advance.
    if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) continue;
    const FT_GlyphSlot slot = f->glyph;
    // Taken before the pen moves, since the advance belongs to what follows this glyph.
    const float origin = pen;
    pen += static_cast<float>(slot->metrics.horiAdvance) * s;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) continue;
    if (previous) {
      FT_Vector kerning{};
      if (FT_Get_Kerning(f, glyph, *previous, FT_KERNING_UNSCALED, &kerning) == 0)
        pen += static_cast<float>(kerning.x) * s;
    }
    previous = glyph;
    FT_BBox cbox{};
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    // Font y points up and pixel y down, so yMax gives the top edge. With scale 0.0625, ascender
    // 800 (baseline 50) and origin 0, a glyph spanning x 40..500 and y -12..700 gets left 2, top
    // 6, right 32, bottom 51.
    PixelBox box{std::floor(static_cast<float>(cbox.xMin) * s + origin),
                 std::floor(-static_cast<float>(cbox.yMax) * s + baseline),
                 std::ceil(static_cast<float>(cbox.xMax) * s + origin),
                 std::ceil(-static_cast<float>(cbox.yMin) * s + baseline)};
    visit(PlacedGlyph{&slot->outline, origin, box});
  }
  return pen;
}

Result<WatermarkFont> WatermarkFont::parse(std::vector<std::uint8_t> bytes) {
  auto face = std::make_unique<Face>();
  face->bytes = std::move(bytes);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return err("Invalid font file");
  // Owned at once, so the error returns below release it.
  face->library.reset(library);
  FT_Face ft_face = nullptr;
  if (FT_New_Memory_Face(library, face->bytes.data(), static_cast<FT_Long>(face->bytes.size()), 0, &ft_face) != 0)
    return err("Invalid font file");
  face->face.reset(ft_face);
  if (!FT_IS_SFNT(ft_face) || !FT_IS_SCALABLE(ft_face)) return err("Invalid font file");
  face->units_per_em = static_cast<float>(ft_face->units_per_EM);
  face->ascender = static_cast<float>(ft_face->ascender);
  face->descender = static_cast<float>(ft_face->descender);
  // FreeType marks an absent OS/2 table with version 0xFFFF; such fonts keep the ascender set
  // above.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && (os2->fsSelection & kUseTypoMetrics)) {
    face->ascender = static_cast<float>(os2->sTypoAscender);
    face->descender = static_cast<float>(os2->sTypoDescender);
  }
  return WatermarkFont(std::move(face));
}

WatermarkFont::WatermarkFont(std::unique_ptr<Face> face) : face_(std::move(face)) {}
// Defaulted here, where Face is complete. A moved-from font holds no face and must not measure or
// draw.
WatermarkFont::WatermarkFont(WatermarkFont&&) noexcept = default;
WatermarkFont& WatermarkFont::operator=(WatermarkFont&&) noexcept = default;
WatermarkFont::~WatermarkFont() = default;

TextExtent WatermarkFont::measure(std::string_view text, float font_size) const {
  std::optional<float> top, bottom;
  const float width = face_->lay_out(text, font_size, [&](const PlacedGlyph& glyph) {
    top = std::min(top.value_or(glyph.box.top), glyph.box.top);
    bottom = std::max(bottom.value_or(glyph.box.bottom), glyph.box.bottom);
  });
  // No outlined glyph was visited, as with empty text or only spaces: the width still counts, but
  // there is no ink.
  if (!top) return {truncate_to_u32(width), 0, 0};
  return {truncate_to_u32(width), truncate_to_u32(*bottom - *top),
          static_cast<std::int32_t>(std::clamp(*top, -2147483648.0f, 2147483520.0f))};
}

namespace {

// The part of a glyph's box that lies on the canvas, in canvas pixels.
struct Clip {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// A box 10 wide at left -3 ends at 7, so the clip starts at 0 and is 7 wide. A box wholly off the
// canvas gives nothing.
std::optional<Clip> clip_to_canvas(std::int64_t left, std::int64_t top, const PixelBox& box, const Picture& canvas) {
  const std::int64_t right = left + truncate_to_i64(box.right - box.left);
  const std::int64_t bottom = top + truncate_to_i64(box.bottom - box.top);
  Clip clip{std::max<std::int64_t>(left, 0), std::max<std::int64_t>(top, 0), 0, 0};
  clip.width = std::min<std::int64_t>(right, canvas.width) - clip.x;
  clip.height = std::min<std::int64_t>(bottom, canvas.height) - clip.y;
  if (clip.width <= 0 || clip.height <= 0) return std::nullopt;
  return clip;
}

// Coverage (0..255) of the outline over the clip. `to_box` maps font units to the glyph
// box's own pixel grid (y down); the box corner sits at canvas (left, top).
std::vector<unsigned char> rasterise(FT_Library library, const FT_Outline& outline, float s, float shift_x,
                                     float shift_y, std::int64_t left, std::int64_t top, const Clip& clip) {
  // Starts at zero because the rasteriser writes only where the outline covers.
  std::vector<unsigned char> coverage(static_cast<std::size_t>(clip.width * clip.height), 0);
  std::vector<FT_Vector> points(static_cast<std::size_t>(outline.n_points));
  // Negative when the box is cut at the left: the hidden part then falls at negative x, outside
  // the bitmap.
  const float dx = shift_x + static_cast<float>(left - clip.x);
  const float dy = shift_y + static_cast<float>(top - clip.y);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float x = static_cast<float>(outline.points[i].x) * s + dx;
    const float y = -static_cast<float>(outline.points[i].y) * s + dy;  // down from the clip's top
    points[i].x = static_cast<FT_Pos>(std::lround(x * 64.0f));
    // FreeType takes 26.6 fixed point with y up, and a positive pitch puts the top row first. In a
    // clip 20 high, a point 5 below the top becomes (20 - 5) * 64 = 960.
    points[i].y = static_cast<FT_Pos>(std::lround((static_cast<float>(clip.height) - y) * 64.0f));
  }
  // A shallow copy sharing contours and tags with the glyph slot; only the points are replaced,
  // leaving the slot's outline unchanged.
  FT_Outline placed = outline;
  placed.points = points.data();
  FT_Bitmap target{};
  target.rows = static_cast<unsigned>(clip.height);
  target.width = static_cast<unsigned>(clip.width);
  target.pitch = static_cast<int>(clip.width);
  target.buffer = coverage.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Get_Bitmap(library, &placed, &target);
  return coverage;
}

// Alpha is mixed like the colours and does not weight them, so full coverage replaces the pixel,
// alpha included. Coverage 128 of paint 200 over 0 gives 100.39, stored as 100.
void blend_coverage(Picture& canvas, const Clip& clip, const std::vector<unsigned char>& coverage, Rgba8 colour) {
  const float paint[4] = {static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b),
                          static_cast<float>(colour.a)};
  for (std::int64_t row = 0; row < clip.height; ++row) {
    std::uint8_t* px = canvas.row(static_cast<std::uint32_t>(clip.y + row)) + clip.x * 4;
    const unsigned char* cov = coverage.data() + row * clip.width;
    for (std::int64_t col = 0; col < clip.width; ++col, px += 4) {
      const float c = static_cast<float>(cov[col]) / 255.0f;
      for (int ch = 0; ch < 4; ++ch) {
        const float mixed = static_cast<float>(px[ch]) * (1.0f - c) + paint[ch] * c;
        px[ch] = static_cast<std::uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace

void WatermarkFont::draw(Picture& canvas, std::int32_t x, std::int32_t y, std::string_view text, float font_size,
                         Rgba8 colour) const {
  const float s = face_->scale_for(font_size);
  // Must equal the layout's own baseline, because the vertical shift below is measured from it to
  // the box top.
  const float baseline = face_->ascender * s;
  face_->lay_out(text, font_size, [&](const PlacedGlyph& glyph) {
    const std::int64_t left = x + truncate_to_i64(std::round(glyph.box.left));
    const std::int64_t top = y + truncate_to_i64(std::round(glyph.box.top));
    const auto clip = clip_to_canvas(left, top, glyph.box, canvas);
    if (!clip) return;
    // The shifts keep the fraction lost when the box was widened to whole pixels. With the pen at
    // 12.25 and an outline starting 2.5 right of it, the box starts at 14, the shift is -1.75 and
    // the outline begins 0.75 into the box.
    auto coverage = rasterise(face_->library.get(), *glyph.outline, s, glyph.pen_x - glyph.box.left,
                              baseline - glyph.box.top, left, top, *clip);
    blend_coverage(canvas, *clip, coverage, colour);
  });
}

}  // namespace nolu::imaging
