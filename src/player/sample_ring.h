// A lock-free ring of interleaved 32-bit float samples between exactly one producer (the
// player thread) and one consumer (the device callback). Neither side ever waits or takes
// a lock; push and pop copy whole spans (at most two when the space wraps).
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace nolu::player {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Producer side: copies as many samples as there is room for; answers the count taken.
  std::size_t push(std::span<const float> samples);
  // Consumer side: copies up to out.size() samples out; answers the count popped.
  std::size_t pop(std::span<float> out);
  // Consumer side: drops up to `count` samples; answers the count dropped.
  std::size_t skip(std::size_t count);

  std::size_t size() const;
  std::size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_;
  // Monotonic counters; index = counter % capacity. Written by one side each.
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> write_{0};
};

}  // namespace nolu::player
