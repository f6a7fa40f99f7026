/*
 * Looks up rows of the constant format table by encoder, writer or name, and derives texts from
 * them. Returned pointers and references point into that table, so callers never free them.
 */
#include "imaging/still_formats.h"

namespace nolu::imaging {

const StillFormat* still_format_of_encoder(std::string_view encoder) {
  for (const StillFormat& row : kStillFormats)
    if (row.encoder == encoder) return &row;
  return nullptr;
}

const StillFormat& still_format_of(OutputFormat format) {
  for (const StillFormat& row : kStillFormats)
    if (row.writer == format) return row;
  // The first row, jpeg, answers for a value no row writes.
  return kStillFormats.front();
}

const StillFormat* still_format_named(std::string_view name) {
  for (const StillFormat& row : kStillFormats)
    if (is_word_of(row.names, name)) return &row;
  return nullptr;
}

std::string_view written_extension(const StillFormat& format) {
  // With a single word find() gives npos, and substr() then takes the whole text.
  return format.extensions.substr(0, format.extensions.find(' '));
}

std::string supported_encoders_text() {
  std::string text;
  for (const StillFormat& row : kStillFormats) {
    if (!row.writer) continue;
    if (!text.empty()) text += ", ";
    text += row.encoder;
    if (!row.encoder_aliases.empty()) text += "(" + std::string(row.encoder_aliases) + ")";
  }
  return text;
}

}  // namespace nolu::imaging
