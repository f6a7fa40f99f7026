// The sound formats the program writes and reads by name: one row per format, and every
// caller that names, routes, extends or picks an encoder for a sound file reads it (the
// audio conversion's encoder and extension, the media kind of a file, the noise
// reduction's choice of job, the compression's format family, the containers' fallback
// encoders, and the page's catalogue through its generated list). Adding a sound format is
// a row here and, when the page offers it, the page's catalogue row; the muxer is FFmpeg's,
// found by the written extension.
//
// The callers read different columns because they have always answered differently: the
// media kind knows fewer extensions than the noise reduction, the compression's family
// knows spellings the others do not, and the page's default encoder is not always the
// program's (Ogg: the page asks for Opus, a conversion without a codec writes Vorbis).
//
// Names and extensions are lower case. Threads: constant data and pure functions.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace nolu::media {

// What the format's encoders are held to beyond what FFmpeg lists for them (0: no rule).
struct SoundLimits {
  int max_channels = 0;
  int min_sample_rate = 0;
  int max_sample_rate = 0;
};

// Lists inside a row are blank-separated words, so a row reads as one line.
struct SoundFormat {
  // The format a request names (the conversion compares it after ASCII lower-casing).
  std::string_view name;
  // The extensions of the format's files; the first is the one a conversion writes.
  std::string_view extensions;
  // Further spellings the compression takes as this format when it tells whether a job only
  // re-encodes; no other caller knows them.
  std::string_view family_spellings;
  // The encoder a conversion without a codec writes with.
  std::string_view program_encoder;
  // The page's default encoder for the format (the first of its format's encoder list);
  // empty when the page has no encoder list for it.
  std::string_view page_encoder;
  // The encoders a container of the format falls back to after program_encoder when a job's
  // own choice does not fit (encoder_lookup.h), in the order tried.
  std::string_view fallback_encoders;
  bool lossless = false;
  // Whether media_kind_of_path (which never opens the file) names its extensions audio.
  bool named_by_media_kind = false;
  // Whether the noise reduction takes its extensions (or the format asked for) as audio.
  bool denoised_as_audio = false;
  SoundLimits limits{};
};

// In the order of the conversion's encoder table.
inline constexpr std::array<SoundFormat, 17> kSoundFormats = {{
    {"mp3", "mp3", "", "libmp3lame", "libmp3lame", "libshine", false, true, true, {0, 16000, 0}},
    {"mp2", "mp2", "", "mp2", "mp2", "", false, false, true, {}},
    {"wav", "wav", "", "pcm_s16le", "pcm_s16le", "", true, true, true, {}},
    {"ogg", "ogg oga", "oga", "libvorbis", "libopus", "libopus flac", false, true, true, {}},
    {"amr", "amr", "", "libopencore_amrnb", "", "", false, false, true, {1, 8000, 8000}},
    {"ape", "ape", "", "ape", "", "", true, false, true, {}},
    // An AAC conversion writes MP4 audio; bare ADTS files (.aac) are read as AAC.
    {"aac", "m4a aac", "", "aac", "aac", "", false, true, true, {}},
    {"m4a", "m4a", "", "aac", "aac", "libfdk_aac", false, true, true, {}},
    {"m4r", "m4r", "", "aac", "aac", "", false, false, true, {}},
    {"m4b", "m4b", "", "aac", "aac", "", false, false, true, {}},
    {"aiff", "aiff", "aif aifc", "pcm_s16be", "pcm_s16be", "", true, false, true, {}},
    {"caf", "caf", "", "alac", "alac", "", true, false, true, {}},
    {"ac3", "ac3", "", "ac3", "ac3", "", false, false, true, {}},
    {"eac3", "eac3", "", "eac3", "eac3", "", false, false, false, {}},
    {"wma", "wma", "", "wmav2", "wmav2", "", false, true, true, {2, 0, 48000}},
    {"flac", "flac", "", "flac", "flac", "", true, true, true, {}},
    {"opus", "opus", "", "libopus", "libopus", "", false, true, true, {}},
}};

// The blank-separated words of a row's list, in order.
std::vector<std::string_view> sound_words(std::string_view words);

// The row named `name` exactly (lower-case it first); none otherwise.
const SoundFormat* sound_format_named(std::string_view name);

// The row of a format every build has a row for ("mp3", "ogg", …); the first row otherwise.
const SoundFormat& sound_format(std::string_view name);

// The extension a conversion to the row writes: its first extension.
std::string_view written_extension(const SoundFormat& format);

// Whether `extension` (exact) is one of the row's extensions.
bool has_extension(const SoundFormat& format, std::string_view extension);

// The format a compression's family reading gives an extension (exact): the row whose
// family spellings hold it; none otherwise.
const SoundFormat* sound_format_spelled(std::string_view extension);

// Whether a row flagged by `flag` lists `extension` (exact): the media kind and the noise
// reduction ask with their own flag.
bool extension_flagged(std::string_view extension, bool SoundFormat::*flag);

// The container fallback of the row: program_encoder, then fallback_encoders.
std::vector<std::string_view> container_encoders(const SoundFormat& format);

// One channel at one sample rate: narrow-band speech (AMR), which every track of a
// conversion to the format is made into.
bool is_narrow_band(const SoundFormat& format);

}  // namespace nolu::media
