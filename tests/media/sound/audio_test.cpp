/*
 * Exercises audio processing from decoded samples up to the point where an encoder would take
 * them: sample conversion and buffering, filter graphs, resampling, duration probing, and the
 * choice of encoder, format, layout and bit rate. The small helpers at the top build frames and
 * FIFOs whose contents the tests write and read back by hand. Later tests open generated media
 * files, and the setup tests join an input, an output context and a processor through one helper.
 * Tests share no mutable state, so they can run in any order. Expected values are spelled out as
 * literals or recomputed independently in the test, so a change in rounding, clamping or error
 * wording shows up as a failure.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavfilter/buffersink.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "media/sound/audio_duration.h"
#include "media/encode/audio_encoder.h"
#include "media/sound/audio_filter_graph.h"
#include "media/sound/audio_resampler.h"
#include "media/encode/encoder_fifo.h"
#include "media/encode/encoder_lookup.h"
#include "media/files/media_io.h"
#include "media/sound/sample_fifo.h"
#include "support/test_env.h"

namespace nolu::media {
// Declared outside the unnamed namespace below on purpose: inside it the function would get
// internal linkage and could not refer to a definition in another source file.
std::filesystem::path matroska_fixture();

namespace {

// Format, sample count and channel layout have to be set before av_frame_get_buffer, which works
// out the plane sizes from them. The samples themselves are not filled in, so a test that checks
// values must write them first. The check is EXPECT and not ASSERT because ASSERT can only be used
// in functions returning void.
FramePtr audio_frame(AVSampleFormat format, int channels, int samples, int rate = 44100) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->nb_samples = samples;
  frame->sample_rate = rate;
  av_channel_layout_default(&frame->ch_layout, channels);
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  return frame;
}

// The layout is a function-local static, so the returned reference stays valid for the whole run
// and can be kept in case tables or passed by address.
const AVChannelLayout& stereo() {
  static const ChannelLayout layout = ChannelLayout::default_for(2);
  return layout.get();
}

// A failed creation is reported with its error text through EXPECT, since a function that returns
// a value cannot use ASSERT. The FIFO is then moved out of the result.
SampleFifo made_fifo(AVSampleFormat format, const AVChannelLayout& layout, std::uint32_t rate) {
  auto fifo = SampleFifo::create(format, layout, rate);
  EXPECT_TRUE(fifo.ok()) << fifo.error();
  return std::move(fifo).value();
}

TEST(SampleFifo, PushPopAndExactCounts) {
  SampleFifo fifo = made_fifo(AV_SAMPLE_FMT_S16, stereo(), 44100);
  // Capacity and held_samples count single values over all channels, here five seconds: 44100 × 2
  // × 5 = 441000. pop_to_frame takes a count per channel instead, so popping 1024 removes the 2048
  // values that one stereo frame of 1024 added.
  EXPECT_EQ(fifo.capacity(), 44100u * 2 * 5);
  FramePtr in = audio_frame(AV_SAMPLE_FMT_FLTP, 2, 1024);
  fifo.push_frame(in.get());
  EXPECT_EQ(fifo.held_samples(), 2048u);
  FramePtr out = audio_frame(AV_SAMPLE_FMT_S16, 2, 1024);
  EXPECT_TRUE(fifo.pop_to_frame(out.get(), 1024));
  EXPECT_EQ(fifo.held_samples(), 0u);
  // With nothing held, a pop must say so by returning false rather than hand out a partly filled
  // frame.
  EXPECT_FALSE(fifo.pop_to_frame(out.get(), 1024));
}

TEST(SampleFifo, ConvertsAndInterleaves) {
  SampleFifo fifo = made_fifo(AV_SAMPLE_FMT_S16, stereo(), 8000);
  FramePtr s16 = audio_frame(AV_SAMPLE_FMT_S16, 2, 1);
  auto* in = reinterpret_cast<std::int16_t*>(s16->data[0]);
  in[0] = 32767;
  in[1] = -32768;
  fifo.push_frame(s16.get());
  FramePtr back = audio_frame(AV_SAMPLE_FMT_S16, 2, 1);
  ASSERT_TRUE(fifo.pop_to_frame(back.get(), 1));
  auto* out = reinterpret_cast<std::int16_t*>(back->data[0]);
  EXPECT_EQ(out[0], 32767);
  // The lowest 16-bit value does not survive the trip: on the way out samples are clamped to -1
  // and scaled by 32767, so -32768 comes back as -32767. The positive extreme returns unchanged.
  EXPECT_EQ(out[1], -32767);

  FramePtr planar = audio_frame(AV_SAMPLE_FMT_FLTP, 2, 2);
  auto* left = reinterpret_cast<float*>(planar->data[0]);
  auto* right = reinterpret_cast<float*>(planar->data[1]);
  left[0] = 0.1f, left[1] = 0.2f, right[0] = -0.1f, right[1] = -0.2f;
  fifo.push_frame(planar.get());
  // The FIFO was made for 16-bit output, yet these floats come back bit for bit. Samples are
  // therefore held as float and converted only when they are popped into a frame. The two planes
  // come out interleaved, left before right.
  EXPECT_EQ(fifo.take_all_samples(), (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f}));

  FramePtr s32 = audio_frame(AV_SAMPLE_FMT_S32, 1, 3);
  const float values[] = {1.0f, -1.0f, 0.5f};
  write_samples_to_frame(s32.get(), values, 3, 1);
  auto* i32 = reinterpret_cast<std::int32_t*>(s32->data[0]);
  // Scaling by 2^31 turns 1.0 into 2147483648, one more than a 32-bit integer can hold, so it is
  // held at the maximum. -1.0 lands exactly on the minimum, written as -2147483647 - 1 because the
  // literal 2147483648 does not fit in an int. 0.5 gives 2^30.
  EXPECT_EQ(i32[0], 2147483647);
  EXPECT_EQ(i32[1], -2147483647 - 1);
  EXPECT_EQ(i32[2], 1073741824);
  FramePtr flt = audio_frame(AV_SAMPLE_FMT_FLT, 1, 1);
  const float loud[] = {1.5f};
  write_samples_to_frame(flt.get(), loud, 1, 1);
  // Float targets are not clamped: 1.5 passes through, so samples louder than full scale keep
  // their value until something converts them to integers.
  EXPECT_EQ(reinterpret_cast<float*>(flt->data[0])[0], 1.5f);
}

// Planar frames: read interleaves channel by channel, and a write given fewer values than
// n × channels fills each plane only as far as its own values reach.
TEST(SampleFifo, PlanarFramesInterleaveAndShortWritesStopPerChannel) {
  FramePtr s32p = audio_frame(AV_SAMPLE_FMT_S32P, 2, 2);
  auto* left = reinterpret_cast<std::int32_t*>(s32p->data[0]);
  auto* right = reinterpret_cast<std::int32_t*>(s32p->data[1]);
  // Read as x / 2^31, these are 0.5 and -0.5 on the left, 0.25 and 0 on the right, which makes the
  // interleaved order easy to see in the expected vector.
  left[0] = 1 << 30, left[1] = -(1 << 30), right[0] = 1 << 29, right[1] = 0;
  std::vector<float> read;
  read_samples_from_frame(s32p.get(), 2, read);
  EXPECT_EQ(read, (std::vector<float>{0.5f, 0.25f, -0.5f, 0.0f}));

  FramePtr s16p = audio_frame(AV_SAMPLE_FMT_S16P, 2, 4);
  // Every sample starts as 7, a value no conversion below produces, so a place the short write did
  // not reach can be told apart from a written zero.
  for (int c = 0; c < 2; ++c) std::fill_n(reinterpret_cast<std::int16_t*>(s16p->data[c]), 4, std::int16_t{7});
  const float five[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f};  // L R L R L
  // Five values are given where 4 × 2 = 8 would fill the frame. The left plane gets values 0, 2
  // and 4, the right one 1 and 3, and the remaining places keep their 7. 0.5 × 32767 = 16383.5 is
  // cut towards zero, hence 16383 and -16383.
  write_samples_to_frame(s16p.get(), five, 4, 2);
  const auto* l16 = reinterpret_cast<const std::int16_t*>(s16p->data[0]);
  const auto* r16 = reinterpret_cast<const std::int16_t*>(s16p->data[1]);
  EXPECT_EQ(std::vector<std::int16_t>(l16, l16 + 4), (std::vector<std::int16_t>{32767, 16383, 0, 7}));
  EXPECT_EQ(std::vector<std::int16_t>(r16, r16 + 4), (std::vector<std::int16_t>{-32767, -16383, 7, 7}));
}

// Mono and stereo planes take a path of their own; each format and channel count must
// convert every value as the sample-by-sample path does (three channels take that one).
TEST(SampleFifo, PlanarConversionsAgreeForEveryChannelCount) {
  // The list gathers inputs where a fast path could differ from a plain loop: NaN, infinities,
  // values beyond full scale, both zeros, a tiny value, and 1 - 2^-24, the largest float below 1.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {nan,  inf,   -inf, 2.0f,  -2.0f,  1.0f, -1.0f, 1.0f - 0x1p-24f,
                                     0.5f, -0.5f, 0.0f, -0.0f, 1e-30f, 0.3f, -0.7f};
  // NaN is handled first because clamp lets it through and converting NaN to an integer is
  // undefined. The cast cuts towards zero instead of rounding, so 1 - 2^-24 gives 32766 and only a
  // full 1.0 reaches 32767.
  const auto expected_s16 = [](float x) -> std::int16_t {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  };
  // The scaling is done in double, as a float cannot represent 2147483647. After the clamp only
  // 1.0 reaches 2^31 and is held at the maximum; 1 - 2^-24 becomes 2147483648 - 128 = 2147483520.
  const auto expected_s32 = [](float x) -> std::int32_t {
    if (std::isnan(x)) return 0;
    const double v = static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 2147483648.0;
    return v >= 2147483648.0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(v);
  };
  const int samples = static_cast<int>(values.size());
  for (int channels : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    std::vector<float> interleaved;
    // Each channel starts one place further into the list, so at every sample the channels hold
    // different values. Swapped planes or a wrong stride would then give mismatches that equal
    // channels would hide.
    for (int i = 0; i < samples; ++i)
      for (int c = 0; c < channels; ++c) interleaved.push_back(values[static_cast<std::size_t>((i + c) % samples)]);
    const auto value_at = [&](int c, int i) { return interleaved[static_cast<std::size_t>(i * channels + c)]; };

    FramePtr s16p = audio_frame(AV_SAMPLE_FMT_S16P, channels, samples);
    FramePtr s32p = audio_frame(AV_SAMPLE_FMT_S32P, channels, samples);
    FramePtr fltp = audio_frame(AV_SAMPLE_FMT_FLTP, channels, samples);
    for (AVFrame* frame : {s16p.get(), s32p.get(), fltp.get()})
      write_samples_to_frame(frame, interleaved, samples, channels);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < samples; ++i) {
        const float x = value_at(c, i);
        SCOPED_TRACE(::testing::Message() << "channel " << c << ", value " << x);
        EXPECT_EQ(reinterpret_cast<const std::int16_t*>(s16p->data[c])[i], expected_s16(x));
        EXPECT_EQ(reinterpret_cast<const std::int32_t*>(s32p->data[c])[i], expected_s32(x));
        const float stored = reinterpret_cast<const float*>(fltp->data[c])[i];
        // NaN compares unequal to itself, so it needs isnan on both sides. The other values,
        // infinities and 2.0 included, must reach float planes unclamped.
        EXPECT_TRUE(std::isnan(x) ? std::isnan(stored) : stored == x);
      }

    // Reading back: 32-bit samples become x * 2^-31 rounded once, extremes included.
    const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max(),
                                     0,
                                     1,
                                     -1,
                                     123456789,
                                     -987654321};
    FramePtr wide = audio_frame(AV_SAMPLE_FMT_S32P, channels, 7);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 7; ++i) reinterpret_cast<std::int32_t*>(wide->data[c])[i] = extremes[(i + c) % 7];
    std::vector<float> read;
    read_samples_from_frame(wide.get(), channels, read);
    // ASSERT and not EXPECT: the loop below indexes up to 7 × channels, and a shorter vector would
    // be read past its end.
    ASSERT_EQ(read.size(), static_cast<std::size_t>(7 * channels));
    // The expected value is formed in double, where the product is exact, and rounded to float
    // once. The largest integer gives 1 - 2^-31, which is closer to 1.0f than to the next float
    // below it, so it reads as exactly 1.0f.
    for (int i = 0; i < 7; ++i)
      for (int c = 0; c < channels; ++c)
        EXPECT_EQ(read[static_cast<std::size_t>(i * channels + c)],
                  static_cast<float>(static_cast<double>(extremes[(i + c) % 7]) * 0x1p-31));
  }
}

TEST(SampleFifo, KeepsTheFirstFiveSecondsWhenOverfilled) {
  SampleFifo fifo = made_fifo(AV_SAMPLE_FMT_FLT, stereo(), 1000);
  FramePtr second = audio_frame(AV_SAMPLE_FMT_FLT, 2, 1000, 1000);
  // The FIFO holds 1000 × 2 × 5 = 10000 values and each push brings 2000, so pushes 0 to 4 fill it
  // and 5 and 6 are dropped: the oldest audio wins, not the newest. Refilling the same frame
  // between pushes works because the FIFO has copied its samples out.
  for (int i = 0; i < 7; ++i) {
    auto* data = reinterpret_cast<float*>(second->data[0]);
    std::fill(data, data + 2000, static_cast<float>(i));
    fifo.push_frame(second.get());
  }
  auto all = fifo.take_all_samples();
  ASSERT_EQ(all.size(), 10000u);
  EXPECT_EQ(all.front(), 0.0f);
  EXPECT_EQ(all.back(), 4.0f);
  // A frame with fewer channels than the FIFO adds nothing.
  FramePtr mono = audio_frame(AV_SAMPLE_FMT_FLT, 1, 10, 1000);
  fifo.push_frame(mono.get());
  // take_all_samples emptied the FIFO just before, so zero here shows both that taking drains it
  // and that the mono frame was left out.
  EXPECT_EQ(fifo.held_samples(), 0u);
}

// An empty ring has no positions to wrap around: such a FIFO is refused when it is made.
TEST(SampleFifo, RefusesAZeroRateOrChannelCount) {
  // A zeroed layout has no channels, which is the 0 that appears in the messages below.
  const AVChannelLayout no_channels{};
  struct Case {
    const AVChannelLayout* layout;
    std::uint32_t rate;
    const char* text;
  } cases[] = {
      {&stereo(), 0, "Sample FIFO needs a non-zero sample rate and channel count (rate 0, channels 2)"},
      {&no_channels, 44100, "Sample FIFO needs a non-zero sample rate and channel count (rate 44100, channels 0)"},
      {&no_channels, 0, "Sample FIFO needs a non-zero sample rate and channel count (rate 0, channels 0)"},
  };
  for (const auto& c : cases) {
    auto fifo = SampleFifo::create(AV_SAMPLE_FMT_S16, *c.layout, c.rate);
    ASSERT_FALSE(fifo.ok()) << c.text;
    EXPECT_EQ(fifo.error(), c.text);
  }
}

TEST(AudioFilterGraph, SourceArguments) {
  // A time base of 1/rate lets timestamps count samples per channel, which the chain test below
  // relies on when it advances pts by the frame length. The layout is passed as a hex channel
  // mask: 0x3 is front left and right, and 0x60f adds centre, LFE and the two side channels.
  EXPECT_EQ(audio_filter_source_args(44100, AV_SAMPLE_FMT_FLTP, stereo()),
            "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=0x3");
  ChannelLayout surround;
  av_channel_layout_from_mask(surround.ptr(), AV_CH_LAYOUT_5POINT1);
  EXPECT_EQ(audio_filter_source_args(48000, AV_SAMPLE_FMT_S16, surround.get()),
            "time_base=1/48000:sample_rate=48000:sample_fmt=s16:channel_layout=0x60f");
}

TEST(AudioFilterGraph, BadChainsAndMissingGraph) {
  auto bad = build_audio_filter_graph(44100, AV_SAMPLE_FMT_S16, stereo(), 1024, "nosuchfilter");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix. What follows it may depend on the FFmpeg build, so
  // only the fixed part is compared.
  EXPECT_EQ(bad.error().rfind("parse audio filter failed: ", 0), 0u);
  // A null graph is answered with an error result, even with a null frame beside it, so callers
  // get a message instead of a crash.
  EXPECT_EQ(add_frame_to_audio_filter(nullptr, nullptr).error(), "Audio filter graph not initialized");
  EXPECT_EQ(flush_audio_filter(nullptr).error(), "Audio filter graph not initialized");
  EXPECT_EQ(audio_filter_sink(nullptr).error(), "Audio filter sink not found");
}

// A denoise-like chain must yield encoder frames of exactly 1024 samples in the
// encoder's format, whatever the size of the frames fed in.
TEST(AudioFilterGraph, DenoiseChainYieldsExactFrameSizes) {
  auto graph = build_audio_filter_graph(44100, AV_SAMPLE_FMT_S16, stereo(), 1024, "highpass,lowpass,afftdn");
  ASSERT_TRUE(graph.ok()) << graph.error();
  auto sink = audio_filter_sink(graph->get());
  ASSERT_TRUE(sink.ok());
  FramePtr out = make_frame();
  int full_frames = 0;
  std::vector<int> sizes;
  // Takes everything the sink can give at this moment. Any negative code ends the loop, be it a
  // request for more input or the end of the stream. The same frame is reused, so it must be
  // unreferenced before the next call fills it.
  auto pull = [&] {
    while (av_buffersink_get_frame(*sink, out.get()) >= 0) {
      EXPECT_EQ(out->format, AV_SAMPLE_FMT_S16);
      EXPECT_EQ(out->sample_rate, 44100);
      sizes.push_back(out->nb_samples);
      av_frame_unref(out.get());
    }
  };
  std::int64_t pts = 0;
  for (int i = 0; i < 40; ++i) {
    // Input sizes cycle through 500, 800 and 1100, none of them the wanted 1024. The 40 frames add
    // up to 31700 samples, just under 31 full output frames, so expecting more than 20 leaves room
    // for samples the filters hold back until the flush.
    const int n = 500 + (i % 3) * 300;
    FramePtr in = audio_frame(AV_SAMPLE_FMT_S16, 2, n);
    auto* data = reinterpret_cast<std::int16_t*>(in->data[0]);
    for (int k = 0; k < 2 * n; ++k) data[k] = static_cast<std::int16_t>((k * 37) % 2000 - 1000);
    in->pts = pts;
    pts += n;
    ASSERT_TRUE(add_frame_to_audio_filter(graph->get(), in.get()).ok());
    pull();
  }
  // This check has to run before the flush, while a short frame is not yet allowed. Afterwards the
  // remainder comes out, so the second loop exempts the last frame, which may be shorter than
  // 1024.
  for (int s : sizes) EXPECT_EQ(s, 1024);
  full_frames = static_cast<int>(sizes.size());
  EXPECT_GT(full_frames, 20);
  ASSERT_TRUE(flush_audio_filter(graph->get()).ok());
  pull();
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1024);
  EXPECT_LE(sizes.back(), 1024);
}

TEST(AudioDuration, MetadataAndTailSelection) {
  // The first argument is in seconds, the second in microseconds as FFmpeg counts container time.
  // When both are known the shorter wins: 100 against 120 gives 100 whichever side is longer. Zero
  // and AV_NOPTS_VALUE count as unknown, and with nothing known the answer is 0.
  EXPECT_DOUBLE_EQ(metadata_audio_duration(100.0, 100300000), 100.0);
  EXPECT_DOUBLE_EQ(metadata_audio_duration(100.0, 120000000), 100.0);
  EXPECT_DOUBLE_EQ(metadata_audio_duration(120.0, 100000000), 100.0);
  EXPECT_DOUBLE_EQ(metadata_audio_duration(std::nullopt, 0), 0.0);
  EXPECT_DOUBLE_EQ(metadata_audio_duration(std::nullopt, AV_NOPTS_VALUE), 0.0);
  // Pairs of measured tail and expected result against 100 seconds of metadata. A tail clearly
  // below is taken as it is (98.7), 99.3 is raised to 99.5, and 99.8 is kept. A tail beyond the
  // metadata, a zero or a missing one falls back to 100.
  const std::pair<std::optional<double>, double> tails[] = {{98.7, 98.7},   {99.3, 99.5}, {99.8, 99.8},
                                                            {101.0, 100.0}, {0.0, 100.0}, {std::nullopt, 100.0}};
  for (const auto& [tail, expected] : tails) EXPECT_DOUBLE_EQ(select_audio_duration(100.0, tail), expected);
  // With no usable metadata the tail alone decides. The two number formats differ just for whole
  // values: one drops the fraction, the other keeps a ".0".
  EXPECT_DOUBLE_EQ(select_audio_duration(0.0, 95.2), 95.2);
  EXPECT_EQ(shortest_number(12.0), "12");
  EXPECT_EQ(shortest_number(12.5), "12.5");
  EXPECT_EQ(debug_number(12.0), "12.0");
  EXPECT_EQ(debug_number(0.0), "0.0");
}

TEST(AudioDuration, ProbesFiles) {
  auto wav = probe_audio_duration(testing::sine_wav(44100, 2, 1.0).string());
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_NEAR(*wav, 1.0, 0.05);
  auto mkv = probe_audio_duration(matroska_fixture().string());
  ASSERT_TRUE(mkv.ok()) << mkv.error();
  EXPECT_NEAR(*mkv, 1.0, 0.1);
  auto missing = probe_audio_duration("/nonexistent/a.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("无法打开输入文件: ", 0), 0u);
}

// What a fresh open of the file reads: every packet's stream, times, size and bytes, and
// each stream's bit rate as the streams' parameters give it.
std::string packets_and_parameters(AVFormatContext* input) {
  std::string seen;
  // The bit rates are noted before the first packet is read, because reading can itself change
  // them. Taken after the loop, both inputs would show the averaged rate and a missing restore
  // would go unnoticed.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    seen += "stream " + std::to_string(i) + " bit_rate " + std::to_string(input->streams[i]->codecpar->bit_rate) + "\n";
  PacketPtr packet = make_packet();
  // Payloads are reduced to a hash to keep failure output short. std::hash is only stable within
  // one run, which is enough since both strings are built in the same process.
  while (av_read_frame(input, packet.get()) >= 0) {
    seen += std::to_string(packet->stream_index) + " " + std::to_string(packet->pts) + " " +
            std::to_string(packet->dts) + " " + std::to_string(packet->duration) + " " + std::to_string(packet->size) +
            " " +
            std::to_string(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(packet->data),
                                                                          static_cast<std::size_t>(packet->size)))) +
            "\n";
    av_packet_unref(packet.get());
  }
  return seen;
}

// The duration read from an input a job opened leaves the input as a fresh open does: the
// same packets from the first (an MP4's AAC priming packet lies before the container's
// start), and the streams' parameters as opened (the ADTS parser averages the bit rate
// over every frame it reads, and a stream copy writes that rate into the output).
TEST(AudioDuration, ReadingItFromAnOpenedInputLeavesTheInputAsOpened) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"rewind.m4a", {"-f", "lavfi", "-i", "sine=d=1.3", "-c:a", "aac"}},
      {"rewind.aac", {"-f", "lavfi", "-i", "sine=d=1.3", "-c:a", "aac", "-f", "adts"}},
      {"rewind.mp3", {"-f", "lavfi", "-i", "sine=d=1.3", "-c:a", "libmp3lame"}},
      {"rewind.wav", {"-f", "lavfi", "-i", "sine=d=1.3"}},
      {"rewind.mkv",
       {"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-bf", "2"}},
  };
  for (const auto& [name, args] : files) {
    SCOPED_TRACE(name);
    const std::string path = testing::media_fixture(name, args).string();
    // Two separate opens of one file: one stays untouched as the baseline, the other has its
    // duration read and is rewound. Both are then read to the end and compared as text, so a
    // skipped or repeated packet shows as a difference.
    auto fresh = open_media_input(path);
    auto read = open_media_input(path);
    ASSERT_TRUE(fresh.ok() && read.ok());
    const InputDuration duration = read_audio_duration_and_rewind(read->get(), path);
    ASSERT_TRUE(duration.rewound.ok()) << duration.rewound.error();
    EXPECT_DOUBLE_EQ(duration.seconds, probe_audio_duration(path).value());
    EXPECT_EQ(packets_and_parameters(read->get()), packets_and_parameters(fresh->get()));
  }
}

TEST(AudioResampler, UnspecifiedLayoutsAndMissingRates) {
  FramePtr frame = audio_frame(AV_SAMPLE_FMT_S16, 2, 16);
  // The layout is cleared only after the frame has its buffers, as allocating needs a valid one.
  // Clearing also resets the channel count, so it is set again; what remains is a frame that knows
  // it has two channels but not which.
  av_channel_layout_uninit(&frame->ch_layout);
  frame->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  frame->ch_layout.nb_channels = 2;
  frame->sample_rate = 0;
  auto resampler = create_audio_resampler(frame.get(), 22050, AV_SAMPLE_FMT_FLTP, stereo(), 48000);
  ASSERT_TRUE(resampler.ok()) << resampler.error();
  // A frame without a rate takes the fallback argument, and two unspecified channels are read as
  // plain stereo. With the fallback at 0 as well there is no rate to work from, and creation
  // fails.
  EXPECT_EQ(resampler->input.sample_rate, 22050);
  EXPECT_EQ(av_channel_layout_compare(&resampler->input.layout.get(), &stereo()), 0);
  auto bad = create_audio_resampler(frame.get(), 0, AV_SAMPLE_FMT_FLTP, stereo(), 48000);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Operation failed: ", 0), 0u);
}

TEST(AudioEncoderChoice, FamiliesFormatsAndBitRates) {
  // Lookup ignores case and accepts either a family name or one of its encoders. The order is one
  // of preference: asking for libfdk_aac still lists aac first. A codec without such a family
  // gives an empty list.
  EXPECT_EQ(audio_encoder_candidates("MP3"),
            (std::vector<std::string_view>{"libmp3lame", "libshine", "mp3_mf", "mp3"}));
  EXPECT_EQ(audio_encoder_candidates("libfdk_aac"), (std::vector<std::string_view>{"aac", "libfdk_aac", "aac_at"}));
  EXPECT_TRUE(audio_encoder_candidates("flac").empty());
  EXPECT_EQ(default_audio_codec_for_format("MP2"), "mp2");
  EXPECT_EQ(default_audio_codec_for_format("m4r"), "aac");
  EXPECT_EQ(default_audio_codec_for_format(""), "libmp3lame");

  // AAC allows at most 6144 bits per channel in a frame of 1024 samples, 6 bits per sample. At
  // 8000 Hz stereo that is 8000 × 2 × 6 = 96000, so 128 kbps is cut down; at 48000 Hz the limit is
  // far above the request.
  EXPECT_EQ(audio_target_bit_rate(128.0f, 0, "aac", 8000, 2), 96000);
  EXPECT_EQ(audio_target_bit_rate(128.0f, 0, "aac", 48000, 2), 128000);
  // 24 kbps is raised to 64000 for libmp3lame but stays as asked for libshine. The lowest result
  // elsewhere is 1000, as 0.2 kbps shows, and with neither a request nor a carried rate the answer
  // is 128000.
  EXPECT_EQ(audio_target_bit_rate(24.0f, 0, "libmp3lame", 44100, 2), 64000);
  EXPECT_EQ(audio_target_bit_rate(24.0f, 0, "libshine", 44100, 2), 24000);
  EXPECT_EQ(audio_target_bit_rate(0.2f, 0, "flac", 44100, 2), 1000);
  EXPECT_EQ(audio_target_bit_rate(127.5f, 0, "flac", 44100, 2), 127500);
  EXPECT_EQ(audio_target_bit_rate(std::nullopt, 0, "flac", 44100, 2), 128000);
  EXPECT_EQ(audio_target_bit_rate(std::nullopt, 96000, "flac", 44100, 2), 96000);
  // A WAV's own rate is held at what each lossy encoder usually takes at most.
  EXPECT_EQ(audio_target_bit_rate(std::nullopt, 1411200, "libopus", 48000, 2), 256000);
  EXPECT_EQ(audio_target_bit_rate(std::nullopt, 705600, "libvorbis", 44100, 1), 160000);
  // A rate asked for in kbps takes precedence over the carried one, which counts only when nothing
  // was asked.
  EXPECT_EQ(audio_target_bit_rate(96.0f, 1411200, "libopus", 48000, 2), 96000);
  struct CapCase {
    const char* encoder;
    std::optional<float> kbps;
    std::int64_t carried;
    int rate;
    int channels;
    std::int64_t expected;
  };
  // Some caps grow with the channel count and others do not: libopus gets 128000 per channel, so
  // 768000 for six, while aac stays at 320000 for six. Carried rates such as 1411200 are those of
  // 16-bit PCM, 44100 × 2 × 16.
  const CapCase caps[] = {
      {"mp2", std::nullopt, 705600, 44100, 1, 384000},  // the WAV's rate, which mp2 refused
      {"mp2", std::nullopt, 128000, 8000, 1, 128000},
      {"mp2", 200.0f, 0, 44100, 2, 192000},  // the allowed rate at or below
      {"mp2", 10.0f, 0, 44100, 2, 32000},    // nothing below: the lowest
      {"mp2", 384.0f, 0, 22050, 2, 160000},  // half-rate table
      {"wmav2", std::nullopt, 1411200, 44100, 2, 320000},
      {"libmp3lame", 500.0f, 0, 44100, 2, 320000},  // asked above the cap
      {"aac", std::nullopt, 4608000, 96000, 6, 320000},
      {"ac3", std::nullopt, 4608000, 48000, 6, 640000},
      {"libopus", std::nullopt, 4608000, 48000, 6, 768000},
      {"libvorbis", std::nullopt, 1411200, 44100, 2, 320000},
      {"flac", std::nullopt, 4608000, 48000, 6, 4608000},  // lossless keeps it
      {"pcm_s16le", std::nullopt, 1411200, 44100, 2, 1411200},
  };
  for (const auto& c : caps)
    EXPECT_EQ(audio_target_bit_rate(c.kbps, c.carried, c.encoder, c.rate, c.channels), c.expected) << c.encoder;

  // Surrounding blanks are trimmed first, then an empty text or a lone anull counts as no filter.
  // In a longer chain anull is left in place.
  EXPECT_EQ(effective_filter_spec(std::string("  anull ")), std::nullopt);
  EXPECT_EQ(effective_filter_spec(std::string(" \t")), std::nullopt);
  EXPECT_EQ(effective_filter_spec(std::string(" anull,volume=2 ")), "anull,volume=2");
  EXPECT_EQ(effective_filter_spec(std::nullopt), std::nullopt);
}

// An encoder that cannot take the source's layout gets the listed one with the most
// channels not above it: 5.1 into MP3 or MP2 is stereo, not the first listed (mono).
TEST(AudioEncoderChoice, LayoutWithTheMostChannelsThatFit) {
  const ChannelLayout surround = ChannelLayout::default_for(6);
  const ChannelLayout mono = ChannelLayout::default_for(1);
  for (const char* name : {"libmp3lame", "mp2"}) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    ASSERT_NE(encoder, nullptr) << name;
    EXPECT_EQ(choose_channel_layout(encoder, surround.get(), surround.get()).channels(), 2) << name;
    // A layout the encoder lists is kept, so mono is not widened to stereo although stereo has
    // more channels.
    EXPECT_EQ(choose_channel_layout(encoder, mono.get(), mono.get()).channels(), 1) << name;
  }
}

// The first listed format stands in for an unlisted one unless it keeps fewer bits.
TEST(AudioEncoderChoice, SampleFormatKeepsTheWantedBits) {
  struct FormatCase {
    const char* encoder;
    AVSampleFormat wanted;
    AVSampleFormat chosen;
  };
  const FormatCase cases[] = {
      {"wavpack", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P},  // lists U8P first
      {"wavpack", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P},
      {"libmp3lame", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32P},  // first listed, wide enough
      {"aac", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP},
      {"aac", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLTP},     // nothing more precise listed
      {"libopus", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16},  // FLT keeps 24 bits, not 32: none as precise
      {"flac", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32},
      {"pcm_u8", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_U8},  // the only one
  };
  for (const auto& c : cases) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(c.encoder);
    ASSERT_NE(encoder, nullptr) << c.encoder;
    EXPECT_EQ(choose_sample_format(encoder, c.wanted), c.chosen)
        << c.encoder << " wanted " << av_get_sample_fmt_name(c.wanted);
  }
}

TEST(AudioEncoderChoice, ResolvesOrNamesTheMissingEncoder) {
  // The name is matched without regard to case. When no name is given, the codec id passed as
  // second argument picks the encoder.
  auto upper = resolve_audio_encoder(std::string("AAC"), AV_CODEC_ID_NONE);
  ASSERT_TRUE(upper.ok());
  EXPECT_STREQ((*upper)->name, "aac");
  EXPECT_STREQ((*resolve_audio_encoder(std::string("mp2"), AV_CODEC_ID_NONE))->name, "mp2");
  EXPECT_STREQ((*resolve_audio_encoder(std::nullopt, AV_CODEC_ID_FLAC))->name, "flac");
  for (const char* missing : {"ape", "libopencore_amrnb", "nosuchcodec"}) {
    auto r = resolve_audio_encoder(std::string(missing), AV_CODEC_ID_NONE);
    if (r.ok()) continue;  // a build that has it
    EXPECT_EQ(r.error(), std::string("Requested audio encoder is unavailable in current FFmpeg build: ") + missing);
  }
}

struct HoldsCase {
  const char* name;
  const char* muxer;
  AVCodecID codec;
  bool holds;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const HoldsCase& c, std::ostream* os) { *os << c.name; }

class ContainerHoldsCodec : public ::testing::TestWithParam<HoldsCase> {};

TEST_P(ContainerHoldsCodec, Answers) {
  const HoldsCase& c = GetParam();
  const AVOutputFormat* muxer = av_guess_format(c.muxer, nullptr, nullptr);
  ASSERT_NE(muxer, nullptr) << c.muxer;
  EXPECT_EQ(container_holds_codec(muxer, c.codec), c.holds);
}

// Raw audio muxers answer "don't know" for every codec but their own; they would write
// the foreign packets under their name or fail at the header.
INSTANTIATE_TEST_SUITE_P(Muxers, ContainerHoldsCodec,
                         ::testing::Values(HoldsCase{"flac_takes_flac", "flac", AV_CODEC_ID_FLAC, true},
                                           HoldsCase{"flac_refuses_pcm", "flac", AV_CODEC_ID_PCM_S16LE, false},
                                           HoldsCase{"ac3_refuses_mp3", "ac3", AV_CODEC_ID_MP3, false},
                                           HoldsCase{"eac3_refuses_mp3", "eac3", AV_CODEC_ID_MP3, false},
                                           HoldsCase{"adts_refuses_mp3", "adts", AV_CODEC_ID_MP3, false},
                                           HoldsCase{"opus_takes_opus", "opus", AV_CODEC_ID_OPUS, true},
                                           HoldsCase{"opus_refuses_flac", "opus", AV_CODEC_ID_FLAC, false},
                                           HoldsCase{"opus_refuses_vorbis", "opus", AV_CODEC_ID_VORBIS, false},
                                           HoldsCase{"ogg_takes_flac", "ogg", AV_CODEC_ID_FLAC, true},
                                           HoldsCase{"oga_takes_vorbis", "oga", AV_CODEC_ID_VORBIS, true},
                                           HoldsCase{"caf_takes_mp3", "caf", AV_CODEC_ID_MP3, true},
                                           HoldsCase{"aiff_refuses_mp3", "aiff", AV_CODEC_ID_MP3, false},
                                           // A general container without a list is still trusted.
                                           HoldsCase{"mpegts_takes_aac", "mpegts", AV_CODEC_ID_AAC, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputCodecCase {
  const char* name;
  const char* format;
  const char* file;  // the muxer is guessed from it; nullptr for none
  const char* encoder;
};

void PrintTo(const OutputCodecCase& c, std::ostream* os) { *os << c.name; }

class DefaultCodecForOutput : public ::testing::TestWithParam<OutputCodecCase> {};

TEST_P(DefaultCodecForOutput, Chooses) {
  const OutputCodecCase& c = GetParam();
  // The muxer is guessed from the file name's extension alone. Cases without a file pass a null
  // muxer, which the function under test has to accept.
  const AVOutputFormat* muxer = c.file ? av_guess_format(nullptr, c.file, nullptr) : nullptr;
  if (c.file) {
    ASSERT_NE(muxer, nullptr) << c.file;
  }
  EXPECT_EQ(default_audio_codec_for_output(c.format, muxer), c.encoder);
}

// The order of decision can be read from the last cases: a known format wins, in any letter case;
// an unknown one such as "xyz" leaves it to the muxer; and with neither the answer is libmp3lame.
INSTANTIATE_TEST_SUITE_P(Formats, DefaultCodecForOutput,
                         ::testing::Values(OutputCodecCase{"ac3", "ac3", "out.ac3", "ac3"},
                                           OutputCodecCase{"eac3", "eac3", "out.eac3", "eac3"},
                                           OutputCodecCase{"aiff", "aiff", "out.aiff", "pcm_s16be"},
                                           OutputCodecCase{"m4b", "m4b", "out.m4b", "aac"},
                                           // Every catalogue format has an encoder of its own, the
                                           // page's first: CAF takes ALAC, though it could hold MP3.
                                           OutputCodecCase{"caf", "caf", "out.caf", "alac"},
                                           // Without a file name (no muxer yet) the format alone decides.
                                           OutputCodecCase{"aiff_unnamed", "aiff", nullptr, "pcm_s16be"},
                                           OutputCodecCase{"caf_unnamed", "caf", nullptr, "alac"},
                                           OutputCodecCase{"ac3_unnamed", "ac3", nullptr, "ac3"},
                                           OutputCodecCase{"m4b_unnamed", "m4b", nullptr, "aac"},
                                           // A format with an entry of its own keeps it whatever the file name.
                                           OutputCodecCase{"mp3_named_ac3", "mp3", "out.ac3", "libmp3lame"},
                                           OutputCodecCase{"wav_named_flac", "WAV", "out.flac", "pcm_s16le"},
                                           OutputCodecCase{"unknown_in_mp3", "xyz", "out.mp3", "libmp3lame"},
                                           OutputCodecCase{"no_muxer", "", nullptr, "libmp3lame"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps both contexts alive for as long as the processor set up from them. Members are destroyed
// in reverse order, so the processor goes first and the input last. The result type needs some
// starting value, hence the error text.
struct OpenedTrack {
  InputFormatPtr input;
  OutputFormatPtr output;
  Result<AudioTrackProcessor> processor = err("not set");
};

// Runs the setup on stream 0 of the source with an output context made from a muxer name only, so
// no output file is named. The new context is handed to its owner at once. Setup failures are not
// checked here: callers look at the processor, as some of them expect an error.
OpenedTrack open_track(const std::filesystem::path& source, const char* muxer, const ResolvedAudioTrack& track,
                       std::optional<std::string> filter = std::nullopt) {
  OpenedTrack t;
  auto input = open_media_input(source.string());
  EXPECT_TRUE(input.ok());
  t.input = std::move(input).value();
  AVFormatContext* out = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&out, nullptr, muxer, nullptr), 0);
  t.output.reset(out);
  t.processor = set_up_audio_encoder_stream(t.input.get(), 0, t.output.get(), track, 0, filter);
  return t;
}

TEST(AudioEncoderSetup, AacWithFifoAndFilter) {
  ResolvedAudioTrack track;
  track.codec = "aac";
  track.bitrate = 128.0f;
  auto t = open_track(testing::sine_wav(44100, 2, 1.0), "mp4", track, std::string("anull,volume=2"));
  ASSERT_TRUE(t.processor.ok()) << t.processor.error();
  const auto& p = *t.processor;
  EXPECT_STREQ(p.encoder->codec->name, "aac");
  // AAC encodes blocks of exactly 1024 samples per channel, whatever size the decoder delivers,
  // which is why a FIFO has to sit in between.
  EXPECT_EQ(p.frame_size, 1024);
  EXPECT_TRUE(p.fifo.has_value());
  EXPECT_TRUE(p.has_filter);
  EXPECT_NE(p.filter_graph, nullptr);
  EXPECT_EQ(p.target_sample_rate, 44100u);
  EXPECT_EQ(p.target_sample_format, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(p.encoder_time_base.den, 44100);
  EXPECT_EQ(p.target_bit_rate, 128000);
  EXPECT_EQ(t.output->nb_streams, 1u);
  EXPECT_EQ(p.start_offset, 0);
}

// Only a lossless integer encoder that gets the source's own samples keeps them exactly;
// resampled, remixed, filtered or lossy samples go through the float FIFO.
TEST(AudioEncoderSetup, TheFifoIsExactOnlyForTheSourcesOwnSamplesIntoALosslessEncoder) {
  struct FifoCase {
    const char* name;
    const char* codec;
    const char* muxer;
    std::optional<std::uint32_t> rate, channels;
    std::optional<std::string> filter;
    bool exact;
  };
  const FifoCase cases[] = {
      {"FLAC", "flac", "flac", {}, {}, {}, true},
      {"ALAC", "alac", "caf", {}, {}, {}, true},
      {"FLAC at another rate", "flac", "flac", 22050, {}, {}, false},
      {"FLAC in mono", "flac", "flac", {}, 1, {}, false},
      {"FLAC through a filter", "flac", "flac", {}, {}, std::string("volume=2"), false},
      {"AAC", "aac", "mp4", {}, {}, {}, false},
  };
  for (const FifoCase& c : cases) {
    ResolvedAudioTrack track;
    track.codec = c.codec;
    track.sample_rate = c.rate;
    track.channels = c.channels;
    auto t = open_track(testing::sine_wav(44100, 2, 1.0), c.muxer, track, c.filter);
    ASSERT_TRUE(t.processor.ok()) << c.name << ": " << t.processor.error();
    // Each of these cases must have a FIFO, and only its kind differs. The ASSERT also guards the
    // dereference on the next line.
    ASSERT_TRUE(t.processor->fifo.has_value()) << c.name;
    EXPECT_EQ(t.processor->fifo->keeps_samples_exact(), c.exact) << c.name;
  }
}

TEST(EncoderFifo, TheExactKindGivesBackEverySampleAndPadsItsRestWithSilence) {
  auto made = EncoderFifo::exact(AV_SAMPLE_FMT_S16, 2);
  ASSERT_TRUE(made.ok()) << made.error();
  EncoderFifo fifo = std::move(made).value();
  FramePtr in = audio_frame(AV_SAMPLE_FMT_S16, 2, 3);
  // Includes -32768, which the float FIFO would return as -32767, so a detour through float would
  // be noticed here.
  const std::int16_t values[] = {-32768, 32767, -1, 1, 12345, -12345};
  std::copy(std::begin(values), std::end(values), reinterpret_cast<std::int16_t*>(in->data[0]));
  fifo.push_frame(in.get());
  fifo.push_frame(audio_frame(AV_SAMPLE_FMT_FLT, 2, 3).get());  // not the encoder's format: left out
  EXPECT_EQ(fifo.held_per_channel(), 3u);

  FramePtr two = audio_frame(AV_SAMPLE_FMT_S16, 2, 2);
  ASSERT_TRUE(fifo.pop_to_frame(two.get(), 2));
  const auto* got = reinterpret_cast<const std::int16_t*>(two->data[0]);
  EXPECT_EQ(std::vector<std::int16_t>(got, got + 4), std::vector<std::int16_t>(values, values + 4));
  // One sample per channel is left, and a request for two is refused without consuming it: the
  // drain below still finds 12345 and -12345.
  EXPECT_FALSE(fifo.pop_to_frame(two.get(), 2));

  FramePtr padded = audio_frame(AV_SAMPLE_FMT_S16, 2, 4);
  // Unlike a pop, draining accepts fewer samples than the frame holds. One stereo pair is copied,
  // the other three are written as zeros, and the FIFO ends up empty.
  fifo.drain_to_frame(padded.get(), 4);
  const auto* rest = reinterpret_cast<const std::int16_t*>(padded->data[0]);
  EXPECT_EQ(std::vector<std::int16_t>(rest, rest + 8), (std::vector<std::int16_t>{12345, -12345, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fifo.held_per_channel(), 0u);
}

TEST(AudioEncoderSetup, PcmHasNoFifoAndMp3RaisesLowRates) {
  ResolvedAudioTrack pcm;
  pcm.codec = "pcm_s16le";
  auto wav = open_track(testing::sine_wav(44100, 2, 1.0), "wav", pcm, std::string(" anull "));
  ASSERT_TRUE(wav.processor.ok()) << wav.processor.error();
  // PCM takes frames of any length, so nothing needs regrouping and no FIFO is made, yet
  // frame_size still reads 1024. The padded " anull " is reduced to no filter at all.
  EXPECT_FALSE(wav.processor->fifo.has_value());
  EXPECT_EQ(wav.processor->frame_size, 1024);
  EXPECT_FALSE(wav.processor->has_filter);

  ResolvedAudioTrack mp3;
  mp3.codec = "libmp3lame";
  auto low = open_track(testing::sine_wav(8000, 1, 1.0), "mp3", mp3);
  ASSERT_TRUE(low.processor.ok()) << low.processor.error();
  // The track asks for no rate, so the source's 8000 Hz would be the natural target; for
  // libmp3lame the setup raises it to 44100.
  EXPECT_EQ(low.processor->target_sample_rate, 44100u);

  ResolvedAudioTrack unknown;
  unknown.codec = "nosuchcodec";
  auto missing = open_track(testing::sine_wav(44100, 2, 1.0), "mp4", unknown);
  ASSERT_FALSE(missing.processor.ok());
  // The encoder lookup's message reaches the caller of the setup unchanged, with the requested
  // name at its end.
  EXPECT_EQ(missing.processor.error(), "Requested audio encoder is unavailable in current FFmpeg build: nosuchcodec");
}

}  // namespace
}  // namespace nolu::media
