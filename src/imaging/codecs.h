// The decoders and encoders of each format, behind decode.h and encode.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/resize.h"

namespace nolu::imaging::codec {

using Bytes = std::vector<std::uint8_t>;
using Data = std::span<const std::uint8_t>;

Result<Picture> decode_png(Data data);
Result<Picture> decode_jpeg(Data data);
Result<Picture> decode_webp(Data data);
Result<Picture> decode_tiff(Data data);
Result<Picture> decode_gif(Data data);
Result<Picture> decode_ico(Data data);
// BMP, TGA, PNM and Radiance HDR through stb_image, which checks the content's format.
enum class StbFormat { Bmp, Tga, Pnm, Hdr };
// A file whose data ends before its picture does fails with "unexpected end of … data".
Result<Picture> decode_stb(Data data, StbFormat format);
// The BMP layouts stb does not read (run-length coded 4- and 8-bit pictures) through
// FFmpeg's decoder, which leaves black what a cut file lacks and reads a short uncompressed
// one as rows without their padding: a file whose data ends before its picture does fails
// here first, as decode_stb does.
bool bmp_is_run_length(Data data);
Result<Picture> decode_bmp_by_ffmpeg(Data data);
// Rgb8 or Rgba8 by the header's channels. The header's size, and that the chunks make its
// pixels up to the end marker (media/picture/still_header.h; bytes after the marker are
// not the picture's), are checked here before FFmpeg's decoder, which fills a cut-off
// picture silently, runs.
Result<Picture> decode_qoi(Data data);
Result<Picture> decode_farbfeld(Data data);
// The top level of the first surface: BC1 to BC5 as RGBA (decoded by FFmpeg once the header
// and the data's length are checked here), uncompressed by its channel masks.
Result<Picture> decode_dds(Data data);
// The whole file as one packet through FFmpeg's decoder of the format: Rgb8, or Rgba8 for
// a decoded layout with alpha; a PGM or PPM (any of its forms) as L8, L16, Rgb8 or Rgb16,
// its samples scaled to the full range when its largest value is another. The decoder
// refuses pictures beyond the decoders' limit before allocating them.
enum class FfmpegStill { Bmp, Qoi, Dds, Pbm, Pgm, Ppm, Pam };
Result<Picture> decode_ffmpeg_still(Data data, FfmpegStill format);
// RGB or RGBA 32-bit float, whatever the file's channels.
Result<Picture> decode_openexr(Data data);

// Decoding straight to a reduced size, for thumbnails of large pictures: the picture is
// read row by row (PNG without interlacing, JPEG at libjpeg's 1/2, 1/4 or 1/8 scale) or scaled by the decoder (still
// WebP) and comes out Rgb8 (alpha dropped, 16-bit samples to 8) at a size of about `least` or more on both sides
// (least(stored) is asked once the header gives the stored size). Never holds the full picture, except that lossless
// WebP keeps its own decoded pixels. Nothing (no picture) for a layout without such a road (interlaced PNG, animated
// WebP): decode it whole. A JPEG of several scans (progressive) keeps its coefficients meanwhile, as its whole decode
// does. The stored picture must fit kMaxPictureBytes in the type its whole decode gives, as there.
using LeastSize = std::function<PictureSize(PictureSize stored)>;
Result<std::optional<Picture>> decode_png_reduced(Data data, const LeastSize& least);
Result<std::optional<Picture>> decode_jpeg_reduced(Data data, const LeastSize& least);
Result<std::optional<Picture>> decode_webp_reduced(Data data, const LeastSize& least);

// A JPEG's stored size and the type its decode gives (L8, or Rgb8 for colour and CMYK),
// from its header alone.
struct StoredPicture {
  PictureSize size;
  ColorType type = ColorType::Rgb8;
};
Result<StoredPicture> read_jpeg_header(Data data);

// Deflate effort of the PNG writer; every row gets the filter that suits it best.
enum class PngLevel { Fastest, Default, Best };
Result<Bytes> encode_png(const Picture& picture, PngLevel level);
// A palette PNG (at most 256 colours, alpha in tRNS) quantised by libimagequant at quality
// 0..100, dithered; deflate level 9.
Result<Bytes> encode_png_quantised(const Picture& picture, int quality);
// Only L8 and Rgb8; quality 1..100.
Result<Bytes> encode_jpeg(const Picture& picture, int quality);
// Rgba8 read as Rgb8, the alpha dropped without blending, with no Rgb8 copy of the picture.
Result<Bytes> encode_jpeg_without_alpha(const Picture& picture, int quality);
// Lossless with the predictor transform; only 8-bit types.
Result<Bytes> encode_webp_lossless(const Picture& picture);
// Lossy WebP at quality 0..100 (colour lossy, alpha kept exactly).
Result<Bytes> encode_webp_lossy(const Picture& picture, int quality);
// Whether a WebP file's picture (an animation's first frame) is lossy (VP8) rather than
// lossless (VP8L); false for what does not read as WebP.
bool webp_is_lossy(Data data);
// The frames a WebP file's animation holds (1 for a still picture, 0 for what does not read
// as WebP).
std::uint32_t webp_frame_count(Data data);
// Every frame of an animated WebP composed on its canvas, as Rgba8, with how long it shows
// (its end time less the one before it, in ms); `admit` is asked before each frame is kept
// (frames so far plus this one, the canvas). A still WebP fails: decode it as a picture.
struct TimedPicture {
  Picture picture;
  int duration_ms = 0;
};
using FrameAdmission = std::function<Status(std::size_t frames, PictureSize canvas)>;
Result<std::vector<TimedPicture>> decode_webp_animation(Data data, const FrameAdmission& admit);
// One frame with a quantised palette; only Rgb8 and Rgba8, sides at most 65535.
Result<Bytes> encode_gif(const Picture& picture);
// 8-bit types; grey is written as colour, alpha as a 32-bit BMP.
Result<Bytes> encode_bmp(const Picture& picture);
Result<Bytes> encode_tiff(const Picture& picture);
// One PNG-coded entry; sides 1..256.
Result<Bytes> encode_ico(const Picture& picture);

}  // namespace nolu::imaging::codec
