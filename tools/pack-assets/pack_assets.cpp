// nolu-pack-assets DIST_DIR OUT_CPP OUT_BIN [RESOURCE_DIR]
//
// Packs every file under DIST_DIR into the shell's table of page files: each distinct
// content is compressed with Brotli once and appended to OUT_BIN; OUT_CPP holds the table
// (paths sorted by byte order, each naming its blob) and pulls OUT_BIN into the program
// with the assembler's .incbin, which keeps the compiler away from megabytes of literals.
// A file whose bytes are those of a file under RESOURCE_DIR (the program's resource folder,
// installed beside it: the font the page shows and the text watermark reads) is not packed:
// its blob names that file, which the shell reads when the page asks, so the program and
// its package carry those bytes once.
// Files are written only when their contents change, so an unchanged page rebuilds nothing.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

struct Blob {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t plain_size = 0;
  std::string resource;  // relative to the resource folder; empty: packed
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const fs::path& path, const std::string& contents) {
  std::string old;
  if (read_file(path, old) && old == contents) return true;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(contents.data(), static_cast<std::streamsize>(contents.size()))) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

bool compress(const std::string& plain, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  // Quality 9 packs nearly as tight as 11 on this kind of data, in a fraction of the time.
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// A C++ string literal for a path (escapes quotes, backslashes and non-printable bytes).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// FNV-1a over the packed bytes: put in the generated source so that it changes (and is
// recompiled) whenever the blob file does.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The resource folder's files ("fonts/NotoSansSC-Regular.otf"), by contents and by name.
struct Resources {
  std::map<std::string, std::string> by_contents;  // the first name in byte order
  std::set<std::string> names;
};

bool read_resources(const fs::path& folder, Resources& out) {
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) files.emplace(fs::relative(item.path(), folder).generic_string(), item.path());
  for (const auto& [name, path] : files) {
    std::string bytes;
    if (!read_file(path, bytes)) {
      std::fprintf(stderr, "nolu-pack-assets: cannot read %s\n", path.c_str());
      return false;
    }
    out.by_contents.emplace(std::move(bytes), name);
    out.names.insert(name);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: nolu-pack-assets DIST_DIR OUT_CPP OUT_BIN [RESOURCE_DIR]\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_bin = fs::absolute(argv[3]);
  if (out_bin.string().find_first_of("\"\\\n") != std::string::npos) {
    std::fprintf(stderr, "nolu-pack-assets: the build folder's path cannot hold quotes or backslashes\n");
    return 1;
  }
  if (!fs::is_regular_file(dist / "index.html")) {
    std::fprintf(stderr, "nolu-pack-assets: %s has no index.html (build the page first)\n", dist.c_str());
    return 1;
  }

  std::map<std::string, fs::path> files;  // "/index.html" -> file, in byte order
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    files.emplace("/" + fs::relative(item.path(), dist).generic_string(), item.path());
  }

  Resources resources;
  if (argc == 5 && !read_resources(argv[4], resources)) return 1;

  std::string packed;
  std::vector<Blob> blobs;
  std::map<std::string, std::uint32_t> blob_of_contents;
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (const auto& [key, path] : files) {
    std::string plain;
    if (!read_file(path, plain)) {
      std::fprintf(stderr, "nolu-pack-assets: cannot read %s\n", path.c_str());
      return 1;
    }
    // A page file named as a resource file is meant to be that file: other bytes are a copy
    // from another build tree's resources, which would be packed as a second face.
    auto resource = resources.by_contents.find(plain);
    if (resources.names.count(key.substr(1)) && resource == resources.by_contents.end()) {
      std::fprintf(stderr,
                   "nolu-pack-assets: %s is not the resource folder's %s (the page was built with another "
                   "build tree's resources)\n",
                   path.c_str(), key.c_str() + 1);
      return 1;
    }
    auto [it, fresh] = blob_of_contents.emplace(plain, static_cast<std::uint32_t>(blobs.size()));
    if (fresh) {
      if (resource != resources.by_contents.end()) {
        blobs.push_back({0, 0, plain.size(), resource->second});
      } else {
        std::string compressed;
        if (!compress(plain, compressed)) {
          std::fprintf(stderr, "nolu-pack-assets: cannot compress %s\n", path.c_str());
          return 1;
        }
        blobs.push_back({packed.size(), compressed.size(), plain.size(), {}});
        packed += compressed;
      }
    }
    entries.emplace_back(key, it->second);
  }

  std::ostringstream cpp;
  cpp << "// Generated by nolu-pack-assets from " << dist.generic_string() << "; do not edit.\n"
      << fmt::format("// {} entries, {} stored blobs, {} packed bytes, hash {:016x}\n", entries.size(), blobs.size(),
                     packed.size(), fnv1a(packed))
      << "#include \"shell/assets/packed_table.h\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".type nolu_packed_asset_data, @object\\n\"\n"
      << "        \"nolu_packed_asset_data:\\n\"\n"
      << "        \".incbin \\\"" << out_bin.string() << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n\n"
      << "extern \"C\" const unsigned char nolu_packed_asset_data[];\n\n"
      << "namespace nolu::shell::assets {\nnamespace {\n\n"
      << "const PackedBlob kBlobs[] = {\n";
  for (const auto& b : blobs) {
    if (b.resource.empty()) cpp << fmt::format("    {{{}u, {}u, {}u}},\n", b.offset, b.size, b.plain_size);
    else cpp << fmt::format("    {{0u, 0u, {}u, {}}},\n", b.plain_size, literal(b.resource));
  }
  cpp << "};\n\nconst PackedEntry kEntries[] = {\n";
  for (const auto& [key, blob] : entries) cpp << "    {" << literal(key) << ", " << blob << "u},\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "const PackedTable& packed_table() {\n"
      << "  static const PackedTable table{nolu_packed_asset_data, kBlobs, sizeof(kBlobs) / sizeof(kBlobs[0]),\n"
      << "                                 kEntries, sizeof(kEntries) / sizeof(kEntries[0])};\n"
      << "  return table;\n}\n\n}  // namespace nolu::shell::assets\n";

  fs::create_directories(out_bin.parent_path());
  if (!write_if_changed(out_bin, packed) || !write_if_changed(out_cpp, cpp.str())) {
    std::fprintf(stderr, "nolu-pack-assets: cannot write the generated files\n");
    return 1;
  }
  std::size_t named = 0;
  for (const auto& b : blobs) named += b.resource.empty() ? 0 : 1;
  std::printf("nolu-pack-assets: %zu files, %zu stored, %zu bytes, %zu read from the resource folder\n", entries.size(),
              blobs.size() - named, packed.size(), named);
  return 0;
}
