/*
 * Compares the summary of a media file with exact texts, because many of its fields are strings in
 * a fixed form or optionals. Short clips made from FFmpeg's generated sources cover video with
 * sound, sound alone, video alone and sound with a cover picture. The error texts show which step
 * failed, and tables check the pixel format names and the folder text directly.
 */
#include <gtest/gtest.h>
#include <fstream>

#include "ipc/record.h"
#include "media/files/decoder_summary.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// The test calls this for the path, the folder and the size, so it has to lead to the same file
// each time.
fs::path ntsc_clip() {
  return testing::media_fixture(
      "summary_ntsc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
                           "sine=duration=1", "-ac", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

TEST(DecoderSummary, VideoWithMonoAudio) {
  auto s = media_file_decoder_info(ntsc_clip().string());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->format, "mov,mp4,m4a,3gp,3g2,mj2");
  // The long name fields repeat the short names; FFmpeg's descriptive names are not used.
  EXPECT_EQ(s->format_long_name, s->format);
  EXPECT_EQ(s->codec, "h264");
  EXPECT_EQ(s->codec_long_name, "h264");
  EXPECT_EQ(s->resolution, "320x240");
  // 30000 / 1001 is 29.97002..., cut to two decimals for `fps`, while `avg_frame_rate` keeps the
  // exact ratio.
  EXPECT_EQ(s->fps, "29.97");
  EXPECT_EQ(s->avg_frame_rate, "30000/1001");
  // Picture 29, counted from 0, starts at 29 * 1001 / 30000 = 0.968 s, still inside the one
  // second, so there are 30.
  EXPECT_EQ(s->nb_frames, 30u);
  EXPECT_EQ(s->pix_fmt, "YUV420P");
  EXPECT_EQ(s->audio_channels, "1");
  // The text is the channel count followed by a fixed word, even for one channel.
  EXPECT_EQ(s->audio_channel_layout, "1 channels");
  EXPECT_EQ(s->audio_sample_rate, "44100");
  EXPECT_EQ(s->audio_sample_fmt, "fltp");
  EXPECT_EQ(s->output_dir, ntsc_clip().parent_path().string());
  EXPECT_EQ(s->size, fs::file_size(ntsc_clip()));
  ASSERT_TRUE(s->format_bitrate.has_value());
  // The bitrate is a text of digits without a unit; its value depends on the encoder and is left
  // open.
  EXPECT_EQ(s->format_bitrate->find_first_not_of("0123456789"), std::string::npos);
  const std::string json = ipc::write_text(*s);
  EXPECT_EQ(json.find("{\"path\":"), 0u);
  // An absent value is written as null and not left out, and the search also fixes the order of
  // the two fields.
  EXPECT_NE(json.find("\"bitrate\":null,\"fps\":\"29.97\""), std::string::npos) << json;
}

TEST(DecoderSummary, MissingStreamsLeaveTheirFieldsEmpty) {
  const auto audio =
      testing::media_fixture("summary_tone.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame"});
  auto a = media_file_decoder_info(audio.string());
  ASSERT_TRUE(a.ok()) << a.error();
  // Missing video does not look the same in every field: the codec is an empty text and the
  // resolution "0x0", while the others have no value.
  EXPECT_EQ(a->codec, "");
  EXPECT_EQ(a->codec_long_name, std::nullopt);
  EXPECT_EQ(a->resolution, "0x0");
  EXPECT_EQ(a->fps, std::nullopt);
  EXPECT_EQ(a->pix_fmt, std::nullopt);
  EXPECT_EQ(a->audio_codec, "mp3");

  const auto video = testing::media_fixture(
      "summary_video_only.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "ffv1"});
  auto v = media_file_decoder_info(video.string());
  ASSERT_TRUE(v.ok()) << v.error();
  // A whole rate keeps its two decimals.
  EXPECT_EQ(v->fps, "25.00");
  EXPECT_EQ(v->nb_frames, std::nullopt) << "Matroska states no frame count";
  EXPECT_EQ(v->audio_codec, std::nullopt);
  EXPECT_EQ(v->audio_sample_fmt, std::nullopt);

  // A cover picture is the file's video.
  const auto cover = testing::media_fixture("summary_cover.mp3", {"-f",
                                                                  "lavfi",
                                                                  "-i",
                                                                  "sine=duration=1",
                                                                  "-f",
                                                                  "lavfi",
                                                                  "-i",
                                                                  "color=blue:size=40x30:duration=0.1",
                                                                  "-frames:v",
                                                                  "1",
                                                                  "-map",
                                                                  "0",
                                                                  "-map",
                                                                  "1",
                                                                  "-c:a",
                                                                  "libmp3lame",
                                                                  "-c:v",
                                                                  "png",
                                                                  "-disposition:v",
                                                                  "attached_pic"});
  auto c = media_file_decoder_info(cover.string());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->codec, "png");
  EXPECT_EQ(c->resolution, "40x30");
}

TEST(DecoderSummary, FailuresInTheirOrder) {
  testing::TempDir dir;
  auto missing = media_file_decoder_info((dir / "none.mp4").string());
  ASSERT_FALSE(missing.ok());
  // A missing file is reported with the system's text alone. The prefix of the next two errors is
  // absent, so this failure comes from a step before the opening.
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = media_file_decoder_info(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "打开文件失败: Is a directory");
  const auto junk = dir / "junk.mp4";
  std::ofstream(junk) << "not a media file at all";
  auto unreadable = media_file_decoder_info(junk.string());
  ASSERT_FALSE(unreadable.ok());
  // Only the prefix is compared, since the rest is the reason FFmpeg gives.
  EXPECT_EQ(unreadable.error().rfind("打开文件失败: ", 0), 0u) << unreadable.error();
}

TEST(DecoderSummary, NamesAndFolders) {
  // Names follow FFmpeg's constants without their prefix, with exceptions that have to be listed:
  // None, MonoWhite, MonoBlack, and a Z in place of the 0 in RGB0 and 0BGR.
  const std::pair<AVPixelFormat, const char*> names[] = {
      {AV_PIX_FMT_NONE, "None"},
      {AV_PIX_FMT_GRAY8, "GRAY8"},
      {AV_PIX_FMT_MONOWHITE, "MonoWhite"},
      {AV_PIX_FMT_MONOBLACK, "MonoBlack"},
      {AV_PIX_FMT_RGB0, "RGBZ"},
      {AV_PIX_FMT_0BGR, "ZBGR"},
      {AV_PIX_FMT_YUV420P10LE, "YUV420P10LE"},
      {AV_PIX_FMT_NV12, "NV12"},
      {AV_PIX_FMT_RGB24, "RGB24"},
  };
  for (const auto& [format, name] : names) EXPECT_EQ(summary_pixel_format_name(format), name);

  // A bare file name has an empty folder, a file in the root keeps "/", and doubled slashes before
  // the name are dropped, so "/a//b.mp4" gives "/a".
  const std::pair<const char*, const char*> folders[] = {
      {"x.mp4", ""}, {"/x.mp4", "/"}, {"/a/b/c.mp4", "/a/b"}, {"a/b.mp4", "a"}, {"/a//b.mp4", "/a"}};
  for (const auto& [path, folder] : folders) EXPECT_EQ(parent_folder_text(path), folder) << path;
}

}  // namespace
}  // namespace nolu::media
