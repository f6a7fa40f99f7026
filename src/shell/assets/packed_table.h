// The page's files packed into the program at build time (the packer writes the table's
// definition from ui/dist). Each entry names one stored blob; entries with identical
// contents name the same blob, so their bytes are stored once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolu::shell::assets {

struct PackedBlob {
  std::size_t offset;      // into PackedTable::data
  std::size_t size;        // Brotli-compressed size
  std::size_t plain_size;  // size after decompression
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
