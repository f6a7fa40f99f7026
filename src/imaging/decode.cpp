#include "imaging/decode.h"

extern "C" {
#include <libavutil/error.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "imaging/codecs.h"
#include "imaging/picture_header.h"
#include "imaging/picture_ops.h"
#include "media/picture/exif_orientation.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/picture/still_header.h"

namespace nolu::imaging {
namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  // The one opening of user files: a FIFO or a device never holds the task in open() or read().
  auto opened = media::open_user_file_for_reading(path);
  if (!opened.ok()) {
    const media::OpenError& refusal = opened.error();
    if (refusal.text == media::kNotRegularFileText) return err(refusal.text);
    return err(os_error_text(AVUNERROR(refusal.code)));
  }
  const int fd = ::fileno(opened->get());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return err(os_error_text(errno));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

namespace {

// stb reads most BMP files; FFmpeg's decoder takes the rest (run-length coded 4- and 8-bit
// pictures).
Result<Picture> decode_bmp(std::span<const std::uint8_t> data) {
  auto picture = codec::decode_stb(data, codec::StbFormat::Bmp);
  if (picture.ok()) return picture;
  auto by_ffmpeg = codec::decode_bmp_by_ffmpeg(data);
  // A run-length coded file is FFmpeg's to read, and its failure tells why.
  if (by_ffmpeg.ok() || codec::bmp_is_run_length(data)) return by_ffmpeg;
  return picture;
}

// stb reads the binary grey and colour maps (P5, P6) whose samples fill their bytes (a
// largest value of 255 or 65535), and refuses a header that does not read; FFmpeg's
// decoders, once the data is known to be whole, read the bitmaps (P1, P4), the maps written
// as text (P2, P3; FFmpeg refuses one cut short itself), the binary maps of another largest
// value (which FFmpeg scales to the full range, where stb would hand the samples out as they
// are) and the arbitrary maps (P7). A map and its text form give one picture.
Result<Picture> decode_pnm(std::span<const std::uint8_t> data) {
  const char kind = data.size() >= 2 && data[0] == 'P' ? static_cast<char>(data[1]) : '\0';
  const auto largest = media::pnm_largest_sample(data);
  const bool fills_its_bytes = !largest || *largest == 255 || *largest == 65535;
  std::optional<codec::FfmpegStill> decoder;
  switch (kind) {
    case '1':
    case '4': decoder = codec::FfmpegStill::Pbm; break;
    case '2': decoder = codec::FfmpegStill::Pgm; break;
    case '3': decoder = codec::FfmpegStill::Ppm; break;
    case '5':
      if (!fills_its_bytes) decoder = codec::FfmpegStill::Pgm;
      break;
    case '6':
      if (!fills_its_bytes) decoder = codec::FfmpegStill::Ppm;
      break;
    case '7': decoder = codec::FfmpegStill::Pam; break;
    default: break;
  }
  if (!decoder) return codec::decode_stb(data, codec::StbFormat::Pnm);
  NOLU_TRY(media::check_still_data(data, ImageFormat::Pnm));
  return codec::decode_ffmpeg_still(data, *decoder);
}

}  // namespace

Result<Picture> decode_picture(std::span<const std::uint8_t> data, ImageFormat format) {
  using codec::StbFormat;
  switch (format) {
    case ImageFormat::Png: return codec::decode_png(data);
    case ImageFormat::Jpeg: return codec::decode_jpeg(data);
    case ImageFormat::Gif: return codec::decode_gif(data);
    case ImageFormat::WebP: return codec::decode_webp(data);
    case ImageFormat::Tiff: return codec::decode_tiff(data);
    case ImageFormat::Bmp: return decode_bmp(data);
    case ImageFormat::Tga: return codec::decode_stb(data, StbFormat::Tga);
    case ImageFormat::Pnm: return decode_pnm(data);
    case ImageFormat::Hdr: return codec::decode_stb(data, StbFormat::Hdr);
    case ImageFormat::Ico: return codec::decode_ico(data);
    case ImageFormat::Qoi: return codec::decode_qoi(data);
    case ImageFormat::Farbfeld: return codec::decode_farbfeld(data);
    case ImageFormat::Dds: return codec::decode_dds(data);
    case ImageFormat::OpenExr: return codec::decode_openexr(data);
    case ImageFormat::Avif: break;
  }
  return err("The image format " + std::string(image_format_name(format)) + " is not supported");
}

namespace {

bool applies_exif_turn(ImageFormat format) {
  return format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::WebP;
}

}  // namespace

Result<Picture> decode_file_by_extension(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format) {
    const auto ext = media::file_extension(path);
    return err(ext.empty() ? std::string("The image format could not be determined")
                           : "The file extension ." + std::string(ext) + " was not recognized as an image format");
  }
  // A header that promises more than the limit is refused before the file is read whole.
  NOLU_TRY(refuse_oversized_picture(path));
  NOLU_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  NOLU_ASSIGN_OR_RETURN(auto picture, decode_picture(bytes, *format));
  // Cameras store the sensor's rows and name the turn in EXIF; every road shows the
  // picture upright, so the turn is applied here, for the formats whose decoders ignore it.
  if (applies_exif_turn(*format))
    picture = apply_exif_orientation(std::move(picture), media::exif_orientation_of_file(path));
  return picture;
}

bool decoding_swaps_sides(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (!format || !applies_exif_turn(*format)) return false;
  const int orientation = media::exif_orientation_of_file(path);
  return orientation >= 5 && orientation <= 8;
}

}  // namespace nolu::imaging
