// The video jobs' read-and-decode thread: the job's thread must see what a loop reading
// and decoding on its own thread would (so the output stays the same), and no thread may
// outlive a job that ends early.
#include "transcode/video/video_decode_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_io.h"
#include "media/decode/stream_decoder.h"
#include "support/test_env.h"
#include "support/thread_count.h"

namespace nolu::transcode {
namespace {

// What the job's thread saw, in order: "a<pts>" for another stream's packet, "v<pts>" for
// a picture, "!" for a failure.
using Trace = std::vector<std::string>;

struct Opened {
  media::InputFormatPtr input;
  media::CodecContextPtr decoder;
  std::size_t video = 0;
};

Opened open_clip() {
  Opened o;
  auto input = media::open_media_input(nolu::testing::h264_aac_mp4());
  EXPECT_TRUE(input.ok());
  if (!input.ok()) return o;
  o.input = std::move(input).value();
  const int video = av_find_best_stream(o.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(video, 0);
  o.video = static_cast<std::size_t>(video);
  auto decoder = media::open_stream_decoder(o.input->streams[video],
                                            media::DecoderOptions{.media_type = AVMEDIA_TYPE_VIDEO, .thread_count = 0});
  EXPECT_TRUE(decoder.ok());
  if (decoder.ok()) o.decoder = std::move(decoder).value();
  return o;
}

VideoDecoding decoding_for(Opened& o) {
  VideoDecoding d;
  d.decoder = o.decoder.get();
  d.stream_index = o.video;
  d.send = [&o](const AVPacket* p) -> Status {
    const int ret = avcodec_send_packet(o.decoder.get(), p);
    if (ret < 0) return err(media::av_error_text(ret));
    return {};
  };
  d.receive_failed = [](int) { return ReceiveFailure::FailJob; };
  d.receive_failure_text = [](int ret) { return media::av_error_text(ret); };
  return d;
}

// The plain loop of one thread: read, then decode the video stream's packets at once.
Trace plain_trace() {
  Opened o = open_clip();
  Trace trace;
  media::PacketPtr packet = media::make_packet();
  media::FramePtr frame = media::make_frame();
  media::PacketReader reader(o.input.get());
  while (reader.next(packet.get()) == media::PacketReader::Status::Packet) {
    if (static_cast<std::size_t>(packet->stream_index) != o.video) {
      trace.push_back("a" + std::to_string(packet->pts));
      continue;
    }
    EXPECT_GE(avcodec_send_packet(o.decoder.get(), packet.get()), 0);
    while (avcodec_receive_frame(o.decoder.get(), frame.get()) >= 0) {
      trace.push_back("v" + std::to_string(frame->pts));
      av_frame_unref(frame.get());
    }
  }
  return trace;
}

Trace ahead_trace(Opened& o, VideoDecoding decoding) {
  Trace trace;
  VideoDecodeAhead ahead(o.input.get(), std::move(decoding));
  for (;;) {
    VideoDecodeItem item = ahead.next({});
    if (item.kind == VideoDecodeItem::Kind::End) break;
    if (item.kind == VideoDecodeItem::Kind::Packet) trace.push_back("a" + std::to_string(item.packet->pts));
    if (item.kind == VideoDecodeItem::Kind::Picture) trace.push_back("v" + std::to_string(item.frame->pts));
    if (item.kind == VideoDecodeItem::Kind::Failure) trace.push_back("!" + item.error);
  }
  return trace;
}

TEST(VideoDecodeAhead, TheJobSeesTheSequenceOfAOneThreadLoop) {
  const Trace plain = plain_trace();
  Opened o = open_clip();
  ASSERT_TRUE(o.decoder);
  const Trace ahead = ahead_trace(o, decoding_for(o));
  EXPECT_GT(plain.size(), 30u);
  EXPECT_EQ(ahead, plain);
}

// The job's failure text comes through once, marked as a send failure, and nothing
// follows it; the reader is gone when the stage is.
TEST(VideoDecodeAhead, ASendFailureEndsTheItemsWithItsText) {
  Opened o = open_clip();
  ASSERT_TRUE(o.decoder);
  const std::size_t before = nolu::testing::running_threads();  // the decoder's own included
  VideoDecoding d = decoding_for(o);
  int sent = 0;
  d.send = [&sent](const AVPacket*) -> Status { return ++sent < 3 ? Status{} : err(std::string("decoder broke")); };
  bool failed_sending = false;
  Trace trace;
  {
    VideoDecodeAhead ahead(o.input.get(), std::move(d));
    for (;;) {
      VideoDecodeItem item = ahead.next({});
      if (item.kind == VideoDecodeItem::Kind::End) break;
      if (item.kind == VideoDecodeItem::Kind::Failure) {
        trace.push_back("!" + item.error);
        failed_sending = item.failed_sending;
      }
    }
  }
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "!decoder broke");
  EXPECT_TRUE(failed_sending);
  EXPECT_LE(nolu::testing::threads_after_settling(before), before);
}

// A job that stops after a few items (an error of its own, or its cancellation seen
// between items) leaves no thread behind, and the input can be read again for its flush.
TEST(VideoDecodeAhead, AnEarlyEndJoinsTheReader) {
  for (int kept : {0, 1, 5}) {
    Opened o = open_clip();
    ASSERT_TRUE(o.decoder);
    const std::size_t before = nolu::testing::running_threads();
    {
      VideoDecodeAhead ahead(o.input.get(), decoding_for(o));
      for (int i = 0; i < kept; ++i) ASSERT_NE(ahead.next({}).kind, VideoDecodeItem::Kind::End);
    }
    EXPECT_LE(nolu::testing::threads_after_settling(before), before) << "kept " << kept;
    media::PacketPtr packet = media::make_packet();
    EXPECT_GE(av_read_frame(o.input.get(), packet.get()), 0);
  }
}

}  // namespace
}  // namespace nolu::transcode
