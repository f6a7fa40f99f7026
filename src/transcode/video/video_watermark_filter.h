// The user's watermarks on a video as one FFmpeg filter-graph description: frames come in
// at the pad "in", the image parts are read by `movie` and laid on with `overlay`, the
// text parts are drawn by `drawtext`, and the result leaves at the pad "out".
//
// Every value the user typed (texts, file names, colours, positions) is escaped for each
// parser it passes (the graph parser, then the filter's option parser), so no value can
// end a filter, start another one or reach a different option. Positions are limited to
// arithmetic over the frame and mark sizes; colours to "#RRGGBB[AA]", "0xRRGGBB[AA]" or a
// colour name. Pure functions: no state, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/task_records.h"
#include "media/picture/picture_memory.h"
#include "transcode/video/video_settings.h"

namespace nolu::transcode {

// Checks a watermark picture before `movie` may open it: the name FFmpeg's demuxer for it,
// or the refusal's text. `movie` opens files itself, so the mark is first opened as every
// user file is (media_io.h: a regular file, non-blocking, the demuxer allow-list, a probing
// deadline) and `movie` is then told that demuxer and protocol_whitelist=file: a "logo.png"
// that is a playlist, a FIFO or a device never reaches it.
using WatermarkImageCheck = std::function<Result<std::string>(const std::string& path)>;
Result<std::string> check_watermark_image(const std::string& path);

// What the check finds of a mark: the demuxer `movie` is told, and the picture its decoder
// gives (the stream's declared size and layout) with how many of them the decoder keeps.
struct WatermarkImage {
  std::string demuxer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t decoder_bytes = 0;  // the decoder's pictures of the mark
};
// check_watermark_image's open (its stream probe's pictures asked of `memory` first, and
// given back before it returns) with what it found; its texts.
Result<WatermarkImage> inspect_watermark_image(const std::string& path, const media::PictureMemory& memory);

// The bytes the graph holds of a mark for as long as the job runs, at most: `movie`'s
// decoder's pictures, and at the size the mark is laid on frames `frame_width` wide, in
// RGBA, the picture of each preparation step and the copy `overlay` keeps (a turned mark in
// its turned box).
std::uint64_t watermark_mark_bytes(const ipc::ImageWatermark& image, const WatermarkImage& mark,
                                   std::uint32_t frame_width);

// The description of one configuration (video_watermark_filter_spec with the packaged
// font) with its mark's memory: each image part is checked with inspect_watermark_image on
// `pictures`, then watermark_mark_bytes of it is asked of `pictures` and held with the
// result, the refusal failing the description. One ask at a time: the check's is given back
// before the mark's is asked.
Result<WatermarkFilter> video_watermark_filter(const ipc::WatermarkConfig& configuration, std::uint32_t width,
                                               std::uint32_t height, const media::PictureMemory& pictures);

// The description for frames of `width` x `height` (after the job's scaling), or the
// error text of the first configuration that cannot be drawn. "null" when no
// configuration has a part.
// A text part with a blank font_path is drawn with `fallback_font` (none when empty: FFmpeg
// then picks a font through fontconfig, which has no Chinese glyphs on many systems).
// Image parts are checked with `check_image`.
Result<std::string> video_watermark_filter_spec(const std::vector<ipc::WatermarkConfig>& configurations,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::string& fallback_font,
                                                const WatermarkImageCheck& check_image = check_watermark_image);
// The same with packaged_watermark_font() as the fallback.
Result<std::string> video_watermark_filter_spec(const std::vector<ipc::WatermarkConfig>& configurations,
                                                std::uint32_t width, std::uint32_t height);

// The packaged Simplified Chinese face (resources/fonts/NotoSansSC-Regular.otf in the
// resource folder) when it is a regular file there, else empty. The picture road draws with
// the same face, so a mark looks alike on both.
std::string packaged_watermark_font();

// Appends one configuration's segments to `chain`, moving `label` (the video's current
// pad) and `counter` (shared by every part of one description) on.
Status build_watermark_filter_chain(const ipc::WatermarkConfig& configuration, std::string& chain, std::string& label,
                                    std::uint32_t& counter, std::uint32_t width, std::uint32_t height,
                                    const std::string& fallback_font = {},
                                    const WatermarkImageCheck& check_image = check_watermark_image);

// A value quoted for both the graph parser and a filter's option parser: it reaches the
// filter option exactly as given.
std::string quote_filter_value(std::string_view value);

}  // namespace nolu::transcode
