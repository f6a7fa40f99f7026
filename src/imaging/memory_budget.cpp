/*
 * Counts the bytes that picture work says it needs and makes callers wait, or refuses them, when
 * the sum would pass a fixed capacity. Jobs queue by ticket in take(), cards and probes go through
 * take_beside_jobs(), and a held lease grows through grow_lease(); a lease returns its bytes
 * through give_back() when destroyed. All of them change the same counters under one mutex and
 * wake each other through one condition variable, so a change that may make room must be followed
 * by a notify. The functions after the class turn picture headers into byte estimates and wrap the
 * asks for the media layer.
 */
#include "imaging/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/failure_texts.h"
#include "imaging/image_format.h"
#include "imaging/picture_header.h"
#include "media/picture/image_pixels.h"

namespace nolu::imaging {
namespace {

constexpr std::uint64_t kMostBudget = 2ull << 30;
constexpr std::uint64_t kCardShare = 256ull << 20;
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

// When sysconf cannot tell, this reports 8 GiB, so the quarter that shared() takes comes out at
// exactly the 2 GiB cap.
std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kMostBudget * 4;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

// The share is clamped to the capacity because job_capacity() subtracts the two as unsigned
// numbers and would otherwise wrap to a huge value.
MemoryBudget::MemoryBudget(std::uint64_t capacity, std::uint64_t card_share)
    : capacity_(capacity), card_share_(std::min(card_share, capacity)) {}

MemoryBudget& MemoryBudget::shared() {
  static MemoryBudget budget = [] {
    // With 4 GiB of memory the capacity is 1 GiB and the share 128 MiB; from 8 GiB up they stay at
    // 2 GiB and 256 MiB, which leaves jobs 1792 MiB.
    const std::uint64_t capacity = std::min(kMostBudget, machine_memory() / 4);
    // Enough for the thumbnails rendered at once (three) of large photos; a larger
    // picture's card takes free room beside it, or is refused while jobs hold the rest.
    return MemoryBudget(capacity, std::min(capacity / 8, kCardShare));
  }();
  return budget;
}

std::string picture_too_large_text(PictureSize picture) {
  return failure_text::kPictureTooLarge + std::to_string(picture.width) + "x" + std::to_string(picture.height);
}

// Call with mutex_ held. Both limits are needed: with capacity 800, share 100, jobs at 500 and
// cards at 200, an ask for 150 passes the jobs' limit (650 of 700) but not the whole (850 of 800),
// because cards may hold more than their share.
bool MemoryBudget::job_fits_locked(std::uint64_t bytes) const {
  return jobs_used_ + bytes <= job_capacity() && jobs_used_ + cards_used_ + bytes <= capacity_;
}

job::JobResult<MemoryBudget::Lease> MemoryBudget::take(std::uint64_t bytes, PictureSize picture,
                                                       const job::JobEvents& events) {
  // Refused before it gets a ticket: an ask that can never fit would stay at the head of the queue
  // and block every later one.
  if (bytes > job_capacity()) return err(picture_too_large_text(picture));
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // A lease waiting to grow is served first: the room that comes back is its.
  while (!(waiting_.front() == ticket && growers_waiting_ == 0 && job_fits_locked(bytes))) {
    // The wait is timed because cancelling does not signal changed_. The cancel check runs with
    // mutex_ held, so it must not call back into this budget; a job that fits at once never
    // reaches it.
    changed_.wait_for(lock, kCancelPoll);
    if (events.is_cancelled()) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      changed_.notify_all();  // the next ticket may fit now, cards and probes may pass the share
      return job::cancelled_error();
    }
  }
  waiting_.pop_front();
  jobs_used_ += bytes;
  // grow_lease() compares this count with the waiting growers to see whether any job is left that
  // could give room back.
  ++job_leases_;
  note_peak_locked();
  changed_.notify_all();  // the next ticket may fit beside this one
  return Lease(this, bytes, Holder::kJob);
}

Result<MemoryBudget::Lease> MemoryBudget::take_for_card(std::uint64_t bytes, PictureSize picture) {
  return take_beside_jobs(bytes, picture, Asker::kCard);
}

Result<MemoryBudget::Lease> MemoryBudget::take_for_probe(std::uint64_t bytes, PictureSize picture) {
  if (bytes > capacity_) return err(picture_too_large_text(picture));
  return take_beside_jobs(bytes, picture, Asker::kProbe);
}

// Shared by cards and probes. Every wake-up judges the ask afresh, so a card that began to wait
// behind other cards can still be refused once jobs have taken the room.
Result<MemoryBudget::Lease> MemoryBudget::take_beside_jobs(std::uint64_t bytes, PictureSize picture, Asker asker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool room = jobs_used_ + cards_used_ + bytes <= capacity_;
    // With jobs waiting (to start or to grow), cards and probes keep to the share, so asks
    // coming one after another cannot hold a waiting job off for ever.
    const bool jobs_wait = !waiting_.empty() || growers_waiting_ > 0;
    // With a share of 100, 60 of it used and a job waiting, an ask for 50 waits even if the
    // capacity has room. An ask for 120 can never meet the share: a card is refused, a probe waits
    // until no job waits.
    if (room && (!jobs_wait || cards_used_ + bytes <= card_share_)) break;
    if (asker == Asker::kCard) {
      // A card waits only where the other cards' and probes' return alone makes its room.
      const bool cards_make_room =
          cards_used_ > 0 && jobs_used_ + bytes <= capacity_ && (!jobs_wait || bytes <= card_share_);
      if (!cards_make_room) return err(picture_too_large_text(picture));
    }
    ++others_waiting_;
    // No timeout is needed, as there is no cancel check to read: take(), grow_lease() and
    // give_back() notify whenever the conditions tested above may have changed.
    changed_.wait(lock);
    --others_waiting_;
  }
  cards_used_ += bytes;
  note_peak_locked();
  // Probes get a kCard lease too, so that give_back() takes their bytes off cards_used_, where
  // they were added.
  return Lease(this, bytes, Holder::kCard);
}

// A moved-from lease has no owner and is refused. bytes_ changes only after the budget has counted
// the growth, so the destructor returns the full sum; it is written outside the mutex, so one
// lease must not be grown from two threads at once.
MemoryBudget::Lease::Growth MemoryBudget::Lease::grow(std::uint64_t more, const job::JobEvents* events) {
  if (!owner_) return Growth::kRefused;
  const Growth growth = owner_->grow_lease(holder_, bytes_, more, events);
  if (growth == Growth::kGrown) bytes_ += more;
  return growth;
}

MemoryBudget::Lease::Growth MemoryBudget::grow_lease(Holder holder, std::uint64_t held, std::uint64_t more,
                                                     const job::JobEvents* events) {
  using Growth = Lease::Growth;
  std::unique_lock lock(mutex_);
  if (holder == Holder::kCard) {
    // A card's growth is checked against the whole capacity only, not the share, and never waits.
    if (jobs_used_ + cards_used_ + more > capacity_) return Growth::kRefused;
    cards_used_ += more;
    note_peak_locked();
    return Growth::kGrown;
  }
  // Past this limit the growth could not fit even if every other lease came back.
  if (held + more > job_capacity()) return Growth::kRefused;
  // Raised before the first test so that this grower counts itself below; while it is above zero,
  // take() serves no ticket.
  ++growers_waiting_;
  changed_.notify_all();  // the other growers count this one
  Growth growth = Growth::kGrown;
  while (!job_fits_locked(more)) {
    // Room comes back from a job that is not itself waiting to grow, or from a card.
    if (job_leases_ <= growers_waiting_ && cards_used_ == 0) {
      growth = Growth::kRefused;
      break;
    }
    changed_.wait_for(lock, kCancelPoll);
    if (events && events->is_cancelled()) {
      growth = Growth::kCancelled;
      break;
    }
  }
  // Reached on every way out of the loop; a count left behind would stop take() from serving
  // anyone again.
  --growers_waiting_;
  if (growth == Growth::kGrown) {
    jobs_used_ += more;
    note_peak_locked();
  }
  changed_.notify_all();  // the queue may go on, or a grower left refused
  return growth;
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return jobs_used_ + cards_used_;
}

std::uint64_t MemoryBudget::peak_in_use() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void MemoryBudget::note_peak_locked() { peak_ = std::max(peak_, jobs_used_ + cards_used_); }

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t MemoryBudget::waiting_beside_jobs() const {
  std::lock_guard lock(mutex_);
  return others_waiting_;
}

std::size_t MemoryBudget::waiting_to_grow() const {
  std::lock_guard lock(mutex_);
  return growers_waiting_;
}

void MemoryBudget::give_back(std::uint64_t bytes, Holder holder) {
  {
    std::lock_guard lock(mutex_);
    std::uint64_t& used = holder == Holder::kJob ? jobs_used_ : cards_used_;
    // Capped at what is in use, so the unsigned counter cannot wrap below zero.
    used -= std::min(used, bytes);
    if (holder == Holder::kJob && job_leases_ > 0) --job_leases_;
  }
  changed_.notify_all();
}

std::uint64_t working_memory_estimate(PictureSize picture, std::uint32_t decoded_bytes_per_pixel,
                                      std::uint32_t working_bytes_per_pixel, std::uint32_t encoder) {
  // Widened before multiplying, so large sides do not overflow 32 bits. A 6000x4000 picture at 3
  // bytes decoded and working takes 24,000,000 * 9 = 216,000,000 bytes; lossy WebP adds 12 a
  // pixel, giving 504,000,000.
  const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
  return pixels * (2ull * decoded_bytes_per_pixel + working_bytes_per_pixel + encoder);
}

std::uint64_t working_memory_estimate(PictureSize picture, ColorType decoded, ColorType working,
                                      std::uint32_t encoder) {
  return working_memory_estimate(picture, static_cast<std::uint32_t>(bytes_per_pixel(decoded)),
                                 static_cast<std::uint32_t>(bytes_per_pixel(working)), encoder);
}

std::uint32_t encoder_bytes_per_pixel(OutputFormat format, bool lossless) {
  if (format != OutputFormat::WebP) return 0;
  return lossless ? 28 : 12;
}

job::JobResult<std::optional<MemoryBudget::Lease>> take_before_decoding(MemoryBudget& budget, const std::string& path,
                                                                        const StillJobMemory& job,
                                                                        const job::JobEvents& events) {
  const auto header = read_picture_header(path);
  // An empty optional is a success without a lease, not a refusal; the caller must then use
  // take_after_decoding().
  if (!header) return std::optional<MemoryBudget::Lease>();
  const PictureSize size{header->width, header->height};
  const std::uint32_t decoded = header->bytes_per_pixel;
  const std::uint32_t working = job.working ? static_cast<std::uint32_t>(bytes_per_pixel(*job.working)) : decoded;
  const std::uint64_t bytes = working_memory_estimate(size, decoded, working, job.encoder);
  NOLU_ASSIGN_OR_RETURN(auto lease, budget.take(bytes, size, events));
  return std::optional<MemoryBudget::Lease>(std::move(lease));
}

// The decoded picture is already in memory while this waits, and the budget counts it only once
// the lease is granted.
job::JobResult<MemoryBudget::Lease> take_after_decoding(MemoryBudget& budget, const Picture& decoded,
                                                        const StillJobMemory& job, const job::JobEvents& events) {
  const PictureSize size{decoded.width, decoded.height};
  return budget.take(working_memory_estimate(size, decoded.type, job.working.value_or(decoded.type), job.encoder), size,
                     events);
}

job::JobStatus grow_for_picture(MemoryBudget::Lease& lease, const std::string& path, ColorType working,
                                const job::JobEvents& events) {
  const auto cost = picture_and_copy_cost(path, working);
  // Without a readable header the lease stays as it was and the job goes on, so the extra picture
  // is not counted.
  if (!cost) return {};
  switch (lease.grow(cost->bytes, &events)) {
    case MemoryBudget::Lease::Growth::kGrown: return {};
    case MemoryBudget::Lease::Growth::kCancelled: return job::cancelled_error();
    case MemoryBudget::Lease::Growth::kRefused: break;
  }
  return err(picture_too_large_text(cost->size));
}

std::optional<PictureCost> picture_and_copy_cost(const std::string& path, ColorType copy) {
  const auto header = read_picture_header(path);
  if (!header) return std::nullopt;
  const PictureSize size{header->width, header->height};
  return PictureCost{size, header->decoded_bytes() + std::uint64_t{size.width} * size.height * bytes_per_pixel(copy)};
}

namespace {

// The decoders that decode into a buffer of their own before the picture they give: FFmpeg's
// frame before its packed copy (BMP run-length coded, DDS, QOI, PAM), stb's pixels before the
// picture (TGA, Radiance HDR, PNM, the other BMPs). Each such buffer is counted at the
// decoded picture's size, which the header's layout never undercounts (an 8-bit BMP's
// palette frame is a third of it).
bool decodes_into_a_buffer_of_its_own(std::optional<ImageFormat> format) {
  // An unrecognised extension adds no decoder buffer to the estimate.
  if (!format) return false;
  switch (*format) {
    case ImageFormat::Bmp:
    case ImageFormat::Tga:
    case ImageFormat::Hdr:
    case ImageFormat::Pnm:
    case ImageFormat::Dds:
    case ImageFormat::Qoi: return true;
    default: return false;
  }
}

}  // namespace

std::optional<CardPictureCost> card_picture_cost(const std::string& path) {
  const auto header = read_picture_header(path);
  if (!header) return std::nullopt;
  const PictureSize size{header->width, header->height};
  const std::uint64_t rgb_copy = std::uint64_t{size.width} * size.height * bytes_per_pixel(ColorType::Rgb8);
  // For a 1000x1000 picture whose decoded_bytes() is 3,000,000, a TGA costs 9,000,000 bytes with
  // its buffer and the Rgb8 copy, a JPEG 6,000,000.
  const std::uint64_t decoder_buffer =
      decodes_into_a_buffer_of_its_own(image_format_from_extension(path)) ? header->decoded_bytes() : 0;
  return CardPictureCost{size, decoder_buffer + header->decoded_bytes() + rgb_copy};
}

}  // namespace nolu::imaging

namespace nolu::imaging {
namespace {

// Moves the lease into shared ownership, so its bytes return when the last holder lets go.
media::PictureHold hold_of(MemoryBudget::Lease lease) {
  return std::make_shared<MemoryBudget::Lease>(std::move(lease));
}

}  // namespace

media::PictureMemory card_picture_memory(MemoryBudget& budget) {
  return [&budget](std::uint64_t bytes, std::uint32_t width, std::uint32_t height) -> Result<media::PictureHold> {
    NOLU_ASSIGN_OR_RETURN(auto lease, budget.take_for_card(bytes, {width, height}));
    return hold_of(std::move(lease));
  };
}

media::PictureMemory probe_picture_memory(MemoryBudget& budget) {
  return [&budget](std::uint64_t bytes, std::uint32_t width, std::uint32_t height) -> Result<media::PictureHold> {
    auto lease = budget.take_for_probe(bytes, {width, height});
    if (!lease.ok()) return err(media::image_too_large_text(width, height));
    return hold_of(std::move(*lease));
  };
}

media::PictureMemory job_picture_memory(MemoryBudget& budget, const job::JobEvents& events) {
  return
      [&budget, &events](std::uint64_t bytes, std::uint32_t width, std::uint32_t height) -> Result<media::PictureHold> {
        auto lease = budget.take(bytes, {width, height}, events);
        // Only the text is passed on, so a cancelled wait and a refusal differ here in their
        // wording alone.
        if (!lease.ok()) return err(lease.error().text());
        return hold_of(std::move(*lease));
      };
}

}  // namespace nolu::imaging
