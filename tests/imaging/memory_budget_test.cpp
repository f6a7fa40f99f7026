// The image jobs' shared memory budget: a job that does not fit waits, in order, until a
// lease comes back or its job is cancelled; a picture larger than the budget fails at once.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/image_fixtures.h"
#include "imaging/memory_budget.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::imaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nolu::testing::wait_until;

TEST(MemoryBudget, ALeaseThatDoesNotFitWaitsForRoomInTurn) {
  MemoryBudget budget(100);
  std::optional<job::JobResult<MemoryBudget::Lease>> first(budget.take(60, {1, 1}, {}));
  ASSERT_TRUE(first->ok());
  std::optional<job::JobResult<MemoryBudget::Lease>> big, small;
  std::thread big_waiter([&] { big.emplace(budget.take(70, {1, 1}, {})); });
  ASSERT_TRUE(wait_until([&] { return budget.waiting() == 1; }, 30s));  // the big ask is queued first
  // 40 would fit beside the first lease, but waits its turn behind the big ask.
  std::thread small_waiter([&] { small.emplace(budget.take(40, {1, 1}, {})); });
  ASSERT_TRUE(wait_until([&] { return budget.waiting() == 2; }, 30s));
  EXPECT_EQ(budget.in_use(), 60u);
  first.reset();  // returns its 60
  big_waiter.join();
  ASSERT_TRUE(big->ok());
  EXPECT_EQ(budget.in_use(), 70u);
  EXPECT_EQ(budget.waiting(), 1u) << "40 does not fit beside 70";
  big.reset();
  small_waiter.join();
  ASSERT_TRUE(small->ok());
  EXPECT_EQ(budget.in_use(), 40u);
}

TEST(MemoryBudget, AWaitingJobEndsWhenCancelledAndAPictureBeyondTheBudgetFails) {
  MemoryBudget budget(100);
  auto held = budget.take(100, {1, 1}, {});
  ASSERT_TRUE(held.ok());
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  std::optional<job::JobResult<MemoryBudget::Lease>> waiting;
  std::thread waiter([&] { waiting.emplace(budget.take(10, {1, 1}, events)); });
  cancel = true;
  waiter.join();
  ASSERT_FALSE(waiting->ok());
  EXPECT_TRUE(waiting->error().is_cancelled());
  EXPECT_EQ(budget.in_use(), 100u);

  auto too_big = budget.take(101, {16384, 16384}, {});
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text(), "图片过大，超出可用内存: 16384x16384");
}

TEST(MemoryBudget, TheEstimateCountsTheDecodedTheWorkingAndTheEncodedPicture) {
  EXPECT_EQ(working_memory_estimate({100, 10}, ColorType::Rgb8, ColorType::Rgb8), 100u * 10 * 3 * 3);
  EXPECT_EQ(working_memory_estimate({100, 10}, ColorType::L8, ColorType::Rgba8), 100u * 10 * (2 + 4));
  EXPECT_EQ(working_memory_estimate({65535, 65535}, ColorType::Rgba16, ColorType::Rgba16), 65535ull * 65535 * 24);
}

// A header that promises more than the budget: both jobs fail before decoding a byte.
TEST(MemoryBudget, JobsOnAPictureBeyondTheBudgetFailWithItsSize) {
  nolu::testing::TempDir dir;
  const fs::path huge = testing::png_declaring(dir.path(), 30000, 30000);  // 8-bit RGBA: 3.4 GiB a copy
  ipc::ImageCompressionArgs compress;
  compress.input_path = huge.string();
  compress.output_path = (dir / "small.jpg").string();
  auto compressed = compress_image(compress, {});
  ASSERT_FALSE(compressed.ok());
  EXPECT_EQ(compressed.error().text(), "图片过大，超出可用内存: 30000x30000");
  ipc::ImageConversionParams convert;
  convert.input_path = huge.string();
  convert.output_path = (dir / "copy.webp").string();
  convert.format = "webp";
  auto converted = convert_image(convert, {});
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().text(), "图片过大，超出可用内存: 30000x30000");
  EXPECT_FALSE(fs::exists(dir / "copy.webp"));
}

// The process's peak resident size since the last reset, in bytes.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Each job takes about 1.3 GiB (the grey picture and its RGBA copy, which the JPEG encoder
// reads as it is): the two would pass a 2 GiB budget together, so the second waits.
TEST(MemoryBudget, TwoWatermarkJobsOnHugePicturesStayWithinTheBudget) {
  nolu::testing::TempDir dir;
  const fs::path huge = testing::huge_grey_png(dir.path());
  reset_peak_resident();
  ipc::ImageWatermark mark;
  mark.path = testing::alpha_png().string();
  mark.scale = 1;
  mark.opacity = 1;
  mark.x = "0";
  mark.y = "0";
  mark.anchor = "br";
  std::optional<job::JobResult<ipc::MediaDetails>> results[2];
  std::thread jobs[2];
  for (int i = 0; i < 2; ++i)
    jobs[i] = std::thread([&, i] {
      ipc::ImageConversionParams params;
      params.input_path = huge.string();
      params.output_path = (dir / ("marked" + std::to_string(i) + ".jpg")).string();
      params.format = "jpeg";
      params.watermark = ipc::WatermarkConfig{std::nullopt, mark};
      results[i].emplace(convert_image(params, {}));
    });
  for (auto& job : jobs) job.join();
  const std::uint64_t one_job = working_memory_estimate({16384, 16384}, ColorType::L8, ColorType::Rgba8);
  for (auto& result : results) {
    if (one_job > MemoryBudget::shared().capacity()) {  // a machine with less than 6 GiB
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().text(), "图片过大，超出可用内存: 16384x16384");
    } else {
      ASSERT_TRUE(result->ok()) << result->error();
    }
  }
  const std::uint64_t allowed = MemoryBudget::shared().capacity() + (300ull << 20);
  EXPECT_LT(peak_resident_bytes(), allowed) << "budget " << MemoryBudget::shared().capacity();
}

}  // namespace
}  // namespace nolu::imaging
