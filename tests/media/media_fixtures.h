// Media files the probe, card and rewrite tests share, made with the ffmpeg program once
// per run.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace nolu::media::fixtures {

inline std::filesystem::path png_image(const std::string& name = "probe_rgb.png",
                                       const std::string& pix_fmt = "rgb24") {
  return testing::media_fixture(
      name, {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v", "1", "-pix_fmt", pix_fmt});
}

inline std::filesystem::path jpeg_image() {
  return testing::media_fixture("probe.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v",
                                              "1", "-pix_fmt", "yuvj420p"});
}

inline std::filesystem::path gif_animation() {
  return testing::media_fixture("probe.gif", {"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=5:duration=1"});
}

// One video stream and two audio streams.
inline std::filesystem::path video_two_audio() {
  return testing::media_fixture(
      "two_audio.mp4", {"-f",        "lavfi",       "-i",        "testsrc2=size=160x120:rate=10:duration=1",
                        "-f",        "lavfi",       "-i",        "sine=frequency=440:sample_rate=48000:duration=1",
                        "-f",        "lavfi",       "-i",        "sine=frequency=660:sample_rate=22050:duration=1",
                        "-map",      "0",           "-map",      "1",
                        "-map",      "2",           "-c:v",      "libx264",
                        "-pix_fmt",  "yuv420p",     "-c:a",      "aac",
                        "-metadata", "Title=Old",   "-metadata", "artist=Someone",
                        "-metadata", "comment=Kept"});
}

// A rotated video (display matrix of 90 degrees, set by a stream copy) with a title.
inline std::filesystem::path rotated_video() {
  return testing::media_fixture("rotated.mp4", {"-i", testing::h264_aac_mp4().string(), "-c", "copy", "-metadata:s:v:0",
                                                "rotate=90", "-metadata", "title=Old"});
}

// An MP3 whose container also holds a cover picture.
inline std::filesystem::path mp3_with_cover() {
  const auto cover = png_image();
  return testing::media_fixture(
      "cover.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-i", cover.string(),
                    "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"});
}

}  // namespace nolu::media::fixtures
