// Encoding pictures, and writing the bytes out.
//
// Two ways in: the direct encoders with a setting of the caller's (JPEG quality, PNG
// deflate level, lossless WebP), and the standard writer, which first converts the picture
// to what the format takes and then encodes with the standard settings:
//   JPEG quality 75, grey types as L8, everything else as Rgb8 (alpha dropped, not blended);
//   PNG with adaptive row filters and zlib's default deflate level, float types refused
//   (the fastest level wrote files up to a fifth larger than other tools' PNGs);
//   WebP lossless, 16-bit and float types reduced to their 8-bit counterparts;
//   GIF one frame, Rgb8 and Rgba8 only; BMP as WebP; TIFF as it is; ICO one PNG entry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "imaging/codecs.h"
#include "imaging/picture.h"
#include "imaging/still_formats.h"

namespace nolu::imaging {

using codec::encode_jpeg;
using codec::encode_png;
using codec::encode_webp_lossless;
using codec::PngLevel;

inline constexpr int kStandardJpegQuality = 75;
// cwebp's default: a lossy source written again at a higher quality only grows, since it
// spends bits on the source's own artefacts.
inline constexpr int kStandardWebPQuality = 75;

// What the picture came from, for formats that write lossless or lossy: a lossy source
// (JPEG, lossy WebP, a video frame) is written lossy, a lossless one stays exact.
enum class SourceLoss { Lossless, Lossy };

// The standard writer, except that WebP from a lossy source is lossy WebP at
// kStandardWebPQuality (colour lossy, alpha exact).
Result<std::vector<std::uint8_t>> encode_standard(const Picture& picture, OutputFormat format, SourceLoss source);

Result<std::vector<std::uint8_t>> encode_standard(const Picture& picture, OutputFormat format);

// An output file opened for writing (created or truncated), closed by its destructor.
class OutputFile {
 public:
  // Truncates or creates `path` with `mode` (also an existing file takes it); errors: the system's text.
  static Result<OutputFile> create(const std::string& path, mode_t mode = 0644);
  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();
  // Writes every byte, then closes; errors: the system's text.
  Status write_and_close(const std::vector<std::uint8_t>& bytes);

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace nolu::imaging
