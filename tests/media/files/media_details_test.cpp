/*
 * Follows read_media_details from a path on disk to a filled-in record or an error text, then
 * checks the two JSON forms of that record. Inputs are fixtures requested from the test support
 * code or short text files written to a temporary directory. Tests that look inside a record first
 * assert that the result is ok, because the later expectations read through it. The helpers for
 * extensions, decimals, sample formats and stream types are called directly, without a file.
 */
#include "media/files/media_details.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace nolu::media {
namespace {
namespace fs = std::filesystem;

// The pointer refers into d.streams, so it holds only while that record lives and its vector is
// unchanged. The first match wins when several streams share a type, and a null result must be
// asserted against before use.
const ipc::MediaStreamInfo* stream_of_type(const ipc::MediaDetails& d, const std::string& type) {
  for (const auto& s : d.streams)
    if (s.codec_type == type) return &s;
  return nullptr;
}

}  // namespace

// Standing between the two unnamed namespaces gives this function external linkage, so its name
// must stay unique in nolu::media across the linked test program. The fixture pairs 30 fps video
// with 48 kHz audio, one second each.
fs::path matroska_fixture() {
  return testing::media_fixture("nodur.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-f",
                                              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v",
                                              "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

namespace {

TEST(MediaDetails, Mp4WithH264AndAac) {
  auto path = testing::h264_aac_mp4();
  auto details = read_media_details(path.string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->path, path.string());
  EXPECT_EQ(details->extension, "mp4");
  // FFmpeg's demuxer reports its whole family of names, so this does not narrow to the file's own
  // extension.
  EXPECT_EQ(details->format_names, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(details->format_long_name, "QuickTime / MOV");
  // AAC is coded in frames of 1024 samples, about 23 ms at 44100 Hz, so the length need not be
  // exactly one second.
  EXPECT_NEAR(details->duration, 1.0, 0.1);
  EXPECT_EQ(details->size, fs::file_size(path));
  ASSERT_EQ(details->streams.size(), 2u);
  // One tag map is expected per stream, even if a stream has few tags.
  EXPECT_EQ(details->stream_tags.size(), 2u);

  const auto* video = stream_of_type(*details, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec_name, "h264");
  EXPECT_EQ(video->width, 320u);
  EXPECT_EQ(video->height, 240u);
  EXPECT_EQ(video->pix_fmt, "yuv420p");
  EXPECT_EQ(video->frame_rate, "25.00");
  // The long name stays empty even for a well-known codec; the text form below writes it as null.
  EXPECT_EQ(video->codec_long_name, std::nullopt);
  EXPECT_EQ(video->channels, std::nullopt);

  const auto* audio = stream_of_type(*details, "audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec_name, "aac");
  EXPECT_EQ(audio->channels, 2u);
  EXPECT_EQ(audio->sample_rate, 44100u);
  // One tick per sample at 44100 Hz.
  EXPECT_EQ(audio->time_base, "1/44100");
  // The AAC decoder works in planar float, which has no bit depth.
  EXPECT_EQ(audio->bit_depth, std::nullopt);
  EXPECT_EQ(audio->bits_per_sample, std::nullopt);
  EXPECT_TRUE(audio->bit_rate.has_value());
  EXPECT_EQ(audio->width, std::nullopt);
}

TEST(MediaDetails, AudioFixtures) {
  struct Case {
    fs::path file;
    std::string codec;
    std::uint16_t channels;
    std::uint32_t rate;
    // Expected for both bit_depth and bits_per_sample: 16 for the PCM file, and empty for AC-3,
    // which has no fixed sample width.
    std::optional<std::uint32_t> depth;
  };
  const Case cases[] = {
      {testing::media_fixture("mono8k.wav", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=1",
                                             "-ac", "1", "-c:a", "pcm_s16le"}),
       "pcm_s16le", 1, 8000, 16u},
      {testing::media_fixture("surround.ac3", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1",
                                               "-ac", "6", "-c:a", "ac3"}),
       "ac3", 6, 48000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto details = read_media_details(c.file.string());
    ASSERT_TRUE(details.ok()) << details.error();
    ASSERT_EQ(details->streams.size(), 1u);
    const auto& s = details->streams[0];
    EXPECT_EQ(s.codec_name, c.codec);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.sample_rate, c.rate);
    EXPECT_EQ(s.bit_depth, c.depth) << c.codec;
    EXPECT_EQ(s.bits_per_sample, c.depth);
    EXPECT_NEAR(details->duration, 1.0, 0.1);
  }
}

// Matroska states its length for the file as a whole, so the duration must be found without help
// from the streams.
TEST(MediaDetails, MatroskaWithoutStreamDurations) {
  auto path = matroska_fixture();
  auto details = read_media_details(path.string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "matroska,webm");
  EXPECT_EQ(details->extension, "mkv");
  EXPECT_NEAR(details->duration, 1.0, 0.1);
  ASSERT_EQ(details->streams.size(), 2u);
  EXPECT_EQ(details->streams[0].time_base, "1/1000");
  // Millisecond ticks round a 30 fps frame from 33.33 to 33 ms, and a rate computed from one such
  // step would read 30.30.
  EXPECT_EQ(details->streams[0].frame_rate, "30.00");
}

TEST(MediaDetails, InputWithoutStreamsOrDurationGivesZero) {
  testing::TempDir dir;
  const fs::path path = dir / "tags.txt";
  // The first line is the signature by which FFmpeg knows its metadata format; the .txt extension
  // plays no part in the match.
  std::ofstream(path) << ";FFMETADATA1\ntitle=Hello\nartist=Nolu\n";
  auto details = read_media_details(path.string());
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details->format_names, "ffmetadata");
  EXPECT_TRUE(details->streams.empty());
  EXPECT_TRUE(details->stream_tags.empty());
  // An unknown duration comes out as exactly zero, not as a negative number or FFmpeg's marker for
  // a missing timestamp.
  EXPECT_EQ(details->duration, 0.0);
  EXPECT_EQ(details->tags.at("title"), "Hello");
  EXPECT_EQ(details->extension, "txt");
}

TEST(MediaDetails, UnreadablePathsFailWithTheInputText) {
  testing::TempDir dir;
  auto missing = read_media_details((dir / "missing.mp4").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "无法打开输入文件: No such file or directory");
  // The explicit length of 7 keeps the embedded NUL and what follows it; without it the string
  // would end after the first letter.
  auto nul = read_media_details(std::string("a\0b.mp4", 7));
  ASSERT_FALSE(nul.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves FFmpeg's own wording open.
  EXPECT_EQ(nul.error().rfind("无法打开输入文件: ", 0), 0u);
}

// A playlist disguised as a video names a network address; opening it must fail
// without any connection being made.
TEST(MediaDetails, PlaylistPointingAtTheNetworkIsRefusedWithoutConnecting) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at zero for bind, so the kernel chose a free one, and getsockname is how the
  // test learns it.
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  testing::TempDir dir;
  // The second port has a live listener, so a connection attempt there would succeed and leave a
  // trace for poll to find.
  for (int target_port : {9, port}) {
    const fs::path path = dir / "x.mp4";
    std::ofstream(path) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nhttp://127.0.0.1:"
                        << target_port << "/segment.ts\n#EXT-X-ENDLIST\n";
    auto details = read_media_details(path.string());
    // Either a failed open or a record without streams is accepted; what must not happen is a
    // stream read through the playlist.
    EXPECT_FALSE(details.ok() && !details->streams.empty()) << "port " << target_port;
    if (!details.ok()) {
      EXPECT_EQ(details.error().rfind("无法打开输入文件: ", 0), 0u);
    }
  }
  // Nothing calls accept, so a connection would wait in the backlog and make the listener
  // readable. The zero timeout makes poll answer at once, and 0 means no descriptor is ready.
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the listener";
  close(listener);
}

TEST(MediaDetails, ExtensionsAndSmallHelpers) {
  EXPECT_EQ(lower_extension("/a/Movie.MP4"), "mp4");
  // A leading dot belongs to the name, so a hidden file has no extension.
  EXPECT_EQ(lower_extension("/a/.hidden"), "");
  EXPECT_EQ(lower_extension("README"), "");
  // Lowercasing reaches beyond ASCII: the accented capital changes too.
  EXPECT_EQ(lower_extension("clip.ÀVI"), "àvi");
  EXPECT_EQ(two_decimals(30000.0 / 1001.0), "29.97");
  // Planar and packed layouts of one sample type have the same depth; the float and missing
  // formats below have none.
  EXPECT_EQ(sample_format_bit_depth(AV_SAMPLE_FMT_S16P), 16u);
  EXPECT_EQ(sample_format_bit_depth(AV_SAMPLE_FMT_U8), 8u);
  EXPECT_EQ(sample_format_bit_depth(AV_SAMPLE_FMT_S64), 64u);
  EXPECT_EQ(sample_format_bit_depth(AV_SAMPLE_FMT_FLTP), std::nullopt);
  EXPECT_EQ(sample_format_bit_depth(AV_SAMPLE_FMT_NONE), std::nullopt);
  EXPECT_EQ(media_type_name(AVMEDIA_TYPE_SUBTITLE), "subtitle");
  // AVMEDIA_TYPE_NB is the count of types, not a type, and stands here for a value outside the
  // known names.
  EXPECT_EQ(media_type_name(AVMEDIA_TYPE_NB), "unknown");
}

}  // namespace
}  // namespace nolu::media

namespace nolu::media {
namespace {

// The two forms differ in order. Sorted keys would put extension before path and codec_type before
// index, so the text checks would fail if the text were produced from the sorted value.
TEST(MediaDetails, TextFormKeepsFieldOrderValueFormSortsKeys) {
  auto details = read_media_details(testing::sine_wav(44100, 2, 1.0).string());
  ASSERT_TRUE(details.ok()) << details.error();
  const std::string text = write_media_details(*details);
  EXPECT_LT(text.find("\"path\""), text.find("\"extension\""));
  EXPECT_LT(text.find("\"index\""), text.find("\"codec_type\""));
  EXPECT_NE(text.find("\"codec_long_name\":null"), std::string::npos);
  EXPECT_NE(text.find("\"bit_depth\":16"), std::string::npos);
  const ipc::Json value = serialize_media_details(*details);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.begin().key(), "duration");
  EXPECT_EQ(value["streams"][0].begin().key(), "bit_depth");
  EXPECT_EQ(value["streams"][0]["channels"], 2);
  EXPECT_EQ(value["size"], details->size);
}

}  // namespace
}  // namespace nolu::media
