// The one loop of every job that reads its input on a thread of its own: a reading step
// of the job's (read a packet, make of it what the job wants, push the items) runs over
// and over on the reader thread, a few items ahead of the job's thread, which takes
// them in order. PacketReadAhead hands on the packets as they are; the audio and video
// decode-ahead loops decode on the reader thread first.
//
// Threads: the reading step runs on the reader thread only and pushes from there; next()
// and the cancel check stay on the thread that consumes. When no thread could be started,
// next() runs the reading step on the consuming thread until an item is queued, so the
// job sees the same items either way. The destructor stops the reader (a read in progress
// fails through the input's interrupt) and joins it, so no thread outlives a job that
// ends early on an error or a cancellation. Whatever the step uses must outlive the loop.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/bounded_handoff.h"
#include "media/decode/packet_reader.h"

namespace nolu::media {

// Names the calling thread and marks it as reading for another (media_io.h), as every
// reader thread does before its first read.
void begin_reading_thread(const char* name);

// Ends a thread that reads `input` for another: a read in progress when `still_reading`
// fails through the input's interrupt, the thread is joined, and the input can be read
// again afterwards (the job may still flush and close it).
void join_reading_thread(std::thread& thread, AVFormatContext* input, bool still_reading);

// `Item{}` is the end: next() gives it once the reader has ended or was stopped.
template <class Item>
class ReadAheadLoop {
 public:
  // One read: false once there is nothing more to read or the consumer wants no more.
  using ReadStep = std::function<bool(PacketReader&)>;

  ReadAheadLoop(AVFormatContext* input, std::size_t depth, const char* thread_name)
      : input_(input), thread_name_(thread_name), handoff_(depth), reader_(input) {}
  ~ReadAheadLoop() { stop_reader(); }
  ReadAheadLoop(const ReadAheadLoop&) = delete;
  ReadAheadLoop& operator=(const ReadAheadLoop&) = delete;

  // Starts the reader thread on `read_one`; once per loop.
  void start(ReadStep read_one) {
    read_one_ = std::move(read_one);
    threaded_ = true;  // before the thread starts: its pushes read it
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to spare: next() reads on the consuming thread
    }
  }

  // From the reading step: queues `item` (waiting while the queue is full); `last` ends
  // the queue after it. False, the item dropped, once the consumer wants no more.
  bool push(Item item, bool last = false) {
    if (!threaded_) {
      if (inline_ended_) return false;
      inline_queue_.push_back(std::move(item));
      inline_ended_ = last;
      return true;
    }
    if (!handoff_.push(std::move(item))) return false;
    if (last) handoff_.finish();
    return true;
  }

  // From the reading step: whether a last item was queued.
  bool ended() const { return threaded_ ? handoff_.finished() : inline_ended_; }

  // The next item. While it waits, `cancelled` is asked on the calling thread now and
  // then; once it says true the reader is stopped and the end returned.
  Item next(const std::function<bool()>& cancelled) {
    if (stopped_) return Item{};
    if (!threaded_) {
      while (inline_queue_.empty() && !inline_ended_) {
        if (!read_one_(reader_)) inline_ended_ = true;
      }
      if (inline_queue_.empty()) return Item{};
      Item item = std::move(inline_queue_.front());
      inline_queue_.pop_front();
      return item;
    }
    Item item;
    const auto took = handoff_.take_unless_cancelled(item, kCancelPoll, cancelled);
    if (took == base::BoundedHandoff<Item>::Take::Cancelled) stop_reader();
    return took == base::BoundedHandoff<Item>::Take::Item ? std::move(item) : Item{};
  }

 private:
  // How often a consumer waiting for a slow read asks whether it was cancelled: the
  // reads of a job on its own thread were interrupted within one read.
  static constexpr std::chrono::milliseconds kCancelPoll{20};

  void run() {
    begin_reading_thread(thread_name_);
    while (read_one_(reader_)) {
    }
    handoff_.finish();
  }

  void stop_reader() {
    if (!thread_.joinable()) return;
    join_reading_thread(thread_, input_, handoff_.stop());
    stopped_ = true;
  }

  AVFormatContext* input_;
  const char* thread_name_;
  ReadStep read_one_;
  base::BoundedHandoff<Item> handoff_;
  PacketReader reader_;            // the reader thread's, or the consuming thread's without one
  std::deque<Item> inline_queue_;  // used only when no thread could be started
  bool inline_ended_ = false;
  bool threaded_ = false;
  bool stopped_ = false;  // the reader was stopped and joined (consuming thread only)
  std::thread thread_;
};

}  // namespace nolu::media
