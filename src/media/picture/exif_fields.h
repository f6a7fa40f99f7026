// EXIF fields: every field of a TIFF structure's image directories (the primary image's
// and the thumbnail's) and of the Exif, GPS and Interoperability directories they point
// to, with the directory pointers and the thumbnail's offset and length among them. Our
// own walker rather than libexif's loader, which consumes those pointer fields instead of
// returning them and skips damaged parts, where damage must give no fields at all.
//
// The block is untrusted input: every offset and count is checked against it, a
// directory is read at most once (one that is met again is damage: a loop), and each kind
// of directory is followed once, so the walk reads at most five directories.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace nolu::media {

// Which directory a field comes from. Primary and Thumbnail are the TIFF structure's first
// and second image directories.
enum class ExifDirectory { Primary, Thumbnail, Exif, Gps, Interop };

// The field types of the TIFF structure (type numbers 1 to 12), and the TIFF-EP directory
// offset (13).
enum class ExifType : std::uint16_t {
  Byte = 1,
  Ascii,
  Short,
  Long,
  Rational,
  SByte,
  Undefined,
  SShort,
  SLong,
  SRational,
  Float,
  Double,
  Ifd
};

// Reads numbers in the block's byte order.
struct ExifByteOrder {
  bool big_endian = false;
  std::uint16_t u16(const std::uint8_t* p) const;
  std::uint32_t u32(const std::uint8_t* p) const;
  std::uint64_t u64(const std::uint8_t* p) const;
};

struct ExifField {
  ExifDirectory directory = ExifDirectory::Primary;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;  // an ExifType number, or another number the walker does not know
  std::uint32_t count = 0;
  // The `count` values, inside the block; empty for a type of unknown size.
  std::span<const std::uint8_t> value;
};

struct ExifFields {
  ExifByteOrder order;
  // In file order: a directory's fields, each pointer field followed by the fields of the
  // directory it names, the primary image's before the thumbnail's.
  std::vector<ExifField> fields;
};

// `block`: a TIFF structure ("II*\0" or "MM\0*"), optionally preceded by "Exif\0\0". The
// fields' values point into `block`, which must outlive the result. Errors name the damage.
Result<ExifFields> read_exif_fields(std::span<const std::uint8_t> block);

}  // namespace nolu::media
