// libpng's read and write structs behind RAII, with the program's one pair of libpng
// handlers (the image information's pixel check and the image jobs' PNG codec use them): an
// error keeps libpng's text and takes libpng's own jump, a warning is dropped.
//
// libpng reports errors by longjmp, so each phase that calls the library sets its own jump
// target (`if (setjmp(png_jmpbuf(s.png()))) return false;`) in a function of its own, and no
// object with a destructor is created between that setjmp and the calls that may jump.
//
// Threads: a struct belongs to one thread at a time.
#pragma once

#include <png.h>

#include <cstddef>

namespace nolu::media {

class PngStruct {
 public:
  enum class Direction { Read, Write };

  explicit PngStruct(Direction direction);
  ~PngStruct();
  PngStruct(const PngStruct&) = delete;
  PngStruct& operator=(const PngStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  // False when libpng could not allocate the structs.
  bool made() const { return info_ != nullptr; }
  // The text of libpng's last error, empty before one.
  const char* error_text() const { return message_; }

  static constexpr std::size_t kMessageBytes = 256;

 private:
  Direction direction_;
  char message_[kMessageBytes] = "";
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace nolu::media
