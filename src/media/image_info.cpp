/*
 * Reads the size, colour layout and metadata of a still picture and reports them as media details
 * with one video stream plus tags. read_image_info reads the first 16 bytes, identifies the format
 * from them or from the extension, and hands over to a reader for that format: plain header bytes,
 * libpng, libjpeg, libwebp or FFmpeg's first decoded picture. A failure there ends the call,
 * whereas EXIF is looked up afterwards through the path and is optional. For EXIF, a raw block is
 * cut out of the container, parsed by libexif and rendered field by field as text;
 * exif_tags_of_block offers that last part on its own.
 */
#include "media/image_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <png.h>
#include <webp/decode.h>
}
// libjpeg's header needs FILE and size_t declared first.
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

#include "base/text.h"
#include "media/ffmpeg_loader.h"
#include "media/media_details.h"
#include "media/media_io.h"
#include "media/media_kind.h"
#include "media/packet_reader.h"
#include "media/video_decoding.h"

namespace nolu::media {
namespace {

// ---------------------------------------------------------------- formats

enum class ImageFormat { Png, Jpeg, Gif, WebP, Pnm, Tiff, Tga, Dds, Bmp, Ico, Hdr, OpenExr, Farbfeld, Avif, Qoi, Unknown };

// These names end up in the details as both format and codec name. The fallback "image" does not
// get that far from read_image_info, because picture_shape fails for an unknown format first.
std::string_view format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Pnm: return "pnm";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Tga: return "tga";
    case ImageFormat::Dds: return "dds";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Hdr: return "hdr";
    case ImageFormat::OpenExr: return "openexr";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Avif: return "avif";
    case ImageFormat::Qoi: return "qoi";
    case ImageFormat::Unknown: break;
  }
  return "image";
}

// A signature: bytes that must match where the mask byte is 0xFF (0x00 = any byte).
struct Signature {
  std::string_view bytes;
  std::string_view mask;  // empty = every byte counts
  ImageFormat format;
};

using namespace std::string_view_literals;
// The sv suffix is needed because several entries contain zero bytes, at which a plain C string
// would end. TGA has no entry, so it is recognised by its extension alone. The two-byte entries
// are loose: a file that starts with "BM" is taken for a BMP whatever its name says.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, ""sv, ImageFormat::Png},
    Signature{"\xff\xd8\xff"sv, ""sv, ImageFormat::Jpeg},
    Signature{"GIF89a"sv, ""sv, ImageFormat::Gif},
    Signature{"GIF87a"sv, ""sv, ImageFormat::Gif},
    Signature{"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, ImageFormat::WebP},
    Signature{"MM\x00\x2a"sv, ""sv, ImageFormat::Tiff},
    Signature{"II\x2a\x00"sv, ""sv, ImageFormat::Tiff},
    Signature{"DDS "sv, ""sv, ImageFormat::Dds},
    Signature{"BM"sv, ""sv, ImageFormat::Bmp},
    Signature{"\0\0\1\0"sv, ""sv, ImageFormat::Ico},
    Signature{"#?RADIANCE"sv, ""sv, ImageFormat::Hdr},
    Signature{"P1"sv, ""sv, ImageFormat::Pnm},
    Signature{"P2"sv, ""sv, ImageFormat::Pnm},
    Signature{"P3"sv, ""sv, ImageFormat::Pnm},
    Signature{"P4"sv, ""sv, ImageFormat::Pnm},
    Signature{"P5"sv, ""sv, ImageFormat::Pnm},
    Signature{"P6"sv, ""sv, ImageFormat::Pnm},
    Signature{"P7"sv, ""sv, ImageFormat::Pnm},
    Signature{"farbfeld"sv, ""sv, ImageFormat::Farbfeld},
    Signature{"\0\0\0\0ftypavif"sv, "\xff\xff\xff\0\xff\xff\xff\xff\xff\xff\xff\xff"sv, ImageFormat::Avif},
    Signature{"\x76\x2f\x31\x01"sv, ""sv, ImageFormat::OpenExr},
    Signature{"qoif"sv, ""sv, ImageFormat::Qoi},
};

bool matches(const Signature& s, std::string_view head) {
  // A head shorter than the signature cannot match, which also covers an empty file.
  if (head.size() < s.bytes.size()) return false;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    const unsigned char mask = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    // The mask is applied to the file's byte only, so a signature must hold 0 wherever its mask is
    // 0. In the WebP entry bytes 4 to 7, the RIFF size, become 0 on both sides and any size
    // passes.
    if ((static_cast<unsigned char>(head[i]) & mask) != static_cast<unsigned char>(s.bytes[i])) return false;
  }
  return true;
}

ImageFormat format_of_extension(const std::string& ext) {
  static const std::array<std::pair<std::string_view, ImageFormat>, 19> table = {{
      {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg}, {"png", ImageFormat::Png},
      {"gif", ImageFormat::Gif}, {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff}, {"tga", ImageFormat::Tga}, {"dds", ImageFormat::Dds},
      {"bmp", ImageFormat::Bmp}, {"ico", ImageFormat::Ico}, {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"pbm", ImageFormat::Pnm}, {"pam", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm}, {"pgm", ImageFormat::Pnm}, {"ff", ImageFormat::Farbfeld},
      {"qoi", ImageFormat::Qoi},
  }};
  const std::string lower = text::ascii_lower(ext);
  for (const auto& [name, format] : table)
    if (lower == name) return format;
  if (lower == "avif") return ImageFormat::Avif;
  return ImageFormat::Unknown;
}

// Content wins over the name: a PNG saved as "a.jpg" is read as PNG. The extension counts only
// when no signature matches, so a reader may be given data that lacks its format's signature.
ImageFormat identify(std::string_view head, const std::string& path) {
  for (const auto& s : kSignatures)
    if (matches(s, head)) return s.format;
  return format_of_extension(std::string(file_extension(path)));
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

// Rounds the depth up to 8, 16 or 32 bits: 1-bit grey becomes L8 and 10-bit colour becomes Rgb16.
// Above 16 bits grey is reported as RGB, since ColorType has no grey float entry.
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

struct FileCloser {
  // unique_ptr calls its deleter for non-null pointers only, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string system_error_text(int code) { return std::strerror(code); }

// A file that cannot be opened gives an empty string, not an error. webp_shape then rejects it as
// invalid data, and the TIFF branch of exif_block ends up with a block that holds no fields.
std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each byte is widened before the shift, as shifting a promoted int by 24 could run into the sign
// bit. The bytes 00 00 01 40 give 320; le32 reads the same number from 40 01 00 00.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// ---------------------------------------------------------------- header readers

struct PngFailure {
  std::jmp_buf jump;
  char message[256] = {};
};

// libpng requires that an error handler does not return, so this one keeps the text, cut to 255
// characters, and jumps back to the setjmp in png_shape.
void png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}
// Replaces libpng's default warning output; a warning neither stops the read nor leaves a trace in
// the result.
void png_quiet(png_structp, png_const_charp) {}

// How the PNG decoder delivers the picture: palettes and low bit depths expanded, a
// tRNS chunk adding alpha.
Result<PictureShape> png_shape(std::FILE* file) {
  // libpng holds a pointer to this for the handlers, so it has to live until the read struct is
  // destroyed.
  PngFailure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_quiet);
  if (!png) return err("out of memory");
  png_infop info = png_create_info_struct(png);
  PictureShape shape;
  bool ok = false;
  // setjmp gives 0 on the direct pass. After an error control comes back here with 1, the block is
  // skipped and ok is still false, so both ways meet at the single clean-up below.
  if (info && setjmp(failure.jump) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    // A 4-bit palette picture counts as 8 bits per channel, because its depth is that of the index
    // and not of the colours: it gives Rgb8, or Rgba8 with a tRNS chunk. A 16-bit grey picture
    // without alpha gives L16.
    shape = {png_get_image_width(png, info), png_get_image_height(png, info),
             color_of(grey, alpha, type == PNG_COLOR_TYPE_PALETTE ? 8 : depth)};
    ok = true;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return err(failure.message[0] ? failure.message : "invalid PNG");
  return shape;
}

// The manager has to stay the first member: libjpeg knows only the address of the manager, and
// jpeg_fail casts that address back to the whole struct to find the jump buffer.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Takes the place of libjpeg's default error_exit, which would end the process.
void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

// Grey JPEGs decode to grey, every other colour space (YCbCr, CMYK) to RGB.
Result<PictureShape> jpeg_shape(std::FILE* file) {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  // Set after jpeg_std_error, which fills in all the handlers and would overwrite this one.
  failure.manager.error_exit = jpeg_fail;
  char message[JMSG_LENGTH_MAX] = {};
  PictureShape shape;
  bool ok = false;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // TRUE makes a file that holds only tables and no image an error. Only the header is read; no
    // pixels are decoded.
    jpeg_read_header(&cinfo, TRUE);
    shape = {cinfo.image_width, cinfo.image_height, cinfo.num_components == 1 ? ColorType::L8 : ColorType::Rgb8};
    ok = true;
  } else {
    // The text is built from the error state in cinfo, so it is fetched before the struct is
    // destroyed.
    failure.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return err(message);
  return shape;
}

// Only the bitstream's header is parsed. The alpha flag alone decides between RGBA and RGB, always
// with 8 bits.
Result<PictureShape> webp_shape(const std::string& bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK)
    return err("invalid WebP data");
  return PictureShape{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                      features.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8};
}

// GIF frames are composed onto the logical screen as RGBA.
Result<PictureShape> gif_shape(std::string_view head) {
  // The signature is checked again because the extension alone may have led here. The size is
  // little-endian from byte 6: 40 01 F0 00 means 320 × 240.
  if (head.size() < 10 || head.substr(0, 4) != "GIF8") return err("not a GIF file");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{std::uint32_t{p[6]} | std::uint32_t{p[7]} << 8, std::uint32_t{p[8]} | std::uint32_t{p[9]} << 8,
                      ColorType::Rgba8};
}

// The 8-byte signature is followed by the big-endian width and height, which makes 16 bytes,
// exactly what read_image_info reads ahead. The pixels of this format are always 16-bit RGBA.
Result<PictureShape> farbfeld_shape(std::string_view head) {
  if (head.size() < 16) return err("truncated farbfeld header");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{be32(p + 8), be32(p + 12), ColorType::Rgba16};
}

// After the 4-byte signature come the big-endian width and height and then the channel count in
// byte 12, where 4 means that alpha is present.
Result<PictureShape> qoi_shape(std::string_view head) {
  if (head.size() < 14) return err("truncated QOI header");
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  return PictureShape{be32(p + 4), be32(p + 8), p[12] == 4 ? ColorType::Rgba8 : ColorType::Rgb8};
}

// A palette format counts as 8-bit RGB without alpha, and a format FFmpeg cannot describe as Rgb8.
// Otherwise one or two components mean grey: yuv420p, with three, gives Rgb8, and gray10 gives
// L16.
ColorType color_of_pixel_format(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return ColorType::Rgb8;
  const bool palette = (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const bool alpha = !palette && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const bool grey = !palette && d->nb_components <= 2;
  // Float formats count as 32 bits whatever they store, so a 16-bit half float is reported as
  // 32-bit float too.
  const int bits = (d->flags & AV_PIX_FMT_FLAG_FLOAT) ? 32 : palette ? 8 : d->comp[0].depth;
  return color_of(grey, alpha, bits);
}

// The other formats: FFmpeg's first decoded picture (draining the decoder, as a single
// picture may only come out at the end).
Result<PictureShape> ffmpeg_shape(const std::string& path) {
  NOLU_TRY(ffmpeg_init_once());
  auto input = open_media_input(path);
  if (!input.ok()) return err(input.error().description);
  const int index = best_video_stream(input->get());
  if (index < 0) return err("no picture in the file");
  auto decoder = open_video_decoder(input->get(), index);
  if (!decoder.ok()) return err(decoder.error().description);
  PacketPtr packet = make_packet();
  FramePtr frame = make_frame();
  PacketReader reader(input->get());
  AVCodecContext* context = decoder->context.get();
  bool flushed = false;
  while (!flushed) {
    const bool more = reader.next(packet.get()) == PacketReader::Status::Packet;
    if (more && packet->stream_index != index) continue;
    // Anything but a packet from the reader, an error included, counts as the end of the input.
    // The loop then runs its body once more with a null packet, which tells the decoder to give
    // out what it holds back.
    flushed = !more;
    // A packet the decoder refuses is skipped and the next one tried. A failed flush does not skip
    // the receive below, as a picture may still be waiting.
    if (avcodec_send_packet(context, more ? packet.get() : nullptr) < 0 && more) continue;
    if (avcodec_receive_frame(context, frame.get()) >= 0)
      return PictureShape{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height),
                          color_of_pixel_format(static_cast<AVPixelFormat>(frame->format))};
  }
  return err("no picture decoded");
}

// The PNG and JPEG readers use the open file and need it at its start. GIF, farbfeld and QOI need
// only the head, and the remaining readers open the path again themselves.
Result<PictureShape> picture_shape(ImageFormat format, std::FILE* file, std::string_view head,
                                   const std::string& path) {
  switch (format) {
    case ImageFormat::Png: return png_shape(file);
    case ImageFormat::Jpeg: return jpeg_shape(file);
    case ImageFormat::Gif: return gif_shape(head);
    case ImageFormat::WebP: return webp_shape(read_whole_file(path));
    case ImageFormat::Farbfeld: return farbfeld_shape(head);
    case ImageFormat::Qoi: return qoi_shape(head);
    // Recognised so that the message can name the format, but not decoded.
    case ImageFormat::Avif: return err("The image format Avif is not supported");
    case ImageFormat::Unknown: return err("The image format could not be determined");
    case ImageFormat::Ico: {
      // Icons are delivered as RGBA whatever their entries hold.
      NOLU_ASSIGN_OR_RETURN(auto shape, ffmpeg_shape(path));
      shape.color = ColorType::Rgba8;
      return shape;
    }
    // Covers PNM, TIFF, TGA, DDS, BMP, HDR and OpenEXR.
    default: return ffmpeg_shape(path);
  }
}

// ---------------------------------------------------------------- EXIF

constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
struct ExifLoaderDeleter {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

std::string four_decimals(double v) {
  // Spelled out so that the text does not depend on the formatter. Only stored floats and doubles
  // can get here with such values, since the callers drop fractions with a zero denominator. An
  // exposure of 1/125 gives "0.0080".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.4f}", v);
}

std::optional<std::string> ascii_value(const ExifEntry* e) {
  std::string_view bytes(reinterpret_cast<const char*>(e->data), e->size);
  // Without a zero byte find gives npos, and substr then keeps the whole field. Text that is empty
  // or not valid UTF-8 yields no tag at all.
  bytes = bytes.substr(0, bytes.find('\0'));  // the first string
  if (bytes.empty() || !text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// Collects n bytes, at most 8, into a number with the least significant byte first: p[0] for Intel
// order, the last byte otherwise. The big-endian bytes 3F 80 00 00 give 0x3F800000, which as a
// float is 1.0 and is rendered as "1.0000".
std::uint64_t raw_bits(const unsigned char* p, std::size_t n, ExifByteOrder order) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t{order == EXIF_BYTE_ORDER_INTEL ? p[i] : p[n - 1 - i]} << (8 * i);
  return v;
}

// The first value of the field as text; nothing for types that are not rendered.
std::optional<std::string> render_exif_value(const ExifEntry* e, ExifByteOrder order) {
  const std::size_t unit = exif_format_get_size(e->format);
  // The size check guarantees one complete value, so the reads below stay within the field. An
  // unknown format has unit size 0 and is left out here. For a field of several values, such as a
  // GPS latitude of three rationals, only the first is rendered.
  if (e->components == 0 || !e->data || unit == 0 || e->size < unit) return std::nullopt;
  const unsigned char* d = e->data;
  switch (e->format) {
    case EXIF_FORMAT_BYTE: return std::to_string(d[0]);
    case EXIF_FORMAT_SBYTE: return std::to_string(static_cast<std::int8_t>(d[0]));
    case EXIF_FORMAT_ASCII: return ascii_value(e);
    case EXIF_FORMAT_SHORT: return std::to_string(exif_get_short(d, order));
    case EXIF_FORMAT_SSHORT: return std::to_string(exif_get_sshort(d, order));
    case EXIF_FORMAT_LONG: return std::to_string(exif_get_long(d, order));
    case EXIF_FORMAT_SLONG: return std::to_string(exif_get_slong(d, order));
    case EXIF_FORMAT_RATIONAL: {
      const ExifRational r = exif_get_rational(d, order);
      if (r.denominator == 0) return std::nullopt;
      return four_decimals(static_cast<double>(r.numerator) / static_cast<double>(r.denominator));
    }
    case EXIF_FORMAT_SRATIONAL: {
      const ExifSRational r = exif_get_srational(d, order);
      if (r.denominator == 0) return std::nullopt;
      return four_decimals(static_cast<double>(r.numerator) / static_cast<double>(r.denominator));
    }
    case EXIF_FORMAT_FLOAT:
      return four_decimals(std::bit_cast<float>(static_cast<std::uint32_t>(raw_bits(d, 4, order))));
    case EXIF_FORMAT_DOUBLE: return four_decimals(std::bit_cast<double>(raw_bits(d, 8, order)));
    default: return std::nullopt;
  }
}

std::string_view directory_kind(ExifIfd ifd) {
  switch (ifd) {
    case EXIF_IFD_EXIF: return "Exif";
    case EXIF_IFD_GPS: return "Gps";
    case EXIF_IFD_INTEROPERABILITY: return "Interop";
    default: return "Tiff";
  }
}

// A tag libexif has no name for keeps its number: tag 50000 in the primary directory becomes
// "Tag(Tiff, 50000)". The directory is part of the lookup because the same number can mean
// different things in different directories.
std::string tag_name(const ExifEntry* e, ExifIfd ifd) {
  if (const char* name = exif_tag_get_name_in_ifd(e->tag, ifd)) return name;
  return fmt::format("Tag({}, {})", directory_kind(ifd), static_cast<unsigned>(e->tag));
}

// Writes nothing unless the field is an unsigned rational of 8 bytes with a non-zero denominator,
// so a missing key means that no resolution is known. A stored 300/1 gives "300.00".
void add_resolution(ipc::TagMap& tags, ExifContent* primary, ExifTag tag, const char* key, ExifByteOrder order) {
  const ExifEntry* e = exif_content_get_entry(primary, tag);
  if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components == 0 || e->size < 8) return;
  const ExifRational r = exif_get_rational(e->data, order);
  if (r.denominator == 0) return;
  tags[key] = fmt::format("{:.2f}", static_cast<double>(r.numerator) / static_cast<double>(r.denominator));
}

void add_resolution_unit(ipc::TagMap& tags, ExifContent* primary, ExifByteOrder order) {
  const ExifEntry* e = exif_content_get_entry(primary, EXIF_TAG_RESOLUTION_UNIT);
  if (!e || e->components == 0) return;
  std::uint16_t unit = 0;
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) unit = exif_get_short(e->data, order);
  else if (e->format == EXIF_FORMAT_LONG && e->size >= 4) unit = static_cast<std::uint16_t>(exif_get_long(e->data, order));
  else return;
  // In EXIF 2 stands for inches and 3 for centimetres. Another value is reported as "unknown",
  // while an absent field or one of another type leaves the key out.
  tags["dpi_unit"] = unit == 2 ? "inch" : unit == 3 ? "cm" : "unknown";
}

ipc::TagMap tags_of_exif(ExifData* data) {
  ipc::TagMap tags;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  // The thumbnail's directory last: its value replaces the primary's for a shared tag.
  for (ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY, EXIF_IFD_1}) {
    const ExifContent* content = data->ifd[ifd];
    for (unsigned i = 0; content && i < content->count; ++i) {
      const ExifEntry* e = content->entries[i];
      // A field that cannot be rendered is skipped without affecting the others, and does not
      // erase a value an earlier directory gave for the same name.
      if (auto value = render_exif_value(e, order)) tags["exif." + tag_name(e, ifd)] = std::move(*value);
    }
    // libexif keeps the embedded thumbnail's bytes rather than its length field.
    if (ifd == EXIF_IFD_1 && data->data && data->size > 0)
      tags["exif.JPEGInterchangeFormatLength"] = std::to_string(data->size);
  }
  // Read from the primary directory on purpose: "exif.XResolution" may by now hold the thumbnail's
  // value, but dpi_x stays that of the picture itself.
  add_resolution(tags, data->ifd[EXIF_IFD_0], EXIF_TAG_X_RESOLUTION, "dpi_x", order);
  add_resolution(tags, data->ifd[EXIF_IFD_0], EXIF_TAG_Y_RESOLUTION, "dpi_y", order);
  add_resolution_unit(tags, data->ifd[EXIF_IFD_0], order);
  return tags;
}

// libexif expects the six bytes "Exif", 0, 0 before the TIFF structure. Containers store the block
// with or without them, so they are added only when absent and never doubled.
std::string with_exif_header(std::string_view tiff) {
  if (tiff.substr(0, 6) == std::string_view(reinterpret_cast<const char*>(kExifHeader), 6)) return std::string(tiff);
  return std::string(reinterpret_cast<const char*>(kExifHeader), 6) + std::string(tiff);
}

// The eXIf chunk of a PNG (a bare TIFF structure).
std::optional<std::string> png_exif_block(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Steps over the PNG signature to the first chunk. Each chunk is a 4-byte big-endian length, a
  // 4-byte type, the data and a 4-byte checksum.
  in.seekg(8);
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const std::uint32_t length = be32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "eXIf") {
      std::string data(length, '\0');
      // A chunk cut short by the end of the file counts as no EXIF; no partial block is handed on.
      if (!in.read(data.data(), length)) return std::nullopt;
      return with_exif_header(data);
    }
    if (type == "IEND") return std::nullopt;
    // The 4 is the checksum, which the length leaves out: after the header of a 13-byte IHDR the
    // next chunk starts 17 bytes on.
    in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
  }
  return std::nullopt;
}

// The EXIF chunk of a RIFF/WebP file.
std::optional<std::string> webp_exif_block(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Steps over "RIFF", the file size and "WEBP". Here the type comes first in a chunk header and
  // the length, little-endian, second.
  in.seekg(12);
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const std::uint32_t length = le32(head + 4);
    if (std::string_view(reinterpret_cast<const char*>(head), 4) == "EXIF") {
      std::string data(length, '\0');
      if (!in.read(data.data(), length)) return std::nullopt;
      return with_exif_header(data);
    }
    // RIFF pads chunks to an even size without counting the pad byte, so a length of 5 moves on by
    // 6. Without this the walk would lose the chunk borders after the first odd chunk.
    in.seekg(static_cast<std::streamoff>(length) + (length & 1), std::ios::cur);
  }
  return std::nullopt;
}

// JPEG: libexif's loader finds the APP1 block and hands back its bytes.
std::optional<std::string> jpeg_exif_block(const std::string& path) {
  std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
  if (!loader) return std::nullopt;
  exif_loader_write_file(loader.get(), path.c_str());
  const unsigned char* buffer = nullptr;
  unsigned int size = 0;
  exif_loader_get_buf(loader.get(), &buffer, &size);
  if (!buffer || size == 0) return std::nullopt;
  // The buffer belongs to the loader, so its bytes are copied before the loader is released on
  // return.
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::optional<std::string> exif_block(ImageFormat format, const std::string& path) {
  switch (format) {
    case ImageFormat::Jpeg: return jpeg_exif_block(path);
    case ImageFormat::Png: return png_exif_block(path);
    case ImageFormat::WebP: return webp_exif_block(path);
    // A TIFF file is itself the structure that EXIF is built on, so the whole file serves as the
    // block.
    case ImageFormat::Tiff: return with_exif_header(read_whole_file(path));
    default: return std::nullopt;
  }
}

// Presents the still picture as a video stream with index 0 and a duration of 0. Both depth fields
// hold the bits per channel, not per pixel: RGBA with 8-bit channels is reported as 8, not 32.
ipc::MediaDetails details_of(const std::string& path, std::uint64_t size, ImageFormat format,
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
  std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
  // A null block or one too short for the six-byte header gives no tags, as does a failed
  // allocation.
  if (!data || !block || size < 6) return {};
  // Keep every field as stored: no fields dropped for an unknown tag, none added or
  // rewritten to follow the standard.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  // Both options are on in a new ExifData and act during the load, so they have to be cleared
  // before it.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), block, static_cast<unsigned int>(size));
  return tags_of_exif(data.get());
}

Result<ipc::MediaDetails> read_image_info(const std::string& path) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  // A failed size query is not fatal and is reported as 0; whether the file can be read is decided
  // by fopen.
  const std::uint64_t size = ec ? 0 : static_cast<std::uint64_t>(length);

  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return err("无法打开图片: " + system_error_text(errno));
  // Sixteen bytes cover the longest signature, 12 bytes, and the longest header read directly,
  // farbfeld's 16. A shorter file is no error here, as got limits the view.
  char head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // Goes back to the start because libpng and libjpeg read through this same handle and expect
  // their signature first.
  if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return err("无法识别图片格式: " + system_error_text(errno));
  const std::string_view head_view(head, got);
  const ImageFormat format = identify(head_view, path);

  auto shape = picture_shape(format, file.get(), head_view, path);
  file.reset();
  if (!shape.ok()) return err("无法解码图片: " + shape.error());

  ipc::MediaDetails details = details_of(path, size, format, *shape);
  // A picture without an EXIF block is still a success and just leaves the tags empty.
  if (auto block = exif_block(format, path))
    details.tags = exif_tags_of_block(reinterpret_cast<const unsigned char*>(block->data()), block->size());
  return details;
}

}  // namespace nolu::media
