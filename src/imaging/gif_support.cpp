/*
 * Wraps giflib's C calls in owning pointers and result values, and converts between palette
 * indices and RGBA pixels in both directions. For reading, a decoder pulls bytes through a
 * callback that advances the offset in its MemorySource, and decoded rows are painted onto a
 * canvas. For writing, a NeuQuant palette becomes a padded colour table, and its indices refer to
 * that table by position.
 */
#include "imaging/gif_support.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "imaging/neuquant.h"

namespace nolu::imaging::gif {
namespace {

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  // The offset never passes the end, so the subtraction cannot wrap. At the end of the data the
  // count comes out short, which giflib takes as a failed read.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->data.size() - source->offset);
  std::memcpy(out, source->data.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

}  // namespace

std::string error_text(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string(text) : "GIF error " + std::to_string(code);
}

void DecoderCloser::operator()(GifFileType* gif) const {
  int ignored = 0;
  DGifCloseFile(gif, &ignored);
}

Result<Decoder> open_memory_decoder(MemorySource& source) {
  int error = 0;
  Decoder gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return err(error_text(error));
  return gif;
}

void paint_frame_row(Picture& canvas, const GifImageDesc& frame, int row, const GifPixelType* indices,
                     const ColorMapObject& map, int transparent) {
  // 64-bit sums keep a large frame offset plus a row or column from overflowing before the bounds
  // check.
  const std::int64_t cy = std::int64_t{frame.Top} + row;
  if (cy < 0 || cy >= canvas.height) return;
  std::uint8_t* canvas_row = canvas.row(static_cast<std::uint32_t>(cy));
  for (int x = 0; x < frame.Width; ++x) {
    const std::int64_t cx = std::int64_t{frame.Left} + x;
    // An index comes from a byte and is never negative, so a transparent value of -1 skips
    // nothing.
    const int index = indices[x];
    if (cx < 0 || cx >= canvas.width || index == transparent || index >= map.ColorCount) continue;
    std::uint8_t* px = canvas_row + cx * 4;
    const GifColorType& c = map.Colors[index];
    px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue, px[3] = 255;
  }
}

Result<ColourMap> padded_colour_map(const std::vector<GifColorType>& colours) {
  // Five colours need 3 bits and are padded to 8 entries; none or one still gives 2.
  // GifMakeMapObject returns null for a count that is not a power of two.
  int bits = 1;
  while ((std::size_t{1} << bits) < colours.size()) ++bits;
  std::vector<GifColorType> padded = colours;
  padded.resize(std::size_t{1} << bits, GifColorType{0, 0, 0});
  ColourMap map(GifMakeMapObject(1 << bits, padded.data()));
  if (!map) return err("out of memory");
  return map;
}

Status put_graphics_control(GifFileType* gif, const GraphicsControlBlock& control) {
  GifByteType block[4];
  EGifGCBToExtension(&control, block);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_ERROR) return err(error_text(gif->Error));
  return {};
}

std::vector<GifColorType> neuquant_colours(const NeuQuant& quantiser) {
  std::vector<GifColorType> colours;
  // The order is kept, because the indices from neuquant_indices point into this list.
  for (const auto& c : quantiser.palette()) colours.push_back({c[0], c[1], c[2]});
  return colours;
}

std::vector<std::uint8_t> neuquant_indices(const NeuQuant& quantiser, const std::vector<std::uint8_t>& rgba,
                                           int transparent) {
  std::vector<std::uint8_t> indices(rgba.size() / 4);
  std::unordered_map<std::uint32_t, std::uint8_t> seen;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* px = &rgba[i * 4];
    if (px[3] == 0) {
      indices[i] = static_cast<std::uint8_t>(transparent);
      continue;
    }
    // The key is only compared for equality, so the machine's byte order does not matter. Alpha is
    // part of it.
    std::uint32_t key;
    std::memcpy(&key, px, 4);
    auto [at, fresh] = seen.try_emplace(key, 0);
    // The palette search runs only for a colour not met before; repeats reuse the stored index.
    if (fresh) at->second = quantiser.index_of(px);
    indices[i] = at->second;
  }
  return indices;
}

}  // namespace nolu::imaging::gif
