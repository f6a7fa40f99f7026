// Shared set-up of the queue tests: a fresh database per test, the queue on it with fake
// jobs, an application handle that keeps the events, and readers of the stored rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/json.h"
#include "ipc/task_records.h"
#include "queue/media_task_queue.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "support/recording_host.h"
#include "support/test_env.h"

namespace nolu::queue::testing {

inline constexpr std::string_view kImageJobsUnavailable = "image jobs are not available in this build";

// Image runners that fail every job with kImageJobsUnavailable.
inline ImageJobRunners unavailable_image_jobs() {
  auto failing = [](auto, const job::JobEvents&) -> job::JobResult<ipc::MediaDetails> {
    return err(std::string(kImageJobsUnavailable));
  };
  return {failing, failing, failing, failing, failing, failing};
}

// Fake audio conversions: each records its start, waits until released (or cancelled) and
// then "writes" its output.
class FakeJobs {
 public:
  // Jobs run to their end at once unless held.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Held jobs that see a cancel keep running until released, as a job between two slow
  // frames does: the queue's state right after the cancel can then be looked at before
  // the freed slot takes the next row.
  void hold_through_cancels() {
    std::lock_guard lock(mutex_);
    hold_through_cancels_ = true;
  }
  // Waits until `n` jobs have started.
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_.size() >= n; });
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int max_in_flight() const { return max_in_flight_; }

  JobRunners runners() {
    JobRunners jobs;
    jobs.convert_audio = [this](transcode::AudioConversionRequest request, const job::JobEvents& events) {
      remember(last_audio, request);
      return run(request.input_path, request.output_path, events);
    };
    jobs.compress_audio = [this](transcode::AudioCompressionRequest request, const job::JobEvents& events) {
      return run(request.input_path, request.output_path, events);
    };
    jobs.convert_video = [this](transcode::VideoConversionRequest request, const job::JobEvents& events,
                                transcode::WatermarkFilterSpec) {
      remember(last_video, request);
      return run(request.input_path, request.output_path, events);
    };
    jobs.compress_video = [this](transcode::VideoCompressionRequest request, const job::JobEvents& events) {
      remember(last_video_compression, request);
      return run(request.input_path, request.output_path, events);
    };
    jobs.images = unavailable_image_jobs();
    if (record_image_roads) {
      // Each image road fails with its own name, so the task's history tells which one ran.
      auto named = [](const char* road) {
        return [road](auto, const job::JobEvents&) -> job::JobResult<ipc::MediaDetails> { return err(road); };
      };
      jobs.images = {named("convert_image"),  named("convert_image_as_animation"),
                     named("animated_gif"),   named("animated_apng"),
                     named("compress_image"), named("compress_animated_image")};
    }
    return jobs;
  }

  // Set before the queue is made: image jobs name their road instead of running.
  bool record_image_roads = false;

  // The last request each job kind was given.
  std::optional<transcode::AudioConversionRequest> last_audio;
  std::optional<transcode::VideoConversionRequest> last_video;
  std::optional<transcode::VideoCompressionRequest> last_video_compression;

  // Runs just before a job ends successfully (tests make it throw).
  std::function<void(const std::string& input)> before_end;
  // Set: every job that is not cancelled fails with this text instead of writing.
  std::optional<std::string> fail_with;

 private:
  template <class T>
  void remember(std::optional<T>& slot, const T& request) {
    std::lock_guard lock(mutex_);
    slot = request;
  }

  job::JobResult<ipc::MediaDetails> run(const std::string& input, const std::string& output,
                                        const job::JobEvents& events) {
    {
      std::lock_guard lock(mutex_);
      started_.push_back(input);
    }
    changed_.notify_all();
    int now = ++in_flight_;
    for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
    }
    events.progress(0);
    bool cancelled = false;
    {
      std::unique_lock lock(mutex_);
      // The mark is read before the hold, so a cancel that lands just before the release is
      // still seen however late this thread wakes.
      while (!((cancelled = events.is_cancelled()) && !hold_through_cancels_) && held_)
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Like a real job's check between frames: a cancel made before the release is seen
    // even when the release came before this thread looked again.
    cancelled = cancelled || events.is_cancelled();
    --in_flight_;
    if (cancelled) return job::cancelled_error();
    if (fail_with) return err(*fail_with);
    if (before_end) before_end(input);
    events.complete(output);
    ipc::MediaDetails details;
    details.path = output;
    details.size = 1234;
    details.duration = 2.5;
    return details;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool hold_through_cancels_ = false;
  std::vector<std::string> started_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

struct Event {
  std::string task_id;
  std::string task_type;
  std::string file_type;
  std::string event_type;
  ipc::Json progress;
  ipc::Json output_path;
  ipc::Json error_message;
};

struct HistoryRow {
  std::string id;
  std::string task_type;
  std::string media_type;
  std::string status;
  std::optional<std::string> output_path;
  std::optional<std::int64_t> output_size;
  std::optional<std::string> output_duration;
  std::optional<std::string> title;
  std::optional<std::string> error_message;
  std::string task_data;
  std::optional<std::string> effective_params;
  std::int64_t created_at = 0;
  std::int64_t finished_at = 0;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = storage::init_storage_at("sqlite://" + (dir_ / "nolu.db").string());
    ASSERT_TRUE(started.ok()) << started.error().fatal_text();
    stores_ = std::make_unique<storage::Stores>(started->stores);
    database_->publish(started->stores);
  }

  std::shared_ptr<MediaTaskQueue> make_queue(DispatcherTiming timing = {}) {
    return MediaTaskQueue::create(database_, jobs_.runners(), timing);
  }

  // Submits as the command does: store, then make sure a dispatcher runs.
  Result<std::uint64_t> submit(MediaTaskQueue& queue, const std::vector<ipc::MediaTaskRequest>& requests) {
    auto pending = queue.submit(requests);
    if (pending.ok()) queue.start_worker(host_);
    return pending;
  }

  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& sent : host_->events()) {
      if (sent.name != "media_task_event") continue;
      auto j = ipc::parse_json_text(sent.payload_json);
      EXPECT_TRUE(j.ok());
      if (!j.ok()) continue;
      out.push_back({(*j)["task_id"].get<std::string>(), (*j)["task_type"].get<std::string>(),
                     (*j)["file_type"].get<std::string>(), (*j)["event_type"].get<std::string>(), (*j)["progress"],
                     (*j)["output_path"], (*j)["error_message"]});
    }
    return out;
  }
  std::vector<Event> events_of(const std::string& task_id, const std::string& type = "") const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.task_id == task_id && (type.empty() || e.event_type == type)) out.push_back(e);
    return out;
  }

  std::vector<HistoryRow> history() const {
    auto rows = stores_->pool->fetch_all("SELECT * FROM \"task_history\" ORDER BY \"created_at\", \"id\"");
    EXPECT_TRUE(rows.ok());
    std::vector<HistoryRow> out;
    if (!rows.ok()) return out;
    for (const auto& r : *rows) {
      out.push_back({*r.get_text("id"), *r.get_text("task_type"), *r.get_text("media_type"), *r.get_text("status"),
                     *r.get_opt_text("output_path"), *r.get_opt_i64("output_size"), *r.get_opt_text("output_duration"),
                     *r.get_opt_text("title"), *r.get_opt_text("error_message"), *r.get_text("task_data"),
                     *r.get_opt_text("effective_params"), *r.get_i64("created_at"), *r.get_i64("finished_at")});
    }
    return out;
  }
  std::optional<HistoryRow> history_of(const std::string& id) const {
    for (auto& row : history())
      if (row.id == id) return row;
    return std::nullopt;
  }

  std::int64_t queued() const { return stores_->media_queue.count_media_queue().value_or(-1); }

  nolu::testing::TempDir dir_;
  std::shared_ptr<storage::Database> database_ = std::make_shared<storage::Database>();
  std::unique_ptr<storage::Stores> stores_;
  std::shared_ptr<nolu::testing::RecordingHost> host_ = nolu::testing::RecordingHost::create();
  FakeJobs jobs_;
};

// A "convert-to-audio" request with its output path given (nothing to look up on disk).
inline ipc::MediaTaskRequest audio_task(const std::string& id) {
  ipc::AudioConversionArgs args;
  args.task_id = id;
  args.input_path = "/in/" + id + ".wav";
  args.output_path = "/out/" + id + ".mp3";
  args.format = "mp3";
  return ipc::MediaTaskRequest{ipc::MediaTaskType::kConvertToAudio, args};
}

inline ipc::MediaTaskRequest request_from(std::string_view json) {
  auto request = ipc::parse_media_task_request(json);
  EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
  return request.ok() ? std::move(request).value() : ipc::MediaTaskRequest{};
}

}  // namespace nolu::queue::testing
