#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <climits>
#include <cstdio>

#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "support/test_env.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"
#include "transcode/compression_audio_track.h"
#include "transcode/video/video_compress_stream.h"
#include "transcode/video/video_compression.h"
#include "transcode/video/video_compression_request.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::decoded_frame_pts;
using testing::decoded_video_frames;
using testing::EventLog;
using testing::probe_entry;
using testing::stream_span;

// `seconds` of a moving test picture with a 440 Hz tone.
fs::path av_clip(const std::string& name, const std::string& size, const std::string& rate, const std::string& seconds,
                 const std::vector<std::string>& codecs) {
  std::vector<std::string> args = {
      "-f",       "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + seconds,
      "-f",       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds,
      "-shortest"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return nolu::testing::media_fixture(name, args);
}

const std::vector<std::string> kH264Aac = {"-c:v",     "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-c:a",    "aac"};
fs::path full_hd_clip() { return av_clip("full_hd_2s.mp4", "1920x1080", "25", "2", kH264Aac); }
fs::path small_clip() { return av_clip("small_2s.mp4", "320x240", "25", "2", kH264Aac); }

ipc::VideoCompressionArgs args_for(const fs::path& input, const fs::path& output) {
  ipc::VideoCompressionArgs a;
  a.task_id = "t1";
  a.input_path = input.string();
  a.output_path = output.string();
  return a;
}

// Average luma PSNR of `output` against `input` scaled to the output's size.
double average_psnr(const fs::path& input, const fs::path& output, const std::string& size) {
  const std::string out =
      testing::run_command("ffmpeg -hide_banner -nostats -i '" + output.string() + "' -i '" + input.string() +
                           "' -lavfi '[1:v]scale=" + size + ":flags=bilinear[ref];[0:v][ref]psnr' -f null - 2>&1");
  const std::size_t at = out.rfind("average:");
  if (at == std::string::npos) return 0;
  return std::atof(out.c_str() + at + 8);
}

bool strictly_increasing(const std::vector<long long>& v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}

// ---------------------------------------------------------------- decisions

TEST(VideoCompressionRequest, SettlesWhichSoundIsCarried) {
  ipc::AudioTrackConfig first;
  first.source_stream_index = 2;
  first.filter_spec = "volume=2";
  ipc::AudioTrackConfig second;
  second.source_stream_index = 4;
  using Tracks = std::optional<std::vector<ipc::AudioTrackConfig>>;
  struct Case {
    const char* what;
    std::optional<bool> remove_audio;
    Tracks tracks;
    CompressAudioChoice want;
  };
  const Case cases[] = {
      {"nothing asked: the best audio stream", std::nullopt, std::nullopt, {true, std::nullopt, {}}},
      {"removal asked off", false, std::nullopt, {true, std::nullopt, {}}},
      {"removal asked", true, std::nullopt, {false, std::nullopt, {}}},
      {"an empty list carries no sound",
       std::nullopt,
       Tracks{std::vector<ipc::AudioTrackConfig>{}},
       {false, std::nullopt, {}}},
      {"one listed track", std::nullopt, Tracks{{first}}, {true, first, {}}},
      {"every listed track, the first apart", false, Tracks{{first, second, first}}, {true, first, {second, first}}},
      {"removal wins over a list", true, Tracks{{first, second}}, {false, first, {second}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::VideoCompressionArgs a = args_for("/in/clip.mov", "/out/clip.mp4");
    a.remove_audio = c.remove_audio;
    a.audio_tracks = c.tracks;
    auto request = video_compression_request(a);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->audio, c.want);
  }
}

TEST(VideoCompressionRequest, CarriesThePicturesWishesAsSent) {
  ipc::VideoCompressionArgs a = args_for("/in/clip.mov", "/out/clip.mp4");
  a.input_file_type = "video";
  a.compression_ratio = 50;
  a.width = 640;
  a.height = 360;
  a.bitrate = 900;
  a.frame_rate = " 29.97";
  a.codec = "h265";
  a.keyframe_interval = 48;
  a.color_depth = 10;
  a.aspect_ratio = "16:9";
  a.preset = "slow";
  a.use_hardware_acceleration = false;
  a.use_ultra_fast_speed = true;
  auto request = video_compression_request(a);
  ASSERT_TRUE(request) << request.error();
  VideoCompressionRequest want;
  want.input_path = "/in/clip.mov";
  want.output_path = "/out/clip.mp4";
  want.width = 640;
  want.height = 360;
  want.bitrate = 900;
  want.frame_rate = " 29.97";
  want.codec = "h265";
  want.keyframe_interval = 48;
  want.color_depth = 10;
  want.aspect_ratio = "16:9";
  want.preset = "slow";
  want.use_hardware_acceleration = false;
  want.use_ultra_fast_speed = true;
  EXPECT_EQ(*request, want);
}

TEST(CompressVideoSettings, SizesRatesAndAspect) {
  EXPECT_EQ(compress_output_size(1920, 1080, 1280, std::nullopt), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(compress_output_size(1920, 1080, std::nullopt, 481), (std::pair<std::uint32_t, std::uint32_t>{855, 481}));
  EXPECT_EQ(compress_output_size(1280, 720, 0, 0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(compress_output_size(1280, 720, std::nullopt, std::nullopt),
            (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  // 4:2:0 encoders get even sides.
  EXPECT_EQ(fit_size_to_pixel_format({855, 481}, AV_PIX_FMT_YUV420P), (std::pair{854, 480}));

  const std::pair<const char*, std::optional<std::int32_t>> rates[] = {
      {" 29.97 ", 30},      {"1e9", 1000000000},   {"3e9", INT_MAX},      {"0.5", 1},        {"0", std::nullopt},
      {"-5", std::nullopt}, {"abc", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : rates) EXPECT_EQ(parse_compress_frame_rate(std::string(text)), want) << text;

  const std::pair<const char*, std::optional<std::pair<int, int>>> aspects[] = {
      {"16:9", std::pair{16, 9}}, {"4 : 3", std::pair{4, 3}}, {"16:0", std::nullopt},
      {"16/9", std::nullopt},     {"16:9:1", std::nullopt},   {"a:b", std::nullopt}};
  for (const auto& [text, want] : aspects) {
    const auto got = parse_aspect_ratio(std::string(text));
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ((std::pair{got->num, got->den}), *want) << text;
    }
  }
}

TEST(CompressVideoSettings, BitRatesAndRateControl) {
  EXPECT_EQ(compress_target_bit_rate(50, 0), 100000u);
  EXPECT_EQ(compress_target_bit_rate(std::nullopt, 0), 2000000u);
  EXPECT_EQ(compress_target_bit_rate(std::nullopt, 750000), 750000u);
  // The encoder's tolerance field is an int: half of the largest request does not fit.
  EXPECT_EQ(compress_bit_rate_tolerance(compress_target_bit_rate(UINT32_MAX, 0)), INT_MAX);
  EXPECT_EQ(compress_bit_rate_tolerance(1234000), 617000);

  struct Case {
    const char* encoder;
    const char* extension;
    std::uint64_t bit_rate;
    EncoderOptions options;
  };
  const Case cases[] = {
      {"libx264",
       "mp4",
       100000,
       {{"g", "250"},
        {"preset", "medium"},
        {"bitrate", "100"},
        {"x264-params", "vbv-maxrate=100:vbv-bufsize=200:keyint=250"}}},
      {"libx264",
       "avi",
       1234000,
       {{"g", "250"},
        {"preset", "medium"},
        {"bitrate", "1234"},
        {"bf", "0"},
        {"x264-params", "vbv-maxrate=1234:vbv-bufsize=2468:keyint=250:bframes=0:force-cfr=1"}}},
      {"libx265",
       "3gp",
       2000000,
       {{"g", "250"},
        {"preset", "medium"},
        {"bitrate", "2000"},
        {"x265-params", "vbv-maxrate=2000:vbv-bufsize=4000:keyint=250"}}},
      {"libvpx-vp9", "webm", 2000000, {{"g", "250"}}},
  };
  for (const Case& c : cases) {
    const auto plan = plan_compress_rate_control(CompressRateInputs{c.encoder, c.extension, c.bit_rate, {}, {}});
    EXPECT_EQ(plan.options, c.options) << c.encoder << " " << c.extension;
  }
  const auto fast =
      plan_compress_rate_control(CompressRateInputs{"libx264", "mp4", 100000, 48, std::string(" Slow "), true});
  EXPECT_EQ(fast.preset, "ultrafast");
  EXPECT_EQ(fast.gop, 48u);
  EXPECT_EQ(plan_compress_rate_control(CompressRateInputs{"libx264", "mp4", 100000, {}, std::string(" Slow ")}).preset,
            " Slow ");
}

TEST(CompressVideoPackets, FirstDtsKeptLaterOnesRepaired) {
  struct Step {
    std::int64_t pts, dts;  // as the encoder gave them (AV_NOPTS_VALUE: none)
    std::int64_t want_pts, want_dts;
  };
  // libx264 with B-frames at 1/12800 and 25 fps: the first dts is two frames below 0.
  const Step steps[] = {
      {0, -1024, 0, -1024},  // kept, below 0 included
      {2048, -512, 2048, -512},
      {1024, 0, 1024, 0},  // a B-frame keeps its pts
      {512, 512, 512, 512},
      {3072, 512, 3072, 1024},  // not above the last: last + step
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 1536, 1536},
      {9999999, 9999999, 9999999, 2048},  // beyond the window: expected, pts kept as it is above
  };
  media::PacketDtsRepair repair;
  media::restart_packet_dts(repair, 512);
  media::PacketPtr packet = media::make_packet();
  for (const Step& s : steps) {
    packet->pts = s.pts;
    packet->dts = s.dts;
    media::repair_packet_dts(repair, packet.get(), 4);
    EXPECT_EQ(packet->dts, s.want_dts) << s.dts;
    EXPECT_EQ(packet->pts, s.want_pts) << s.pts;
  }
}

TEST(CompressVideoSummary, FiguresOfTheJob) {
  ipc::MediaStreamInfo video, audio;
  video.index = 0;
  audio.index = 1;
  const auto s =
      summarize_compress_output(10.0, {2500000, video, 1000000}, CompressedStreamFigures{160000, audio, 128000});
  EXPECT_EQ(s.written_bytes, 2660000u);
  EXPECT_EQ(s.average_bit_rate, 2128000);
  EXPECT_EQ(s.target_total_bit_rate, 1128000u);
  EXPECT_EQ(s.estimated_target_size, 1410000u);
  ASSERT_EQ(s.streams.size(), 2u);
  EXPECT_EQ(s.streams[1].index, 1u);
  const auto no_duration = summarize_compress_output(0, {100, video, 1000000}, std::nullopt);
  EXPECT_FALSE(no_duration.average_bit_rate);
  EXPECT_FALSE(no_duration.estimated_target_size);
}

TEST(CompressVideoAudio, EncoderRateAndBitRateChoices) {
  const int listed[] = {8000, 12000, 16000, 24000, 48000};
  EXPECT_EQ(media::nearest_listed_sample_rate(listed, 44100), 48000);
  EXPECT_EQ(media::nearest_listed_sample_rate(listed, 10000), 8000);  // a tie: the first listed
  EXPECT_EQ(media::nearest_listed_sample_rate(listed, 16000), 16000);
  EXPECT_EQ(media::nearest_listed_sample_rate({}, 37485), 37485);

  EXPECT_EQ(compress_audio_bit_rate(0.4f, 0, "aac", 2), 32000);
  EXPECT_EQ(compress_audio_bit_rate(std::nullopt, 0, "aac", 2), 128000);
  EXPECT_EQ(compress_audio_bit_rate(192.0f, 0, "ac3", 6), 384000);
  EXPECT_EQ(compress_audio_bit_rate(96.0f, 0, "ac3", 2), 128000);

  const AVCodec* webm = select_compress_audio_encoder(std::string("aac"), AV_CODEC_ID_AAC, "webm");
  ASSERT_NE(webm, nullptr);
  EXPECT_TRUE(webm->id == AV_CODEC_ID_OPUS || webm->id == AV_CODEC_ID_VORBIS) << webm->name;
  const AVCodec* capitals = select_compress_audio_encoder(std::string("LIBOPUS"), AV_CODEC_ID_AAC, "WebM");
  ASSERT_NE(capitals, nullptr);
  EXPECT_EQ(capitals->id, AV_CODEC_ID_OPUS);
  const AVCodec* mp3 = select_compress_audio_encoder(std::nullopt, AV_CODEC_ID_MP3, "mp4");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(mp3->id, AV_CODEC_ID_MP3);
}

// ---------------------------------------------------------------- jobs

TEST(CompressVideo, FullHdClipToTheTargets) {
  nolu::testing::TempDir dir;
  const fs::path input = full_hd_clip();
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.width = 1280;
  a.bitrate = 1000;
  EventLog log;
  auto details = compress_video(video_compression_request(a).value(), log.sink());
  ASSERT_TRUE(details.ok()) << details.error();

  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events.front().type, "progress");
  EXPECT_EQ(log.events.back().type, "complete");
  EXPECT_EQ(log.events.back().output_path, output.string());
  EXPECT_EQ(details->format_names, "video");
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[0].codec_type, "video");
  EXPECT_EQ(details->streams[0].codec_name, "libx264");
  EXPECT_EQ(details->streams[0].frame_rate, "25.00");
  EXPECT_EQ(details->streams[0].bit_rate, 1000000);
  EXPECT_EQ(details->streams[1].codec_type, "audio");
  EXPECT_EQ(details->streams[1].codec_name, "aac");

  EXPECT_EQ(probe_entry(output, "v:0", "width,height"), "1280,720");
  EXPECT_LT(fs::file_size(output), fs::file_size(input));
  const std::vector<long long> pts = decoded_frame_pts(output);
  EXPECT_EQ(static_cast<long>(pts.size()), decoded_video_frames(input));
  EXPECT_TRUE(strictly_increasing(pts));
  // Frames out of order or shifted against the source would fall far below this.
  EXPECT_GT(average_psnr(input, output, "1280:720"), 30.0);
  EXPECT_NEAR(stream_span(output, "v:0"), stream_span(input, "v:0"), 0.1);
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
}

TEST(CompressVideo, DefaultBFramesKeepEveryFrameInOrder) {
  nolu::testing::TempDir dir;
  const fs::path input = small_clip();
  const fs::path output = dir / "out.mp4";
  auto details = compress_video(video_compression_request(args_for(input, output)).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  const std::vector<long long> pts = decoded_frame_pts(output);
  EXPECT_EQ(static_cast<long>(pts.size()), decoded_video_frames(input));
  EXPECT_TRUE(strictly_increasing(pts));
  EXPECT_GT(average_psnr(input, output, "320:240"), 30.0);
}

TEST(CompressVideo, OddTypedSizeComesOutEven) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(full_hd_clip(), output);
  a.height = 481;
  a.use_ultra_fast_speed = true;
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_entry(output, "v:0", "width,height"), "854,480");
  EXPECT_GT(decoded_video_frames(output), 0);
}

TEST(CompressVideo, LowerFrameRateKeepsDurationAndSync) {
  nolu::testing::TempDir dir;
  const fs::path input = av_clip("small_60fps.mp4", "320x240", "60", "2", kH264Aac);
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.frame_rate = "30";
  a.use_ultra_fast_speed = true;
  a.bitrate = 100;  // below the tiny source's: a compression may not grow the file
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_NEAR(decoded_video_frames(output), 60, 1);
  EXPECT_NEAR(stream_span(output, "v:0"), stream_span(input, "v:0"), 0.1);
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
}

// A screen recording holds no pictures while nothing moves. The decoding stamps keep the
// gap as the presentation stamps do: the track lasts as long as its pictures span, and
// every picture decodes.
TEST(CompressVideo, VariableFrameRateGapsStayInTheDecodingStamps) {
  const fs::path input = nolu::testing::media_fixture(
      "screen_gap.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=3", "-vf", "select='not(between(t,0.5,2.5))'",
                         "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  ASSERT_FALSE(input.empty());
  ASSERT_GT(stream_span(input, "v:0"), 2.9) << "the fixture lost its gap";
  nolu::testing::TempDir dir;
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.bitrate = 400;
  a.use_ultra_fast_speed = true;
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(decoded_video_frames(output), decoded_video_frames(input));
  EXPECT_NEAR(stream_span(output, "v:0"), stream_span(input, "v:0"), 0.05);
  EXPECT_NEAR(std::atof(probe_entry(output, "v:0", "duration").c_str()), stream_span(output, "v:0"), 0.05);
}

TEST(CompressVideo, Mp3TrackAtAnUnlistedRateTakesTheClosestListedOne) {
  nolu::testing::TempDir dir;
  const fs::path input =
      av_clip("small_mp3.mkv", "320x240", "25", "2", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.use_ultra_fast_speed = true;
  a.bitrate = 100;  // below the tiny source's: a compression may not grow the file
  ipc::AudioTrackConfig track;
  track.encoding.sample_rate = 37485;
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{track};
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[1].codec_name, "libmp3lame");
  const auto listed = media::compat::supported_sample_rates(avcodec_find_encoder_by_name("libmp3lame"));
  const int rate = std::atoi(probe_entry(output, "a:0", "sample_rate").c_str());
  EXPECT_NE(std::find(listed.begin(), listed.end(), rate), listed.end()) << rate;
  EXPECT_EQ(rate, 32000);
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
}

TEST(CompressVideo, UpsampledAudioKeepsItsWholeLength) {
  nolu::testing::TempDir dir;
  const fs::path input = nolu::testing::media_fixture(
      "small_8k.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=8000:duration=2", "-shortest", "-c:v", "libx264", "-preset",
                       "ultrafast", "-c:a", "aac"});
  const fs::path output = dir / "out.mp4";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.use_ultra_fast_speed = true;
  a.bitrate = 100;  // below the tiny source's: a compression may not grow the file
  ipc::AudioTrackConfig track;
  track.encoding.sample_rate = 48000;
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{track};
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(probe_entry(output, "a:0", "sample_rate"), "48000");
  EXPECT_NEAR(stream_span(output, "a:0"), stream_span(input, "a:0"), 0.1);
}

TEST(CompressVideo, QualityMakesTheAudioVariable) {
  nolu::testing::TempDir dir;
  const fs::path input =
      av_clip("small_mp3.mkv", "320x240", "25", "2", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
  const fs::path output = dir / "out.mkv";
  ipc::VideoCompressionArgs a = args_for(input, output);
  a.use_ultra_fast_speed = true;
  ipc::AudioTrackConfig track;
  track.encoding.bitrate = 320.0f;
  track.encoding.quality = 9;  // the smallest variable-rate setting: far below 320k for a tone
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{track};
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  const std::string sizes = testing::run_command(
      "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + output.string() + "'");
  long total = 0;
  for (std::size_t at = 0; at < sizes.size();) {
    total += std::atol(sizes.c_str() + at);
    at = sizes.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  const double kbps = total * 8.0 / stream_span(output, "a:0") / 1000.0;
  EXPECT_LT(kbps, 160.0);
}

TEST(CompressVideo, AudioLeftOutOnRequestAndTheBestStreamOtherwise) {
  nolu::testing::TempDir dir;
  ipc::VideoCompressionArgs a = args_for(small_clip(), dir / "a.mp4");
  a.use_ultra_fast_speed = true;
  a.bitrate = 100;  // below the tiny source's: a compression may not grow the file
  a.remove_audio = true;
  auto removed = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed->streams.size(), 1u);
  EXPECT_EQ(probe_entry(dir / "a.mp4", "a", "codec_name"), "");

  a.remove_audio.reset();
  a.output_path = (dir / "b.mp4").string();
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{};
  auto empty = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->streams.size(), 1u);

  // A requested stream that does not exist: the best audio stream instead.
  ipc::AudioTrackConfig track;
  track.source_stream_index = 5;
  a.audio_tracks = std::vector<ipc::AudioTrackConfig>{track};
  a.output_path = (dir / "c.mp4").string();
  auto fallback = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  ASSERT_EQ(fallback->streams.size(), 2u);
  EXPECT_EQ(probe_entry(dir / "c.mp4", "a:0", "codec_name"), "aac");
}

TEST(CompressVideo, CancelledMidFileEndsWithThePlainText) {
  nolu::testing::TempDir dir;
  EventLog log;
  log.cancel_mid_file = true;
  ipc::VideoCompressionArgs a = args_for(small_clip(), dir / "out.mp4");
  a.use_ultra_fast_speed = true;
  auto details = compress_video(video_compression_request(a).value(), log.sink());
  ASSERT_FALSE(details.ok());
  EXPECT_TRUE(details.error().is_cancelled());
  EXPECT_EQ(details.error().text(), "Task cancelled");
  for (const auto& e : log.events) EXPECT_NE(e.type, "complete");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a cancelled job leaves no partial file";
}

TEST(CompressVideo, FailuresAndAFreeName) {
  nolu::testing::TempDir dir;
  auto missing =
      compress_video(video_compression_request(args_for(dir / "none.mp4", dir / "out.mp4")).value(), EventLog{}.sink());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("IO Input Error: ", 0), 0u) << missing.error().text();

  const fs::path tone = testing::tone_file("mp3", 44100, 2, 1.0, {"-c:a", "libmp3lame"});
  auto audio_only =
      compress_video(video_compression_request(args_for(tone, dir / "tone.mp4")).value(), EventLog{}.sink());
  ASSERT_FALSE(audio_only.ok());
  EXPECT_EQ(audio_only.error().text(), "No Video Stream");

  auto no_muxer =
      compress_video(video_compression_request(args_for(small_clip(), dir / "out.nomuxer")).value(), EventLog{}.sink());
  ASSERT_FALSE(no_muxer.ok());
  EXPECT_EQ(no_muxer.error().text().rfind("IO Output Error: ", 0), 0u) << no_muxer.error().text();

  const fs::path copy = dir / "in.mp4";
  fs::copy_file(small_clip(), copy);
  ipc::VideoCompressionArgs a = args_for(copy, copy);
  a.use_ultra_fast_speed = true;
  auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->path, (dir / "in(1).mp4").string());
}

// ---------------------------------------------------------------- pixel shape

TEST(CompressVideo, NonSquarePixelsKeepThePictureShapeUnlessAShapeIsGiven) {
  // A PAL-like picture of non-square pixels (SAR 16:15), and the same stored turned.
  const fs::path plain = av_clip("anamorphic.mp4", "360x288", "25", "0.4",
                                 {"-vf", "setsar=16/15", "-c:v", "libx264", "-preset", "ultrafast", "-an"});
  const fs::path turned = nolu::testing::media_fixture(
      "anamorphic_rot90.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v", "rotate=90"});
  struct Case {
    const char* name;
    fs::path input;
    std::optional<std::uint32_t> width, height;
    std::optional<std::string> aspect_ratio;
    const char* expected;  // width,height,sample_aspect_ratio
  };
  const Case cases[] = {
      {"scaled", plain, 320, 180, std::nullopt, "320,180,3:4"},
      {"turned upright", turned, std::nullopt, std::nullopt, std::nullopt, "288,360,15:16"},
      {"the user's pixel shape", plain, 320, 180, "16:9", "320,180,16:9"},
  };
  for (const Case& c : cases) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / "out.mp4";
    ipc::VideoCompressionArgs a = args_for(c.input, output);
    a.width = c.width;
    a.height = c.height;
    a.aspect_ratio = c.aspect_ratio;
    a.use_ultra_fast_speed = true;
    a.bitrate = 100;  // below the tiny source's: a compression may not grow the file
    auto details = compress_video(video_compression_request(a).value(), EventLog{}.sink());
    ASSERT_TRUE(details.ok()) << c.name << ": " << details.error();
    EXPECT_EQ(probe_entry(output, "v:0", "width,height,sample_aspect_ratio"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nolu::transcode
