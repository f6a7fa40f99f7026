/*
 * Makes pictures for the imaging tests and reads back what the jobs wrote. Most fixtures hand a
 * file name and ffmpeg arguments to media_fixture; layouts that need closer control are written
 * here through libjpeg, libpng or byte by byte. The libjpeg files share one temporary folder,
 * while the two PNG writers use a folder the caller names. Results are then probed with ffprobe,
 * compared by PSNR, or followed through the events a job sends.
 */
#include "imaging/image_fixtures.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "support/test_env.h"

namespace nolu::imaging::testing {

using nolu::testing::media_fixture;

namespace {

// Left half transparent, right half opaque; colours vary across the picture.
const std::string kAlphaGradient =
    "testsrc2=size=64x48,format=rgba,geq=r='X*4':g='Y*5':b='128':a='if(lt(X\\,32)\\,0\\,255)'";

// The tail comes after -i, so ffmpeg reads it as options of the output, such as its codec and
// pixel format.
std::vector<std::string> one_frame(const std::string& source, std::vector<std::string> tail) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-frames:v", "1"};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

}  // namespace

fs::path alpha_png() { return media_fixture("alpha.png", one_frame(kAlphaGradient, {"-pix_fmt", "rgba"})); }
fs::path rgb48_png() { return media_fixture("rgb48.png", one_frame("testsrc2=size=64x48", {"-pix_fmt", "rgb48be"})); }
fs::path gray_png() { return media_fixture("gray.png", one_frame("testsrc2=size=64x48", {"-pix_fmt", "gray"})); }
fs::path alpha_webp() {
  return media_fixture("alpha.webp",
                       one_frame(kAlphaGradient, {"-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "bgra"}));
}
fs::path rgba_tiff() { return media_fixture("rgba.tif", one_frame(kAlphaGradient, {"-pix_fmt", "rgba"})); }
fs::path rgb_bmp() { return media_fixture("rgb.bmp", one_frame("testsrc2=size=64x48", {"-pix_fmt", "bgr24"})); }
fs::path alpha_qoi() { return media_fixture("alpha.qoi", one_frame(kAlphaGradient, {"-pix_fmt", "rgba"})); }
fs::path rgb_qoi() { return media_fixture("rgb.qoi", one_frame("testsrc2=size=64x48", {"-pix_fmt", "rgb24"})); }
fs::path png_ico() { return media_fixture("png.ico", one_frame(kAlphaGradient, {"-c:v", "png", "-pix_fmt", "rgba"})); }
fs::path bmp_ico() { return media_fixture("bmp.ico", one_frame("testsrc2=size=64x48", {"-c:v", "bmp"})); }
fs::path animated_gif() {
  return media_fixture("animated.gif", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5"});
}
fs::path animated_webp() {
  return media_fixture("animated.webp", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-c:v",
                                         "libwebp_anim", "-lossless", "1", "-pix_fmt", "bgra", "-loop", "0"});
}
fs::path animated_apng() {
  return media_fixture("animated.apng",
                       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-plays", "0", "-f", "apng"});
}
fs::path still_gif() { return media_fixture("still.gif", one_frame("testsrc2=size=64x48", {})); }
fs::path testsrc_jpeg(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return media_fixture("testsrc_" + size + ".jpg", one_frame("testsrc2=size=" + size, {"-q:v", "2"}));
}
fs::path clip_mp4() { return nolu::testing::h264_aac_mp4(); }

namespace {
const std::string kPhotoLike = "mandelbrot=size=640x480,noise=alls=6:allf=u,gblur=sigma=0.6";
}  // namespace

fs::path photo_jpeg() { return media_fixture("photo.jpg", one_frame(kPhotoLike, {"-q:v", "2"})); }
fs::path lossy_webp() {
  return media_fixture("lossy.webp", one_frame(kPhotoLike, {"-c:v", "libwebp", "-lossless", "0", "-quality", "80"}));
}

namespace {

// Files this program writes itself, removed when it ends.
fs::path own_fixture(const std::string& name) {
  // Made on the first call and shared by later ones, so a fixture asked for twice is written over
  // at the same path.
  static nolu::testing::TempDir folder;
  return folder / name;
}

// Takes tightly packed rows, top to bottom: pixels must hold width * height * components bytes.
// restart_in_rows counts rows of blocks, and 0 writes no restart markers. libjpeg's standard
// handler ends the process on a fatal error, so nothing is returned.
void write_jpeg(const fs::path& path, int components, J_COLOR_SPACE space, const std::vector<std::uint8_t>& pixels,
                int width, int height, int restart_in_rows = 0) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  FILE* out = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&info, out);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on in_color_space, so that is set before; quality and restart_in_rows come
  // after, or the defaults would overwrite them.
  jpeg_set_defaults(&info);
  if (space != JCS_RGB) jpeg_set_colorspace(&info, space);  // RGB is stored as YCbCr, as cameras write it
  jpeg_set_quality(&info, 95, TRUE);
  info.restart_in_rows = restart_in_rows;
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t(y) * width * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

}  // namespace

fs::path grey_jpeg() {
  const fs::path path = own_fixture("grey.jpg");
  std::vector<std::uint8_t> pixels(64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = static_cast<std::uint8_t>(x * 4);
  write_jpeg(path, 1, JCS_GRAYSCALE, pixels, 64, 48);
  return path;
}

fs::path restart_jpeg() {
  const fs::path path = own_fixture("restart.jpg");
  std::vector<std::uint8_t> pixels;
  // With 4:2:0 sampling a block covers 16x16 pixels: 64 lines make four rows of blocks, and 72
  // columns make four and a half, so each row ends in a partly filled block.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 72; ++x)
      for (int v : {x * 255 / 72, y * 4, (x * y) % 256}) pixels.push_back(static_cast<std::uint8_t>(v));
  write_jpeg(path, 3, JCS_RGB, pixels, 72, 64, 1);
  return path;
}

fs::path cmyk_jpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  // The inks are part of the name, so pictures of two colours can exist side by side in the shared
  // folder.
  const fs::path path = own_fixture("cmyk_" + std::to_string(c) + "_" + std::to_string(m) + "_" + std::to_string(y) +
                                    "_" + std::to_string(k) + ".jpg");
  std::vector<std::uint8_t> pixels;
  // The Adobe marker libjpeg writes tells readers the inks are stored inverted.
  for (int i = 0; i < 64 * 48; ++i)
    for (std::uint8_t ink : {c, m, y, k}) pixels.push_back(static_cast<std::uint8_t>(255 - ink));
  write_jpeg(path, 4, JCS_CMYK, pixels, 64, 48);
  return path;
}

namespace {

// The CRC-32 that PNG chunks carry, worked out a bit at a time, low bit first, from a register of
// all ones that is inverted at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // XORed in only for a 1 bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, but the CRC covers type and data, so those two are joined
// first. Empty data is valid: IEND has length 0 and a CRC of its type.
void put_chunk(std::vector<std::uint8_t>& out, const std::string& type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk(type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_be32(out, crc32(chunk.data(), chunk.size()));
}

}  // namespace

fs::path huge_grey_png(const fs::path& folder) {
  constexpr std::uint32_t kSide = 16384;
  const fs::path path = folder / "huge_grey.png";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where setjmp then returns non-zero. This must
  // therefore be set before the writing calls, and both branches go on to the clean-up below.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed";
  } else {
    png_init_io(png, file);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Sub stores each pixel as its difference from the one to its left; the bands are 64 pixels
    // wide, so nearly all differences are 0 and the file stays small.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<png_byte> row(kSide);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      // Both terms reach 16383 / 64 = 255, so their sum can be 510 and the mask wraps it to 254.
      for (std::uint32_t x = 0; x < kSide; ++x) row[x] = static_cast<png_byte>((x / 64 + y / 64) & 0xFF);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return path;
}

ipc::ImageWatermark image_watermark_part(const fs::path& path) {
  ipc::ImageWatermark image;
  image.path = path.string();
  image.scale = 1;
  image.opacity = 1;
  image.x = "0";
  image.y = "0";
  return image;
}

// Lengths and CRCs are correct, so a reader can accept the header and see the declared size. The
// file name is fixed: a second call with the same folder replaces the first picture.
fs::path png_declaring(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  for (std::uint8_t b : {8, 6, 0, 0, 0}) header.push_back(b);  // 8-bit RGBA, no interlace
  put_chunk(bytes, "IHDR", header);
  put_chunk(bytes, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // a few bytes of deflate
  put_chunk(bytes, "IEND", {});
  const fs::path path = folder / "huge.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Gives nullopt when ffprobe cannot be run or fails. Its output is one key=value pair a line, such
// as width=64; a field it does not print keeps its zero or empty start value.
std::optional<Probed> ffprobe(const fs::path& path) {
  auto outcome =
      process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height,pix_fmt,codec_name", "-of", "default=noprint_wrappers=1", path.string()});
  if (!outcome.ok() || !outcome->success()) return std::nullopt;
  Probed probed;
  std::istringstream lines(outcome->out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") probed.width = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "height") probed.height = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "pix_fmt") probed.pix_fmt = value;
    if (key == "codec_name") probed.codec = value;
  }
  return probed;
}

// Both pictures are brought to Rgb8 first, so their colour types may differ. Their sizes may not:
// the loop runs over the first one's bytes and indexes the second alike.
double psnr(const Picture& a, const Picture& b) {
  const Picture x = convert_picture(a, ColorType::Rgb8), y = convert_picture(b, ColorType::Rgb8);
  double sum = 0;
  for (std::size_t i = 0; i < x.bytes.size(); ++i) {
    const double d = double(x.bytes[i]) - double(y.bytes[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(x.bytes.size());
  // Identical pictures have no error to divide by, so 99 dB stands for a perfect match; an mse of
  // 1 gives about 48.1 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Both callbacks hold a pointer to this log, so it must stay in place and outlive the sink and its
// copies.
job::JobEvents EventLog::sink() {
  job::JobEvents sink;
  sink.emit = [this](std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                     std::optional<std::string>) {
    events.push_back({std::string(type), progress, std::move(path)});
  };
  sink.cancelled = [this] {
    // The progress must equal cancel_after exactly: with 50, an event at 50 cancels, but a jump
    // from 49 to 51 does not. The events are kept, so the answer stays true once it has been.
    if (!cancel_after) return false;
    for (const auto& e : events)
      if (e.progress == cancel_after) return true;
    return false;
  };
  return sink;
}

}  // namespace nolu::imaging::testing
