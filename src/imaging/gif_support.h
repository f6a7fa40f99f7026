// The giflib pieces the still GIF codec and the animated GIF reader and writer share:
// error texts, reading from memory, painting a frame's indices onto an RGBA canvas, the
// padded colour table, the graphics control block and NeuQuant's per-pixel indices.
//
// Threads: no shared state; each decoder or encoder belongs to one thread at a time.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"

namespace nolu::imaging {

class NeuQuant;

namespace gif {

// giflib's text for an error code, or "GIF error <code>" for one it does not know.
std::string error_text(int code);

// The bytes a memory decoder reads; must outlive the decoder (DGifSlurp reads late).
struct MemorySource {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};
struct DecoderCloser {
  void operator()(GifFileType* gif) const;
};
using Decoder = std::unique_ptr<GifFileType, DecoderCloser>;
// Opens a decoder on `source`: the screen is read, the frames not yet.
Result<Decoder> open_memory_decoder(MemorySource& source);

// Paints row `row` of a frame (one palette index per pixel) onto an Rgba8 canvas at the
// frame's place, opaque: the transparent index and indices past the table are skipped,
// pixels outside the canvas cut off.
void paint_frame_row(Picture& canvas, const GifImageDesc& frame, int row, const GifPixelType* indices,
                     const ColorMapObject& map, int transparent);

// A giflib colour table, freed by its owner.
struct ColourMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapDeleter>;
// The palette padded with black to the power of two (at least 2) a GIF table holds;
// "out of memory" when giflib cannot make it.
Result<ColourMap> padded_colour_map(const std::vector<GifColorType>& colours);

// Writes a graphics control extension.
Status put_graphics_control(GifFileType* gif, const GraphicsControlBlock& control);

// The palette of a trained quantiser as GIF colours.
std::vector<GifColorType> neuquant_colours(const NeuQuant& quantiser);
// One index per pixel of packed RGBA bytes: fully transparent pixels take `transparent`,
// the others their nearest palette entry (each distinct colour looked up once).
std::vector<std::uint8_t> neuquant_indices(const NeuQuant& quantiser, const std::vector<std::uint8_t>& rgba,
                                           int transparent);

}  // namespace gif
}  // namespace nolu::imaging
