// The media card (probe plus thumbnail) and the first decoded picture of a video.
//
// Rendering and caching thumbnails belong to the picture layer; the card reaches them
// through ThumbnailProvider, so this layer only decodes and converts the picture. A
// provider whose functions are empty gives cards without a thumbnail.
//
// Threads: every operation runs on the caller's thread with FFmpeg objects of its own;
// any number may run at once. The provider's functions are called on that thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "media/picture/jpeg_row_sink.h"
#include "media/picture/picture_memory.h"
#include "media/decode/video_decoding.h"

namespace nolu::media {

// What the renderer is asked for: the requested box, the fit mode (lower case), the
// cache key naming the file, and the source picture's size (each side at least 1).
struct ThumbnailRequest {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string fit_mode;
  std::string cache_key;
  std::uint32_t source_width = 1;
  std::uint32_t source_height = 1;
};

struct ThumbnailProvider {
  // The rows an image's thumbnail is made from, for the probe's own decode of a JPEG to
  // fill (media/picture/jpeg_row_sink.h), so that a card decodes its file once; null when the
  // thumbnail takes none (it is cached, the file is not read as a JPEG). May be empty.
  std::function<std::unique_ptr<JpegRowSink>(const std::string& path,
                                             const std::optional<ipc::ThumbnailOptions>& options)>
      image_rows;
  // The thumbnail of an image file (cached, limited); absent when it gives none. `probed`
  // is what image_rows gave for this card, after the probe (or null): a sink the probe
  // finished spares the thumbnail its own decode.
  std::function<Result<std::optional<ipc::ThumbnailResult>>(
      const std::string& path, const std::optional<ipc::ThumbnailOptions>& options, JpegRowSink* probed)>
      image_thumbnail;
  // The key of a thumbnail: path, requested box and fit mode.
  std::function<std::string(const std::string& path, std::optional<std::uint32_t> width,
                            std::optional<std::uint32_t> height, const std::string& fit_mode)>
      cache_key;
  // Sizes, encodes and writes the thumbnail of a decoded picture.
  std::function<Result<ipc::ThumbnailResult>(const RgbImage& image, const ThumbnailRequest& request)> render;
  // The card's asks on the memory budget the jobs share (media/picture/picture_memory.h),
  // before each decode: the stream probe's pictures, the image information's, a poster's.
  // Its error text fails the card. May be empty (nothing is counted).
  PictureMemory reserve;
};

// How a card, or a thumbnail, words a picture that does not decode: this, then the cause.
inline constexpr std::string_view kImageDecodeFailedText = "Image decode failed: ";

// The fit mode of a request: fitMode with ASCII letters lower-cased, "contain" without.
std::string thumbnail_fit_mode(const std::optional<ipc::ThumbnailOptions>& options);

// Image files: the probe, then the provider's image thumbnail, handed the rows the
// probe's decode gave its image_rows. Other files: one FFmpeg
// open for the probe (never the image reader) and the first decoded picture; a still
// picture read this way whose data ends before its picture does (a cut BMP, TGA or PNM,
// which FFmpeg would fill in) fails with kImageDecodeFailedText and check_picture_data's
// cause (media/picture/image_info.h) before FFmpeg decodes it.
Result<ipc::MediaCard> probe_media_card(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                        const ThumbnailProvider& thumbnails);

// The poster picture handed to `render`; absent without a video stream or when no
// picture comes out, the decoder drained at the end of input. A packet the decoder
// refuses is passed over, so a damaged cover or poster gives no picture; only a lack
// of memory fails, logged at Error.
Result<std::optional<ipc::ThumbnailResult>> decode_video_thumbnail_frame(
    const std::string& path, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
    const std::string& fit_mode, const std::string& cache_key, const ThumbnailProvider& thumbnails);

// The card's JSON text: {"probe":…,"thumbnail":…|null}.
std::string write_media_card(const ipc::MediaCard& card);
std::string write_media_probe(const ipc::MediaProbe& probe);

}  // namespace nolu::media
