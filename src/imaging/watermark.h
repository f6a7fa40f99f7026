// The user's watermark drawn onto a picture in memory: an image part (a picture file,
// scaled, faded, turned and laid over) and a text part (one line drawn with a font file onto
// a transparent canvas, turned and laid over), image part first.
//
// Nothing is kept between calls: the watermark picture, the font file and the list of
// fallback fonts are read again on every call, so a job that marks many frames reads them
// once per frame. Pure apart from file reads and warning lines under kWatermarkLogTarget;
// any number of calls may run at once, each on its own picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"
#include "ipc/task_records.h"

namespace nolu::imaging {

// The fallback font files, in the order they are tried; read when a text part needs them.
using FontCandidates = std::function<std::vector<std::string>()>;

// Draws `config` onto the Rgba8 `rgba` in place: the image part, then the text part. An
// image part with `size_mode` and `size_value` is sized as on a video frame of the picture's
// width (job/watermark_size.h); without them, by `scale` on its own size. The
// first failure ends the call ("Failed to open watermark image: …", "No usable font
// found. …", "Invalid font file"); an image part already drawn stays. The first form takes
// its fallback fonts from system_font_candidates.
Status apply_image_watermark(const ipc::WatermarkConfig& config, Picture& rgba);
Status apply_image_watermark(const ipc::WatermarkConfig& config, Picture& rgba, const FontCandidates& fallback_fonts);

// The coordinate for an `x` or `y` text without an anchor: exactly "center" centres
// ((total - size) / 2, truncated toward zero); otherwise a signed 32-bit decimal with an
// optional sign, anything else (fractions, expressions, overflow) giving 0.
std::int32_t resolve_watermark_position(std::string_view value, std::uint32_t total, std::uint32_t size);

// The top-left corner of an anchored mark. The anchor's letters are case-sensitive and read
// "l" before "r", "t" before "b"; an axis with neither is centred. Offsets as
// job::anchored_offsets gives them; sums wrap like 32-bit integers.
std::pair<std::int32_t, std::int32_t> resolve_anchored_position(std::string_view anchor, std::optional<float> offset_x,
                                                                std::optional<float> offset_y,
                                                                const std::optional<std::string>& offset_unit,
                                                                std::uint32_t base_width, std::uint32_t base_height,
                                                                std::uint32_t mark_width, std::uint32_t mark_height);

// The text colour: "#" (any number of them) and a 32-bit hexadecimal number whose low 24
// bits are red, green, blue; else the lower-cased name "red" or "black"; else white.
struct TextColour {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const TextColour&) const = default;
};
TextColour watermark_text_colour(std::string_view colour);

// The fallback fonts: the packaged Chinese face under the program's resource folder, then
// what fontconfig picks for Simplified Chinese and for plain sans-serif text, then the
// Debian files of Noto Sans CJK and DejaVu Sans; no path twice.
std::vector<std::string> system_font_candidates();
std::vector<std::string> system_font_candidates(const std::optional<std::filesystem::path>& resource_dir);

// The text part before it is turned and placed: a transparent Rgba8 canvas of
// (2P + text width) x (2P + text height), P = round(max(font_size, 8)), with the text drawn
// at (P, P) in the colour and an alpha of opacity * 255.
class WatermarkFont;
Result<Picture> text_watermark_canvas(const ipc::TextWatermark& text, const WatermarkFont& font);

// Where the packaged face lies under a resource folder.
std::filesystem::path packaged_font_path(const std::filesystem::path& resource_dir);

}  // namespace nolu::imaging
