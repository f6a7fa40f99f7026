#include "base/bounded_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace nolu::base {
namespace {

using namespace std::chrono_literals;
using Handoff = BoundedHandoff<int>;

// Takes one item, waiting as long as it takes.
int take_one(Handoff& h) {
  int out = -1;
  while (h.take(out, 50ms) == Handoff::Take::TimedOut) {
  }
  return out;
}

TEST(BoundedHandoff, ItemsCrossInOrderAndTheEndFollowsTheLast) {
  Handoff handoff(3);
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(handoff.push(i));
    handoff.finish();
  });
  std::vector<int> got;
  int out = -1;
  for (;;) {
    const auto took = handoff.take(out, 50ms);
    if (took == Handoff::Take::End) break;
    if (took == Handoff::Take::Item) got.push_back(out);
  }
  producer.join();
  ASSERT_EQ(got.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

// A full queue wakes its producer once it has drained to half, not at every item taken:
// a fast reader ahead of a slow encoder then costs few wake-ups.
TEST(BoundedHandoff, AFullQueueResumesItsProducerAtHalf) {
  Handoff handoff(4);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 8; ++i) {
      if (!handoff.push(i)) return;
      ++pushed;
    }
  });
  ASSERT_TRUE(testing::wait_until([&] { return pushed == 4; }, 2000ms));
  EXPECT_EQ(take_one(handoff), 0);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(pushed, 4) << "one free slot is not yet half the queue";
  EXPECT_EQ(take_one(handoff), 1);
  EXPECT_TRUE(testing::wait_until([&] { return pushed == 6; }, 2000ms));
  for (int i = 2; i < 8; ++i) EXPECT_EQ(take_one(handoff), i);
  producer.join();
}

TEST(BoundedHandoff, StoppingReleasesAWaitingProducerAndEndsBothSides) {
  Handoff handoff(2);
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    for (int i = 0;; ++i)
      if (!handoff.push(i)) {
        refused = true;
        return;
      }
  });
  ASSERT_TRUE(testing::wait_until([&] { return !handoff.finished(); }, 100ms));
  std::this_thread::sleep_for(20ms);  // the producer now waits on the full queue
  EXPECT_TRUE(handoff.stop()) << "the producer had not finished";
  producer.join();
  EXPECT_TRUE(refused);
  int out = -1;
  EXPECT_EQ(handoff.take(out, 10ms), Handoff::Take::End) << "a stopped consumer takes nothing more";
}

TEST(BoundedHandoff, AnEmptyQueueTimesOutUntilTheProducerFinishes) {
  Handoff handoff(2);
  int out = -1;
  EXPECT_EQ(handoff.take(out, 5ms), Handoff::Take::TimedOut);
  ASSERT_TRUE(handoff.push(7));
  handoff.finish();
  EXPECT_FALSE(handoff.push(8)) << "nothing is taken after the end";
  EXPECT_EQ(handoff.take(out, 5ms), Handoff::Take::Item);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(handoff.take(out, 5ms), Handoff::Take::End);
  EXPECT_FALSE(handoff.stop()) << "the producer had finished";
}

// A job waiting on a slow read asks its own cancel check, on its own thread, and stops
// waiting once it says so; items already there come first.
TEST(BoundedHandoff, AWaitingConsumerStopsWhenItsCancelCheckSaysSo) {
  Handoff handoff(2);
  ASSERT_TRUE(handoff.push(1));
  const std::thread::id consumer = std::this_thread::get_id();
  int asked = 0;
  bool foreign = false;
  auto cancelled = [&] {
    foreign = foreign || std::this_thread::get_id() != consumer;
    return ++asked >= 3;
  };
  int out = -1;
  EXPECT_EQ(handoff.take_unless_cancelled(out, 2ms, cancelled), Handoff::Take::Item);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(asked, 0) << "an item at hand needs no check";
  EXPECT_EQ(handoff.take_unless_cancelled(out, 2ms, cancelled), Handoff::Take::Cancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(foreign);
  handoff.finish();
  EXPECT_EQ(handoff.take_unless_cancelled(out, 2ms, cancelled), Handoff::Take::End);
}

}  // namespace
}  // namespace nolu::base
