#include "shell/assets/serving.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "shell/assets/content_type.h"

namespace nolu::shell::assets {
std::string normalize_request_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = text::percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

const PackedEntry* entry_at(const PackedTable& table, std::string_view key) {
  const PackedEntry* begin = table.entries;
  const PackedEntry* end = table.entries + table.entry_count;
  const PackedEntry* it = std::lower_bound(
      begin, end, key, [](const PackedEntry& e, std::string_view k) { return std::string_view(e.path) < k; });
  if (it == end || std::string_view(it->path) != key) return nullptr;
  return it;
}

const PackedEntry* find_entry(const PackedTable& table, std::string_view request_path) {
  std::string path = normalize_request_path(request_path);
  if (path.empty()) path = "index.html";
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const PackedEntry* entry = entry_at(table, key)) return entry;
  }
  return nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const PackedTable& table, const PackedBlob& blob) {
  std::vector<std::uint8_t> out(blob.plain_size);
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(blob.size, table.data + blob.offset, &decoded, out.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != blob.plain_size)
    return err("packed asset does not decompress");
  return out;
}

Result<ServedAsset> serve(const PackedTable& table, std::string_view request_path) {
  const PackedEntry* entry = find_entry(table, request_path);
  if (!entry) return err("asset not found: " + std::string(request_path));
  if (entry->blob >= table.blob_count) return err("packed asset table is damaged");
  NOLU_ASSIGN_OR_RETURN(auto bytes, decompress(table, table.blobs[entry->blob]));
  return ServedAsset{entry->path, content_type_for(entry->path), std::move(bytes)};
}

}  // namespace nolu::shell::assets
