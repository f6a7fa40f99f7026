/*
 * Exercises how a request path is matched to a page asset and how that asset's bytes are produced.
 * Lookups run against the table packed into the program and against small tables built in the
 * tests; an entry names a blob by index, and the blob stands either for packed bytes or for a file
 * in a resource folder. The tests cover the fallbacks for unmatched paths, blobs shared between
 * entries, refusal of resource files with the wrong size, and the content type chosen from the
 * extension.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "shell/assets/content_type.h"
#include "shell/assets/packed_table.h"
#include "shell/assets/serving.h"
#include "support/test_env.h"

namespace nolu::shell::assets {
namespace {

namespace fs = std::filesystem;

// The resource folder beside the build tree's programs (the test programs lie elsewhere).
fs::path build_resources() { return testing::build_bin_dir() / "resources"; }

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string served_path(std::string_view request) {
  const PackedEntry* entry = find_entry(packed_table(), request);
  return entry ? entry->path : "<none>";
}

TEST(AssetServing, EntryPageForEmptyRootAndRoutes) {
  // The last request looks like a file, yet it gets the entry page too: a file extension alone
  // does not turn an unmatched path into a failure.
  for (std::string_view request :
       {"", "/", "/index.html", "/my/files", "/my/files/", "/tasks", "/locales/fr/common.json"})
    EXPECT_EQ(served_path(request), "/index.html") << "request " << request;
}

TEST(AssetServing, FilesByExactPathAndPercentEscapes) {
  EXPECT_EQ(served_path("/logo.png"), "/logo.png");
  EXPECT_EQ(served_path("/icon-32.png"), "/icon-32.png");
  // %2D stands for '-' and %40 for '@', so these requests match only if the escapes are decoded
  // before the lookup.
  EXPECT_EQ(served_path("/icon%2D32.png"), "/icon-32.png");
  EXPECT_EQ(served_path("/icon-16%402x.png"), "/icon-16@2x.png");
}

TEST(AssetServing, ServedBytesAreTheDecompressedEntryPage) {
  auto page = serve(packed_table(), "/");
  ASSERT_TRUE(page.ok()) << page.error();
  // The result carries the path of the entry that was found, not the "/" that was asked for.
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  std::string html(page->bytes.begin(), page->bytes.end());
  EXPECT_NE(html.find("<title>Nolu kits</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
}

TEST(AssetServing, IdenticalFilesShareOneStoredBlob) {
  const PackedTable& table = packed_table();
  const PackedEntry* a = entry_at(table, "/icon-32.png");
  const PackedEntry* b = entry_at(table, "/icon-16@2x.png");
  // Stops the test here when an entry is absent, before the pointers are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->blob, b->blob);
  const PackedEntry* logo = entry_at(table, "/logo.png");
  const PackedEntry* big = entry_at(table, "/icon-512.png");
  ASSERT_TRUE(logo && big);
  EXPECT_EQ(logo->blob, big->blob);
  // The two pairs must differ from each other, otherwise a table that gave every entry the same
  // index would pass the checks above.
  EXPECT_NE(a->blob, logo->blob);
  auto x = serve(table, "/icon-32.png");
  auto y = serve(table, "/icon-16@2x.png");
  ASSERT_TRUE(x.ok() && y.ok());
  EXPECT_EQ(x->bytes, y->bytes);
  // Every stored blob is named by some entry, and fewer blobs than entries are stored.
  std::set<std::uint32_t> used;
  // The set drops repeated indexes, so its size counts the distinct blobs in use.
  for (std::size_t i = 0; i < table.entry_count; ++i) used.insert(table.entries[i].blob);
  EXPECT_EQ(used.size(), table.blob_count);
  EXPECT_LT(table.blob_count, table.entry_count);
}

TEST(AssetServing, EveryEntryDecompressesToItsSize) {
  const PackedTable& table = packed_table();
  for (std::size_t i = 0; i < table.entry_count; ++i) {
    // The resource folder is passed because some entries are backed by a file there. No size is
    // compared here: a mismatch has to surface as a failed result from serve.
    auto served = serve(table, table.entries[i].path, build_resources());
    ASSERT_TRUE(served.ok()) << table.entries[i].path << ": " << served.error();
    EXPECT_EQ(served->path, table.entries[i].path);
  }
}

// The page's font is the text watermark's font file: the program packs no copy of its bytes
// and serves that file's, so the page and the watermark show one face.
TEST(AssetServing, ThePageFontIsServedFromTheWatermarkFontFile) {
  const PackedTable& table = packed_table();
  const PackedEntry* font = entry_at(table, "/fonts/NotoSansSC-Regular.otf");
  ASSERT_NE(font, nullptr);
  // A non-null resource marks a blob whose bytes come from a file, named relative to the resource
  // folder; its packed size is then 0.
  const PackedBlob& blob = table.blobs[font->blob];
  ASSERT_NE(blob.resource, nullptr) << "the font is packed into the program";
  EXPECT_STREQ(blob.resource, "fonts/NotoSansSC-Regular.otf");
  EXPECT_EQ(blob.size, 0u);
  const auto watermark_font = file_bytes(build_resources() / "fonts" / "NotoSansSC-Regular.otf");
  // file_bytes returns an empty vector for a file it cannot open, so this floor keeps the
  // comparison below from passing on two empty results.
  ASSERT_GT(watermark_font.size(), 1000000u);
  auto served = serve(table, "/fonts/NotoSansSC-Regular.otf", build_resources());
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->content_type, content_type_for("/fonts/NotoSansSC-Regular.otf"));
  EXPECT_TRUE(served->bytes == watermark_font);
  // Looks for a copy of the font packed under another name: no blob held in the program may unpack
  // to half the font file's size or more.
  for (std::size_t i = 0; i < table.blob_count; ++i)
    if (!table.blobs[i].resource) EXPECT_LT(table.blobs[i].plain_size, watermark_font.size() / 2) << "blob " << i;
}

// A resource file that is missing, or not the one the packer saw beside the page, is refused
// rather than served cut short or run on.
TEST(AssetServing, AResourceFileOfAnotherSizeIsRefused) {
  testing::TempDir dir;
  // The 4 is the size the file must have, the length of "face".
  const PackedBlob blobs[] = {{0, 0, 4, "fonts/face.otf"}};
  // The table does have an entry page, so the refusals below also show that a bad resource file
  // gives an error and not that page.
  const PackedEntry entries[] = {{"/fonts/face.otf", 0}, {"/index.html", 0}};
  const unsigned char data[] = {0};
  const PackedTable table{data, blobs, 1, entries, 2};
  fs::create_directories(dir / "fonts");
  struct Case {
    const char* contents;  // nullptr: no file
    bool served;
  };
  // Three bytes are one too few and five one too many; only the four bytes of "face" match the
  // recorded size.
  for (const Case& c : {Case{nullptr, false}, Case{"face", true}, Case{"fac", false}, Case{"faces", false}}) {
    // Clears the file of the previous round; removing a file that is not there is no error, so the
    // first round passes too.
    fs::remove(dir / "fonts" / "face.otf");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before serve reads it.
    if (c.contents) std::ofstream(dir / "fonts" / "face.otf", std::ios::binary) << c.contents;
    auto served = serve(table, "/fonts/face.otf", dir.path());
    const std::string shown = c.contents ? c.contents : "<none>";
    ASSERT_EQ(served.ok(), c.served) << shown;
    if (c.served) EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), "face");
    else EXPECT_NE(served.error().find((dir / "fonts" / "face.otf").string()), std::string::npos) << served.error();
  }
}

// A table built here, to show the fallbacks the packed page does not exercise.
const PackedBlob kBlobs[] = {{0, 1, 1}};
// All entries name blob 0, whose single byte is never unpacked: the tests using these tables
// either only look paths up or fail at the lookup.
const PackedEntry kWithEntry[] = {{"/about.html", 0}, {"/docs/index.html", 0}, {"/index.html", 0}};
const PackedEntry kWithoutEntry[] = {{"/app.js", 0}};
const unsigned char kData[] = {0};

TEST(AssetServing, HtmlAndFolderIndexFallbacks) {
  PackedTable table{kData, kBlobs, 1, kWithEntry, 3};
  // "/about" is completed with .html, and "/docs" with or without its slash leads to the
  // index.html inside that folder. Only a path that matches none of these ends at the top page.
  EXPECT_STREQ(find_entry(table, "/about")->path, "/about.html");
  EXPECT_STREQ(find_entry(table, "/docs")->path, "/docs/index.html");
  EXPECT_STREQ(find_entry(table, "/docs/")->path, "/docs/index.html");
  EXPECT_STREQ(find_entry(table, "/nothing")->path, "/index.html");
}

TEST(AssetServing, WithoutEntryPageUnknownPathsFail) {
  PackedTable table{kData, kBlobs, 1, kWithoutEntry, 1};
  // Without /index.html there is nothing left to fall back to, so even the root gives null.
  EXPECT_EQ(find_entry(table, "/"), nullptr);
  auto served = serve(table, "/missing.js");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "asset not found: /missing.js");
}

TEST(AssetServing, NormalizedRequestPaths) {
  // The slashes at both ends go, which makes the empty request and "/" the same. A '%' without two
  // hex digits after it is kept as it stands.
  EXPECT_EQ(normalize_request_path(""), "");
  EXPECT_EQ(normalize_request_path("/"), "");
  EXPECT_EQ(normalize_request_path("/my/files/"), "my/files");
  EXPECT_EQ(normalize_request_path("/a%20b.json"), "a b.json");
  EXPECT_EQ(normalize_request_path("/100%"), "100%");
}

TEST(ContentTypes, ByExtension) {
  // The upper-case names show that the case of the extension does not matter. In /dir.d/file the
  // dot belongs to the folder, and a trailing dot leaves an empty extension, so both get the
  // generic type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-f2T6QtE0.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/locales/zh/common.json", "application/json"},
      {"/logo.png", "image/png"},
      {"/cover/1.jpg", "image/jpeg"},
      {"/a.JPEG", "image/jpeg"},
      {"/icon.svg", "image/svg+xml"},
      {"/fonts/NotoSansSC-Regular.otf", "font/otf"},
      {"/w.woff2", "font/woff2"},
      {"/home/u/clip.MP4", "video/mp4"},
      {"/v.webm", "video/webm"},
      {"/s.mp3", "audio/mpeg"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace nolu::shell::assets
