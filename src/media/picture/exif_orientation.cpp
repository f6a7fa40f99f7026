/*
 * Reads the orientation tag of the first image directory with libexif, from the block
 * exif_block_of_file finds, and falls back to 1 when a step fails or the value is out of range.
 */
#include "media/picture/exif_orientation.h"

extern "C" {
#include <libexif/exif-data.h>
}

#include <memory>
#include <optional>

#include "media/picture/exif_block.h"

namespace nolu::media {

namespace {

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

int exif_orientation_of_file(const std::string& path) {
  std::optional<std::string> block = exif_block_of_file(path);
  if (!block) return 1;
  // libexif reads a block that begins with the "Exif\0\0" header.
  static constexpr char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block->compare(0, 6, std::string(kHeader, 6)) != 0) block->insert(0, kHeader, 6);
  std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
  if (!data) return 1;
  // With this option on, libexif would alter the loaded entries to fit the specification; with it
  // off, the entry read below is the one in the block.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(block->data()),
                      static_cast<unsigned int>(block->size()));
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // exif_get_short reads two bytes whatever the entry holds, so format and size are checked first.
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace nolu::media
