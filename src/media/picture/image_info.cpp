/*
 * Builds the details record of a still picture: format, size, pixel layout and EXIF tags.
 * read_image_info_sharing_rows opens the file, identifies it, checks header and data, asks for
 * memory, gets a PictureShape from picture_shape and has decode_all_pixels decode what that step
 * did not. These steps share one FILE, so its position must be set back before a reader that
 * starts at the first byte. The EXIF half turns the fields of read_exif_fields into named text. A
 * failed picture step gives an error, while missing or damaged EXIF only leaves the tags empty.
 */
#include "media/picture/image_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libexif/exif-tag.h>
#include <png.h>
#include <webp/decode.h>
}
// libjpeg's header needs FILE and size_t declared first.
#include <sys/stat.h>

#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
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
  // Content wins over the name: a JPEG saved as x.png is Jpeg. The extension settles only heads
  // without a known signature, which is how a TGA file is recognised.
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
// Declared ahead of its definition because bytes_per_pixel takes the channel width from it.
ColorName color_name(ColorType c);

// Channels times bits, in bytes: La8 is 2 * 8 / 8 = 2, Rgba16 is 4 * 16 / 8 = 8 and Rgb32F is 3 *
// 32 / 8 = 12. A new ColorType that is not added to the conditions below counts as four channels.
std::uint32_t bytes_per_pixel(ColorType c) {
  const std::uint32_t channels = (c == ColorType::L8 || c == ColorType::L16)                                 ? 1
                                 : (c == ColorType::La8 || c == ColorType::La16)                             ? 2
                                 : (c == ColorType::Rgb8 || c == ColorType::Rgb16 || c == ColorType::Rgb32F) ? 3
                                                                                                             : 4;
  return channels * color_name(c).bits_per_channel / 8;
}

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

// Rounds the depth up to the layouts there are: 1 to 8 bits become 8, 9 to 16 become 16, and
// anything above becomes 32-bit float. There is no grey float layout, so a grey float picture is
// reported as RGB. Grey with 10 bits and no alpha gives L16.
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
  // Leaves the position at the end of the file, so whoever reads the file next has to seek first.
  std::string out;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) out.append(block, got);
  return out;
}

// Each byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more moved
// up 24 bits would run into the sign bit.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// ---------------------------------------------------------------- header readers

struct PngFailure {
  // Handed to libpng as its error pointer, so it must outlive the png structure. The message is
  // copied here because the original may sit in a stack frame that the jump discards.
  std::jmp_buf jump;
  char message[256] = {};
};

// libpng requires that its error function does not return, hence the jump back to the setjmp in
// png_shape. Messages are cut to 255 characters and the terminating zero.
void png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}
// Without a handler of ours, libpng would print its warnings to stderr.
void png_quiet(png_structp, png_const_charp) {}

// How the PNG decoder delivers the picture: palettes and low bit depths expanded, a
// tRNS chunk adding alpha.
Result<PictureShape> png_shape(std::FILE* file) {
  PngFailure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_quiet);
  if (!png) return err("out of memory");
  png_infop info = png_create_info_struct(png);
  PictureShape shape;
  bool ok = false;
  // An error inside libpng comes back here as a nonzero setjmp, skips the block and goes on to the
  // cleanup with ok still false. The jump runs no destructors, so no object that needs one may be
  // created inside the block.
  if (info && setjmp(failure.jump) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    // A palette picture's depth is that of its indices, while its colours have 8 bits per channel.
    // A 4-bit palette with a tRNS chunk thus becomes color_of(false, true, 8), Rgba8; a 1-bit grey
    // picture becomes L8.
    shape = {png_get_image_width(png, info), png_get_image_height(png, info),
             color_of(grey, alpha, type == PNG_COLOR_TYPE_PALETTE ? 8 : depth)};
    ok = true;
  }
  // Runs on success and failure alike; info is null here when its creation failed, and then there
  // is no message either and the general text below is used.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return err(failure.message[0] ? failure.message : "invalid PNG");
  return shape;
}

struct JpegFailure {
  // Must stay the first member: jpeg_fail gets a pointer to the manager and casts it back to the
  // whole JpegFailure.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's own error_exit would end the process.
void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

// Grey JPEGs decode to grey, every other colour space (YCbCr, CMYK) to RGB.
Result<PictureShape> jpeg_shape(std::FILE* file) {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  // Set before jpeg_create_decompress, as creating the decompressor can already report an error.
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  char message[JMSG_LENGTH_MAX] = {};
  PictureShape shape;
  bool ok = false;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Only the header has been read, so these are the stored dimensions; no scaling or pixel
    // decoding is involved.
    shape = {cinfo.image_width, cinfo.image_height, cinfo.num_components == 1 ? ColorType::L8 : ColorType::Rgb8};
    ok = true;
  } else {
    // The text is made from the error code libjpeg left in the manager, so it has to be fetched
    // while cinfo still points to it.
    failure.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return err(message);
  return shape;
}

Result<PictureShape> webp_shape(const std::string& bytes) {
  WebPBitstreamFeatures features{};
  // Reads the size and the alpha flag from the bitstream header; the pixels are decoded later, by
  // decode_all_pixels.
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK)
    return err("invalid WebP data");
  return PictureShape{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                      features.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8};
}

// GIF frames are composed onto the logical screen as RGBA.
Result<PictureShape> gif_shape(std::string_view head) {
  // The signature is checked again because the format may have come from the extension. Width and
  // height follow its six bytes, low byte first: 40 01 is 0x0140, 320 pixels.
  if (head.size() < 10 || head.substr(0, 4) != "GIF8") return err("not a GIF file");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{std::uint32_t{p[6]} | std::uint32_t{p[7]} << 8, std::uint32_t{p[8]} | std::uint32_t{p[9]} << 8,
                      ColorType::Rgba8};
}

Result<PictureShape> farbfeld_shape(std::string_view head) {
  // Eight bytes of signature, then width and height with four big-endian bytes each. This needs
  // the whole 16-byte head, so the head read by the caller must not get shorter.
  if (head.size() < 16) return err("truncated farbfeld header");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{be32(p + 8), be32(p + 12), ColorType::Rgba16};
}

Result<PictureShape> qoi_shape(std::string_view head) {
  // Width and height stand at 4 and 8 in big-endian order, and byte 12 is the number of channels,
  // 3 or 4.
  if (head.size() < 14) return err("truncated QOI header");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{be32(p + 4), be32(p + 8), p[12] == 4 ? ColorType::Rgba8 : ColorType::Rgb8};
}

// Describes what FFmpeg decoded to in terms of color_of. A palette counts as 8-bit RGB without
// alpha, whatever its index depth; otherwise one or two components mean grey, with or without
// alpha. yuv420p gives Rgb8 and a 10-bit grey format gives L16. An unknown format is taken as
// Rgb8.
ColorType color_of_pixel_format(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return ColorType::Rgb8;
  const bool palette = (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const bool alpha = !palette && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const bool grey = !palette && d->nb_components <= 2;
  const int bits = (d->flags & AV_PIX_FMT_FLAG_FLOAT) ? 32 : palette ? 8 : d->comp[0].depth;
  return color_of(grey, alpha, bits);
}

// The other formats: FFmpeg's first decoded picture (draining the decoder, as a single
// picture may only come out at the end), handed to `sink` as well when there is one. The
// stream information is not read: it would decode the picture once more. The caller
// checked the header's size (check_picture_header).
Result<PictureShape> ffmpeg_shape(const std::string& path, ImageFormat format, JpegRowSink* sink) {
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
  // Each round sends one packet and tries to take one picture. For a decoder that delays its
  // output, the first round gives nothing; the next finds no packet, sends null to drain the
  // decoder, and the picture comes out. The draining round is the last one.
  while (!flushed) {
    const bool more = reader.next(packet.get()) == PacketReader::Status::Packet;
    if (more && packet->stream_index != index) continue;
    flushed = !more;
    // A packet the decoder refuses is skipped and the next one tried. A refused drain still goes
    // on to the receive call, since a picture may be waiting.
    if (avcodec_send_packet(context, more ? packet.get() : nullptr) < 0 && more) continue;
    if (avcodec_receive_frame(context, frame.get()) >= 0) {
      if (sink) {
        // Alpha is dropped, as every still picture's thumbnail drops it; the sink's own
        // decode stands in when this picture cannot be handed over.
        if (auto rgb = picture_as_rgb24(frame.get()); rgb.ok()) sink->take_picture(format, std::move(*rgb));
      }
      // The size is the decoded frame's own, not the one the container announces.
      return PictureShape{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height),
                          color_of_pixel_format(static_cast<AVPixelFormat>(frame->format))};
    }
  }
  return err("no picture decoded");
}

// The readers that take the FILE start at its current position, so the caller must have set it to
// the start. Success implies a known format, which lets the caller dereference its optional
// afterwards.
Result<PictureShape> picture_shape(std::optional<ImageFormat> known, std::FILE* file, std::string_view head,
                                   const std::string& path, JpegRowSink* sink) {
  if (!known) return err("The image format could not be determined");
  switch (*known) {
    case ImageFormat::Png: return png_shape(file);
    case ImageFormat::Jpeg: return jpeg_shape(file);
    case ImageFormat::Gif: return gif_shape(head);
    case ImageFormat::WebP: return webp_shape(read_rest_of_file(file));
    case ImageFormat::Farbfeld: return farbfeld_shape(head);
    case ImageFormat::Qoi: return qoi_shape(head);
    case ImageFormat::Avif: return err("The image format Avif is not supported");
    case ImageFormat::Ico: {
      // Icons are delivered as RGBA whatever their entries hold.
      NOLU_ASSIGN_OR_RETURN(auto shape, ffmpeg_shape(path, *known, nullptr));
      shape.color = ColorType::Rgba8;
      return shape;
    }
    default: return ffmpeg_shape(path, *known, sink);
  }
}

// The header's promise is kept only when every pixel decodes, within the decoders' size
// limit. The formats FFmpeg reads were decoded by picture_shape already (a first picture).
Status decode_all_pixels(ImageFormat format, const PictureShape& shape, std::FILE* file, JpegRowSink* jpeg_rows,
                         const PictureMemory& memory) {
  // The size limit applies to each format, including those that return on the next line without a
  // further decode.
  NOLU_TRY(check_decoded_size(shape.width, shape.height, bytes_per_pixel(shape.color)));
  if (format != ImageFormat::Png && format != ImageFormat::Jpeg && format != ImageFormat::WebP) return {};
  // Reading the header has moved the position, and the pixel decoders need the file from its first
  // byte.
  if (std::fseek(file, 0, SEEK_SET) != 0) return err(system_error_text(errno));
  if (format == ImageFormat::Png) return decode_png_pixels(file);
  if (format == ImageFormat::Jpeg) return decode_jpeg_pixels(file, jpeg_rows, memory);
  return decode_webp_pixels(read_rest_of_file(file));
}

// The rows libpng keeps while it reads a picture row by row (the row, the previous one for
// its filters, the one it hands out).
constexpr std::uint64_t kPngRowsHeld = 3;
// A picture's packed RGB conversion and the copy of it a sink is handed (video_decoding.h).
constexpr std::uint64_t kHandedRgbBytesPerPixel = 3 + 3;

// What the reader decodes of the file before its JPEG rows are read, by the header: the
// picture FFmpeg gives (an icon's is one entry, the largest at most) with what a sink is
// handed, a WebP's RGBA picture, a PNG's rows; nothing for the formats read from their
// first bytes alone, for a JPEG (its row reader asks) and for a header that does not read.
std::uint64_t decoding_bytes(const StillHeader& header, ImageFormat format, bool handing) {
  // Widened before multiplying: 100000 by 100000 pixels is 10,000,000,000, more than 32 bits hold.
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  switch (format) {
    // Height plays no part, as rows are read one at a time: 4000 pixels of 4 bytes come to 4000 *
    // 4 * 3 = 48,000 bytes.
    case ImageFormat::Png: return std::uint64_t{header.width} * header.bytes_per_pixel * kPngRowsHeld;
    case ImageFormat::WebP: return pixels * 4;
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Farbfeld:
    case ImageFormat::Qoi:
    case ImageFormat::Avif: return 0;
    case ImageFormat::Ico: return header.decoded_bytes();
    // Handing a picture of 1000 by 1000 to a sink adds 1,000,000 * 6 bytes to the decoded picture.
    default: return header.decoded_bytes() + (handing ? pixels * kHandedRgbBytesPerPixel : 0);
  }
}

Result<PictureHold> hold_decoding_memory(std::FILE* file, std::optional<ImageFormat> format, bool handing,
                                         const PictureMemory& memory) {
  // An empty hold is a success that reserves nothing: no memory callback, no known format, an
  // unreadable header or a size of 0. An error can come only from take_picture_memory. Reading the
  // header may move the file position, so the caller seeks back afterwards.
  if (!memory || !format) return PictureHold();
  const auto header = read_still_header(file, *format);
  if (!header) return PictureHold();
  const std::uint64_t bytes = decoding_bytes(*header, *format, handing);
  if (bytes == 0) return PictureHold();
  return take_picture_memory(memory, bytes, header->width, header->height);
}

// ---------------------------------------------------------------- EXIF

std::string four_decimals(double v) {
  // Handled apart because fmt would write "nan" in lower case.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.4f}", v);
}

// The first string: the bytes before the first NUL.
std::optional<std::string> ascii_value(std::span<const std::uint8_t> value) {
  std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  // Without a NUL, find gives npos and the whole value is kept. "ab\0cd" gives "ab". A string that
  // is empty or not valid UTF-8 gives no tag at all, not a repaired one.
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty() || !text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> ratio_value(double numerator, double denominator) {
  // A zero denominator gives no tag; 1/3 gives "0.3333".
  if (denominator == 0) return std::nullopt;
  return four_decimals(numerator / denominator);
}

// The first value of the field as text; nothing for types that are not rendered.
std::optional<std::string> render_exif_value(const ExifField& field, ExifByteOrder order) {
  const std::uint8_t* d = field.value.data();
  // The walker sizes a value as count times the unit size, so once it is not empty, the first unit
  // can be read without further checks. A GPS latitude of 52/1, 30/1, 0/1 is rendered as
  // "52.0000", its first value alone.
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
      // Both parts go through a signed 32-bit type before becoming double; otherwise a stored -1
      // would be read as 4294967295.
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
    // Both image directories share this name, so an unnamed tag has the same key whether it comes
    // from the primary image or the thumbnail.
    default: return "Tiff";
  }
}

// The standard's names for the directory pointers, which libexif's table knows in no
// directory (it never hands them out as fields).
const char* pointer_tag_name(const ExifField& field) {
  // These conditions mirror pointed_directory in exif_fields.cpp; a pointer added there needs its
  // name here.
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
// Matched by tag number alone, after the GPS and Interoperability ranges have been sorted out. A
// null name ends the search before libexif is asked, so 0x9C9B in an image directory becomes
// "Tag(Tiff, 40091)".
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
  // The order matters: pointers first, then the range check that keeps image tag names out of the
  // small directories, then the corrections, and libexif's table last. Null means that tag_name
  // writes the number instead.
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

// The first match wins. The thumbnail is left out because it can carry a resolution of its own.
// The result points into exif and lives no longer than it.
const ExifField* primary_field(const ExifFields& exif, std::uint16_t tag) {
  for (const ExifField& field : exif.fields)
    if (field.directory == ExifDirectory::Primary && field.tag == tag) return &field;
  return nullptr;
}

void add_resolution(ipc::TagMap& tags, const ExifFields& exif, std::uint16_t tag, const char* key) {
  const ExifField* field = primary_field(exif, tag);
  // A field of another type, or with a count of 0, adds nothing, and the eight bytes for numerator
  // and denominator are certain after this test. 72/1 is written as "72.00".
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
  // The resolution itself is not converted: 118 dots per cm stays "118.00" under dpi_x, so its
  // reader needs this key to interpret it.
  tags["dpi_unit"] = unit == 2 ? "inch" : unit == 3 ? "cm" : "unknown";
}

// Describes the picture as a medium with a single video stream and a duration of 0, so that still
// pictures fit the record used for other media. The codec name is the format's short name.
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
  // Fields without a rendered value leave no key. When two fields have the same name, the later
  // one in file order replaces the earlier, so a thumbnail's value can take the place of the
  // primary image's; the dpi keys below are not affected.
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
  // The fields point into block while the tags are made; the map that comes back holds its own
  // strings.
  return exif_tags_of_block(reinterpret_cast<const unsigned char*>(block->data()), block->size());
}

// An unrecognised format passes here, since there is no header layout to check it against;
// picture_shape reports it later.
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
  // The steps from here on run in a fixed order: the header and data checks come before the memory
  // request, and that comes before any picture is decoded.
  auto opened = open_user_file_for_reading(path);
  if (!opened.ok()) return err(failure_text::kPictureNotOpened + opened.error().text);
  StdioFilePtr file = std::move(opened).value();
  struct stat st {};
  // A failed fstat is not an error; the record then gives a size of 0.
  const std::uint64_t size = ::fstat(::fileno(file.get()), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Sized for the longest need: the signatures and the farbfeld header, which takes all 16 bytes.
  // A shorter file is fine, as head_view covers just the bytes that were read.
  char head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return err(failure_text::kPictureFormatUnknown + system_error_text(errno));
  const std::string_view head_view(head, got);
  const auto format = identify(head_view, path);
  // ffmpeg_shape counts on this check having refused oversized headers before FFmpeg decodes
  // anything.
  if (Status fits = check_picture_header(file.get(), path); !fits.ok())
    return err(failure_text::kPictureNotDecoded + fits.error());
  // FFmpeg's decoders fill in a cut BMP, TGA or PNM without an error.
  if (Status whole = check_picture_data(file.get(), path); !whole.ok())
    return err(failure_text::kPictureNotDecoded + whole.error());
  // Held through both the shape and the pixel decoding, as either may hold a decoded picture. The
  // handing flag must agree with the sink passed below, or the amount would leave out the RGB
  // copies.
  auto memory_held = hold_decoding_memory(file.get(), format, jpeg_rows != nullptr, memory);
  if (!memory_held.ok()) return err(failure_text::kPictureNotDecoded + memory_held.error());
  // The checks above have read from the file, and the PNG, JPEG and WebP readers start wherever
  // the position is.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0)
    return err(failure_text::kPictureFormatUnknown + system_error_text(errno));

  auto shape = picture_shape(format, file.get(), head_view, path, jpeg_rows);
  if (shape.ok()) {
    // format is known here, because picture_shape fails without one. This step passes JPEG rows to
    // the sink, so a sink may already have received rows when the picture turns out to be damaged.
    Status pixels = decode_all_pixels(*format, *shape, file.get(), jpeg_rows, memory);
    if (!pixels.ok()) shape = Err{pixels.take_error()};
  }
  // Memory and file are given back on failure as well, before the EXIF block is read.
  memory_held->reset();
  file.reset();
  if (!shape.ok()) return err(failure_text::kPictureNotDecoded + shape.error());

  ipc::MediaDetails details = details_of(path, size, format, *shape);
  // A file without a readable EXIF block gives an empty map; the picture's details are returned
  // all the same.
  details.tags = exif_tags_of_file(path);
  return details;
}

}  // namespace nolu::media
