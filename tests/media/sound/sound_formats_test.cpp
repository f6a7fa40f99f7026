// The sound format table against the FFmpeg the program runs on: each row's encoders exist
// (or are ones this build is known to lack), open at the row's channels and rates, refuse
// what the row's limits keep out, and are lossless exactly when the row says so.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <set>
#include <string>

#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/sound/sound_formats.h"

namespace nolu::media {
namespace {

// Encoders the table names that Debian's FFmpeg is built without: FFmpeg has no Monkey's
// Audio encoder, and Debian leaves out the OpenCORE AMR library. The codec each one writes
// still has FFmpeg's descriptor, which says whether it is lossless.
struct UnbuiltEncoder {
  std::string_view encoder;
  std::string_view codec;
};
constexpr UnbuiltEncoder kUnbuilt[] = {{"ape", "ape"}, {"libopencore_amrnb", "amr_nb"}};

const AVCodecDescriptor* descriptor_of(std::string_view encoder_name) {
  if (const AVCodec* encoder = find_stable_encoder_by_name(encoder_name)) return avcodec_descriptor_get(encoder->id);
  for (const UnbuiltEncoder& unbuilt : kUnbuilt)
    if (unbuilt.encoder == encoder_name) return avcodec_descriptor_get_by_name(std::string(unbuilt.codec).c_str());
  return nullptr;
}

bool is_lossless(const AVCodecDescriptor* d) {
  return (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

// Whether `encoder` opens for `channels` at `rate` with its first sample format.
bool opens(const AVCodec* encoder, int channels, int rate) {
  CodecContextPtr context = make_codec_context(encoder);
  if (!context) return false;
  const auto formats = compat::supported_sample_formats(encoder);
  context->sample_fmt = formats.empty() ? AV_SAMPLE_FMT_S16 : formats.front();
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, channels);
  context->time_base = AVRational{1, rate};
  context->bit_rate = encoder->id == AV_CODEC_ID_MP2 || encoder->id == AV_CODEC_ID_AC3 ? 192000 : 128000;
  return avcodec_open2(context.get(), encoder, nullptr) >= 0;
}

// The rates a row is tried at: the ends of its own range, else 48 kHz when the encoder
// lists it (or lists nothing), else its first listed rate.
std::vector<int> rates_to_try(const SoundFormat& row, const AVCodec* encoder) {
  std::vector<int> rates;
  for (int rate : {row.limits.min_sample_rate, row.limits.max_sample_rate})
    if (rate != 0 && std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
  if (!rates.empty()) return rates;
  const auto listed = compat::supported_sample_rates(encoder);
  const bool takes_48k = listed.empty() || std::find(listed.begin(), listed.end(), 48000) != listed.end();
  return {takes_48k ? 48000 : listed.front()};
}

std::vector<std::string_view> encoders_of(const SoundFormat& row) {
  std::vector<std::string_view> names = {row.program_encoder};
  if (!row.page_encoder.empty() && row.page_encoder != row.program_encoder) names.push_back(row.page_encoder);
  return names;
}

TEST(SoundFormats, EveryEncoderOfARowOpensAtItsChannelsAndRates) {
  for (const SoundFormat& row : kSoundFormats) {
    for (std::string_view name : encoders_of(row)) {
      SCOPED_TRACE(std::string(row.name) + " with " + std::string(name));
      const AVCodec* encoder = find_stable_encoder_by_name(name);
      if (!encoder) {
        EXPECT_TRUE(std::any_of(std::begin(kUnbuilt), std::end(kUnbuilt), [&](const UnbuiltEncoder& u) {
          return u.encoder == name;
        })) << "FFmpeg has no such encoder";
        continue;
      }
      const int channels = row.limits.max_channels != 0 ? row.limits.max_channels : 2;
      for (int rate : rates_to_try(row, encoder)) EXPECT_TRUE(opens(encoder, channels, rate)) << rate << " Hz";
    }
  }
}

// The limits are the ones FFmpeg checks only when the encoder opens: one channel or one
// hertz more is refused.
TEST(SoundFormats, TheRowsLimitsAreWhereTheEncodersRefuse) {
  for (const SoundFormat& row : kSoundFormats) {
    const AVCodec* encoder = find_stable_encoder_by_name(row.program_encoder);
    if (!encoder || (row.limits.max_channels == 0 && row.limits.max_sample_rate == 0)) continue;
    SCOPED_TRACE(row.name);
    const int rate = row.limits.max_sample_rate != 0 ? row.limits.max_sample_rate : 48000;
    if (row.limits.max_channels != 0) EXPECT_FALSE(opens(encoder, row.limits.max_channels + 1, rate));
    if (row.limits.max_sample_rate != 0) EXPECT_FALSE(opens(encoder, 1, 2 * row.limits.max_sample_rate));
  }
}

TEST(SoundFormats, ARowIsLosslessExactlyWhenItsEncodersAre) {
  for (const SoundFormat& row : kSoundFormats) {
    for (std::string_view name : encoders_of(row)) {
      SCOPED_TRACE(std::string(row.name) + " with " + std::string(name));
      const AVCodecDescriptor* descriptor = descriptor_of(name);
      ASSERT_NE(descriptor, nullptr);
      EXPECT_EQ(is_lossless(descriptor), row.lossless);
    }
  }
}

TEST(SoundFormats, NamesAndSpellingsNameOneRowEach) {
  std::set<std::string_view> names;
  for (const SoundFormat& row : kSoundFormats) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(has_extension(row, row.name)) << "a format's files carry its name";
    for (std::string_view spelling : sound_words(row.family_spellings)) {
      EXPECT_EQ(sound_format_named(spelling), nullptr) << spelling << " is a format of its own";
      EXPECT_EQ(sound_format_spelled(spelling), &row);
    }
    EXPECT_EQ(container_encoders(row).front(), row.program_encoder);
  }
}

TEST(SoundFormats, OnlyAmrIsNarrowBandSpeech) {
  for (const SoundFormat& row : kSoundFormats) EXPECT_EQ(is_narrow_band(row), row.name == "amr") << row.name;
}

}  // namespace
}  // namespace nolu::media
