/*
 * Exercises blocking jobs, pool tasks, detached tasks, an elastic pool and a timer from the
 * caller's side. Work is started through a call into the runtime, and its outcome comes back
 * through a join handle or through atomics that the job captures by reference. Several waits carry
 * a time limit, so that a stalled pool shows as a failed check. Those atomics live on the test's
 * stack, so a test has to see its jobs finish before it returns.
 */
#include "base/runtime.h"
#include "support/wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace nolu {
namespace {
using namespace std::chrono_literals;

TEST(Runtime, BlockingCommandThatThrowsGivesTheJoinText) {
  auto result =
      rt::run_blocking_command<int>("get_media_info", []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "[JOIN:get_media_info] task panicked with message \"boom\"");
}

TEST(Runtime, BlockingCommandPassesValueAndErrorUnchanged) {
  auto value = rt::run_blocking_command<int>("x", []() -> Result<int> { return 7; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  auto failure = rt::run_blocking_command<int>("x", []() -> Result<int> { return err("无法打开输入文件: a"); });
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), "无法打开输入文件: a");
}

TEST(Runtime, TwoBlockingJobsWaitingOnAThirdDoNotDeadlock) {
  std::atomic<bool> release{false};
  auto third = rt::spawn_blocking([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 3;
  });
  // Both jobs run this lambda and join the same third job, so its one result of 3 has to reach
  // each of them: 3 + 1 gives 4 twice.
  auto waiter = [third]() mutable { return third.join().value() + 1; };
  auto a = rt::spawn_blocking(waiter);
  auto b = rt::spawn_blocking(waiter);
  // Gives both waiters time to start and block. Released at once, the third job could be done
  // before either joined, and no thread would be held waiting.
  std::this_thread::sleep_for(20ms);
  release = true;
  ASSERT_TRUE(a.wait_for(5s));
  ASSERT_TRUE(b.wait_for(5s));
  EXPECT_EQ(a.join().value(), 4);
  EXPECT_EQ(b.join().value(), 4);
}

TEST(Runtime, ManyNestedWaitsOnTheTaskPoolComplete) {
  // More waiting bodies than the pool's core threads: the pool must grow.
  std::vector<rt::JoinHandle<int>> outer;
  for (int i = 0; i < 16; ++i) {
    outer.push_back(rt::spawn([i] { return rt::spawn_blocking([i] { return i; }).join().value(); }));
  }
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(outer[i].wait_for(5s));
    EXPECT_EQ(outer[i].join().value(), i);
  }
}

TEST(Runtime, DetachedTaskThatThrowsDoesNotEndTheProcess) {
  std::atomic<bool> after{false};
  rt::spawn_detached([] { throw std::logic_error("detached failure"); });
  rt::spawn_detached([&] { after = true; });
  EXPECT_TRUE(testing::wait_until([&] { return after.load(); }, 1s));
}

TEST(Runtime, IdleExtraThreadsExit) {
  rt::ElasticPool pool("test", 0, 50ms);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      std::this_thread::sleep_for(20ms);
      ++done;
    });
  EXPECT_GE(pool.thread_count(), 1u);
  (void)testing::wait_until([&] { return done == 4 && pool.thread_count() == 0; }, 1s);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Runtime, RunAfterWaitsItsDelay) {
  std::atomic<bool> fired{false};
  auto start = std::chrono::steady_clock::now();
  std::atomic<long> elapsed_ms{0};
  rt::run_after(30ms, [&] {
    // The time is stored before the flag is set, so a test that sees the flag also sees the time.
    elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    fired = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return fired.load(); }, 1s));
  EXPECT_GE(elapsed_ms.load(), 30);
}

}  // namespace
}  // namespace nolu
