// OpenEXR reader through the OpenEXR library's RGBA interface, which also turns
// luminance and luminance-chroma files into RGB. Samples come out as 32-bit floats, with
// alpha only when the file has an alpha channel. The library reports errors by
// exception; none leaves this file.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging::codec {
namespace {

// The file's bytes as the library's input stream.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Data data) : Imf::IStream("memory"), data_(data) {}

  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::uint64_t>(n) > data_.size() - position_)
      throw std::runtime_error("unexpected end of OpenEXR data");
    std::memcpy(c, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
    return position_ < data_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override {
    if (position > data_.size()) throw std::runtime_error("seek past the end of OpenEXR data");
    position_ = position;
  }

 private:
  Data data_;
  std::uint64_t position_ = 0;
};

Result<Picture> read_rgba(Imf::RgbaInputFile& file) {
  const Imath::Box2i window = file.dataWindow();
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0) return err("invalid OpenEXR data window");
  const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
  // The picture's limit also bounds the half-float buffer, which is smaller.
  NOLU_ASSIGN_OR_RETURN(auto picture,
                        make_picture(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                     alpha ? ColorType::Rgba32F : ColorType::Rgb32F));
  Imf::Array2D<Imf::Rgba> halves(height, width);
  file.setFrameBuffer(&halves[0][0] - window.min.x - std::ptrdiff_t{window.min.y} * width, 1,
                      static_cast<std::size_t>(width));
  file.readPixels(window.min.y, window.max.y);
  const int channels = alpha ? 4 : 3;
  auto* out = reinterpret_cast<float*>(picture.bytes.data());
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x, out += channels) {
      const Imf::Rgba& px = halves[y][x];
      out[0] = px.r, out[1] = px.g, out[2] = px.b;
      if (alpha) out[3] = px.a;
    }
  }
  return picture;
}

}  // namespace

Result<Picture> decode_openexr(Data data) {
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream);
    return read_rgba(file);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace nolu::imaging::codec
