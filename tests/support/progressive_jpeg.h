// Small JPEGs written by libjpeg: one colour in a colour space of choice, and a progressive
// one for tests of what a decoder must hold for a file of several scans; with_declared_size
// patches its frame header to claim another size, as a damaged or hostile file would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace nolu::testing {

// A 64x48 picture of one colour in `space` (`components` samples a pixel, each `level`),
// baseline or progressive.
inline std::vector<std::uint8_t> jpeg_of_one_colour(J_COLOR_SPACE space, int components, const std::uint8_t* level,
                                                    bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 64;
  info.image_height = 48;
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row;
  for (int x = 0; x < 64; ++x) row.insert(row.end(), level, level + components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A 64x48 progressive RGB picture of one colour.
inline std::vector<std::uint8_t> progressive_jpeg(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t level[] = {r, g, b};
  return jpeg_of_one_colour(JCS_RGB, 3, level, true);
}

// A 64x48 baseline picture of mid-level samples in `space` (grey, RGB, CMYK).
inline std::vector<std::uint8_t> plain_jpeg(J_COLOR_SPACE space, int components) {
  const std::uint8_t level[] = {128, 128, 128, 128};
  return jpeg_of_one_colour(space, components, level, false);
}

// The file with the size in its progressive frame header (SOF2) replaced.
inline std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                                    std::uint16_t height) {
  for (std::size_t i = 0; i + 9 <= jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return jpeg;
}

}  // namespace nolu::testing
