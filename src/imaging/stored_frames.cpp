#include "imaging/stored_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/failure_texts.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "media/files/media_io.h"

namespace nolu::imaging {
namespace {

using Data = std::span<const std::uint8_t>;

std::uint32_t big_endian_32(Data data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

std::size_t colour_table_bytes(std::uint8_t packed) {
  return (packed & 0x80) ? 3 * (std::size_t{2} << (packed & 0x07)) : 0;
}

// Past a run of data sub-blocks; none when the data ends before their terminator.
std::optional<std::size_t> past_sub_blocks(Data data, std::size_t at) {
  while (at < data.size()) {
    const std::uint8_t length = data[at];
    at += 1 + std::size_t{length};
    if (length == 0) return at;
  }
  return std::nullopt;
}

// Image descriptors (0x2C) among the extensions (0x21), each counted once its pixel data
// is whole, up to the trailer (0x3B).
std::uint32_t gif_frame_count(Data data) {
  constexpr std::size_t kScreenEnd = 13;
  if (data.size() < kScreenEnd) return 1;
  std::size_t at = kScreenEnd + colour_table_bytes(data[10]);
  std::uint32_t frames = 0;
  while (at < data.size()) {
    std::optional<std::size_t> next;
    if (data[at] == 0x2C && at + 10 <= data.size()) {
      next = past_sub_blocks(data, at + 10 + colour_table_bytes(data[at + 9]) + 1);
      if (next) ++frames;
    } else if (data[at] == 0x21 && at + 2 <= data.size()) {
      next = past_sub_blocks(data, at + 2);
    }
    if (!next) break;
    at = *next;
  }
  return std::max<std::uint32_t>(frames, 1);
}

}  // namespace

std::optional<std::uint32_t> png_animation_frames(Data data) {
  constexpr std::size_t kSignature = 8;
  std::size_t at = kSignature;
  while (at + 12 <= data.size()) {
    const std::uint32_t length = big_endian_32(data, at);
    const char* type = reinterpret_cast<const char*>(data.data() + at + 4);
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "acTL", 4) == 0) return length >= 4 ? big_endian_32(data, at + 8) : 0;
    if (length > data.size() - at - 12) break;
    at += 12 + std::size_t{length};
  }
  return std::nullopt;
}

std::uint32_t stored_frame_count(Data data, ImageFormat format) {
  // Bytes of another format than the name says are the decoder's to refuse.
  if (image_format_from_signature(data.first(std::min(data.size(), kSignatureBytes))) != format) return 1;
  switch (format) {
    case ImageFormat::Png: return std::max<std::uint32_t>(png_animation_frames(data).value_or(1), 1);
    case ImageFormat::Gif: return gif_frame_count(data);
    case ImageFormat::WebP: return std::max<std::uint32_t>(codec::webp_frame_count(data), 1);
    default: return 1;
  }
}

namespace {

Status refuse_animated_frames(std::uint32_t frames) {
  if (frames < 2) return {};
  return err(fmt::format(failure_text::kStillFromAnimation, frames));
}

// A PNG announces its animation before its first image data: only the chunks' heads up to
// there are read, not the file.
std::uint32_t png_file_frames(std::FILE* file) {
  unsigned char head[12];
  if (std::fread(head, 1, 8, file) != 8 || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return 1;
  std::uint64_t at = 8;
  for (int chunk = 0; chunk < 4096; ++chunk) {
    if (::fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(head, 1, sizeof head, file) != sizeof head)
      return 1;
    const Data bytes(head, sizeof head);
    const std::uint32_t length = big_endian_32(bytes, 0);
    if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return 1;
    if (std::memcmp(head + 4, "acTL", 4) == 0)
      return length >= 4 ? std::max<std::uint32_t>(big_endian_32(bytes, 8), 1) : 1;
    at += 12 + std::uint64_t{length};
  }
  return 1;
}

// A WebP in the simple format (one VP8 or VP8L chunk), or an extended one whose header
// flags no animation, holds one picture: only its first 21 bytes are read.
bool webp_file_is_still(std::FILE* file) {
  unsigned char head[21];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return false;
  if (std::memcmp(head + 12, "VP8 ", 4) == 0 || std::memcmp(head + 12, "VP8L", 4) == 0) return true;
  constexpr unsigned char kAnimationFlag = 0x02;
  return std::memcmp(head + 12, "VP8X", 4) == 0 && (head[20] & kAnimationFlag) == 0;
}

}  // namespace

Status refuse_animated_source(Data data, ImageFormat format) {
  return refuse_animated_frames(stored_frame_count(data, format));
}

Status refuse_animated_file(const std::string& path) {
  const auto format = image_format_from_extension(path);
  if (format == ImageFormat::Png) {
    auto file = media::open_user_file_for_reading(path);
    return file.ok() ? refuse_animated_frames(png_file_frames(file->get())) : Status{};
  }
  if (format == ImageFormat::WebP) {
    auto file = media::open_user_file_for_reading(path);
    if (!file.ok() || webp_file_is_still(file->get())) return {};
  }
  if (format != ImageFormat::Gif && format != ImageFormat::WebP) return {};
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return {};
  return refuse_animated_source(*bytes, *format);
}

}  // namespace nolu::imaging
