/*
 * Answers page requests from the packed table: serve resolves the request to an entry through
 * find_entry, then fetches the bytes of the blob that entry names. They come either from Brotli
 * data inside the program or from a file in the resource folder, and both ways must yield exactly
 * the size recorded at packing. Nothing is cached, so each request decodes or reads its blob
 * again.
 */
#include "shell/assets/serving.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "shell/assets/content_type.h"

namespace nolu::shell::assets {
std::string normalize_request_path(std::string_view request_path) {
  // The trailing slash goes before decoding and the leading one after it, so an escaped "%2F" at
  // the end stays part of the path.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = text::percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

const PackedEntry* entry_at(const PackedTable& table, std::string_view key) {
  const PackedEntry* begin = table.entries;
  const PackedEntry* end = table.entries + table.entry_count;
  // The binary search relies on the entries being sorted by byte order. It yields the first path
  // not below the key, which may be a different one, hence the equality check.
  const PackedEntry* it = std::lower_bound(
      begin, end, key, [](const PackedEntry& e, std::string_view k) { return std::string_view(e.path) < k; });
  if (it == end || std::string_view(it->path) != key) return nullptr;
  return it;
}

const PackedEntry* find_entry(const PackedTable& table, std::string_view request_path) {
  std::string path = normalize_request_path(request_path);
  if (path.empty()) path = "index.html";
  // For "my/files" this tries "/my/files", "/my/files.html", "/my/files/index.html" and
  // "/index.html", so a mistyped image name is answered with the entry page too.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const PackedEntry* entry = entry_at(table, key)) return entry;
  }
  return nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const PackedTable& table, const PackedBlob& blob) {
  std::vector<std::uint8_t> out(blob.plain_size);
  // Holds the buffer's capacity going in and the count written coming out. Longer output makes the
  // decoder fail; shorter output is caught by the comparison.
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(blob.size, table.data + blob.offset, &decoded, out.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != blob.plain_size)
    return err("packed asset does not decompress");
  return out;
}

namespace {

Result<std::filesystem::path> packed_resource_folder(const std::optional<std::filesystem::path>& given) {
  // A given folder is used as it stands; "resources" is appended only to the program's own
  // directory.
  if (given) return *given;
  NOLU_ASSIGN_OR_RETURN(auto dir, paths::resource_dir());
  return dir / "resources";
}

// The whole file, which must still have the size the packer saw beside the page's copy.
Result<std::vector<std::uint8_t>> read_packed_resource(const std::filesystem::path& folder, const PackedBlob& blob) {
  const std::filesystem::path file = folder / blob.resource;
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("packed asset's resource file cannot be read: " + file.string());
  std::vector<std::uint8_t> bytes(blob.plain_size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The count catches a file that is too short and the peek one that is too long; the contents are
  // not compared.
  if (static_cast<std::size_t>(in.gcount()) != bytes.size() || in.peek() != std::ifstream::traits_type::eof())
    return err("packed asset's resource file is not the packed one: " + file.string());
  return bytes;
}

}  // namespace

Result<ServedAsset> serve(const PackedTable& table, std::string_view request_path,
                          const std::optional<std::filesystem::path>& resources) {
  const PackedEntry* entry = find_entry(table, request_path);
  if (!entry) return err("asset not found: " + std::string(request_path));
  if (entry->blob >= table.blob_count) return err("packed asset table is damaged");
  const PackedBlob& blob = table.blobs[entry->blob];
  std::vector<std::uint8_t> bytes;
  if (blob.resource) {
    NOLU_ASSIGN_OR_RETURN(auto folder, packed_resource_folder(resources));
    NOLU_ASSIGN_OR_RETURN(bytes, read_packed_resource(folder, blob));
  } else {
    NOLU_ASSIGN_OR_RETURN(bytes, decompress(table, blob));
  }
  // Path and type come from the entry, not the request, so a route that fell back to "/index.html"
  // is sent as text/html.
  return ServedAsset{entry->path, content_type_for(entry->path), std::move(bytes)};
}

}  // namespace nolu::shell::assets
