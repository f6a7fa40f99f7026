// The minor formats through stb_image and stb_image_write (BMP, TGA, PNM, Radiance HDR),
// and ICO, whose container stb does not read: its entries are PNG files or BMP bodies
// without their file header, which are handed to the PNG and BMP readers.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "imaging/codecs.h"
#include "imaging/image_format.h"
#include "media/picture/still_header.h"

namespace nolu::imaging::codec {
namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

std::string stb_error() {
  const char* reason = stbi_failure_reason();
  return reason ? std::string(reason) : std::string("decoding failed");
}

// stb guesses the format from the content; a file is only read as the format its name says.
bool content_matches(Data data, StbFormat format) {
  const auto sig = image_format_from_signature(data.first(std::min(data.size(), kSignatureBytes)));
  auto starts = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  switch (format) {
    case StbFormat::Bmp: return starts("BM");
    case StbFormat::Pnm: return sig == ImageFormat::Pnm;
    case StbFormat::Hdr: return starts("#?RADIANCE") || starts("#?RGBE");
    case StbFormat::Tga: return !sig.has_value();
  }
  return false;
}

std::string_view stb_format_name(StbFormat format) {
  switch (format) {
    case StbFormat::Bmp: return "BMP";
    case StbFormat::Tga: return "TGA";
    case StbFormat::Pnm: return "PNM";
    case StbFormat::Hdr: return "HDR";
  }
  return "image";
}

ColorType stb_type(int channels, int sample_bytes) {
  static constexpr ColorType by_channels[3][4] = {
      {ColorType::L8, ColorType::La8, ColorType::Rgb8, ColorType::Rgba8},
      {ColorType::L16, ColorType::La16, ColorType::Rgb16, ColorType::Rgba16},
      {ColorType::Rgb32F, ColorType::Rgba32F, ColorType::Rgb32F, ColorType::Rgba32F}};
  return by_channels[sample_bytes == 1 ? 0 : sample_bytes == 2 ? 1 : 2][channels - 1];
}

// stb's 16-bit PNM loader hands out the file's big-endian samples unchanged (2.27) or
// swapped to native order (later releases); a two-byte grey picture tells which, once.
bool stb_pnm16_is_big_endian() {
  static const bool big_endian = [] {
    static constexpr std::uint8_t probe[] = {'P', '5', ' ', '1', ' ',  '1',  ' ', '6',
                                             '5', '5', '3', '5', '\n', 0x01, 0x02};
    int w = 0, h = 0, n = 0;
    std::unique_ptr<void, StbFree> sample(stbi_load_16_from_memory(probe, sizeof probe, &w, &h, &n, 1));
    return sample && *static_cast<const std::uint16_t*>(sample.get()) == 0x0201;
  }();
  return big_endian;
}

void swap_16_bit_samples(Picture& picture) {
  for (std::size_t i = 0; i + 1 < picture.bytes.size(); i += 2) std::swap(picture.bytes[i], picture.bytes[i + 1]);
}

std::string cut_short_text(StbFormat format) {
  return "unexpected end of " + std::string(stb_format_name(format)) + " data";
}

// stb fills whatever a picture's data lacks with zeros and reports success, so it reads
// through these callbacks, which note when it asked for bytes past the end. stb reads in
// two ways: it refills its own buffer (always the one its first read filled), where a read
// that gets nothing means it wanted more, and it reads a run straight into the picture,
// where any shortfall does.
struct StbReader {
  Data data;
  std::size_t at = 0;
  const char* own_buffer = nullptr;
  bool ran_out = false;
};

int stb_read(void* user, char* into, int size) {
  auto* reader = static_cast<StbReader*>(user);
  if (!reader->own_buffer) reader->own_buffer = into;
  const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
  const std::size_t left = reader->at < reader->data.size() ? reader->data.size() - reader->at : 0;
  const std::size_t n = std::min(wanted, left);
  if (n > 0) std::memcpy(into, reader->data.data() + reader->at, n);
  reader->at += n;
  const bool refill = into == reader->own_buffer;
  if (wanted > 0 && (refill ? n == 0 : n < wanted)) reader->ran_out = true;
  return static_cast<int>(n);
}

// A skip past the end is no shortfall by itself (a last row's padding left out); a read
// after it is.
void stb_skip(void* user, int n) {
  auto* reader = static_cast<StbReader*>(user);
  if (n >= 0) reader->at += static_cast<std::size_t>(n);
  else reader->at -= std::min(reader->at, static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
}

int stb_eof(void* user) {
  const auto* reader = static_cast<const StbReader*>(user);
  return reader->at >= reader->data.size() ? 1 : 0;
}

constexpr stbi_io_callbacks kStbCallbacks{stb_read, stb_skip, stb_eof};

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

media::ImageFormat image_format_of(StbFormat format) {
  switch (format) {
    case StbFormat::Bmp: return media::ImageFormat::Bmp;
    case StbFormat::Tga: return media::ImageFormat::Tga;
    case StbFormat::Pnm: return media::ImageFormat::Pnm;
    case StbFormat::Hdr: return media::ImageFormat::Hdr;
  }
  return media::ImageFormat::Hdr;
}

}  // namespace

Result<Picture> decode_stb(Data data, StbFormat format) {
  if (!content_matches(data, format))
    return err("the data is not a valid " + std::string(stb_format_name(format)) + " file");
  const auto* bytes = data.data();
  const int length = static_cast<int>(std::min<std::size_t>(data.size(), INT32_MAX));
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) return err(stb_error());
  // A top-down BMP stores its height negative, and stb's header reader passes it on as it is.
  const std::int64_t rows = std::abs(std::int64_t{height});
  const bool hdr = stbi_is_hdr_from_memory(bytes, length);
  const int sample_bytes = hdr ? 4 : stbi_is_16_bit_from_memory(bytes, length) ? 2 : 1;
  if (hdr) channels = channels == 4 ? 4 : 3;  // Radiance pictures are colour
  const ColorType type = stb_type(channels, sample_bytes);
  // Told from the bytes before a picture of the header's size is made for them.
  NOLU_TRY(media::check_still_data(data, image_format_of(format)));
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(width, rows, type));
  std::unique_ptr<void, StbFree> pixels;
  int w = 0, h = 0, n = 0;
  StbReader reader{data};
  if (hdr) pixels.reset(stbi_loadf_from_callbacks(&kStbCallbacks, &reader, &w, &h, &n, channels));
  else if (sample_bytes == 2) pixels.reset(stbi_load_16_from_callbacks(&kStbCallbacks, &reader, &w, &h, &n, channels));
  else pixels.reset(stbi_load_from_callbacks(&kStbCallbacks, &reader, &w, &h, &n, channels));
  if (!pixels) return err(stb_error());
  if (reader.ran_out) return err(cut_short_text(format));
  if (w != width || h != rows) return err("inconsistent image size");
  std::memcpy(picture.bytes.data(), pixels.get(), picture.bytes.size());
  if (sample_bytes == 2 && format == StbFormat::Pnm && stb_pnm16_is_big_endian()) swap_16_bit_samples(picture);
  return picture;
}

bool bmp_is_run_length(Data data) { return media::is_run_length_bmp(data); }

Result<Picture> decode_bmp_by_ffmpeg(Data data) {
  NOLU_TRY(media::check_still_data(data, media::ImageFormat::Bmp));
  return decode_ffmpeg_still(data, FfmpegStill::Bmp);
}

namespace {

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct IcoEntry {
  std::uint32_t width, height, bits, size, offset;
};

// The entry a viewer would pick: the largest, then the deepest.
std::optional<IcoEntry> best_ico_entry(Data data) {
  if (data.size() < 6 || le16(data.data()) != 0 || le16(data.data() + 2) != 1) return std::nullopt;
  const std::uint16_t count = le16(data.data() + 4);
  if (count == 0 || data.size() < 6 + std::size_t{count} * 16) return std::nullopt;
  std::optional<IcoEntry> best;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data.data() + 6 + i * 16;
    IcoEntry entry{e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, le16(e + 6), le32(e + 8), le32(e + 12)};
    if (entry.offset > data.size() || entry.size > data.size() - entry.offset) continue;
    const auto area = std::uint64_t{entry.width} * entry.height;
    if (!best || area > std::uint64_t{best->width} * best->height ||
        (area == std::uint64_t{best->width} * best->height && entry.bits > best->bits))
      best = entry;
  }
  return best;
}

// A BMP body of an icon holds the colour rows and then a 1-bit mask, and its header
// counts both in its height: the file header put in front and the halved height let the
// BMP reader take the colour rows; the mask then makes masked pixels transparent.
Result<Picture> decode_ico_bitmap(Data body) {
  if (body.size() < 40) return err("icon entry too short");
  const std::uint32_t header = le32(body.data());
  if (header < 40 || header > body.size()) return err("invalid icon bitmap header");
  const auto width = static_cast<std::int32_t>(le32(body.data() + 4));
  const auto height = static_cast<std::int32_t>(le32(body.data() + 8)) / 2;
  const std::uint16_t bits = le16(body.data() + 14);
  std::uint32_t palette = le32(body.data() + 32);
  if (palette == 0 && bits <= 8) palette = 1u << bits;
  if (width <= 0 || height <= 0) return err("invalid icon bitmap size");
  NOLU_TRY(picture_byte_count(width, height, ColorType::Rgba8));
  Bytes file(14 + body.size());
  file[0] = 'B', file[1] = 'M';
  put_le32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
  put_le32(file.data() + 10, 14 + header + palette * 4);
  std::memcpy(file.data() + 14, body.data(), body.size());
  put_le32(file.data() + 14 + 8, static_cast<std::uint32_t>(height));
  NOLU_ASSIGN_OR_RETURN(auto colour, decode_stb(file, StbFormat::Bmp));
  Picture picture = convert_picture(std::move(colour), ColorType::Rgba8);
  if (bits == 32) return picture;
  const std::size_t colour_row = ((std::size_t(width) * bits + 31) / 32) * 4;
  const std::size_t mask_row = ((std::size_t(width) + 31) / 32) * 4;
  const std::size_t mask_start = header + palette * 4 + colour_row * height;
  if (mask_start + mask_row * height > body.size()) return picture;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* mask = body.data() + mask_start + mask_row * (height - 1 - y);  // rows bottom-up
    for (std::int32_t x = 0; x < width; ++x)
      if (mask[x / 8] & (0x80 >> (x % 8))) picture.row(y)[x * 4 + 3] = 0;
  }
  return picture;
}

}  // namespace

Result<Picture> decode_ico(Data data) {
  const auto entry = best_ico_entry(data);
  if (!entry) return err("not a valid ICO file");
  const Data body = data.subspan(entry->offset, entry->size);
  if (image_format_from_signature(body.first(std::min(body.size(), kSignatureBytes))) == ImageFormat::Png)
    return decode_png(body);
  return decode_ico_bitmap(body);
}

namespace {

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

Result<Bytes> encode_bmp(const Picture& picture) {
  if (bytes_per_sample(picture.type) != 1)
    return err("unsupported color type " + std::string(color_type_name(picture.type)) + " for BMP");
  if (picture.width == 0 || picture.height == 0 || picture.width > INT32_MAX || picture.height > INT32_MAX)
    return err("invalid image size for BMP");
  const PictureOfType colour_of(picture, has_alpha(picture.type) ? ColorType::Rgba8 : ColorType::Rgb8);
  const Picture& colour = *colour_of;
  Bytes out;
  if (!stbi_write_bmp_to_func(append_bytes, &out, static_cast<int>(colour.width), static_cast<int>(colour.height),
                              channel_count(colour.type), colour.bytes.data()))
    return err("BMP encoding failed");
  return out;
}

Result<Bytes> encode_ico(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > 256 || picture.height > 256)
    return err("invalid icon size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
               " (sides 1 to 256)");
  NOLU_ASSIGN_OR_RETURN(auto png, encode_png(picture, PngLevel::Fastest));
  Bytes out(6 + 16);
  out[2] = 1;  // type: icon
  out[4] = 1;  // one entry
  std::uint8_t* e = out.data() + 6;
  e[0] = static_cast<std::uint8_t>(picture.width & 0xff);  // 256 is written as 0
  e[1] = static_cast<std::uint8_t>(picture.height & 0xff);
  e[4] = 1;  // colour planes
  e[6] = static_cast<std::uint8_t>(bits_per_sample(picture.type) * channel_count(picture.type));
  put_le32(e + 8, static_cast<std::uint32_t>(png.size()));
  put_le32(e + 12, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

}  // namespace nolu::imaging::codec
