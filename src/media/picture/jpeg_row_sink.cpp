/*
 * Counts JPEG decodes process-wide and lets sinks ignore whole pictures by default.
 */
#include "media/picture/jpeg_row_sink.h"

#include <atomic>

namespace nolu::media {
namespace {

std::atomic<std::uint64_t> g_jpeg_decodes{0};

}  // namespace

std::uint64_t jpeg_decode_count() { return g_jpeg_decodes.load(std::memory_order_relaxed); }

void JpegRowSink::take_picture(ImageFormat, RgbImage&&) {}

// Relaxed order still loses no increment; the count publishes no other data.
void count_jpeg_decode() { g_jpeg_decodes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace nolu::media
