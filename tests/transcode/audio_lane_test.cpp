// The video jobs' sound lane: every packet its work finishes reaches the output, in order,
// once; its first failure reaches the job; no thread outlives it.
#include "transcode/audio_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/packet_file.h"
#include "support/thread_count.h"

namespace nolu::transcode {
namespace {

// A one-stream output at 1/1000; the pts of every packet written, in order.
class PacketFile : public nolu::testing::PacketFile {
 public:
  PacketFile() : nolu::testing::PacketFile({AVRational{1, 1000}}) {}
  std::vector<std::int64_t> close_and_read_pts() {
    std::vector<std::int64_t> stamps;
    for (const Line& l : close_and_read()) stamps.push_back(l.pts);
    return stamps;
  }
};

media::PacketPtr input_packet(std::int64_t pts) {
  media::PacketPtr packet = media::make_packet();
  EXPECT_GE(av_new_packet(packet.get(), 4), 0);
  packet->pts = packet->dts = pts;
  return packet;
}

// Two finished packets per input packet, as an encoder with a smaller frame makes, handed
// over to the sink as the lane's tracks do.
AudioLane::Work two_per_packet(media::OutputSink& sink, AVRational tb, std::atomic<int>* calls = nullptr) {
  return [&sink, tb, calls](const AVPacket* in) -> Status {
    if (calls) ++*calls;
    for (int half = 0; half < 2; ++half) {
      media::PacketPtr out = media::make_packet();
      if (av_new_packet(out.get(), 8) < 0) return err(std::string("no memory"));
      out->pts = out->dts = av_rescale_q(in->pts * 2 + half, {1, 1000}, tb);
      out->duration = av_rescale_q(1, {1, 1000}, tb);
      const auto failed = [](const media::WriteFailure&) -> Status { return err(std::string("refused")); };
      if (!sink.prepare(0, out.get(), tb).ok() || !sink.hand_over(out.get(), failed).ok())
        return err(std::string("not handed over"));
    }
    return {};
  };
}

TEST(AudioLane, EveryFinishedPacketIsWrittenOnceInOrder) {
  PacketFile file;
  const AVRational tb = file.output()->streams[0]->time_base;
  media::OutputSink& sink = file.sink();
  AudioLane lane(two_per_packet(sink, tb));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(lane.submit(input_packet(i)).ok());
    if (i % 7 == 0) {
      ASSERT_TRUE(lane.write_ready(sink).ok());
    }
  }
  ASSERT_TRUE(lane.finish(sink).ok());
  const std::vector<std::int64_t> stamps = file.close_and_read_pts();
  ASSERT_EQ(stamps.size(), 600u) << "the packets finished last are written too";
  for (std::size_t i = 0; i < stamps.size(); ++i)
    EXPECT_EQ(stamps[i], av_rescale_q(static_cast<std::int64_t>(i), {1, 1000}, tb)) << "packet " << i;
}

// The first failure is the job's text; a job handing over packets to a lane that stopped
// is not kept waiting.
TEST(AudioLane, TheFirstFailureReachesTheJobAndStopsTheLane) {
  PacketFile file;
  media::OutputSink& sink = file.sink();
  std::atomic<int> calls{0};
  AudioLane lane([&](const AVPacket* in) -> Status {
    ++calls;
    return in->pts == 4 ? err(std::string("音频编码失败: boom")) : Status{};
  });
  Status seen;
  for (int i = 0; i < 200 && seen.ok(); ++i) {
    seen = lane.submit(input_packet(i));
    if (seen.ok()) seen = lane.write_ready(sink);
  }
  if (seen.ok()) seen = lane.finish(sink);
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error(), "音频编码失败: boom");
  EXPECT_EQ(calls.load(), 5) << "nothing after the failing packet is worked on";
}

TEST(AudioLane, AJobThatEndsEarlyLeavesNoThread) {
  const std::size_t before = nolu::testing::running_threads();
  {
    PacketFile file;
    media::OutputSink& sink = file.sink();
    AudioLane lane(two_per_packet(sink, file.output()->streams[0]->time_base));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(lane.submit(input_packet(i)).ok());
  }
  EXPECT_LE(nolu::testing::threads_after_settling(before), before);
}

}  // namespace
}  // namespace nolu::transcode
