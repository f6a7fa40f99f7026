#include "base/large_blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace {

using nolu::base::kLargeBlockBytes;
using nolu::base::kMmapThresholdBytes;

void* large_block(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kLargeBlockBytes) return nullptr;
  // aligned_alloc wants a multiple of the alignment; the rounded-up tail is address space
  // only until it is written.
  const std::size_t spans = bytes / kLargeBlockBytes;
  const std::size_t rounded = (bytes + kLargeBlockBytes - 1) / kLargeBlockBytes * kLargeBlockBytes;
  void* block = std::aligned_alloc(kLargeBlockBytes, rounded);
  // Only whole spans: a huge page over the partial last one would make its unused part
  // resident too. A refusal (THP compiled out) leaves ordinary pages.
  if (block) ::madvise(block, spans * kLargeBlockBytes, MADV_HUGEPAGE);
  return block;
}

void* any_block(std::size_t bytes) noexcept {
  if (bytes >= kMmapThresholdBytes) {
    if (void* block = large_block(bytes)) return block;
  }
  return std::malloc(bytes == 0 ? 1 : bytes);
}

// operator new's contract: ask the new-handler until it gives up, then throw.
void* block_or_throw(std::size_t bytes) {
  for (;;) {
    if (void* block = any_block(bytes)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// Set before main, so that no large block is freed under the sliding threshold first.
struct FixedMmapThreshold {
  FixedMmapThreshold() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(nolu::base::kMmapThresholdBytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(nolu::base::kTrimThresholdBytes));
  }
};
const FixedMmapThreshold g_fixed_mmap_threshold;

}  // namespace

void nolu::base::return_freed_memory() { ::malloc_trim(0); }

void nolu::base::bound_malloc_arenas() { ::mallopt(M_ARENA_MAX, kLongSessionArenas); }

void* operator new(std::size_t bytes) { return block_or_throw(bytes); }
void* operator new[](std::size_t bytes) { return block_or_throw(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return block_or_throw(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
