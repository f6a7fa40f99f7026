// Thumbnails: the key and file name, the renderer's sizes, and the service's cache,
// shared renders and limiter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

#include "imaging/cover_frame.h"
#include "imaging/decode.h"
#include "imaging/image_fixtures.h"
#include "imaging/thumbnail.h"
#include "imaging/thumbnail_key.h"
#include "support/test_env.h"

namespace nolu::imaging {
namespace {

using namespace testing;
using namespace std::chrono_literals;

fs::path touch(const fs::path& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

Picture solid(std::uint32_t w, std::uint32_t h) {
  Picture picture = make_picture(w, h, ColorType::Rgb8).value();
  for (std::size_t i = 0; i < picture.bytes.size(); ++i) picture.bytes[i] = static_cast<std::uint8_t>(i * 7);
  return picture;
}

media::ThumbnailRequest request_for(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h, std::string fit,
                                    std::string key = "k") {
  media::ThumbnailRequest request;
  request.width = w;
  request.height = h;
  request.fit_mode = std::move(fit);
  request.cache_key = std::move(key);
  request.source_width = 11;
  request.source_height = 22;
  return request;
}

TEST(ThumbnailKey, FileNamesHashTheKeyWithSipHash13) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "thumb_30406ea523c53def.jpg"},
      {"a", "thumb_719b50b9a4f0e9f3.jpg"},
      {R"(C:\v\a.mp4|w=Some(320)|h=None|fit=cover|size=1048576|mtime=1700000000000)", "thumb_71ce6d04341dfa49.jpg"},
      {"x.png|w=None|h=None|fit=contain|size=0|mtime=0", "thumb_22afc96e34f06de5.jpg"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(thumbnail_file_name(key), name) << key;
}

TEST(ThumbnailKey, HoldsTheBoxFitSizeAndModificationTime) {
  nolu::testing::TempDir dir;
  const fs::path file = touch(dir / "a.png", "12345");
  struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(thumbnail_cache_key(file.string(), 320, std::nullopt, "cover"),
            file.string() + "|w=Some(320)|h=None|fit=cover|size=5|mtime=1700000000123");
  // Before 1970 the time reads 0; a missing file reads 0 for both.
  struct timespec early[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), early, 0), 0);
  EXPECT_EQ(thumbnail_cache_key(file.string(), std::nullopt, 0, "contain"),
            file.string() + "|w=None|h=Some(0)|fit=contain|size=5|mtime=0");
  EXPECT_EQ(thumbnail_cache_key("/no/such/file\xff.png", std::nullopt, std::nullopt, "contain"),
            "/no/such/file\xEF\xBF\xBD.png|w=None|h=None|fit=contain|size=0|mtime=0");
}

TEST(ThumbnailSize, BoundedTo1280By720WithZeroSidesAsOne) {
  struct Case {
    std::uint32_t sw, sh;
    std::optional<std::uint32_t> w, h;
    PictureSize expected;
  };
  const Case cases[] = {
      {4000, 3000, 640, std::nullopt, {640, 480}},
      {3840, 2160, std::nullopt, std::nullopt, {1280, 720}},
      {4000, 100, std::nullopt, std::nullopt, {1280, 32}},
      {100, 100, 400, std::nullopt, {400, 400}},
      {100, 100, 0, std::nullopt, {1, 1}},
      {64, 48, 10000, 10, {1280, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contain_thumbnail_size(c.sw, c.sh, c.w, c.h), c.expected) << c.sw << "x" << c.sh;
}

TEST(RenderThumbnail, SizesFitsAndWritesTheNamedJpeg) {
  nolu::testing::TempDir dir;
  struct Case {
    std::uint32_t sw, sh;
    std::optional<std::uint32_t> w, h;
    std::string fit;
    std::uint32_t tw, th;
  };
  const Case cases[] = {
      {1920, 1080, 300, 300, "cover", 300, 300},  // scaled to 533x300, cut at 116
      {64, 48, 32, 32, "contain", 32, 32},        // stretched: both sides asked
      {100, 100, 400, std::nullopt, "contain", 400, 400},
      {100, 100, 0, std::nullopt, "cover", 1, 1},
      {64, 48, 10000, 10, "contain", 1280, 1},
      {64, 48, std::nullopt, std::nullopt, "contain", 64, 48},
  };
  for (const auto& c : cases) {
    const std::string key = "case " + std::to_string(c.sw) + c.fit + std::to_string(c.tw);
    auto result = render_thumbnail(solid(c.sw, c.sh), request_for(c.w, c.h, c.fit, key), dir.path());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->thumbnail_path, (dir / thumbnail_file_name(key)).string());
    EXPECT_EQ(std::make_pair(result->width, result->height), std::make_pair(c.tw, c.th)) << key;
    EXPECT_EQ(std::make_pair(result->source_width, result->source_height), std::make_pair(11u, 22u));
    EXPECT_FALSE(result->data_url.has_value());
    auto written = decode_file_by_extension(result->thumbnail_path);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(std::make_pair(written->width, written->height), std::make_pair(c.tw, c.th)) << key;
  }
}

TEST(RenderThumbnail, CoverKeepsTheCentre) {
  nolu::testing::TempDir dir;
  Picture stripes = make_picture(90, 30, ColorType::Rgb8).value();
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 90; ++x) stripes.row(y)[x * 3 + x / 30] = 255;  // red, green, blue thirds
  auto result = render_thumbnail(stripes, request_for(30, 30, "cover"), dir.path());
  ASSERT_TRUE(result.ok()) << result.error();
  auto written = decode_file_by_extension(result->thumbnail_path).value();
  for (std::uint32_t x : {2u, 15u, 27u}) {
    const Rgba8 p = pixel_rgba8(written, x, 15);
    EXPECT_GT(p.g, 200) << x;
    EXPECT_LT(p.r, 60) << x;
    EXPECT_LT(p.b, 60) << x;
  }
}

// Thumbnails show the user's own pictures and videos: no other user may read them, also
// when an older run left the folder and a file open to everyone.
TEST(RenderThumbnail, ThumbnailsAreTheUsersAlone) {
  nolu::testing::TempDir dir;
  const fs::path fresh = dir / "data" / "thumbnails";
  auto made = render_thumbnail(solid(8, 8), request_for(4, 4, "contain", "fresh"), fresh);
  ASSERT_TRUE(made.ok()) << made.error();
  const fs::path old = dir / "old";
  fs::create_directories(old);
  ::chmod(old.c_str(), 0755);
  touch(old / thumbnail_file_name("older"));
  ::chmod((old / thumbnail_file_name("older")).c_str(), 0644);
  auto again = render_thumbnail(solid(8, 8), request_for(4, 4, "contain", "older"), old);
  ASSERT_TRUE(again.ok()) << again.error();
  for (const auto& [folder, file] :
       {std::pair{fresh, fs::path(made->thumbnail_path)}, std::pair{old, fs::path(again->thumbnail_path)}}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// A cache that refuses the file sends it to the private temporary folder; only when that
// refuses it too does the render fail, with the cache's own step.
TEST(RenderThumbnail, ACacheThatRefusesTheFileSendsItToThePrivateTemporaryFolder) {
  nolu::testing::TempDir dir;
  nolu::testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  const fs::path blocked = touch(dir / "blocked");
  auto kept = render_thumbnail(solid(8, 8), request_for(4, 4, "contain"), blocked / "sub");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(fs::path(kept->thumbnail_path).parent_path(), dir / "run/nolu/thumbnails");
  EXPECT_GT(fs::file_size(kept->thumbnail_path), 0u);
}

TEST(RenderThumbnail, FailuresNameTheirStep) {
  nolu::testing::TempDir dir;
  const fs::path blocked = touch(dir / "blocked");
  // No private temporary folder either: the cache's own failure is the answer.
  nolu::testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", blocked.string());
  auto no_dir = render_thumbnail(solid(8, 8), request_for(4, 4, "contain"), blocked / "sub");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_TRUE(no_dir.error().starts_with("Create thumbnail cache dir failed: ")) << no_dir.error();
  fs::create_directories(dir / "c" / thumbnail_file_name("k"));  // a folder where the file goes
  auto no_file = render_thumbnail(solid(8, 8), request_for(4, 4, "contain"), dir / "c");
  ASSERT_FALSE(no_file.ok());
  EXPECT_TRUE(no_file.error().starts_with("Write thumbnail cache file failed: ")) << no_file.error();
  // A PNG named .jpg is decoded as JPEG and fails.
  fs::copy_file(alpha_png(), dir / "png.jpg");
  auto misnamed = decode_image_thumbnail_source((dir / "png.jpg").string(), request_for(4, 4, "contain"), dir / "t");
  ASSERT_FALSE(misnamed.ok());
  EXPECT_TRUE(misnamed.error().starts_with("Image decode failed: ")) << misnamed.error();
}

// A service whose roads count their calls and can be held, failed or made to throw.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() { make_service(); }

  // The service under test, made again with other cache limits when a test asks.
  void make_service(ThumbnailCacheLimits limits = {}) {
    ThumbnailServiceConfig config;
    config.cache_dir = dir_ / "thumbs";
    config.limits = limits;
    config.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_s_.load())); };
    const ThumbnailRoads real = real_thumbnail_roads(config.cache_dir);
    config.roads.image = [this, real](const std::string& path, const media::ThumbnailRequest& request,
                                      ThumbnailJpegRows* probed) {
      ++image_renders_;
      return image_road_ ? image_road_(path, request) : real.image(path, request, probed);
    };
    config.roads.video = [this, real](const std::string& path, const media::ThumbnailRequest& request) {
      ++video_renders_;
      return video_road_ ? video_road_(path, request) : real.video(path, request);
    };
    config.joined = [this](const std::string&) {
      std::lock_guard lock(mutex_);
      ++joined_;
      changed_.notify_all();
    };
    service_ = std::make_unique<ThumbnailService>(std::move(config));
  }

  ThumbnailOutcome generate(const fs::path& path, std::optional<ipc::ThumbnailOptions> options = std::nullopt) {
    return service_->generate(path.string(), options);
  }
  void advance(std::chrono::seconds by) { now_s_ += by.count(); }
  // `count` picture files named `prefix`<n>.png, rendered by a road that only writes the
  // thumbnail's file; the first `asked` of them are asked for once, in order.
  struct FakeEntries {
    std::vector<fs::path> files;
    std::vector<std::string> thumbs;
  };
  FakeEntries fake_entries(int count, int asked, const std::string& prefix) {
    image_road_ = [this](const std::string&, const media::ThumbnailRequest& request) {
      return fake_render(request.cache_key);
    };
    FakeEntries made;
    for (int i = 0; i < count; ++i) made.files.push_back(touch(dir_ / (prefix + std::to_string(i) + ".png")));
    for (int i = 0; i < asked; ++i) made.thumbs.push_back(generate(made.files[i]).value()->thumbnail_path);
    return made;
  }
  // A road result that names a real file in the cache folder, as a render would leave it.
  ThumbnailOutcome fake_render(const std::string& key) {
    fs::create_directories(dir_ / "thumbs");
    const fs::path file = touch(dir_ / "thumbs" / thumbnail_file_name(key));
    return std::optional<ipc::ThumbnailResult>(ipc::ThumbnailResult{file.string(), std::nullopt, 1, 1, 1, 1});
  }

  nolu::testing::TempDir dir_;
  std::atomic<std::int64_t> now_s_{3600};
  std::atomic<int> image_renders_{0}, video_renders_{0};
  std::function<ThumbnailOutcome(const std::string&, const media::ThumbnailRequest&)> image_road_, video_road_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int joined_ = 0;
  std::unique_ptr<ThumbnailService> service_;
};

TEST_F(ServiceTest, MissingFilesAndFitModes) {
  auto missing = generate("/no/such/clip.mp4");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "文件不存在: /no/such/clip.mp4");

  const fs::path clip = clip_mp4();
  auto cover = generate(clip, ipc::ThumbnailOptions{.width = 320, .height = std::nullopt, .fit_mode = "COVER"});
  ASSERT_TRUE(cover.ok()) << cover.error();
  ASSERT_TRUE(cover->has_value());
  const auto& result = **cover;
  EXPECT_EQ(fs::path(result.thumbnail_path).filename(),
            thumbnail_file_name(thumbnail_cache_key(clip.string(), 320, std::nullopt, "cover")));
  EXPECT_EQ(std::make_tuple(result.width, result.height, result.source_width, result.source_height),
            std::make_tuple(320u, 240u, 320u, 240u));
  EXPECT_TRUE(fs::exists(result.thumbnail_path));
  // Without options: "contain" at the source size.
  auto plain = generate(clip);
  ASSERT_TRUE(plain.ok() && plain->has_value());
  EXPECT_EQ(fs::path((*plain)->thumbnail_path).filename(),
            thumbnail_file_name(thumbnail_cache_key(clip.string(), std::nullopt, std::nullopt, "contain")));
  EXPECT_EQ(video_renders_, 2);
}

TEST_F(ServiceTest, HitsWithin300SecondsAndRendersAgainAfter) {
  const fs::path image = alpha_png();
  auto first = generate(image);
  ASSERT_TRUE(first.ok() && first->has_value()) << (first.ok() ? "none" : first.error());
  const std::string file = (*first)->thumbnail_path;
  advance(300s);  // exactly 300 s is not stale, and a hit does not renew the entry
  EXPECT_EQ(generate(image).value(), *first);
  EXPECT_EQ(image_renders_, 1);
  advance(1s);
  // Stale: the entry and its file go, and the thumbnail is rendered and written again.
  image_road_ = [&](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    EXPECT_FALSE(fs::exists(file));
    return err(std::string("hold"));
  };
  EXPECT_FALSE(generate(image).ok());
  image_road_ = nullptr;
  EXPECT_EQ(generate(image).value(), *first);
  EXPECT_EQ(image_renders_, 3);  // the error was not cached
  EXPECT_TRUE(fs::exists(file));
  // A deleted thumbnail file is rendered again.
  fs::remove(file);
  EXPECT_EQ(generate(image).value(), *first);
  EXPECT_EQ(image_renders_, 4);
}

TEST_F(ServiceTest, NothingIsCachedAndUnknownKindsFallBackToTheImageRoad) {
  const fs::path wav = nolu::testing::sine_wav();
  EXPECT_EQ(generate(wav).value(), std::nullopt);
  EXPECT_EQ(generate(wav).value(), std::nullopt);
  EXPECT_EQ(video_renders_, 1);

  const fs::path unknown = touch(dir_ / "blob.bin");
  video_road_ = [](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    return std::optional<ipc::ThumbnailResult>();
  };
  image_road_ = [](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    return err(std::string("Image decode failed: no"));
  };
  EXPECT_EQ(generate(unknown).value(), std::nullopt);  // the image road's error means nothing
  EXPECT_EQ(image_renders_, 1);
  const fs::path other = touch(dir_ / "other.bin");
  video_road_ = [](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    return err(std::string("无法打开输入文件: bad"));
  };
  EXPECT_EQ(generate(other).error(), "无法打开输入文件: bad");  // the video road's stays
  EXPECT_EQ(image_renders_, 1);
}

TEST_F(ServiceTest, The257thEntryEvictsTheLeastRecentlyUsedWithItsFile) {
  const auto [files, thumbs] = fake_entries(257, 256, "p");
  ASSERT_TRUE(generate(files[0]).ok());  // a hit is a use: p1 is now the oldest
  ASSERT_EQ(image_renders_, 256);
  ASSERT_TRUE(generate(files[256]).ok());
  EXPECT_TRUE(fs::exists(thumbs[0]));
  EXPECT_FALSE(fs::exists(thumbs[1]));
  EXPECT_TRUE(generate(files[1]).ok());
  EXPECT_EQ(image_renders_, 258);
}

// A test host makes the cache small (three entries for ten seconds): the limits are the
// service's own, not the program's.
TEST_F(ServiceTest, SmallerLimitsEvictAndExpireSooner) {
  make_service({.capacity = 3, .lifetime = 10s});
  const auto [files, thumbs] = fake_entries(4, 3, "s");
  ASSERT_TRUE(generate(files[3]).ok());
  EXPECT_FALSE(fs::exists(thumbs[0]));  // the fourth entry evicts the first with its file
  EXPECT_TRUE(fs::exists(thumbs[1]));
  EXPECT_EQ(image_renders_, 4);
  advance(10s);
  ASSERT_TRUE(generate(files[1]).ok());  // exactly the lifetime is not stale
  EXPECT_EQ(image_renders_, 4);
  advance(1s);
  ASSERT_TRUE(generate(files[1]).ok());  // stale: rendered again, the others' files gone
  EXPECT_EQ(image_renders_, 5);
  EXPECT_FALSE(fs::exists(thumbs[2]));
}

TEST_F(ServiceTest, AtMostThreeRenderAtOnceUnderTenRequests) {
  constexpr int kRequests = 10;
  int active = 0, peak = 0, started = 0, filled = 0;
  image_road_ = [&](const std::string&, const media::ThumbnailRequest& request) {
    std::unique_lock lock(mutex_);
    peak = std::max(peak, ++active);
    ++started;
    const int seen = filled;
    if (active == 3) ++filled;
    changed_.notify_all();
    // Each render holds its permit until three run together (or no more will come), so
    // a limiter that admitted a fourth would show it in `peak`.
    changed_.wait(lock, [&] { return filled > seen || started == kRequests; });
    --active;
    lock.unlock();
    return fake_render(request.cache_key);
  };
  std::vector<std::thread> threads;
  std::atomic<int> rendered{0};
  for (int i = 0; i < kRequests; ++i) {
    const fs::path file = touch(dir_ / ("p" + std::to_string(i) + ".png"));
    threads.emplace_back([&, file] { rendered += generate(file).ok() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rendered, kRequests);
  EXPECT_EQ(peak, 3);
  EXPECT_EQ(image_renders_, kRequests);
}

TEST_F(ServiceTest, RequestsForOneKeyShareOneRenderAndAFailureIsNotKept) {
  const fs::path image = touch(dir_ / "one.png");
  constexpr int kFollowers = 4;
  bool fail = true;
  image_road_ = [&](const std::string&, const media::ThumbnailRequest& request) -> ThumbnailOutcome {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return joined_ == kFollowers; });
    if (fail) return err(std::string("Image decode failed: broken"));
    lock.unlock();
    return fake_render(request.cache_key);
  };
  const auto round = [&] {
    joined_ = 0;
    std::vector<ThumbnailOutcome> outcomes(kFollowers + 1, err(std::string("not run")));
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes) threads.emplace_back([&] { outcome = generate(image); });
    for (auto& t : threads) t.join();
    return outcomes;
  };
  for (const auto& outcome : round()) EXPECT_EQ(outcome.error(), "Image decode failed: broken");
  EXPECT_EQ(image_renders_, 1);
  fail = false;
  const auto good = round();
  for (const auto& outcome : good) {
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), good[0].value());
  }
  EXPECT_EQ(image_renders_, 2);
}

TEST_F(ServiceTest, AThrowingRenderReleasesItsKeyItsFollowersAndItsPermit) {
  const fs::path image = touch(dir_ / "one.png");
  image_road_ = [&](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return joined_ == 1; });
    throw std::runtime_error("render broke");
  };
  // Whichever of the two comes first renders and throws; the other waits for it.
  std::mutex seen_mutex;
  int throws = 0;
  std::vector<std::string> errors;
  const auto request = [&] {
    try {
      auto outcome = generate(image);
      std::lock_guard lock(seen_mutex);
      errors.push_back(outcome.ok() ? "ok" : outcome.error());
    } catch (const std::runtime_error&) {
      std::lock_guard lock(seen_mutex);
      ++throws;
    }
  };
  std::thread first(request), second(request);
  first.join();
  second.join();
  EXPECT_EQ(throws, 1);
  EXPECT_EQ(errors, std::vector<std::string>{"Thumbnail rendering ended without a result"});
  // More throwing renders than permits: none is kept, so a good render still gets one.
  image_road_ = [](const std::string&, const media::ThumbnailRequest&) -> ThumbnailOutcome {
    throw std::runtime_error("again");
  };
  for (int i = 0; i < ThumbnailService::kConcurrentRenders; ++i) EXPECT_THROW(generate(image), std::runtime_error);
  image_road_ = nullptr;
  EXPECT_FALSE(generate(image).ok());  // the real decoder: an empty file is no PNG
  EXPECT_TRUE(generate(alpha_png()).value().has_value());
}

TEST_F(ServiceTest, TheCardsProviderRendersImagesThroughTheCacheAndVideosDirectly) {
  const auto provider = service_->provider();
  auto image = media::probe_media_card(alpha_png().string(), std::nullopt, provider);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_TRUE(image->thumbnail.has_value());
  EXPECT_EQ(image_renders_, 1);
  auto again = media::probe_media_card(alpha_png().string(), std::nullopt, provider);
  EXPECT_EQ(again.value().thumbnail, image->thumbnail);
  EXPECT_EQ(image_renders_, 1);

  auto video = media::probe_media_card(clip_mp4().string(),
                                       ipc::ThumbnailOptions{.width = 160, .height = {}, .fit_mode = {}}, provider);
  ASSERT_TRUE(video.ok()) << video.error();
  ASSERT_TRUE(video->thumbnail.has_value());
  EXPECT_EQ(std::make_pair(video->thumbnail->width, video->thumbnail->height), std::make_pair(160u, 120u));
  EXPECT_EQ(fs::path(video->thumbnail->thumbnail_path).filename(),
            thumbnail_file_name(thumbnail_cache_key(clip_mp4().string(), 160, std::nullopt, "contain")));
  EXPECT_EQ(video_renders_, 0);  // the card's own road, not the service's
}

}  // namespace
}  // namespace nolu::imaging
