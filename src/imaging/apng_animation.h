// Writing animated PNG files through the ffmpeg program.
//
// The frames are written as PNG files into a private working folder (mkdtemp, 0700, in
// the private temporary folder; files created exclusively) with an ffconcat list that
// gives every file its own duration at millisecond precision (each picture read at 1000 frames per second,
// so its timestamps are not rounded to the image reader's default 25 fps); ffmpeg's apng muxer then
// writes the output, its final_delay set to the last frame's delay so that every frame
// keeps its exact delay. The folder is removed again whatever happens. Blocks the calling
// thread while the child runs; several encodings may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/animation_frames.h"

namespace nolu::imaging {

// Where the child program and the working folder come from.
struct ApngTools {
  std::filesystem::path ffmpeg_program;  // a path, or a bare name looked up in PATH
  std::filesystem::path temp_dir;        // the private temporary folder
};

// The ffmpeg program: beside the running program, then in the resource folder (itself,
// "resources", "ffmpeg/linux"), each only when it is a regular executable file; else the
// bare name "ffmpeg". `resource_dir` may be absent when it cannot be resolved.
std::filesystem::path find_ffmpeg_program(const std::optional<std::filesystem::path>& executable_dir,
                                          const std::optional<std::filesystem::path>& resource_dir);
// The running program's tools, from base/paths.
Result<ApngTools> default_apng_tools();

// The plays count: loop_count when at least 1, else 0 (forever).
std::uint32_t apng_plays(std::optional<std::int32_t> loop_count);

// max(ms, 1) / 1000 in its shortest fixed form: 100 -> "0.1", 1000 -> "1", 33 -> "0.033".
std::string apng_duration_text(std::uint32_t delay_ms);

// The ffconcat list: a header line, then per frame its "file '…'" line (every ' written
// as '\'') an "option framerate 1000" line and its "duration" line; each line ends with a line feed.
std::string apng_concat_list(const std::vector<std::filesystem::path>& frame_files, const AnimationFrames& frames);

// Writes the animation to output_path (the child overwrites what is there).
Status encode_apng_with_ffmpeg(const ApngTools& tools, const std::string& output_path, const AnimationFrames& frames,
                               std::optional<std::int32_t> loop_count);

}  // namespace nolu::imaging
