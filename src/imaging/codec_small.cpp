// QOI and farbfeld readers. QOI's chunks are decoded by FFmpeg once its header is checked
// here and its chunks are known to make its pixels; farbfeld is a header and big-endian
// samples.
#include <cstring>
#include <string>

#include "imaging/codecs.h"
#include "media/picture/still_header.h"

namespace nolu::imaging::codec {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Result<Picture> decode_qoi(Data data) {
  constexpr std::size_t kHeader = 14;
  if (data.size() < kHeader || std::memcmp(data.data(), "qoif", 4) != 0) return err("not a valid QOI file");
  const std::uint8_t channels = data[12];
  if (channels != 3 && channels != 4) return err("invalid QOI channel count");
  const std::uint32_t width = be32(data.data() + 4), height = be32(data.data() + 8);
  // Refuse a zero or oversized declaration before anything is allocated.
  if (auto size = picture_byte_count(width, height, channels == 4 ? ColorType::Rgba8 : ColorType::Rgb8); !size.ok())
    return err(size.error());
  // FFmpeg's decoder repeats the last pixel where the chunks run out: a file whose chunks
  // end before its pixels do is refused here instead ("unexpected end of QOI data").
  NOLU_TRY(media::check_still_data(data, media::ImageFormat::Qoi));
  return decode_ffmpeg_still(data, FfmpegStill::Qoi);
}

Result<Picture> decode_farbfeld(Data data) {
  constexpr std::size_t kHeader = 16;
  if (data.size() < kHeader || std::memcmp(data.data(), "farbfeld", 8) != 0) return err("not a valid farbfeld file");
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(be32(data.data() + 8), be32(data.data() + 12), ColorType::Rgba16));
  if (data.size() - kHeader < picture.bytes.size()) return err("unexpected end of farbfeld data");
  const std::uint8_t* in = data.data() + kHeader;
  for (std::size_t i = 0; i < picture.bytes.size(); i += 2) {
    const auto v = static_cast<std::uint16_t>(in[i] << 8 | in[i + 1]);
    std::memcpy(picture.bytes.data() + i, &v, 2);
  }
  return picture;
}

}  // namespace nolu::imaging::codec
