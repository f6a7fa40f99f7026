// The video containers the program knows by extension: one row per extension, read by every
// job that tells a video file from its name alone (the noise reduction, the animated image's
// source, the media kind of a card) and by the page's catalogue check through its generated
// list. Adding a container is a row here and, when the page offers it, the page's catalogue
// row; the muxer itself is FFmpeg's, found by the output's extension.
//
// Threads: constant data and pure functions.
#pragma once

#include <array>
#include <string_view>

namespace nolu::media {

struct VideoContainer {
  std::string_view extension;  // lower case, without the dot
  // Whether media_kind_of_path (which never opens the file) names it a video too: its own,
  // shorter list leaves out the program-stream and the rarer names.
  bool named_by_media_kind = false;
};

inline constexpr std::array<VideoContainer, 18> kVideoContainers = {{
    {"ts", false},
    {"webm", true},
    {"mpeg", false},
    {"m2ts", true},
    {"mts", true},
    {"mpv", false},
    {"mp4", true},
    {"mov", true},
    {"mkv", true},
    {"avi", true},
    {"wmv", true},
    {"asf", false},
    {"flv", true},
    {"3gp", true},
    {"mpg", false},
    {"vob", false},
    {"ogv", false},
    {"m4v", true},
}};

// Whether `extension` (compared exactly: lower-case it first) is one of the rows.
bool is_video_container(std::string_view extension);

}  // namespace nolu::media
