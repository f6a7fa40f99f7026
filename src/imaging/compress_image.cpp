/*
 * Compresses one still picture into an output file: it decodes the source, optionally crops its
 * border, resizes it and changes its colour mode, then encodes it in the chosen format.
 * compress_image reserves the output and compress_into runs the steps in that fixed order,
 * reporting progress and checking for cancellation between them. The source's bytes are kept
 * beside the decoded picture, because an encode that comes out no smaller may be replaced by them.
 * For that case the JPEG, PNG and WebP walkers copy a file segment by segment without its
 * metadata, and return nothing as soon as the structure does not add up.
 */
#include "imaging/compress_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "imaging/convert_image.h"
#include "imaging/decode.h"
#include "imaging/log_targets.h"
#include "imaging/memory_budget.h"
#include "imaging/picture_ops.h"
#include "imaging/still_details.h"
#include "imaging/still_formats.h"
#include "imaging/stored_frames.h"
#include "media/picture/exif_orientation.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "job/output_reservation.h"

namespace nolu::imaging {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

// The byte is widened before the shift. None of these readers checks bounds: the caller must have
// made sure that the bytes exist. Bytes 0x01 0x02 give 0x0102.
std::uint32_t big_endian16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t big_endian32(Bytes b, std::size_t at) { return big_endian16(b, at) << 16 | big_endian16(b, at + 2); }
std::uint32_t little_endian32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// Overwrites four bytes already in the buffer, lowest first; it does not grow the buffer.
void put_little_endian32(Out& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The size is tested first, so a short buffer gives false instead of being read past its end. Both
// sides are compared as unsigned bytes, because char may be signed and 0xFF would then not match.
bool starts_with(Bytes b, std::string_view magic, std::size_t at = 0) {
  auto same = [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; };
  return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + at, same);
}
bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// Copies the half-open range from..to, so one segment's end serves as the next one's start.
void append(Out& out, Bytes b, std::size_t from, std::size_t to) {
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// A bare JFIF header (no thumbnail) tells only the density.
bool is_bare_jfif(Bytes payload) {
  // Bytes 12 and 13 are the thumbnail's width and height, after the 5-byte name, version (2), unit
  // (1) and densities (4). The name's length is spelled out because it includes a zero byte.
  return payload.size() >= 14 && starts_with(payload, {"JFIF\0", 5}) && payload[12] == 0 && payload[13] == 0;
}

// Where the entropy-coded data after a start of scan ends: the next marker that is neither
// a stuffed 0xFF nor a restart.
std::size_t end_of_scan_data(Bytes b, std::size_t at) {
  for (; at + 1 < b.size(); ++at) {
    const std::uint8_t next = b[at + 1];
    if (b[at] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) return at;
  }
  return b.size();
}

// Comments (0xFE) and application segments 0xE0 to 0xEF go, with two exceptions: a bare JFIF
// header, and the Adobe segment, which tells a decoder how the colours are transformed and so
// affects the pixels.
bool is_jpeg_metadata(std::uint8_t marker, Bytes payload) {
  if (marker == 0xFE) return true;
  if (marker == 0xE0) return !is_bare_jfif(payload);
  if (marker == 0xEE) return !starts_with(payload, "Adobe");
  return marker >= 0xE1 && marker <= 0xEF;
}

}  // namespace

// Walks the markers from the start of image and copies what is not metadata. Compressed data is
// copied unchanged, so the pixels stay the same. Bytes after the end marker are not copied, and a
// file that ends without one gives nothing.
std::optional<Out> jpeg_without_metadata(Bytes b) {
  if (!starts_with(b, "\xFF\xD8")) return std::nullopt;
  Out out(b.begin(), b.begin() + 2);
  std::size_t at = 2;
  while (at + 2 <= b.size() && b[at] == 0xFF) {
    const std::uint8_t marker = b[at + 1];
    // Any number of 0xFF bytes may stand before a marker. Stepping by one byte drops the extra
    // ones and keeps the last as the marker's start.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) {
      append(out, b, at, at + 2);
      return out;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      append(out, b, at, at + 2);
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return std::nullopt;
    const std::size_t length = big_endian16(b, at + 2);
    // The length counts its own two bytes, so less than 2 is malformed. Comparing with the bytes
    // left avoids adding an unchecked length to the position. A length of 16 means a payload of 14
    // and a segment end 18 bytes after the marker's start.
    if (length < 2 || length > b.size() - at - 2) return std::nullopt;
    const std::size_t end = at + 2 + length;
    if (!is_jpeg_metadata(marker, b.subspan(at + 4, length - 2))) append(out, b, at, end);
    at = end;
    // A start of scan is followed by entropy-coded data that has no length of its own, so its end
    // has to be searched for. A progressive file has several scans, and the loop then goes on with
    // the next marker.
    if (marker == 0xDA) {
      const std::size_t scan_end = end_of_scan_data(b, at);
      append(out, b, at, scan_end);
      at = scan_end;
    }
  }
  return std::nullopt;  // no end marker where one was due
}

std::optional<Out> png_without_metadata(Bytes b) {
  if (!starts_with(b, "\x89PNG\r\n\x1A\n")) return std::nullopt;
  Out out(b.begin(), b.begin() + 8);
  std::size_t at = 8;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. The position never
  // passes the buffer's size, because each length is checked before moving on, so the unsigned
  // subtraction cannot wrap.
  while (b.size() - at >= 12) {
    const std::size_t length = big_endian32(b, at);
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (length > b.size() - at - 12) return std::nullopt;
    const std::size_t end = at + 12 + length;
    // A list of what to keep rather than what to cut, so text, time, EXIF and unknown chunks are
    // left out. Kept chunks are copied whole, which leaves their checksums valid.
    if (is_one_of(type, {"IHDR", "PLTE", "IDAT", "tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD", "pHYs", "IEND"}))
      append(out, b, at, end);
    at = end;
    // Only a file that reaches IEND succeeds; bytes after it are not copied.
    if (type == "IEND") return out;
  }
  return std::nullopt;
}

std::optional<Out> webp_without_metadata(Bytes b) {
  if (!starts_with(b, "RIFF") || !starts_with(b, "WEBP", 8)) return std::nullopt;
  // The RIFF size leaves out the first 8 bytes: a 100-byte file stores 92. A value that ends
  // before byte 12 is refused, or the subtraction in the loop would wrap. Bytes beyond the RIFF
  // end are ignored.
  const std::size_t riff_end = std::size_t{little_endian32(b, 4)} + 8;
  if (riff_end > b.size() || riff_end < 12) return std::nullopt;
  Out out(b.begin(), b.begin() + 12);
  std::optional<std::size_t> vp8x_flags_at;
  std::size_t at = 12;
  while (riff_end - at >= 8) {
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at), 4);
    const std::size_t length = little_endian32(b, at + 4);
    // Chunks are padded to an even length, though the stored length leaves the padding out: 5
    // bytes of data take up 6.
    const std::size_t padded = length + (length & 1);
    if (padded > riff_end - at - 8) return std::nullopt;
    const std::size_t end = at + 8 + padded;
    if (type == "VP8X") {
      if (length < 10) return std::nullopt;
      // The flags are the first data byte after the 8-byte chunk header. Their place in the output
      // is noted before the chunk is appended, while out.size() is still the chunk's start, and
      // they are edited once the walk is over.
      vp8x_flags_at = out.size() + 8;
      append(out, b, at, end);
    } else if (is_one_of(type, {"VP8 ", "VP8L", "ALPH"})) {
      append(out, b, at, end);
    } else if (!is_one_of(type, {"EXIF", "XMP ", "ICCP"})) {
      return std::nullopt;  // animation or a chunk of unknown meaning
    }
    at = end;
  }
  // One to seven bytes left over cannot form a chunk header, so the file is malformed and is not
  // used.
  if (at != riff_end) return std::nullopt;
  // The header no longer announces an ICC profile (0x20), EXIF (0x08) or XMP (0x04).
  if (vp8x_flags_at) out[*vp8x_flags_at] &= static_cast<std::uint8_t>(~0x2Cu);
  // The copied header still holds the source's size. It is rewritten last, when every kept chunk
  // is in place.
  put_little_endian32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

namespace {

// Converting a double outside the target's range is undefined behaviour in C++, so NaN and
// negative values become 0 and large ones the maximum before the cast.
std::uint32_t truncate_to_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// With one side given, the other follows from the picture's ratio: for 4000x2000 the ratio is 2,
// so width 800 gives 800x400 and height 300 gives 600x300. Two given sides are taken as they are,
// and with none there is no box. At 10000x10, width 500 works out as 0.5, which is raised to 1.
std::optional<PictureSize> compression_box(PictureSize picture, std::optional<std::uint32_t> width,
                                           std::optional<std::uint32_t> height) {
  const double a = static_cast<double>(picture.width) / static_cast<double>(picture.height);
  // A thin picture would otherwise ask for a zero side, which no resize can give.
  auto derived = [](double value) { return std::max<std::uint32_t>(1, truncate_to_u32(value)); };
  if (width) return PictureSize{*width, height ? *height : derived(*width / a)};
  if (height) return PictureSize{derived(a * *height), *height};
  return std::nullopt;
}

// An explicit format wins over the path's extension. A name that is unknown, or known but without
// a writer, falls back to JPEG. compress_image picks the file's name by this answer and
// compress_into the encoder, so the two calls have to agree.
OutputFormat compression_output_format(const std::optional<std::string>& format, const std::string& output_path) {
  std::string name = format ? *format : media::lower_extension(output_path);
  if (!format && name.empty()) name = "jpg";
  const StillFormat* row = still_format_named(name);
  return row && row->writer ? *row->writer : OutputFormat::Jpeg;
}

bool format_holds_alpha(OutputFormat format) { return still_format_of(format).holds_alpha; }

// Alpha survives only if the caller has not refused it, the format can hold it and the mode is
// neither RGB nor CMYK.
Picture apply_color_mode(Picture picture, const std::optional<std::string>& color_mode,
                         std::optional<bool> keep_transparency, OutputFormat format) {
  const bool keep = keep_transparency.value_or(true) && format_holds_alpha(format);
  const std::string mode = color_mode.value_or("Default");
  // Flattening comes before the grey conversion, so that transparent areas turn white instead of
  // showing the colours stored under them. With alpha kept, Gray gives La8.
  if ((!keep || mode == "RGB" || mode == "CMYK") && has_alpha(picture.type)) picture = flatten_onto_white(picture);
  if (mode == "Gray")
    picture = convert_picture(std::move(picture), keep && has_alpha(picture.type) ? ColorType::La8 : ColorType::L8);
  return picture;
}

namespace {

// The encoder's result with the text to put before a failure. compress_into uses that prefix for a
// failed write too.
struct Encoded {
  Result<std::vector<std::uint8_t>> bytes;
  std::string failure_prefix;
};

// The fallback applies only when no quality was given, and the upper end is always 100: a request
// of 150 becomes 100. JPEG passes 1 as the lowest, since its encoder starts there.
int clamp_quality(std::optional<std::uint32_t> quality, std::uint32_t fallback, std::uint32_t lowest) {
  return static_cast<int>(std::clamp<std::uint32_t>(quality.value_or(fallback), lowest, 100));
}

// Quality only sets the deflate effort here; the pixels stay exact. Since lower qualities normally
// take the palette road, the Fastest level is reached only by float pictures.
PngLevel png_level(int quality) {
  if (quality >= 91) return PngLevel::Best;
  if (quality >= 51) return PngLevel::Default;
  return PngLevel::Fastest;
}

// Below this PNG quality the picture is reduced to a palette; from it up it stays exact.
constexpr int kLosslessPngQuality = 90;

Encoded encode_png_for_compression(const Picture& picture, std::optional<std::uint32_t> quality) {
  const int q = clamp_quality(quality, 70, 0);
  // Pictures with 4-byte samples skip the palette at every quality. For the others 89 is
  // quantised, while 90 is written exactly at the Default level.
  if (q < kLosslessPngQuality && bytes_per_sample(picture.type) != 4)
    return {codec::encode_png_quantised(picture, q), failure_text::kPngEncodeFailed};
  return {encode_png(picture, png_level(q)), failure_text::kPngEncodeFailed};
}

int webp_compression_quality(std::optional<std::uint32_t> quality) { return clamp_quality(quality, 80, 0); }
// Shared by the encoder and by the memory estimate in compress_into, so both take the same road.
// After clamping, this means a quality of exactly 100.
bool webp_compression_is_lossless(std::optional<std::uint32_t> quality) {
  return webp_compression_quality(quality) >= 100;
}

Encoded encode_webp_for_compression(const Picture& picture, std::optional<std::uint32_t> quality) {
  const int q = webp_compression_quality(quality);
  // The codec accepts 8-bit samples only, so deeper pictures are reduced first.
  const PictureOfType eight_bit(picture, eight_bit_counterpart(picture.type));
  if (webp_compression_is_lossless(quality)) return {encode_webp_lossless(*eight_bit), failure_text::kWebpEncodeFailed};
  return {codec::encode_webp_lossy(*eight_bit, q), failure_text::kWebpEncodeFailed};
}

Encoded encode_for_compression(const Picture& picture, OutputFormat format, std::optional<std::uint32_t> quality) {
  switch (format) {
    case OutputFormat::Jpeg:
      return {encode_jpeg(picture, clamp_quality(quality, 80, 1)), failure_text::kJpegEncodeFailed};
    case OutputFormat::Png: return encode_png_for_compression(picture, quality);
    case OutputFormat::WebP: return encode_webp_for_compression(picture, quality);
    default: return {encode_standard(picture, format), failure_text::kPictureNotSaved};
  }
}

// The source's bytes that may stand for the output: the file already is `format` (by its
// extension), shows the same pixels as its bytes say (an EXIF turn was applied on decoding,
// so such a file does not), and its metadata segments are cut without re-encoding, since a
// compressed file never hands them on (GPS positions and the like are private). BMP holds
// none. Nothing when the source cannot stand in.
std::optional<std::vector<std::uint8_t>> standing_source(const std::string& input_path, Bytes source,
                                                         OutputFormat format) {
  const auto source_format = image_format_from_extension(input_path);
  // Any orientation but 1 rules the source out, since cutting its EXIF data would also remove the
  // turn.
  if (!source_format || media::exif_orientation_of_file(input_path) != 1) return std::nullopt;
  if (format == OutputFormat::Jpeg && *source_format == ImageFormat::Jpeg) return jpeg_without_metadata(source);
  if (format == OutputFormat::Png && *source_format == ImageFormat::Png) return png_without_metadata(source);
  if (format == OutputFormat::WebP && *source_format == ImageFormat::WebP) return webp_without_metadata(source);
  if (format == OutputFormat::Bmp && *source_format == ImageFormat::Bmp)
    return std::vector<std::uint8_t>(source.begin(), source.end());
  return std::nullopt;
}

// A compression never hands back a bigger file: an encode no smaller than the source gives
// way to the source's bytes when nothing but the encoding was asked for, else the job fails
// (the reservation then removes what was written).
job::JobStatus keep_not_larger(std::vector<std::uint8_t>& encoded, std::vector<std::uint8_t>& source,
                               const std::string& input_path, OutputFormat format, bool only_encoding) {
  // An equal size counts as not smaller.
  if (encoded.size() < source.size()) return {};
  const std::size_t out = encoded.size(), in = source.size();
  auto standing = only_encoding ? standing_source(input_path, source, format) : std::nullopt;
  // The cut source must also beat the encode. With 1200 bytes encoded from 1000, a cut source of
  // 950 takes its place, whereas without one the job fails and names both sizes.
  if (!standing || standing->size() >= out) return err(fmt::format(failure_text::kNotSmaller, out, in));
  log::warn(kCompressImageLogTarget, "compress_image output not smaller than its source ({} >= {} bytes): source kept",
            out, in);
  encoded = std::move(*standing);
  return {};
}

// When no box results, the picture passes through at its own size, which keeps the source's bytes
// eligible in keep_not_larger.
Result<Picture> resized_for_compression(Picture picture, const ipc::ImageCompressionArgs& args) {
  std::optional<std::uint32_t> width = args.width, height = args.height;
  meet_turned_picture(width, height, {picture.width, picture.height}, decoding_swaps_sides(args.input_path));
  const auto box = compression_box({picture.width, picture.height}, width, height);
  if (!box) return picture;
  auto resized = fit_resize(picture, *box);
  if (!resized.ok()) return err("Resize failed: " + resized.error());
  return std::move(resized).value();
}

// A picture without a border to cut is returned unchanged, not as an error.
Result<Picture> cropped_border(Picture picture, const ipc::ImageCompressionArgs& args) {
  if (!args.crop_whitespace.value_or(false)) return picture;
  const auto bounds = border_crop_bounds(picture);
  if (!bounds) return picture;
  return crop_picture(picture, *bounds);
}

job::JobResult<ipc::MediaDetails> compress_into(const std::string& output_path, const ipc::ImageCompressionArgs& args,
                                                const job::JobEvents& events, MemoryBudget& budget) {
  auto check_cancel = [&]() -> job::JobStatus {
    if (events.is_cancelled()) return job::cancelled_error();
    return {};
  };
  const OutputFormat output_format = compression_output_format(args.format, output_path);
  StillJobMemory job;
  job.encoder = encoder_bytes_per_pixel(output_format, webp_compression_is_lossless(args.quality));
  // Before the first step, so a job that waits for memory shows as processing at 0.
  NOLU_ASSIGN_OR_RETURN(auto memory, take_before_decoding(budget, args.input_path, job, events));
  events.progress(10);
  NOLU_TRY(check_cancel());
  // The bytes are kept for the whole job: they are checked for animation here, and later give the
  // size to beat and the possible replacement.
  auto source = read_file_bytes(args.input_path);
  if (const auto stored = image_format_from_extension(args.input_path); source.ok() && stored)
    NOLU_TRY(refuse_animated_source(*source, *stored));
  // A failed read is passed on as a failed decode, so both are reported with the same opening
  // text. Past this check, source is known to hold bytes.
  auto decoded = source.ok() ? decode_file_by_extension(args.input_path) : Result<Picture>(Err{source.take_error()});
  if (!decoded.ok()) return err(failure_text::kPictureFileNotOpened + decoded.error());
  Picture picture = std::move(decoded).value();
  if (!memory) {
    NOLU_ASSIGN_OR_RETURN(auto lease, take_after_decoding(budget, picture, job, events));
    memory.emplace(std::move(lease));
  }
  // Noted before any step changes the picture, for the comparison that decides only_encoding.
  const PictureSize decoded_size{picture.width, picture.height};
  const ColorType decoded_type = picture.type;
  events.progress(20);
  NOLU_TRY(check_cancel());
  NOLU_ASSIGN_OR_RETURN(picture, cropped_border(std::move(picture), args));
  events.progress(40);
  NOLU_TRY(check_cancel());
  NOLU_ASSIGN_OR_RETURN(picture, resized_for_compression(std::move(picture), args));
  events.progress(60);
  NOLU_TRY(check_cancel());
  const OutputFormat format = output_format;
  picture = apply_color_mode(std::move(picture), args.color_mode, args.keep_transparency, format);
  NOLU_TRY(check_cancel());
  // Created before the encode, so a path that cannot be written fails before the costly step.
  auto file = OutputFile::create(output_path);
  if (!file.ok()) return err(failure_text::kOutputNotCreated + file.error());
  events.progress(80);
  Encoded encoded = encode_for_compression(picture, format, args.quality);
  if (!encoded.bytes.ok()) return err(encoded.failure_prefix + encoded.bytes.error());
  // True only if size and type came through unchanged. A crop request rules it out even when no
  // border was found.
  const bool only_encoding = PictureSize{picture.width, picture.height} == decoded_size &&
                             picture.type == decoded_type && !args.crop_whitespace.value_or(false);
  // Must run before the write, because it may swap the source's bytes into encoded.bytes.
  NOLU_TRY(keep_not_larger(*encoded.bytes, *source, args.input_path, format, only_encoding));
  auto written = file->write_and_close(*encoded.bytes);
  if (!written.ok()) return err(encoded.failure_prefix + written.error());
  events.complete(output_path);
  const std::string extension = media::lower_extension(output_path);
  return still_image_details({output_path, extension, std::string(color_type_name(picture.type)), picture.width,
                              picture.height, std::nullopt});
}

}  // namespace

job::JobResult<ipc::MediaDetails> compress_image(const ipc::ImageCompressionArgs& args, const job::JobEvents& events,
                                                 MemoryBudget& budget) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  files::InputHold held_inputs;  // every reader reads the file first opened
  // The file's name never claims another format than its bytes.
  const std::string wanted =
      args.output_path.empty()
          ? args.output_path
          : output_path_for_encoder(args.output_path,
                                    still_format_of(compression_output_format(args.format, args.output_path)).encoder);
  // The job writes to the reservation's write_path, not to the wanted name; finish receives the
  // result of the work and settles the outcome.
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(wanted));
  return output->finish(compress_into(output->write_path(), args, output->job_events(events), budget), events);
}

}  // namespace nolu::imaging
