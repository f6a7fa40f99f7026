#include "media/picture/image_pixels.h"

extern "C" {
#include <png.h>
#include <webp/decode.h>
}
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}
void pixel_png_quiet(png_structp, png_const_charp) {}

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
  if (pixels > kDecodedPictureLimit / std::max<std::uint32_t>(bytes_per_pixel, 1))
    return err(image_too_large_text(width, height));
  return {};
}

std::string image_too_large_text(std::uint32_t width, std::uint32_t height) {
  return "image too large: " + pixel_size_text(width, height);
}

namespace {

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

// The whole-picture coefficient buffer libjpeg allocates for a file of several scans: per
// component, its blocks padded to whole MCUs, 64 two-byte coefficients each.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info) {
  const bool several_scans = info.progressive_mode || info.comps_in_scan < info.num_components;
  if (!several_scans) return 0;
  std::uint64_t bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    const std::uint64_t across = round_up(component.width_in_blocks, std::max(component.h_samp_factor, 1));
    const std::uint64_t down = round_up(component.height_in_blocks, std::max(component.v_samp_factor, 1));
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

// The picture the still-image decoder holds: grey stays grey, every other JPEG is RGB.
std::uint64_t jpeg_picture_bytes(const jpeg_decompress_struct& info) {
  return std::uint64_t{info.image_width} * info.image_height * (info.num_components == 1 ? 1 : 3);
}

// What a decode of the whole file holds beside the rows it hands out: the coefficients of a
// file of several scans and the samples of one row of MCUs.
std::uint64_t jpeg_decoding_bytes(const jpeg_decompress_struct& info) {
  const std::uint64_t mcu_rows =
      std::uint64_t{DCTSIZE} * static_cast<std::uint64_t>(std::max(info.max_v_samp_factor, 1));
  return jpeg_coefficient_bytes(info) +
         std::uint64_t{info.image_width} * static_cast<std::uint64_t>(std::max(info.num_components, 1)) * mcu_rows;
}

}  // namespace

Status check_jpeg_decoding_memory(const jpeg_decompress_struct& info, std::uint64_t picture_bytes) {
  const std::uint64_t needed = picture_bytes + jpeg_coefficient_bytes(info);
  if (needed > kDecodedPictureLimit)
    return err("image too large: " + pixel_size_text(info.image_width, info.image_height) + " needs " +
               std::to_string(needed) + " bytes to decode, more than the limit of " +
               std::to_string(kDecodedPictureLimit));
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

namespace {

// The colour a sink's rows come in: RGB, or the inks of a CMYK file, as the picture codecs
// read them; nothing for the rare colour spaces, which decode as they always did.
std::optional<J_COLOR_SPACE> handed_colour(J_COLOR_SPACE stored) {
  switch (stored) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: return JCS_RGB;
    case JCS_CMYK:
    case JCS_YCCK: return JCS_CMYK;
    default: return std::nullopt;
  }
}

// Sets the decode up for `rows` when it takes this file's rows; false leaves it as it was.
bool set_up_hand_off(jpeg_decompress_struct& cinfo, JpegRowSink* rows) {
  if (!rows) return false;
  const auto colour = handed_colour(cinfo.jpeg_color_space);
  if (!colour) return false;
  const auto denominator = rows->scale_denominator(cinfo.image_width, cinfo.image_height);
  if (!denominator) return false;
  cinfo.out_color_space = *colour;
  cinfo.scale_denom = *denominator;
  return true;
}

}  // namespace

namespace {

// Whether the decode of a file whose header `info` read may go on, `held` then holding its
// memory; else `refused` says why (past the decoders' limit, or refused by `memory`).
bool may_decode_jpeg(const jpeg_decompress_struct& info, const PictureMemory& memory, PictureHold& held,
                     std::string& refused) {
  if (Status limited = check_jpeg_decoding_memory(info, jpeg_picture_bytes(info)); !limited.ok()) {
    refused = limited.error();
    return false;
  }
  auto hold = take_picture_memory(memory, jpeg_decoding_bytes(info), info.image_width, info.image_height);
  if (!hold.ok()) {
    refused = hold.error();
    return false;
  }
  held = std::move(*hold);
  return true;
}

}  // namespace

Status decode_jpeg_pixels(std::FILE* file, JpegRowSink* rows, const PictureMemory& memory) {
  jpeg_decompress_struct cinfo{};
  PixelJpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = pixel_jpeg_fail;
  failure.manager.emit_message = pixel_jpeg_message;
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<JSAMPLE> row;
  PictureHold held;     // what the decode holds, from `memory`
  std::string refused;  // set only where nothing can jump afterwards
  bool ok = false;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (may_decode_jpeg(cinfo, memory, held, refused)) {
      // Read at an eighth of each side (or the scale the sink asks for): libjpeg then still
      // decodes every entropy-coded block of every scan (a cut-off or damaged file fails as
      // it does whole), and only the inverse transform and the colour conversion shrink.
      cinfo.scale_num = 1;
      cinfo.scale_denom = 8;
      const bool handing = set_up_hand_off(cinfo, rows);
      count_jpeg_decode();
      jpeg_start_decompress(&cinfo);
      const bool taken = handing && rows->begin({cinfo.output_width, cinfo.output_height, cinfo.output_components,
                                                 cinfo.saw_Adobe_marker != 0});
      row.resize(std::size_t{cinfo.output_width} * cinfo.output_components);
      JSAMPROW samples[1] = {row.data()};
      while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, samples, 1);
        if (taken) rows->add_row(row.data());
      }
      jpeg_finish_decompress(&cinfo);
      if (taken) rows->finish();
      ok = true;
    }
  } else {
    failure.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
  }
  jpeg_destroy_decompress(&cinfo);
  if (!refused.empty()) return err(refused);
  if (!ok) return err(message);
  return {};
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The first frame's bitstream of an animation: the chunks (ALPH with VP8, or VP8L) inside
// the first ANMF chunk, after its 16-byte frame header. libwebp's still decoder takes them
// as they are; its animation decoder lives in a library of its own.
std::optional<std::span<const std::uint8_t>> first_animation_frame(std::span<const std::uint8_t> file) {
  constexpr std::size_t kRiffHeader = 12, kChunkHeader = 8, kFrameHeader = 16;
  std::size_t at = kRiffHeader;
  while (at + kChunkHeader <= file.size()) {
    const std::uint8_t* chunk = file.data() + at;
    const std::uint64_t size = le32(chunk + 4);
    if (size > file.size() - at - kChunkHeader) return std::nullopt;
    if (std::memcmp(chunk, "ANMF", 4) == 0)
      return size < kFrameHeader ? std::nullopt
                                 : std::optional(file.subspan(at + kChunkHeader + kFrameHeader, size - kFrameHeader));
    at += kChunkHeader + size + (size & 1);
  }
  return std::nullopt;
}

// What an animation is decoded by: its first frame, which must fit its canvas (the size
// checked against the limit), as libwebp's animation decoder requires.
Result<std::span<const std::uint8_t>> first_frame_within_canvas(std::span<const std::uint8_t> file,
                                                                const WebPBitstreamFeatures& canvas) {
  const auto frame = first_animation_frame(file);
  int width = 0, height = 0;
  if (!frame || !WebPGetInfo(frame->data(), frame->size(), &width, &height) || width > canvas.width ||
      height > canvas.height)
    return err("invalid WebP bitstream");
  return *frame;
}

}  // namespace

Status decode_webp_pixels(const std::string& bytes) {
  std::span<const std::uint8_t> picture(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(picture.data(), picture.size(), &features) == VP8_STATUS_OK && features.has_animation) {
    NOLU_ASSIGN_OR_RETURN(picture, first_frame_within_canvas(picture, features));
  }
  int width = 0, height = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(WebPDecodeRGBA(picture.data(), picture.size(), &width, &height),
                                                        WebPFree);
  if (!pixels) return err("invalid WebP bitstream");
  return {};
}

}  // namespace nolu::media
