// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so each phase that calls the
// library is its own function with its own jump target and no object of ours alive across
// the calls that may jump.
#include <cstdio>
#include <csetjmp>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imaging/codecs.h"
#include "imaging/reduced_jpeg_rows.h"
#include "media/picture/image_pixels.h"
#include "media/picture/jpeg_row_sink.h"

namespace nolu::imaging::codec {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

void on_jpeg_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// A picture that would decode as padding is one that cannot be decoded.
void on_jpeg_message(j_common_ptr info, int level) {
  if (level < 0 && media::jpeg_warning_refuses_picture(*info)) on_jpeg_error(info);
}

class Decompress {
 public:
  Decompress() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_jpeg_error;
    errors.base.emit_message = on_jpeg_message;
    jpeg_create_decompress(&info);
  }
  ~Decompress() { jpeg_destroy_decompress(&info); }
  Decompress(const Decompress&) = delete;
  Decompress& operator=(const Decompress&) = delete;
  jpeg_decompress_struct info{};
  ErrorManager errors;
};

bool read_header(Decompress& d, Data data) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d.info, TRUE);
  const J_COLOR_SPACE space = d.info.jpeg_color_space;
  if (space == JCS_GRAYSCALE) d.info.out_color_space = JCS_GRAYSCALE;
  else if (space == JCS_CMYK || space == JCS_YCCK) d.info.out_color_space = JCS_CMYK;
  else d.info.out_color_space = JCS_RGB;
  return true;
}

// Rows go straight into the picture; CMYK rows pass through `ink_row` (one row of four
// samples a pixel) on their way to RGB, so the inks never take a picture of their own.
bool read_scanlines(Decompress& d, Picture& picture, std::uint8_t* ink_row) {
  if (setjmp(d.errors.jump)) return false;
  media::count_jpeg_decode();
  jpeg_start_decompress(&d.info);
  while (d.info.output_scanline < d.info.output_height) {
    std::uint8_t* out = picture.row(d.info.output_scanline);
    JSAMPROW row = ink_row ? ink_row : out;
    jpeg_read_scanlines(&d.info, &row, 1);
    if (ink_row) jpeg_inks_to_rgb(ink_row, picture.width, d.info.saw_Adobe_marker, out);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

Result<Picture> decode_jpeg(Data data) {
  Decompress d;
  if (!read_header(d, data)) return err(std::string(d.errors.message));
  const bool cmyk = d.info.out_color_space == JCS_CMYK;
  const ColorType type = d.info.out_color_space == JCS_GRAYSCALE ? ColorType::L8 : ColorType::Rgb8;
  NOLU_ASSIGN_OR_RETURN(const std::size_t picture_bytes,
                        picture_byte_count(d.info.image_width, d.info.image_height, type));
  NOLU_TRY(media::check_jpeg_decoding_memory(d.info, picture_bytes));
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(d.info.image_width, d.info.image_height, type));
  std::vector<std::uint8_t> ink_row(cmyk ? std::size_t{picture.width} * 4 : 0);
  if (!read_scanlines(d, picture, cmyk ? ink_row.data() : nullptr)) return err(std::string(d.errors.message));
  return picture;
}

namespace {

bool start_scaled(Decompress& d, unsigned denominator) {
  if (setjmp(d.errors.jump)) return false;
  d.info.scale_num = 1;
  d.info.scale_denom = denominator;
  media::count_jpeg_decode();
  jpeg_start_decompress(&d.info);
  return true;
}

bool read_scanlines_into(Decompress& d, std::uint8_t* row, media::JpegRowSink* rows) {
  if (setjmp(d.errors.jump)) return false;
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW line = row;
    jpeg_read_scanlines(&d.info, &line, 1);
    rows->add_row(row);
  }
  jpeg_abort_decompress(&d.info);
  return true;
}

}  // namespace

Result<StoredPicture> read_jpeg_header(Data data) {
  Decompress d;
  if (!read_header(d, data)) return err(std::string(d.errors.message));
  return StoredPicture{{d.info.image_width, d.info.image_height},
                       d.info.out_color_space == JCS_GRAYSCALE ? ColorType::L8 : ColorType::Rgb8};
}

Result<std::optional<Picture>> decode_jpeg_reduced(Data data, const LeastSize& least) {
  Decompress d;
  if (!read_header(d, data)) return err(std::string(d.errors.message));
  // A file of several scans keeps the coefficients of the whole picture until its last
  // scan (counted against the limit below), as a whole decode does too; the reduced read
  // then saves the whole picture and most of the inverse transform.
  const ColorType whole_type = d.info.out_color_space == JCS_GRAYSCALE ? ColorType::L8 : ColorType::Rgb8;
  NOLU_ASSIGN_OR_RETURN(const std::size_t picture_bytes,
                        picture_byte_count(d.info.image_width, d.info.image_height, whole_type));
  NOLU_TRY(media::check_jpeg_decoding_memory(d.info, picture_bytes));
  if (d.info.out_color_space == JCS_GRAYSCALE) d.info.out_color_space = JCS_RGB;
  ReducedJpegRows rows(least);
  const unsigned denominator = rows.scale_denominator(d.info.image_width, d.info.image_height).value_or(1);
  if (!start_scaled(d, denominator)) return err(std::string(d.errors.message));
  if (!rows.begin({d.info.output_width, d.info.output_height, d.info.output_components, d.info.saw_Adobe_marker != 0}))
    return err(rows.refusal());
  std::vector<std::uint8_t> row(std::size_t{d.info.output_width} * static_cast<std::size_t>(d.info.output_components));
  if (!read_scanlines_into(d, row.data(), &rows)) return err(std::string(d.errors.message));
  rows.finish();
  return rows.take();
}

namespace {

class Compress {
 public:
  Compress() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_jpeg_error;
    errors.base.emit_message = on_jpeg_message;
    jpeg_create_compress(&info);
  }
  ~Compress() {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  }
  Compress(const Compress&) = delete;
  Compress& operator=(const Compress&) = delete;
  jpeg_compress_struct info{};
  ErrorManager errors;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// 64 megapixels: fitted tables then cost at most 384 MiB of coefficients.
constexpr std::uint64_t kMostPixelsForFittedTables = 64ull << 20;

bool write_jpeg(Compress& c, const Picture& picture, int quality) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_mem_dest(&c.info, &c.buffer, &c.size);
  c.info.image_width = picture.width;
  c.info.image_height = picture.height;
  c.info.input_components = channel_count(picture.type);
  c.info.in_color_space = picture.type == ColorType::L8      ? JCS_GRAYSCALE
                          : picture.type == ColorType::Rgba8 ? JCS_EXT_RGBA  // the alpha byte is skipped
                                                             : JCS_RGB;
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, quality, TRUE);
  // Tables fitted to this picture instead of the standard ones: the same pixels, 10-28 %
  // fewer bytes, for one more pass over the coefficients. That pass keeps every coefficient
  // of the picture (two bytes a sample), so a very large picture is written in one pass.
  c.info.optimize_coding = std::uint64_t{picture.width} * picture.height <= kMostPixelsForFittedTables ? TRUE : FALSE;
  jpeg_start_compress(&c.info, TRUE);
  while (c.info.next_scanline < c.info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.row(c.info.next_scanline));
    jpeg_write_scanlines(&c.info, &row, 1);
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

namespace {

Result<Bytes> encode_jpeg_rows(const Picture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 || picture.width > 65535 || picture.height > 65535)
    return err("invalid image size for JPEG: " + std::to_string(picture.width) + "x" + std::to_string(picture.height));
  Compress c;
  if (!write_jpeg(c, picture, quality)) return err(std::string(c.errors.message));
  return Bytes(c.buffer, c.buffer + c.size);
}

}  // namespace

Result<Bytes> encode_jpeg(const Picture& picture, int quality) {
  if (picture.type != ColorType::L8 && picture.type != ColorType::Rgb8)
    return err("unsupported color type " + std::string(color_type_name(picture.type)) +
               ": the JPEG encoder takes L8 and Rgb8 only");
  return encode_jpeg_rows(picture, quality);
}

Result<Bytes> encode_jpeg_without_alpha(const Picture& picture, int quality) {
  if (picture.type != ColorType::Rgba8) return err("encode_jpeg_without_alpha takes Rgba8 only");
  return encode_jpeg_rows(picture, quality);
}

}  // namespace nolu::imaging::codec
