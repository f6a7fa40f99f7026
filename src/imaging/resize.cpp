#include "imaging/resize.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace nolu::imaging {

std::uint32_t round_to_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  const double rounded = std::round(value);
  if (rounded >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

PictureSize fitted_size(PictureSize picture, PictureSize box) {
  const double w = std::max<std::uint32_t>(picture.width, 1);
  const double h = std::max<std::uint32_t>(picture.height, 1);
  const double s = std::min(box.width / w, box.height / h);
  const double new_w = std::round(w * s);
  const double new_h = std::round(h * s);
  if (new_w > 4294967295.0) return {UINT32_MAX, std::max<std::uint32_t>(1, round_to_u32(4294967295.0 / w * h))};
  if (new_h > 4294967295.0) return {std::max<std::uint32_t>(1, round_to_u32(4294967295.0 / h * w)), UINT32_MAX};
  return {std::max<std::uint32_t>(1, round_to_u32(new_w)), std::max<std::uint32_t>(1, round_to_u32(new_h))};
}

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double kernel(ResizeFilter filter, double x) {
  x = std::abs(x);
  if (filter == ResizeFilter::Triangle) return x < 1.0 ? 1.0 - x : 0.0;
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double support(ResizeFilter filter) { return filter == ResizeFilter::Triangle ? 1.0 : 3.0; }

// For each output position, the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` per output position
  std::size_t stride = 0;
};

Taps make_taps(std::uint32_t source, std::uint32_t target, ResizeFilter filter) {
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);
  const double reach = support(filter) * scale;
  Taps taps;
  taps.stride = static_cast<std::size_t>(std::ceil(reach * 2)) + 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(taps.stride * target, 0.0f);
  std::vector<double> w(taps.stride);
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - reach)));
    const auto right = static_cast<std::int64_t>(std::min<double>(source, std::ceil(centre + reach)));
    std::size_t n = 0;
    double sum = 0;
    for (std::int64_t i = left; i < right && n < taps.stride; ++i, ++n) {
      w[n] = kernel(filter, (static_cast<double>(i) - centre + 0.5) / scale);
      sum += w[n];
    }
    taps.first[out] = static_cast<std::uint32_t>(left);
    taps.count[out] = static_cast<std::uint32_t>(n);
    for (std::size_t k = 0; k < n; ++k)
      taps.weights[out * taps.stride + k] = static_cast<float>(sum != 0 ? w[k] / sum : 0.0);
  }
  return taps;
}

// One source row as floats in the samples' own scale (0..255, 0..65535, or float as stored).
void row_as_float(const Picture& picture, std::uint32_t y, float* out) {
  const std::size_t n = std::size_t{picture.width} * channel_count(picture.type);
  const std::uint8_t* p = picture.row(y);
  switch (bytes_per_sample(picture.type)) {
    case 1:
      for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = v;
      }
      break;
    default: std::memcpy(out, p, n * 4);
  }
}

void store_samples(const float* values, std::size_t n, Picture& picture, std::size_t offset) {
  std::uint8_t* p = picture.bytes.data();
  switch (bytes_per_sample(picture.type)) {
    case 1:
      for (std::size_t i = 0; i < n; ++i)
        p[offset + i] = static_cast<std::uint8_t>(std::clamp(std::round(values[i]), 0.0f, 255.0f));
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(std::clamp(std::round(values[i]), 0.0f, 65535.0f));
        std::memcpy(p + 2 * (offset + i), &v, 2);
      }
      break;
    default: std::memcpy(p + 4 * offset, values, n * 4);
  }
}

// One output pixel of a row pass: every channel's weighted sum over `count` source pixels
// from `source` on. The pixel's channels are summed side by side, each in tap order (the
// same sums as one channel at a time), so the taps are read once and in memory order.
// `channels` is 1 to 4 (channel_count).
void filter_pixel(const float* source, const float* weights, std::uint32_t count, int channels, float* out) {
  float acc[4] = {0, 0, 0, 0};
  for (std::uint32_t k = 0; k < count; ++k) {
    const float w = weights[k];
    const float* p = source + std::size_t{k} * channels;
    for (int c = 0; c < channels; ++c) acc[c] += w * p[c];
  }
  for (int c = 0; c < channels; ++c) out[c] = acc[c];
}

// Runs body(begin, end) over row ranges on a few threads; large pictures only.
template <class Body>
void for_rows(std::uint32_t rows, std::size_t work_per_row, Body body) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = (std::size_t{rows} * work_per_row < (1u << 20)) ? 1u : std::min({hw, 8u, rows});
  if (threads <= 1) {
    body(0u, rows);
    return;
  }
  std::vector<std::jthread> pool;
  const std::uint32_t chunk = (rows + threads - 1) / threads;
  for (std::uint32_t begin = 0; begin < rows; begin += chunk)
    pool.emplace_back([&, begin] { body(begin, std::min(rows, begin + chunk)); });
}

}  // namespace

Result<Picture> resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
  if (width == picture.width && height == picture.height) return picture;
  if (picture.width == 0 || picture.height == 0) return err("cannot resize an empty picture");
  NOLU_ASSIGN_OR_RETURN(auto out, make_picture(width, height, picture.type));
  const int channels = channel_count(picture.type);

  // Rows first (source rows filtered to the target width), then columns. Each thread
  // walks its band of target rows with a small window of filtered source rows instead of
  // filtering the whole picture first: a picture-sized float buffer cost more in page
  // faults and zeroing than the filtering itself. The sums are the same either way.
  const Taps across = make_taps(picture.width, width, filter);
  const Taps down = make_taps(picture.height, height, filter);
  const std::size_t mid_row = std::size_t{width} * channels;
  const auto filter_source_row = [&](std::uint32_t y, float* source_row, float* row) {
    row_as_float(picture, y, source_row);
    for (std::uint32_t x = 0; x < width; ++x)
      filter_pixel(source_row + std::size_t{across.first[x]} * channels, across.weights.data() + x * across.stride,
                   across.count[x], channels, row + std::size_t{x} * channels);
  };
  const std::size_t work_per_row = mid_row * (down.stride + across.stride);
  for_rows(height, work_per_row, [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<float> source_row(std::size_t{picture.width} * channels);
    // Source row r sits at slot r % stride. A target row needs rows [first, first + count)
    // with count <= stride, and both ends only move down, so a row is dropped only once
    // no later target row needs it.
    std::vector<float> window(down.stride * mid_row);
    const auto slot = [&](std::uint32_t r) { return window.data() + (r % down.stride) * mid_row; };
    std::uint32_t have_from = 0, have_to = 0;  // filtered rows held: [have_from, have_to)
    std::vector<float> line(mid_row);
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::uint32_t first = down.first[y], count = down.count[y];
      if (first >= have_to || first < have_from) have_to = first;  // nothing held is needed
      have_from = first;
      for (; have_to < first + count; ++have_to) filter_source_row(have_to, source_row.data(), slot(have_to));
      std::fill(line.begin(), line.end(), 0.0f);
      const float* w = down.weights.data() + y * down.stride;
      for (std::uint32_t k = 0; k < count; ++k) {
        const float* in = slot(first + k);
        for (std::size_t i = 0; i < mid_row; ++i) line[i] += w[k] * in[i];
      }
      store_samples(line.data(), mid_row, out, y * mid_row);
    }
  });
  return out;
}

Result<Picture> fit_resize(const Picture& picture, PictureSize box) {
  if (box.width == 0 || box.height == 0) return err(fmt::format("invalid target size: {}x{}", box.width, box.height));
  if (box == PictureSize{picture.width, picture.height}) return picture;
  const PictureSize size = fitted_size({picture.width, picture.height}, box);
  return resize_picture(picture, size.width, size.height, ResizeFilter::Lanczos3);
}

}  // namespace nolu::imaging
