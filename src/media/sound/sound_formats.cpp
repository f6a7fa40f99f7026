/*
 * Answers lookups over the rows of kSoundFormats. Lists inside a row are split by sound_words and
 * compared as whole words, and searches run in table order, so the first matching row wins.
 */
#include "media/sound/sound_formats.h"

#include <algorithm>

namespace nolu::media {
namespace {

bool is_sound_word_of(std::string_view words, std::string_view word) {
  const std::vector<std::string_view> each = sound_words(words);
  return std::find(each.begin(), each.end(), word) != each.end();
}

}  // namespace

// The views point into `words`, whose characters must outlive them. "ogg oga" yields "ogg", drops
// four characters, then yields "oga" and stops; an empty list yields no words.
std::vector<std::string_view> sound_words(std::string_view words) {
  std::vector<std::string_view> out;
  while (!words.empty()) {
    const auto blank = words.find(' ');
    out.push_back(words.substr(0, blank));
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return out;
}

const SoundFormat* sound_format_named(std::string_view name) {
  for (const SoundFormat& row : kSoundFormats)
    if (row.name == name) return &row;
  return nullptr;
}

const SoundFormat& sound_format(std::string_view name) {
  const SoundFormat* row = sound_format_named(name);
  return row ? *row : kSoundFormats.front();
}

// Relies on each row naming at least one extension, since front() of an empty list is undefined.
std::string_view written_extension(const SoundFormat& format) { return sound_words(format.extensions).front(); }

bool has_extension(const SoundFormat& format, std::string_view extension) {
  return is_sound_word_of(format.extensions, extension);
}

const SoundFormat* sound_format_spelled(std::string_view extension) {
  for (const SoundFormat& row : kSoundFormats)
    if (is_sound_word_of(row.family_spellings, extension)) return &row;
  return nullptr;
}

// One flagged row is enough when several list the extension, as the aac and m4a rows both do for
// "m4a".
bool extension_flagged(std::string_view extension, bool SoundFormat::*flag) {
  return std::any_of(kSoundFormats.begin(), kSoundFormats.end(),
                     [&](const SoundFormat& row) { return row.*flag && has_extension(row, extension); });
}

std::vector<std::string_view> container_encoders(const SoundFormat& format) {
  std::vector<std::string_view> names = {format.program_encoder};
  for (std::string_view name : sound_words(format.fallback_encoders)) names.push_back(name);
  return names;
}

// Zero means no rule, so equal zero rates must not count: amr (1, 8000, 8000) passes, an
// unrestricted row does not.
bool is_narrow_band(const SoundFormat& format) {
  const SoundLimits& l = format.limits;
  return l.max_channels == 1 && l.min_sample_rate != 0 && l.min_sample_rate == l.max_sample_rate;
}

}  // namespace nolu::media
