// The scaler stage both video jobs fit their pictures with: the scaler decided anew when a
// picture's size or format changes (and dropped again when a picture matches the target),
// what a scaled copy keeps of the decoded picture under each job's rule, the failure texts,
// and a stream whose pictures change size and format twice, through both jobs.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <fstream>

#include "media/ffmpeg/ffmpeg_error.h"
#include "support/test_env.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_conversion.h"
#include "transcode/video/video_scale_stage.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;

constexpr int kLuma = 180;

// A grey picture of luma kLuma: every plane of a planar YUV format filled.
media::FramePtr grey_picture(int width, int height, AVPixelFormat format) {
  media::FramePtr picture = media::make_frame();
  picture->width = width;
  picture->height = height;
  picture->format = format;
  if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : -((-height) >> d->log2_chroma_h);
    std::memset(picture->data[plane], plane == 0 ? kLuma : 128,
                static_cast<std::size_t>(picture->linesize[plane]) * static_cast<std::size_t>(rows));
  }
  return picture;
}

int centre_luma(const AVFrame* picture) {
  return picture->data[0][(picture->height / 2) * picture->linesize[0] + picture->width / 2];
}

VideoScaleRules test_rules(ScaledPictureProps props) {
  return VideoScaleRules{.log_target = "test",
                         .job_tag = "test_video",
                         .props = props,
                         .texts = {.no_scaler = "no scaler: ", .refused_shape = AVERROR(EINVAL), .scaling = nullptr}};
}

const VideoScaleTarget kTarget{64, 48, AV_PIX_FMT_YUV420P, AVRational{4, 3}};

TEST(VideoScaleStage, DecidesAgainWheneverThePictureChanges) {
  struct Step {
    int width, height;
    AVPixelFormat format;
    bool scaled;
  };
  // Matching, then smaller in another format (twice: the scaler is kept), matching again,
  // the target's size in another format, another shape altogether.
  const Step steps[] = {
      {64, 48, AV_PIX_FMT_YUV420P, false}, {32, 24, AV_PIX_FMT_YUV444P, true}, {32, 24, AV_PIX_FMT_YUV444P, true},
      {64, 48, AV_PIX_FMT_YUV420P, false}, {64, 48, AV_PIX_FMT_YUV422P, true}, {100, 20, AV_PIX_FMT_YUV420P, true},
  };
  VideoScaleStage stage(test_rules(ScaledPictureProps::AllOfThePicture), kTarget);
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << i++);
    media::FramePtr picture = grey_picture(step.width, step.height, step.format);
    ASSERT_NE(picture, nullptr);
    auto fitted = stage.scale(picture.get());
    ASSERT_TRUE(fitted.ok()) << fitted.error();
    EXPECT_EQ(fitted->scaled(), step.scaled);
    EXPECT_EQ(fitted->get() == picture.get(), !step.scaled);
    EXPECT_EQ(fitted->get()->width, kTarget.width);
    EXPECT_EQ(fitted->get()->height, kTarget.height);
    EXPECT_EQ(fitted->get()->format, kTarget.format);
    EXPECT_NEAR(centre_luma(fitted->get()), kLuma, 2);
  }
}

// A full-range picture keeps its values where the encoder's range is full too (the source's
// range carried, or a yuvj format); a limited one is stretched to a full-range format;
// where the encoder names no range, swscale's own reading of the formats stays (a yuvj
// picture becomes limited, another keeps its values).
TEST(VideoScaleStage, SampleRangesFollowTheTarget) {
  struct Case {
    const char* name;
    AVPixelFormat source;
    AVColorRange source_range;
    AVPixelFormat target;
    AVColorRange target_range;
    int luma;
  };
  const Case cases[] = {
      {"full kept full", AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, kLuma},
      {"full into yuvj", AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, kLuma},
      {"limited into yuvj", AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED,
       (kLuma - 16) * 255 / 219},
      {"full named limited", AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG,
       16 + kLuma * 219 / 255},
      {"yuvj to an unnamed range", AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED,
       16 + kLuma * 219 / 255},
      {"full to an unnamed range", AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED,
       kLuma},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::FramePtr picture = grey_picture(32, 24, c.source);
    ASSERT_NE(picture, nullptr);
    picture->color_range = c.source_range;
    const VideoScaleTarget target{64, 48, c.target, AVRational{1, 1}, c.target_range};
    for (ScaledPictureProps props : {ScaledPictureProps::AllOfThePicture, ScaledPictureProps::TargetAspectOnly}) {
      VideoScaleStage stage(test_rules(props), target);
      auto fitted = stage.scale(picture.get());
      ASSERT_TRUE(fitted.ok()) << fitted.error();
      EXPECT_NEAR(centre_luma(fitted->get()), c.luma, 2);
      if (c.target_range != AVCOL_RANGE_UNSPECIFIED) {
        EXPECT_EQ(fitted->get()->color_range, c.target_range);
      }
    }
  }
}

// The conversion hands the encoder everything the decoder said of a picture (captions
// among it); the compression only the encoder's pixel shape, and stamps the copy itself.
TEST(VideoScaleStage, ScaledCopyKeepsWhatItsRuleSays) {
  media::FramePtr picture = grey_picture(32, 24, AV_PIX_FMT_YUV444P);
  ASSERT_NE(picture, nullptr);
  picture->pts = 7;
  picture->sample_aspect_ratio = AVRational{2, 1};
  picture->color_range = AVCOL_RANGE_JPEG;
  ASSERT_NE(av_frame_new_side_data(picture.get(), AV_FRAME_DATA_A53_CC, 3), nullptr);

  VideoScaleStage all(test_rules(ScaledPictureProps::AllOfThePicture), kTarget);
  auto kept = all.scale(picture.get());
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->get()->pts, 7);
  EXPECT_EQ(av_cmp_q(kept->get()->sample_aspect_ratio, AVRational{2, 1}), 0);
  EXPECT_EQ(kept->get()->color_range, AVCOL_RANGE_JPEG);
  EXPECT_NE(av_frame_get_side_data(kept->get(), AV_FRAME_DATA_A53_CC), nullptr);

  VideoScaleStage shape_only(test_rules(ScaledPictureProps::TargetAspectOnly), kTarget);
  auto bare = shape_only.scale(picture.get());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->get()->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(av_cmp_q(bare->get()->sample_aspect_ratio, kTarget.sample_aspect_ratio), 0);
  EXPECT_EQ(bare->get()->color_range, AVCOL_RANGE_UNSPECIFIED);
  EXPECT_EQ(av_frame_get_side_data(bare->get(), AV_FRAME_DATA_A53_CC), nullptr);
}

TEST(VideoScaleStage, FailuresCarryTheRulesTexts) {
  struct Case {
    const char* name;
    VideoScaleTarget target;
    int width, height;
    AVPixelFormat format;
    std::string text;
  };
  const std::string invalid = media::av_error_text(AVERROR_INVALIDDATA);
  const Case cases[] = {
      {"picture without a format", kTarget, 32, 24, AV_PIX_FMT_NONE, "no scaler: " + invalid},
      {"target swscale cannot write",
       {64, 48, AV_PIX_FMT_VAAPI, {1, 1}},
       32,
       24,
       AV_PIX_FMT_YUV420P,
       "no scaler: " + media::av_error_text(AVERROR(EINVAL))},
      {"stage without a target", {}, 32, 24, AV_PIX_FMT_YUV420P, "no scaler: " + invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::FramePtr picture = grey_picture(c.width, c.height, AV_PIX_FMT_YUV420P);
    ASSERT_NE(picture, nullptr);
    picture->format = c.format;
    VideoScaleStage stage(test_rules(ScaledPictureProps::AllOfThePicture), c.target);
    auto fitted = stage.scale(picture.get());
    ASSERT_FALSE(fitted.ok());
    EXPECT_EQ(fitted.error(), c.text);
  }
}

// A recording whose pictures change twice: blue at the encoder's own size and format,
// red smaller and in 4:4:4, green as the first part again (ten pictures each).
fs::path size_changing_recording(const fs::path& dir) {
  auto part = [](const std::string& name, const char* colour, const char* size, const char* format,
                 const char* offset) {
    return nolu::testing::media_fixture(
        name,
        {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":size=" + size + ":rate=25:duration=0.4", "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", format, "-f", "mpegts", "-output_ts_offset", offset});
  };
  const fs::path parts[] = {part("size_change_blue.ts", "blue", "320x240", "yuv420p", "0"),
                            part("size_change_red.ts", "red", "160x120", "yuv444p", "0.4"),
                            part("size_change_green.ts", "green", "320x240", "yuv420p", "0.8")};
  const fs::path joined = dir / "size_change.ts";
  std::ofstream out(joined, std::ios::binary);
  for (const fs::path& p : parts) {
    std::ifstream in(p, std::ios::binary);
    out << in.rdbuf();
  }
  return joined;
}

// The colour of picture `n` at its centre: 'b', 'r', 'g', or '?'.
char centre_colour(const fs::path& file, int n) {
  const std::string rgb = testing::run_command(
      "ffmpeg -v error -i '" + file.string() + "' -vf 'select=eq(n\\," + std::to_string(n) +
      "),crop=8:8:(iw-8)/2:(ih-8)/2,scale=1:1' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  if (rgb.size() != 3) return '?';
  const int r = static_cast<unsigned char>(rgb[0]), g = static_cast<unsigned char>(rgb[1]),
            b = static_cast<unsigned char>(rgb[2]);
  if (b > 200 && r < 60 && g < 60) return 'b';
  if (r > 200 && g < 60 && b < 60) return 'r';
  if (g > 100 && r < 60 && b < 60) return 'g';
  return '?';
}

TEST(VideoScaleStage, PicturesChangingSizeAndFormatMidStreamReachBothJobsWhole) {
  nolu::testing::TempDir dir;
  const fs::path input = size_changing_recording(dir.path());
  auto convert = [](const fs::path& in, const fs::path& out) {
    VideoConversionRequest r;
    r.input_path = in.string();
    r.output_path = out.string();
    r.use_ultra_fast_speed = true;
    return convert_video(r, testing::EventLog{}.sink());
  };
  auto compress = [](const fs::path& in, const fs::path& out) {
    ipc::VideoCompressionArgs a;
    a.input_path = in.string();
    a.output_path = out.string();
    a.use_ultra_fast_speed = true;
    a.bitrate = 60;
    return compress_video(video_compression_request(a).value(), testing::EventLog{}.sink());
  };
  struct Job {
    const char* name;
    std::function<job::JobResult<ipc::MediaDetails>(const fs::path&, const fs::path&)> run;
  };
  for (const Job& job : {Job{"convert_video", convert}, Job{"compress_video", compress}}) {
    SCOPED_TRACE(job.name);
    const fs::path output = dir / (std::string(job.name) + ".mp4");
    auto details = job.run(input, output);
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(testing::probe_entry(output, "v:0", "width,height,pix_fmt"), "320,240,yuv420p");
    EXPECT_EQ(testing::decoded_video_frames(output), 30);
    EXPECT_EQ(std::string({centre_colour(output, 5), centre_colour(output, 15), centre_colour(output, 25)}), "brg");
  }
}

}  // namespace
}  // namespace nolu::transcode
