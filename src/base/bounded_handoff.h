// A bounded queue between one producing thread and one consuming thread, for the jobs'
// read-ahead threads.
//
// Each side sleeps only when it must (the producer when the queue is full, the consumer
// when it is empty) and is woken only when the other side has made real room: a full
// queue wakes its producer once it has drained to half, not at every item taken. A
// producer that is much faster than its consumer (reading a WAV file ahead of an MP3
// encoder) then costs a wake-up per half queue instead of one per item.
//
// Threads: push() and finish() from the producer only, take() from the consumer only,
// stop() from either. Items still queued when the handoff is destroyed are destroyed with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace nolu::base {

template <class T>
class BoundedHandoff {
 public:
  enum class Take {
    Item,       // `out` holds the next item
    End,        // the producer finished and every item was taken, or the consumer stopped
    TimedOut,   // nothing came within the wait; ask again
    Cancelled,  // take_unless_cancelled only: the cancel check said so while waiting
  };

  explicit BoundedHandoff(std::size_t depth) : depth_(depth == 0 ? 1 : depth), resume_at_(depth_ / 2) {}
  BoundedHandoff(const BoundedHandoff&) = delete;
  BoundedHandoff& operator=(const BoundedHandoff&) = delete;

  // Queues `item`, waiting while the queue is full. False (the item dropped) once the
  // consumer stopped or after finish().
  bool push(T item) {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= depth_ && !stopped_) {
      producer_waiting_ = true;
      room_.wait(lock, [this] { return stopped_ || queue_.size() <= resume_at_; });
      producer_waiting_ = false;
    }
    if (stopped_ || finished_) return false;
    queue_.push_back(std::move(item));
    const bool wake = consumer_waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
  }

  // The producer has no more items.
  void finish() {
    std::unique_lock lock(mutex_);
    finished_ = true;
    const bool wake = consumer_waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  // The next item, waiting up to `wait` for one.
  Take take(T& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && !finished_ && !stopped_) {
      consumer_waiting_ = true;
      ready_.wait_for(lock, wait, [this] { return !queue_.empty() || finished_ || stopped_; });
      consumer_waiting_ = false;
    }
    if (stopped_) return Take::End;
    if (queue_.empty()) return finished_ ? Take::End : Take::TimedOut;
    out = std::move(queue_.front());
    queue_.pop_front();
    const bool wake = producer_waiting_ && queue_.size() <= resume_at_;
    lock.unlock();
    if (wake) room_.notify_one();
    return Take::Item;
  }

  // take() until an item or the end comes, asking `cancelled` after each `poll` without
  // one. The check runs on the calling thread, as a job's cancel check must.
  Take take_unless_cancelled(T& out, std::chrono::milliseconds poll, const std::function<bool()>& cancelled) {
    for (;;) {
      const Take took = take(out, poll);
      if (took != Take::TimedOut) return took;
      if (cancelled && cancelled()) return Take::Cancelled;
    }
  }

  // The exchange ends: a waiting producer is released and later pushes fail; a waiting
  // consumer is released and takes nothing more. Mostly the consumer's call (it wants no
  // more), but either side may make it. True when the producer had not finished (it may
  // be inside a slow read).
  bool stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    const bool producing = !finished_;
    lock.unlock();
    room_.notify_all();
    ready_.notify_all();
    return producing;
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  const std::size_t depth_;
  const std::size_t resume_at_;
  // mutex_ guards the queue and the flags below; ready_ wakes the consumer, room_ the producer.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> queue_;
  bool finished_ = false;
  bool stopped_ = false;
  bool producer_waiting_ = false;
  bool consumer_waiting_ = false;
};

}  // namespace nolu::base
