// What of the source's colour a video job's encoder takes before it opens: the range as
// the source has it unless the output format decides it, and the description.
#include <gtest/gtest.h>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "transcode/video/video_colour.h"

namespace nolu::transcode {
namespace {

TEST(VideoColour, TheSourcesRangeAndDescriptionReachTheEncoder) {
  struct Case {
    const char* name;
    AVPixelFormat source, output;
    AVColorRange source_range, expected_range;
    AVColorSpace expected_matrix;
  };
  const Case cases[] = {
      {"full range kept", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
      {"limited kept", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
      // A yuvj source's values become limited on the road they always took; no range named.
      {"yuvj source", AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_RANGE_UNSPECIFIED,
       AVCOL_SPC_BT709},
      // The output format decides: yuvj is full, RGB has neither range nor matrix.
      {"yuvj output", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
      {"rgb output", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG, AVCOL_RANGE_UNSPECIFIED,
       AVCOL_SPC_UNSPECIFIED},
      {"rgb source", AV_PIX_FMT_GBRP, AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
       AVCOL_SPC_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::CodecContextPtr decoder = media::make_codec_context(nullptr);
    media::CodecContextPtr encoder = media::make_codec_context(nullptr);
    ASSERT_TRUE(decoder && encoder);
    decoder->pix_fmt = c.source;
    decoder->color_range = c.source_range;
    decoder->color_primaries = AVCOL_PRI_BT709;
    decoder->color_trc = AVCOL_TRC_BT709;
    decoder->colorspace = c.source == AV_PIX_FMT_GBRP ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
    encoder->pix_fmt = c.output;
    carry_source_colour(decoder.get(), encoder.get());
    EXPECT_EQ(encoder->color_range, c.expected_range);
    EXPECT_EQ(encoder->colorspace, c.expected_matrix);
    EXPECT_EQ(encoder->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(encoder->color_trc, AVCOL_TRC_BT709);
  }
}

}  // namespace
}  // namespace nolu::transcode
