// WebP through libwebp: pictures in (an animation gives its first frame, composed on
// its canvas by libwebp's animation decoder, or every frame for an animated output),
// lossless or lossy pictures out.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/codecs.h"

namespace nolu::imaging::codec {
namespace {

// Turns libwebp's decoding status into the text of a failed Result; a status without its own case
// gets the general text.
std::string vp8_status_text(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough WebP data";
    default: return "WebP error";
  }
}

// Unlisted codes keep their number in the text, so that a rare failure can still be told from the
// others.
std::string encoding_error_text(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "image size not supported by WebP (at most 16383x16383)";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "WebP file too big";
    default: return "WebP encoding failed (code " + std::to_string(static_cast<int>(code)) + ")";
  }
}

// libwebp calls this with each finished piece of the file, in order, and custom_ptr carries the
// output buffer that encode_webp_with sets. Returning 1 tells the encoder to go on; 0 would abort
// it.
int write_to_bytes(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<Bytes*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// Holds the pixel buffers that the import allocates, and frees them when it goes out of scope, so
// a failed import or encode needs no cleanup of its own.
struct OwnedWebPPicture {
  WebPPicture picture;
  ~OwnedWebPPicture() { WebPPictureFree(&picture); }
};

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

// The decoder together with the canvas size, which next_canvas needs for each copy. The decoder
// reads from the caller's data without copying it, so that data must stay alive and unchanged as
// long as this does.
struct OpenedAnimation {
  AnimDecoderPtr decoder;
  PictureSize canvas;
};

// libwebp's animation decoder, which composes every frame on the canvas.
Result<OpenedAnimation> open_animation(Data data, const WebPBitstreamFeatures& features) {
  // Refuse an oversized canvas before libwebp allocates it.
  if (auto size = picture_byte_count(features.width, features.height, ColorType::Rgba8); !size.ok())
    return err(size.error());
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return err("WebP library version mismatch");
  // The decoder then writes R, G, B, A bytes, the layout of Rgba8, so next_canvas can copy a
  // canvas in one piece.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData input{data.data(), data.size()};
  AnimDecoderPtr decoder(WebPAnimDecoderNew(&input, &options));
  if (!decoder) return err("invalid WebP bitstream");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return err("invalid WebP bitstream");
  return OpenedAnimation{std::move(decoder), PictureSize{info.canvas_width, info.canvas_height}};
}

// The next composed canvas, copied out of the decoder's own buffer.
Result<TimedPicture> next_canvas(const OpenedAnimation& animation) {
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(animation.canvas.width, animation.canvas.height, ColorType::Rgba8));
  // The decoder sets this to memory it owns and reuses for the next frame, which is why the pixels
  // are copied before returning.
  std::uint8_t* frame = nullptr;
  int end_ms = 0;
  if (!WebPAnimDecoderGetNext(animation.decoder.get(), &frame, &end_ms)) return err("invalid WebP bitstream");
  std::memcpy(picture.bytes.data(), frame, picture.bytes.size());
  // At this point duration_ms holds the frame's end time counted from the start of the animation,
  // not its length. decode_webp_animation turns it into a length; decode_first_animation_frame
  // drops it.
  return TimedPicture{std::move(picture), end_ms};
}

Result<Picture> decode_first_animation_frame(Data data, const WebPBitstreamFeatures& features) {
  NOLU_ASSIGN_OR_RETURN(auto animation, open_animation(data, features));
  // A file that opens as an animation but holds no frame fails here, before a picture is allocated
  // for it.
  if (!WebPAnimDecoderHasMoreFrames(animation.decoder.get())) return err("invalid WebP bitstream");
  NOLU_ASSIGN_OR_RETURN(auto first, next_canvas(animation));
  return std::move(first.picture);
}

}  // namespace

Result<Picture> decode_webp(Data data) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return err(vp8_status_text(status));
  // The simple decoding functions below handle still pictures only, so an animation has to branch
  // off first.
  if (features.has_animation) return decode_first_animation_frame(data, features);
  const ColorType type = features.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8;
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(features.width, features.height, type));
  // The decoder writes straight into the picture. It gets the buffer's size along with the stride
  // and fails rather than write past the end.
  const int stride = static_cast<int>(picture.row_bytes());
  const auto* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(data.data(), data.size(), picture.bytes.data(), picture.bytes.size(), stride)
          : WebPDecodeRGBInto(data.data(), data.size(), picture.bytes.data(), picture.bytes.size(), stride);
  if (!done) return err("invalid WebP bitstream");
  return picture;
}

// Reads the header, asks for the least size, then lets libwebp scale while decoding into the final
// buffer. An empty optional is not an error: it tells the caller to decode an animation whole.
Result<std::optional<Picture>> decode_webp_reduced(Data data, const LeastSize& least) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return err("WebP library version mismatch");
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
  if (status != VP8_STATUS_OK) return err(vp8_status_text(status));
  if (config.input.has_animation) return std::optional<Picture>();
  const WebPBitstreamFeatures& features = config.input;
  // Checks the size of the stored picture, not the reduced one, so a file too large for a whole
  // decode is refused here as well.
  NOLU_TRY(
      picture_byte_count(features.width, features.height, features.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8));
  const PictureSize stored{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
  const PictureSize wanted = least(stored);
  // The smallest scale that keeps both sides at `wanted`; libwebp averages the pixels.
  const double s = std::min(1.0, std::max(static_cast<double>(wanted.width) / stored.width,
                                          static_cast<double>(wanted.height) / stored.height));
  // Rounds up so that neither side falls short. Stored 4000x2000 with 500x500 wanted gives ratios
  // 0.125 and 0.25; the larger wins, and the result is 1000x500. The ratio is capped at 1, so
  // nothing is enlarged, and a side never drops to 0.
  const auto side = [s](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(v * s)));
  };
  const PictureSize scaled{side(stored.width), side(stored.height)};
  NOLU_ASSIGN_OR_RETURN(auto picture, make_picture(scaled.width, scaled.height, ColorType::Rgb8));
  if (scaled != stored) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(scaled.width);
    config.options.scaled_height = static_cast<int>(scaled.height);
  }
  config.output.colorspace = MODE_RGB;
  // libwebp writes into the picture's own bytes and does not take ownership of them, so
  // WebPFreeDecBuffer leaves them alone. MODE_RGB drops the alpha.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.bytes.data();
  config.output.u.RGBA.stride = static_cast<int>(picture.row_bytes());
  config.output.u.RGBA.size = picture.bytes.size();
  const VP8StatusCode decoded = WebPDecode(data.data(), data.size(), &config);
  // Called before the status is looked at, so that both outcomes release what libwebp may hold.
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) return err(vp8_status_text(decoded));
  return std::optional<Picture>(std::move(picture));
}

bool webp_is_lossy(Data data) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return false;
  // The format is 1 for lossy, 2 for lossless and 0 when undefined or mixed, as for an animation;
  // only 0 goes on to the frames.
  if (features.format != 0) return features.format == 1;
  // An animation reports no one format: its first frame, the one a still conversion shows,
  // decides.
  const WebPData input{data.data(), data.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&input), &WebPDemuxDelete);
  if (!demux) return false;
  WebPIterator frame;
  // Frame numbers start at 1 here; 0 would ask for the last frame.
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return false;
  const bool lossy =
      WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) == VP8_STATUS_OK && features.format == 1;
  // The iterator is released only after the fragment it describes has been read.
  WebPDemuxReleaseIterator(&frame);
  return lossy;
}

// Decodes the frames in order, since a canvas may build on the one before it. The first failure,
// from the decoder or from admit, discards the frames collected so far.
Result<std::vector<TimedPicture>> decode_webp_animation(Data data, const FrameAdmission& admit) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return err(vp8_status_text(status));
  if (!features.has_animation) return err("not an animated WebP");
  NOLU_ASSIGN_OR_RETURN(auto animation, open_animation(data, features));
  std::vector<TimedPicture> frames;
  int previous_end_ms = 0;
  while (WebPAnimDecoderHasMoreFrames(animation.decoder.get())) {
    // Asked before the next canvas is allocated, so a refusal costs no further memory. The count
    // includes the coming frame: the first call passes 1.
    NOLU_TRY(admit(frames.size() + 1, animation.canvas));
    NOLU_ASSIGN_OR_RETURN(auto frame, next_canvas(animation));
    const int end_ms = frame.duration_ms;
    // Turns end times into lengths: ends at 100, 250 and 300 ms become 100, 150 and 50.
    frame.duration_ms = end_ms - previous_end_ms;
    previous_end_ms = end_ms;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Parses the container only and decodes no pixels, so it is cheap next to decode_webp_animation.
std::uint32_t webp_frame_count(Data data) {
  const WebPData input{data.data(), data.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&input), &WebPDemuxDelete);
  if (!demux) return 0;
  return WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
}

namespace {

// Encodes with `config`: 8-bit grey or colour, with or without alpha.
Result<Bytes> encode_webp_with(const Picture& picture, const WebPConfig& config) {
  if (bytes_per_sample(picture.type) != 1)
    return err("unsupported color type " + std::string(color_type_name(picture.type)) + " for WebP");
  // libwebp imports RGB or RGBA rows, so grey is presented as Rgb8 and grey with alpha as Rgba8.
  const PictureOfType eight_bit(picture, has_alpha(picture.type) ? ColorType::Rgba8 : ColorType::Rgb8);
  const Picture& rgba = *eight_bit;
  OwnedWebPPicture owned;
  if (!WebPPictureInit(&owned.picture)) return err("WebP library version mismatch");
  WebPPicture& pic = owned.picture;
  // Must be set before the import, which fills either the ARGB or the YUV planes according to it.
  // Lossless coding needs ARGB; for lossy output the encoder converts by itself.
  pic.use_argb = 1;
  pic.width = static_cast<int>(rgba.width);
  pic.height = static_cast<int>(rgba.height);
  // Tested before the import, which allocates by width and height. A zero side gives the same
  // message as one above 16383.
  if (rgba.width > WEBP_MAX_DIMENSION || rgba.height > WEBP_MAX_DIMENSION || rgba.width == 0 || rgba.height == 0)
    return err(encoding_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
  const int stride = static_cast<int>(rgba.row_bytes());
  const int imported = has_alpha(rgba.type) ? WebPPictureImportRGBA(&pic, rgba.bytes.data(), stride)
                                            : WebPPictureImportRGB(&pic, rgba.bytes.data(), stride);
  if (!imported) return err(encoding_error_text(pic.error_code));
  Bytes out;
  // The writer and its target are set before WebPEncode, which delivers the file through them; out
  // stays in scope for the whole call.
  pic.writer = write_to_bytes;
  pic.custom_ptr = &out;
  if (!WebPEncode(&config, &pic)) return err(encoding_error_text(pic.error_code));
  return out;
}

}  // namespace

Result<Bytes> encode_webp_lossless(const Picture& picture) {
  WebPConfig config;
  // Fills every field with its default, so the settings that follow must come after it.
  if (!WebPConfigInit(&config)) return err("WebP library version mismatch");
  config.lossless = 1;
  config.exact = 1;  // colours under transparent pixels stay as they are
  return encode_webp_with(picture, config);
}

Result<Bytes> encode_webp_lossy(const Picture& picture, int quality) {
  WebPConfig config;
  // The preset fills the whole config, so the fields below are set after it or they would be
  // overwritten. A quality outside 0..100 is moved to the nearest end.
  if (!WebPConfigPreset(&config, WEBP_PRESET_PICTURE, static_cast<float>(std::clamp(quality, 0, 100))))
    return err("WebP library version mismatch");
  // The scale runs from 0, fastest, to 6, slowest and smallest.
  config.method = 4;
  config.alpha_quality = 100;  // the alpha plane stays exact; only colour is lossy
  return encode_webp_with(picture, config);
}

}  // namespace nolu::imaging::codec
