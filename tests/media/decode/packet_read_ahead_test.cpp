#include "media/decode/packet_read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <filesystem>
#include <vector>

#include "media/files/media_io.h"
#include "support/test_env.h"
#include "support/thread_count.h"

namespace nolu::media {
namespace {

struct PacketMark {
  int stream = -1;
  std::int64_t pts = 0;
  int size = 0;
  bool operator==(const PacketMark&) const = default;
};

InputFormatPtr open_fixture() {
  auto input = open_media_input(testing::sine_wav(44100, 2, 2.0));
  EXPECT_TRUE(input.ok());
  return input.ok() ? std::move(input).value() : InputFormatPtr{};
}

TEST(PacketReadAhead, GivesThePacketsOfThePlainReaderInOrder) {
  std::vector<PacketMark> plain;
  {
    InputFormatPtr input = open_fixture();
    ASSERT_TRUE(input);
    PacketPtr packet = make_packet();
    PacketReader reader(input.get());
    while (reader.next(packet.get()) == PacketReader::Status::Packet)
      plain.push_back({packet->stream_index, packet->pts, packet->size});
  }
  InputFormatPtr input = open_fixture();
  ASSERT_TRUE(input);
  std::vector<PacketMark> ahead;
  PacketPtr packet = make_packet();
  PacketReadAhead reader(input.get(), 2);
  while (reader.next(packet.get(), {}) == PacketReader::Status::Packet)
    ahead.push_back({packet->stream_index, packet->pts, packet->size});
  EXPECT_GT(plain.size(), 10u);
  EXPECT_EQ(ahead, plain);
  EXPECT_EQ(reader.last_error(), AVERROR_EOF);
}

// The decode-ahead loops push several items per read and end with an item of their own:
// the consumer gets them all in order, the last one ends the queue, and pushes after it
// are refused so the step stops.
TEST(ReadAheadLoop, GivesEveryPushedItemUpToTheLast) {
  InputFormatPtr input = open_fixture();
  ASSERT_TRUE(input);
  std::atomic<bool> refused_after_last{false};
  {
    ReadAheadLoop<std::optional<int>> loop(input.get(), 2, "test-read");
    int reads = 0;
    loop.start([&](PacketReader& reader) {
      PacketPtr packet = make_packet();
      if (reader.next(packet.get()) != PacketReader::Status::Packet) return false;
      ++reads;
      if (!loop.push(reads * 10) || !loop.push(reads * 10 + 1)) return false;
      if (reads == 3) loop.push(-1, true);
      if (!loop.ended()) return true;
      refused_after_last = !loop.push(99);
      return false;
    });
    std::vector<int> taken;
    while (std::optional<int> item = loop.next({})) taken.push_back(*item);
    EXPECT_EQ(taken, (std::vector<int>{10, 11, 20, 21, 30, 31, -1}));
    EXPECT_FALSE(loop.next({}));
  }
  EXPECT_TRUE(refused_after_last);
}

// A job that stops early (an error, or its cancellation seen between packets) leaves
// no reader behind, even with the reader waiting on a full queue.
TEST(PacketReadAhead, AnEarlyEndJoinsTheReader) {
  const std::size_t before = nolu::testing::running_threads();
  for (int kept = 0; kept < 3; ++kept) {
    InputFormatPtr input = open_fixture();
    ASSERT_TRUE(input);
    {
      PacketPtr packet = make_packet();
      PacketReadAhead reader(input.get(), 1);
      for (int i = 0; i < kept; ++i) ASSERT_EQ(reader.next(packet.get(), {}), PacketReader::Status::Packet);
    }
    EXPECT_LE(nolu::testing::threads_after_settling(before), before);
    // The input reads on afterwards: the stop is lifted once the reader is gone.
    PacketPtr packet = make_packet();
    EXPECT_GE(av_read_frame(input.get(), packet.get()), 0);
  }
}

// The cancel check is the job's: asked on the caller's thread, never on the reader's.
TEST(PacketReadAhead, CancelCheckStaysOnTheCallersThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> foreign_calls{0};
  auto check = [&] {
    if (std::this_thread::get_id() != caller) ++foreign_calls;
    return false;
  };
  auto opened = open_media_input(testing::sine_wav(44100, 2, 2.0), OpenInterrupt::cancellable(check));
  ASSERT_TRUE(opened.ok());
  PacketPtr packet = make_packet();
  PacketReadAhead reader(opened->get());
  int packets = 0;
  while (reader.next(packet.get(), check) == PacketReader::Status::Packet) ++packets;
  EXPECT_GT(packets, 10);
  EXPECT_EQ(foreign_calls.load(), 0);
}

}  // namespace
}  // namespace nolu::media
