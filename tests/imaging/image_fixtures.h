// Generated pictures for the imaging tests, and ways to look at what the jobs wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/picture.h"
#include "ipc/task_records.h"
#include "job/job_events.h"

namespace nolu::imaging::testing {

namespace fs = std::filesystem;

// 64x48 pictures made by ffmpeg: a gradient whose left half is transparent (alpha 0) and
// right half opaque, in the containers and pixel formats the tests name.
fs::path alpha_png();   // rgba
fs::path rgb48_png();   // 16-bit RGB
fs::path gray_png();    // 8-bit grey
fs::path alpha_webp();  // lossless with alpha
fs::path rgba_tiff();
fs::path rgb_bmp();
fs::path alpha_qoi();                          // rgba
fs::path rgb_qoi();                            // rgb24, the BMP's picture
fs::path png_ico();                            // one PNG entry
fs::path bmp_ico();                            // one BMP entry
fs::path animated_gif();                       // 5 frames
fs::path animated_webp();                      // the same 5 frames, lossless
fs::path animated_apng();                      // the same 5 frames, named .apng
fs::path still_gif();                          // one frame
fs::path testsrc_jpeg(int width, int height);  // a test pattern, as ffmpeg's JPEG encoder writes it
fs::path clip_mp4();                           // 1 s 320x240 H.264
// A 640x480 photograph-like picture (smooth shades and fine detail), as a camera's JPEG
// (quality about 95) and as lossy WebP.
fs::path photo_jpeg();
fs::path lossy_webp();

// JPEG files written with libjpeg directly, for layouts ffmpeg's encoder does not write:
// a 64x48 grey ramp, 64x48 CMYK (Adobe-inverted inks) of one colour, restart markers.
fs::path grey_jpeg();
fs::path cmyk_jpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k);
// A 72x64 colour gradient (YCbCr, 4:2:0) with a restart marker after each of its four rows
// of blocks.
fs::path restart_jpeg();

// A 16384x16384 8-bit grey PNG of soft bands (a few hundred KB on disk, 256 MiB decoded),
// written a row at a time, so that making it takes no memory to speak of: a child process
// (ffmpeg) would count in the children's peak, and a whole picture in this process would
// too, since a child starts as a copy of its parent.
fs::path huge_grey_png(const fs::path& folder);

// A PNG whose header declares the size but holds no pixel data.
fs::path png_declaring(const fs::path& folder, std::uint32_t width, std::uint32_t height);

// An image watermark of the picture at `path`: at its own size, opaque, at the corner.
ipc::ImageWatermark image_watermark_part(const fs::path& path);

// What ffprobe says of the first video stream.
struct Probed {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pix_fmt;
  std::string codec;
};
std::optional<Probed> ffprobe(const fs::path& path);

// PSNR in dB between two pictures of one size, over their 8-bit RGB.
double psnr(const Picture& a, const Picture& b);

// Records every event; `cancel_after` marks the job cancelled once an event with that
// progress has been sent.
struct EventLog {
  struct Event {
    std::string type;
    std::optional<double> progress;
    std::optional<std::string> output_path;
  };
  std::vector<Event> events;
  std::optional<double> cancel_after;
  job::JobEvents sink();
};

}  // namespace nolu::imaging::testing
