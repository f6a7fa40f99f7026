#include "media/picture/image_info.h"

extern "C" {
#include <libexif/exif-tag.h>
}
#include <sys/stat.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/text.h"
#include "media/picture/exif_block.h"
#include "media/picture/exif_fields.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/picture/image_format.h"
#include "media/picture/image_pixels.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/decode/packet_reader.h"
#include "media/picture/still_header.h"
#include "media/decode/video_decoding.h"

namespace nolu::media {
namespace {

// ---------------------------------------------------------------- formats

std::optional<ImageFormat> identify(std::string_view head, const std::string& path) {
  const auto format =
      image_format_from_signature(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  return format ? format : image_format_from_extension(path);
}

// The record's name of the format; a format nothing settled on is "image".
std::string_view format_name(std::optional<ImageFormat> format) {
  return format ? image_format_name(*format) : "image";
}

// ---------------------------------------------------------------- colour types

enum class ColorType { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

struct ColorName {
  std::string_view pix_fmt;
  std::uint32_t bits_per_channel;
};
ColorName color_name(ColorType c) {
  switch (c) {
    case ColorType::L8: return {"gray8", 8};
    case ColorType::La8: return {"graya8", 8};
    case ColorType::Rgb8: return {"rgb24", 8};
    case ColorType::Rgba8: return {"rgba", 8};
    case ColorType::L16: return {"gray16le", 16};
    case ColorType::La16: return {"graya16le", 16};
    case ColorType::Rgb16: return {"rgb48le", 16};
    case ColorType::Rgba16: return {"rgba64le", 16};
    case ColorType::Rgb32F: return {"rgbf32le", 32};
    case ColorType::Rgba32F: return {"rgbaf32le", 32};
  }
  return {"rgb24", 8};
}

ColorType color_of(bool grey, bool alpha, int bits) {
  if (bits > 16) return alpha ? ColorType::Rgba32F : ColorType::Rgb32F;
  if (grey) return bits > 8 ? (alpha ? ColorType::La16 : ColorType::L16) : (alpha ? ColorType::La8 : ColorType::L8);
  return bits > 8 ? (alpha ? ColorType::Rgba16 : ColorType::Rgb16) : (alpha ? ColorType::Rgba8 : ColorType::Rgb8);
}

struct PictureShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgb8;
};

// ---------------------------------------------------------------- file helpers

std::string system_error_text(int code) { return std::strerror(code); }

// The rest of an opened file, from its current position.
std::string read_rest_of_file(std::FILE* file) {
  std::string out;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) out.append(block, got);
  return out;
}

// ---------------------------------------------------------------- the picture

// FFmpeg's first decoded picture (draining the decoder, as a single picture may only come
// out at the end), handed to `sink` as well when there is one. The stream information is
// not read: it would decode the picture once more. The caller checked the header's size
// (check_picture_header).
Status decode_first_ffmpeg_picture(const std::string& path, ImageFormat format, JpegRowSink* sink) {
  NOLU_TRY(ffmpeg_init_once());
  auto input = open_media_input_without_probe(path);
  if (!input.ok()) return err(input.error().text);
  const int index = best_video_stream(input->get());
  if (index < 0) return err("no picture in the file");
  auto decoder = open_video_decoder(input->get(), index);
  if (!decoder.ok()) return err(decoder.error().text);
  PacketPtr packet = make_packet();
  FramePtr frame = make_frame();
  PacketReader reader(input->get());
  AVCodecContext* context = decoder->context.get();
  bool flushed = false;
  while (!flushed) {
    const bool more = reader.next(packet.get()) == PacketReader::Status::Packet;
    if (more && packet->stream_index != index) continue;
    flushed = !more;
    if (avcodec_send_packet(context, more ? packet.get() : nullptr) < 0 && more) continue;
    if (avcodec_receive_frame(context, frame.get()) >= 0) {
      if (sink) {
        // Alpha is dropped, as every still picture's thumbnail drops it; the sink's own
        // decode stands in when this picture cannot be handed over.
        if (auto rgb = picture_as_rgb24(frame.get()); rgb.ok()) sink->take_picture(format, std::move(*rgb));
      }
      return {};
    }
  }
  return err("no picture decoded");
}

// The header's promise is kept only when the pixels decode: every pixel of a PNG, a JPEG
// and a WebP, FFmpeg's first picture of the formats it reads here. GIF, farbfeld, QOI and
// Radiance HDR (which FFmpeg 5.1 has no decoder for) are told by their header alone.
Status decode_pixels(ImageFormat format, std::FILE* file, const std::string& path, JpegRowSink* sink,
                     const PictureMemory& memory) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return err(system_error_text(errno));
  switch (format) {
    case ImageFormat::Png: return decode_png_pixels(file);
    case ImageFormat::Jpeg: return decode_jpeg_pixels(file, sink, memory);
    case ImageFormat::WebP: return decode_webp_pixels(read_rest_of_file(file));
    case ImageFormat::Gif:
    case ImageFormat::Farbfeld:
    case ImageFormat::Qoi:
    case ImageFormat::Hdr:
    case ImageFormat::Avif: return {};
    // An icon's picture is not the one FFmpeg decodes first (its first entry): none is handed over.
    case ImageFormat::Ico: return decode_first_ffmpeg_picture(path, format, nullptr);
    case ImageFormat::Pnm:
    case ImageFormat::Tiff:
    case ImageFormat::Tga:
    case ImageFormat::Dds:
    case ImageFormat::Bmp:
    case ImageFormat::OpenExr: return decode_first_ffmpeg_picture(path, format, sink);
  }
  return {};
}

// What a header that does not read is reported as when its decoder does not say otherwise.
std::string unread_header_text(ImageFormat format) {
  switch (format) {
    case ImageFormat::Gif: return "not a GIF file";
    case ImageFormat::WebP: return "invalid WebP data";
    case ImageFormat::Farbfeld: return "truncated farbfeld header";
    case ImageFormat::Qoi: return "truncated QOI header";
    default: return "invalid " + text::ascii_upper(image_format_name(format)) + " header";
  }
}

// The picture's size and colour type, as the header reader reads them (media/picture/still_header.h),
// once its pixels are known to decode. A header that does not read leaves its decoder to say
// why; libwebp, which decodes a whole picture at once, is never asked without a size checked.
Result<PictureShape> picture_shape(std::optional<ImageFormat> known, std::FILE* file, const std::string& path,
                                   JpegRowSink* sink, const PictureMemory& memory) {
  if (!known) return err("The image format could not be determined");
  if (*known == ImageFormat::Avif) return err("The image format Avif is not supported");
  const auto header = read_still_header(file, *known);
  if (header) NOLU_TRY(check_decoded_size(header->width, header->height, header->bytes_per_pixel));
  if (header || *known != ImageFormat::WebP) NOLU_TRY(decode_pixels(*known, file, path, sink, memory));
  if (!header) return err(unread_header_text(*known));
  const StillShape& stored = header->shape;
  return PictureShape{header->width, header->height, color_of(stored.grey(), stored.alpha(), stored.bits)};
}

// The rows libpng keeps while it reads a picture row by row (the row, the previous one for
// its filters, the one it hands out).
constexpr std::uint64_t kPngRowsHeld = 3;
// A picture's packed RGB conversion and the copy of it a sink is handed (video_decoding.h).
constexpr std::uint64_t kHandedRgbBytesPerPixel = 3 + 3;

// What the reader decodes of the file before its JPEG rows are read, by the header: the
// picture FFmpeg gives (an icon's is one entry, the largest at most) with what a sink is
// handed, a WebP's RGBA picture, a PNG's rows; nothing for the formats read from their
// first bytes alone (Radiance HDR too), for a JPEG (its row reader asks) and for a header that does not read.
std::uint64_t decoding_bytes(const StillHeader& header, ImageFormat format, bool handing) {
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  switch (format) {
    case ImageFormat::Png: return std::uint64_t{header.width} * header.bytes_per_pixel * kPngRowsHeld;
    case ImageFormat::WebP: return pixels * 4;
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Farbfeld:
    case ImageFormat::Qoi:
    case ImageFormat::Hdr:
    case ImageFormat::Avif: return 0;
    case ImageFormat::Ico: return header.decoded_bytes();
    default: return header.decoded_bytes() + (handing ? pixels * kHandedRgbBytesPerPixel : 0);
  }
}

Result<PictureHold> hold_decoding_memory(std::FILE* file, std::optional<ImageFormat> format, bool handing,
                                         const PictureMemory& memory) {
  if (!memory || !format) return PictureHold();
  const auto header = read_still_header(file, *format);
  if (!header) return PictureHold();
  const std::uint64_t bytes = decoding_bytes(*header, *format, handing);
  if (bytes == 0) return PictureHold();
  return take_picture_memory(memory, bytes, header->width, header->height);
}

// ---------------------------------------------------------------- EXIF

std::string four_decimals(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.4f}", v);
}

// The first string: the bytes before the first NUL.
std::optional<std::string> ascii_value(std::span<const std::uint8_t> value) {
  std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty() || !text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> ratio_value(double numerator, double denominator) {
  if (denominator == 0) return std::nullopt;
  return four_decimals(numerator / denominator);
}

// The first value of the field as text; nothing for types that are not rendered.
std::optional<std::string> render_exif_value(const ExifField& field, ExifByteOrder order) {
  const std::uint8_t* d = field.value.data();
  if (field.count == 0 || field.value.empty()) return std::nullopt;
  switch (static_cast<ExifType>(field.type)) {
    case ExifType::Byte: return std::to_string(d[0]);
    case ExifType::SByte: return std::to_string(static_cast<std::int8_t>(d[0]));
    case ExifType::Ascii: return ascii_value(field.value);
    case ExifType::Short: return std::to_string(order.u16(d));
    case ExifType::SShort: return std::to_string(static_cast<std::int16_t>(order.u16(d)));
    case ExifType::Long: return std::to_string(order.u32(d));
    case ExifType::SLong: return std::to_string(static_cast<std::int32_t>(order.u32(d)));
    case ExifType::Rational: return ratio_value(order.u32(d), order.u32(d + 4));
    case ExifType::SRational:
      return ratio_value(static_cast<std::int32_t>(order.u32(d)), static_cast<std::int32_t>(order.u32(d + 4)));
    case ExifType::Float: return four_decimals(std::bit_cast<float>(order.u32(d)));
    case ExifType::Double: return four_decimals(std::bit_cast<double>(order.u64(d)));
    default: return std::nullopt;
  }
}

ExifIfd libexif_directory(ExifDirectory directory) {
  switch (directory) {
    case ExifDirectory::Primary: return EXIF_IFD_0;
    case ExifDirectory::Thumbnail: return EXIF_IFD_1;
    case ExifDirectory::Exif: return EXIF_IFD_EXIF;
    case ExifDirectory::Gps: return EXIF_IFD_GPS;
    case ExifDirectory::Interop: return EXIF_IFD_INTEROPERABILITY;
  }
  return EXIF_IFD_0;
}

std::string_view directory_kind(ExifDirectory directory) {
  switch (directory) {
    case ExifDirectory::Exif: return "Exif";
    case ExifDirectory::Gps: return "Gps";
    case ExifDirectory::Interop: return "Interop";
    default: return "Tiff";
  }
}

// The standard's names for the directory pointers, which libexif's table knows in no
// directory (it never hands them out as fields).
const char* pointer_tag_name(const ExifField& field) {
  const bool image = field.directory == ExifDirectory::Primary || field.directory == ExifDirectory::Thumbnail;
  if (image && field.tag == 0x8769) return "ExifIFDPointer";
  if (image && field.tag == 0x8825) return "GPSInfoIFDPointer";
  if (field.directory == ExifDirectory::Exif && field.tag == 0xA005) return "InteroperabilityIFDPointer";
  return nullptr;
}

// Where libexif's table departs from the standard's names: tags the standard does not
// define (no name: written as Tag(kind, number)) and names it spells otherwise.
struct NameFix {
  std::uint16_t tag;
  const char* name;  // nullptr: no standard name
};
constexpr NameFix kNameFixes[] = {
    {0x8827, "PhotographicSensitivity"},
    {0x8833, "ISOSpeed"},
    {0x8834, "ISOSpeedLatitudeyyy"},
    {0x8835, "ISOSpeedLatitudezzz"},
    {0x9290, "SubSecTime"},
    {0x9C9B, nullptr},
    {0x9C9C, nullptr},
    {0x9C9D, nullptr},
    {0x9C9E, nullptr},
    {0x9C9F, nullptr},
    {0xC4A5, nullptr},
    {0xEA1C, nullptr},
};

// The GPS and Interoperability directories define their own small tag ranges; libexif
// would also name image tags found there.
bool defined_in_directory(const ExifField& field) {
  if (field.directory == ExifDirectory::Gps) return field.tag <= 0x1F;
  if (field.directory == ExifDirectory::Interop) return field.tag == 0x0001 || field.tag == 0x0002;
  return true;
}

const char* standard_tag_name(const ExifField& field) {
  if (const char* name = pointer_tag_name(field)) return name;
  if (!defined_in_directory(field)) return nullptr;
  for (const NameFix& fix : kNameFixes)
    if (fix.tag == field.tag) return fix.name;
  return exif_tag_get_name_in_ifd(static_cast<ExifTag>(field.tag), libexif_directory(field.directory));
}

std::string tag_name(const ExifField& field) {
  if (const char* name = standard_tag_name(field)) return name;
  return fmt::format("Tag({}, {})", directory_kind(field.directory), field.tag);
}

const ExifField* primary_field(const ExifFields& exif, std::uint16_t tag) {
  for (const ExifField& field : exif.fields)
    if (field.directory == ExifDirectory::Primary && field.tag == tag) return &field;
  return nullptr;
}

void add_resolution(ipc::TagMap& tags, const ExifFields& exif, std::uint16_t tag, const char* key) {
  const ExifField* field = primary_field(exif, tag);
  if (!field || field->type != static_cast<std::uint16_t>(ExifType::Rational) || field->value.size() < 8) return;
  const std::uint32_t denominator = exif.order.u32(field->value.data() + 4);
  if (denominator == 0) return;
  tags[key] = fmt::format("{:.2f}", static_cast<double>(exif.order.u32(field->value.data())) / denominator);
}

void add_resolution_unit(ipc::TagMap& tags, const ExifFields& exif) {
  const ExifField* field = primary_field(exif, 0x0128);
  if (!field || field->value.empty()) return;
  std::uint16_t unit = 0;
  if (field->type == static_cast<std::uint16_t>(ExifType::Short)) unit = exif.order.u16(field->value.data());
  else if (field->type == static_cast<std::uint16_t>(ExifType::Long))
    unit = static_cast<std::uint16_t>(exif.order.u32(field->value.data()));
  else return;
  tags["dpi_unit"] = unit == 2 ? "inch" : unit == 3 ? "cm" : "unknown";
}

ipc::MediaDetails details_of(const std::string& path, std::uint64_t size, std::optional<ImageFormat> format,
                             const PictureShape& shape) {
  const std::string name(format_name(format));
  const ColorName color = color_name(shape.color);
  ipc::MediaDetails details;
  details.path = path;
  details.extension = lower_extension(path);
  details.format_names = name;
  details.format_long_name = name;
  details.duration = 0.0;
  details.size = size;
  ipc::MediaStreamInfo stream;
  stream.index = 0;
  stream.codec_type = "video";
  stream.codec_name = name;
  stream.pix_fmt = std::string(color.pix_fmt);
  stream.width = shape.width;
  stream.height = shape.height;
  stream.bit_depth = color.bits_per_channel;
  stream.bits_per_sample = color.bits_per_channel;
  details.streams.push_back(std::move(stream));
  return details;
}

}  // namespace

ipc::TagMap exif_tags_of_block(const unsigned char* block, std::size_t size) {
  if (!block) return {};
  const auto exif = read_exif_fields({block, size});
  if (!exif.ok()) return {};
  ipc::TagMap tags;
  for (const ExifField& field : exif->fields)
    if (auto value = render_exif_value(field, exif->order)) tags["exif." + tag_name(field)] = std::move(*value);
  add_resolution(tags, *exif, 0x011A, "dpi_x");
  add_resolution(tags, *exif, 0x011B, "dpi_y");
  add_resolution_unit(tags, *exif);
  return tags;
}

ipc::TagMap exif_tags_of_file(const std::string& path) {
  const auto block = exif_block_of_file(path);
  if (!block) return {};
  return exif_tags_of_block(reinterpret_cast<const unsigned char*>(block->data()), block->size());
}

Status check_picture_header(std::FILE* file, std::string_view name) {
  const auto format = still_format_of_file(file, name);
  if (!format) return {};
  return check_still_header(file, *format);
}

Status check_picture_data(std::FILE* file, std::string_view name) {
  const auto format = still_format_of_file(file, name);
  if (!format) return {};
  return check_still_data(file, *format);
}

Result<ipc::MediaDetails> read_image_info(const std::string& path, const PictureMemory& memory) {
  return read_image_info_sharing_rows(path, nullptr, memory);
}

Result<ipc::MediaDetails> read_image_info_sharing_rows(const std::string& path, JpegRowSink* jpeg_rows,
                                                       const PictureMemory& memory) {
  // The header, FFmpeg's first picture and the EXIF block are read from the one file opened.
  files::InputHold held_inputs;
  auto opened = open_user_file_for_reading(path);
  if (!opened.ok()) return err(failure_text::kPictureNotOpened + opened.error().text);
  StdioFilePtr file = std::move(opened).value();
  struct stat st {};
  const std::uint64_t size = ::fstat(::fileno(file.get()), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  char head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return err(failure_text::kPictureFormatUnknown + system_error_text(errno));
  const std::string_view head_view(head, got);
  const auto format = identify(head_view, path);
  if (Status fits = check_picture_header(file.get(), path); !fits.ok())
    return err(failure_text::kPictureNotDecoded + fits.error());
  // FFmpeg's decoders fill in a cut BMP, TGA or PNM without an error.
  if (Status whole = check_picture_data(file.get(), path); !whole.ok())
    return err(failure_text::kPictureNotDecoded + whole.error());
  auto memory_held = hold_decoding_memory(file.get(), format, jpeg_rows != nullptr, memory);
  if (!memory_held.ok()) return err(failure_text::kPictureNotDecoded + memory_held.error());
  if (std::fseek(file.get(), 0, SEEK_SET) != 0)
    return err(failure_text::kPictureFormatUnknown + system_error_text(errno));

  auto shape = picture_shape(format, file.get(), path, jpeg_rows, memory);
  memory_held->reset();
  file.reset();
  if (!shape.ok()) return err(failure_text::kPictureNotDecoded + shape.error());

  ipc::MediaDetails details = details_of(path, size, format, *shape);
  details.tags = exif_tags_of_file(path);
  return details;
}

}  // namespace nolu::media
