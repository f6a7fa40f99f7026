/*
 * Checks that replies given on other threads reach their calls on the owner thread, and that what
 * a call holds is released there too. Each test keeps an answer in PendingReplies, uses or drops
 * the reply it gets back, then runs the posted tasks by hand, so the state before and after
 * delivery can both be seen.
 */
#include "shell/gtk/pending_replies.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nolu::shell::gtk {
namespace {

// The owner thread of the test: the test's own thread, running what was posted when asked.
class OwnerQueue {
 public:
  // The returned function holds `this`, so the queue must outlive whatever posts to it; the tests
  // declare it before PendingReplies.
  PendingReplies::Post poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  void run_posted() {
    // The tasks are taken out under the lock and run without it, so a task may post again without
    // deadlock; what it posts waits for the next run.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Stands for a call's WebKit objects: records the thread that releases it.
struct Released {
  std::thread::id* where;
  explicit Released(std::thread::id* w) : where(w) {}
  // With no copies there is one destructor run, and so one recorded thread.
  Released(const Released&) = delete;
  ~Released() { *where = std::this_thread::get_id(); }
};

struct Call {
  std::thread::id released_on;
  std::thread::id answered_on;
  std::vector<Result<std::string>> outcomes;
};

PendingReplies::Answer answer_into(Call& call) {
  // Shared by the copies of the answer, so the release is recorded when the last copy goes. The
  // answer also refers to `call`, which must outlive it.
  auto object = std::make_shared<Released>(&call.released_on);
  return [object, &call](const Result<std::string>& outcome) {
    call.answered_on = std::this_thread::get_id();
    call.outcomes.push_back(outcome);
  };
}

TEST(PendingReplies, AnAnswerFromAPoolThreadIsGivenAndReleasedOnTheOwnerThread) {
  OwnerQueue owner;
  PendingReplies replies(owner.poster());
  Call call;
  host::Reply reply = replies.keep(answer_into(call), "probe_media");
  // The command's thread answers and drops every copy of the reply, as a pool thread does.
  std::thread pool([reply = std::move(reply)]() mutable {
    host::Reply copy = reply;
    copy(std::string("{\"n\":1}"));
    copy(std::string("{\"n\":2}"));  // a second answer is dropped
    reply = nullptr;
  });
  pool.join();
  // The pool thread has finished, yet nothing is delivered until the owner runs its queue.
  EXPECT_TRUE(call.outcomes.empty());
  EXPECT_EQ(replies.waiting(), 1u);

  owner.run_posted();
  ASSERT_EQ(call.outcomes.size(), 1u);
  EXPECT_EQ(call.outcomes[0].value(), "{\"n\":1}");
  EXPECT_EQ(call.answered_on, std::this_thread::get_id());
  EXPECT_EQ(call.released_on, std::this_thread::get_id());
  EXPECT_EQ(replies.waiting(), 0u);
}

TEST(PendingReplies, AReplyDroppedUnansweredAnswersAnErrorOnTheOwnerThread) {
  OwnerQueue owner;
  PendingReplies replies(owner.poster());
  Call call;
  // The reply is made on the test's thread and dropped on the new one, without ever being called.
  std::thread([reply = replies.keep(answer_into(call), "lost_command")]() mutable { reply = nullptr; }).join();
  owner.run_posted();
  ASSERT_EQ(call.outcomes.size(), 1u);
  ASSERT_FALSE(call.outcomes[0].ok());
  EXPECT_EQ(call.outcomes[0].error(), "command lost_command gave no answer");
  EXPECT_EQ(call.released_on, std::this_thread::get_id());
}

TEST(PendingReplies, ClearReleasesWaitingCallsHereAndLaterAnswersFindNothing) {
  OwnerQueue owner;
  PendingReplies replies(owner.poster());
  Call call;
  host::Reply reply = replies.keep(answer_into(call), "slow_command");
  replies.clear();
  // Checked before anything posted is run: clear itself releases the call, although `reply` is
  // still held.
  EXPECT_EQ(call.released_on, std::this_thread::get_id());
  std::thread([&] { reply(std::string("null")); }).join();
  owner.run_posted();
  EXPECT_TRUE(call.outcomes.empty());
}

TEST(PendingReplies, ManyThreadsAnswerTheirOwnCalls) {
  OwnerQueue owner;
  PendingReplies replies(owner.poster());
  // Sized once and never grown, since each answer keeps a reference to its element.
  std::vector<Call> calls(64);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    host::Reply reply = replies.keep(answer_into(calls[i]), "call");
    threads.emplace_back([reply = std::move(reply), i]() mutable {
      reply(std::to_string(i));
      reply = nullptr;
    });
  }
  for (auto& t : threads) t.join();
  owner.run_posted();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].outcomes.size(), 1u);
    // Call 7 must hold "7": no answer may land in another thread's call.
    EXPECT_EQ(calls[i].outcomes[0].value(), std::to_string(i));
    EXPECT_EQ(calls[i].released_on, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace nolu::shell::gtk
