/*
 * Creates and frees libpng's structs, giving libpng the object's own buffer as error pointer so
 * the text outlives the jump.
 */
#include "media/picture/png_handles.h"

#include <cstdio>

namespace nolu::media {
namespace {

// The error pointer of every struct is its message buffer.
void keep_png_error(png_structp png, png_const_charp text) {
  // Longer text is cut to 255 characters and the terminator.
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), PngStruct::kMessageBytes, "%s", text);
  png_longjmp(png, 1);
}

void drop_png_warning(png_structp, png_const_charp) {}

}  // namespace

// `message_` is declared before `png_`, so it is emptied first and keeps what a failing creation
// writes.
PngStruct::PngStruct(Direction direction)
    : direction_(direction),
      png_(direction == Direction::Read
               ? png_create_read_struct(PNG_LIBPNG_VER_STRING, message_, keep_png_error, drop_png_warning)
               : png_create_write_struct(PNG_LIBPNG_VER_STRING, message_, keep_png_error, drop_png_warning)),
      info_(png_ ? png_create_info_struct(png_) : nullptr) {}

PngStruct::~PngStruct() {
  if (!png_) return;
  // `info_` is null here when only its own creation failed; `png_` still needs freeing.
  if (direction_ == Direction::Read) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  else png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
}

}  // namespace nolu::media
