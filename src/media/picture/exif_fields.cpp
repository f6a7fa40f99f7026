/*
 * Turns an EXIF block into a flat list of fields whose values are spans into the block itself.
 * read_exif_fields strips the optional prefix, settles the byte order and starts a DirectoryWalker
 * at the first image directory. An entry that points to another directory sends the walker down
 * into it before the next entry is read. The visited offsets, followed kinds and field list are
 * shared by these nested calls, so one walker must serve the whole block. Damage ends the read
 * with an error and no fields.
 */
#include "media/picture/exif_fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace nolu::media {

std::uint16_t ExifByteOrder::u16(const std::uint8_t* p) const {
  return static_cast<std::uint16_t>(big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

// The halves swap places with the byte order: bytes 12 34 56 78 give 0x12345678 big-endian and
// 0x78563412 little-endian. The caller must have checked that four bytes are there.
std::uint32_t ExifByteOrder::u32(const std::uint8_t* p) const {
  const std::uint32_t hi = u16(big_endian ? p : p + 2);
  const std::uint32_t lo = u16(big_endian ? p + 2 : p);
  return (hi << 16) | lo;
}

std::uint64_t ExifByteOrder::u64(const std::uint8_t* p) const {
  const std::uint64_t hi = u32(big_endian ? p : p + 4);
  const std::uint64_t lo = u32(big_endian ? p + 4 : p);
  return (hi << 32) | lo;
}

namespace {

constexpr std::size_t kEntrySize = 12;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;

// Bytes per value; 0 for a type number the walker does not know.
std::size_t unit_size(std::uint16_t type) {
  switch (static_cast<ExifType>(type)) {
    case ExifType::Byte:
    case ExifType::Ascii:
    case ExifType::SByte:
    case ExifType::Undefined: return 1;
    case ExifType::Short:
    case ExifType::SShort: return 2;
    case ExifType::Long:
    case ExifType::SLong:
    case ExifType::Float:
    case ExifType::Ifd: return 4;
    case ExifType::Rational:
    case ExifType::SRational:
    case ExifType::Double: return 8;
  }
  // Numbers outside the enumeration land here. A size of 0 makes the entry's length 0, so the
  // field is kept with an empty value instead of failing the block.
  return 0;
}

// The directory a pointer field names, when `tag` is a pointer in `from`.
std::optional<ExifDirectory> pointed_directory(ExifDirectory from, std::uint16_t tag) {
  const bool image = from == ExifDirectory::Primary || from == ExifDirectory::Thumbnail;
  if (image && tag == kExifPointer) return ExifDirectory::Exif;
  if (image && tag == kGpsPointer) return ExifDirectory::Gps;
  if (from == ExifDirectory::Exif && tag == kInteropPointer) return ExifDirectory::Interop;
  return std::nullopt;
}

class DirectoryWalker {
 public:
  DirectoryWalker(std::span<const std::uint8_t> tiff, ExifByteOrder order) : tiff_(tiff), order_(order) {}

  // Reads the directory at `offset` and the directories its pointers name; the offset of
  // the next directory in the chain comes back.
  Result<std::uint32_t> walk(std::uint32_t offset, ExifDirectory kind) {
    if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end())
      return err("EXIF directories form a loop");
    visited_.push_back(offset);
    if (offset > tiff_.size() || tiff_.size() - offset < 2) return err("EXIF directory outside the block");
    const std::size_t count = order_.u16(&tiff_[offset]);
    const std::size_t entries = offset + 2;
    // Dividing the space left avoids multiplying an unchecked count. In a block of 38 bytes with a
    // directory at 8, entries start at 10 and 28 / 12 = 2, so a count of 2 passes and 3 is
    // refused.
    if ((tiff_.size() - entries) / kEntrySize < count) return err("truncated EXIF directory");
    for (std::size_t i = 0; i < count; ++i) NOLU_TRY(read_entry(entries + i * kEntrySize, kind));
    const std::size_t next = entries + count * kEntrySize;
    // A block with no room for a next offset ends the chain, the same as a stored 0.
    if (tiff_.size() - next < 4) return std::uint32_t{0};
    return order_.u32(&tiff_[next]);
  }

  std::vector<ExifField> take_fields() { return std::move(fields_); }

 private:
  Result<void> read_entry(std::size_t at, ExifDirectory kind) {
    const std::uint8_t* entry = &tiff_[at];
    ExifField field{kind, order_.u16(entry), order_.u16(entry + 2), order_.u32(entry + 4), {}};
    // Computed in 64 bits: a count of 0xFFFFFFFF with 8-byte values would wrap in 32 and slip past
    // the bounds check below.
    const std::uint64_t length = std::uint64_t{field.count} * unit_size(field.type);
    // Up to four bytes sit in the entry itself, from its byte 8 on, so a single Short takes bytes
    // 8 and 9. For longer values the same place holds their offset.
    if (length <= 4) {
      field.value = tiff_.subspan(at + 8, static_cast<std::size_t>(length));
    } else {
      const std::uint32_t offset = order_.u32(entry + 8);
      if (offset > tiff_.size() || tiff_.size() - offset < length) return err("EXIF value outside the block");
      field.value = tiff_.subspan(offset, static_cast<std::size_t>(length));
    }
    // Stored before following, so a pointer precedes the fields it leads to. follow_pointer gets
    // the local field, not the stored one, because the nested walk grows fields_ and may move its
    // elements.
    fields_.push_back(field);
    return follow_pointer(field, kind);
  }

  // Each kind of directory is followed once: a second pointer of the same kind stays a
  // plain field.
  Result<void> follow_pointer(const ExifField& field, ExifDirectory kind) {
    const auto target = pointed_directory(kind, field.tag);
    const bool offset_type = field.type == static_cast<std::uint16_t>(ExifType::Long) ||
                             field.type == static_cast<std::uint16_t>(ExifType::Ifd);
    if (!target || !offset_type || field.value.size() < 4) return {};
    bool& followed = followed_[static_cast<std::size_t>(*target)];
    if (followed) return {};
    followed = true;
    NOLU_TRY(walk(order_.u32(field.value.data()), *target));
    return {};
  }

  std::span<const std::uint8_t> tiff_;
  ExifByteOrder order_;
  std::vector<std::uint32_t> visited_;
  // Indexed by ExifDirectory, so the size must match its number of enumerators.
  std::array<bool, 5> followed_{};
  std::vector<ExifField> fields_;
};

}  // namespace

Result<ExifFields> read_exif_fields(std::span<const std::uint8_t> block) {
  constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  // Directory offsets count from the TIFF header, so the prefix has to be gone before the walk
  // starts.
  if (block.size() >= sizeof kExifHeader && std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0)
    block = block.subspan(sizeof kExifHeader);
  if (block.size() < 8) return err("no TIFF header");
  ExifFields out;
  if (std::memcmp(block.data(), "MM\0*", 4) == 0) out.order.big_endian = true;
  else if (std::memcmp(block.data(), "II*\0", 4) != 0) return err("no TIFF header");
  DirectoryWalker walker(block, out.order);
  NOLU_ASSIGN_OR_RETURN(const std::uint32_t thumbnail, walker.walk(out.order.u32(&block[4]), ExifDirectory::Primary));
  // The thumbnail's own next offset is not followed: only the two image directories count.
  if (thumbnail != 0) NOLU_TRY(walker.walk(thumbnail, ExifDirectory::Thumbnail));
  out.fields = walker.take_fields();
  return out;
}

}  // namespace nolu::media
