/*
 * Runs PacketReader to both of its endings: a source that starts failing midway, and a whole file
 * read to its end. The failing source is fed to FFmpeg through a custom AVIOContext, so the
 * demuxer meets the error as it would from a real file.
 */
#include "media/decode/packet_reader.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

// Serves the first `good` bytes of a file, then fails every read with EIO, as a
// failing disk or a vanished network share does.
struct FailingSource {
  std::vector<unsigned char> bytes;
  std::size_t good = 0;
  std::size_t pos = 0;
  int reads_after_failure = 0;

  // Hands out what is left before the limit, then fails: at position 57344 a request for 4096
  // bytes gets 2656, and the next one EIO.
  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<FailingSource*>(opaque);
    if (self->pos >= self->good) {
      ++self->reads_after_failure;
      return AVERROR(EIO);
    }
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), self->good - self->pos));
    std::memcpy(buffer, self->bytes.data() + self->pos, static_cast<std::size_t>(n));
    self->pos += static_cast<std::size_t>(n);
    return n;
  }
};

struct AvioDeleter {
  void operator()(AVIOContext* io) const {
    // avio_context_free does not free the buffer, and FFmpeg may have replaced the one first
    // given, so it is freed through the context.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

TEST(PacketReader, EndsOnAPersistentReadError) {
  std::ifstream in(testing::sine_wav(44100, 2, 1.0), std::ios::binary);
  FailingSource source;
  source.bytes.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(source.bytes.size(), 100000u);
  // Past the header but well short of the end, so the file opens and some packets arrive before
  // the failure.
  source.good = 60000;

  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  std::unique_ptr<AVIOContext, AvioDeleter> io(
      avio_alloc_context(buffer, kBufferSize, 0, &source, &FailingSource::read, nullptr, nullptr));
  AVFormatContext* raw = avformat_alloc_context();
  raw->pb = io.get();
  ASSERT_GE(avformat_open_input(&raw, nullptr, av_find_input_format("wav"), nullptr), 0);
  // Declared after io and source, so it is closed before the context and bytes it reads from are
  // gone.
  InputFormatPtr input(raw);

  PacketPtr packet = make_packet();
  PacketReader reader(input.get());
  int packets = 0;
  while (reader.next(packet.get()) == PacketReader::Status::Packet) ASSERT_LT(++packets, 10000);
  EXPECT_GT(packets, 0);
  EXPECT_TRUE(reader.ended_on_error());
  // Bounds the retries: the reader has to give up soon after the source starts failing, with a
  // little room for extra reads inside FFmpeg.
  EXPECT_LE(source.reads_after_failure, PacketReader::kMaxConsecutiveFailures + 8);
}

TEST(PacketReader, ReadsAWholeFileToItsEnd) {
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_open_input(&raw, testing::sine_wav(44100, 2, 1.0).c_str(), nullptr, nullptr), 0);
  InputFormatPtr input(raw);
  PacketPtr packet = make_packet();
  PacketReader reader(input.get());
  std::int64_t bytes = 0;
  while (reader.next(packet.get()) == PacketReader::Status::Packet) bytes += packet->size;
  EXPECT_FALSE(reader.ended_on_error());
  EXPECT_EQ(reader.last_error(), AVERROR_EOF);
  // One second of 44100 frames, 2 channels, 2 bytes a sample: 176400 bytes, none lost or repeated.
  EXPECT_EQ(bytes, 44100 * 2 * 2);
}

}  // namespace
}  // namespace nolu::media
