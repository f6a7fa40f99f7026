#include "media/sound/sound_formats.h"

#include <algorithm>

#include "base/text.h"

namespace nolu::media {

const SoundFormat* sound_format_named(std::string_view name) {
  for (const SoundFormat& row : kSoundFormats)
    if (row.name == name) return &row;
  return nullptr;
}

const SoundFormat& sound_format(std::string_view name) {
  const SoundFormat* row = sound_format_named(name);
  return row ? *row : kSoundFormats.front();
}

std::string_view written_extension(const SoundFormat& format) { return text::words_of(format.extensions).front(); }

bool has_extension(const SoundFormat& format, std::string_view extension) {
  return text::is_word_of(format.extensions, extension);
}

const SoundFormat* sound_format_spelled(std::string_view extension) {
  for (const SoundFormat& row : kSoundFormats)
    if (text::is_word_of(row.family_spellings, extension)) return &row;
  return nullptr;
}

bool extension_flagged(std::string_view extension, bool SoundFormat::*flag) {
  return std::any_of(kSoundFormats.begin(), kSoundFormats.end(),
                     [&](const SoundFormat& row) { return row.*flag && has_extension(row, extension); });
}

std::vector<std::string_view> container_encoders(const SoundFormat& format) {
  std::vector<std::string_view> names = {format.program_encoder};
  for (std::string_view name : text::words_of(format.fallback_encoders)) names.push_back(name);
  return names;
}

bool is_narrow_band(const SoundFormat& format) {
  const SoundLimits& l = format.limits;
  return l.max_channels == 1 && l.min_sample_rate != 0 && l.min_sample_rate == l.max_sample_rate;
}

}  // namespace nolu::media
