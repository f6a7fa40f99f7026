/*
 * Builds the text of an FFmpeg filter graph that lays image and text marks on a video, and reckons
 * the memory an image mark takes. One chain, one current label and one counter pass through the
 * parts: a part reads the pad that label names, writes a new pad and makes that the label, so
 * later parts lie over earlier ones. An image is checked before its movie segment is written.
 * video_watermark_filter wraps that check to keep the measured mark, which it needs for the memory
 * request that follows.
 */
#include "transcode/video/video_watermark_filter.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "base/held_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "job/watermark_offsets.h"
#include "job/watermark_size.h"
#include "media/decode/video_decoding.h"
#include "media/files/media_io.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {
namespace {

// In degrees: a turn no larger than this counts as none, and so does a NaN, since the comparison
// fails. The filter steps and the byte count use the same test and must keep agreeing.
constexpr float kRotationEpsilon = 1.1920929e-7f;

// The shortest decimal that reads back as the same float, never with an exponent.
std::string float_text(float value) {
  // Without an exponent the largest float takes 39 digits and the tiniest fractions about 50
  // characters, so 64 are enough.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_allowed_name(std::string_view name) {
  // Case matters: in overlay, W is the frame's width and w the mark's.
  static constexpr std::string_view kNames[] = {"W",         "H",         "w",      "h",      "main_w", "main_h",
                                                "overlay_w", "overlay_h", "text_w", "text_h", "tw",     "th"};
  for (std::string_view allowed : kNames)
    if (name == allowed) return true;
  return false;
}

// Arithmetic over numbers and the size names only: no function, no variable the
// filters would evaluate differently, nothing that a parser could take as syntax.
bool is_position_expression(std::string_view text) {
  // Checks characters and names, not grammar. "W-w-10" passes; "sin(W)" stops at sin, and "1e3"
  // stops at e, which is read as a name.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      // The whole run is taken as one name, so "w2" is refused instead of passing as w followed by
      // 2.
      std::size_t end = i;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      if (!is_allowed_name(text.substr(i, end - i))) return false;
      i = end;
      continue;
    }
    if (!((c >= '0' && c <= '9') || std::string_view(" .+-*/(),").find(c) != std::string_view::npos)) return false;
    ++i;
  }
  return true;
}

// An expression made of safe characters only needs quoting when it holds a separator of
// the graph (",") or blanks.
std::string expression_value(std::string_view text) {
  // "W-w-10" goes into the chain bare, while "W - w" is quoted for its blanks.
  return text.find_first_of(", ") == std::string_view::npos ? std::string(text) : quote_filter_value(text);
}

Result<std::string> user_position(std::string_view text) {
  if (!is_position_expression(text)) return err("Invalid watermark position: " + std::string(text));
  return expression_value(text);
}

// The beginnings of an axis expression, each ending in the operator that the offset's number
// completes. overlay and drawtext name the frame and the mark differently, hence one pair for each
// filter and axis.
struct PositionNames {
  const char* right;   // the offset is subtracted from this for a right anchor
  const char* middle;  // the offset is added to this otherwise
};
constexpr PositionNames kOverlayX{"main_w-overlay_w-", "(main_w-overlay_w)/2+"};
constexpr PositionNames kOverlayY{"main_h-overlay_h-", "(main_h-overlay_h)/2+"};
constexpr PositionNames kTextX{"w-text_w-", "(w-text_w)/2+"};
constexpr PositionNames kTextY{"h-text_h-", "(h-text_h)/2+"};

// With offset 10 on overlay's x axis, a near anchor gives "10", a far one "main_w-overlay_w-10"
// and neither "(main_w-overlay_w)/2+10". The near letter is looked for first, so it wins when the
// anchor holds both.
std::string anchored_axis(std::string_view anchor, char near, char far, std::int32_t offset,
                          const PositionNames& names) {
  const std::string number = std::to_string(offset);
  if (anchor.find(near) != std::string_view::npos) return number;
  if (anchor.find(far) != std::string_view::npos) return names.right + number;
  return names.middle + number;
}

// Holds references into the watermark's record, so it must not outlive the call it is built for.
struct Placement {
  const std::string& x;
  const std::string& y;
  const std::optional<std::string>& anchor;
  std::optional<float> offset_x, offset_y;
  const std::optional<std::string>& offset_unit;
};

Result<std::pair<std::string, std::string>> position_expressions(const Placement& p, std::uint32_t width,
                                                                 std::uint32_t height, const PositionNames& x_names,
                                                                 const PositionNames& y_names) {
  // The two ways of placing exclude each other: without an anchor the typed x and y count and the
  // offsets are ignored; with one, x and y are not even checked.
  if (!p.anchor) {
    NOLU_ASSIGN_OR_RETURN(std::string x, user_position(p.x));
    NOLU_ASSIGN_OR_RETURN(std::string y, user_position(p.y));
    return std::pair{std::move(x), std::move(y)};
  }
  const auto [dx, dy] = job::anchored_offsets(p.offset_x, p.offset_y, p.offset_unit, width, height);
  return std::pair{anchored_axis(*p.anchor, 'l', 'r', dx, x_names), anchored_axis(*p.anchor, 't', 'b', dy, y_names)};
}

bool is_hex(std::string_view digits) {
  if (digits.size() != 6 && digits.size() != 8) return false;
  // std::isxdigit is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_colour_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// "#RRGGBB" becomes "0xRRGGBB"; any other form is trimmed and must be a hex colour or a
// colour name.
Result<std::string> drawtext_colour(const std::string& colour) {
  if (colour.size() == 7 && colour.front() == '#' && is_hex(std::string_view(colour).substr(1)))
    return "0x" + colour.substr(1);
  const std::string_view trimmed = text::trim(colour);
  const bool hex = (trimmed.starts_with('#') && is_hex(trimmed.substr(1))) ||
                   (trimmed.starts_with("0x") && is_hex(trimmed.substr(2)));
  // The colour joins the chain unquoted, so nothing but letters, digits and a leading hash may get
  // past this test.
  if (!hex && !is_colour_name(trimmed)) return err("Invalid watermark color: " + colour);
  return std::string(trimmed);
}

// A fixed width goes before a factor, and an empty string means that no scaling step is needed.
// The -1 lets scale derive the height from the picture's own proportions: 640x480 at width 320
// becomes 320x240.
std::string size_step(const ipc::ImageWatermark& image, std::uint32_t width) {
  const job::MarkSizing sizing = job::image_mark_sizing(image.size_mode, image.size_value, image.scale, width);
  if (sizing.width) return "scale=" + std::to_string(*sizing.width) + ":-1";
  if (sizing.factor) return "scale=iw*" + float_text(*sizing.factor) + ":-1";
  return "";
}

// The order counts: scaling comes first, so the later steps work on the final size, and turning
// comes last, so its larger box is not scaled again. watermark_mark_bytes counts these steps, so a
// step added here is charged there too.
std::vector<std::string> preparation_steps(const ipc::ImageWatermark& image, std::uint32_t width) {
  std::vector<std::string> steps;
  if (std::string size = size_step(image, width); !size.empty()) steps.push_back(std::move(size));
  if (image.opacity < 1.0f) {
    // colorchannelmixer's aa scales the alpha channel, which a mark without transparency gains
    // only by this conversion.
    steps.push_back("format=rgba");
    steps.push_back("colorchannelmixer=aa=" + float_text(image.opacity));
  }
  if (image.rotation && std::fabs(*image.rotation) > kRotationEpsilon) {
    char angle[64];
    // rotate takes radians, so 90 degrees is written "90.000000*PI/180".
    std::snprintf(angle, sizeof angle, "%.6f*PI/180", static_cast<double>(*image.rotation));
    const std::string r = angle;
    // The output box grows to the turned size, or the corners would be cut off; c=none paints no
    // background behind them. The expressions hold no comma, so they need no quoting.
    steps.push_back("rotate=" + r + ":ow=rotw(" + r + "):oh=roth(" + r + "):c=none");
  }
  return steps;
}

// The dictionary `movie` opens the mark with. image2 reads the name as one file, never as
// a sequence pattern; the other image demuxers read one file anyway.
std::string movie_format_options(std::string_view demuxer) {
  // The quoting is for the colon between the two entries, which would otherwise end the
  // format_opts value.
  return demuxer == "image2" ? quote_filter_value("protocol_whitelist=file:pattern_type=none")
                             : std::string("protocol_whitelist=file");
}

// The check's text names the file the user gave, not the descriptor it was read through.
std::string with_user_name(std::string text, const std::string& read_as, const std::string& user_name) {
  // The search goes on behind the inserted name, so a user name that itself contains read_as is
  // not replaced again and the loop ends.
  for (std::size_t at = text.find(read_as); at != std::string::npos; at = text.find(read_as, at + user_name.size()))
    text.replace(at, read_as.size(), user_name);
  return text;
}

Status append_image_part(const ipc::ImageWatermark& image, std::string& chain, std::string& label,
                         std::uint32_t& counter, std::uint32_t width, std::uint32_t height,
                         const WatermarkImageCheck& check_image) {
  // The counter rises between the names: starting at 0, the part uses wm_img_0, wm_overlay_1 and
  // wm_overlay_scaled_1. As every part raises it, no pad name of one kind comes twice in a
  // description.
  const std::string placed = "wm_img_" + std::to_string(counter);
  ++counter;
  const std::string source = "wm_overlay_" + std::to_string(counter);
  const std::string prepared = "wm_overlay_scaled_" + std::to_string(counter);
  NOLU_ASSIGN_OR_RETURN(auto position, position_expressions({image.x, image.y, image.anchor, image.offset_x,
                                                             image.offset_y, image.offset_unit},
                                                            width, height, kOverlayX, kOverlayY));
  // Checked and read through one descriptor while the job holds its inputs (files::InputHold).
  auto readable = files::held_input_path(image.path);
  if (!readable.ok()) return err("Cannot read the watermark image " + image.path + ": " + readable.error());
  auto checked = check_image(*readable);
  if (!checked.ok()) return err(with_user_name(checked.error(), *readable, image.path));
  const std::string& demuxer = *checked;
  // "file:" keeps movie from taking the name as any other protocol's address; the demuxer
  // found by the check and the protocol rule keep it from reading anything but that file.
  std::string segments = "movie=filename=" + quote_filter_value("file:" + *readable) + ":f=" + demuxer +
                         ":format_opts=" + movie_format_options(demuxer) + "[" + source + "];";
  const std::vector<std::string> steps = preparation_steps(image, width);
  std::string mark = source;
  // Without steps overlay reads the pad of movie directly. Otherwise the steps form one
  // comma-joined run from the source pad to the prepared pad.
  if (!steps.empty()) {
    segments += "[" + source + "]";
    for (std::size_t i = 0; i < steps.size(); ++i) segments += (i ? "," : "") + steps[i];
    segments += "[" + prepared + "];";
    mark = prepared;
  }
  // overlay takes the video as its first input and the mark as its second, as in
  // "[in][wm_overlay_1]overlay=x=10:y=10[wm_img_0];". A still mark stays visible because overlay
  // repeats its last picture by default.
  segments +=
      "[" + label + "][" + mark + "]overlay=x=" + position.first + ":y=" + position.second + "[" + placed + "];";
  // The chain and the label change only here, after every check, so a refused image leaves both as
  // they were; the counter has moved on by then.
  chain += segments;
  label = placed;
  return {};
}

Status append_text_part(const ipc::TextWatermark& text, std::string& chain, std::string& label, std::uint32_t& counter,
                        std::uint32_t width, std::uint32_t height, const std::string& fallback_font) {
  if (text.content.empty()) return err(std::string("Text watermark content is empty"));
  if (text.rotation && std::fabs(*text.rotation) > kRotationEpsilon)
    log::warn(kWatermarkLogTarget, "video text watermark rotation is not supported yet; ignoring rotation={}",
              float_text(*text.rotation));
  const std::string drawn = "wm_txt_" + std::to_string(counter);
  ++counter;
  NOLU_ASSIGN_OR_RETURN(std::string colour, drawtext_colour(text.color));
  NOLU_ASSIGN_OR_RETURN(
      auto position, position_expressions({text.x, text.y, text.anchor, text.offset_x, text.offset_y, text.offset_unit},
                                          width, height, kTextX, kTextY));
  float opacity = std::clamp(text.opacity, 0.0f, 1.0f);
  // std::clamp hands a NaN back unchanged because both of its comparisons fail, so it needs its
  // own test. A NaN draws the text fully transparent.
  if (std::isnan(opacity)) opacity = 0.0f;
  std::string font;
  const std::string_view given = text.font_path ? text::trim(*text.font_path) : std::string_view{};
  // A font path of blanks only counts as not given. When the fallback is empty as well, no
  // fontfile option is written.
  const std::string_view chosen = given.empty() ? std::string_view(fallback_font) : given;
  if (!chosen.empty()) {
    // A user's font is a user file too: a FIFO would hold drawtext's open for good.
    auto readable = files::held_input_path(std::string(chosen));
    if (!readable.ok()) return err("Cannot read the watermark font " + std::string(chosen) + ": " + readable.error());
    font = "fontfile=" + quote_filter_value(*readable) + ":";
  }
  // expansion=none: the text is drawn as typed, "%{…}" included.
  chain += "[" + label + "]drawtext=" + font + "expansion=none:text=" + quote_filter_value(text.content) +
           ":fontsize=" + float_text(text.font_size) + ":fontcolor=" + colour + "@" + float_text(opacity) +
           ":x=" + position.first + ":y=" + position.second + "[" + drawn + "];";
  label = drawn;
  return {};
}

}  // namespace

// The layers go on in the reverse of the order in which FFmpeg takes them off: the graph parser
// strips its quotes first, then the option parser its backslashes. For a:b'c the first loop gives
// a\:b\'c and the second 'a\:b\'\''c'.
std::string quote_filter_value(std::string_view value) {
  // The filter's option parser: backslash before its special characters.
  std::string option_level;
  for (char c : value) {
    // The backslash has to be escaped too, or one in the value would be taken as escaping the
    // character after it.
    if (c == '\\' || c == '\'' || c == ':') option_level += '\\';
    option_level += c;
  }
  // The graph parser: one single-quoted run, each quote closed, escaped and reopened.
  std::string quoted = "'";
  // Commas, semicolons and brackets lose their meaning inside the quotes, and so does a backslash;
  // only a quote could end the run.
  for (char c : option_level) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Status build_watermark_filter_chain(const ipc::WatermarkConfig& configuration, std::string& chain, std::string& label,
                                    std::uint32_t& counter, std::uint32_t width, std::uint32_t height,
                                    const std::string& fallback_font, const WatermarkImageCheck& check_image) {
  // The image goes first, so the text of the same configuration is drawn over it.
  if (configuration.image)
    NOLU_TRY(append_image_part(*configuration.image, chain, label, counter, width, height, check_image));
  if (configuration.text)
    NOLU_TRY(append_text_part(*configuration.text, chain, label, counter, width, height, fallback_font));
  return {};
}

Result<WatermarkImage> inspect_watermark_image(const std::string& path, const media::PictureMemory& memory) {
  auto input = media::open_media_input(path, media::OpenInterrupt::probing(), memory);
  if (!input.ok()) return err("Cannot read the watermark image " + path + ": " + input.error().text);
  const int index = av_find_best_stream(input->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return err("The watermark image " + path + " holds no picture");
  // Borrowed from the opened input, so it is valid only while input lives.
  const AVCodecParameters* picture = (*input)->streams[index]->codecpar;
  WatermarkImage mark;
  // A demuxer's name may list several ("mov,mp4,m4a,..."); `movie` looks the first one up.
  const std::string_view names = (*input)->iformat->name;
  mark.demuxer = std::string(names.substr(0, names.find(',')));
  // A declared size of 0 or below becomes 1, which keeps a negative number from turning into a
  // huge unsigned one.
  mark.width = static_cast<std::uint32_t>(std::max(picture->width, 1));
  mark.height = static_cast<std::uint32_t>(std::max(picture->height, 1));
  mark.decoder_bytes =
      media::decoded_picture_bytes(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height) *
      media::decoder_pictures_held(picture->codec_id);
  return mark;
}

Result<std::string> check_watermark_image(const std::string& path) {
  NOLU_ASSIGN_OR_RETURN(WatermarkImage mark, inspect_watermark_image(path, {}));
  // Only the demuxer's name is passed on; the measured size is dropped.
  return std::move(mark.demuxer);
}

namespace {

// The box a w x h picture turned by `degrees` takes (rotate's rotw and roth).
std::pair<double, double> turned_box(double width, double height, float degrees) {
  const double radians = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
  // The absolute values keep the box positive in every quadrant. A 400x100 picture turned by 90
  // degrees takes 100x400, and by 45 degrees about 354x354.
  const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
  return {width * c + height * s, width * s + height * c};
}

}  // namespace

std::uint64_t watermark_mark_bytes(const ipc::ImageWatermark& image, const WatermarkImage& mark,
                                   std::uint32_t frame_width) {
  // The same sizing call as in size_step, so the bytes are reckoned for the size that the graph
  // really scales to.
  const job::MarkSizing sizing = job::image_mark_sizing(image.size_mode, image.size_value, image.scale, frame_width);
  double width = mark.width, height = mark.height;
  if (sizing.width) {
    width = *sizing.width;
    height = job::height_for_width(mark.width, mark.height, *sizing.width);
  } else if (sizing.factor) {
    // A negative factor counts as 0, so the area cannot come out negative.
    width *= std::max(*sizing.factor, 0.0f);
    height *= std::max(*sizing.factor, 0.0f);
  }
  // Applied after the sizing, as in the graph. The turned box never has a smaller area than the
  // picture, so using it for the earlier steps as well keeps the result an upper bound.
  if (image.rotation && std::fabs(*image.rotation) > kRotationEpsilon)
    std::tie(width, height) = turned_box(width, height, *image.rotation);
  const double pictures = static_cast<double>(preparation_steps(image, frame_width).size() + 1);
  // Four bytes a pixel, one picture for each step and one more for overlay. A 200x100 mark with
  // factor 2 and opacity 0.5 has three steps: 400 x 200 x 4 x 4 = 1280000 bytes.
  const double laid = std::ceil(width) * std::ceil(height) * 4.0 * pictures;
  constexpr double kMost = 1.8e19;  // past any budget, within 64 bits
  // Converting a double beyond the 64-bit range to an integer is undefined, so the limit is
  // applied while the value is still a double.
  return mark.decoder_bytes + static_cast<std::uint64_t>(std::min(laid, kMost));
}

Result<WatermarkFilter> video_watermark_filter(const ipc::WatermarkConfig& configuration, std::uint32_t width,
                                               std::uint32_t height, const media::PictureMemory& pictures) {
  std::optional<WatermarkImage> mark;
  // Captures by reference, which holds because the check is called only while the description
  // below is being built. It leaves the measured mark behind as a side effect.
  const WatermarkImageCheck check = [&](const std::string& path) -> Result<std::string> {
    NOLU_ASSIGN_OR_RETURN(mark, inspect_watermark_image(path, pictures));
    return mark->demuxer;
  };
  WatermarkFilter filter;
  NOLU_ASSIGN_OR_RETURN(filter.description,
                        video_watermark_filter_spec({configuration}, width, height, packaged_watermark_font(), check));
  // The mark is set only when an image part was inspected, so a configuration with text alone asks
  // for no memory here.
  if (mark && configuration.image) {
    NOLU_ASSIGN_OR_RETURN(filter.mark_memory,
                          media::take_picture_memory(pictures, watermark_mark_bytes(*configuration.image, *mark, width),
                                                     mark->width, mark->height));
  }
  return filter;
}

std::string packaged_watermark_font() {
  auto resources = paths::resource_dir();
  if (!resources.ok()) return {};
  const std::filesystem::path font = *resources / "resources" / "fonts" / "NotoSansSC-Regular.otf";
  std::error_code ec;
  // The error_code overload does not throw: a folder that cannot be read counts as a missing font.
  return std::filesystem::is_regular_file(font, ec) ? font.string() : std::string();
}

Result<std::string> video_watermark_filter_spec(const std::vector<ipc::WatermarkConfig>& configurations,
                                                std::uint32_t width, std::uint32_t height) {
  return video_watermark_filter_spec(configurations, width, height, packaged_watermark_font());
}

Result<std::string> video_watermark_filter_spec(const std::vector<ipc::WatermarkConfig>& configurations,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::string& fallback_font,
                                                const WatermarkImageCheck& check_image) {
  std::string chain;
  // Label and counter are shared by all configurations, so each one draws on the result of the one
  // before.
  std::string label = "in";
  std::uint32_t counter = 0;
  for (const ipc::WatermarkConfig& configuration : configurations) {
    if (!configuration.text && !configuration.image) continue;
    NOLU_TRY(
        build_watermark_filter_chain(configuration, chain, label, counter, width, height, fallback_font, check_image));
  }
  if (chain.empty()) return std::string("null");
  // No part knows whether it is the last, so a closing null filter renames the final pad: a single
  // text ends in "[wm_txt_0];[wm_txt_0]null[out];".
  return chain + "[" + label + "]null[out];";
}

}  // namespace nolu::transcode
