/*
 * Turns the native still, video and sound format tables into TypeScript literal text for the
 * page's declarations. Each table has one function that walks its rows in table order and builds
 * the text, with quoted_list writing the string lists inside. format_constants() pairs each text
 * with its constant's name and description.
 */
#include "app/format_constants.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "imaging/still_formats.h"
#include "media/files/container_formats.h"
#include "media/sound/sound_formats.h"

namespace nolu::app {
namespace {

// The tables hold the program's own lower-case names: no quote or backslash to escape.
std::string quoted_list(const std::vector<std::string_view>& texts, std::string_view separator) {
  std::string out;
  // An empty `out` marks the first item, which gets no separator; later ones do, as each item adds
  // at least its quotes. Items a and b with ", " give 'a', 'b'; no items give an empty string.
  for (std::string_view text : texts)
    out += (out.empty() ? "" : std::string(separator)) + "'" + std::string(text) + "'";
  return out;
}

// The names the conversion reads for a row, the encoder's first, each once.
std::vector<std::string_view> conversion_names(const imaging::StillFormat& row) {
  // Starting with the encoder keeps it first even when `names` repeats it: encoder x, names y and
  // x, aliases y and z give x, y, z.
  std::vector<std::string_view> names = {row.encoder};
  for (std::string_view words : {row.names, row.encoder_aliases})
    for (std::string_view name : imaging::words_of(words))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

std::string still_formats() {
  std::string out = "{\n";
  for (const imaging::StillFormat& row : imaging::kStillFormats)
    out += "  '" + std::string(imaging::written_extension(row)) + "': [" + quoted_list(conversion_names(row), ", ") +
           "],\n";
  return out + "}";
}

std::string video_containers() {
  std::vector<std::string_view> extensions;
  for (const media::VideoContainer& row : media::kVideoContainers) extensions.push_back(row.extension);
  // The separator carries the line break and indent, so each extension gets its own line.
  return "[\n  " + quoted_list(extensions, ",\n  ") + ",\n]";
}

std::string sound_formats() {
  std::string out = "{\n";
  // `lossless` is written without quotes to be a boolean on the page, not a string.
  for (const media::SoundFormat& row : media::kSoundFormats)
    out += "  '" + std::string(row.name) + "': { written: '" + std::string(media::written_extension(row)) +
           "', programEncoder: '" + std::string(row.program_encoder) + "', pageEncoder: '" +
           std::string(row.page_encoder) + "', lossless: " + (row.lossless ? "true" : "false") +
           ", familySpellings: [" + quoted_list(media::sound_words(row.family_spellings), ", ") + "] },\n";
  return out + "}";
}

}  // namespace

std::vector<ipc::PageConstant> format_constants() {
  return {
      {"STILL_FORMATS", "The still formats by the extension they are written with: the names the conversion takes.",
       still_formats()},
      {"VIDEO_CONTAINERS", "The extensions the jobs read as video.", video_containers()},
      {"SOUND_FORMATS",
       "The sound formats a conversion takes: the extension it writes, its encoder and the page's, whether it is "
       "lossless, and the other spellings the compression reads as it.",
       sound_formats()},
  };
}

}  // namespace nolu::app
