// What every reader of the sound formats answers for each spelling a request or a file
// name can bring: the encoder a conversion picks, the extension it writes, the media kind of
// a file, whether the noise reduction takes it as audio, the compression's format family,
// the narrow-band mode, and the encoder a container falls back to. The answers are written
// out here, not derived from the format table, so a change to the table shows as a change.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <optional>
#include <string>

#include "media/encode/audio_encoder.h"
#include "media/encode/encoder_lookup.h"
#include "media/files/media_kind.h"
#include "media/files/output_paths.h"
#include "transcode/compress_audio.h"
#include "transcode/convert_audio.h"
#include "transcode/denoise_request.h"

namespace nolu::transcode {
namespace {

// One spelling and the answer of every reader for it. A word no reader knows still has a full row:
// "xyz" encodes with libmp3lame, is written as mp3, has an unknown kind, is not denoised and forms
// a family of its own.
struct WordAnswers {
  const char* word;
  const char* encoder;   // default_audio_codec_for_format
  // Not always the word itself: "aac" is written as m4a, and a word without an encoder of its own,
  // even the empty one, as mp3.
  const char* written;   // audio_conversion_extension
  const char* kind;      // media_kind_of_path of "a.<word>"
  // The test turns a missing answer into "" before comparing, so "" in a row means that the
  // resolver gave no kind.
  const char* denoised;  // resolve_denoise_media_kind of the extension; "" for none
  // Case and aliases fold together here: "OGA" belongs to ogg, "aif" and "aifc" to aiff. Spaces
  // are not trimmed, so " mp3" stays a family apart from mp3.
  const char* family;    // audio_format_family
};

// clang-format off
constexpr WordAnswers kWords[] = {
    {"mp3",  "libmp3lame",        "mp3",  "audio",   "audio", "mp3"},
    {"mp2",  "mp2",               "mp2",  "unknown", "audio", "mp2"},
    {"wav",  "pcm_s16le",         "wav",  "audio",   "audio", "wav"},
    {"ogg",  "libvorbis",         "ogg",  "audio",   "audio", "ogg"},
    {"oga",  "libmp3lame",        "mp3",  "audio",   "audio", "ogg"},
    {"amr",  "libopencore_amrnb", "amr",  "unknown", "audio", "amr"},
    {"ape",  "ape",               "ape",  "unknown", "audio", "ape"},
    {"aac",  "aac",               "m4a",  "audio",   "audio", "aac"},
    {"m4a",  "aac",               "m4a",  "audio",   "audio", "m4a"},
    {"m4r",  "aac",               "m4r",  "unknown", "audio", "m4r"},
    {"m4b",  "aac",               "m4b",  "unknown", "audio", "m4b"},
    {"aiff", "pcm_s16be",         "aiff", "unknown", "audio", "aiff"},
    {"aif",  "libmp3lame",        "mp3",  "unknown", "",      "aiff"},
    {"aifc", "libmp3lame",        "mp3",  "unknown", "",      "aiff"},
    {"caf",  "alac",              "caf",  "unknown", "audio", "caf"},
    {"ac3",  "ac3",               "ac3",  "unknown", "audio", "ac3"},
    {"eac3", "eac3",              "eac3", "unknown", "",      "eac3"},
    {"wma",  "wmav2",             "wma",  "audio",   "audio", "wma"},
    {"flac", "flac",              "flac", "audio",   "audio", "flac"},
    {"opus", "libopus",           "opus", "audio",   "audio", "opus"},
    {"MP3",  "libmp3lame",        "mp3",  "audio",   "audio", "mp3"},
    {"Ogg",  "libvorbis",         "ogg",  "audio",   "audio", "ogg"},
    {"AAC",  "aac",               "m4a",  "audio",   "audio", "aac"},
    {"OGA",  "libmp3lame",        "mp3",  "audio",   "audio", "ogg"},
    {"AIF",  "libmp3lame",        "mp3",  "unknown", "",      "aiff"},
    {"EAC3", "eac3",              "eac3", "unknown", "",      "eac3"},
    {"spx",  "libmp3lame",        "mp3",  "unknown", "",      "spx"},
    {"wv",   "libmp3lame",        "mp3",  "unknown", "",      "wv"},
    {"au",   "libmp3lame",        "mp3",  "unknown", "",      "au"},
    {"w64",  "libmp3lame",        "mp3",  "unknown", "",      "w64"},
    {"adts", "libmp3lame",        "mp3",  "unknown", "",      "adts"},
    {"mp4",  "libmp3lame",        "mp3",  "video",   "video", "mp4"},
    {"webm", "libmp3lame",        "mp3",  "video",   "video", "webm"},
    {"ogv",  "libmp3lame",        "mp3",  "unknown", "video", "ogv"},
    {"png",  "libmp3lame",        "mp3",  "image",   "",      "png"},
    {"xyz",  "libmp3lame",        "mp3",  "unknown", "",      "xyz"},
    {"",     "libmp3lame",        "mp3",  "unknown", "",      ""},
    {" mp3", "libmp3lame",        "mp3",  "unknown", "",      " mp3"},
};
// clang-format on

TEST(SoundFormatAnswers, EverySpellingGetsTheAnswersItAlwaysGot) {
  for (const WordAnswers& c : kWords) {
    // Names the row in a failure message; the quotes make the empty word and the leading space of
    // " mp3" visible.
    SCOPED_TRACE(std::string("word '") + c.word + "'");
    const std::string word = c.word;
    EXPECT_EQ(media::default_audio_codec_for_format(word), c.encoder);
    EXPECT_EQ(media::audio_conversion_extension(word), c.written);
    EXPECT_EQ(media::media_kind_name(media::media_kind_of_path("a." + word)), c.kind);
    // The word is given once as the extension and once as the format, with the other arguments
    // empty, so each path has to reach the row's answer alone.
    const std::optional<std::string> by_extension = resolve_denoise_media_kind(std::nullopt, word, std::nullopt);
    const std::optional<std::string> by_format = resolve_denoise_media_kind(std::nullopt, std::nullopt, word);
    EXPECT_EQ(by_extension.value_or(""), c.denoised);
    EXPECT_EQ(by_format.value_or(""), c.denoised);
    EXPECT_EQ(audio_format_family(word), c.family);
    // The encoder is left empty, so the word alone decides. The table has no "AMR" row, for which
    // this exact comparison would expect false.
    EXPECT_EQ(is_narrow_band(word, ""), word == "amr");
  }
}

// The format has to be exactly "amr", so a capital or a trailing space misses it. The encoder
// decides independently: an AMR encoder makes any format narrow-band, even an empty one.
TEST(SoundFormatAnswers, NarrowBandTakesAmrExactlyOrAnAmrEncoder) {
  EXPECT_TRUE(is_narrow_band("amr", "aac"));
  EXPECT_FALSE(is_narrow_band("AMR", "aac"));
  EXPECT_FALSE(is_narrow_band("amr ", "libmp3lame"));
  EXPECT_TRUE(is_narrow_band("mp3", "libopencore_amrnb"));
  EXPECT_TRUE(is_narrow_band("", "amr_nb"));
}

// A muxer by its short FFmpeg name, which need not be a file extension: "ipod" and "matroska" are
// names of this sort.
struct MuxerAnswer {
  const char* muxer;
  const char* encoder;  // container_default_audio_encoder; "" for none
};

// The container alone decides here, so some answers differ from the word table: "caf" gives
// pcm_s16be where the word gives alac, and "oga" gives libvorbis where the word gives libmp3lame.
TEST(SoundFormatAnswers, EveryMuxerFallsBackToTheEncoderItAlwaysDid) {
  constexpr MuxerAnswer kMuxers[] = {
      {"opus", "libopus"},  {"ogg", "libvorbis"},  {"oga", "libvorbis"}, {"ogv", "libvorbis"},
      {"spx", "libvorbis"}, {"mp3", "libmp3lame"}, {"ipod", "aac"},      {"mp4", "aac"},
      {"mov", "aac"},       {"3gp", "aac"},        {"webm", "libopus"},  {"flac", "flac"},
      {"wav", "pcm_s16le"}, {"aiff", "pcm_s16be"}, {"caf", "pcm_s16be"}, {"ac3", "ac3"},
      {"eac3", "eac3"},     {"mp2", "mp2"},        {"asf", "wmav2"},     {"matroska", "libvorbis"},
      {"adts", "aac"},      {"vob", "mp2"},        {"image2", ""},
  };
  for (const MuxerAnswer& c : kMuxers) {
    SCOPED_TRACE(std::string("muxer ") + c.muxer);
    const AVOutputFormat* muxer = av_guess_format(c.muxer, nullptr, nullptr);
    // The lookup below needs a real muxer. A name that this FFmpeg build lacks ends the whole test
    // here, and the rows after it are not checked.
    ASSERT_NE(muxer, nullptr);
    const AVCodec* chosen = media::container_default_audio_encoder(muxer);
    // One side is a std::string, so the texts are compared and not the pointers. A muxer with no
    // audio encoder to offer, such as image2, gives null and is compared as "".
    EXPECT_EQ(chosen ? chosen->name : "", std::string(c.encoder));
  }
}

// The encoder a conversion without a codec takes, its muxer guessed from a file named by the format.
TEST(SoundFormatAnswers, EveryFormatWritesWithTheEncoderItAlwaysDid) {
  // Both sources of an answer meet here. The format's own encoder wins where it has one: "caf"
  // stays alac although its muxer prefers pcm_s16be. Where it has none the muxer decides, so
  // "oga", "wv" and "au" get libvorbis, wavpack and pcm_s16be instead of the word table's
  // libmp3lame. "mp4" keeps libmp3lame all the same.
  const std::pair<const char*, const char*> cases[] = {
      {"mp3", "libmp3lame"},
      {"mp2", "mp2"},
      {"wav", "pcm_s16le"},
      {"ogg", "libvorbis"},
      {"oga", "libvorbis"},
      {"aac", "aac"},
      {"m4a", "aac"},
      {"m4b", "aac"},
      {"aiff", "pcm_s16be"},
      {"caf", "alac"},
      {"ac3", "ac3"},
      {"eac3", "eac3"},
      {"wma", "wmav2"},
      {"flac", "flac"},
      {"opus", "libopus"},
      {"ape", "ape"},
      {"amr", "libopencore_amrnb"},
      {"wv", "wavpack"},
      {"au", "pcm_s16be"},
      {"mp4", "libmp3lame"},
      {"xyz", "libmp3lame"},
  };
  for (const auto& [format, encoder] : cases) {
    SCOPED_TRACE(format);
    // Only the extension of this name matters to the guess; no such file is made or opened.
    const std::string guessed = std::string("x.") + format;
    // The guess is passed on unchecked, because an extension that no muxer claims gives null and
    // the format still has to get an encoder, as "xyz" does.
    const AVOutputFormat* muxer = av_guess_format(nullptr, guessed.c_str(), nullptr);
    EXPECT_EQ(media::default_audio_codec_for_output(format, muxer), encoder);
  }
}

}  // namespace
}  // namespace nolu::transcode
