/*
 * Reduces RGBA pixels to a palette of at most 256 colours by training a small network of colour
 * neurons on sampled pixels. The constructor does all the training: learn() walks the samples,
 * contest() picks a neuron for each, and the move functions pull it and its neighbours towards the
 * pixel while the rate and radius shrink. The palette is rounded from the network once, after
 * which index_of() only reads it.
 */
#include "imaging/neuquant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nolu::imaging {
namespace {

constexpr int kChannels = 4;
constexpr int kRadiusDecrease = 30;  // the radius shrinks by 1/30 each cycle
constexpr int kAlphaBiasShift = 10;
constexpr int kInitialAlpha = 1 << kAlphaBiasShift;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / kGamma;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kRadiusBiasShift = 6;
// Four primes near 500: the sampling step walks the picture in an order that is not
// aligned with its rows.
constexpr int kPrimes[] = {499, 491, 487, 503};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

NeuQuant::NeuQuant(int sample_factor, int colours, std::span<const std::uint8_t> rgba) {
  const int size = std::clamp(colours, 1, 256);
  for (int i = 0; i < size; ++i) {
    const double grey = i * 256.0 / size;
    // The start is an even grey ramp whose first 16 entries also ramp in alpha: with 256 colours,
    // neuron 10 starts at grey 10 and alpha 160, neuron 20 at grey 20 and alpha 255.
    network_.push_back({grey, grey, grey, i < 16 ? i * 16.0 : 255.0});
    freq_.push_back(1.0 / size);
    bias_.push_back(0.0);
  }
  learn(rgba, std::clamp(sample_factor, 1, 30));
  for (const Neuron& n : network_) palette_.push_back({to_byte(n.r), to_byte(n.g), to_byte(n.b), to_byte(n.a)});
}

void NeuQuant::move_single(double alpha, int i, const Neuron& p) {
  Neuron& n = network_[i];
  n.b -= alpha * (n.b - p.b);
  n.g -= alpha * (n.g - p.g);
  n.r -= alpha * (n.r - p.r);
  n.a -= alpha * (n.a - p.a);
}

// Needs radius above zero, as it divides by its square. Both bounds are exclusive, so radius 4
// reaches three neurons each way, with 1, 15/16 and 12/16 of alpha.
void NeuQuant::move_neighbours(double alpha, int radius, int i, const Neuron& p) {
  const int size = static_cast<int>(network_.size());
  const int lo = std::max(i - radius, 0);
  const int hi = std::min(i + radius, size);
  int j = i + 1, k = i - 1, q = 0;
  const double radius_sq = static_cast<double>(radius) * radius;
  while (j < hi || k > lo) {
    const double a = alpha * (radius_sq - static_cast<double>(q) * q) / radius_sq;
    ++q;
    if (j < hi) move_single(a, j++, p);
    if (k > lo) move_single(a, k--, p);
  }
}

// The neuron nearest to the pixel, biased against neurons that win too often; updates
// every neuron's frequency and bias.
int NeuQuant::contest(const Neuron& p) {
  double best = std::numeric_limits<double>::max(), best_biased = best;
  int best_pos = 0, best_biased_pos = 0;
  for (std::size_t i = 0; i < network_.size(); ++i) {
    const Neuron& n = network_[i];
    double dist = std::abs(n.b - p.b) + std::abs(n.r - p.r);
    // The distance on two channels can only grow when the others are added, so a neuron that
    // already fails both tests is skipped.
    if (dist < best || dist < best_biased + bias_[i]) {
      dist += std::abs(n.g - p.g) + std::abs(n.a - p.a);
      if (dist < best) best = dist, best_pos = static_cast<int>(i);
      const double biased = dist - bias_[i];
      if (biased < best_biased) best_biased = biased, best_biased_pos = static_cast<int>(i);
    }
    freq_[i] -= kBeta * freq_[i];
    bias_[i] += kBetaGamma * freq_[i];
  }
  // The truly nearest neuron is charged for the win, though the biased winner is returned. Its
  // lower bias makes it look farther away next time, which gives seldom-used neurons a turn.
  freq_[best_pos] += kBeta;
  bias_[best_pos] -= kBetaGamma;
  return best_biased_pos;
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, int sample_factor) {
  const std::size_t pixels = rgba.size() / kChannels;
  if (pixels == 0) return;
  const int size = static_cast<int>(network_.size());
  int bias_radius = (size / 8) << kRadiusBiasShift;
  const int alpha_decrease = 30 + (sample_factor - 1) / 3;
  const std::size_t samples = pixels / static_cast<std::size_t>(sample_factor);
  const std::size_t cycles = std::max(100, size >> 1);
  // Zero when there are fewer samples than cycles; the rate and radius then keep their starting
  // values.
  const std::size_t delta = samples / cycles;
  int alpha = kInitialAlpha;
  int radius = bias_radius >> kRadiusBiasShift;
  if (radius <= 1) radius = 0;
  // A prime that does not divide the pixel count makes the walk visit every pixel before repeating
  // one. The step is in whole pixels, so rgba.size() must be a multiple of four for pos to stay on
  // a pixel's first byte.
  std::size_t step = std::size_t{kChannels} * kPrimes[3];
  for (int prime : kPrimes)
    if (pixels % prime != 0) {
      step = std::size_t{kChannels} * prime;
      break;
    }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < samples;) {
    const Neuron p{double(rgba[pos]), double(rgba[pos + 1]), double(rgba[pos + 2]), double(rgba[pos + 3])};
    const int winner = contest(p);
    const double a = static_cast<double>(alpha) / kInitialAlpha;
    move_single(a, winner, p);
    if (radius > 0) move_neighbours(a, radius, winner, p);
    pos += step;
    while (pos >= rgba.size()) pos -= rgba.size();
    ++i;
    if (delta > 0 && i % delta == 0) {
      alpha -= alpha / alpha_decrease;
      // The radius is kept scaled by 64 so that small decreases add up: for 256 colours 2048
      // becomes 1980, and the radius goes from 32 to 30.
      bias_radius -= bias_radius / kRadiusDecrease;
      radius = bias_radius >> kRadiusBiasShift;
      if (radius <= 1) radius = 0;
    }
  }
}

// Compares by the sum of the four channel differences; on a tie the lowest index wins. px must
// point at four readable bytes.
std::uint8_t NeuQuant::index_of(const std::uint8_t* px) const {
  int best = std::numeric_limits<int>::max();
  std::uint8_t best_index = 0;
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    const auto& c = palette_[i];
    const int dist = std::abs(c[0] - px[0]) + std::abs(c[1] - px[1]) + std::abs(c[2] - px[2]) + std::abs(c[3] - px[3]);
    if (dist < best) best = dist, best_index = static_cast<std::uint8_t>(i);
  }
  return best_index;
}

}  // namespace nolu::imaging
