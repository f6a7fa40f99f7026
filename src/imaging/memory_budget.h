// The working memory of the picture work of the process: one budget shared by every image
// job, every animation's frame list, every card, every thumbnail and every probe of a file
// (its stream probe, its details, its image information) running at once, so that a few large
// pictures or long animations together cannot take the machine's memory. Start-up makes
// one (shared()) and hands it to the jobs, the thumbnails and the commands through their
// services (commands::AppServices::memory); the media layer's roads reach it through a
// media::PictureMemory made here (card_picture_memory and the like, at the end of this file).
//
// Jobs ask for their estimate before they decode and hold the lease until their file is
// written; a job that does not fit waits, in the order the jobs asked, as long as it is not
// cancelled. A job that holds a lease and needs more (a frame list growing, its writer, a
// mark to draw) grows that lease: ahead of every ask in the queue (which waits for it), and
// waiting only for the leases of other jobs to come back. When every job that holds a lease
// is itself waiting to grow, nothing could come back: one of them is refused, so no job
// ever waits behind itself or behind a job that waits for it.
//
// Cards, thumbnails and probes cannot be cancelled; a share of the budget is kept for them
// (jobs together never reach into it), and their leases count against one amount, the
// cards' room. They take free room at once, except that while jobs wait (to start or to
// grow) they keep to the share, so asks coming one after another cannot hold a waiting job
// off for ever. When they find no room:
// - a card never waits behind a job: it waits for other cards (and probes) to give back,
//   when that alone could make its room (jobs do not hold it, and while jobs wait it is no
//   larger than the share); otherwise it is refused;
// - a probe waits for room whoever holds it, and is refused only when it is larger than the
//   whole budget.
// Nobody who waits holds a lease of the budget while it waits (a road holds one at a time,
// media/picture/picture_memory.h; a job grows its own), and every lease held by a card or a
// probe is given back without waiting for anything: so whatever a card or a probe waits for
// comes back, and none waits behind itself or behind one that waits for it.
//
// Threads: any number of jobs, cards and probes may take and return leases at once; one
// mutex guards the amounts in use, the counts of leases and growers and the queue of
// waiting tickets. A waiting job wakes when a lease is returned and every 50 ms to read its
// job's cancel check, on its own thread; a waiting card or probe wakes when a lease is
// returned or the jobs' queue moves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/resize.h"
#include "imaging/still_formats.h"
#include "job/job_events.h"
#include "media/picture/picture_memory.h"

namespace nolu::imaging {

class MemoryBudget {
 public:
  // `card_share` (at most `capacity`) is kept for cards and thumbnails.
  explicit MemoryBudget(std::uint64_t capacity, std::uint64_t card_share = 0);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's budget, made on first use and handed to the jobs, cards and thumbnails
  // by their services: a quarter of the machine's memory, at most 2 GiB, of which
  // an eighth (at most 256 MiB) is the cards' share.
  static MemoryBudget& shared();

  enum class Holder { kJob, kCard };

  // Returns its bytes to the budget when destroyed.
  class Lease {
   public:
    Lease(MemoryBudget* owner, std::uint64_t bytes, Holder holder) : owner_(owner), bytes_(bytes), holder_(holder) {}
    Lease(Lease&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_), holder_(other.holder_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_) owner_->give_back(bytes_, holder_);
    }

    std::uint64_t bytes() const { return bytes_; }
    enum class Growth { kGrown, kRefused, kCancelled };
    // Adds `more` bytes, ahead of the asks that wait: at once when they fit beside every
    // lease held, else once other jobs give back enough (see the top of this file), until
    // `events` says the job is cancelled (null: never). Refused when the lease would pass
    // what one job may hold. A card's lease grows at once or is refused.
    Growth grow(std::uint64_t more, const job::JobEvents* events = nullptr);

   private:
    MemoryBudget* owner_;
    std::uint64_t bytes_;
    Holder holder_;
  };

  // A job's ask: waits until `bytes` fit beside the leases held and every earlier ask is
  // served. Errors: "图片过大，超出可用内存: WxH" (of `picture`) when `bytes` alone exceed
  // what jobs may hold, and the cancelled error once the job's cancel check says so while
  // it waits.
  job::JobResult<Lease> take(std::uint64_t bytes, PictureSize picture, const job::JobEvents& events);

  // A card's or thumbnail's ask (no cancel): see the top of this file. Error: the same text
  // when the room it lacks is held by jobs, or (while jobs wait) `bytes` pass the share.
  Result<Lease> take_for_card(std::uint64_t bytes, PictureSize picture);
  // A probe's ask (a file's stream probe, its details, its image information; no cancel): waits
  // until `bytes` fit (see the top of this file). Error: the same text when `bytes` pass
  // the whole budget.
  Result<Lease> take_for_probe(std::uint64_t bytes, PictureSize picture);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t card_share() const { return card_share_; }
  // The most the jobs may hold together (and one job alone).
  std::uint64_t job_capacity() const { return capacity_ - card_share_; }
  std::uint64_t in_use() const;
  // The most in use at once since the budget was made.
  std::uint64_t peak_in_use() const;
  std::size_t waiting() const;              // jobs' asks not served yet
  std::size_t waiting_to_grow() const;      // leases waiting to grow
  std::size_t waiting_beside_jobs() const;  // cards' and probes' asks waiting for room

 private:
  bool job_fits_locked(std::uint64_t bytes) const;
  enum class Asker { kCard, kProbe };
  Result<Lease> take_beside_jobs(std::uint64_t bytes, PictureSize picture, Asker asker);
  void note_peak_locked();
  Lease::Growth grow_lease(Holder holder, std::uint64_t held, std::uint64_t more, const job::JobEvents* events);
  void give_back(std::uint64_t bytes, Holder holder);

  const std::uint64_t capacity_;
  const std::uint64_t card_share_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t jobs_used_ = 0;
  std::uint64_t cards_used_ = 0;  // cards', thumbnails' and probes' leases
  std::uint64_t peak_ = 0;
  std::size_t job_leases_ = 0;       // jobs' leases held
  std::size_t growers_waiting_ = 0;  // of those, the ones waiting to grow
  std::size_t others_waiting_ = 0;   // cards' and probes' asks waiting
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> waiting_;
};

// "图片过大，超出可用内存: WxH".
std::string picture_too_large_text(PictureSize picture);
// The same from bytes per pixel (a header's estimate, imaging/picture_header.h).
std::uint64_t working_memory_estimate(PictureSize picture, std::uint32_t decoded_bytes_per_pixel,
                                      std::uint32_t working_bytes_per_pixel, std::uint32_t encoder = 0);

// A job's working memory: the decoded picture, the picture it works on (the same type, or
// Rgba8 when a watermark is drawn on it), one more of the decoded size for the copy the
// encoder is handed, and what the encoder itself holds (`encoder` bytes a pixel):
// width * height * (2 * decoded + working + encoder bytes per pixel).
std::uint64_t working_memory_estimate(PictureSize picture, ColorType decoded, ColorType working,
                                      std::uint32_t encoder = 0);

// The bytes a pixel an encoder holds beside the picture it is handed, where that counts:
// libwebp's (measured on 24-megapixel pictures, beyond its input: about 12 lossy, 27
// lossless). The other writers work row by row or on small blocks: 0.
std::uint32_t encoder_bytes_per_pixel(OutputFormat format, bool lossless);

// What a still-image job works with besides its decoded picture.
struct StillJobMemory {
  std::optional<ColorType> working;  // the type it works in (none: the decoded one)
  std::uint32_t encoder = 0;         // encoder_bytes_per_pixel of its output
};

// A job's lease on `budget` for the picture at `path`, asked for before decoding from the
// file's header (imaging/picture_header.h); nothing when the header does not tell, and the
// job asks with take_after_decoding once it has the picture.
job::JobResult<std::optional<MemoryBudget::Lease>> take_before_decoding(MemoryBudget& budget, const std::string& path,
                                                                        const StillJobMemory& job,
                                                                        const job::JobEvents& events);
job::JobResult<MemoryBudget::Lease> take_after_decoding(MemoryBudget& budget, const Picture& decoded,
                                                        const StillJobMemory& job, const job::JobEvents& events);

// What decoding the picture at `path` takes beside a copy of it in `copy`: the picture in
// the decoder's type and the copy, from the file's header before anything is decoded;
// nothing when the header does not tell.
struct PictureCost {
  PictureSize size;
  std::uint64_t bytes = 0;
};
std::optional<PictureCost> picture_and_copy_cost(const std::string& path, ColorType copy);

// Grows a job's `lease` by a further picture it decodes beside its own (a watermark's mark):
// picture_and_copy_cost of the picture at `path` in `working`. Nothing when the
// header does not tell; "图片过大，超出可用内存: WxH" (of that picture) when the growth is
// refused, the cancelled error when the job is cancelled while it waits.
job::JobStatus grow_for_picture(MemoryBudget::Lease& lease, const std::string& path, ColorType working,
                                const job::JobEvents& events);

// The bytes a card or thumbnail takes to decode the picture at `path` and make its Rgb8
// rendition: what its decoder holds at once (the decoded picture in the decoder's type, and
// the buffer of its own some decoders fill first) plus an Rgb8 copy; nothing when the
// header does not tell (the decoders' own limit on one picture still holds).
struct CardPictureCost {
  PictureSize size;
  std::uint64_t bytes = 0;
};
std::optional<CardPictureCost> card_picture_cost(const std::string& path);

// The asks of the media layer's roads (media/picture/picture_memory.h) on `budget`, which
// must outlive them: a card's or thumbnail's (take_for_card, its refusal worded
// "图片过大，超出可用内存: WxH"); a probe's (take_for_probe, worded as the decoders' limit is,
// "image too large: WxH"); a job's road beside the job's own lease, such as a video job's
// mark (take, until `events` — which must outlive the asks — says the job is cancelled:
// then the cancelled text).
media::PictureMemory card_picture_memory(MemoryBudget& budget);
media::PictureMemory probe_picture_memory(MemoryBudget& budget);
media::PictureMemory job_picture_memory(MemoryBudget& budget, const job::JobEvents& events);

}  // namespace nolu::imaging
