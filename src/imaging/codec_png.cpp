// PNG through libpng. libpng reports errors by longjmp, so each phase that calls the
// library is its own function with its own jump target, and no object with a destructor is
// created between setjmp and the library calls that may jump.

#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imaging/codecs.h"
#include "imaging/row_reducer.h"
#include "media/picture/png_handles.h"

namespace nolu::imaging::codec {
namespace {

// Turns PNG bytes into a Picture and a Picture into PNG bytes, in memory throughout. A full decode
// sizes its picture from the header after libpng's transforms and then reads the rows straight
// into it; a reduced decode passes 8-bit RGB rows one at a time through a RowReducer and answers
// with an empty optional where it can't do that. Encoding writes the samples as they are, or first
// cuts them to a palette with libimagequant. The public functions own the buffers and row
// pointers, and the phase functions between them report failure as false, with the text left in
// the PngStruct.
struct MemoryReader {
  Data data;
  std::size_t offset = 0;
};

// The offset grows only by lengths checked here, so it never passes the size and the subtraction
// can't wrap. With 10 bytes and the offset at 8, a request for 4 finds 2 left and png_error jumps
// out before the copy.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->offset < length) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
}

using media::PngStruct;

// Depths below 16 map to the 8-bit types, since low-bit samples are expanded to 8 bits on reading:
// one channel at depth 4 gives L8.
ColorType png_color_type(int channels, int depth) {
  const bool wide = depth == 16;
  switch (channels) {
    case 1: return wide ? ColorType::L16 : ColorType::L8;
    case 2: return wide ? ColorType::La16 : ColorType::La8;
    case 3: return wide ? ColorType::Rgb16 : ColorType::Rgb8;
    default: return wide ? ColorType::Rgba16 : ColorType::Rgba8;
  }
}

}  // namespace

namespace {

// The two phases that call into libpng, each with its own jump target and with no object
// of ours alive across the calls that may jump.
bool read_header(const PngStruct& read, MemoryReader* reader) {
  // A jump target is dead once the function that set it has returned, so a phase must set its own
  // before its first libpng call that can fail.
  if (setjmp(png_jmpbuf(read.png()))) return false;
  png_structp png = read.png();
  png_set_read_fn(png, reader, read_from_memory);
  // Our own byte limit decides how large a picture may be, not libpng's default side limit.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, read.info());
  png_set_expand(png);  // palettes to RGB(A), low-bit grey to 8 bits, tRNS to alpha
  // PNG stores 16-bit samples high byte first; the swap hands them out low byte first. Expanding
  // doesn't alter a depth of 16, so the file's own depth can be tested here.
  if (png_get_bit_depth(png, read.info()) == 16) png_set_swap(png);
  // Lets png_read_image merge the passes of an interlaced file into whole rows.
  png_set_interlace_handling(png);
  // From here on the info describes the transformed rows. decode_png takes channels and depth from
  // it, so transforms must be set before this call.
  png_read_update_info(png, read.info());
  return true;
}

bool read_rows(const PngStruct& read, png_bytepp rows) {
  if (setjmp(png_jmpbuf(read.png()))) return false;
  png_read_image(read.png(), rows);
  // Reads on to the end chunk, so a file cut off after its last row still fails.
  png_read_end(read.png(), nullptr);
  return true;
}

}  // namespace

Result<Picture> decode_png(Data data) {
  PngStruct read(PngStruct::Direction::Read);
  if (!read.made()) return err("out of memory");
  // libpng keeps this address from the header phase to the row phase, so the reader has to live in
  // this frame.
  MemoryReader reader{data};
  if (!read_header(read, &reader)) return err(std::string(read.error_text()));
  png_structp png = read.png();
  const auto type = png_color_type(png_get_channels(png, read.info()), png_get_bit_depth(png, read.info()));
  NOLU_ASSIGN_OR_RETURN(
      auto picture, make_picture(png_get_image_width(png, read.info()), png_get_image_height(png, read.info()), type));
  // Built outside read_rows, so that a jump there skips no destructor. The pointers lead into the
  // picture's own storage, whose type was chosen to match libpng's row layout.
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) rows[y] = picture.row(y);
  if (!read_rows(read, rows.data())) return err(std::string(read.error_text()));
  return picture;
}

namespace {

// The header for a reduced read: false after a libpng error. Interlaced files report
// themselves and get no transforms; the others come out as 8-bit RGB rows.
bool read_header_as_rgb8(const PngStruct& read, MemoryReader* reader, bool* interlaced, ColorType* whole_type) {
  if (setjmp(png_jmpbuf(read.png()))) return false;
  png_structp png = read.png();
  png_set_read_fn(png, reader, read_from_memory);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, read.info());
  const int colour = png_get_color_type(png, read.info());
  const int transparency = png_get_valid(png, read.info(), PNG_INFO_tRNS) ? 1 : 0;
  // Works out the channels a full decode would give, before any transform is set. A palette file
  // reports 1 channel but counts as 3, or 4 with tRNS; grey with tRNS counts as 2.
  int channels = png_get_channels(png, read.info());
  if (colour == PNG_COLOR_TYPE_PALETTE) channels = 3 + transparency;
  else if (!(colour & PNG_COLOR_MASK_ALPHA)) channels += transparency;
  *whole_type = png_color_type(channels, png_get_bit_depth(png, read.info()));
  *interlaced = png_get_interlace_type(png, read.info()) != PNG_INTERLACE_NONE;
  // A row of an interlaced file is complete only after several passes, which a single reused row
  // buffer can't hold.
  if (*interlaced) return true;
  png_set_expand(png);
  png_set_scale_16(png);
  // Drops alpha without blending, so transparent pixels keep their stored colour.
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, read.info());
  return true;
}

// The same buffer is overwritten by the next read, so the reducer must be done with a row when
// add_row returns.
bool read_rows_reduced(const PngStruct& read, std::uint32_t height, png_bytep row, RowReducer* reducer) {
  if (setjmp(png_jmpbuf(read.png()))) return false;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_read_row(read.png(), row, nullptr);
    reducer->add_row(row);
  }
  return true;
}

}  // namespace

Result<std::optional<Picture>> decode_png_reduced(Data data, const LeastSize& least) {
  PngStruct read(PngStruct::Direction::Read);
  if (!read.made()) return err("out of memory");
  MemoryReader reader{data};
  bool interlaced = false;
  ColorType whole_type = ColorType::Rgb8;
  if (!read_header_as_rgb8(read, &reader, &interlaced, &whole_type)) return err(std::string(read.error_text()));
  if (interlaced) return std::optional<Picture>();
  png_structp png = read.png();
  const PictureSize stored{png_get_image_width(png, read.info()), png_get_image_height(png, read.info())};
  // Applies the size limit to the picture a full decode would make, not to the smaller RGB rows,
  // so both paths judge a file by the same type.
  NOLU_TRY(picture_byte_count(stored.width, stored.height, whole_type));
  // Guards the row buffer below, which holds exactly three bytes a pixel. The product is taken in
  // std::size_t because a width of 2147483647 times 3 doesn't fit 32 bits.
  if (png_get_rowbytes(png, read.info()) != std::size_t{stored.width} * 3) return std::optional<Picture>();
  NOLU_ASSIGN_OR_RETURN(auto reducer,
                        RowReducer::make(stored.width, stored.height, reduction_factor(stored, least(stored))));
  std::vector<std::uint8_t> row(std::size_t{stored.width} * 3);
  if (!read_rows_reduced(read, stored.height, row.data(), &reducer)) return err(std::string(read.error_text()));
  return std::optional<Picture>(reducer.take());
}

namespace {

struct MemoryWriter {
  Bytes bytes;
};

void write_to_memory(png_structp png, png_bytep in, png_size_t length) {
  auto* writer = static_cast<MemoryWriter*>(png_get_io_ptr(png));
  writer->bytes.insert(writer->bytes.end(), in, in + length);
}

// Given no flush function, libpng may fall back on its own, which treats the io pointer as a FILE.
void flush_nothing(png_structp) {}

int png_color_of(ColorType type) {
  switch (channel_count(type)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

int zlib_level(PngLevel level) {
  switch (level) {
    case PngLevel::Fastest: return 1;
    case PngLevel::Default: return 6;
    case PngLevel::Best: return 9;
  }
  // Reached only by a value outside the enumerators.
  return 6;
}

bool write_all(const PngStruct& write, const Picture& picture, int level, MemoryWriter* writer, png_bytepp rows) {
  if (setjmp(png_jmpbuf(write.png()))) return false;
  png_structp png = write.png();
  png_set_write_fn(png, writer, write_to_memory, flush_nothing);
  png_set_IHDR(png, write.info(), picture.width, picture.height, bits_per_sample(picture.type),
               png_color_of(picture.type), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_write_info(png, write.info());
  // Must follow png_write_info: libpng ignores the swap until writing the header has set its bit
  // depth to 16.
  if (bits_per_sample(picture.type) == 16) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<Bytes> encode_png(const Picture& picture, PngLevel level) {
  // PNG samples have at most 16 bits, so four-byte samples are refused before any libpng state is
  // made.
  if (bytes_per_sample(picture.type) == 4)
    return err("The encoder or decoder for Png does not support the color type `" +
               std::string(color_type_name(picture.type)) + "`");
  if (picture.width == 0 || picture.height == 0) return err("invalid image size: zero side");
  PngStruct write(PngStruct::Direction::Write);
  if (!write.made()) return err("out of memory");
  MemoryWriter writer;
  std::vector<png_bytep> rows(picture.height);
  // The cast only satisfies libpng's signature: it swaps and filters its own copy of a row, and
  // the picture stays unchanged.
  for (std::uint32_t y = 0; y < picture.height; ++y) rows[y] = const_cast<png_bytep>(picture.row(y));
  if (!write_all(write, picture, zlib_level(level), &writer, rows.data())) return err(std::string(write.error_text()));
  return std::move(writer.bytes);
}

namespace {

// Frees the pointer on every return path. Locals are destroyed in reverse order, so in
// quantise_for_png the result goes first, then the image, then the attributes.
template <typename T, void (*Free)(T*)>
struct PngLiqOwner {
  T* p = nullptr;
  ~PngLiqOwner() {
    if (p) Free(p);
  }
};

struct IndexedPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<png_color> colours;
  // May be shorter than colours, because PNG takes palette entries without a tRNS value as opaque:
  // 0, 128, 255, 255 is stored as 0, 128, and a fully opaque palette leaves this empty.
  std::vector<png_byte> alphas;
  std::vector<std::uint8_t> indices;
};

Result<IndexedPicture> quantise_for_png(const Picture& rgba, int quality) {
  PngLiqOwner<liq_attr, liq_attr_destroy> attr{liq_attr_create()};
  if (!attr.p) return err("libimagequant is not available");
  // The minimum of 0 means quantisation isn't refused for poor quality; the caller's number sets
  // only the upper target.
  liq_set_quality(attr.p, 0, std::clamp(quality, 0, 100));
  liq_set_speed(attr.p, 4);
  // The image refers to the caller's pixels without copying them, so rgba must outlive it. The
  // last 0 selects the default gamma.
  PngLiqOwner<liq_image, liq_image_destroy> image{
      liq_image_create_rgba(attr.p, rgba.bytes.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height), 0)};
  if (!image.p) return err("libimagequant refused the picture");
  PngLiqOwner<liq_result, liq_result_destroy> result;
  if (liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK) return err("palette quantisation failed");
  // Dithering takes effect during remapping, so it has to be set before the indices are written.
  liq_set_dithering_level(result.p, 1.0f);
  IndexedPicture out{rgba.width, rgba.height, {}, {}, std::vector<std::uint8_t>(std::size_t{rgba.width} * rgba.height)};
  if (liq_write_remapped_image(result.p, image.p, out.indices.data(), out.indices.size()) != LIQ_OK)
    return err("palette remapping failed");
  // Fetched after remapping, which can still adjust the colours. The palette belongs to the
  // result, so its entries are copied out before that is freed.
  const liq_palette* palette = liq_get_palette(result.p);
  for (unsigned i = 0; i < palette->count; ++i) {
    out.colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    out.alphas.push_back(palette->entries[i].a);
  }
  // tRNS lists alphas up to the last entry that is not opaque.
  while (!out.alphas.empty() && out.alphas.back() == 255) out.alphas.pop_back();
  return out;
}

bool write_indexed(const PngStruct& write, const IndexedPicture& picture, MemoryWriter* writer, png_bytepp rows) {
  if (setjmp(png_jmpbuf(write.png()))) return false;
  png_structp png = write.png();
  png_set_write_fn(png, writer, write_to_memory, flush_nothing);
  png_set_IHDR(png, write.info(), picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alphas must be set before png_write_info, which writes them out ahead of
  // the pixels.
  png_set_PLTE(png, write.info(), picture.colours.data(), static_cast<int>(picture.colours.size()));
  if (!picture.alphas.empty())
    png_set_tRNS(png, write.info(), picture.alphas.data(), static_cast<int>(picture.alphas.size()), nullptr);
  // Palette rows compress best unfiltered.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, write.info());
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<Bytes> encode_png_quantised(const Picture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0) return err("invalid image size: zero side");
  const PictureOfType rgba(picture, ColorType::Rgba8);
  NOLU_ASSIGN_OR_RETURN(auto indexed, quantise_for_png(*rgba, quality));
  PngStruct write(PngStruct::Direction::Write);
  if (!write.made()) return err("out of memory");
  MemoryWriter writer;
  std::vector<png_bytep> rows(indexed.height);
  // One byte a pixel with no padding: at width 3 the rows start at 0, 3, 6. The indices must not
  // be resized while these pointers are in use.
  for (std::uint32_t y = 0; y < indexed.height; ++y) rows[y] = indexed.indices.data() + std::size_t{y} * indexed.width;
  if (!write_indexed(write, indexed, &writer, rows.data())) return err(std::string(write.error_text()));
  return std::move(writer.bytes);
}

}  // namespace nolu::imaging::codec
