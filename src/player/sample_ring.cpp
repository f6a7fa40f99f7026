/*
 * Moves samples between one writing and one reading thread using two counters. Each side reads the
 * other's counter with acquire, copies, then publishes its own with release, so samples are in
 * place before they are seen and copied out before their cells are reused. The counters aren't
 * reduced to the capacity, so write minus read tells a full ring from an empty one.
 */
#include "player/sample_ring.h"

#include <algorithm>
#include <cstring>

namespace nolu::player {

// At least one cell, since the capacity is used as a divisor.
SampleRing::SampleRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

std::size_t SampleRing::size() const {
  return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

std::size_t SampleRing::push(std::span<const float> samples) {
  const std::size_t write = write_.load(std::memory_order_relaxed);
  const std::size_t read = read_.load(std::memory_order_acquire);
  const std::size_t count = std::min(samples.size(), capacity() - (write - read));
  const std::size_t start = write % capacity();
  // Capacity 8, write 14, read 12, five samples: start is 6, two go to cells 6 and 7, three to
  // cells 0 to 2.
  const std::size_t first = std::min(count, capacity() - start);
  std::memcpy(buffer_.data() + start, samples.data(), first * sizeof(float));
  std::memcpy(buffer_.data(), samples.data() + first, (count - first) * sizeof(float));
  write_.store(write + count, std::memory_order_release);
  return count;
}

std::size_t SampleRing::pop(std::span<float> out) {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t write = write_.load(std::memory_order_acquire);
  const std::size_t count = std::min(out.size(), write - read);
  const std::size_t start = read % capacity();
  const std::size_t first = std::min(count, capacity() - start);
  std::memcpy(out.data(), buffer_.data() + start, first * sizeof(float));
  std::memcpy(out.data() + first, buffer_.data(), (count - first) * sizeof(float));
  read_.store(read + count, std::memory_order_release);
  return count;
}

std::size_t SampleRing::skip(std::size_t count) {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t taken = std::min(count, write_.load(std::memory_order_acquire) - read);
  read_.store(read + taken, std::memory_order_release);
  return taken;
}

}  // namespace nolu::player
