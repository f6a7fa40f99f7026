// How the animation sampler spends its frame slots on pictures far apart: a real pause
// keeps every slot, a stamp that one damaged packet flung days ahead is not followed
// (whatever length the container claims), a last picture far ahead keeps its pause only
// when the stated length ends there, and a cancel stops the filling of a long pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/video_frames.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/decode/video_decoding.h"

namespace nolu::imaging {
namespace {

constexpr int kSide = 16;
constexpr std::int64_t kDay = 86'400'000;  // in the pictures' millisecond clock

// Pictures at the given millisecond stamps through one sampler at 25 frames per second,
// with a container that claims 18 days; what was handed over is counted.
class SamplerRun {
 public:
  SamplerRun() {
    scaler_ = media::make_scaler(media::ScalerShape{kSide, kSide, AV_PIX_FMT_YUV420P, kSide, kSide, AV_PIX_FMT_RGBA});
    picture_ = media::make_frame();
    picture_->width = kSide;
    picture_->height = kSide;
    picture_->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(picture_.get(), 0) >= 0) av_frame_make_writable(picture_.get());
    for (int plane = 0; plane < 3; ++plane)
      std::fill_n(picture_->data[plane], picture_->linesize[plane] * (plane ? kSide / 2 : kSide), 128);
    state.time_base = AVRational{1, 1000};
    state.interval = 0.04;
    state.duration = 18.0 * 86400.0;
    state.scaler = scaler_.get();
    state.width = kSide;
    state.height = kSide;
    events.cancelled = [this] { return cancel_after && slots >= *cancel_after; };
    state.events = &events;
    state.sink = [this](AnimationFrame frame) {
      ++slots;
      milliseconds += frame.delay_ms;
      return Status{};
    };
  }

  Status run(const std::vector<std::int64_t>& stamps) {
    for (std::int64_t pts : stamps) {
      picture_->pts = pts;
      media::compat::set_frame_duration(picture_.get(), frame_ms);
      NOLU_TRY(sample_animation_frame(state, picture_.get()));
    }
    return finish_animation_frames(state);
  }

  VideoFrameSampler state;
  std::int64_t frame_ms = 0;  // each picture's own length; 0: none
  job::JobEvents events;
  std::optional<std::size_t> cancel_after;
  std::size_t slots = 0;
  std::uint64_t milliseconds = 0;

 private:
  media::SwsPtr scaler_;
  media::FramePtr picture_;
};

// Pictures every 40 ms from `from` for `count` pictures.
std::vector<std::int64_t> run_of(std::int64_t from, int count) {
  std::vector<std::int64_t> stamps;
  for (int i = 0; i < count; ++i) stamps.push_back(from + 40 * i);
  return stamps;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AnimationSampler, PausesKeepTheirSlotsAndFlungStampsAreNotFollowed) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;
    std::uint64_t milliseconds;  // the animation's length
  };
  const Case cases[] = {
      {"a still of 10 s", run_of(0, 25) + run_of(11'000, 25), 12'000},
      {"a pause of a minute, pictures after it", run_of(0, 25) + run_of(61'000, 25), 62'000},
      {"a stamp flung days ahead mid-way", run_of(0, 25) + std::vector<std::int64_t>{5 * kDay} + run_of(1'040, 24),
       2'000},
      {"the last stamp flung days ahead", run_of(0, 49) + std::vector<std::int64_t>{5 * kDay}, 2'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRun run;
    const Status sampled = run.run(c.stamps);
    ASSERT_TRUE(sampled.ok()) << sampled.error();
    EXPECT_NEAR(static_cast<double>(run.milliseconds), static_cast<double>(c.milliseconds), 40.0);
    EXPECT_NEAR(static_cast<double>(run.slots), c.milliseconds / 40.0, 1.0);
  }
}

// A last picture far past the one before, with no picture after it: the input's stated
// length tells a still held to the end (its slots kept) from a stamp flung past the end or
// a clip of unknown length (the picture follows the one before).
TEST(AnimationSampler, ALastPictureFarAheadKeepsItsPauseWhenTheStatedLengthEndsThere) {
  struct Case {
    const char* name;
    double stated_seconds;       // 0: unknown
    std::uint64_t milliseconds;  // the animation's length
  };
  const Case cases[] = {
      {"a still to the stated end", 16.0, 16'000},
      {"a stated end a little after the picture", 24.0, 24'000},
      {"a stamp past the stated end", 12.0, 1'040},
      {"a stamp far before the stated end", 600.0, 1'040},
      {"no stated length", 0.0, 1'040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRun run;
    run.state.duration = c.stated_seconds;
    const Status sampled = run.run(run_of(0, 25) + std::vector<std::int64_t>{15'000});
    ASSERT_TRUE(sampled.ok()) << sampled.error();
    EXPECT_NEAR(static_cast<double>(run.milliseconds), static_cast<double>(c.milliseconds), 40.0);
  }
}

// Pictures of 40 ms each: a last one after a still keeps the slot it falls into, however
// short it is (the picture the still led to), and so does one on screen at its slot's grid
// time, while the last of a run that ends right at the next grid time (the fps filter's
// end) gets none.
TEST(AnimationSampler, APictureThatBeginsASlotKeepsIt) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;
    double interval;
    std::size_t slots;
  };
  const Case cases[] = {
      {"a still of 15 s at 1 fps, then a 40 ms picture", {0, 15'000}, 1.0, 16},
      {"the same at 0.75 fps: 15 s is no grid time", {0, 15'000}, 4.0 / 3.0, 12},
      {"2 s of 25 fps at 10 fps", run_of(0, 50), 0.1, 20},
      {"a last picture at a grid time, half a slot after the one before", {0, 500, 1'000}, 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRun run;
    run.frame_ms = 40;
    run.state.interval = c.interval;
    run.state.duration = 20.0;
    const Status sampled = run.run(c.stamps);
    ASSERT_TRUE(sampled.ok()) << sampled.error();
    EXPECT_EQ(run.slots, c.slots);
  }
}

// An hour's pause that later pictures confirm is 90,000 slots of one picture: a cancel
// stops the filling at the next slot.
TEST(AnimationSampler, ACancelStopsTheFillingOfALongPause) {
  SamplerRun run;
  run.cancel_after = 3;
  const Status sampled = run.run(run_of(0, 2) + run_of(3'600'000, 2));
  ASSERT_FALSE(sampled.ok());
  EXPECT_EQ(sampled.error(), "Task cancelled");
  EXPECT_EQ(run.slots, 3u);
}

}  // namespace
}  // namespace nolu::imaging
