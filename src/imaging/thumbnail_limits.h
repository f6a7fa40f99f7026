// How many thumbnails the result cache keeps and for how long. A removed entry takes its
// file with it, so the page must be ready for a thumbnail file that is gone.
#pragma once

#include <chrono>
#include <cstddef>

namespace nolu::imaging {

struct ThumbnailCacheLimits {
  std::size_t capacity = 256;          // entries; the least recently used goes first
  std::chrono::seconds lifetime{300};  // an entry stored longer ago than this is stale
};

}  // namespace nolu::imaging
