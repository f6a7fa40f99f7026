/*
 * Judges each offered picture on a 16 × 16 grey copy and keeps at most two of them: the first one
 * offered, as a fallback, and the chosen one. Pictures go to offer() in playing order until it
 * returns true or the video ends, and take() then moves the result out.
 */
#include "media/files/poster_frame.h"

#include <algorithm>
#include <array>

#include "media/decode/video_decoding.h"

namespace nolu::media {
namespace {

constexpr int kProbeSide = 16;
constexpr int kDarkMeanLuma = 40;  // video luma, black at 16: what reads as black on a screen
constexpr int kFlatLumaSpread = 12;
constexpr double kMaxSearchSeconds = 10.0;

}  // namespace

bool picture_looks_blank(const AVFrame* picture) {
  auto shape = picture_scaler_shape(picture, kProbeSide, kProbeSide, AV_PIX_FMT_GRAY8);
  if (!shape.ok()) return false;
  SwsPtr scaler = make_scaler(*shape);
  if (!scaler) return false;
  std::array<std::uint8_t, kProbeSide * kProbeSide> grey{};
  std::uint8_t* planes[4] = {grey.data(), nullptr, nullptr, nullptr};
  int strides[4] = {kProbeSide, 0, 0, 0};
  if (sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0) return false;
  const auto [low, high] = std::minmax_element(grey.begin(), grey.end());
  int sum = 0;
  for (std::uint8_t v : grey) sum += v;
  const int mean = sum / static_cast<int>(grey.size());
  // Either test is enough: an even white card has a spread of 0 and counts as blank, and so does a
  // scene with mean 39 despite a few bright spots.
  return mean < kDarkMeanLuma || *high - *low < kFlatLumaSpread;
}

double poster_search_seconds(double duration_seconds) {
  // Written as a negation so that NaN also lands here.
  if (!(duration_seconds > 0)) return kMaxSearchSeconds;
  return std::min(kMaxSearchSeconds, duration_seconds / 10.0);
}

PosterFramePicker::PosterFramePicker(AVRational time_base, std::int64_t start_pts, double search_seconds)
    : time_base_(time_base), start_pts_(start_pts), search_seconds_(search_seconds) {}

double PosterFramePicker::seconds_of(const AVFrame* picture) const {
  std::int64_t ts = picture->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = picture->pts;
  if (ts == AV_NOPTS_VALUE || time_base_.num <= 0 || time_base_.den <= 0) return 0;
  if (start_pts_ != AV_NOPTS_VALUE) ts -= start_pts_;
  return static_cast<double>(ts) * time_base_.num / time_base_.den;
}

bool PosterFramePicker::offer(FramePtr picture) {
  if (!picture || chosen_) return static_cast<bool>(chosen_);
  // Time is checked before the picture is judged, so the first picture past the limit ends the
  // search and is itself dropped in favour of first_.
  if (first_ && seconds_of(picture.get()) > search_seconds_) {
    chosen_ = std::move(first_);  // dark all the way through the search
    return true;
  }
  if (!picture_looks_blank(picture.get())) {
    chosen_ = std::move(picture);
    return true;
  }
  if (!first_) first_ = std::move(picture);
  return false;
}

FramePtr PosterFramePicker::take() { return chosen_ ? std::move(chosen_) : std::move(first_); }

}  // namespace nolu::media
