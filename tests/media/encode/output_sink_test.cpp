// The one packet writer and owner of the muxer: the header and the trailer with FFmpeg's
// codes, each stream's rules (clock, repaired stamps, durations, empty packets), its
// counts, packets handed over from another thread, and a refusal that comes back as the
// writer's own text.
#include "media/encode/output_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/ffmpeg/ffmpeg_error.h"
#include "support/packet_file.h"
#include "support/test_env.h"

namespace nolu::media {
namespace {

constexpr AVRational kMs{1, 1000};
constexpr AVRational kTicks{1, 90000};

// Two data streams, at 1/1000 and 1/90000.
class PacketFile : public nolu::testing::PacketFile {
 public:
  PacketFile() : nolu::testing::PacketFile({kMs, kTicks}) {}
};

PacketPtr packet_of(int size, std::int64_t pts, std::int64_t dts, std::int64_t duration = 0) {
  PacketPtr packet = make_packet();
  if (size > 0) {
    EXPECT_GE(av_new_packet(packet.get(), size), 0);
  }
  packet->pts = pts;
  packet->dts = dts;
  packet->duration = duration;
  return packet;
}

std::vector<std::int64_t> dts_of_stream(const std::vector<PacketFile::Line>& lines, int stream) {
  std::vector<std::int64_t> dts;
  for (const auto& l : lines)
    if (l.stream == stream) dts.push_back(l.dts);
  return dts;
}

TEST(OutputSink, RepairRulesPerStream) {
  struct Case {
    std::int64_t pts, dts;
    std::int64_t want_pts, want_dts;
  };
  // A frame step of 10 ms trusted within 2 steps: the compression's audio rule.
  const Case windowed[] = {
      {0, -20, 0, -20},                          // the first dts stands, below 0 included
      {10, -10, 10, -10},                        // rising
      {20, -10, 20, 0},                          // not above the last: one step after it
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 10, 10},  // no stamp: the expected one
      {40, 40, 40, 40},                          // within the window (20 + 2 × 10)
      {500, 500, 500, 50},                       // beyond it: the expected dts, the pts kept
      {30, AV_NOPTS_VALUE, 60, 60},              // pts only, behind: raised to the dts
  };
  PacketFile file;
  OutputSink& sink = file.sink();
  StreamRules rules;
  rules.repair_frame_step = 10;
  rules.repair_window_steps = 2;
  rules.missing_duration = 10;
  sink.set_rules(0, rules);
  for (const Case& c : windowed) {
    PacketPtr packet = packet_of(4, c.pts, c.dts);
    ASSERT_TRUE(sink.prepare(0, packet.get(), kMs).ok());
    EXPECT_EQ(packet->dts, c.want_dts) << c.dts;
    EXPECT_EQ(packet->pts, c.want_pts) << c.pts;
    EXPECT_EQ(packet->duration, 10) << "a missing duration is one step";
    EXPECT_EQ(packet->stream_index, 0);
  }
  // The other stream has no rule: its stamps are only moved into its clock.
  PacketPtr untouched = packet_of(4, 5, 7, 1);
  ASSERT_TRUE(sink.prepare(1, untouched.get(), kMs).ok());
  EXPECT_EQ(untouched->pts, 450);
  EXPECT_EQ(untouched->dts, 630);
  EXPECT_EQ(untouched->duration, 90);
  EXPECT_EQ(untouched->stream_index, 1);
}

TEST(OutputSink, EmptyPacketsByRule) {
  struct Case {
    EmptyPackets rule;
    bool new_extradata;
    bool taken;
  };
  const Case cases[] = {
      {EmptyPackets::Written, false, true},      {EmptyPackets::Refused, false, false},
      {EmptyPackets::Refused, true, false},      {EmptyPackets::HeaderUpdates, false, false},
      {EmptyPackets::HeaderUpdates, true, true},
  };
  for (const Case& c : cases) {
    PacketFile file;
    OutputSink& sink = file.sink();
    StreamRules rules;
    rules.empty = c.rule;
    sink.set_rules(0, rules);
    PacketPtr packet = packet_of(0, 3, 3);
    if (c.new_extradata) {
      ASSERT_NE(av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, 4), nullptr);
    }
    const WriteStatus prepared = sink.prepare(0, packet.get(), kMs);
    EXPECT_EQ(prepared.ok(), c.taken) << static_cast<int>(c.rule) << " " << c.new_extradata;
    if (!prepared.ok()) {
      EXPECT_EQ(prepared.error().code, AVERROR_INVALIDDATA);
      EXPECT_EQ(prepared.error().pts, 3) << "the failure names the stamps as handed over";
    }
    // A packet of data always passes.
    PacketPtr full = packet_of(4, 4, 4);
    EXPECT_TRUE(sink.prepare(0, full.get(), kMs).ok());
  }
}

TEST(OutputSink, CountsTheBytesOfEachStream) {
  PacketFile file;
  OutputSink& sink = file.sink();
  sink.set_rules(1, refusing_empty_packets());
  for (int i = 0; i < 5; ++i) {
    PacketPtr a = packet_of(100 + i, i * 10, i * 10);
    ASSERT_TRUE(sink.write(0, a.get(), kMs).ok());
    PacketPtr b = packet_of(7, i * 900, i * 900);
    ASSERT_TRUE(sink.write(1, b.get(), kTicks).ok());
  }
  PacketPtr refused = packet_of(0, 9000, 9000);
  EXPECT_FALSE(sink.write(1, refused.get(), kTicks).ok());
  EXPECT_EQ(sink.bytes_written(0), 510u);
  EXPECT_EQ(sink.bytes_written(1), 35u) << "a refused packet is not counted";
  EXPECT_EQ(sink.bytes_written(7), 0u) << "no such stream";
  EXPECT_EQ(sink.packets_written(0), 5u);
  EXPECT_EQ(sink.packets_written(1), 5u) << "a refused packet is not counted";
  EXPECT_EQ(sink.packets_written(7), 0u) << "no such stream";
  const auto lines = file.close_and_read();
  EXPECT_EQ(lines.size(), 10u);
  EXPECT_EQ(dts_of_stream(lines, 1), (std::vector<std::int64_t>{0, 900, 1800, 2700, 3600}));
}

// The muxer's refusal reaches the writer as its own text, with the stamps it saw; a
// packet for a stream the output does not have fails the same way.
TEST(OutputSink, ARefusalBecomesTheWritersText) {
  PacketFile file;
  OutputSink& sink = file.sink();
  PacketPtr first = packet_of(4, 20, 20);
  ASSERT_TRUE(sink.write(0, first.get(), kMs).ok());
  PacketPtr behind = packet_of(4, 10, 10);  // no repair rule: a falling dts goes to the muxer as it is
  const WriteStatus refused = sink.write(0, behind.get(), kMs);
  ASSERT_FALSE(refused.ok());
  EXPECT_LT(refused.error().code, 0);
  EXPECT_EQ(refused.error().dts, 10);
  EXPECT_EQ(refused.error().size, 4);
  PacketPtr nowhere = packet_of(4, 30, 30);
  EXPECT_EQ(sink.write(2, nowhere.get(), kMs).error().code, AVERROR(EINVAL));

  // Handed over, the packet fails with the text the writer gave it, once written.
  PacketPtr late = packet_of(4, 5, 5);
  ASSERT_TRUE(sink.prepare(0, late.get(), kMs).ok());
  ASSERT_TRUE(sink.hand_over(late.get(),
                             [](const WriteFailure& f) -> Status {
                               return err("写入音频数据包失败: " + av_error_text(f.code) + " at " +
                                          std::to_string(f.dts));
                             })
                  .ok());
  PacketPtr dropped = packet_of(4, 50, 50);
  ASSERT_TRUE(sink.prepare(0, dropped.get(), kMs).ok());
  ASSERT_TRUE(sink.hand_over(dropped.get(), [](const WriteFailure&) -> Status { return err(std::string("no")); }).ok());
  const Status written = sink.write_handed_over();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "写入音频数据包失败: " + av_error_text(refused.error().code) + " at 5");
  EXPECT_TRUE(sink.write_handed_over().ok()) << "the packets after the refused one are dropped";
}

// Packets of one stream made on another thread reach the file in the order they were
// handed over, each once, beside the packets the writing thread writes itself.
TEST(OutputSink, PacketsHandedOverFromAnotherThread) {
  constexpr int kPackets = 400;
  PacketFile file;
  OutputSink& sink = file.sink();
  StreamRules rules;
  rules.repair_frame_step = 90;
  sink.set_rules(1, rules);
  std::thread maker([&] {
    for (int i = 0; i < kPackets; ++i) {
      // Every tenth packet repeats the dts before it: the rule repairs it on this thread.
      const std::int64_t ms = i % 10 == 9 ? i - 1 : i;
      PacketPtr packet = packet_of(3, ms, ms);
      ASSERT_TRUE(sink.prepare(1, packet.get(), kMs).ok());
      ASSERT_TRUE(
          sink.hand_over(packet.get(), [](const WriteFailure&) -> Status { return err(std::string("x")); }).ok());
    }
  });
  for (int i = 0; i < kPackets; ++i) {
    PacketPtr packet = packet_of(5, i, i);
    ASSERT_TRUE(sink.write(0, packet.get(), kMs).ok());
    ASSERT_TRUE(sink.write_handed_over().ok());
  }
  maker.join();
  ASSERT_TRUE(sink.write_handed_over().ok());
  EXPECT_EQ(sink.bytes_written(1), 3u * kPackets);
  EXPECT_EQ(sink.bytes_written(0), 5u * kPackets);
  const auto lines = file.close_and_read();
  const std::vector<std::int64_t> handed = dts_of_stream(lines, 1);
  ASSERT_EQ(handed.size(), static_cast<std::size_t>(kPackets));
  for (int i = 0; i < kPackets; ++i) EXPECT_EQ(handed[static_cast<std::size_t>(i)], i * 90) << i;
  EXPECT_EQ(dts_of_stream(lines, 0).size(), static_cast<std::size_t>(kPackets));
}

// A WAVE output of `streams` mono PCM streams at 8000 Hz whose clock is asked at 1/1000,
// writing to `path`.
OutputFormatPtr wave_output(const std::string& path, int streams) {
  AVFormatContext* raw = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "wav", path.c_str()), 0);
  OutputFormatPtr output(raw);
  for (int i = 0; i < streams; ++i) {
    AVStream* stream = avformat_new_stream(raw, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = 8000;
    av_channel_layout_default(&stream->codecpar->ch_layout, 1);
    stream->time_base = kMs;
  }
  EXPECT_GE(avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  return output;
}

std::string written_bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header with the muxer's options, the clock the muxer chose, and a finish that
// leaves the whole file on disk and closed before the context is freed.
TEST(OutputSink, StartsAndFinishesTheFile) {
  nolu::testing::TempDir dir;
  const std::filesystem::path path = dir / "sound.wav";
  OutputFormatPtr output = wave_output(path.string(), 1);
  OutputSink sink(output.get());
  PacketPtr early = packet_of(4, 1, 1);
  EXPECT_EQ(sink.write(0, early.get(), kMs).error().code, AVERROR(EINVAL)) << "no stream before the header";

  Dictionary options;
  options.set("rf64", "always");
  options.set("not_a_wave_option", "1");
  ASSERT_TRUE(sink.start(options.address()).ok());
  EXPECT_EQ(av_dict_count(options.get()), 1) << "the option the muxer did not take stays";
  EXPECT_NE(av_dict_get(options.get(), "not_a_wave_option", nullptr, 0), nullptr);
  EXPECT_EQ(sink.start().error(), AVERROR(EINVAL)) << "one header";

  // The muxer counts PCM in samples: 1 ms is 8 of them.
  PacketPtr packet = packet_of(16, 1, 1, 1);
  ASSERT_TRUE(sink.write(0, packet.get(), kMs).ok());
  EXPECT_EQ(output->streams[0]->time_base.den, 8000);
  PacketPtr second = packet_of(16, 2, 2, 1);
  ASSERT_TRUE(sink.prepare(0, second.get(), kMs).ok());
  EXPECT_EQ(second->pts, 16);
  EXPECT_EQ(second->duration, 8);
  ASSERT_TRUE(sink.write_prepared(second.get()).ok());
  EXPECT_EQ(sink.packets_written(0), 2u);
  EXPECT_EQ(sink.bytes_written(0), 32u);

  ASSERT_TRUE(sink.finish().ok());
  EXPECT_EQ(output->pb, nullptr) << "the sink closed the file";
  const std::string written = written_bytes_of(path);
  EXPECT_EQ(written.substr(0, 4), "RF64") << "the header took the option";
  EXPECT_EQ(written.size() % 2, 0u);
  EXPECT_GE(written.size(), 32u + 44u) << "the samples and the header are on disk";
  PacketPtr late = packet_of(4, 3, 3);
  EXPECT_EQ(sink.write(0, late.get(), kMs).error().code, AVERROR(EINVAL)) << "nothing after the trailer";
  EXPECT_EQ(sink.finish().error(), AVERROR(EINVAL)) << "one trailer";
}

// Each refusal comes back with FFmpeg's code, for the job's own text.
TEST(OutputSink, RefusedHeaderAndTrailerGiveFfmpegsCode) {
  struct Case {
    const char* name;
    int streams;        // an output without one has no header to write
    bool to_full_disk;  // the buffered bytes fail when the trailer writes them out
    int start_code;     // 0: started
    int finish_code;    // 0: finished
  };
  const Case cases[] = {
      {"no stream", 0, false, AVERROR(EINVAL), AVERROR(EINVAL)},
      {"two streams in WAVE", 2, false, AVERROR(EINVAL), AVERROR(EINVAL)},
      {"full disk", 1, true, 0, AVERROR(ENOSPC)},
  };
  for (const Case& c : cases) {
    nolu::testing::TempDir dir;
    const std::string path = c.to_full_disk ? "/dev/full" : (dir / "sound.wav").string();
    OutputFormatPtr output = wave_output(path, c.streams);
    OutputSink sink(output.get());
    const MuxStatus started = sink.start();
    EXPECT_EQ(started.ok() ? 0 : started.error(), c.start_code) << c.name;
    if (started.ok()) {
      PacketPtr packet = packet_of(16, 0, 0, 1);
      EXPECT_TRUE(sink.write(0, packet.get(), kMs).ok()) << c.name;
    }
    const MuxStatus finished = sink.finish();
    EXPECT_EQ(finished.ok() ? 0 : finished.error(), c.finish_code) << c.name;
    if (started.ok()) {
      EXPECT_EQ(output->pb, nullptr) << c.name << ": closed after a refused trailer too";
    }
  }
}

}  // namespace
}  // namespace nolu::media
