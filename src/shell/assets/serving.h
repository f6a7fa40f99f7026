// How the page's requests are answered from the packed table.
//
// The rule: drop a trailing "/", decode percent escapes, drop the leading "/"; an empty
// path means "index.html". Look the path up, then the path + ".html", then the path +
// "/index.html", then "index.html" itself; so every route ("/my/files") gets the entry page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/assets/packed_table.h"

namespace nolu::shell::assets {

// Step 1 of the rule: the table key a request path starts from, without the leading "/"
// ("" for "/", "my/files" for "/my/files/").
std::string normalize_request_path(std::string_view request_path);

// The entry a request is answered with, after every fallback; null only when the table
// lacks "/index.html".
const PackedEntry* find_entry(const PackedTable& table, std::string_view request_path);

// The entry stored under exactly this key ("/index.html"), or null.
const PackedEntry* entry_at(const PackedTable& table, std::string_view key);

struct ServedAsset {
  std::string path;          // the entry's key ("/index.html")
  std::string content_type;  // by the entry's extension
  std::vector<std::uint8_t> bytes;
};

// Answers a request with the decompressed bytes, or the bytes of the resource file the
// entry's blob names, read from `resources` (default: this program's, <resource dir>/resources).
// Fails when nothing matches, the stored bytes do not decompress, or the resource file cannot
// be read or has another size than the packer saw.
Result<ServedAsset> serve(const PackedTable& table, std::string_view request_path,
                          const std::optional<std::filesystem::path>& resources = std::nullopt);

// Decompresses one stored blob.
Result<std::vector<std::uint8_t>> decompress(const PackedTable& table, const PackedBlob& blob);

}  // namespace nolu::shell::assets
