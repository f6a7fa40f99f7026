/*
 * Checks how probe_media_details sorts a file into a video, audio or image record, and whose
 * answer counts when the image reader and FFmpeg disagree. A successful probe carries a kind
 * string, a base part shared by the kinds, and a variant holding the kind's own details. The
 * extension matters as well as the content: the same MP4 bytes succeed or fail depending on the
 * name they are given. The last tests call the tag parsers, the image record builder and the JSON
 * writer directly on values built in memory.
 */
#include "media/files/media_probe.h"

#include <fstream>
#include <gtest/gtest.h>

#include "ipc/record.h"
#include "media/media_fixtures.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a probe opens it. An existing file is truncated.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(MediaProbe, VideoWithTwoAudioStreams) {
  auto path = fixtures::video_two_audio();
  auto probe = probe_media_details(path.string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "video");
  // std::get throws when the variant holds another alternative, so a record of the wrong kind ends
  // the test here.
  const auto& video = std::get<ipc::VideoProbeDetails>(probe->details.details);
  EXPECT_EQ(video.primary_video_stream_index, 0u);
  EXPECT_EQ(video.width, 160u);
  EXPECT_EQ(video.height, 120u);
  EXPECT_EQ(video.video_codec, "h264");
  EXPECT_EQ(video.pixel_format, "yuv420p");
  EXPECT_EQ(video.audio_stream_count, 2u);
  ASSERT_EQ(video.streams.size(), 3u);
  // Streams are listed with the video included, so index 2 is the second audio stream.
  EXPECT_EQ(video.streams[2].stream.sample_rate, 22050u);
  EXPECT_EQ(probe->base.format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  ASSERT_TRUE(probe->base.duration.has_value());
  EXPECT_NEAR(*probe->base.duration, 1.0, 0.2);
  EXPECT_EQ(probe->base.size, fs::file_size(path));
}

TEST(MediaProbe, AudioOnlyGivesTheFirstAudioStream) {
  auto probe = probe_media_details(testing::sine_wav(22050, 1).string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "audio");
  const auto& audio = std::get<ipc::AudioProbeDetails>(probe->details.details);
  EXPECT_EQ(audio.primary_audio_stream_index, 0u);
  EXPECT_EQ(audio.codec, "pcm_s16le");
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.sample_rate, 22050u);
  EXPECT_EQ(audio.bit_depth, 16u);
}

// With neither video nor audio to go by, the record falls to the video kind and its video fields
// stay empty.
TEST(MediaProbe, SubtitleOnlyFileIsAVideoRecordWithoutVideoFields) {
  testing::TempDir dir;
  write_file(dir / "only.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
  auto probe = probe_media_details((dir / "only.srt").string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "video");
  const auto& video = std::get<ipc::VideoProbeDetails>(probe->details.details);
  // Empty rather than 0, because 0 is a valid stream index.
  EXPECT_EQ(video.primary_video_stream_index, std::nullopt);
  EXPECT_EQ(video.video_codec, std::nullopt);
  EXPECT_EQ(video.audio_stream_count, 0u);
  ASSERT_EQ(video.streams.size(), 1u);
  EXPECT_EQ(video.streams[0].stream.codec_type, "subtitle");
}

TEST(MediaProbe, ImageRecordComesFromTheImageReader) {
  auto path = fixtures::png_image();
  auto probe = probe_media_details(path.string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "image");
  EXPECT_EQ(probe->base.duration, std::nullopt);
  // The name shows which reader answered: FFmpeg's demuxer for a PNG file is called png_pipe.
  EXPECT_EQ(probe->base.format_name, "png");
  const auto& image = std::get<ipc::ImageProbeDetails>(probe->details.details);
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  EXPECT_EQ(image.color_mode, "rgb24");
  EXPECT_EQ(image.codec, "png");
  EXPECT_EQ(image.bit_depth, 8u);
  // A file without a stated resolution gets no default value.
  EXPECT_EQ(image.dpi_x, std::nullopt);
  // Written with null duration, the image kind, and the details' own kind.
  const std::string text = ipc::write_text(*probe);
  EXPECT_NE(text.find("\"duration\":null"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("{\"kind\":\"image\",\"base\":", 0), 0u) << text;
}

// A GIF record is merged from both readers: the colour mode rgba comes from the image reader,
// while the stream list with bgra comes from FFmpeg.
TEST(MediaProbe, GifKeepsImageFactsAndTakesFfmpegStreams) {
  auto probe = probe_media_details(fixtures::gif_animation().string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "image");
  const auto& image = std::get<ipc::ImageProbeDetails>(probe->details.details);
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.color_mode, "rgba");
  EXPECT_EQ(image.codec, "gif");
  ASSERT_EQ(image.streams.size(), 1u);
  EXPECT_EQ(image.streams[0].stream.pix_fmt, "bgra");  // FFmpeg's stream replaced the reader's
  EXPECT_EQ(probe->base.format_name, "gif");
  // The duration stays empty although the file is an animation, as for other image records.
  EXPECT_EQ(probe->base.duration, std::nullopt);
}

// FFmpeg could read these bytes, but a GIF extension in either case makes the image reader's
// verdict final, with no fallback.
TEST(MediaProbe, UpperCaseGifThatTheImageReaderRejectsFailsWithItsError) {
  testing::TempDir dir;
  fs::copy_file(testing::h264_aac_mp4(), dir / "clip.GIF");
  auto probe = probe_media_details((dir / "clip.GIF").string());
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().rfind("无法解码图片: ", 0), 0u) << probe.error();
  // A four-letter extension beginning with gif is no GIF: FFmpeg reads it.
  fs::copy_file(testing::h264_aac_mp4(), dir / "clip.gifv");
  auto other = probe_media_details((dir / "clip.gifv").string());
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->kind, "video");
}

// The opposite of the GIF rule: the same MP4 content under a .png name is handed on to FFmpeg and
// becomes a video record.
TEST(MediaProbe, ImageThatTheImageReaderRejectsFallsBackToFfmpeg) {
  testing::TempDir dir;
  fs::copy_file(testing::h264_aac_mp4(), dir / "movie.png");
  auto probe = probe_media_details((dir / "movie.png").string());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->kind, "video");
}

// When the extension names no known kind and both readers fail, the image reader's error is
// reported. Its prefix tells a file that cannot be decoded from one that cannot be opened.
TEST(MediaProbe, UnknownFileFailsWithTheImageReaderError) {
  testing::TempDir dir;
  write_file(dir / "notes.xyz", "just some words, no media at all\n");
  auto probe = probe_media_details((dir / "notes.xyz").string());
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().rfind("无法解码图片: ", 0), 0u) << probe.error();
  auto missing = probe_media_details((dir / "missing.xyz").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("无法打开图片: ", 0), 0u) << missing.error();
}

// A file named as audio or video that neither reader takes is reported as FFmpeg sees it,
// as its media details are, not as an undecodable image.
TEST(MediaProbe, BrokenAudioOrVideoFileFailsWithTheFfmpegError) {
  testing::TempDir dir;
  write_file(dir / "empty.mp3", "");
  write_file(dir / "words.mp3", "just some words, no media at all\n");
  write_file(dir / "empty.mp4", "");
  // The last name is never written, so a missing file is held to the same prefix as empty and
  // unreadable ones.
  for (const char* name : {"empty.mp3", "words.mp3", "empty.mp4", "missing.flac"}) {
    auto probe = probe_media_details((dir / name).string());
    ASSERT_FALSE(probe.ok()) << name;
    EXPECT_EQ(probe.error().rfind("无法打开输入文件: ", 0), 0u) << name << ": " << probe.error();
  }
}

TEST(MediaProbe, TagNumbers) {
  struct Case {
    std::string text;
    std::optional<double> f64;
    std::optional<std::uint32_t> u32;
  };
  // The whole text must be a number: a leading space, a lone sign or a double sign gives nothing.
  // The integer parser takes only digits after an optional plus, so 72.5 and 1e3 parse as doubles
  // alone. 4294967295 is the largest 32-bit value, and one more gives nothing instead of wrapping
  // to 0.
  const std::vector<Case> cases = {
      {"72", 72.0, 72u},
      {"72.5", 72.5, std::nullopt},
      {"+90", 90.0, 90u},
      {"-1", -1.0, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"4294967295", 4294967295.0, 4294967295u},
      {"4294967296", 4294967296.0, std::nullopt},
      {" 72", std::nullopt, std::nullopt},
      {"1e3", 1000.0, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ipc::TagMap tags{{"k", c.text}};
    EXPECT_EQ(parse_tag_f64(tags, "k"), c.f64) << c.text;
    EXPECT_EQ(parse_tag_u32(tags, "k"), c.u32) << c.text;
  }
  // Infinity and NaN are accepted in either case shown. They sit outside the table because NaN
  // never equals itself and needs isnan.
  ipc::TagMap special{{"k", "INF"}};
  EXPECT_TRUE(std::isinf(*parse_tag_f64(special, "k")));
  special["k"] = "nan";
  EXPECT_TRUE(std::isnan(*parse_tag_f64(special, "k")));
  EXPECT_EQ(parse_tag_f64(special, "missing"), std::nullopt);
}

TEST(MediaProbe, ImageBuilderReadsDpiAndQualityTags) {
  ipc::MediaDetails details;
  // Three streams but only one tag map below: the builder must pair them by index and give the
  // remaining streams empty maps.
  details.streams.resize(3);
  details.streams[0].pix_fmt = "rgb24";
  details.stream_tags = {{{"a", "b"}}};
  // Each tag is parsed on its own, so the unreadable dpi_y is left empty while dpi_x still gives
  // 72, and the quality +90 becomes 90.
  details.tags = {{"dpi_x", "72"}, {"dpi_y", "letters"}, {"dpi_unit", "inch"}, {"quality", "+90"}};
  auto probe = image_probe_details(details);
  const auto& image = std::get<ipc::ImageProbeDetails>(probe.details.details);
  EXPECT_EQ(image.dpi_x, 72.0);
  EXPECT_EQ(image.dpi_y, std::nullopt);
  EXPECT_EQ(image.dpi_unit, "inch");
  EXPECT_EQ(image.quality, 90u);
  // The colour mode is taken from the pixel format of the first stream.
  EXPECT_EQ(image.color_mode, "rgb24");
  ASSERT_EQ(image.streams.size(), 3u);
  EXPECT_EQ(image.streams[0].tags.size(), 1u);
  EXPECT_TRUE(image.streams[2].tags.empty());
}

TEST(MediaProbe, UnknownDetailsAreWrittenWithTheKindAlone) {
  // Default-constructed details hold none of the three kinds, so the writer emits only the kind
  // and no null fields.
  ipc::MediaProbeDetails details;
  EXPECT_EQ(ipc::write_text(details), "{\"kind\":\"unknown\"}");
}

}  // namespace
}  // namespace nolu::media
