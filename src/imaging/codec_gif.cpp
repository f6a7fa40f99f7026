// GIF through giflib: the first frame composed on the logical screen when reading, one
// frame with a NeuQuant palette when writing (sampling every pixel, the most exact speed).
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/codecs.h"
#include "imaging/gif_support.h"
#include "imaging/neuquant.h"

namespace nolu::imaging::codec {
namespace {

// Rows of an interlaced frame arrive in four passes.
std::vector<int> frame_row_order(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(height);
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // For a height of 10 the passes give rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9,
  // so every row appears exactly once. A pass whose start lies beyond a short frame adds nothing.
  constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass]) order.push_back(y);
  return order;
}

// Walks the records up to the first image descriptor, paints that frame's rows and returns, so
// later frames are never read. Extensions ahead of the frame are consumed on the way, as they may
// carry its transparent index.
Status read_first_frame(GifFileType* gif, Picture& canvas) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return err(gif::error_text(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return err("GIF file holds no frame");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return err(gif::error_text(gif->Error));
      // The first byte of a sub-block is its length and the payload starts one byte later. A
      // control block that does not parse leaves the transparent index as it was.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read up to the terminator, where giflib sets the pointer
      // to null; otherwise the next record type would be read from the middle of the extension.
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return err(gif::error_text(gif->Error));
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return err(gif::error_text(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return err("GIF frame without a colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return err("GIF frame with a zero side");
    std::vector<GifPixelType> line(desc.Width);
    // giflib hands over lines in stored order, so y is the row where the next line belongs, not a
    // count of lines read.
    for (int y : frame_row_order(desc.Height, desc.Interlace)) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return err(gif::error_text(gif->Error));
      gif::paint_frame_row(canvas, desc, y, line.data(), *map, transparent);
    }
    return {};
  }
}

}  // namespace

Result<Picture> decode_gif(Data data) {
  gif::MemorySource source{data};
  NOLU_ASSIGN_OR_RETURN(auto gif, gif::open_memory_decoder(source));
  NOLU_ASSIGN_OR_RETURN(auto canvas,
                        make_picture(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                                     static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), ColorType::Rgba8));
  NOLU_TRY(read_first_frame(gif.get(), canvas));
  return canvas;
}

namespace {

// giflib's output callback: UserData is the byte vector given to EGifOpen, and returning anything
// but the full length would count as a failed write.
int write_to_memory(GifFileType* gif, const GifByteType* in, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), in, in + length);
  return length;
}

// Serves the early error returns, where an error is already being reported, so the one from
// closing is dropped.
struct EncoderCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};
using GifEncoder = std::unique_ptr<GifFileType, EncoderCloser>;

// The palette and one index per pixel.
struct Indexed {
  std::vector<GifColorType> colours;
  std::vector<std::uint8_t> indices;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Any visible pixel counts as opaque. GIF holds one transparent entry: the one nearest to
// a fully transparent pixel, which every fully transparent pixel then takes, whatever
// colour it carried.
Indexed quantise(Picture rgba) {
  std::optional<std::array<std::uint8_t, 4>> clear;
  // Works on its own copy of the picture. Alpha 1 becomes 255 while 0 stays 0, and `clear` ends up
  // holding the last fully transparent pixel.
  for (std::size_t i = 0; i < rgba.bytes.size(); i += 4) {
    std::uint8_t* px = &rgba.bytes[i];
    if (px[3] != 0) px[3] = 255;
    else clear = std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]};
  }
  // Built only after the alpha values are reduced to 0 and 255, so the palette is fitted to the
  // same pixels that are indexed below.
  const NeuQuant quantiser(1, 256, rgba.bytes);
  Indexed out;
  out.colours = gif::neuquant_colours(quantiser);
  if (clear) out.transparent = quantiser.index_of(clear->data());
  out.indices = gif::neuquant_indices(quantiser, rgba.bytes, out.transparent);
  return out;
}

Status write_indexed(GifFileType* gif, const Indexed& indexed, int width, int height) {
  NOLU_ASSIGN_OR_RETURN(auto map, gif::padded_colour_map(indexed.colours));
  if (EGifPutScreenDesc(gif, width, height, map->BitsPerPixel, 0, map.get()) == GIF_ERROR)
    return err(gif::error_text(gif->Error));
  // The control block applies to the image that follows it, so it goes before the image
  // descriptor. An opaque picture gets none.
  if (indexed.transparent != NO_TRANSPARENT_COLOR)
    NOLU_TRY(gif::put_graphics_control(gif, {DISPOSAL_UNSPECIFIED, false, 0, indexed.transparent}));
  if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) return err(gif::error_text(gif->Error));
  for (int y = 0; y < height; ++y) {
    // The offset is computed in size_t because 65535 rows of 65535 pixels exceed an int. The cast
    // is there because EGifPutLine takes a non-const pointer.
    auto* row = const_cast<GifPixelType*>(indexed.indices.data() + std::size_t(y) * width);
    if (EGifPutLine(gif, row, width) == GIF_ERROR) return err(gif::error_text(gif->Error));
  }
  return {};
}

}  // namespace

Result<Bytes> encode_gif(const Picture& picture) {
  if (picture.type != ColorType::Rgb8 && picture.type != ColorType::Rgba8)
    return err("The encoder or decoder for Gif does not support the color type `" +
               std::string(color_type_name(picture.type)) + "`");
  if (picture.width == 0 || picture.height == 0 || picture.width > 65535 || picture.height > 65535)
    return err("image size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
               " is not possible in a GIF (sides 1 to 65535)");
  const PictureOfType rgba_of(picture, ColorType::Rgba8);
  const Picture& rgba = *rgba_of;
  const Indexed indexed = quantise(rgba);
  // Declared outside the encoder's scope, since giflib appends to it until the file is closed.
  Bytes out;
  int error = 0;
  {
    GifEncoder gif(EGifOpen(&out, write_to_memory, &error));
    if (!gif) return err(gif::error_text(error));
    // Selects GIF89a, the version that defines the graphics control block, and has to precede the
    // screen descriptor, which writes the version.
    EGifSetGifVersion(gif.get(), true);
    NOLU_TRY(write_indexed(gif.get(), indexed, static_cast<int>(rgba.width), static_cast<int>(rgba.height)));
    // Closing writes the trailer, so its error must be seen here. It also frees the handle, which
    // is therefore released first to keep EncoderCloser from closing it again.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) == GIF_ERROR) return err(gif::error_text(error));
  }
  return out;
}

}  // namespace nolu::imaging::codec
