#include "imaging/watermark.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/log.h"
#include "base/log_escape.h"
#include "base/text.h"
#include "imaging/decode.h"
#include "imaging/log_targets.h"
#include "imaging/picture_ops.h"
#include "imaging/resize.h"
#include "imaging/watermark_text.h"
#include "job/watermark_offsets.h"
#include "job/watermark_size.h"

namespace nolu::imaging {

namespace {

constexpr std::string_view kNoUsableFont =
    "No usable font found. Please set watermark.text.font_path or ensure system fonts are available.";
constexpr std::string_view kOpenImageFailed = "Failed to open watermark image: ";

// Turns below this (in degrees) are no turn at all.
constexpr float kLeastRotation = 1.1920929e-7f;
constexpr float kRadiansPerDegree = 0.017453292f;

// A signed 32-bit decimal with an optional "+" or "-" and nothing else.
std::optional<std::int32_t> parse_i32(std::string_view value) {
  if (value.starts_with('+')) {
    value.remove_prefix(1);
    if (value.starts_with('-')) return std::nullopt;  // one sign at most
  }
  if (value.empty() || value.starts_with('+')) return std::nullopt;
  std::int32_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

// An unsigned 32-bit hexadecimal number with an optional "+".
std::optional<std::uint32_t> parse_hex_u32(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.starts_with('+')) return std::nullopt;
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out, 16);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

// The lower case of `name` as far as a comparison with ASCII names can tell: ASCII letters
// and the Kelvin sign (U+212A, whose lower case is "k") are lowered; every other character
// stays non-ASCII in lower case too, so it is kept as it is.
std::string lower_for_name_match(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    char32_t c = 0;
    if (!text::decode_utf8(name, pos, c)) {
      out += name[start];
      pos = start + 1;
    } else if (c == 0x212A) {
      out += 'k';
    } else if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      out.append(name.substr(start, pos - start));
    }
  }
  return out;
}

// `value` as a debug form prints an optional text: None, or Some("…") with backslashes,
// quotes and control characters escaped.
std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  return out + "\")";
}

// x/y, anchor and offsets, which both kinds of part carry.
template <class Part>
std::pair<std::int32_t, std::int32_t> mark_position(const Part& part, const Picture& picture, const Picture& mark) {
  if (part.anchor)
    return resolve_anchored_position(*part.anchor, part.offset_x, part.offset_y, part.offset_unit, picture.width,
                                     picture.height, mark.width, mark.height);
  return {resolve_watermark_position(part.x, picture.width, mark.width),
          resolve_watermark_position(part.y, picture.height, mark.height)};
}

template <class Part>
void lay_mark(const Part& part, Picture& picture, const Picture& mark) {
  const auto [x, y] = mark_position(part, picture, mark);
  overlay(picture, mark, x, y);
}

bool turns(const std::optional<float>& rotation) { return rotation && std::fabs(*rotation) > kLeastRotation; }

// Turned into a canvas that holds the whole turned mark, as the video road's rotw/roth do.
Picture turned(const Picture& mark, float degrees) { return rotate_to_fit(mark, degrees * kRadiansPerDegree); }

// The mark resized by `scale` (sides truncated); a zero side gives an empty picture.
Result<Picture> scaled_mark(Picture mark, float scale) {
  if (!(std::fabs(scale - 1.0f) > 0.001f)) return mark;
  const std::uint32_t width = truncate_to_u32(static_cast<float>(mark.width) * scale);
  const std::uint32_t height = truncate_to_u32(static_cast<float>(mark.height) * scale);
  if (width == 0 || height == 0) return Picture{width, height, ColorType::Rgba8, {}};
  if (mark.width == 0 || mark.height == 0) return make_picture(width, height, ColorType::Rgba8);
  return resize_picture(mark, width, height, ResizeFilter::Lanczos3);
}

void fade(Picture& mark, float opacity) {
  if (!(opacity < 1.0f)) return;
  for (std::size_t i = 3; i < mark.bytes.size(); i += 4) {
    const float a = static_cast<float>(mark.bytes[i]) * opacity;
    mark.bytes[i] = a > 0.0f ? static_cast<std::uint8_t>(std::min(a, 255.0f)) : 0;
  }
}

// The mark at the size the video road gives it on a frame as wide as `picture`: a share
// of the picture's width (height by the mark's aspect), a factor on its own size, or as it is.
Result<Picture> sized_mark(Picture mark, const ipc::ImageWatermark& image, const Picture& picture) {
  const job::MarkSizing sizing = job::image_mark_sizing(image.size_mode, image.size_value, image.scale, picture.width);
  if (sizing.factor) return scaled_mark(std::move(mark), *sizing.factor);
  if (!sizing.width || *sizing.width == mark.width) return mark;
  const std::uint32_t height = job::height_for_width(mark.width, mark.height, *sizing.width);
  if (mark.width == 0 || mark.height == 0) return make_picture(*sizing.width, height, ColorType::Rgba8);
  return resize_picture(mark, *sizing.width, height, ResizeFilter::Lanczos3);
}

Status draw_image_part(const ipc::ImageWatermark& image, Picture& picture) {
  auto decoded = decode_file_by_extension(image.path);
  if (!decoded.ok()) return err(std::string(kOpenImageFailed) + decoded.error());
  NOLU_ASSIGN_OR_RETURN(Picture mark, sized_mark(convert_picture(*decoded, ColorType::Rgba8), image, picture));
  if (mark.width == 0 || mark.height == 0) return {};
  fade(mark, image.opacity);
  if (turns(image.rotation)) mark = turned(mark, *image.rotation);
  lay_mark(image, picture, mark);
  return {};
}

// The user's font file when it reads, else the first fallback that reads.
Result<std::vector<std::uint8_t>> font_bytes(const ipc::TextWatermark& text, const FontCandidates& fallback_fonts) {
  if (text.font_path) {
    const std::string trimmed(text::trim(*text.font_path));
    if (!trimmed.empty()) {
      auto bytes = read_file_bytes(trimmed);
      if (bytes.ok()) return bytes;
      log::warn(kWatermarkLogTarget, "image text watermark custom font read failed: user_font_path='{}' error={}",
                log::escaped(trimmed), log::escaped(bytes.error()));
    }
  }
  log::warn(kWatermarkLogTarget, "image text watermark fallback start: user_font_path={}",
            debug_form(text.font_path));  // the debug form is escaped already
  const std::vector<std::string> candidates = fallback_fonts ? fallback_fonts() : std::vector<std::string>{};
  for (const std::string& path : candidates) {
    auto bytes = read_file_bytes(path);
    if (!bytes.ok()) continue;
    log::warn(kWatermarkLogTarget, "image text watermark fallback font used: {}", path);
    return bytes;
  }
  return err(std::string(kNoUsableFont));
}

std::uint8_t text_alpha(float opacity) {
  const float a = opacity * 255.0f;
  return a > 0.0f ? static_cast<std::uint8_t>(std::min(a, 255.0f)) : 0;
}

Status draw_text_part(const ipc::TextWatermark& text, Picture& picture, const FontCandidates& fallback_fonts) {
  NOLU_ASSIGN_OR_RETURN(auto bytes, font_bytes(text, fallback_fonts));
  NOLU_ASSIGN_OR_RETURN(auto font, WatermarkFont::parse(std::move(bytes)));
  NOLU_ASSIGN_OR_RETURN(Picture canvas, text_watermark_canvas(text, font));
  if (turns(text.rotation)) canvas = turned(canvas, *text.rotation);
  lay_mark(text, picture, canvas);
  return {};
}

}  // namespace

Status apply_image_watermark(const ipc::WatermarkConfig& config, Picture& rgba) {
  return apply_image_watermark(config, rgba, [] { return system_font_candidates(); });
}

Status apply_image_watermark(const ipc::WatermarkConfig& config, Picture& rgba, const FontCandidates& fallback_fonts) {
  if (config.image) NOLU_TRY(draw_image_part(*config.image, rgba));
  if (config.text) NOLU_TRY(draw_text_part(*config.text, rgba, fallback_fonts));
  return {};
}

std::int32_t resolve_watermark_position(std::string_view value, std::uint32_t total, std::uint32_t size) {
  if (value == "center") return static_cast<std::int32_t>(total - size) / 2;
  return parse_i32(value).value_or(0);
}

Result<Picture> text_watermark_canvas(const ipc::TextWatermark& text, const WatermarkFont& font) {
  const TextColour colour = watermark_text_colour(text.color);
  const TextExtent extent = font.measure(text.content, text.font_size);
  // The canvas is the line's box as drawtext measures it (advances wide, ink high), so an
  // anchored offset counts from the picture's edge to the letters, as on a video frame.
  NOLU_ASSIGN_OR_RETURN(Picture canvas, make_picture(std::max<std::uint32_t>(extent.width, 1),
                                                     std::max<std::uint32_t>(extent.height, 1), ColorType::Rgba8));
  font.draw(canvas, 0, -extent.top, text.content, text.font_size,
            {colour.r, colour.g, colour.b, text_alpha(text.opacity)});
  return canvas;
}

namespace {

// One axis of an anchored mark; unsigned arithmetic, so sums wrap as 32-bit integers do.
std::int32_t anchored_axis(std::string_view anchor, char near, char far, std::int32_t offset, std::uint32_t base,
                           std::uint32_t mark) {
  const auto shift = static_cast<std::uint32_t>(offset);
  if (anchor.find(near) != std::string_view::npos) return offset;
  if (anchor.find(far) != std::string_view::npos) return static_cast<std::int32_t>(base - (mark + shift));
  const std::int32_t centred = static_cast<std::int32_t>(base - mark) / 2;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(centred) + shift);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> resolve_anchored_position(std::string_view anchor, std::optional<float> offset_x,
                                                                std::optional<float> offset_y,
                                                                const std::optional<std::string>& offset_unit,
                                                                std::uint32_t base_width, std::uint32_t base_height,
                                                                std::uint32_t mark_width, std::uint32_t mark_height) {
  const auto [dx, dy] = job::anchored_offsets(offset_x, offset_y, offset_unit, base_width, base_height);
  return {anchored_axis(anchor, 'l', 'r', dx, base_width, mark_width),
          anchored_axis(anchor, 't', 'b', dy, base_height, mark_height)};
}

TextColour watermark_text_colour(std::string_view colour) {
  if (colour.starts_with('#')) {
    const std::size_t digits = colour.find_first_not_of('#');
    if (auto value = parse_hex_u32(digits == std::string_view::npos ? std::string_view{} : colour.substr(digits)))
      return {static_cast<std::uint8_t>(*value >> 16), static_cast<std::uint8_t>(*value >> 8),
              static_cast<std::uint8_t>(*value)};
  }
  const std::string name = lower_for_name_match(colour);
  if (name == "red") return {255, 0, 0};
  if (name == "black") return {0, 0, 0};
  return {};
}

}  // namespace nolu::imaging
