// Downloads cut off part-way: three short 720p clips with sound (Matroska, MP4 with its index
// first, WebM), each cut at lengths where a header, the first frames or the index ends.
// Header only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace nolu::testing {

// Runs `visit(cut, work)` on every cut copy, each in a child process of its own, with a
// fresh work folder beside it: an FFmpeg assertion (an abort) fails that copy's case instead
// of the whole test program. `fixture_prefix` names the suite's own source fixtures.
inline void for_each_cut_download(
    const std::string& fixture_prefix,
    const std::function<void(const std::filesystem::path& cut, const std::filesystem::path& work)>& visit) {
  namespace fs = std::filesystem;
  const auto source = [&](const std::string& extension, const std::vector<std::string>& codecs) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    return media_fixture(fixture_prefix + "." + extension, args);
  };
  const std::vector<std::pair<fs::path, std::vector<std::uintmax_t>>> sources = {
      {source("mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}), {3000, 6000, 9000, 14705}},
      {source("mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}),
       {3000, 15000}},
      {source("webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}), {3000, 15000}},
  };
  TempDir dir;
  for (const auto& [source_file, lengths] : sources) {
    ASSERT_FALSE(source_file.empty());
    for (std::uintmax_t length : lengths) {
      const std::string suffix = std::to_string(length) + source_file.extension().string();
      const fs::path cut = dir / ("cut_" + suffix);
      fs::copy_file(source_file, cut, fs::copy_options::overwrite_existing);
      fs::resize_file(cut, std::min(length, fs::file_size(source_file)));
      const fs::path work = dir / ("work_" + suffix);
      fs::create_directories(work);
      EXPECT_EXIT(
          {
            visit(cut, work);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(0), "")
          << cut.filename();
    }
  }
}

}  // namespace nolu::testing
