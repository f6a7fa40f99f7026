// Every request of the updater has an end: the check within its time limit, the package
// download while it keeps its rate and within the time its length allows, against loopback
// servers that answer slowly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/updater/download_deadline.h"
#include "shell/updater/http_get.h"
#include "support/paced_http_server.h"
#include "support/stepped_clock.h"

namespace nolu::shell::updater {
namespace {

using namespace std::chrono_literals;
using testing::PacedHttpServer;

// A package download's options: at least 1 KiB a second, judged over `window_seconds`.
HttpGetOptions download_options(unsigned window_seconds) {
  HttpGetOptions options;
  options.max_bytes = 1 << 20;
  options.timeout_seconds = window_seconds;
  options.min_bytes_per_second = 1024;
  return options;
}

// Ten bytes a second pass any stall limit; only the check's time limit ends it.
TEST(UpdateRequestLimits, ACheckAgainstAServerThatDripsEndsAtItsTimeLimit) {
  PacedHttpServer drip(1, 100ms, 0);
  HttpGetOptions options;
  options.time_limit = 1s;
  const auto started = std::chrono::steady_clock::now();
  auto answer = http_get(drip.url(), options);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The same drip fails a download on its rate, without any time limit.
TEST(UpdateRequestLimits, ADownloadBelowItsRateEnds) {
  PacedHttpServer drip(1, 100ms, 0);
  auto answer = http_get(drip.url(), download_options(1));
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("the download broke off"), std::string::npos) << answer.error();
}

// Twenty KiB a second for three seconds: longer than the check's limit above, and at twenty
// times the rate the download must keep, so it goes on to the last byte.
TEST(UpdateRequestLimits, ASlowButSteadyDownloadGoesOn) {
  PacedHttpServer steady(2048, 100ms, 30);
  auto answer = http_get(steady.url(), download_options(2));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body.size(), steady.body_bytes());
}

TEST(UpdateRequestLimits, ADownloadMayTakeItsLengthAtTheRateButNeverLessThanTheLeastTime) {
  const DownloadLimits standard;
  constexpr std::uint64_t kMiB = 1 << 20;
  const struct {
    std::optional<std::uint64_t> length;
    std::uint64_t max_bytes;
    std::chrono::milliseconds limit;
  } cases[] = {
      {std::nullopt, 512 * kMiB, 8192s},       // no length: the size limit at 64 KiB/s
      {600 * kMiB, 512 * kMiB, 9600s},         // announced (the client refuses it before the body)
      {100 * kMiB, 512 * kMiB, 1600s},         // its length at the rate
      {1 * kMiB, 512 * kMiB, 10min},           // short packages get the least time
      {38'400 * 1024, 512 * kMiB, 600s},       // exactly the least time
      {38'401 * 1024, 512 * kMiB, 600'015ms},  // just past it
      {std::nullopt, 1 * kMiB, 10min},         // a small size limit
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_time_limit(c.length, c.max_bytes, standard), c.limit) << c.length.value_or(0);
  EXPECT_EQ(download_time_limit(96 * 1024, 0, {1s, 64 << 10}), 1500ms) << "parts of a second count";
  EXPECT_GT(download_time_limit(UINT64_MAX, 0, {1s, 1}), 1000h) << "no length overflows";
}

// On a clock that moves only when told: the limit counts from the request, and the
// announced length, once the answer starts, replaces that of an unknown length.
TEST(UpdateRequestLimits, TheDeadlineFollowsTheAnnouncedLength) {
  auto clock = std::make_shared<testing::SteppedClock>();
  constexpr std::uint64_t kMiB = 1 << 20;
  {
    DownloadDeadline deadline({}, 512 * kMiB, clock);
    clock->sleep_for(8192s);
    EXPECT_TRUE(deadline.check().ok());
    clock->sleep_for(1ms);
    auto late = deadline.check();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(),
              "the update package did not arrive within 8192 s, the longest a download of its size may take");
  }
  {
    DownloadDeadline deadline({}, 512 * kMiB, clock);
    clock->sleep_for(5s);
    deadline.started(100 * kMiB);
    clock->sleep_for(1595s);
    EXPECT_TRUE(deadline.check().ok());
    clock->sleep_for(1ms);
    EXPECT_FALSE(deadline.check().ok()) << "the time before the answer started counts";
  }
  {
    DownloadDeadline deadline({1500ms, 64 << 10}, 512 * kMiB, clock);
    deadline.started(1024);
    clock->sleep_for(1501ms);
    EXPECT_EQ(deadline.check().error(),
              "the update package did not arrive within 1.5 s, the longest a download of its size may take");
  }
}

}  // namespace
}  // namespace nolu::shell::updater
