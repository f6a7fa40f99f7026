/*
 * Runs a table of paths through check_outside_path and compares the exact error text. The accepted
 * paths include ones right at the limits, 4095 bytes in all and 255 for a name; the refused ones
 * are a byte past a limit or hold a NUL.
 */
#include "base/path_check.h"

#include <gtest/gtest.h>

#include <string>

namespace nolu {
namespace {

// "/nnn…/nnn…" of exactly `bytes` bytes, every name 200 bytes or shorter.
std::string deep_path(std::size_t bytes) {
  // Grows by 201 bytes a round and is then cut: for 4095, 21 rounds give 4221 bytes, and the cut
  // leaves a last name of 74. No name nears 255, so only the total length can be refused.
  std::string path;
  while (path.size() < bytes) path += "/" + std::string(200, 'n');
  return path.substr(0, bytes);
}

TEST(CheckOutsidePath, RefusesWhatTheSystemWouldReadAsAnotherPath) {
  const std::string nul(1, '\0');
  const std::string long_name(256, 'n');
  const struct {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"/home/u/clip.mp4", ""},
      {"relative/clip.mp4", ""},
      {"/home/u/été 音乐.flac", ""},
      {"/" + std::string(255, 'n'), ""},
      {deep_path(4095), ""},
      {"/home/u/x.jpg" + nul + "evil.png", "invalid path: a path cannot hold a NUL character"},
      {nul, "invalid path: a path cannot hold a NUL character"},
      {deep_path(4096), "invalid path: a path cannot be longer than 4095 bytes"},
      {"/home/" + long_name + "/x", "invalid path: a name in a path cannot be longer than 255 bytes"},
      {long_name, "invalid path: a name in a path cannot be longer than 255 bytes"},
  };
  for (const auto& c : cases) {
    Status checked = paths::check_outside_path(c.path);
    if (c.error.empty()) EXPECT_TRUE(checked.ok()) << c.path.substr(0, 40) << ": " << checked.error();
    else {
      ASSERT_FALSE(checked.ok()) << c.path.substr(0, 40);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace nolu
