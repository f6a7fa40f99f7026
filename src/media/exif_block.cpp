#include "media/exif_block.h"

extern "C" {
#include <libexif/exif-loader.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "media/media_io.h"

namespace nolu::media {
namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const std::uint8_t>;

std::uint64_t big_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t little_endian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

bool starts_with(Bytes data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// Reads ranges of a file, each checked to lie inside it before anything is allocated.
class FileWindow {
 public:
  // Only a regular file is read (a FIFO would block the open, a device never end).
  explicit FileWindow(const std::string& path) {
    auto opened = open_user_file_for_reading(path);
    if (!opened.ok()) return;
    file_ = std::move(opened).value();
    struct stat st {};
    if (::fstat(::fileno(file_.get()), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }

  std::uint64_t size() const { return size_; }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) {
    if (!file_ || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(out.data(), 1, out.size(), file_.get()) != out.size())
      return std::nullopt;
    return out;
  }

 private:
  StdioFilePtr file_;
  std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------- PNG and RIFF chunks

struct ChunkLayout {
  std::uint64_t first;   // offset of the first chunk, after the file's signature
  bool png;              // PNG: big-endian length, then the type, then a CRC after the data;
                         // RIFF: the type, then a little-endian length, odd lengths padded
  std::string_view end;  // the chunk after which nothing counts ("" = none)
};

std::optional<std::string> find_chunk(FileWindow& file, const ChunkLayout& layout, std::string_view type) {
  std::uint64_t at = layout.first;
  while (auto head = file.read(at, 8)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(head->data());
    const std::uint64_t length = layout.png ? big_endian(p, 4) : little_endian32(p + 4);
    const std::string_view name(head->data() + (layout.png ? 4 : 0), 4);
    if (name == type) return file.read(at + 8, length);
    if (name == layout.end) break;
    at += 8 + length + (layout.png ? 4 : (length & 1));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- HEIF boxes

struct BoxHeader {
  std::string_view type;
  std::uint64_t header_size = 0;
  std::uint64_t size = 0;  // header included
};

// The header at the start of `bytes`; `room` is what is left of the parent from there on.
// Nothing when the box does not fit.
std::optional<BoxHeader> box_header(Bytes bytes, std::uint64_t room) {
  if (bytes.size() < 8) return std::nullopt;
  BoxHeader box{{reinterpret_cast<const char*>(bytes.data()) + 4, 4}, 8, big_endian(bytes.data(), 4)};
  if (box.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    box.header_size = 16;
    box.size = big_endian(bytes.data() + 8, 8);
  } else if (box.size == 0) {
    box.size = room;  // to the end of the parent
  }
  if (box.size < box.header_size || box.size > room) return std::nullopt;
  return box;
}

struct Box {
  std::string_view type;
  Bytes payload;
};

// The boxes laid end to end in `content`; the walk ends at the first box that does not fit.
class BoxCursor {
 public:
  explicit BoxCursor(Bytes content) : content_(content) {}

  std::optional<Box> next() {
    const Bytes rest = content_.subspan(at_);
    const auto header = box_header(rest, rest.size());
    if (!header) return std::nullopt;
    at_ += static_cast<std::size_t>(header->size);
    return Box{header->type, rest.subspan(header->header_size, header->size - header->header_size)};
  }

 private:
  Bytes content_;
  std::size_t at_ = 0;
};

std::optional<Bytes> child_box(Bytes content, std::string_view type) {
  BoxCursor boxes(content);
  while (auto box = boxes.next())
    if (box->type == type) return box->payload;
  return std::nullopt;
}

// Big-endian fields one after another; once a field runs past the end every later read
// gives 0 and failed() tells.
class FieldReader {
 public:
  explicit FieldReader(Bytes data) : data_(data) {}

  std::uint64_t take(std::size_t bytes) {
    if (bytes > 8 || data_.size() - at_ < bytes) failed_ = true;
    if (failed_) return 0;
    const std::uint64_t v = big_endian(data_.data() + at_, bytes);
    at_ += bytes;
    return v;
  }
  bool failed() const { return failed_; }

 private:
  Bytes data_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// The item id of the first item of type "Exif" in the item information box.
std::optional<std::uint32_t> exif_item_id(Bytes iinf) {
  if (iinf.size() < 4) return std::nullopt;
  const std::size_t entry_count_size = iinf[0] == 0 ? 2 : 4;
  if (iinf.size() < 4 + entry_count_size) return std::nullopt;
  BoxCursor entries(iinf.subspan(4 + entry_count_size));
  while (auto box = entries.next()) {
    if (box->type != "infe" || box->payload.empty() || box->payload[0] < 2) continue;
    FieldReader fields(box->payload);
    const bool wide_id = fields.take(1) >= 3;
    fields.take(3);  // flags
    const auto id = static_cast<std::uint32_t>(fields.take(wide_id ? 4 : 2));
    fields.take(2);  // protection index
    const std::uint64_t type = fields.take(4);
    if (!fields.failed() && type == big_endian(reinterpret_cast<const std::uint8_t*>("Exif"), 4)) return id;
  }
  return std::nullopt;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct ItemLocation {
  int construction_method = 0;  // 0: offsets in the file; 1: offsets in the meta box's idat
  std::vector<Extent> extents;
};

// Where the item `id` lies, from the item location box.
std::optional<ItemLocation> item_location(Bytes iloc, std::uint32_t id) {
  FieldReader fields(iloc);
  const auto version = fields.take(1);
  fields.take(3);  // flags
  const auto sizes = fields.take(1);
  const auto more_sizes = fields.take(1);
  const std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more_sizes >> 4;
  const std::size_t index_size = version >= 1 ? (more_sizes & 15) : 0;
  // An extent of no bytes at all would let a count of 65535 spin without reading.
  if (offset_size + length_size + index_size == 0) return std::nullopt;
  const std::uint64_t items = fields.take(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < items && !fields.failed(); ++i) {
    ItemLocation location;
    const std::uint64_t item = fields.take(version < 2 ? 2 : 4);
    if (version >= 1) location.construction_method = static_cast<int>(fields.take(2) & 15);
    fields.take(2);  // data reference index
    const std::uint64_t base = fields.take(base_size);
    const std::uint64_t extent_count = fields.take(2);
    for (std::uint64_t e = 0; e < extent_count && !fields.failed(); ++e) {
      fields.take(index_size);
      const std::uint64_t offset = fields.take(offset_size);
      const std::uint64_t length = fields.take(length_size);
      location.extents.push_back({base + offset, length});
    }
    if (!fields.failed() && item == id) return location;
  }
  return std::nullopt;
}

// The item's bytes: its extents one after another, each inside the file (or the idat box)
// and together no longer than the file.
std::optional<std::string> item_bytes(FileWindow& file, const ItemLocation& location, Bytes idat) {
  std::string out;
  for (const Extent& extent : location.extents) {
    // A zero length (the rest of the file) is not something an EXIF item uses.
    if (extent.length == 0 || extent.length > file.size() - out.size()) return std::nullopt;
    if (location.construction_method == 0) {
      auto part = file.read(extent.offset, extent.length);
      if (!part) return std::nullopt;
      out += *part;
    } else if (location.construction_method == 1) {
      if (extent.offset > idat.size() || extent.length > idat.size() - extent.offset) return std::nullopt;
      out.append(reinterpret_cast<const char*>(idat.data() + extent.offset), static_cast<std::size_t>(extent.length));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The top-level meta box's payload.
std::optional<std::string> top_level_meta(FileWindow& file) {
  std::uint64_t at = 0;
  while (at < file.size()) {
    auto head = file.read(at, std::min<std::uint64_t>(16, file.size() - at));
    if (!head) return std::nullopt;
    const auto box = box_header(bytes_of(*head), file.size() - at);
    if (!box) return std::nullopt;
    if (box->type == "meta") return file.read(at + box->header_size, box->size - box->header_size);
    at += box->size;
  }
  return std::nullopt;
}

// An Exif item starts with the offset of its TIFF header, counted from after that field.
std::optional<std::string> heif_exif_block(FileWindow& file) {
  const auto meta = top_level_meta(file);
  if (!meta || meta->size() < 4) return std::nullopt;
  const Bytes children = bytes_of(*meta).subspan(4);  // after the version and flags
  const auto iinf = child_box(children, "iinf");
  const auto iloc = child_box(children, "iloc");
  if (!iinf || !iloc) return std::nullopt;
  const auto id = exif_item_id(*iinf);
  if (!id) return std::nullopt;
  const auto location = item_location(*iloc, *id);
  if (!location) return std::nullopt;
  auto item = item_bytes(file, *location, child_box(children, "idat").value_or(Bytes{}));
  if (!item || item->size() < 4) return std::nullopt;
  const std::uint64_t tiff_at = 4 + big_endian(bytes_of(*item).data(), 4);
  if (tiff_at > item->size()) return std::nullopt;
  return item->substr(static_cast<std::size_t>(tiff_at));
}

// ---------------------------------------------------------------- JPEG

struct ExifLoaderDeleter {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

// libexif is fed from our own open: its loader would fopen the name itself.
std::optional<std::string> jpeg_exif_block(FileWindow& file) {
  std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
  if (!loader) return std::nullopt;
  constexpr std::uint64_t kBlock = 65536;
  for (std::uint64_t offset = 0; offset < file.size(); offset += kBlock) {
    auto part = file.read(offset, std::min(kBlock, file.size() - offset));
    if (!part) break;
    if (!exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(part->data()),
                           static_cast<unsigned int>(part->size())))
      break;
  }
  const unsigned char* buffer = nullptr;
  unsigned int size = 0;
  exif_loader_get_buf(loader.get(), &buffer, &size);
  if (!buffer || size == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace

std::optional<std::string> exif_block_of_file(const std::string& path) {
  FileWindow file(path);
  const auto head_text = file.read(0, std::min<std::uint64_t>(16, file.size()));
  if (!head_text) return std::nullopt;
  const Bytes head = bytes_of(*head_text);
  if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv)) return file.read(0, file.size());
  if (starts_with(head, "\xff\xd8")) return jpeg_exif_block(file);
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return find_chunk(file, {8, true, "IEND"}, "eXIf");
  if (starts_with(head, "RIFF") && head.size() >= 12 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return find_chunk(file, {12, false, ""}, "EXIF");
  if (head.size() >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) return heif_exif_block(file);
  return std::nullopt;
}

}  // namespace nolu::media
