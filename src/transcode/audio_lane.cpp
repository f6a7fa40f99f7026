#include "transcode/audio_lane.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace nolu::transcode {
namespace {

// How long the lane waits for a packet before it looks again; the job's finish() and a
// stop end the wait at once.
constexpr std::chrono::milliseconds kLaneIdleWait{100};

}  // namespace

AudioLane::AudioLane(Work work) : work_(std::move(work)) {
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: submit() does the work on the job's thread.
  }
}

AudioLane::~AudioLane() {
  if (!thread_.joinable()) return;
  packets_.stop();
  thread_.join();
}

void AudioLane::run() {
  pthread_setname_np(pthread_self(), "nolu-audio");
  media::PacketPtr packet;
  for (;;) {
    const auto took = packets_.take(packet, kLaneIdleWait);
    if (took == base::BoundedHandoff<media::PacketPtr>::Take::End) return;
    if (took == base::BoundedHandoff<media::PacketPtr>::Take::TimedOut) continue;
    Status done = work_(packet.get());
    packet.reset();
    std::lock_guard lock(mutex_);
    if (!done.ok()) {
      if (!failure_) failure_ = done.error();
      packets_.stop();  // a job waiting to hand over a packet gets the failure instead
      return;
    }
  }
}

Status AudioLane::submit(media::PacketPtr packet) {
  if (!threaded_) return work_(packet.get());
  {
    std::lock_guard lock(mutex_);
    if (failure_) return err(*failure_);
  }
  if (!packets_.push(std::move(packet))) {
    std::lock_guard lock(mutex_);
    return err(failure_.value_or("audio lane stopped"));
  }
  return {};
}

Status AudioLane::write_ready(media::OutputSink& sink) {
  std::optional<std::string> failure;
  {
    // Read before the packets are taken: every packet the lane handed over before it
    // failed is written first.
    std::lock_guard lock(mutex_);
    failure = failure_;
  }
  NOLU_TRY(sink.write_handed_over());
  if (failure) return err(*failure);
  return {};
}

Status AudioLane::finish(media::OutputSink& sink) {
  if (threaded_ && thread_.joinable()) {
    packets_.finish();
    thread_.join();
  }
  return write_ready(sink);
}

}  // namespace nolu::transcode
