// TIFF through libtiff, reading from and writing to memory.
//
// Grey, grey with alpha, RGB and RGBA at 8 or 16 bits (and RGB/RGBA float) in contiguous
// strips keep their colour type; every other layout (palettes, CMYK, YCbCr, tiles, 1-bit)
// comes out through libtiff's RGBA reader as Rgba8.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging::codec {
namespace {

// libtiff reports through process-wide handlers; the text is kept per thread.
thread_local std::string tiff_error;

// Formats into a fixed buffer, where vsnprintf cuts the text at 511 characters, and replaces the
// thread's earlier text, so last_tiff_error gives the latest message. Without a module name the
// prefix is left out.
void on_tiff_error(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  tiff_error = module ? std::string(module) + ": " + text : std::string(text);
}

// Warnings are dropped so that they neither replace an error text nor reach libtiff's default
// handler, which prints to stderr.
void on_tiff_warning(const char*, const char*, va_list) {}

// The handlers are global to the process, so call_once sets them a single time even when several
// threads open their first TIFF together.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(on_tiff_error);
    TIFFSetWarningHandler(on_tiff_warning);
  });
}

// A growable byte buffer libtiff reads and writes through its client procedures.
struct MemoryFile {
  Bytes bytes;
  // May lie past the end of bytes: a read there gives nothing, and a write fills the gap with
  // zeros.
  toff_t position = 0;
};

// Copies at most what is left: with 100 bytes held and the position at 90, a request for 20 copies
// and returns 10. The check against the size comes first because the subtraction after it is
// unsigned and would wrap.
tmsize_t mem_read(thandle_t handle, void* out, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->position >= file->bytes.size()) return 0;
  const auto n = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->position);
  std::memcpy(out, file->bytes.data() + file->position, n);
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t mem_write(thandle_t handle, void* in, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  const toff_t end = file->position + static_cast<toff_t>(size);
  // Grows only when the write passes the end. libtiff also seeks back to fill in offsets, and an
  // unconditional resize would then cut off the data behind them.
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, in, static_cast<std::size_t>(size));
  file->position = end;
  return size;
}

toff_t mem_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  // The offset is unsigned, but a negative step wraps around and still lands right: from 50, a
  // step of -10 gives 40. For SEEK_SET the base stays 0.
  file->position = base + offset;
  return file->position;
}

// Nothing is released here: the caller owns the MemoryFile, and encode_tiff takes its bytes after
// the close.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 reports that no mapping is available, so libtiff reads through mem_read instead.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps a pointer to the file, which must therefore outlive it; both callers declare
// the file first, so it is destroyed last. The error text is cleared before opening, or a message
// from an earlier picture on this thread could be reported for this one.
TiffPtr open_memory(MemoryFile& file, const char* mode) {
  install_handlers();
  tiff_error.clear();
  return TiffPtr(
      TIFFClientOpen("memory", mode, &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap));
}

std::string last_tiff_error(const char* fallback) { return tiff_error.empty() ? std::string(fallback) : tiff_error; }

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 8, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  bool tiled = false;
};

// Tags with a default in libtiff get it when the file omits them. A missing width or height stays
// 0, and a missing photometric tag is read as grey with black at 0.
Layout read_layout(TIFF* tiff) {
  Layout l;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &l.format);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  l.tiled = TIFFIsTiled(tiff);
  return l;
}

// The colour type a layout is read in directly, or none for the RGBA reader.
std::optional<ColorType> direct_type(const Layout& l) {
  if (l.tiled || l.planar != PLANARCONFIG_CONTIG) return std::nullopt;
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && (l.samples == 1 || l.samples == 2);
  const bool rgb = l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || l.samples == 4);
  if (!grey && !rgb) return std::nullopt;
  // The row is the sample count less one, the column 8-bit, 16-bit or float: 16-bit RGB takes row
  // 2, column 1, Rgb16. The checks above hold the samples to 1..4, which keeps the index in range.
  // The float entries of the two grey rows only fill the table, since the float case requires rgb.
  const ColorType by_samples[4][3] = {{ColorType::L8, ColorType::L16, ColorType::L8},
                                      {ColorType::La8, ColorType::La16, ColorType::La8},
                                      {ColorType::Rgb8, ColorType::Rgb16, ColorType::Rgb32F},
                                      {ColorType::Rgba8, ColorType::Rgba16, ColorType::Rgba32F}};
  if (l.format == SAMPLEFORMAT_UINT && l.bits == 8) return by_samples[l.samples - 1][0];
  if (l.format == SAMPLEFORMAT_UINT && l.bits == 16) return by_samples[l.samples - 1][1];
  if (l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32 && rgb) return by_samples[l.samples - 1][2];
  return std::nullopt;
}

Result<Picture> read_direct(TIFF* tiff, const Layout& l, ColorType type) {
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(l.width, l.height, type));
  // TIFFReadScanline takes no buffer size and writes a whole scanline, so the row sizes must agree
  // before the loop starts. For Rgb16 at 100 pixels libtiff's row is 600 bytes.
  if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != picture.row_bytes()) return err("unexpected TIFF row size");
  for (std::uint32_t y = 0; y < l.height; ++y)
    if (TIFFReadScanline(tiff, picture.row(y), y, 0) < 0) return err(last_tiff_error("TIFF read failed"));
  return picture;
}

// libtiff converts the colours and writes one uint32 for each pixel, which is exactly the four
// bytes of an Rgba8 pixel.
Result<Picture> read_rgba(TIFF* tiff, const Layout& l) {
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(l.width, l.height, ColorType::Rgba8));
  // libtiff packs ABGR in a native uint32, which on a little-endian machine is R, G, B, A.
  if (!TIFFReadRGBAImageOriented(tiff, l.width, l.height, reinterpret_cast<std::uint32_t*>(picture.bytes.data()),
                                 ORIENTATION_TOPLEFT, 0))
    return err(last_tiff_error("TIFF read failed"));
  return picture;
}

}  // namespace

Result<Picture> decode_tiff(Data data) {
  MemoryFile file{Bytes(data.begin(), data.end())};
  TiffPtr tiff = open_memory(file, "rm");
  if (!tiff) return err(last_tiff_error("not a TIFF file"));
  const Layout layout = read_layout(tiff.get());
  // Checked before either reader allocates anything.
  NOLU_TRY(picture_byte_count(layout.width, layout.height, ColorType::Rgba8));
  if (auto type = direct_type(layout)) return read_direct(tiff.get(), layout, *type);
  return read_rgba(tiff.get(), layout);
}

Result<Bytes> encode_tiff(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) return err("invalid image size: zero side");
  MemoryFile file;
  {
    TiffPtr tiff = open_memory(file, "w");
    if (!tiff) return err(last_tiff_error("cannot start the TIFF writer"));
    const int channels = channel_count(picture.type);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, bits_per_sample(picture.type));
    // Four-byte samples are written as float; without this tag a reader would take them for 32-bit
    // integers.
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT,
                 bytes_per_sample(picture.type) == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, is_grey(picture.type) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // libtiff derives the strip height from the size of a row, so the width, samples and bits must
    // be set before this call.
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
    if (has_alpha(picture.type)) {
      // The sample after the colour channels has to be declared, here as alpha that is not
      // multiplied into the colours.
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    for (std::uint32_t y = 0; y < picture.height; ++y)
      if (TIFFWriteScanline(tiff.get(), const_cast<std::uint8_t*>(picture.row(y)), y, 0) < 0)
        return err(last_tiff_error("TIFF write failed"));
    // Flushed explicitly because TIFFClose returns nothing and could not report a failure. The
    // handle then closes at the end of this scope, before the bytes are moved out, since closing
    // still uses the file.
    if (!TIFFFlush(tiff.get())) return err(last_tiff_error("TIFF write failed"));
  }
  return std::move(file.bytes);
}

}  // namespace nolu::imaging::codec
