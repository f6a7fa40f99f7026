// The media layer's roads that read a file for the page (a video's card and its thumbnail
// frame, the decoder summary, the audio summary) ask the picture memory they are handed
// for every picture they decode, before they decode it: an ask that is refused fails the
// road in the memory's words, and a road holds one ask at a time, all given back when it
// answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/files/decoder_summary.h"
#include "media/files/media_card.h"
#include "media/media_fixtures.h"
#include "media/sound/audio_duration.h"
#include "support/recording_picture_memory.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

namespace fs = std::filesystem;
using nolu::testing::RecordingPictureMemory;

// A FLAC with a 200x150 cover, whose picture block declares its size before it is decoded.
fs::path flac_with_cover() {
  const fs::path cover =
      testing::media_fixture("roads_cover.png", {"-f", "lavfi", "-i", "testsrc2=size=200x150", "-frames:v", "1"});
  return testing::media_fixture("roads_cover.flac",
                                {"-f", "lavfi", "-i", "sine=duration=1", "-i", cover.string(), "-map", "0", "-map", "1",
                                 "-c:a", "flac", "-c:v", "png", "-disposition:v", "attached_pic"});
}

ThumbnailProvider counted(const PictureMemory& memory) {
  ThumbnailProvider provider;
  provider.reserve = memory;
  return provider;
}

template <class Value>
std::string error_of(const Result<Value>& result) {
  return result.ok() ? std::string() : result.error();
}

struct Road {
  const char* name;
  std::function<fs::path()> input;
  std::uint32_t width, height;  // of the picture the road decodes first
  std::size_t asks;             // the stream probe's, then the poster's where there is one
  std::function<std::string(const std::string& path, const PictureMemory& memory)> run;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> kRoads = {
      {"a video's card", testing::h264_aac_mp4, 320, 240, 2,
       [](const std::string& path, const PictureMemory& memory) {
         return error_of(probe_media_card(path, std::nullopt, counted(memory)));
       }},
      {"a video's thumbnail frame", testing::h264_aac_mp4, 320, 240, 2,
       [](const std::string& path, const PictureMemory& memory) {
         return error_of(decode_video_thumbnail_frame(path, 64, std::nullopt, "contain", "key", counted(memory)));
       }},
      {"the decoder summary", testing::h264_aac_mp4, 320, 240, 1,
       [](const std::string& path, const PictureMemory& memory) {
         return error_of(media_file_decoder_info(path, memory));
       }},
      {"the audio summary of a FLAC with a cover", flac_with_cover, 200, 150, 1,
       [](const std::string& path, const PictureMemory& memory) {
         return error_of(probe_audio_duration(path, memory));
       }},
      // An MP3's cover declares no size: the header of its bytes tells it.
      {"the audio summary of an MP3 with a cover", fixtures::mp3_with_cover, 64, 48, 1,
       [](const std::string& path, const PictureMemory& memory) {
         return error_of(probe_audio_duration(path, memory));
       }},
  };
  return kRoads;
}

TEST(PictureMemoryRoads, EachRoadAsksForItsPicturesOneAtATimeAndGivesThemBack) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    RecordingPictureMemory recorder;
    EXPECT_EQ(road.run(road.input().string(), recorder.memory()), "");
    const auto asks = recorder.asks();
    ASSERT_EQ(asks.size(), road.asks);
    for (const auto& ask : asks) {
      EXPECT_EQ(ask.width, road.width);
      EXPECT_EQ(ask.height, road.height);
      EXPECT_GE(ask.bytes, std::uint64_t{road.width} * road.height);
    }
    EXPECT_EQ(recorder.most_held(), 1);
    EXPECT_EQ(recorder.held(), 0);
  }
}

TEST(PictureMemoryRoads, EachRoadRefusedItsFirstPictureFailsInTheMemorysWords) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    RecordingPictureMemory recorder(1);
    const std::string refused = road.run(road.input().string(), recorder.memory());
    const std::string words = "image too large: " + std::to_string(road.width) + "x" + std::to_string(road.height);
    EXPECT_NE(refused.find(words), std::string::npos) << refused;
    EXPECT_EQ(recorder.asks().size(), 1u) << "nothing decoded after the refusal";
    EXPECT_EQ(recorder.held(), 0);
  }
}

}  // namespace
}  // namespace nolu::media
