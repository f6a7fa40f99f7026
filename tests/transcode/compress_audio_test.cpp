/*
 * Runs compress_audio on short generated sounds and judges the written file by decoding it,
 * probing it with ffprobe or measuring its size, not only by the details the job returns. A job
 * test builds a request with request_for, changes the fields it is about, and passes an EventLog's
 * sink to receive the job's events. Output goes to a TempDir local to the test, so an empty
 * directory afterwards proves that a failed or cancelled job left nothing. Two parameterised
 * suites cover gain and the choice of codec; the last test checks the output path rule alone and
 * writes no file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/decoded_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::decode_audio;
using testing::EventLog;

// Sets the two paths and nothing else, so format, codec, bit rate, gain and silence removal stay
// at the request's defaults and a test shows just the settings it depends on.
AudioCompressionRequest request_for(const fs::path& input, const fs::path& output) {
  AudioCompressionRequest request;
  request.input_path = input.string();
  request.output_path = output.string();
  return request;
}

struct GainCase {
  const char* name;
  const char* extension;
  // Null skips the assignment in the test body and leaves the request's codec at its default.
  const char* codec;
  std::optional<float> bitrate;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the struct's raw bytes, pointers included.
void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class CompressGain : public ::testing::TestWithParam<GainCase> {};

// The gain acts whatever sample format the encoder takes: planar float (aac), planar
// 32-bit (libmp3lame), packed 16-bit (libopus, flac) and PCM without a FIFO (wav).
TEST_P(CompressGain, SixDecibelsRaiseThePeak) {
  const GainCase& c = GetParam();
  nolu::testing::TempDir dir;
  // 48 kHz is a rate that all the codecs in this suite take, Opus included, so the peak is not
  // also shifted by resampling.
  const fs::path input = testing::tone_file("wav", 48000, 2, 2.0);
  AudioCompressionRequest request = request_for(input, dir / (std::string("louder.") + c.extension));
  if (c.codec) request.encoding.codec = c.codec;
  request.encoding.bitrate = c.bitrate;
  request.volume_gain = 6.0f;
  EventLog log;
  auto details = compress_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  const float before = decode_audio(input).peak();
  const float after = decode_audio(details->path).peak();
  // 6 dB is a factor of 10^(6/20) = 1.995, and the tolerance leaves room for what lossy codecs do
  // to a peak. An ignored gain gives about 1 and fails. The source must peak below half of full
  // scale: a peak of 0.8 would clip at 1.0 and give only 1.25.
  EXPECT_NEAR(after / before, 1.995f, 0.15f);
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, CompressGain,
                         ::testing::Values(GainCase{"aac", "m4a", "aac", 128.0f},
                                           GainCase{"mp3", "mp3", "libmp3lame", 128.0f},
                                           GainCase{"opus", "opus", "libopus", 96.0f},
                                           GainCase{"flac", "flac", "flac", std::nullopt},
                                           // No codec: the input's own, PCM.
                                           GainCase{"wav", "wav", nullptr, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SourceCodecCase {
  const char* name;
  // A function rather than a path, so that the fixture is made when its test runs and not while
  // GoogleTest collects the cases.
  fs::path (*input)();
  const char* extension;
  const char* stream_codec;  // as ffprobe reads it from the written file
  // Low rates keep the result smaller than an already compressed source, because a compression
  // into another format fails when it saves nothing. At 32 kbit/s, 2 s of sound is about 8000
  // bytes.
  std::optional<float> bitrate = std::nullopt;
};

void PrintTo(const SourceCodecCase& c, std::ostream* os) { *os << c.name; }

// The four sources hold the same kind of tone, 2 s of mono at 44.1 kHz, and differ only in codec
// and container.
fs::path wav_tone() { return testing::tone_file("wav", 44100, 1, 2.0); }
fs::path flac_tone() { return testing::tone_file("flac", 44100, 1, 2.0, {"-c:a", "flac"}); }
fs::path vorbis_tone() { return testing::tone_file("ogg", 44100, 1, 2.0, {"-c:a", "libvorbis"}); }
fs::path mp3_tone() { return testing::tone_file("mp3", 44100, 1, 2.0, {"-c:a", "libmp3lame"}); }

class CompressWithoutCodec : public ::testing::TestWithParam<SourceCodecCase> {};

// Without a codec the source's own codec is kept where the container holds it, else the
// container's codec is written.
TEST_P(CompressWithoutCodec, FileHoldsACodecOfItsContainer) {
  const SourceCodecCase& c = GetParam();
  nolu::testing::TempDir dir;
  const fs::path input = c.input();
  // The path has no extension, so the container has to come from request.format. The checks read
  // details->path, where the job says it wrote, and not this path.
  AudioCompressionRequest request = request_for(input, dir / "out");
  request.format = c.extension;
  request.encoding.bitrate = c.bitrate;
  EventLog log;
  auto details = compress_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->extension, c.extension);
  EXPECT_EQ(testing::probe_entry(details->path, "a:0", "codec_name"), c.stream_codec);
  const auto out = decode_audio(details->path);
  ASSERT_TRUE(out.ok);
  // Lossy codecs add delay and padding. 0.1 s is 4410 samples at 44.1 kHz, a little over four AAC
  // frames of 1024.
  EXPECT_NEAR(out.seconds(), decode_audio(input).seconds(), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Sources, CompressWithoutCodec,
                         ::testing::Values(SourceCodecCase{"wav_to_flac", wav_tone, "flac", "flac"},
                                           SourceCodecCase{"flac_to_opus", flac_tone, "opus", "opus", 32.0f},
                                           SourceCodecCase{"vorbis_to_opus", vorbis_tone, "opus", "opus", 16.0f},
                                           SourceCodecCase{"mp3_to_aac", mp3_tone, "aac", "aac", 32.0f},
                                           // The source's codec where the container holds it.
                                           SourceCodecCase{"flac_into_ogg", flac_tone, "ogg", "flac"},
                                           SourceCodecCase{"wav_to_wav", wav_tone, "wav", "pcm_s16le"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompressAudio, WithoutGainTheLevelStays) {
  nolu::testing::TempDir dir;
  const fs::path input = testing::tone_file("wav", 44100, 2, 2.0);
  AudioCompressionRequest request = request_for(input, dir / "same.flac");
  request.encoding.codec = "flac";
  EventLog log;
  auto details = compress_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // FLAC is lossless, so the peaks should agree; 1e-4 is about three steps of a 16-bit sample
  // (1/32768 each).
  EXPECT_NEAR(decode_audio(details->path).peak(), decode_audio(input).peak(), 1e-4);
  // Read back from the file.
  EXPECT_EQ(details->format_names, "flac");
  EXPECT_EQ(details->size, fs::file_size(details->path));
  // An assertion that stops the test, because front() and back() on an empty vector are undefined.
  // Two events also make the first and the last distinct.
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events.front().progress, 0.0);
  EXPECT_EQ(log.events.back().type, "complete");
}

TEST(CompressAudio, LeavesOutSilenceOnlyWhenAsked) {
  nolu::testing::TempDir dir;
  const fs::path input = testing::silence_then_tone_wav();
  for (bool remove : {true, false}) {
    AudioCompressionRequest request = request_for(input, dir / (remove ? "trimmed.mp3" : "whole.mp3"));
    request.remove_silence = remove;
    request.encoding.codec = "libmp3lame";
    request.encoding.bitrate = 128.0f;
    EventLog log;
    auto details = compress_audio(request, log.sink());
    ASSERT_TRUE(details.ok()) << details.error();
    const double seconds = decode_audio(details->path).seconds();
    // The same input gives 3 s whole and 2 s trimmed, so a tolerance of 0.06 s cannot confuse the
    // two runs. The streamed flag tells which one failed.
    EXPECT_NEAR(seconds, remove ? 2.0 : 3.0, 0.06) << remove;
  }
}

TEST(CompressAudio, FailuresLeaveNoEmptyFile) {
  nolu::testing::TempDir dir;
  EventLog log;
  auto no_audio = compress_audio(request_for(testing::video_only_mp4(), dir / "out.mp3"), log.sink());
  ASSERT_FALSE(no_audio.ok());
  EXPECT_EQ(no_audio.error().text(), "未找到音频流");

  // Relies on an FFmpeg build without this encoder; with one that has it, the job would not give
  // the error expected below.
  AudioCompressionRequest amr = request_for(testing::tone_file("wav", 8000, 1, 3.0), dir / "out.amr");
  amr.encoding.codec = "libopencore_amrnb";
  auto missing = compress_audio(amr, log.sink());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Requested audio encoder is unavailable in current FFmpeg build: libopencore_amrnb");

  auto unreadable = compress_audio(request_for(dir / "absent.wav", dir / "out.mp3"), log.sink());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text(), "无法打开输入文件: No such file or directory");

  auto no_folder =
      compress_audio(request_for(testing::tone_file("wav", 8000, 1, 3.0), dir / "none" / "out.wav"), log.sink());
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text(), "无法创建输出文件: 输出文件夹不存在: " + (dir / "none").string());
  // One check for all four failures, which share the directory. It also shows that the job did not
  // create the absent folder "none".
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// libvorbis has no managed setup for 32 kbit/s in stereo at 44.1 kHz (the ffmpeg program
// refuses it; 45 kbit/s is the lowest it takes): the plan steps to the nearest rate it
// takes rather than to its quality mode, which wrote 112 kbit/s.
TEST(CompressAudio, ARefusedVorbisRateStepsToTheNearestOneItTakes) {
  nolu::testing::TempDir dir;
  const fs::path input = testing::tone_file("wav", 44100, 2, 2.0);
  AudioCompressionRequest request = request_for(input, dir / "low.ogg");
  request.encoding.codec = "libvorbis";
  request.encoding.bitrate = 32.0f;
  EventLog log;
  auto details = compress_audio(request, log.sink());
  ASSERT_TRUE(details.ok()) << details.error();
  // Bytes to kbit/s over the tone's 2 s, container overhead included. The limit of 64 is 16000
  // bytes, between about 11250 for 45 kbit/s and 28000 for 112 kbit/s.
  const double kbps = static_cast<double>(fs::file_size(details->path)) * 8.0 / 2.0 / 1000.0;
  EXPECT_LT(kbps, 64.0) << "the quality mode's rate, not the plan's";
  const fs::path reference = dir / "ffmpeg_45k.ogg";
  ASSERT_EQ(std::system(
                ("ffmpeg -v error -y -i '" + input.string() + "' -c:a libvorbis -b:a 45k '" + reference.string() + "'")
                    .c_str()),
            0);
  // Whole files are compared, so the Ogg overhead is on both sides. The bound is an upper one
  // only: a smaller file passes.
  EXPECT_LT(static_cast<double>(fs::file_size(details->path)), static_cast<double>(fs::file_size(reference)) * 1.1);
}

// The silence threshold is a free number: at or above the sound's own level every frame is
// silence, and a file without sound is no compression.
TEST(CompressAudio, RemovingSilenceAboveTheSoundsLevelFailsAndLeavesNothing) {
  nolu::testing::TempDir dir;
  for (const char* extension : {"m4a", "flac", "wav"}) {
    SCOPED_TRACE(extension);
    AudioCompressionRequest request =
        request_for(testing::tone_file("wav", 44100, 1, 1.0), dir / (std::string("silent.") + extension));
    request.remove_silence = true;
    request.silence_threshold = 0.0f;
    EventLog log;
    auto details = compress_audio(request, log.sink());
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error().text(), "all of the sound is below the silence threshold");
    // Checked in every round, as the directory is shared by the three formats and a leftover is
    // then reported under the format that wrote it.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(CompressAudio, CancelledMidFile) {
  nolu::testing::TempDir dir;
  EventLog log;
  log.cancel_mid_file = true;
  AudioCompressionRequest request = request_for(testing::tone_file("wav", 44100, 2, 3.0), dir / "part.mp3");
  request.encoding.codec = "libmp3lame";
  auto details = compress_audio(request, log.sink());
  ASSERT_FALSE(details.ok());
  // Cancellation comes back as an error with a flag of its own, so a caller can tell it from a
  // failure without comparing text.
  EXPECT_TRUE(details.error().is_cancelled());
  EXPECT_EQ(details.error().text(), "Task cancelled");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a cancelled job leaves no partial file";
}

TEST(CompressAudio, OutputPathFollowsTheFormat) {
  struct PathCase {
    const char* path;
    std::optional<std::string> format;
    const char* expected;
  };
  // The format is trimmed and lower-cased (" AAC " gives "aac"), and a blank or absent one leaves
  // the path alone. Only the last extension is replaced: "x.tar.gz" becomes "x.tar.mp3". A dot in
  // a folder name or at the start of a file name begins no extension, so "/a/.env" gains ".ogg".
  // An extension that already matches apart from case keeps its spelling, as "Song.MP3" does.
  const std::vector<PathCase> cases = {
      {"/a/Song.MP3", "mp3", "/a/Song.MP3"},        {"/a/song.mp3", " AAC ", "/a/song.aac"},
      {"/a/song.mp3", std::nullopt, "/a/song.mp3"}, {"/a/song.mp3", "  ", "/a/song.mp3"},
      {"/a/song", "flac", "/a/song.flac"},          {"/a/.env", "ogg", "/a/.env.ogg"},
      {"/a.b/song", "wav", "/a.b/song.wav"},        {"/a/x.tar.gz", "mp3", "/a/x.tar.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_audio_output_path(c.path, c.format), c.expected) << c.path;
}

}  // namespace
}  // namespace nolu::transcode
