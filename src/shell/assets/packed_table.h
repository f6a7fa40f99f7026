// The page's files packed into the program at build time (the packer writes the table's
// definition from ui/dist). Each entry names one stored blob; entries with identical
// contents name the same blob, so their bytes are stored once. A page file whose bytes the
// program's resource folder holds already (the font, which the text watermark reads as a
// file) is not stored again: its blob names that resource file instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolu::shell::assets {

struct PackedBlob {
  std::size_t offset;      // into PackedTable::data
  std::size_t size;        // Brotli-compressed size
  std::size_t plain_size;  // size after decompression (of the resource file, when named)
  // When set, the bytes are this file of the resource folder ("fonts/NotoSansSC-Regular.otf"
  // under <resource dir>/resources), and offset and size are 0.
  const char* resource = nullptr;
};

struct PackedEntry {
  const char* path;  // absolute within the origin: "/index.html"
  std::uint32_t blob;
};

struct PackedTable {
  const unsigned char* data;
  const PackedBlob* blobs;
  std::size_t blob_count;
  const PackedEntry* entries;  // sorted by path (byte order)
  std::size_t entry_count;
};

// The table built into this program.
const PackedTable& packed_table();

}  // namespace nolu::shell::assets
