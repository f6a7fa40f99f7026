// Pictures taken from videos as people have them: cut-off downloads must answer with a
// result or an error through every probe, card, thumbnail and picture job (never take the
// process down; the video and audio jobs are tried on the same cuts in the transcode
// tests), and phone videos give upright frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "imaging/animated_jobs.h"
#include "imaging/cover_frame.h"
#include "imaging/image_fixtures.h"
#include "imaging/thumbnail.h"
#include "imaging/video_frames.h"
#include "media/files/media_card.h"
#include "media/files/media_details.h"
#include "media/files/media_probe.h"
#include "support/cut_downloads.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

// Every road a media file takes through the probes and the picture jobs; answers are not
// looked at, only that each one comes back.
void run_every_road(const fs::path& input, const fs::path& work) {
  const std::string path = input.string();
  (void)media::probe_media_details(path);
  (void)media::read_media_details(path);
  const media::ThumbnailProvider provider = direct_thumbnail_provider(work / "thumbs");
  (void)media::probe_media_card(path, ipc::ThumbnailOptions{.width = 160, .height = {}, .fit_mode = {}}, provider);
  (void)media::decode_video_thumbnail_frame(path, 160, std::nullopt, "contain", "k", provider);
  (void)first_video_frame(path, 160, std::nullopt, EventLog{}.sink(), MemoryBudget::shared());
  ipc::GifConversionArgs gif;
  gif.input_path = path;
  gif.width = 64;
  gif.frame_rate = "5";
  (void)decode_video_frames(EventLog{}.sink(), gif);
  gif.output_path = (work / "out.gif").string();
  gif.format = "gif";
  (void)animated_gif_pipeline(gif, EventLog{}.sink());
}

TEST(CutOffVideos, EveryProbeCardThumbnailAndJobAnswersWithoutAborting) {
  nolu::testing::for_each_cut_download("cut_source_720p", run_every_road);
}

// Blue with a red square in the stored picture's top-left corner and a display matrix
// of 90° (counter-clockwise): upright, the square sits in the bottom-left corner.
// The matrix is written by a stream copy (an encode drops the tag).
fs::path rotated_clip() {
  const fs::path stored = nolu::testing::media_fixture(
      "stored_90_video.mp4",
      {"-f", "lavfi", "-i", "color=c=blue:size=320x176:rate=10:duration=1,drawbox=x=0:y=0:w=48:h=48:color=red:t=fill",
       "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return nolu::testing::media_fixture("rotated_90_video.mp4",
                                      {"-i", stored.string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
}

bool reddish(const std::uint8_t* rgb) { return rgb[0] > 150 && rgb[2] < 100; }
bool bluish(const std::uint8_t* rgb) { return rgb[2] > 150 && rgb[0] < 100; }

TEST(RotatedVideos, AnimationFramesAndCoverPicturesAreUpright) {
  ipc::GifConversionArgs gif;
  gif.input_path = rotated_clip().string();
  gif.frame_rate = "5";
  auto frames = decode_video_frames(EventLog{}.sink(), gif);
  ASSERT_TRUE(frames.ok()) << frames.error();
  ASSERT_FALSE(frames->empty());
  const Picture& first = frames->front().image;
  ASSERT_EQ(first.width, 176u);
  ASSERT_EQ(first.height, 320u);
  EXPECT_TRUE(reddish(first.row(320 - 10) + 4 * 10));
  EXPECT_TRUE(bluish(first.row(10) + 4 * 10));

  gif.width = 88;  // the box bounds the upright picture
  auto boxed = decode_video_frames(EventLog{}.sink(), gif);
  ASSERT_TRUE(boxed.ok()) << boxed.error();
  EXPECT_EQ(boxed->front().image.width, 88u);
  EXPECT_EQ(boxed->front().image.height, 160u);

  auto cover = first_video_frame(gif.input_path, std::nullopt, std::nullopt, EventLog{}.sink(), MemoryBudget::shared());
  ASSERT_TRUE(cover.ok()) << cover.error();
  ASSERT_TRUE(cover->has_value());
  ASSERT_EQ((*cover)->width, 176u);
  ASSERT_EQ((*cover)->height, 320u);
  EXPECT_TRUE(reddish((*cover)->row(320 - 10) + 3 * 10));
  EXPECT_TRUE(bluish((*cover)->row(10) + 3 * 10));
}

}  // namespace
}  // namespace nolu::imaging
