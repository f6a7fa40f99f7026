/*
 * Checks how an encoder is picked for a codec name, how its pixel format is chosen, and how FFmpeg
 * values are put into debug text. The pick depends on a shared trial function whose answers are
 * cached, so tests that need a certain hardware result swap that function for one scope and clear
 * the cache on both sides. The candidate lists and pixel formats are checked without a fake, and
 * one test runs the real trial.
 */
#include "media/encode/video_encoder.h"

#include <gtest/gtest.h>

#include "media/ffmpeg/debug_text.h"

namespace nolu::media {
namespace {

// Replaces the hardware trial for one test and forgets cached answers around it.
class FakeTrial {
 public:
  // The current trial is saved before it is replaced, and cached answers are cleared so that none
  // from an earlier trial is reused. The lambda copies the list because the parameter ends with
  // the constructor.
  explicit FakeTrial(std::vector<std::string> working) : saved_(encoder_trial()) {
    reset_encoder_trials();
    encoder_trial() = [working](const AVCodec* codec) {
      return std::find(working.begin(), working.end(), codec->name) != working.end();
    };
  }
  ~FakeTrial() {
    // The real trial goes back first and the cache is cleared after it, so no faked answer reaches
    // a later test.
    encoder_trial() = saved_;
    reset_encoder_trials();
  }

 private:
  EncoderTrial saved_;
};

TEST(VideoEncoder, CandidateLists) {
  // The order is the order of preference: hardware first when it is asked for, the software
  // encoder last.
  EXPECT_EQ(video_encoder_candidates("h264", true),
            (std::vector<std::string>{"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libx264"}));
  EXPECT_EQ(video_encoder_candidates("hevc", true),
            (std::vector<std::string>{"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"}));
  EXPECT_EQ(video_encoder_candidates("avc", false), (std::vector<std::string>{"libx264"}));
  // Without a hardware request the AV1 list still holds hardware encoders, but behind the software
  // ones.
  EXPECT_EQ(video_encoder_candidates("av1", false),
            (std::vector<std::string>{"libaom-av1", "libsvtav1", "av1_nvenc", "av1_qsv"}));
  EXPECT_EQ(video_encoder_candidates("mpeg4", true), (std::vector<std::string>{"mpeg4"}));
  EXPECT_TRUE(is_hardware_encoder_name("h264_nvenc"));
  EXPECT_FALSE(is_hardware_encoder_name("libx264"));
}

// Listed but unusable hardware encoders are passed over.
TEST(VideoEncoder, HardwareOnlyWhenTheTrialWorks) {
  {
    // The fake refuses every name, libx264 included, and libx264 is still found, so a software
    // pick does not depend on the trial's answer. A missing name counts as H.264, and case does
    // not matter.
    FakeTrial none({});
    EXPECT_STREQ(find_video_encoder(std::string("H264"), true)->name, "libx264");
    EXPECT_STREQ(find_video_encoder(std::nullopt, true)->name, "libx264");
    EXPECT_STREQ(find_video_encoder(std::string("HEVC"), true)->name, "libx265");
    auto support = detect_hardware_encoders();
    EXPECT_FALSE(support.h264_hardware);
    EXPECT_FALSE(support.hevc_hardware);
    EXPECT_FALSE(support.prores_hardware);
  }
  {
    // The first fake has ended with its block, so this one saves the real trial again. NVENC
    // stands earlier in the list but is refused, so the search moves on to QSV.
    FakeTrial qsv({"h264_qsv", "hevc_qsv"});
    EXPECT_STREQ(find_video_encoder(std::string("avc"), true)->name, "h264_qsv");
    EXPECT_STREQ(find_video_encoder(std::string("h265"), true)->name, "hevc_qsv");
    EXPECT_STREQ(find_video_encoder(std::string("h264"), false)->name, "libx264");
    auto support = detect_hardware_encoders();
    EXPECT_TRUE(support.h264_hardware);
    EXPECT_TRUE(support.hevc_hardware);
  }
}

TEST(VideoEncoder, UnknownNamesFallBackToH264WithALine) {
  FakeTrial none({});
  ::testing::internal::CaptureStdout();
  // The message shows the name in lower case. Stdout is captured only around this call, so the
  // whole text can be compared.
  const AVCodec* codec = find_video_encoder(std::string("Foo"), false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to find encoder for foo\n");
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->id, AV_CODEC_ID_H264);
  EXPECT_STREQ(find_video_encoder(std::string("MPEG4"), false)->name, "mpeg4");
  EXPECT_STREQ(find_video_encoder(std::string("vp9"), false)->name, "libvpx-vp9");
}

TEST(VideoEncoder, PixelFormatChoice) {
  using F = std::vector<AVPixelFormat>;
  struct Case {
    std::optional<std::uint32_t> depth;
    bool hardware;
    F list;
    AVPixelFormat expected;
  };
  // With an empty list, depth and hardware decide alone. Otherwise the wanted format is taken if
  // listed: 10 bits on hardware finds P010LE behind NV12. If it is not listed, the first YUV
  // format wins, so YUV444P is taken over an earlier RGB24, and a list without YUV gives its first
  // entry.
  const Case cases[] = {
      {std::nullopt, false, {}, AV_PIX_FMT_YUV420P},
      {std::nullopt, true, {}, AV_PIX_FMT_NV12},
      {10, false, {}, AV_PIX_FMT_YUV420P10LE},
      {10, true, {}, AV_PIX_FMT_P010LE},
      {12, true, {}, AV_PIX_FMT_YUV420P12LE},
      {8, true, {}, AV_PIX_FMT_NV12},
      {10, false, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}, AV_PIX_FMT_YUV420P},
      {10, true, {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}, AV_PIX_FMT_P010LE},
      {12, true, {AV_PIX_FMT_NV12}, AV_PIX_FMT_NV12},
      {std::nullopt, false, {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV444P}, AV_PIX_FMT_YUV444P},
      {std::nullopt, false, {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24}, AV_PIX_FMT_RGB24},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_pixel_format_from(c.depth, c.hardware, c.list), c.expected)
        << c.depth.value_or(0) << " " << c.hardware;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr);
  EXPECT_EQ(choose_encoder_pixel_format(10, false, x264), AV_PIX_FMT_YUV420P10LE);
  // MJPEG is full range: its encoder refuses limited-range YUV.
  const AVCodec* mjpeg = avcodec_find_encoder_by_name("mjpeg");
  ASSERT_NE(mjpeg, nullptr);
  EXPECT_EQ(choose_encoder_pixel_format(std::nullopt, false, mjpeg), AV_PIX_FMT_YUVJ420P);
  EXPECT_EQ(choose_encoder_pixel_format(std::nullopt, true, mjpeg), AV_PIX_FMT_YUVJ420P);
}

// On this machine (no GPU) the real trial must not report the listed NVENC encoder.
TEST(VideoEncoder, RealTrialRefusesEncodersWithoutDevice) {
  const AVCodec* nvenc = avcodec_find_encoder_by_name("h264_nvenc");
  if (!nvenc) GTEST_SKIP() << "no h264_nvenc in this build";
  // The trial is called directly first, since a machine with a working device cannot show the
  // refusal. The reset then makes the next answer come from a new trial.
  if (trial_encode_one_frame(nvenc)) GTEST_SKIP() << "NVENC hardware present";
  reset_encoder_trials();
  EXPECT_FALSE(video_encoder_usable(nvenc));
  // Shows that the answer is not simply no for every encoder.
  EXPECT_TRUE(video_encoder_usable(avcodec_find_encoder_by_name("libx264")));
}

TEST(DebugText, Forms) {
  EXPECT_EQ(debug_sample_format(AV_SAMPLE_FMT_S16), "I16(Packed)");
  EXPECT_EQ(debug_sample_format(AV_SAMPLE_FMT_FLTP), "F32(Planar)");
  EXPECT_EQ(debug_sample_format(AV_SAMPLE_FMT_NONE), "None");
  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, 2);
  // Stereo is front left (1) plus front right (2), hence the mask 3.
  EXPECT_EQ(debug_channel_layout(stereo), "ChannelLayout { is_empty: false, channels: 2, u.mask: 3 }");
  EXPECT_EQ(debug_rational(AVRational{1, 44100}), "Rational(1/44100)");
  EXPECT_EQ(debug_timestamp(AV_NOPTS_VALUE), "None");
  EXPECT_EQ(debug_optional(5), "Some(5)");
  EXPECT_EQ(debug_optional_text(std::string("libx264")), "Some(\"libx264\")");
  EXPECT_EQ(codec_id_constant_name(AV_CODEC_ID_H264), "H264");
  EXPECT_EQ(codec_id_constant_name(AV_CODEC_ID_SMPTE_KLV), "SMPTE_KLV");
  EXPECT_EQ(pixel_format_constant_name(AV_PIX_FMT_YUV420P), "YUV420P");
  EXPECT_EQ(pixel_format_constant_name(AV_PIX_FMT_GRAY8), "GRAY8");
  EXPECT_EQ(pixel_format_constant_name(AV_PIX_FMT_MONOWHITE), "MONOWHITE");
}

}  // namespace
}  // namespace nolu::media
