// Every audio target from a small set of real-world-shaped sources, through both audio
// jobs, read back with ffprobe: channels, rate, bit rate within the encoder's cap,
// length (sample-exact where the format is lossless) and tags and cover where the
// container holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "support/test_env.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/decoded_audio.h"
#include "transcode/job_fixtures.h"
#include "transcode/probe_output.h"

namespace nolu::transcode {
namespace {
namespace fs = std::filesystem;
using testing::EventLog;

struct Source {
  const char* name;
  fs::path (*make)();
  int channels;     // of the track a one-track target takes
  int sample_rate;  // of that track
  int tracks;
  bool tagged;        // title, artist, album and a cover picture
  bool deep = false;  // more than 16 bits a sample
};

fs::path mono_8k() {
  return nolu::testing::media_fixture("t_mono8k.wav",
                                      {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=1"});
}
fs::path stereo_44k() {
  return nolu::testing::media_fixture(
      "t_stereo44.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2"});
}
fs::path hires_96k() {
  return nolu::testing::media_fixture(
      "t_hires96.wav",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000:duration=1", "-ac", "2", "-c:a", "pcm_s24le"});
}
fs::path surround_51() {
  return nolu::testing::media_fixture("t_surround51.wav",
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-af",
                                       "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"});
}
// The second track (mono, 48 kHz) is the default one.
fs::path two_tracks() {
  return nolu::testing::media_fixture("t_two_tracks.mka", {"-f",
                                                           "lavfi",
                                                           "-i",
                                                           "sine=frequency=440:sample_rate=44100:duration=1",
                                                           "-f",
                                                           "lavfi",
                                                           "-i",
                                                           "sine=frequency=660:sample_rate=48000:duration=1",
                                                           "-map",
                                                           "0",
                                                           "-map",
                                                           "1",
                                                           "-ac:a:0",
                                                           "2",
                                                           "-c:a",
                                                           "flac",
                                                           "-disposition:a:0",
                                                           "0",
                                                           "-disposition:a:1",
                                                           "default"});
}
fs::path cover_png() {
  return nolu::testing::media_fixture("t_cover.png",
                                      {"-f", "lavfi", "-i", "testsrc2=size=32x32:duration=0.04", "-frames:v", "1"});
}
fs::path tagged_mp3() {
  const std::string cover = cover_png().string();
  return nolu::testing::media_fixture("t_tagged.mp3", {"-f",
                                                       "lavfi",
                                                       "-i",
                                                       "sine=frequency=440:sample_rate=44100:duration=1",
                                                       "-i",
                                                       cover,
                                                       "-map",
                                                       "0",
                                                       "-map",
                                                       "1",
                                                       "-ac",
                                                       "2",
                                                       "-c:a",
                                                       "libmp3lame",
                                                       "-c:v",
                                                       "copy",
                                                       "-disposition:v",
                                                       "attached_pic",
                                                       "-metadata",
                                                       "title=Tagged Title",
                                                       "-metadata",
                                                       "artist=Some Artist",
                                                       "-metadata",
                                                       "album=An Album"});
}

const Source kSources[] = {
    {"mono8k", mono_8k, 1, 8000, 1, false},
    {"stereo44k", stereo_44k, 2, 44100, 1, false},
    {"hires96k", hires_96k, 2, 96000, 1, false, true},
    {"surround51", surround_51, 6, 48000, 1, false},
    {"two_tracks", two_tracks, 1, 48000, 2, false},
    {"tagged_cover", tagged_mp3, 2, 44100, 1, true},
};

struct Target {
  const char* format;
  const char* extension;
  const char* codec;         // for the compression, which keeps the source's codec otherwise
  const char* stream_codec;  // as ffprobe names it
  int max_channels;
  std::vector<int> rates;             // the encoder's rates; empty: any
  int max_rate;                       // 0: none
  std::int64_t cap_per_channel_pair;  // bit/s per stereo pair for Opus and Vorbis, else the flat cap; 0: lossless
  bool per_channel;
  bool one_track;
  bool tags;
  bool cover;
  bool exact;                        // sample-exact length
  const char* deep_codec = nullptr;  // the stream's codec from a source deeper than 16 bits, when another
};

const std::vector<int> kMp3Rates = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
const std::vector<int> kMp2Rates = {44100, 48000, 32000, 22050, 24000, 16000};

const Target kTargets[] = {
    {"mp3", "mp3", "libmp3lame", "mp3", 2, kMp3Rates, 0, 320000, false, true, true, true, false},
    {"mp2", "mp2", "mp2", "mp2", 2, kMp2Rates, 0, 384000, false, true, false, false, false},
    {"wav", "wav", "pcm_s16le", "pcm_s16le", 8, {}, 0, 0, false, true, true, false, true, "pcm_s24le"},
    {"ogg", "ogg", "libvorbis", "vorbis", 8, {}, 0, 320000, true, false, true, false, false},
    {"opus", "opus", "libopus", "opus", 8, {48000}, 0, 256000, true, false, true, false, false},
    {"m4a", "m4a", "aac", "aac", 8, {}, 0, 320000, false, false, true, true, false},
    {"wma", "wma", "wmav2", "wmav2", 2, {}, 48000, 320000, false, false, true, false, false},
    {"flac", "flac", "flac", "flac", 8, {}, 0, 0, false, true, true, true, true},
};

// The source's rate, else the nearest the encoder takes (MP3 never below 16 kHz).
int expected_rate(const Target& t, int source_rate) {
  int rate = source_rate;
  if (t.max_rate && rate > t.max_rate) rate = t.max_rate;
  if (!t.rates.empty()) {
    rate = *std::min_element(t.rates.begin(), t.rates.end(),
                             [&](int a, int b) { return std::abs(a - rate) < std::abs(b - rate); });
  }
  if (std::string_view(t.codec) == "libmp3lame" && rate < 16000) return 44100;
  return rate;
}

ipc::Json probe(const fs::path& file) {
  const std::string out = testing::run_command(
      "ffprobe -v error -show_entries "
      "stream=index,codec_type,codec_name,channels,sample_rate,duration_ts:stream_disposition=attached_pic:"
      "stream_tags=title,artist,album:format=duration:format_tags=title,artist,album:packet=stream_index,size -of json "
      "'" +
      file.string() + "'");
  auto parsed = ipc::parse_json_text(out);
  EXPECT_TRUE(parsed.ok()) << out;
  return parsed.ok() ? *parsed : ipc::Json::object();
}

// Encoded bits per second of one stream (container and cover left out).
double stream_bit_rate(const ipc::Json& probed, int stream_index, double seconds) {
  double bytes = 0;
  for (const auto& p : probed.value("packets", ipc::Json::array()))
    if (p.value("stream_index", -1) == stream_index) bytes += std::atof(p.value("size", std::string("0")).c_str());
  return seconds > 0 ? bytes * 8 / seconds : 0;
}

std::string tag_of(const ipc::Json& probed, const std::string& key) {
  const auto& format_tags = probed["format"].value("tags", ipc::Json::object());
  if (format_tags.contains(key)) return format_tags[key].get<std::string>();
  for (const auto& s : probed["streams"])
    if (s.contains("tags") && s["tags"].contains(key)) return s["tags"][key].get<std::string>();
  return "";
}

// Samples per channel of the track a one-track output takes (the decoder's own trimming of
// an MP3's priming and padding applied).
long source_samples(const fs::path& input) {
  const auto decoded = testing::decode_audio(input);
  return decoded.ok && decoded.channels > 0 ? static_cast<long>(decoded.samples.size()) / decoded.channels : -1;
}

void check_output(const Source& src, const Target& t, const fs::path& file, bool whole_input, long samples) {
  SCOPED_TRACE(std::string(src.name) + " -> " + t.extension + (whole_input ? " (convert)" : " (compress)"));
  const ipc::Json probed = probe(file);
  std::vector<ipc::Json> audio;
  int covers = 0;
  for (const auto& s : probed["streams"]) {
    if (s["codec_type"] == "audio") audio.push_back(s);
    if (s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1) ++covers;
  }
  const int tracks = whole_input && !t.one_track ? src.tracks : 1;
  ASSERT_EQ(static_cast<int>(audio.size()), tracks);
  const ipc::Json& a = audio.back();  // the default track of the two-track source is its second
  EXPECT_EQ(a["codec_name"], src.deep && t.deep_codec ? t.deep_codec : t.stream_codec);
  const int channels = std::min(src.channels, t.max_channels);
  EXPECT_EQ(a["channels"].get<int>(), channels);
  const int rate = expected_rate(t, src.sample_rate);
  EXPECT_EQ(std::stoi(a["sample_rate"].get<std::string>()), rate);

  const double duration = std::atof(probed["format"].value("duration", std::string("0")).c_str());
  if (t.exact) {
    // Lossless targets keep every sample, and say so in their header (FLAC's STREAMINFO).
    EXPECT_EQ(a.value("duration_ts", std::int64_t{-1}), samples) << "duration " << duration;
    EXPECT_NEAR(duration, static_cast<double>(samples) / rate, 1e-6);
  } else {
    EXPECT_NEAR(duration, 1.0, 0.12);
  }
  if (t.cap_per_channel_pair != 0) {
    const std::int64_t cap = t.per_channel ? t.cap_per_channel_pair * channels / 2 : t.cap_per_channel_pair;
    // One second holds the encoder's first and last frames, which run over the average,
    // and Opus's and Vorbis's variable rate swings further on so short a sound.
    EXPECT_LE(stream_bit_rate(probed, a["index"].get<int>(), duration), static_cast<double>(cap) * 1.3);
  }
  if (src.tagged && t.tags) {
    EXPECT_EQ(tag_of(probed, "title"), "Tagged Title");
    EXPECT_EQ(tag_of(probed, "artist"), "Some Artist");
    EXPECT_EQ(tag_of(probed, "album"), "An Album");
  }
  EXPECT_EQ(covers, src.tagged && t.cover ? 1 : 0);
}

constexpr std::string_view kNotSmaller = "压缩后的文件不小于原文件: ";

TEST(AudioTargets, EverySourceToEveryTarget) {
  nolu::testing::TempDir dir;
  for (const Source& src : kSources) {
    const fs::path input = src.make();
    const long samples = source_samples(input);
    for (const Target& t : kTargets) {
      const std::string stem = std::string(src.name) + "_" + t.extension;
      EventLog converted;
      AudioConversionRequest convert;
      convert.input_path = input.string();
      convert.output_path = (dir / (stem + "_c." + t.extension)).string();
      convert.format = t.format;
      auto c = convert_audio(convert, converted.sink());
      ASSERT_TRUE(c.ok()) << src.name << " -> " << t.format << ": " << c.error();
      check_output(src, t, convert.output_path, true, samples);

      EventLog compressed;
      AudioCompressionRequest compress;
      compress.input_path = input.string();
      compress.output_path = (dir / (stem + "_z." + t.extension)).string();
      compress.encoding.codec = t.codec;
      auto z = compress_audio(compress, compressed.sink());
      // A compression never hands back a bigger file: into another format it fails and
      // leaves nothing; into the source's own format the source stands in.
      if (!z.ok() && z.error().text().starts_with(kNotSmaller)) {
        EXPECT_FALSE(fs::exists(compress.output_path)) << compress.output_path;
        continue;
      }
      ASSERT_TRUE(z.ok()) << src.name << " -> " << t.format << " (compress): " << z.error();
      const bool source_kept =
          asks_only_for_encoding(compress, z->path) && fs::file_size(z->path) == fs::file_size(input);
      if (!source_kept) check_output(src, t, z->path, false, samples);
      EXPECT_LT(fs::file_size(z->path), fs::file_size(input) + (source_kept ? 1 : 0));
    }
  }
}

}  // namespace
}  // namespace nolu::transcode
