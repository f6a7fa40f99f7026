// Thumbnails: small JPEG renditions of an image or of a video's first frame, written into
// the cache folder and described by a ThumbnailResult.
//
// ThumbnailService serves them behind three layers: a result cache in memory (entries live
// 300 s, at most 256, the least recently used evicted first, unless a test sets other
// limits; a removed entry takes its file with it), a map of renders in progress (a request
// for a key that is being rendered waits for that render's outcome instead of rendering
// again) and a fair limiter that lets three renders run at once, admitted in arrival order.
//
// Threads: every member of ThumbnailService may be called from any number of threads; it
// blocks the caller while it waits for a permit, a running render or the render itself.
// No lock is held while a picture is decoded, scaled, encoded or written. One service is
// made per process (start-up) and shared; render_thumbnail and the roads touch none of its
// state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "imaging/memory_budget.h"
#include "imaging/picture.h"
#include "imaging/thumbnail_limits.h"
#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "media/files/media_card.h"

namespace nolu::imaging {

class ThumbnailJpegRows;  // imaging/thumbnail_source.h

// A thumbnail, none (the file has no picture to show), or an error text.
using ThumbnailOutcome = Result<std::optional<ipc::ThumbnailResult>>;

// Sizes the Rgb8 `picture` for the request (target from the requested sides, a zero side
// as 1, bounded to 1280x720; "cover" fills and cuts out the centre, anything else
// stretches to the target), encodes it as JPEG quality 75 and writes
// `cache_dir`/thumb_<hash>.jpg, replacing any file of that name; when the cache folder
// refuses the file, the same name in the private temporary folder's "thumbnails" (with a
// Warn line), and the cache's error only when that refuses it too. Errors:
// "Image encode failed: ", "Create thumbnail cache dir failed: ",
// "Write thumbnail cache file failed: ", each with the underlying text.
Result<ipc::ThumbnailResult> render_thumbnail(const Picture& picture, const media::ThumbnailRequest& request,
                                              const std::filesystem::path& cache_dir);

// The image road: the file read by the format its extension names ("Image decode
// failed: " + the decoder's text), at a reduced size where the layout allows it
// (imaging/thumbnail_source.h), or taken from the rows a probe finished (`probed`), as
// Rgb8, and rendered with the whole picture's size.
Result<ipc::ThumbnailResult> decode_image_thumbnail_source(const std::string& path,
                                                           const media::ThumbnailRequest& request,
                                                           const std::filesystem::path& cache_dir,
                                                           ThumbnailJpegRows* probed = nullptr);

// The renderer and key for the media card's direct road (no cache, no limiter); a poster's
// decode is counted against `memory` as a card's.
media::ThumbnailProvider direct_thumbnail_provider(const std::filesystem::path& cache_dir,
                                                   MemoryBudget& memory = MemoryBudget::shared());

// Where a render goes for each kind of file: the request carries path-independent
// settings (box, fit, key); source sizes are filled by the road. The image road is handed
// the rows a card's probe filled for this request, or null.
struct ThumbnailRoads {
  std::function<ThumbnailOutcome(const std::string& path, const media::ThumbnailRequest& request,
                                 ThumbnailJpegRows* probed)>
      image;
  std::function<ThumbnailOutcome(const std::string& path, const media::ThumbnailRequest& request)> video;
};

// The image decoder and the first video frame, both writing into `cache_dir`; the video
// road counts its decode against `memory` (the image road's is counted by the service).
ThumbnailRoads real_thumbnail_roads(const std::filesystem::path& cache_dir,
                                    MemoryBudget& memory = MemoryBudget::shared());

// Admits at most `limit` holders at once, in the order they asked (tickets).
class ThumbnailLimiter {
 public:
  explicit ThumbnailLimiter(int limit) : limit_(limit) {}

  // Released when destroyed.
  class Permit {
   public:
    explicit Permit(ThumbnailLimiter* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    ThumbnailLimiter* owner_;
  };

  // Waits until fewer than `limit` are active and this request's ticket is the oldest.
  Permit acquire();

 private:
  void release();

  // mutex_ guards the tickets, the waiting line and the count of holders.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> waiting_;
  int active_ = 0;
  const int limit_;
};

struct ThumbnailServiceConfig {
  std::filesystem::path cache_dir;
  // The monotonic clock the entries' lifetime is measured on.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Empty roads are the real ones, writing into cache_dir.
  ThumbnailRoads roads;
  // Told the key when a request joins a render already running for it (instrumentation).
  std::function<void(const std::string& key)> joined;
  ThumbnailCacheLimits limits;
  // The budget a picture's decode takes its bytes from, as a card (never waiting for a job).
  MemoryBudget* memory = &MemoryBudget::shared();
};

class ThumbnailService {
 public:
  static constexpr int kConcurrentRenders = 3;

  explicit ThumbnailService(ThumbnailServiceConfig config);
  // The real roads and clock, writing into `cache_dir`.
  explicit ThumbnailService(std::filesystem::path cache_dir, ThumbnailCacheLimits limits = {});

  // The thumbnail of `path`: from the result cache, from a render running for the same
  // key, or rendered under a permit. Fit is fitMode ASCII-lower-cased ("contain" when
  // absent). Errors: "文件不存在: " + path when the file's metadata cannot be read, and
  // the roads' texts; errors are handed to every waiter and never cached. `probed`: the
  // rows a card's probe filled, made by the provider's image_rows for the same options
  // (others are not used); a render waited on or a cached result leaves them unused.
  ThumbnailOutcome generate(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                            media::JpegRowSink* probed = nullptr);

  // The card's provider: images through generate(), their JPEG rows from the probe unless
  // the thumbnail is cached; other files rendered directly.
  media::ThumbnailProvider provider();

  const std::filesystem::path& cache_dir() const { return config_.cache_dir; }

 private:
  struct Entry {
    std::optional<ipc::ThumbnailResult> result;
    std::chrono::steady_clock::time_point stored_at;
    std::list<std::string>::iterator use;
  };
  // One render in progress; followers wait on it for the outcome.
  struct Slot {
    std::mutex mutex;  // guards `outcome`, which `ready` announces
    std::condition_variable ready;
    std::optional<ThumbnailOutcome> outcome;
  };
  class Leader;

  std::optional<std::optional<ipc::ThumbnailResult>> cached(const std::string& key);
  void store(const std::string& key, const std::optional<ipc::ThumbnailResult>& result);
  void remove_stale_locked();
  void remove_locked(std::unordered_map<std::string, Entry>::iterator entry);
  ThumbnailOutcome render_image(const std::string& path, const media::ThumbnailRequest& request,
                                ThumbnailJpegRows* probed);
  ThumbnailOutcome render(const std::string& path, const media::ThumbnailRequest& request, ThumbnailJpegRows* probed);

  ThumbnailServiceConfig config_;

  // cache_mutex_ guards entries_ and use_order_; in_flight_mutex_ guards in_flight_. Neither
  // is held while a thumbnail renders, and no code holds both.
  std::mutex cache_mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> use_order_;  // least recently used first

  std::mutex in_flight_mutex_;
  std::map<std::string, std::shared_ptr<Slot>> in_flight_;

  ThumbnailLimiter limiter_{kConcurrentRenders};
};

// The cache folder: "thumbnails" beside the database, else in the private temporary
// folder when the data folder cannot be resolved.
Result<std::filesystem::path> default_thumbnail_cache_dir();

}  // namespace nolu::imaging
