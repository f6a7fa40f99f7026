#include "base/ordered_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace nolu::base {
namespace {

TEST(ReadInOrder, ValuesComeInListOrderWhateverOrderTheyFinish) {
  std::vector<int> want;
  for (int i = 0; i < 200; ++i) want.push_back(i * 3);
  for (std::size_t workers : {1u, 2u, 8u}) {
    auto got = read_in_order<int>(want.size(), workers, [](std::size_t i) -> Result<int> {
      if (i % 7 == 0) std::this_thread::yield();
      return static_cast<int>(i) * 3;
    });
    ASSERT_TRUE(got.ok()) << workers;
    EXPECT_EQ(*got, want) << workers;
  }
}

// The failure answered is the earliest in the list, even when a later one fails first.
TEST(ReadInOrder, TheEarliestFailureInTheListIsTheOneAnswered) {
  std::mutex mutex;
  std::condition_variable changed;
  bool late_failed = false;
  auto got = read_in_order<int>(10, 4, [&](std::size_t i) -> Result<int> {
    if (i == 2) {
      // Waits until item 6 has failed, so the later failure is recorded first.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return late_failed; });
      return err("item 2 failed");
    }
    if (i == 6) {
      std::lock_guard lock(mutex);
      late_failed = true;
      changed.notify_all();
      return err("item 6 failed");
    }
    return static_cast<int>(i);
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "item 2 failed");
}

TEST(ReadInOrder, NothingAfterAFailureStartsOnOneWorker) {
  std::vector<std::size_t> started;
  auto got = read_in_order<int>(5, 1, [&](std::size_t i) -> Result<int> {
    started.push_back(i);
    if (i == 1) return err("broken");
    return 0;
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "broken");
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
}

// With several workers the reads overlap: four reads that each wait for all four to have
// started finish only if they run at the same time.
TEST(ReadInOrder, SeveralWorkersReadAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  auto got = read_in_order<int>(4, 4, [&](std::size_t i) -> Result<int> {
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait(lock, [&] { return running == 4; });
    return static_cast<int>(i);
  });
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ReadInOrder, AnEmptyListAnswersAnEmptyList) {
  auto got = read_in_order<std::string>(0, 8, [](std::size_t) -> Result<std::string> { return std::string("x"); });
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace nolu::base
