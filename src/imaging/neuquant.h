// NeuQuant palette quantisation (Anthony Dekker's self-organising network), for RGBA.
//
// Written here because no Debian library offers it; libimagequant is a different method
// with different palettes. Sampling factor 1 (every pixel trains the network) is the
// slowest and most exact setting; 30 is the fastest.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace nolu::imaging {

class NeuQuant {
 public:
  // Trains a network of `colours` entries (at most 256) on packed RGBA pixels.
  NeuQuant(int sample_factor, int colours, std::span<const std::uint8_t> rgba);

  // The trained palette as RGBA entries.
  const std::vector<std::array<std::uint8_t, 4>>& palette() const { return palette_; }
  // The entry nearest to the pixel (sum of absolute channel differences).
  std::uint8_t index_of(const std::uint8_t* rgba) const;

 private:
  struct Neuron {
    double r, g, b, a;
  };
  void learn(std::span<const std::uint8_t> rgba, int sample_factor);
  int contest(const Neuron& pixel);
  void move_single(double alpha, int i, const Neuron& pixel);
  void move_neighbours(double alpha, int radius, int i, const Neuron& pixel);

  std::vector<Neuron> network_;
  std::vector<double> bias_;
  std::vector<double> freq_;
  std::vector<std::array<std::uint8_t, 4>> palette_;
};

}  // namespace nolu::imaging
