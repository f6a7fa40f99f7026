// Under a files::InputHold every open of a user file, our own readers' and FFmpeg's alike,
// reads the file the first open checked, whatever was renamed over its name or deleted
// since; without one each open reads what the name leads to then.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/held_file.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

namespace fs = std::filesystem;

std::string first_line(const std::string& path) {
  auto file = open_user_file_for_reading(path);
  if (!file.ok()) return "error: " + file.error().text;
  char line[64] = {};
  return std::fgets(line, sizeof line, file->get()) ? line : "";
}

TEST(HeldInput, EveryOpenUnderAHoldReadsTheFileFirstOpened) {
  testing::TempDir dir;
  const fs::path path = dir / "input.txt";
  const fs::path other = dir / "other.txt";
  std::ofstream(path) << "first";
  {
    files::InputHold hold;
    EXPECT_EQ(first_line(path.string()), "first");
    std::ofstream(other) << "second";
    fs::rename(other, path);
    EXPECT_EQ(first_line(path.string()), "first") << "renamed over";
    {
      files::InputHold inner;  // a hold inside reads what the outer one holds
      EXPECT_EQ(first_line(path.string()), "first");
    }
    fs::remove(path);
    EXPECT_EQ(first_line(path.string()), "first") << "deleted";
    auto name = files::held_input_path(path.string());
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(first_line(*name), "first") << "the name handed to libraries";
  }
  std::ofstream(path) << "third";
  EXPECT_EQ(first_line(path.string()), "third") << "no hold: the name as it is";
}

TEST(HeldInput, FfmpegReadsTheHeldFileToo) {
  ASSERT_TRUE(ffmpeg_init_once().ok());
  testing::TempDir dir;
  const fs::path path = dir / "input.wav";
  const fs::path text = dir / "notes.txt";
  fs::copy_file(testing::sine_wav(8000, 1, 0.5), path);
  files::InputHold hold;
  EXPECT_EQ(first_line(path.string()).substr(0, 4), "RIFF");
  std::ofstream(text) << "not a sound";
  fs::rename(text, path);
  auto input = open_media_input(path.string());
  ASSERT_TRUE(input.ok()) << input.error().text;
  EXPECT_EQ(std::string((*input)->iformat->name), "wav");
}

}  // namespace
}  // namespace nolu::media
