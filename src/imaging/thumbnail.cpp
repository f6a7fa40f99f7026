#include "imaging/thumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "imaging/codecs.h"
#include "imaging/cover_frame.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/log_targets.h"
#include "imaging/picture_ops.h"
#include "imaging/resize.h"
#include "imaging/thumbnail_key.h"
#include "imaging/thumbnail_source.h"
#include "media/files/media_kind.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;

constexpr int kThumbnailJpegQuality = 75;

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

media::ThumbnailRequest request_of(const std::string& path, const std::optional<ipc::ThumbnailOptions>& options) {
  media::ThumbnailRequest request;
  if (options) request.width = options->width, request.height = options->height;
  request.fit_mode = media::thumbnail_fit_mode(options);
  request.cache_key = thumbnail_cache_key(path, request.width, request.height, request.fit_mode);
  return request;
}

// Scales so the target is filled, then keeps its centre. The scale is that of `whole`, the
// size `picture` was reduced from (or its own).
Result<Picture> cover(const Picture& picture, PictureSize target, PictureSize whole) {
  const double s =
      std::max(static_cast<double>(target.width) / whole.width, static_cast<double>(target.height) / whole.height);
  const std::uint32_t scaled_w = std::max<std::uint32_t>(1, round_to_u32(whole.width * s));
  const std::uint32_t scaled_h = std::max<std::uint32_t>(1, round_to_u32(whole.height * s));
  NOLU_ASSIGN_OR_RETURN(Picture scaled, resize_picture(picture, scaled_w, scaled_h, ResizeFilter::Lanczos3));
  const auto centre_edge = [](std::uint32_t scaled_side, std::uint32_t target_side) {
    const std::int64_t edge = (std::int64_t{scaled_side} - target_side) / 2;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(edge, 0));
  };
  return crop_picture(scaled, Rect{centre_edge(scaled_w, target.width), centre_edge(scaled_h, target.height),
                                   std::min(scaled_w, target.width), std::min(scaled_h, target.height)});
}

// The target comes from `whole`, the size of the picture `picture` was reduced from (or its
// own), so a picture read at a reduced size gets the thumbnail the whole one would.
Result<Picture> sized_for(const Picture& picture, const media::ThumbnailRequest& request, PictureSize whole) {
  const PictureSize target = contain_thumbnail_size(whole.width, whole.height, request.width, request.height);
  if (target == PictureSize{picture.width, picture.height}) return picture;
  if (request.fit_mode == "cover") return cover(picture, target, whole);
  return resize_picture(picture, target.width, target.height, ResizeFilter::Lanczos3);
}

Status write_cache_file(const fs::path& dir, const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  // Start-up leaves the folder empty when neither the data folder nor the private
  // temporary folder could be resolved; a relative write would land in the working folder.
  if (dir.empty()) return err(std::string("Create thumbnail cache dir failed: no thumbnail folder"));
  // Thumbnails show the user's pictures and videos: the user's alone, as the database is.
  if (auto made = paths::make_private_dir(dir); !made.ok())
    return err("Create thumbnail cache dir failed: " + made.error());
  auto output = OutputFile::create(file.string(), 0600);
  if (!output.ok()) return err("Write thumbnail cache file failed: " + output.error());
  if (auto written = output->write_and_close(bytes); !written.ok())
    return err("Write thumbnail cache file failed: " + written.error());
  return {};
}

// The cache file, or, when the cache folder refuses it (its disk is full, the folder cannot
// be made), the same name in the private temporary folder, so that the card keeps its
// picture; the cache's own error when neither takes it.
Result<fs::path> write_thumbnail_file(const fs::path& dir, const fs::path& name,
                                      const std::vector<std::uint8_t>& bytes) {
  Status cached = write_cache_file(dir, dir / name, bytes);
  if (cached.ok()) return dir / name;
  auto temp = paths::private_temp_dir();
  if (!temp.ok()) return Err{cached.take_error()};
  const fs::path fallback = *temp / "thumbnails";
  if (fallback == dir || !write_cache_file(fallback, fallback / name, bytes).ok()) return Err{cached.take_error()};
  log::warn(kThumbnailLogTarget, "{}; the thumbnail is kept in {} instead", cached.error(), fallback.string());
  return fallback / name;
}

ThumbnailOutcome as_outcome(Result<ipc::ThumbnailResult> rendered) {
  if (!rendered.ok()) return err(rendered.error());
  return std::optional<ipc::ThumbnailResult>(std::move(*rendered));
}

Result<ipc::ThumbnailResult> render_sized_thumbnail(const Picture& picture, const media::ThumbnailRequest& request,
                                                    PictureSize whole, const fs::path& cache_dir) {
  NOLU_ASSIGN_OR_RETURN(Picture sized, sized_for(picture, request, whole));
  auto jpeg = codec::encode_jpeg(sized, kThumbnailJpegQuality);
  if (!jpeg.ok()) return err("Image encode failed: " + jpeg.error());
  const fs::path dir = cache_dir.empty() ? cache_dir : fs::absolute(cache_dir);
  NOLU_ASSIGN_OR_RETURN(const fs::path file, write_thumbnail_file(dir, thumbnail_file_name(request.cache_key), *jpeg));
  return ipc::ThumbnailResult{.thumbnail_path = text::to_valid_utf8(file.string()),
                              .data_url = std::nullopt,
                              .width = sized.width,
                              .height = sized.height,
                              .source_width = request.source_width,
                              .source_height = request.source_height};
}

}  // namespace

Result<ipc::ThumbnailResult> render_thumbnail(const Picture& picture, const media::ThumbnailRequest& request,
                                              const fs::path& cache_dir) {
  return render_sized_thumbnail(picture, request, {picture.width, picture.height}, cache_dir);
}

Result<ipc::ThumbnailResult> decode_image_thumbnail_source(const std::string& path,
                                                           const media::ThumbnailRequest& request,
                                                           const fs::path& cache_dir, ThumbnailJpegRows* probed) {
  files::InputHold held_inputs;  // its header, EXIF and decoder read one file
  auto source = read_thumbnail_source(path, request, probed);
  if (!source.ok()) return err(std::string(media::kImageDecodeFailedText) + source.error());
  media::ThumbnailRequest sourced = request;
  sourced.source_width = std::max<std::uint32_t>(source->upright.width, 1);
  sourced.source_height = std::max<std::uint32_t>(source->upright.height, 1);
  return render_sized_thumbnail(source->rgb, sourced, source->upright, cache_dir);
}

media::ThumbnailProvider direct_thumbnail_provider(const fs::path& cache_dir, MemoryBudget& memory) {
  media::ThumbnailProvider provider;
  provider.cache_key = thumbnail_cache_key;
  provider.reserve = card_picture_memory(memory);
  provider.render = [cache_dir](const media::RgbImage& image, const media::ThumbnailRequest& request) {
    // A frame is decoded whole; the resize starts from its block-averaged reduction, as a
    // still picture's does from its reduced read.
    const Picture picture{image.width, image.height, ColorType::Rgb8, image.pixels};
    return render_sized_thumbnail(reduced_for_thumbnail(picture, request), request, {picture.width, picture.height},
                                  cache_dir);
  };
  return provider;
}

ThumbnailRoads real_thumbnail_roads(const fs::path& cache_dir, MemoryBudget& memory) {
  ThumbnailRoads roads;
  roads.image = [cache_dir](const std::string& path, const media::ThumbnailRequest& request,
                            ThumbnailJpegRows* probed) {
    return as_outcome(decode_image_thumbnail_source(path, request, cache_dir, probed));
  };
  roads.video = [provider = direct_thumbnail_provider(cache_dir, memory)](const std::string& path,
                                                                          const media::ThumbnailRequest& request) {
    return media::decode_video_thumbnail_frame(path, request.width, request.height, request.fit_mode, request.cache_key,
                                               provider);
  };
  return roads;
}

Result<fs::path> default_thumbnail_cache_dir() {
  if (auto beside_database = paths::thumbnails_dir(); beside_database.ok()) return *beside_database;
  NOLU_ASSIGN_OR_RETURN(fs::path temp, paths::private_temp_dir());
  return temp / "thumbnails";
}

// --- limiter ---------------------------------------------------------------------------

ThumbnailLimiter::Permit ThumbnailLimiter::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  changed_.wait(lock, [&] { return active_ < limit_ && waiting_.front() == ticket; });
  ++active_;
  waiting_.pop_front();
  // The next ticket may be admissible too when more than one permit is free.
  changed_.notify_all();
  return Permit(this);
}

void ThumbnailLimiter::release() {
  std::lock_guard lock(mutex_);
  active_ = std::max(active_ - 1, 0);
  changed_.notify_all();
}

// --- service ---------------------------------------------------------------------------

// The request that renders a key. Whatever way the render ends (an outcome, or an
// exception unwinding past it), its followers get an outcome and the key leaves the map,
// so no later request can wait on a render that is over.
class ThumbnailService::Leader {
 public:
  Leader(ThumbnailService& service, std::string key, std::shared_ptr<Slot> slot)
      : service_(service), key_(std::move(key)), slot_(std::move(slot)) {}
  Leader(const Leader&) = delete;
  Leader& operator=(const Leader&) = delete;
  ~Leader() {
    if (!published_) publish(err(std::string("Thumbnail rendering ended without a result")));
  }

  void publish(const ThumbnailOutcome& outcome) {
    published_ = true;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->outcome = outcome;
    }
    slot_->ready.notify_all();
    std::lock_guard lock(service_.in_flight_mutex_);
    service_.in_flight_.erase(key_);
  }

 private:
  ThumbnailService& service_;
  std::string key_;
  std::shared_ptr<Slot> slot_;
  bool published_ = false;
};

ThumbnailService::ThumbnailService(ThumbnailServiceConfig config) : config_(std::move(config)) {
  const ThumbnailRoads real = real_thumbnail_roads(config_.cache_dir, *config_.memory);
  if (!config_.roads.image) config_.roads.image = real.image;
  if (!config_.roads.video) config_.roads.video = real.video;
}

ThumbnailService::ThumbnailService(fs::path cache_dir, ThumbnailCacheLimits limits)
    : ThumbnailService([&] {
        ThumbnailServiceConfig config;
        config.cache_dir = std::move(cache_dir);
        config.limits = limits;
        return config;
      }()) {}

ThumbnailOutcome ThumbnailService::generate(const std::string& path,
                                            const std::optional<ipc::ThumbnailOptions>& options,
                                            media::JpegRowSink* probed) {
  if (!file_exists(path)) return err(failure_text::kFileMissing + path);
  const media::ThumbnailRequest request = request_of(path, options);
  if (auto hit = cached(request.cache_key)) return *hit;

  std::shared_ptr<Slot> slot;
  bool leading = false;
  {
    std::lock_guard lock(in_flight_mutex_);
    auto [it, inserted] = in_flight_.try_emplace(request.cache_key);
    if (inserted) it->second = std::make_shared<Slot>();
    slot = it->second;
    leading = inserted;
  }
  if (!leading) {
    if (config_.joined) config_.joined(request.cache_key);
    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->outcome.has_value(); });
    return *slot->outcome;
  }

  Leader leader(*this, request.cache_key, slot);
  const ThumbnailLimiter::Permit permit = limiter_.acquire();
  ThumbnailOutcome outcome = render(path, request, dynamic_cast<ThumbnailJpegRows*>(probed));
  if (outcome.ok()) store(request.cache_key, *outcome);
  leader.publish(outcome);
  return outcome;
}

ThumbnailOutcome ThumbnailService::render(const std::string& path, const media::ThumbnailRequest& request,
                                          ThumbnailJpegRows* probed) {
  switch (media::media_kind_of_path(path)) {
    case media::MediaKind::Image: return render_image(path, request, probed);
    case media::MediaKind::Video:
    case media::MediaKind::Audio: return config_.roads.video(path, request);
    case media::MediaKind::Unknown: break;
  }
  // A file of no known kind may still hold a picture: a video first, then an image,
  // whose failure only means the file has nothing to show.
  ThumbnailOutcome video = config_.roads.video(path, request);
  if (!video.ok() || video->has_value()) return video;
  ThumbnailOutcome image = render_image(path, request, nullptr);
  if (!image.ok()) return std::optional<ipc::ThumbnailResult>();
  return image;
}

// The decode's bytes, as the header tells them, come from the budget the jobs share: a card
// takes free room or waits for other cards, so it answers beside a long job, or is refused.
// A picture the card's probe left in `probed` costs nothing more: the probe's own lease went
// back when the probe ended, and what it left is the reduced picture.
ThumbnailOutcome ThumbnailService::render_image(const std::string& path, const media::ThumbnailRequest& request,
                                                ThumbnailJpegRows* probed) {
  std::optional<MemoryBudget::Lease> memory;
  if (probed && probed->holds_picture()) return config_.roads.image(path, request, probed);
  if (const auto cost = card_picture_cost(path)) {
    NOLU_ASSIGN_OR_RETURN(auto lease, config_.memory->take_for_card(cost->bytes, cost->size));
    memory.emplace(std::move(lease));
  }
  return config_.roads.image(path, request, probed);
}

std::optional<std::optional<ipc::ThumbnailResult>> ThumbnailService::cached(const std::string& key) {
  std::lock_guard lock(cache_mutex_);
  remove_stale_locked();
  auto entry = entries_.find(key);
  if (entry == entries_.end()) return std::nullopt;
  const auto& result = entry->second.result;
  if (result && !result->thumbnail_path.empty() && !file_exists(result->thumbnail_path)) {
    remove_locked(entry);
    return std::nullopt;
  }
  // A hit is a use, but it does not lengthen the entry's life.
  use_order_.splice(use_order_.end(), use_order_, entry->second.use);
  return result;
}

void ThumbnailService::store(const std::string& key, const std::optional<ipc::ThumbnailResult>& result) {
  std::lock_guard lock(cache_mutex_);
  remove_stale_locked();
  auto [entry, inserted] = entries_.try_emplace(key);
  if (inserted) {
    entry->second.use = use_order_.insert(use_order_.end(), key);
  } else {
    // A replacement keeps the old file: it has this key's name, and the new render wrote it.
    use_order_.splice(use_order_.end(), use_order_, entry->second.use);
  }
  entry->second.result = result;
  entry->second.stored_at = config_.now();
  while (entries_.size() > config_.limits.capacity) remove_locked(entries_.find(use_order_.front()));
}

void ThumbnailService::remove_stale_locked() {
  const auto now = config_.now();
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    auto next = std::next(entry);
    if (now - entry->second.stored_at > config_.limits.lifetime) remove_locked(entry);
    entry = next;
  }
}

void ThumbnailService::remove_locked(std::unordered_map<std::string, Entry>::iterator entry) {
  if (const auto& result = entry->second.result; result && !result->thumbnail_path.empty()) {
    std::error_code ignored;
    fs::remove(result->thumbnail_path, ignored);
  }
  use_order_.erase(entry->second.use);
  entries_.erase(entry);
}

media::ThumbnailProvider ThumbnailService::provider() {
  media::ThumbnailProvider provider = direct_thumbnail_provider(config_.cache_dir, *config_.memory);
  provider.image_rows = [this](const std::string& path, const std::optional<ipc::ThumbnailOptions>& options) {
    const media::ThumbnailRequest request = request_of(path, options);
    // A cached thumbnail needs no pixels: the probe then decodes for its check alone.
    return cached(request.cache_key) ? nullptr
                                     : std::unique_ptr<media::JpegRowSink>(thumbnail_jpeg_rows(path, request));
  };
  provider.image_thumbnail = [this](const std::string& path, const std::optional<ipc::ThumbnailOptions>& options,
                                    media::JpegRowSink* probed) { return generate(path, options, probed); };
  return provider;
}

}  // namespace nolu::imaging
