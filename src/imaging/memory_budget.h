// The working memory of the image jobs: one budget shared by every job running at once, so
// that a few large pictures together cannot take the machine's memory. A job asks for its
// estimate before it decodes and holds the lease until its file is written; a job that does
// not fit waits, in the order the jobs asked, as long as it is not cancelled.
//
// Threads: any number of jobs may take and return leases at once; one mutex guards the
// amount in use and the queue of waiting tickets. A waiter wakes when a lease is returned
// and every 50 ms to read its job's cancel check, on its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "imaging/picture.h"
#include "imaging/resize.h"
#include "job/job_events.h"

namespace nolu::imaging {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's budget: a quarter of the machine's memory, at most 2 GiB.
  static MemoryBudget& shared();

  // Returns its bytes to the budget when destroyed.
  class Lease {
   public:
    Lease(MemoryBudget* owner, std::uint64_t bytes) : owner_(owner), bytes_(bytes) {}
    Lease(Lease&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_) owner_->give_back(bytes_);
    }

   private:
    MemoryBudget* owner_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` fit beside the leases held and every earlier ask is served. Errors:
  // "图片过大，超出可用内存: WxH" (of `picture`) when `bytes` alone exceed the budget, and the
  // cancelled error once the job's cancel check says so while it waits.
  job::JobResult<Lease> take(std::uint64_t bytes, PictureSize picture, const job::JobEvents& events);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const;
  std::size_t waiting() const;  // asks not served yet

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> waiting_;
};

// A job's working memory: the decoded picture, the picture it works on (the same type, or
// Rgba8 when a watermark is drawn on it) and one more of the decoded size for what the
// encoder holds: width * height * (2 * decoded + working bytes per pixel), which is
// width * height * bytes per pixel * 3 when the job keeps the decoded type.
std::uint64_t working_memory_estimate(PictureSize picture, ColorType decoded, ColorType working);
// The same from bytes per pixel (a header's estimate, imaging/picture_header.h).
std::uint64_t working_memory_estimate(PictureSize picture, std::uint32_t decoded_bytes_per_pixel,
                                      std::uint32_t working_bytes_per_pixel);

// A job's lease on the shared budget for the picture at `path`, asked for before decoding
// from the file's header (imaging/picture_header.h); nothing when the header does not tell,
// and the job asks with take_after_decoding once it has the picture. `working` is the type
// the job works in (none: the decoded one).
job::JobResult<std::optional<MemoryBudget::Lease>> take_before_decoding(const std::string& path,
                                                                        std::optional<ColorType> working,
                                                                        const job::JobEvents& events);
job::JobResult<MemoryBudget::Lease> take_after_decoding(const Picture& decoded, std::optional<ColorType> working,
                                                        const job::JobEvents& events);

}  // namespace nolu::imaging
