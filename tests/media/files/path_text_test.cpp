// Names from path texts, where std::filesystem's answers differ from the rules of the derived output names.
#include <gtest/gtest.h>

#include "media/files/path_text.h"

namespace nolu::media {
namespace {

using Opt = std::optional<std::string>;
const Opt kNone = std::nullopt;

// The optional fields keep an absent part apart from an empty one: "a." has the extension "",
// while "b" has none. Likewise "x.mp4" has the parent "", but "/" has no parent at all.
struct PathCase {
  const char* path;
  Opt file_name, stem, extension, parent;
};

// Trailing separators and a final "." drop out before the name is taken, so "a/b/." still names b
// in a. A leading dot starts a stem rather than an extension, and only the last dot splits: "..x"
// gives "." and "x".
const PathCase kCases[] = {
    {"/m/clip.mp4", "clip.mp4", "clip", "mp4", "/m"},
    {"x.mp4", "x.mp4", "x", "mp4", ""},
    {"/x.mp4", "x.mp4", "x", "mp4", "/"},
    {"a/b/", "b", "b", kNone, "a"},
    {"a/b/.", "b", "b", kNone, "a"},
    {"a//b", "b", "b", kNone, "a"},
    {"", kNone, kNone, kNone, kNone},
    {"/", kNone, kNone, kNone, kNone},
    {"..", kNone, kNone, kNone, ""},
    {".", kNone, kNone, kNone, ""},
    {"./a.wav", "a.wav", "a", "wav", "."},
    {".bashrc", ".bashrc", ".bashrc", kNone, ""},
    {"a.", "a.", "a", "", ""},
    {"clip.tar.gz", "clip.tar.gz", "clip.tar", "gz", ""},
    {"/m/..x", "..x", ".", "x", "/m"},
};

TEST(PathText, ComponentsNamesAndParents) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    PathText path(c.path);
    EXPECT_EQ(path.file_name(), c.file_name);
    EXPECT_EQ(path.stem(), c.stem);
    EXPECT_EQ(path.extension(), c.extension);
    EXPECT_EQ(path.parent(), c.parent);
  }
}

TEST(PathText, DerivedOutputPaths) {
  EXPECT_EQ(derived_output_path("/v/clip.mp4", ".png"), "/v/clip.png");
  EXPECT_EQ(derived_output_path("clip.mp4", ".gif"), "clip.gif");
  EXPECT_EQ(derived_output_path("/clip.mp4", ".gif"), "/clip.gif");
  EXPECT_EQ(derived_output_path("", "_denoise.mp3"), "./output_denoise.mp3");
  EXPECT_EQ(derived_output_path("/", ".mp4"), "./output.mp4");
  // The lone byte E9 is not valid UTF-8, so the stem gives way to "output" while the folder /m is
  // kept.
  EXPECT_EQ(derived_output_path("/m/caf\xe9.wav", ".mp3"), "/m/output.mp3");
}

}  // namespace
}  // namespace nolu::media
