#include "imaging/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "imaging/picture_header.h"

namespace nolu::imaging {
namespace {

constexpr std::uint64_t kMostBudget = 2ull << 30;
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kMostBudget * 4;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

MemoryBudget& MemoryBudget::shared() {
  static MemoryBudget budget(std::min(kMostBudget, machine_memory() / 4));
  return budget;
}

job::JobResult<MemoryBudget::Lease> MemoryBudget::take(std::uint64_t bytes, PictureSize picture,
                                                       const job::JobEvents& events) {
  if (bytes > capacity_)
    return err("图片过大，超出可用内存: " + std::to_string(picture.width) + "x" + std::to_string(picture.height));
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  while (!(waiting_.front() == ticket && used_ + bytes <= capacity_)) {
    changed_.wait_for(lock, kCancelPoll);
    if (events.is_cancelled()) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      changed_.notify_all();  // the next ticket may fit now
      return job::cancelled_error();
    }
  }
  waiting_.pop_front();
  used_ += bytes;
  changed_.notify_all();  // the next ticket may fit beside this one
  return Lease(this, bytes);
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= std::min(used_, bytes);
  }
  changed_.notify_all();
}

std::uint64_t working_memory_estimate(PictureSize picture, std::uint32_t decoded_bytes_per_pixel,
                                      std::uint32_t working_bytes_per_pixel) {
  const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
  return pixels * (2ull * decoded_bytes_per_pixel + working_bytes_per_pixel);
}

std::uint64_t working_memory_estimate(PictureSize picture, ColorType decoded, ColorType working) {
  return working_memory_estimate(picture, static_cast<std::uint32_t>(bytes_per_pixel(decoded)),
                                 static_cast<std::uint32_t>(bytes_per_pixel(working)));
}

job::JobResult<std::optional<MemoryBudget::Lease>> take_before_decoding(const std::string& path,
                                                                        std::optional<ColorType> working,
                                                                        const job::JobEvents& events) {
  const auto header = read_picture_header(path);
  if (!header) return std::optional<MemoryBudget::Lease>();
  const PictureSize size{header->width, header->height};
  const std::uint32_t decoded = header->bytes_per_pixel;
  const std::uint64_t bytes = working_memory_estimate(size, decoded, working ? bytes_per_pixel(*working) : decoded);
  NOLU_ASSIGN_OR_RETURN(auto lease, MemoryBudget::shared().take(bytes, size, events));
  return std::optional<MemoryBudget::Lease>(std::move(lease));
}

job::JobResult<MemoryBudget::Lease> take_after_decoding(const Picture& decoded, std::optional<ColorType> working,
                                                        const job::JobEvents& events) {
  const PictureSize size{decoded.width, decoded.height};
  return MemoryBudget::shared().take(working_memory_estimate(size, decoded.type, working.value_or(decoded.type)), size,
                                     events);
}

}  // namespace nolu::imaging
