#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "media/files/media_io.h"
#include "support/test_env.h"
#include "transcode/convert_audio.h"
#include "transcode/decoded_audio.h"
#include "transcode/denoise_request.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::decode_audio;
using testing::EventLog;

AudioConversionRequest request_for(const fs::path& input, const fs::path& output, std::string format) {
  AudioConversionRequest request;
  request.input_path = input.string();
  request.output_path = output.string();
  request.format = std::move(format);
  return request;
}

// One "progress" 0.0 first, progress never above 99, one "complete" (100, the path) last.
void expect_event_course(const EventLog& log, const std::string& path) {
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events.front().type, "progress");
  EXPECT_EQ(log.events.front().progress, 0.0);
  for (std::size_t i = 0; i + 1 < log.events.size(); ++i) {
    EXPECT_EQ(log.events[i].type, "progress");
    EXPECT_LE(*log.events[i].progress, 99.0);
  }
  EXPECT_EQ(log.events.back().type, "complete");
  EXPECT_EQ(log.events.back().progress, 100.0);
  EXPECT_EQ(log.events.back().output_path, path);
}

struct FormatCase {
  const char* name;
  fs::path (*input)();
  const char* format;
  const char* extension;
  const char* codec;  // of the written stream, as the job reports it
  int frame_samples;  // one encoder frame
  std::optional<float> bitrate = std::nullopt;
  std::optional<std::uint32_t> quality = std::nullopt;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

fs::path wav_44k() { return testing::tone_file("wav", 44100, 2, 3.0); }
fs::path wav_8k() { return testing::tone_file("wav", 8000, 1, 3.0); }
fs::path wav_48k() { return testing::tone_file("wav", 48000, 2, 3.0); }
fs::path mp3_44k() { return testing::tone_file("mp3", 44100, 2, 3.0, {"-c:a", "libmp3lame"}); }

class ConvertFormats : public ::testing::TestWithParam<FormatCase> {};

// Every format keeps the input's length to within one encoder frame, also when the rate
// goes up (8 kHz to MP3's 44.1 kHz) or down.
TEST_P(ConvertFormats, KeepsTheWholeLength) {
  const FormatCase& c = GetParam();
  nolu::testing::TempDir dir;
  const fs::path input = c.input();
  const fs::path output = dir / (std::string("out.") + c.extension);
  EventLog log;
  AudioConversionRequest request = request_for(input, output, c.format);
  request.bitrate = c.bitrate;
  request.quality = c.quality;
  auto details = convert_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  expect_event_course(log, output.string());
  ASSERT_EQ(details->streams.size(), 1u);
  EXPECT_EQ(details->streams[0].codec_name, c.codec);
  EXPECT_EQ(details->path, output.string());

  const auto in = decode_audio(input);
  const auto out = decode_audio(output);
  ASSERT_TRUE(in.ok && out.ok);
  const double frame = static_cast<double>(c.frame_samples) / out.sample_rate;
  EXPECT_NEAR(out.seconds(), in.seconds(), frame) << "rate " << out.sample_rate;
  EXPECT_NEAR(out.peak(), in.peak(), 0.2f * in.peak());  // the tone got through
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, ConvertFormats,
    ::testing::Values(FormatCase{"wav44_mp3", wav_44k, "mp3", "mp3", "libmp3lame", 1152},
                      FormatCase{"wav44_aac", wav_44k, "aac", "m4a", "aac", 1024},
                      FormatCase{"wav44_opus", wav_44k, "opus", "opus", "libopus", 960, 96.0f},
                      FormatCase{"wav44_opus_at_its_own_rate", wav_44k, "opus", "opus", "libopus", 960},
                      FormatCase{"wav44_flac", wav_44k, "flac", "flac", "flac", 4608},
                      FormatCase{"wav44_ogg", wav_44k, "ogg", "ogg", "libvorbis", 2048, std::nullopt, 3},
                      // "m4r" goes to the "ipod" muxer (an upper-case "M4R" is lowered when the
                      // request is settled, ConvertAudioPlan.SettledFormatAndOutput).
                      FormatCase{"wav44_m4r", wav_44k, "m4r", "m4r", "aac", 1024},
                      FormatCase{"wav44_mp2", wav_44k, "mp2", "mp2", "mp2", 1152, 192.0f},
                      FormatCase{"wav8_mp3", wav_8k, "mp3", "mp3", "libmp3lame", 1152},
                      FormatCase{"wav8_aac", wav_8k, "m4a", "m4a", "aac", 1024},
                      FormatCase{"wav8_opus", wav_8k, "opus", "opus", "libopus", 960, 32.0f},
                      FormatCase{"wav8_ogg", wav_8k, "ogg", "ogg", "libvorbis", 2048, std::nullopt, 3},
                      FormatCase{"wav48_mp3", wav_48k, "mp3", "mp3", "libmp3lame", 1152},
                      FormatCase{"wav48_aac", wav_48k, "aac", "m4a", "aac", 1024},
                      FormatCase{"wav48_flac", wav_48k, "flac", "flac", "flac", 4608},
                      FormatCase{"wav48_wav", wav_48k, "wav", "wav", "pcm_s16le", 1},
                      FormatCase{"mp3_wav", mp3_44k, "wav", "wav", "pcm_s16le", 1152}),
    [](const auto& info) { return std::string(info.param.name); });

struct ContainerCase {
  const char* name;
  const char* format;
  const char* stream_codec;  // as ffprobe reads it from the written file
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class ConvertWithoutCodec : public ::testing::TestWithParam<ContainerCase> {};

// Formats without an encoder of their own take MP3 only where the container holds it;
// elsewhere the file must hold the container's own codec, not MP3 under its name.
TEST_P(ConvertWithoutCodec, FileHoldsACodecOfItsContainer) {
  const ContainerCase& c = GetParam();
  nolu::testing::TempDir dir;
  const fs::path input = wav_44k();
  const fs::path output = dir / (std::string("out.") + c.format);
  EventLog log;
  auto details = convert_audio(request_for(input, output, c.format), log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  expect_event_course(log, output.string());
  EXPECT_EQ(testing::probe_entry(output, "a:0", "codec_name"), c.stream_codec);
  const auto out = decode_audio(output);
  ASSERT_TRUE(out.ok);
  EXPECT_NEAR(out.seconds(), decode_audio(input).seconds(), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertWithoutCodec,
                         ::testing::Values(ContainerCase{"ac3", "ac3", "ac3"}, ContainerCase{"eac3", "eac3", "eac3"},
                                           ContainerCase{"aiff", "aiff", "pcm_s16be"},
                                           ContainerCase{"m4b", "m4b", "aac"},
                                           // CAF could hold MP3; it takes ALAC, the page's own first encoder.
                                           ContainerCase{"caf", "caf", "alac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an output path the task's own default name is the format's, and the file is
// that format: "aiff" wrote MP3 bytes named "song.mp3" and reported success.
TEST(ConvertWithoutOutputPath, EveryCatalogueFormatWritesItselfUnderItsOwnName) {
  nolu::testing::TempDir dir;
  const fs::path input = dir / "song.wav";
  fs::copy_file(wav_44k(), input);
  const std::pair<const char*, const char*> cases[] = {
      {"aiff", "pcm_s16be"}, {"caf", "alac"}, {"ac3", "ac3"}, {"m4b", "aac"}};
  for (const auto& [format, codec] : cases) {
    SCOPED_TRACE(format);
    ipc::AudioConversionArgs args;
    args.input_path = input.string();
    args.format = format;
    auto request = audio_conversion_request(args);
    ASSERT_TRUE(request.ok()) << request.error();
    EventLog log;
    auto details = convert_audio(*request, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(details->path, (dir / (std::string("song.") + format)).string());
    EXPECT_EQ(testing::probe_entry(details->path, "a:0", "codec_name"), codec);
  }
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A copied file is described as read back from disk: the demuxer's names, the file size.
TEST(ConvertAudioCopy, CopiesWhenNothingWouldChange) {
  struct CopyCase {
    fs::path input;
    const char* format;
    std::optional<std::string> codec;
    std::optional<std::string> filter;
    const char* extension;
    const char* format_names;
    const char* codec_name;
  };
  const std::vector<CopyCase> cases = {
      {wav_44k(), "wav", std::nullopt, std::nullopt, "wav", "wav", "pcm_s16le"},
      {nolu::testing::h264_aac_mp4(), "m4a", std::nullopt, std::nullopt, "m4a", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {mp3_44k(), "mp3", "mp3", std::nullopt, "mp3", "mp3", "mp3"},
      {wav_44k(), "wav", std::nullopt, "  anull ", "wav", "wav", "pcm_s16le"},
  };
  for (const auto& c : cases) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / (std::string("copy.") + c.extension);
    AudioConversionRequest request = request_for(c.input, output, c.format);
    request.codec = c.codec;
    request.filter = c.filter;
    EventLog log;
    auto details = convert_audio(request, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    expect_event_course(log, output.string());
    EXPECT_EQ(details->format_names, c.format_names) << c.input;
    EXPECT_EQ(details->size, size_of(output));
    ASSERT_EQ(details->streams.size(), 1u);
    EXPECT_EQ(details->streams[0].codec_name, c.codec_name);
    EXPECT_NEAR(decode_audio(output).seconds(), decode_audio(c.input).seconds(), 0.03);
  }
}

TEST(ConvertAudioCopy, ReencodesWhenSomethingWouldChange) {
  struct ReencodeCase {
    const char* why;
    std::optional<std::string> codec;
    std::optional<std::string> filter;
    std::optional<std::uint32_t> sample_rate;
  };
  const std::vector<ReencodeCase> cases = {
      {"no codec named: the format's encoder", std::nullopt, std::nullopt, std::nullopt},
      {"a filter", "mp3", "volume=0.5", std::nullopt},
      {"an encoding value", "mp3", std::nullopt, 22050},
  };
  for (const auto& c : cases) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / "out.mp3";
    AudioConversionRequest request = request_for(mp3_44k(), output, "mp3");
    request.codec = c.codec;
    request.filter = c.filter;
    request.sample_rate = c.sample_rate;
    EventLog log;
    auto details = convert_audio(request, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    ASSERT_EQ(details->streams.size(), 1u) << c.why;
    EXPECT_EQ(details->streams[0].codec_name, "libmp3lame") << c.why;
    // A re-encode reports the file's size on disk too (the muxer's header and index count).
    EXPECT_EQ(details->size, size_of(output)) << c.why;
  }
}

// Two tracks from one stream are never copied: both get their own re-encoded stream.
TEST(ConvertAudioCopy, TwoTracksFromOneStreamAreEncoded) {
  nolu::testing::TempDir dir;
  const fs::path output = dir / "two.m4a";
  AudioConversionRequest request = request_for(nolu::testing::h264_aac_mp4(), output, "m4a");
  request.audio_tracks = std::vector<ipc::AudioTrackConfig>(2);
  EventLog log;
  auto details = convert_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[0].index, 0u);
  EXPECT_EQ(details->streams[1].index, 1u);
  EXPECT_EQ(details->format_names, "m4a");
}

// The SWF muxer takes MP3 only at 44.1, 22.05 or 11.025 kHz: copying an 8 kHz MP3 fails
// at the header, and the conversion must start the file afresh for the re-encoded stream.
TEST(ConvertAudioCopy, FallsBackToEncodingIntoAFreshOutput) {
  nolu::testing::TempDir dir;
  const fs::path input = testing::tone_file("mp3", 8000, 1, 2.0, {"-c:a", "libmp3lame"});
  const fs::path output = dir / "out.swf";
  AudioConversionRequest request = request_for(input, output, "swf");
  request.codec = "mp3";
  EventLog log;
  auto details = convert_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->streams.size(), 1u);
  EXPECT_EQ(details->streams[0].sample_rate, 44100u);
  EXPECT_EQ(details->format_names, "swf");
  expect_event_course(log, output.string());
  // SWF keeps no encoder delay or padding to trim: two frames of slack.
  EXPECT_NEAR(decode_audio(output).seconds(), decode_audio(input).seconds(), 2 * 1152.0 / 44100);
}

// A lossless output of integer samples decodes to exactly the source's samples: WavPack
// lists 8-bit samples first, which must not be what a 16- or 24-bit source is cut to.
TEST(ConvertAudioLossless, WavPackKeepsEverySampleBit) {
  struct DepthCase {
    const char* name;
    fs::path input;
    std::optional<std::uint32_t> bit_depth;
  };
  const std::vector<DepthCase> cases = {
      {"16-bit source", wav_44k(), std::nullopt},
      {"24-bit source asked for 24 bits",
       nolu::testing::media_fixture(
           "tone_s24.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", "-c:a", "pcm_s24le"}),
       24},
  };
  for (const auto& c : cases) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / "out.wv";
    AudioConversionRequest request = request_for(c.input, output, "wv");
    request.bit_depth = c.bit_depth;
    EventLog log;
    auto details = convert_audio(request, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    const auto in = decode_audio(c.input);
    const auto out = decode_audio(output);
    ASSERT_TRUE(in.ok && out.ok) << c.name;
    EXPECT_EQ(out.codec, "wavpack") << c.name;
    ASSERT_EQ(out.samples.size(), in.samples.size()) << c.name;
    EXPECT_TRUE(out.samples == in.samples) << c.name;
  }
}

// The full 16-bit range, both ends included: a square wave from -32768 to 32767, then a
// full-scale tone that passes through every value between.
fs::path full_scale_wav() {
  // Both channels written as they are: a mono source spread to two would come out at -3 dB.
  const std::string channel = "if(lt(t\\,0.1)\\,if(lt(mod(n\\,4)\\,2)\\,-1\\,1)\\,sin(2*PI*441*t))";
  return nolu::testing::media_fixture(
      "full_scale_s16.wav",
      {"-f", "lavfi", "-i", "aevalsrc=" + channel + "|" + channel + ":s=44100:d=0.5", "-c:a", "pcm_s16le"});
}

// The file's first audio stream as the ffmpeg program decodes it to 16-bit samples
// (interleaved, little-endian): the same for every container, whatever its decoder's format.
std::vector<std::int16_t> decoded_s16(const fs::path& path) {
  auto run = process::run(
      {"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
  if (!run.ok() || run->exit_code != 0) return {};
  std::vector<std::int16_t> samples(run->out.size() / sizeof(std::int16_t));
  std::memcpy(samples.data(), run->out.data(), samples.size() * sizeof(std::int16_t));
  return samples;
}

std::size_t count_of(const std::vector<std::int16_t>& samples, std::int16_t value) {
  return static_cast<std::size_t>(std::count(samples.begin(), samples.end(), value));
}

// Every lossless target gives back the source's samples, the lowest 16-bit value too (a
// FLAC encoder fed through float samples wrote -32767 for it).
TEST(ConvertAudioLossless, EveryLosslessTargetKeepsTheFullRange) {
  const fs::path input = full_scale_wav();
  const std::vector<std::int16_t> in = decoded_s16(input);
  ASSERT_GT(count_of(in, -32768), 0u) << "the source holds -32768";
  ASSERT_GT(count_of(in, 32767), 0u) << "the source holds 32767";
  for (const auto& [format, codec] : std::vector<std::pair<std::string, std::string>>{
           {"flac", "flac"}, {"caf", "alac"}, {"aiff", "pcm_s16be"}, {"wav", "pcm_s16le"}}) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / ("out." + format);
    EventLog log;
    auto details = convert_audio(request_for(input, output, format), log.sink());
    ASSERT_TRUE(details.ok()) << format << ": " << details.error();
    ASSERT_EQ(details->streams.size(), 1u) << format;
    EXPECT_EQ(details->streams[0].codec_name, codec) << format;
    const std::vector<std::int16_t> out = decoded_s16(output);
    ASSERT_EQ(out.size(), in.size()) << format;
    EXPECT_TRUE(out == in) << format << ": " << count_of(out, -32768) << " of " << count_of(in, -32768)
                           << " lowest values kept";
  }
}

std::vector<std::string> chapter_titles(const fs::path& path) {
  std::vector<std::string> titles;
  auto input = media::open_media_input(path.string());
  if (!input.ok()) return titles;
  for (unsigned i = 0; i < (*input)->nb_chapters; ++i) {
    const AVDictionaryEntry* title = av_dict_get((*input)->chapters[i]->metadata, "title", nullptr, 0);
    titles.push_back(title ? title->value : "");
  }
  return titles;
}

// An audiobook keeps its chapters, as the ffmpeg program keeps them: re-encoded (MP3's
// ID3 chapters, Matroska) or stream-copied into M4A.
TEST(ConvertAudioChapters, AnAudiobookKeepsItsChapters) {
  nolu::testing::TempDir dir;
  const fs::path list = dir / "chapters.txt";
  std::ofstream(list) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=第一章\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  const fs::path book = nolu::testing::media_fixture(
      "chapters_book.m4b", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-i", list.string(),
                            "-map", "0", "-map_chapters", "1", "-c:a", "aac", "-f", "ipod"});
  const std::vector<std::string> titles = {"第一章", "Two"};
  ASSERT_EQ(chapter_titles(book), titles);
  for (const char* format : {"mp3", "m4a", "mka"}) {
    SCOPED_TRACE(format);
    const fs::path output = dir / (std::string("book.") + format);
    EventLog log;
    auto details = convert_audio(request_for(book, output, format), log.sink());
    ASSERT_TRUE(details.ok()) << details.error().text();
    EXPECT_EQ(chapter_titles(output), titles);
  }
}

// A cover the output container cannot store is left out; the sound is still converted,
// and a later picture that fits becomes the cover.
TEST(ConvertAudioCover, PictureTheContainerCannotStoreIsLeftOut) {
  const fs::path gif = nolu::testing::media_fixture(
      "cover_pic.gif", {"-f", "lavfi", "-i", "testsrc=size=32x32:duration=0.1", "-frames:v", "1"});
  const fs::path png = nolu::testing::media_fixture(
      "cover_pic.png", {"-f", "lavfi", "-i", "testsrc=size=32x32:duration=0.1", "-frames:v", "1"});
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
  auto tagged = [&](const char* name, std::vector<fs::path> pictures) {
    std::vector<std::string> args = tone;
    for (const auto& p : pictures) args.insert(args.end(), {"-i", p.string()});
    for (std::size_t i = 0; i <= pictures.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(),
                {"-c:a", "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3"});
    return nolu::testing::media_fixture(name, args);
  };
  const fs::path gif_only = tagged("gif_cover.mp3", {gif});
  const fs::path gif_then_png = tagged("gif_png_cover.mp3", {gif, png});
  struct CoverCase {
    fs::path input;
    const char* format;
    const char* cover_codec;  // of the written file's picture stream; empty for none
  };
  const std::vector<CoverCase> cases = {
      {gif_only, "m4a", ""}, {gif_only, "flac", ""}, {gif_then_png, "m4a", "png"}, {gif_then_png, "flac", "png"}};
  for (const auto& c : cases) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / (std::string("out.") + c.format);
    EventLog log;
    auto details = convert_audio(request_for(c.input, output, c.format), log.sink());
    const std::string what = c.input.filename().string() + " to " + c.format;
    ASSERT_TRUE(details.ok()) << what << ": " << details.error();
    expect_event_course(log, output.string());
    EXPECT_EQ(testing::probe_entry(output, "v", "codec_name"), c.cover_codec) << what;
    EXPECT_NEAR(decode_audio(output).seconds(), decode_audio(c.input).seconds(), 0.05) << what;
  }
}

TEST(ConvertAudioFailures, MissingEncodersFailBeforeAnyFileExists) {
  for (const char* format : {"amr", "ape"}) {
    nolu::testing::TempDir dir;
    const fs::path output = dir / (std::string("out.") + format);
    EventLog log;
    auto details = convert_audio(request_for(wav_44k(), output, format), log.sink());
    ASSERT_FALSE(details.ok());
    const std::string encoder = std::string(format) == "amr" ? "libopencore_amrnb" : "ape";
    EXPECT_EQ(details.error().text(), "Requested audio encoder is unavailable in current FFmpeg build: " + encoder);
    EXPECT_TRUE(fs::is_empty(dir.path())) << format;
  }
}

// A job that fails after creating its output leaves no empty file that looks like a result.
TEST(ConvertAudioFailures, RemovesTheEmptyOutputItCreated) {
  struct TrackCase {
    fs::path input;
    std::uint64_t source;
    const char* error;
  };
  for (const auto& c : {TrackCase{wav_44k(), 5, "找不到输入音频流 index=5"},
                        TrackCase{nolu::testing::h264_aac_mp4(), 0, "输入流不是音频流: index=0 medium=Video"}}) {
    nolu::testing::TempDir dir;
    AudioConversionRequest request = request_for(c.input, dir / "out.mp3", "mp3");
    ipc::AudioTrackConfig track;
    track.source_stream_index = c.source;
    request.audio_tracks = std::vector<ipc::AudioTrackConfig>{track};
    EventLog log;
    auto details = convert_audio(request, log.sink());
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error().text(), c.error);
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.error;
  }
}

TEST(ConvertAudioFailures, InputProblems) {
  nolu::testing::TempDir dir;
  EventLog log;
  auto no_audio = convert_audio(request_for(testing::video_only_mp4(), dir / "out.mp3", "mp3"), log.sink());
  ASSERT_FALSE(no_audio.ok());
  EXPECT_EQ(no_audio.error().text(), "未找到音频流");

  AudioConversionRequest empty_tracks = request_for(wav_44k(), dir / "out.mp3", "mp3");
  empty_tracks.audio_tracks = std::vector<ipc::AudioTrackConfig>{};
  auto no_tracks = convert_audio(empty_tracks, log.sink());
  ASSERT_FALSE(no_tracks.ok());
  EXPECT_EQ(no_tracks.error().text(), "未解析出可用的音频轨道配置");

  auto missing = convert_audio(request_for(dir / "absent.wav", dir / "out.mp3", "mp3"), log.sink());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "无法打开输入文件: No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Cancellation between packets ends with the bare text; what was written is removed, so no
// partial file is left under a name that looks finished.
TEST(ConvertAudioCancel, StopsMidFile) {
  for (const char* format : {"mp3", "wav"}) {  // transcode, stream copy
    nolu::testing::TempDir dir;
    const fs::path output = dir / (std::string("out.") + format);
    EventLog log;
    log.cancel_mid_file = true;
    auto details = convert_audio(request_for(wav_44k(), output, format), log.sink());
    ASSERT_FALSE(details.ok());
    EXPECT_TRUE(details.error().is_cancelled()) << format;
    EXPECT_EQ(details.error().text(), "Task cancelled") << format;
    EXPECT_TRUE(fs::is_empty(dir.path())) << format;
    for (const auto& e : log.events) EXPECT_NE(e.type, "complete");
  }
}

// A quality acts like the command line's -q:a: variable bit rate, so the file size follows it.
TEST(ConvertAudioSettings, QualityChangesTheEncoding) {
  nolu::testing::TempDir dir;
  auto encode_with = [&](std::uint32_t quality) {
    const fs::path output = dir / ("q" + std::to_string(quality) + ".mp3");
    AudioConversionRequest request = request_for(wav_44k(), output, "mp3");
    request.quality = quality;
    EventLog log;
    auto details = convert_audio(request, log.sink());
    EXPECT_TRUE(details.ok()) << (details.ok() ? "" : details.error().text());
    return size_of(output);
  };
  const auto best = encode_with(0);
  const auto smallest = encode_with(9);
  EXPECT_GT(best, smallest * 2);
}

TEST(ConvertAudioSettings, TakenFileGetsTheNextFreeName) {
  nolu::testing::TempDir dir;
  const fs::path taken = dir / "song.mp3";
  { std::ofstream(taken) << "taken"; }
  EventLog log;
  auto details = convert_audio(request_for(wav_8k(), taken, "mp3"), log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->path, (dir / "song(1).mp3").string());
  EXPECT_EQ(log.events.back().output_path, details->path);
  EXPECT_EQ(size_of(taken), 5u);
}

TEST(ConvertAudioPlan, TracksFromTheRequest) {
  AudioConversionRequest request;
  request.bitrate = 96.0f;
  request.filter = "volume=2";
  auto none_listed = build_audio_track_configs(request, {1, 3}, "aac", false);
  ASSERT_EQ(none_listed.size(), 2u);
  EXPECT_EQ(none_listed[1].source_stream_index, 3u);
  EXPECT_EQ(none_listed[1].codec, "aac");
  EXPECT_EQ(none_listed[1].bitrate, 96.0f);
  EXPECT_EQ(none_listed[1].filter_spec, "volume=2");

  ipc::AudioTrackConfig own;
  own.encoding.codec = "libopus";
  own.encoding.bitrate = 64.0f;
  own.filter_spec = "anull";
  request.audio_tracks = std::vector<ipc::AudioTrackConfig>{ipc::AudioTrackConfig{}, own};
  auto listed = build_audio_track_configs(request, {2}, "aac", false);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].source_stream_index, 2u);
  EXPECT_EQ(listed[1].source_stream_index, 2u);  // more entries than streams: the first stream
  EXPECT_EQ(listed[0].codec, "aac");
  EXPECT_EQ(listed[1].codec, "libopus");
  EXPECT_EQ(listed[1].bitrate, 64.0f);
  EXPECT_EQ(listed[0].filter_spec, "volume=2");
  EXPECT_EQ(listed[1].filter_spec, "anull");

  request.sample_rate = 44100;
  for (const auto& t : build_audio_track_configs(request, {0}, "libopencore_amrnb", true)) {
    EXPECT_EQ(t.sample_rate, 8000u);
    EXPECT_EQ(t.channels, 1u);
  }
  EXPECT_TRUE(is_narrow_band("mp3", "libopencore_amrnb"));
  EXPECT_TRUE(is_narrow_band("amr", "libmp3lame"));
  EXPECT_FALSE(is_narrow_band("AMR", "libmp3lame"));
}

// The job writes the settled format as it is; these are the rules it is settled by.
TEST(ConvertAudioPlan, SettledFormatAndOutput) {
  struct Case {
    const char* what;
    std::string input, format;
    std::optional<std::string> output;
    std::string want_format;  // "" where the settling fails
    std::string want_output;  // or the settling's failure
  };
  const Case cases[] = {
      {"the input's extension, lower-cased", "/music/Song.FLAC", "", std::nullopt, "flac", "/music/Song.flac"},
      {"an upper-case format", "/music/song.wav", "M4R", std::nullopt, "m4r", "/music/song.m4r"},
      {"a blank format is none", "/music/song.wav", " \t", std::nullopt, "wav", "/music/song.wav"},
      {"no extension: mp3", "/music/song", "", std::nullopt, "mp3", "/music/song.mp3"},
      // Every catalogue format is written under its own name, not as "song.mp3".
      {"AIFF under its own name", "/music/song.wav", "AIFF", std::nullopt, "aiff", "/music/song.aiff"},
      {"CAF under its own name", "/music/song.wav", "caf", std::nullopt, "caf", "/music/song.caf"},
      {"AC-3 under its own name", "/music/song.wav", "ac3", std::nullopt, "ac3", "/music/song.ac3"},
      {"an audiobook under its own name", "/music/song.wav", "m4b", std::nullopt, "m4b", "/music/song.m4b"},
      {"a format the catalogue does not know writes .mp3", "/music/song.wav", "xyz", std::nullopt, "xyz",
       "/music/song.mp3"},
      {"a trailing slash names no file", "/music/song.wav/", "", std::nullopt, "", "无法获取输入文件的父目录"},
      {"a stem that is not UTF-8 names no file", "/music/caf\xe9.wav", "", std::nullopt, "", "无法获取输入文件名"},
      {"an output given is kept", "/music/caf\xe9.wav", "OGG", "/o/x.wav", "ogg", "/o/x.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::AudioConversionArgs args;
    args.input_path = c.input;
    args.format = c.format;
    args.output_path = c.output;
    auto request = audio_conversion_request(args);
    if (!request.ok()) {
      EXPECT_EQ(request.error(), c.want_output);
      continue;
    }
    EXPECT_EQ(request->format, c.want_format);
    EXPECT_EQ(request->output_path, c.want_output);
  }
}

TEST(ConvertAudioPlan, RequestFromTaskArguments) {
  ipc::AudioConversionArgs args;
  args.input_path = "/music/Take.WAV";
  args.format = "  ";
  auto from_extension = audio_conversion_request(args);
  ASSERT_TRUE(from_extension.ok());
  EXPECT_EQ(from_extension->format, "wav");
  EXPECT_EQ(from_extension->output_path, "/music/Take.wav");
  args.format = "AAC";
  args.output_path = "";
  auto given = audio_conversion_request(args);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->format, "aac");
  EXPECT_EQ(given->output_path, "");
  args.output_path.reset();
  args.input_path = "/";
  auto rootless = audio_conversion_request(args);
  ASSERT_FALSE(rootless.ok());
  EXPECT_EQ(rootless.error(), "无法获取输入文件的父目录");
}

// The denoised noisy tone: less noise where there is only noise, the tone kept, the same
// length; straight into PCM, and through an encoder with fixed frames.
TEST(DenoiseAudio, LowersTheNoise) {
  struct DenoiseCase {
    const char* output;
    std::optional<std::string> format;
    int frame_samples;
  };
  for (const auto& c : {DenoiseCase{"clean.wav", std::nullopt, 1024}, DenoiseCase{"clean.mp3", "MP3", 1152}}) {
    nolu::testing::TempDir dir;
    ipc::DenoiseMediaArgs args;
    args.task_id = "d1";
    args.input_path = testing::noisy_tone_wav().string();
    args.output_path = (dir / c.output).string();
    args.format = c.format;
    EventLog log;
    auto request = denoise_request(args);
    ASSERT_TRUE(request);
    auto details = convert_audio(std::get<AudioConversionRequest>(std::move(*request)), log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    expect_event_course(log, *args.output_path);
    const auto noisy = decode_audio(args.input_path);
    const auto clean = decode_audio(*args.output_path);
    ASSERT_TRUE(noisy.ok && clean.ok);
    EXPECT_LT(clean.rms(0.2, 0.9), 0.5 * noisy.rms(0.2, 0.9)) << c.output;
    EXPECT_GT(clean.rms(1.5, 2.5), 0.6 * noisy.rms(1.5, 2.5)) << c.output;
    EXPECT_NEAR(clean.seconds(), noisy.seconds(), static_cast<double>(c.frame_samples) / 44100) << c.output;
  }
}

}  // namespace
}  // namespace nolu::transcode
