/*
 * Produces the Rgb8 picture a thumbnail's resize starts from, paired with the upright size of the
 * whole picture, from which the caller works out the target. read_thumbnail_source takes the
 * cheapest source there is: what a probe left in a ThumbnailJpegRows, then a reduced decode, then
 * a whole one. The reduced roads share one rule, thumbnail_read_size, which asks for twice the
 * size the resize needs. Sizes are reckoned upright, while decoders see stored rows, so EXIF turns
 * are undone on the way in and applied on the way out.
 */
#include "imaging/thumbnail_source.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "imaging/codecs.h"
#include "imaging/cover_frame.h"
#include "imaging/decode.h"
#include "imaging/picture_ops.h"
#include "imaging/row_reducer.h"
#include "media/picture/exif_orientation.h"

namespace nolu::imaging {
namespace {

PictureSize swapped(PictureSize size) { return {size.height, size.width}; }

// The size the thumbnail's resize starts from: the target for "contain", the scaled
// picture it cuts the centre from for "cover".
PictureSize render_need(PictureSize upright, const media::ThumbnailRequest& request) {
  const PictureSize target = contain_thumbnail_size(upright.width, upright.height, request.width, request.height);
  if (request.fit_mode != "cover") return target;
  // The same scale and rounding as cover() in thumbnail.cpp; the two must change together, or the
  // read size no longer fits the resize. A 4000x2000 picture with a 200x200 target scales by
  // max(0.05, 0.1) = 0.1 and needs 400x200, not 200x200.
  const double s =
      std::max(static_cast<double>(target.width) / upright.width, static_cast<double>(target.height) / upright.height);
  return {std::max<std::uint32_t>(1, round_to_u32(upright.width * s)),
          std::max<std::uint32_t>(1, round_to_u32(upright.height * s))};
}

}  // namespace

PictureSize thumbnail_read_size(PictureSize upright, const media::ThumbnailRequest& request) {
  const PictureSize need = render_need(upright, request);
  const auto doubled = [](std::uint32_t v) {
    // Doubled in 64 bits and then capped, so a huge side cannot wrap round to a small one. The
    // 400x200 need above asks for 800x400, which leaves the final resize pixels to filter.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * v, UINT32_MAX));
  };
  return {doubled(need.width), doubled(need.height)};
}

Picture reduced_for_thumbnail(const Picture& rgb, const media::ThumbnailRequest& request) {
  const PictureSize size{rgb.width, rgb.height};
  const std::uint32_t factor = reduction_factor(size, thumbnail_read_size(size, request));
  // Reduction only saves work: when there is nothing to gain, the pixels are not Rgb8 or the
  // reducer cannot be made, the picture goes on at full size.
  if (factor <= 1 || rgb.type != ColorType::Rgb8) return rgb;
  auto reducer = RowReducer::make(rgb.width, rgb.height, factor);
  if (!reducer.ok()) return rgb;
  for (std::uint32_t y = 0; y < rgb.height; ++y) reducer->add_row(rgb.row(y));
  return reducer->take();
}

namespace {

Result<std::optional<Picture>> decode_reduced(ImageFormat format, codec::Data bytes, const codec::LeastSize& least) {
  switch (format) {
    case ImageFormat::Png: return codec::decode_png_reduced(bytes, least);
    case ImageFormat::Jpeg: return codec::decode_jpeg_reduced(bytes, least);
    case ImageFormat::WebP: return codec::decode_webp_reduced(bytes, least);
    // An empty optional means "no reduced read, decode it whole", which is not an error. The
    // formats listed here and in has_reduced_road must agree.
    default: return std::optional<Picture>();
  }
}

bool has_reduced_road(ImageFormat format) {
  return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::WebP;
}

// EXIF orientations 5 to 8 exchange width and height; the others keep them.
bool is_turned(int orientation) { return orientation >= 5 && orientation <= 8; }

PictureSize upright_of(PictureSize stored, int orientation) {
  return is_turned(orientation) ? swapped(stored) : stored;
}

// What the reduced read keeps of the stored picture: the read size of its upright one,
// turned back to the stored rows' way.
codec::LeastSize least_stored(int orientation, const media::ThumbnailRequest& request) {
  // Captures copies, because ThumbnailJpegRows hands this function to its base and it is called
  // after the arguments are gone. With orientation 6, stored 4000x3000 is judged as 3000x4000, and
  // a wanted 480x640 is returned as 640x480.
  return [orientation, request](PictureSize stored) {
    const PictureSize wanted = thumbnail_read_size(upright_of(stored, orientation), request);
    return is_turned(orientation) ? swapped(wanted) : wanted;
  };
}

// `stored` is the size before reduction. The turn is applied to the reduced picture, so it moves
// fewer pixels.
ThumbnailSource upright_source(Picture reduced, PictureSize stored, int orientation) {
  return ThumbnailSource{apply_exif_orientation(std::move(reduced), orientation), upright_of(stored, orientation)};
}

Result<std::optional<ThumbnailSource>> read_reduced(const std::string& path, ImageFormat format,
                                                    const media::ThumbnailRequest& request) {
  NOLU_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  const int orientation = media::exif_orientation_of_file(path);
  PictureSize stored;
  const codec::LeastSize least_of_stored = least_stored(orientation, request);
  // Notes the stored size as the decoder asks for its least size; `stored` therefore means
  // something only after decode_reduced has returned a picture.
  auto least = [&](PictureSize size) {
    stored = size;
    return least_of_stored(size);
  };
  NOLU_ASSIGN_OR_RETURN(auto reduced, decode_reduced(format, bytes, least));
  if (!reduced) return std::optional<ThumbnailSource>();
  return std::optional<ThumbnailSource>(upright_source(std::move(*reduced), stored, orientation));
}

}  // namespace

ThumbnailJpegRows::ThumbnailJpegRows(int orientation, const media::ThumbnailRequest& request, ImageFormat format)
    : ReducedJpegRows(least_stored(orientation, request)),
      orientation_(orientation),
      request_(request),
      format_(format) {}

void ThumbnailJpegRows::take_picture(media::ImageFormat format, media::RgbImage&& picture) {
  // A JPEG reaches this object as rows through the base class, so its whole picture is not wanted
  // here; nor is one of a format other than the extension named.
  if (format != format_ || format_ == ImageFormat::Jpeg) return;
  const PictureSize size{picture.width, picture.height};
  const Picture rgb{picture.width, picture.height, ColorType::Rgb8, std::move(picture.pixels)};
  probed_ = ThumbnailSource{reduced_for_thumbnail(rgb, request_), size};
}

// The exchange leaves probed_ empty, so the picture is handed out once; a plain move would leave
// the optional engaged around a moved-from picture.
std::optional<ThumbnailSource> ThumbnailJpegRows::take_probed_picture() { return std::exchange(probed_, std::nullopt); }

namespace {

// The formats the probe decodes through FFmpeg and the thumbnail whole through the image
// library, which agree on their pictures. An icon is left out: each picks its own entry.
bool probe_decodes_whole(ImageFormat format) {
  switch (format) {
    case ImageFormat::Tiff:
    case ImageFormat::OpenExr:
    case ImageFormat::Bmp:
    case ImageFormat::Tga:
    case ImageFormat::Pnm:
    case ImageFormat::Dds:
    case ImageFormat::Hdr: return true;
    default: return false;
  }
}

// Only a count, ordering no other data, so relaxed access is enough.
std::atomic<std::uint64_t> g_whole_thumbnail_decodes{0};

}  // namespace

std::unique_ptr<ThumbnailJpegRows> thumbnail_jpeg_rows(const std::string& path,
                                                       const media::ThumbnailRequest& request) {
  const auto format = image_format_from_extension(path);
  if (format == ImageFormat::Jpeg)
    return std::make_unique<ThumbnailJpegRows>(media::exif_orientation_of_file(path), request, *format);
  // Orientation 1 means no turn: take_picture records such a picture's size as it comes.
  if (format && probe_decodes_whole(*format)) return std::make_unique<ThumbnailJpegRows>(1, request, *format);
  return nullptr;
}

std::uint64_t whole_thumbnail_decode_count() { return g_whole_thumbnail_decodes.load(std::memory_order_relaxed); }

Result<ThumbnailSource> read_thumbnail_source(const std::string& path, const media::ThumbnailRequest& request,
                                              ThumbnailJpegRows* probed) {
  // take() gives nothing when the probe left no finished rows; the picture is tried next, and then
  // the file is read as if there had been no probe.
  if (probed) {
    if (auto reduced = probed->take())
      return upright_source(std::move(*reduced), probed->stored(), probed->orientation());
    if (auto picture = probed->take_probed_picture()) return std::move(*picture);
  }
  const auto format = image_format_from_extension(path);
  if (format && has_reduced_road(*format)) {
    // A decoder's error ends the read here; only an empty result falls through to the whole
    // decode.
    NOLU_ASSIGN_OR_RETURN(auto reduced, read_reduced(path, *format, request));
    if (reduced) return std::move(*reduced);
  }
  // Counted before decoding, so a decode that fails is included.
  g_whole_thumbnail_decodes.fetch_add(1, std::memory_order_relaxed);
  NOLU_ASSIGN_OR_RETURN(Picture decoded, decode_file_by_extension(path));
  Picture rgb = decoded.type == ColorType::Rgb8 ? std::move(decoded) : convert_picture(decoded, ColorType::Rgb8);
  const PictureSize size{rgb.width, rgb.height};
  return ThumbnailSource{std::move(rgb), size};
}

}  // namespace nolu::imaging
