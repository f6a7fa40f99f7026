#include "imaging/encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/held_file.h"

namespace nolu::imaging {
namespace {

std::string system_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

ColorType jpeg_input_type(ColorType type) { return is_grey(type) ? ColorType::L8 : ColorType::Rgb8; }

}  // namespace

Result<std::vector<std::uint8_t>> encode_standard(const Picture& picture, OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg:
      // A watermarked picture is Rgba8: encoded straight from its rows, no second copy.
      if (picture.type == ColorType::Rgba8) return codec::encode_jpeg_without_alpha(picture, kStandardJpegQuality);
      return codec::encode_jpeg(*PictureOfType(picture, jpeg_input_type(picture.type)), kStandardJpegQuality);
    // Adaptive per-row filtering carries most of the gain: on photos the fastest deflate
    // level then still writes fewer bytes than ffmpeg's PNG, in less time.
    case OutputFormat::Png: return codec::encode_png(picture, PngLevel::Fastest);
    case OutputFormat::WebP:
      return codec::encode_webp_lossless(*PictureOfType(picture, eight_bit_counterpart(picture.type)));
    case OutputFormat::Gif: return codec::encode_gif(picture);
    case OutputFormat::Bmp: return codec::encode_bmp(*PictureOfType(picture, eight_bit_counterpart(picture.type)));
    case OutputFormat::Tiff: return codec::encode_tiff(picture);
    case OutputFormat::Ico: return codec::encode_ico(picture);
  }
  return err("unknown output format");
}

Result<std::vector<std::uint8_t>> encode_standard(const Picture& picture, OutputFormat format, SourceLoss source) {
  if (format == OutputFormat::WebP && source == SourceLoss::Lossy)
    return codec::encode_webp_lossy(*PictureOfType(picture, eight_bit_counterpart(picture.type)), kStandardWebPQuality);
  return encode_standard(picture, format);
}

Result<OutputFile> OutputFile::create(const std::string& path, mode_t mode) {
  // A job's output is written through the descriptor that created it; no link is followed.
  auto opened = files::open_output_for_writing(path, mode);
  if (!opened.ok()) return err(system_error(opened.error()));
  OutputFile file(*opened);
  // A file an older run left with wider rights keeps them through O_TRUNC.
  if (mode != 0644 && ::fchmod(*opened, mode) != 0) return err(system_error(errno));
  return file;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write_and_close(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(system_error(errno));
    done += static_cast<std::size_t>(n);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return err(system_error(errno));
  return {};
}

}  // namespace nolu::imaging
