// Both video jobs open their decoder the same way, but each fails with its own words.
#include <gtest/gtest.h>

#include <string>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_io.h"
#include "media/decode/video_decoding.h"
#include "support/test_env.h"
#include "transcode/video/video_compress_stream.h"
#include "transcode/video/video_stream.h"

namespace nolu::transcode {
namespace {

// Two ways to make a decoder fail to open, so that the jobs' texts can be compared: Sound hands
// over a real audio stream where video is wanted, UnknownCodec a video stream with no codec id.
// failure_of makes the stream and returns the error's text, which the test matches whole.
enum class Stream { Sound, UnknownCodec };

struct DecoderTextCase {
  const char* job;
  const media::VideoDecoderTexts* texts;
  Stream stream;
  std::string expected;
};

// The decoder of `stream` opened with `texts`: the failure's text.
std::string failure_of(const media::VideoDecoderTexts& texts, Stream stream) {
  if (stream == Stream::Sound) {
    auto input = media::open_media_input(nolu::testing::h264_aac_mp4());
    // Setup failures come back as plain words that equal no expected text, so the case fails with
    // its reason shown.
    if (!input.ok()) return "no input";
    const int audio = av_find_best_stream(input->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) return "no sound";
    auto opened = media::open_video_job_decoder((*input)->streams[audio], texts);
    return opened.ok() ? "opened" : opened.error();
  }
  // No media is read here: the stream is added to an empty context, which owns it and must outlive
  // the open call.
  media::InputFormatPtr empty(avformat_alloc_context());
  AVStream* unknown = avformat_new_stream(empty.get(), nullptr);
  if (!unknown) return "no stream";
  // With the type set to video, the missing codec is what is wrong with this stream.
  unknown->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  unknown->codecpar->codec_id = AV_CODEC_ID_NONE;
  auto opened = media::open_video_job_decoder(unknown, texts);
  return opened.ok() ? "opened" : opened.error();
}

TEST(VideoDecoderTexts, EachJobFailsWithItsOwnText) {
  const std::string not_found = media::av_error_text(AVERROR_DECODER_NOT_FOUND);
  const std::string invalid = media::av_error_text(AVERROR_INVALIDDATA);
  // Only the sound stream tells the jobs apart: not found for conversion, invalid data for
  // compression.
  const DecoderTextCase cases[] = {
      {"conversion", &kConversionVideoDecoderTexts, Stream::Sound, "无法创建视频解码器: " + not_found},
      {"compression", &kCompressionVideoDecoderTexts, Stream::Sound, "无法创建视频解码器: " + invalid},
      {"conversion", &kConversionVideoDecoderTexts, Stream::UnknownCodec, "无法创建视频解码器: " + not_found},
      {"compression", &kCompressionVideoDecoderTexts, Stream::UnknownCodec, "无法创建视频解码器: " + not_found},
  };
  for (const DecoderTextCase& c : cases)
    EXPECT_EQ(failure_of(*c.texts, c.stream), c.expected) << c.job << " stream " << static_cast<int>(c.stream);
}

}  // namespace
}  // namespace nolu::transcode
