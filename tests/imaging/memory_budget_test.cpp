// The image jobs' shared memory budget: a job that does not fit waits, in order, until a
// lease comes back or its job is cancelled; a picture larger than the budget fails at once.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "imaging/animated_jobs.h"
#include "imaging/animation_frames.h"
#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "imaging/gif_animation.h"
#include "imaging/image_fixtures.h"
#include "imaging/memory_budget.h"
#include "imaging/thumbnail.h"
#include "media/files/media_card.h"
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
  EXPECT_EQ(working_memory_estimate({100, 10}, ColorType::Rgb8, ColorType::Rgb8, 12), 100u * 10 * (9 + 12));
}

// The WebP encoder holds several times its picture: a job writing WebP asks for that too, so
// a picture that fits the budget as a PNG or a JPEG is refused as a WebP.
TEST(MemoryBudget, AJobCountsWhatItsEncoderHolds) {
  nolu::testing::TempDir dir;
  const fs::path picture = testing::png_declaring(dir.path(), 1000, 1000);  // Rgba8: 12 MB as a job
  MemoryBudget budget(20'000'000);
  const std::string refused = "图片过大，超出可用内存: 1000x1000";
  struct Case {
    std::string format;
    bool fits;
  };
  for (const Case& c : {Case{"png", true}, Case{"webp", false}, Case{"jpeg", true}}) {
    SCOPED_TRACE(c.format);
    ipc::ImageConversionParams convert;
    convert.input_path = picture.string();
    convert.output_path = (dir / ("converted." + c.format)).string();
    convert.format = c.format;
    ImageConversionServices services;
    services.memory = &budget;
    auto converted = convert_image(convert, {}, services);
    ASSERT_FALSE(converted.ok()) << "the file holds no pixels";
    EXPECT_EQ(converted.error().text() == refused, !c.fits) << converted.error();
    ipc::ImageCompressionArgs compress;
    compress.input_path = picture.string();
    compress.output_path = (dir / ("compressed." + c.format)).string();
    compress.format = c.format;
    auto compressed = compress_image(compress, {}, budget);
    ASSERT_FALSE(compressed.ok());
    EXPECT_EQ(compressed.error().text() == refused, !c.fits) << compressed.error();
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// A holder asking for more is served ahead of the asks that wait (they wait for it): at once
// when it fits, else once another job gives back; when every job that holds a lease waits to
// grow, one of them is refused, so none waits behind itself or behind a job waiting for it.
TEST(MemoryBudget, AHolderThatAsksForMoreNeverWaitsBehindTheQueue) {
  using Growth = MemoryBudget::Lease::Growth;
  MemoryBudget budget(100);
  std::optional<job::JobResult<MemoryBudget::Lease>> first(budget.take(40, {1, 1}, {}));
  std::optional<job::JobResult<MemoryBudget::Lease>> other(budget.take(40, {1, 1}, {}));
  ASSERT_TRUE(first->ok() && other->ok());
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  std::optional<job::JobResult<MemoryBudget::Lease>> queued;
  std::thread waiter([&] { queued.emplace(budget.take(50, {1, 1}, events)); });
  ASSERT_TRUE(wait_until([&] { return budget.waiting() == 1; }, 30s));
  EXPECT_EQ((*first)->grow(10), Growth::kGrown) << "90: ahead of the 50 that waits";
  EXPECT_EQ((*first)->grow(70), Growth::kRefused) << "120 would pass what a job may hold";
  // 30 more do not fit beside the other job's 40: the growth waits for that job, not for
  // the queue, and the queued ask still waits once it is served.
  std::optional<Growth> grown;
  std::thread grower([&] { grown.emplace((*first)->grow(30)); });
  ASSERT_TRUE(wait_until([&] { return budget.waiting_to_grow() == 1; }, 30s));
  other.reset();
  grower.join();
  EXPECT_EQ(*grown, Growth::kGrown);
  EXPECT_EQ((*first)->bytes(), 80u);
  EXPECT_EQ(budget.in_use(), 80u);
  EXPECT_EQ(budget.waiting(), 1u);

  // Two jobs that each wait to grow beside the other: one is refused, the other grows once
  // the refused one's job gives back.
  first.reset();
  ASSERT_TRUE(wait_until([&] { return budget.in_use() == 50; }, 30s)) << "the queued ask is served";
  queued.reset();
  waiter.join();
  std::optional<job::JobResult<MemoryBudget::Lease>> leases[2] = {budget.take(40, {1, 1}, {}),
                                                                  budget.take(40, {1, 1}, {})};
  std::optional<Growth> growths[2];
  std::thread growers[2];
  for (int i = 0; i < 2; ++i)
    growers[i] = std::thread([&, i] {
      growths[i].emplace((*leases[i])->grow(30));
      if (growths[i] == Growth::kRefused) leases[i].reset();  // its job fails and gives back
    });
  for (auto& thread : growers) thread.join();
  EXPECT_EQ(std::count(std::begin(growths), std::end(growths), Growth::kGrown), 1);
  EXPECT_EQ(std::count(std::begin(growths), std::end(growths), Growth::kRefused), 1);
  EXPECT_EQ(budget.in_use(), 70u);
}

// Jobs never reach into the cards' share, so a card takes it while a job holds the rest and
// another job waits; a card larger than the share is refused at once when no room is free,
// and cards wait only for each other.
TEST(MemoryBudget, CardsKeepTheirShareBesideJobsThatHoldTheRest) {
  MemoryBudget budget(100, 30);
  EXPECT_EQ(budget.job_capacity(), 70u);
  EXPECT_EQ(budget.take(71, {7, 7}, {}).error().text(), "图片过大，超出可用内存: 7x7");
  auto job = budget.take(70, {1, 1}, {});
  ASSERT_TRUE(job.ok());
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  std::optional<job::JobResult<MemoryBudget::Lease>> second_job;
  std::thread job_waiter([&] { second_job.emplace(budget.take(10, {1, 1}, events)); });
  ASSERT_TRUE(wait_until([&] { return budget.waiting() == 1; }, 30s));

  std::optional<Result<MemoryBudget::Lease>> card(budget.take_for_card(20, {2, 2}));
  ASSERT_TRUE(card->ok()) << card->error();
  EXPECT_EQ(job->grow(5), MemoryBudget::Lease::Growth::kRefused) << "a job's growth stays out of the share too";
  const auto larger = budget.take_for_card(40, {4, 4});
  ASSERT_FALSE(larger.ok());
  EXPECT_EQ(larger.error(), "图片过大，超出可用内存: 4x4");
  // 20 more would pass the share beside the first card: this card waits for that one.
  std::optional<Result<MemoryBudget::Lease>> next_card;
  std::thread card_waiter([&] { next_card.emplace(budget.take_for_card(20, {2, 2})); });
  EXPECT_EQ(budget.in_use(), 90u);
  card.reset();
  card_waiter.join();
  ASSERT_TRUE(next_card->ok()) << next_card->error();
  EXPECT_EQ(budget.in_use(), 90u);
  EXPECT_EQ(budget.waiting(), 1u) << "the second job still waits for the first";
  cancel = true;
  job_waiter.join();
  EXPECT_TRUE(second_job->error().is_cancelled());
}

// What a card's or a probe's ask does beside what others hold, in a budget of 100 whose
// cards' share is 20 (jobs may hold 80): served at once, waits until one holder gives back
// (and is then served), or refused at once. A card never waits behind a job; a probe waits
// for anyone and is refused only past the whole budget.
TEST(MemoryBudget, CardsAndProbesWaitOnlyWhereTheirRoomCanComeBack) {
  enum class Asker { kCard, kProbe };
  enum class Outcome { kServed, kWaits, kRefused };
  enum class Returns { kNothing, kJob, kCard };  // whose lease makes the room of one that waits
  struct Case {
    const char* name;
    std::uint64_t job_holds, card_holds;
    bool job_waits;  // a job asks for 50 more behind the held ones
    Asker asker;
    std::uint64_t bytes;
    Outcome outcome;
    Returns returns = Returns::kNothing;
  };
  const Case cases[] = {
      {"a card in free room", 0, 0, false, Asker::kCard, 30, Outcome::kServed},
      {"a card past the share in free room", 60, 0, false, Asker::kCard, 40, Outcome::kServed},
      {"a card where other cards hold the room", 0, 80, false, Asker::kCard, 30, Outcome::kWaits, Returns::kCard},
      {"a card where cards hold what jobs leave", 60, 30, false, Asker::kCard, 30, Outcome::kWaits, Returns::kCard},
      {"a card where jobs hold the room", 80, 0, false, Asker::kCard, 30, Outcome::kRefused},
      {"a card where a job holds part of it", 80, 10, false, Asker::kCard, 30, Outcome::kRefused},
      {"a card within the share while jobs wait", 70, 10, true, Asker::kCard, 10, Outcome::kServed},
      {"a card past the share while jobs wait", 40, 0, true, Asker::kCard, 30, Outcome::kRefused},
      {"a card that fills the share while jobs wait", 80, 10, true, Asker::kCard, 15, Outcome::kWaits, Returns::kCard},
      {"a card past the budget", 0, 0, false, Asker::kCard, 101, Outcome::kRefused},
      {"a probe in free room", 0, 0, false, Asker::kProbe, 100, Outcome::kServed},
      {"a probe where jobs hold the room", 80, 0, false, Asker::kProbe, 30, Outcome::kWaits, Returns::kJob},
      {"a probe where cards hold the room", 0, 80, false, Asker::kProbe, 30, Outcome::kWaits, Returns::kCard},
      {"a probe past the share while jobs wait", 40, 0, true, Asker::kProbe, 30, Outcome::kWaits, Returns::kJob},
      {"a probe past the budget", 0, 0, false, Asker::kProbe, 101, Outcome::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(100, 20);
    std::optional<job::JobResult<MemoryBudget::Lease>> job;
    if (c.job_holds) job.emplace(budget.take(c.job_holds, {1, 1}, {}));
    std::optional<Result<MemoryBudget::Lease>> card;
    if (c.card_holds) card.emplace(budget.take_for_card(c.card_holds, {1, 1}));
    ASSERT_TRUE((!job || job->ok()) && (!card || card->ok()));
    std::atomic<bool> cancel{false};
    job::JobEvents events;
    events.cancelled = [&] { return cancel.load(); };
    std::optional<job::JobResult<MemoryBudget::Lease>> waiting_job;
    std::thread job_waiter;
    if (c.job_waits) {
      job_waiter = std::thread([&] { waiting_job.emplace(budget.take(50, {1, 1}, events)); });
      ASSERT_TRUE(wait_until([&] { return budget.waiting() == 1; }, 30s));
    }
    std::atomic<bool> answered{false};
    std::optional<Result<MemoryBudget::Lease>> ask;
    std::thread asker([&] {
      ask.emplace(c.asker == Asker::kCard ? budget.take_for_card(c.bytes, {9, 9})
                                          : budget.take_for_probe(c.bytes, {9, 9}));
      answered = true;
    });
    ASSERT_TRUE(wait_until([&] { return answered.load() || budget.waiting_beside_jobs() == 1; }, 30s));
    EXPECT_EQ(answered.load(), c.outcome != Outcome::kWaits);
    if (!answered.load()) {
      if (c.returns == Returns::kJob) job.reset();
      if (c.returns == Returns::kCard) card.reset();
    }
    asker.join();
    EXPECT_EQ(ask->ok(), c.outcome != Outcome::kRefused);
    if (!ask->ok()) {
      EXPECT_EQ(ask->error(), "图片过大，超出可用内存: 9x9");
    }
    EXPECT_LE(budget.peak_in_use(), 100u);
    cancel = true;
    if (job_waiter.joinable()) job_waiter.join();
  }
}

// The asks the media layer's roads are handed: a probe's refusal is worded as the decoders'
// limit is, a card's as the jobs' is; a hold gives its bytes back when its last copy goes.
TEST(MemoryBudget, TheMediaLayersAsksHoldTheirBytesUntilTheHoldGoes) {
  MemoryBudget budget(100, 20);
  const media::PictureMemory probe = probe_picture_memory(budget);
  const media::PictureMemory card = card_picture_memory(budget);
  auto held = media::take_picture_memory(probe, 60, 10, 10);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(budget.in_use(), 60u);
  {
    auto more = media::take_picture_memory(card, 40, 10, 10);
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(budget.in_use(), 100u);
  }
  EXPECT_EQ(budget.in_use(), 60u);
  EXPECT_EQ(media::take_picture_memory(probe, 101, 11000, 11000).error(), "image too large: 11000x11000");
  held->reset();
  EXPECT_EQ(budget.in_use(), 0u);
  auto job = budget.take(80, {1, 1}, {});
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(media::take_picture_memory(card, 30, 20, 20).error(), "图片过大，超出可用内存: 20x20");
  EXPECT_EQ(budget.peak_in_use(), 100u);
  EXPECT_TRUE(media::take_picture_memory(media::PictureMemory{}, 1ull << 40, 1, 1).ok()) << "nothing counted";
}

// Two jobs' frame lists in one budget: the second list's first ask waits until the first
// list's frames are given back; the first list grows ahead of it, and is refused (worded)
// where its frames would pass the budget.
TEST(MemoryBudget, TwoFrameListsShareOneBudget) {
  constexpr std::uint64_t kFrame = 10 * 10 * 4;
  MemoryBudget memory(4 * kFrame);
  std::optional<FrameBudget> first(std::in_place, memory);
  ASSERT_TRUE(first->admit(2, 10, 10).ok());
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  const FrameBudget second = FrameBudget(memory).for_job(events);
  std::optional<Status> second_admitted;
  std::thread second_list([&] { second_admitted.emplace(second.admit(3, 10, 10)); });
  ASSERT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));
  EXPECT_TRUE(first->admit(3, 10, 10).ok()) << "the first list does not wait behind the second";
  EXPECT_TRUE(first->admit(2, 10, 10).ok()) << "it already holds that much";
  EXPECT_EQ(first->admit(5, 10, 10).error(), kFrameMemoryExceeded);
  EXPECT_EQ(first->held(), 3 * kFrame);
  first.reset();  // the job ends: its frames go back
  second_list.join();
  ASSERT_TRUE(second_admitted->ok()) << second_admitted->error();
  EXPECT_EQ(memory.in_use(), 3 * kFrame);
  // A list that alone passes the budget is refused at once, and a waiting one ends with
  // its job's cancellation.
  EXPECT_EQ(FrameBudget(memory).admit(5, 10, 10).error(), kFrameMemoryExceeded);
  const FrameBudget third = FrameBudget(memory).for_job(events);
  std::optional<Status> third_admitted;
  std::thread third_list([&] { third_admitted.emplace(third.admit(2, 10, 10)); });
  ASSERT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));
  cancel = true;
  third_list.join();
  EXPECT_EQ(third_admitted->error(), job::kTaskCancelled);
}

// A GIF of `frames` one-pixel frames on a screen of `side` x `side`, 23 bytes a frame; an
// `image_side` above 1 makes each image claim that much (its data stays one pixel's).
fs::path gif_of_corner_pixels(const fs::path& folder, int frames, std::uint16_t side, std::uint16_t image_side = 1) {
  std::vector<std::uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
  for (std::uint16_t value : {side, side}) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  for (std::uint8_t b : {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff}) bytes.push_back(b);  // two colours
  for (int i = 0; i < frames; ++i) {
    for (std::uint8_t b : {0x21, 0xf9, 4, 0, 1, 0, 0, 0}) bytes.push_back(b);  // 10 ms
    // One pixel at the corner, LZW: clear, 0, end.
    for (std::uint8_t b : {0x2c, 0, 0, 0, 0}) bytes.push_back(b);
    for (int i = 0; i < 2; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(image_side & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(image_side >> 8));
    }
    for (std::uint8_t b : {0, 2, 2, 0x44, 1, 0}) bytes.push_back(b);
  }
  bytes.push_back(0x3b);
  const fs::path path =
      folder / (std::to_string(frames) + "_of_" + std::to_string(image_side) + "_on_" + std::to_string(side) + ".gif");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A GIF of a thousand frames on a large screen, some 23 KB of file: its list is refused
// before a frame is composed, however little of the budget is in use (the account holds
// only the images' one-byte rasters read so far).
TEST(MemoryBudget, AGifWhoseFramesPassTheBudgetIsRefusedBeforeComposing) {
  nolu::testing::TempDir dir;
  const fs::path gif = gif_of_corner_pixels(dir.path(), 1000, 1000);  // 4 GB of frames
  MemoryBudget memory(64ull << 20);
  {
    const FrameBudget budget(memory);
    auto frames = read_animation_frames(gif.string(), 100, budget);
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.error(), kFrameMemoryExceeded);
    EXPECT_EQ(memory.in_use(), 1000u);
  }
  // The same file with frames that fit is read whole: its frames beside its rasters.
  const FrameBudget budget(memory);
  const fs::path short_gif = gif_of_corner_pixels(dir.path(), 3, 100);
  auto read = read_animation_frames(short_gif.string(), 100, budget);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 3u);
  EXPECT_EQ(budget.held(), 3u * 100 * 100 * 4 + 3);
  // Frames that fit as read but not as the box enlarges them: refused after the first.
  const fs::path small_screen = gif_of_corner_pixels(dir.path(), 1000, 10);
  ipc::ImageConversionParams params;
  params.input_path = small_screen.string();
  params.width = 2000;  // 16 GB of frames
  const FrameBudget enlarged(memory);
  auto processed = load_image_frames_for_animation({}, params, enlarged);
  ASSERT_FALSE(processed.ok());
  EXPECT_EQ(processed.error().text(), kFrameMemoryExceeded);
}

// A GIF's images are read into rasters of the size each claims, which may pass its screen:
// each raster is counted before it is read, so a few small frames whose images claim
// 2000x2000 each are refused in the budget's words before their rasters take the memory.
TEST(MemoryBudget, AGifImageIsCountedBeforeItsRasterIsRead) {
  nolu::testing::TempDir dir;
  const fs::path gif = gif_of_corner_pixels(dir.path(), 3, 10, 2000);
  MemoryBudget memory(1ull << 20);
  auto frames = read_animation_frames(gif.string(), 100, FrameBudget(memory));
  ASSERT_FALSE(frames.ok());
  EXPECT_EQ(frames.error(), kFrameMemoryExceeded);
  EXPECT_EQ(memory.in_use(), 0u);
}

// A job whose frames (with the rasters they are read from) and writer together fill the
// budget, beside a job that queued for all of it while the first one drew its frames: the
// writer's memory joins the first job's lease without waiting behind the second, and the
// second runs once the first has written.
TEST(MemoryBudget, AnAnimationJobThatNeedsMoreDoesNotWaitBehindTheQueue) {
  nolu::testing::TempDir dir;
  MemoryBudget reading(64ull << 20);
  const FrameBudget list(reading);
  auto read = read_animation_frames(testing::animated_gif().string(), 100, list);
  ASSERT_TRUE(read.ok()) << read.error();
  const std::uint32_t width = read->front().image.width, height = read->front().image.height;
  MemoryBudget memory(list.held() + gif_writer_working_bytes(width, height));
  std::optional<job::JobResult<MemoryBudget::Lease>> queued;
  std::thread next_job;
  AnimatedImageServices services;
  services.budget = FrameBudget(memory);
  services.watermark = [&](const ipc::WatermarkConfig&, Picture&) -> Status {
    if (!next_job.joinable()) {
      next_job = std::thread([&] { queued.emplace(memory.take(memory.capacity(), {1, 1}, {})); });
      EXPECT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));
    }
    return {};
  };
  ipc::ImageConversionParams params;
  params.input_path = testing::animated_gif().string();
  params.output_path = (dir / "marked.gif").string();
  params.format = "gif";
  ipc::TextWatermark text;
  text.content = "mark";
  params.watermark = ipc::WatermarkConfig{text, std::nullopt};
  auto details = convert_image_as_animation(params, {}, services);
  ASSERT_TRUE(details.ok()) << details.error();
  next_job.join();
  ASSERT_TRUE(queued->ok());
  EXPECT_EQ(memory.in_use(), memory.capacity());
}

// A batch of cards while one job holds all a job may and another waits behind it: every
// card answers with its thumbnail; a card too large for the cards' share is refused, worded,
// without waiting for the job.
TEST(MemoryBudget, ACardBatchBesideAJobThatHoldsTheBudgetStillAnswers) {
  nolu::testing::TempDir dir;
  MemoryBudget memory(8ull << 20, 2ull << 20);
  auto job = memory.take(memory.job_capacity(), {1, 1}, {});
  ASSERT_TRUE(job.ok());
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  std::optional<job::JobResult<MemoryBudget::Lease>> waiting_job;
  std::thread job_waiter([&] { waiting_job.emplace(memory.take(1, {1, 1}, events)); });
  ASSERT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));

  ThumbnailServiceConfig config;
  config.cache_dir = dir / "thumbs";
  config.memory = &memory;
  ThumbnailService service(std::move(config));
  std::vector<fs::path> files;
  for (int i = 0; i < 12; ++i) {
    const fs::path source =
        i % 3 == 0 ? testing::alpha_png() : (i % 3 == 1 ? testing::testsrc_jpeg(320, 240) : testing::clip_mp4());
    files.push_back(dir / ("card" + std::to_string(i) + source.extension().string()));
    fs::copy_file(source, files.back());
  }
  std::vector<std::optional<Result<ipc::MediaCard>>> cards(files.size());
  {
    std::vector<std::thread> batch;
    const media::ThumbnailProvider provider = service.provider();
    for (std::size_t worker = 0; worker < 4; ++worker)
      batch.emplace_back([&, worker] {
        for (std::size_t i = worker; i < files.size(); i += 4)
          cards[i].emplace(media::probe_media_card(files[i].string(), std::nullopt, provider));
      });
    for (auto& thread : batch) thread.join();
  }
  for (const auto& card : cards) {
    ASSERT_TRUE(card->ok()) << card->error();
    EXPECT_TRUE((*card)->thumbnail.has_value());
  }
  const fs::path large = testing::png_declaring(dir.path(), 1000, 1000);  // 7 MB: past the 2 MiB share
  const auto refused = service.generate(large.string(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "图片过大，超出可用内存: 1000x1000");
  EXPECT_EQ(memory.in_use(), memory.job_capacity());
  cancel = true;
  job_waiter.join();
}

// An animation job whose frames wait for room ends as cancelled when its job is cancelled,
// its reserved output removed.
TEST(MemoryBudget, AnAnimationJobWaitingForMemoryEndsCancelled) {
  nolu::testing::TempDir dir;
  MemoryBudget memory(64ull << 20);
  auto held = memory.take(memory.capacity(), {1, 1}, {});
  ASSERT_TRUE(held.ok());
  AnimatedImageServices services;
  services.budget = FrameBudget(memory);
  std::atomic<bool> cancel{false};
  job::JobEvents events;
  events.cancelled = [&] { return cancel.load(); };
  ipc::ImageConversionParams params;
  params.input_path = testing::animated_gif().string();
  params.output_path = (dir / "waiting.gif").string();
  params.format = "gif";
  std::optional<job::JobResult<ipc::MediaDetails>> result;
  std::thread job([&] { result.emplace(convert_image_as_animation(params, events, services)); });
  ASSERT_TRUE(wait_until([&] { return memory.waiting() == 1; }, 30s));
  cancel = true;
  job.join();
  ASSERT_FALSE(result->ok());
  EXPECT_TRUE(result->error().is_cancelled()) << result->error();
  EXPECT_FALSE(fs::exists(dir / "waiting.gif"));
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
    if (one_job > MemoryBudget::shared().job_capacity()) {  // a machine with less than 8 GiB
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().text(), "图片过大，超出可用内存: 16384x16384");
    } else {
      ASSERT_TRUE(result->ok()) << result->error();
    }
  }
  const std::uint64_t allowed = MemoryBudget::shared().capacity() + (300ull << 20);
  EXPECT_LT(peak_resident_bytes(), allowed) << "budget " << MemoryBudget::shared().capacity();
}

// Four queued animations of a 115 KB GIF whose 5,000 one-pixel frames sit on a 2000x2000
// screen (80 GB composed): each is refused before it composes a frame, so together they stay
// inside the process's budget.
TEST(MemoryBudget, FourQueuedLongGifsStayWithinTheBudget) {
  nolu::testing::TempDir dir;
  const fs::path gif = gif_of_corner_pixels(dir.path(), 5000, 2000);
  reset_peak_resident();
  std::optional<job::JobResult<ipc::MediaDetails>> results[4];
  std::thread jobs[4];
  for (int i = 0; i < 4; ++i)
    jobs[i] = std::thread([&, i] {
      ipc::ImageConversionParams params;
      params.input_path = gif.string();
      params.output_path = (dir / ("copy" + std::to_string(i) + ".gif")).string();
      params.format = "gif";
      results[i].emplace(convert_image_as_animation(params, {}));
    });
  for (auto& job : jobs) job.join();
  for (auto& result : results) {
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().text(), kFrameMemoryExceeded);
  }
  EXPECT_LT(peak_resident_bytes(), MemoryBudget::shared().capacity() + (300ull << 20));
  EXPECT_EQ(MemoryBudget::shared().in_use(), 0u);
}

}  // namespace
}  // namespace nolu::imaging
