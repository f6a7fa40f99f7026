/*
 * Decodes a PNG, JPEG or WebP picture to its end to learn whether it can be decoded; the samples
 * are dropped and the caller gets an empty Status or an error text. libpng and libjpeg require
 * that their fatal-error callbacks do not return, so those two decoders hand the library a struct
 * with a jmp_buf, and the callback jumps back into the decoder, which then frees the library's
 * state. check_decoded_size is a separate step that the decoders do not call themselves.
 */
#include "media/image_pixels.h"

extern "C" {
#include <png.h>
#include <webp/decode.h>
}
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <vector>

namespace nolu::media {

namespace {

std::string pixel_size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

struct PixelPngFailure {
  std::jmp_buf jump;
  char message[256] = {};
};

void pixel_png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PixelPngFailure*>(png_get_error_ptr(png));
  // Copied before the jump, which abandons the library's stack frames and any buffer there; the
  // text is cut to 255 characters.
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}
void pixel_png_quiet(png_structp, png_const_charp) {}

// manager has to stay the first member: pixel_jpeg_fail casts libjpeg's pointer to it back to the
// whole struct.
struct PixelJpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void pixel_jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PixelJpegFailure*>(cinfo->err)->jump, 1); }

// A JPEG that ends early decodes as grey padding with only a warning; for the information
// that is a picture that cannot be decoded. Other warnings (stray bytes) are common in
// camera files and stay warnings.
void pixel_jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) pixel_jpeg_fail(cinfo);
}

}  // namespace

Status check_decoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel) {
  if (width == 0 || height == 0) return err("invalid image size: " + pixel_size_text(width, height));
  const std::uint64_t pixels = std::uint64_t{width} * height;  // at most 2^64 - 2^33 + 1: no overflow
  // Dividing the limit avoids a product that could overflow, and max() a division by 0. With a
  // limit of 1000 and 3 bytes per pixel, 333 pixels pass and 334 fail.
  if (pixels > kDecodedPictureLimit / std::max<std::uint32_t>(bytes_per_pixel, 1))
    return err("image too large: " + pixel_size_text(width, height));
  return {};
}

Status decode_png_pixels(std::FILE* file) {
  PixelPngFailure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pixel_png_fail, pixel_png_quiet);
  if (!png) return err("out of memory");
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  bool ok = false;
  if (info && setjmp(failure.jump) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    // An interlaced file needs all its rows read once per pass, 7 times in all; others take 1
    // pass. Has to come before png_read_update_info, which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return err(failure.message[0] ? failure.message : "invalid PNG");
  return {};
}

Status decode_jpeg_pixels(std::FILE* file) {
  // Zeroed, so that jpeg_destroy_decompress finds a null memory manager if jpeg_create_decompress
  // itself fails.
  jpeg_decompress_struct cinfo{};
  PixelJpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = pixel_jpeg_fail;
  failure.manager.emit_message = pixel_jpeg_message;
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<JSAMPLE> row;
  bool ok = false;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    ok = true;
  } else {
    failure.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return err(message);
  return {};
}

Status decode_webp_pixels(const std::string& bytes) {
  int width = 0, height = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height), WebPFree);
  if (!pixels) return err("invalid WebP bitstream");
  return {};
}

}  // namespace nolu::media
