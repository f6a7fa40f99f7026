// Packets of the chosen stream to interleaved F32 at the device's rate and layout, pushed
// into the ring; the drain at the first end of input.
#include <cmath>
#include <thread>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "player/log_targets.h"
#include "player/player_thread.h"

namespace nolu::player {
namespace {

// Example: ts 96000 with time base 1/48000 gives 2.0 s. A missing timestamp or a zero denominator
// gives no value.
std::optional<double> optional_seconds(std::int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE || tb.den == 0) return std::nullopt;
  return static_cast<double>(ts) * tb.num / tb.den;
}

}  // namespace

// A fresh output frame that swr_convert_frame accepts: without format, layout and rate
// set it answers "Output changed" and never converts.
media::FramePtr fresh_output_frame(const OutputConfig& device) {
  media::FramePtr frame = media::make_frame();
  frame->format = AV_SAMPLE_FMT_FLT;
  media::ChannelLayout layout = media::ChannelLayout::default_for(device.channels);
  av_channel_layout_copy(&frame->ch_layout, &layout.get());
  frame->sample_rate = static_cast<int>(device.sample_rate);
  return frame;
}

// Pushes until everything is in the ring, waiting for room while playback runs. The result counts
// samples, not frames, and falls short of the span when playing stops, a Stop waits or the output
// stalls.
std::uint64_t write_samples_to_ring(PlaybackShared& shared, std::span<const float> samples,
                                    const CommandQueue& commands, clock::SteadyClock& clock) {
  std::uint64_t written = 0;
  int spins = 0;
  auto last_progress = clock.now();
  while (written < samples.size()) {
    const std::size_t pushed = shared.ring.push(samples.subspan(written));
    if (pushed > 0) {
      written += pushed;
      shared.queued_samples.fetch_add(pushed);
      // Each successful push restarts the stall clock, so the limit measures time without any
      // room, not the length of the whole write.
      last_progress = clock.now();
      if (written >= samples.size() || !shared.shared_playing.load()) break;
      std::this_thread::yield();
      // The yield just done counts as the first, so seven more follow on a full ring before the
      // loop turns to sleeping.
      spins = 1;
      continue;
    }
    // A paused callback takes nothing from the ring, so waiting on would last until the stall
    // limit. The queue is asked for a Stop here because no command is carried out inside this
    // loop.
    if (!shared.shared_playing.load() || commands.stop_pending()) break;
    if (clock.now() - last_progress >= kStallLimit) {
      log::warn(kAudioLogTarget, "audio output stopped consuming; dropping {} samples", samples.size() - written);
      break;
    }
    if (spins < 8) {
      std::this_thread::yield();
      ++spins;
    } else {
      clock.sleep_for(std::chrono::microseconds(250));
    }
  }
  return written;
}

// Unlike optional_seconds this checks nothing: callers rule out AV_NOPTS_VALUE first, and
// time_base_ needs a nonzero denominator.
double PlayerThread::seconds(std::int64_t ts) const {
  return static_cast<double>(ts) * time_base_.num / time_base_.den;
}

// A null packet stands for the end of input, and packets of other streams are ignored. After an
// accepted packet every ready frame is received at once, which leaves the decoder room for the
// next packet.
void PlayerThread::decode_audio_packet(AVPacket* packet) {
  if (!packet) return handle_end_of_input();
  if (packet->stream_index != stream_index_) return;
  if (st_.packets_since_seek < UINT64_MAX) ++st_.packets_since_seek;
  st_.last_packet_pts = optional_seconds(packet->pts, time_base_);
  st_.last_packet_dts = optional_seconds(packet->dts, time_base_);
  // A rejected packet has already counted in packets_since_seek, but it does not count towards the
  // recovery and leaves eof_reached as it was.
  if (int rc = avcodec_send_packet(st_.decoder.get(), packet); rc < 0) {
    log::warn(kAudioLogTarget, "Failed to send audio packet: {}", media::av_error_text(rc));
    return;
  }
  if (st_.last_recovery_at) {
    if (st_.packets_since_recover < UINT32_MAX) ++st_.packets_since_recover;
    // 48 accepted packets after a recovery end the watch over it. The log comes first because it
    // prints values that are reset below; the attempt count is cleared only when the recovery came
    // from a seek.
    if (st_.packets_since_recover >= 48) {
      log::info(kAudioLogTarget,
                "[audio][seek:{}] recover stabilized: packets_since_recover={} reset_attempts_from={} from_seek={}",
                st_.seek_id, st_.packets_since_recover, st_.recover_attempts, st_.recover_from_seek);
      if (st_.recover_from_seek) st_.recover_attempts = 0;
      st_.last_recovery_at.reset();
      st_.packets_since_recover = 0;
      st_.recover_from_seek = false;
    }
  }
  // An accepted packet means the input goes on, so the mark set by drain_at_end_of_input no longer
  // holds.
  st_.eof_reached = false;
  resample_into_buffer(true);
}

// Receives frames until the decoder wants more input or has ended, and converts, trims and queues
// each one. A frame that fails to convert is dropped alone and the loop goes on. With from_packet
// false, as in the drain, neither the seek trimming nor the base position is touched.
void PlayerThread::resample_into_buffer(bool from_packet) {
  AVFrame* frame = st_.decoded.get();
  while (true) {
    const int rc = avcodec_receive_frame(st_.decoder.get(), frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (rc < 0) {
      log::warn(kAudioLogTarget, "Failed to receive audio frame: {}", media::av_error_text(rc));
      return;
    }
    // No value means the whole frame lies before the seek target; otherwise this is the number of
    // seconds to cut from its front.
    const std::optional<double> skipped = from_packet ? part_before_seek_target(frame) : 0.0;
    if (!skipped) continue;
    if (from_packet && frame->pts != AV_NOPTS_VALUE) {
      // p is the time of the first sample that will be heard. It replaces the base position only
      // when that is 0, not a number or later than p, so after 10.0 is set a following frame at
      // 10.02 leaves it alone.
      const double p = seconds(frame->pts) + *skipped;
      shared_->base_position.replace_while(
          p, [p](double current) { return current == 0.0 || std::isnan(current) || current > p; });
      // Here the target serves only the log and is cleared to keep it to one line; the trimming
      // goes by decode_from.
      if (st_.seek_target) {
        log::info(kAudioLogTarget,
                  "[audio][seek:{}] first_decoded_frame pts={}s target={}s target_ts={} delta={}s queued_samples={}",
                  st_.seek_id, p, *st_.seek_target, st_.seek_target_ts.value_or(0), p - *st_.seek_target,
                  shared_->queued_samples.load());
        st_.seek_target.reset();
        st_.seek_target_ts.reset();
      }
    }
    if (st_.seek_started_at && st_.frames_logged < 4) {
      log::info(kAudioLogTarget, "[audio][seek:{}] decoded_frame pts={} samples={} rate={} queued_samples={}",
                st_.seek_id, frame->pts, frame->nb_samples, frame->sample_rate, shared_->queued_samples.load());
      ++st_.frames_logged;
    }
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
      // The count is read before the uninit, which clears the layout. A frame that tells only its
      // number of channels gets the default layout for it, so 2 becomes stereo.
      const int count = frame->ch_layout.nb_channels;
      av_channel_layout_uninit(&frame->ch_layout);
      av_channel_layout_default(&frame->ch_layout, count);
    }
    if (frame->sample_rate == 0 && st_.decoder->sample_rate != 0) frame->sample_rate = st_.decoder->sample_rate;
    st_.resampled = fresh_output_frame(device_);
    int conv = swr_convert_frame(st_.resampler.context.get(), st_.resampled.get(), frame);
    // The frame's format, layout or rate no longer matches the resampler. A new one is built from
    // this frame and the same frame is converted again, so its sound is not lost to the change.
    if (conv == AVERROR_INPUT_CHANGED) {
      media::ChannelLayout layout = media::ChannelLayout::default_for(device_.channels);
      auto rebuilt = media::create_audio_resampler(frame, st_.decoder->sample_rate, AV_SAMPLE_FMT_FLT, layout.get(),
                                                   static_cast<int>(device_.sample_rate));
      if (!rebuilt) {
        log::warn(kAudioLogTarget, "Rebuild resampler failed: {}", rebuilt.error());
        continue;
      }
      st_.resampler = std::move(*rebuilt);
      st_.resampled = fresh_output_frame(device_);
      conv = swr_convert_frame(st_.resampler.context.get(), st_.resampled.get(), frame);
      if (conv < 0) {
        log::warn(kAudioLogTarget, "Resample retry failed: {}", media::av_error_text(conv));
        continue;
      }
    } else if (conv < 0) {
      log::warn(kAudioLogTarget, "Resample failed: {}", media::av_error_text(conv));
      continue;
    }
    // The cut is made after resampling, so it is counted in frames at the device's rate: 0.01 s at
    // 48000 Hz is 480 frames, whatever the source's rate.
    const double skip_frames = std::round(*skipped * static_cast<double>(device_.sample_rate));
    const std::uint64_t written = write_frame(st_.resampled.get(), static_cast<std::uint64_t>(skip_frames));
    st_.samples_processed += written / shared_->channels;
    // The counter is 1 only after the first logged frame. Setting it to 2 keeps this line from
    // repeating and uses up one of the four steps, so three decoded_frame lines appear rather than
    // four.
    if (st_.seek_started_at && st_.frames_logged == 1) {
      const AVFrame* out = st_.resampled.get();
      log::info(kAudioLogTarget,
                "[audio][seek:{}] resampled_frame fmt={} rate={} samples={} raw_bytes={} expected_samples={} "
                "extracted_samples={} written_samples={} queued_samples={}",
                st_.seek_id, out->format, out->sample_rate, out->nb_samples, out->linesize[0],
                out->nb_samples * shared_->channels, written, written, shared_->queued_samples.load());
      st_.frames_logged = 2;
    }
  }
}

// Takes packed F32, where all channels lie in data[0]. 1024 stereo frames are 8192 bytes or 2048
// samples; skipping 480 frames removes 960 and leaves 1088 to push. A skip longer than the frame
// leaves nothing.
std::uint64_t PlayerThread::write_frame(const AVFrame* frame, std::uint64_t skip_frames) {
  if (frame->nb_samples <= 0 || !frame->data[0]) return 0;
  // The line size can include padding, so the smaller of the two sizes bounds what is read.
  const std::uint64_t bytes =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(frame->nb_samples) * shared_->channels * 4,
                              static_cast<std::uint64_t>(frame->linesize[0]));
  std::span<const float> samples(reinterpret_cast<const float*>(frame->data[0]), bytes / 4);
  const std::uint64_t skip = std::min<std::uint64_t>(skip_frames * shared_->channels, samples.size());
  return write_samples_to_ring(*shared_, samples.subspan(skip), *ctx_.commands, *clock_);
}

std::optional<double> PlayerThread::part_before_seek_target(const AVFrame* frame) {
  if (!st_.decode_from) return 0.0;
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : st_.decoder->sample_rate;
  if (frame->pts == AV_NOPTS_VALUE || rate <= 0) {
    st_.decode_from.reset();  // no time to tell: heard as it comes
    return 0.0;
  }
  const double start = seconds(frame->pts);
  const double end = start + static_cast<double>(frame->nb_samples) / rate;
  const double target = *st_.decode_from;
  if (end <= target) return std::nullopt;
  st_.decode_from.reset();
  if (start < target)
    log::info(kAudioLogTarget, "[audio][seek:{}] sound before the target dropped: heard from {}s (frame at {}s)",
              st_.seek_id, target, start);
  return std::max(target - start, 0.0);
}

// The decoder is drained (null packet, every frame received) so that the last frames of
// the file are heard; flushing would throw them away.
void PlayerThread::drain_at_end_of_input() {
  (void)avcodec_send_packet(st_.decoder.get(), nullptr);
  resample_into_buffer(false);
  st_.resampled = fresh_output_frame(device_);
  // A null input frame asks the resampler for the samples it still holds back. This must follow
  // the decoder's drain, which feeds it the last frames.
  const int rc = swr_convert_frame(st_.resampler.context.get(), st_.resampled.get(), nullptr);
  if (rc == AVERROR_OUTPUT_CHANGED) {
    log::debug(kAudioLogTarget, "Resampler flush skipped due to output change");
  } else if (rc < 0) {
    log::warn(kAudioLogTarget, "Resampler flush failed: {}", media::av_error_text(rc));
  } else {
    st_.samples_processed += write_frame(st_.resampled.get()) / shared_->channels;
  }
  // Taken after the last write, which may have waited for room in the ring, so time and played
  // count belong to the moment all sound was queued.
  st_.eof_reached = true;
  st_.eof_at = clock_->now();
  st_.played_at_eof = shared_->played_frames.load();
}

// Reports for 1.5 s after a seek, at most once per 200 ms. Clearing seek_started_at also ends the
// per-frame seek logs in resample_into_buffer.
void PlayerThread::log_playback_diag() {
  if (!st_.seek_started_at) return;
  const Instant now = clock_->now();
  if (now - *st_.seek_started_at > std::chrono::milliseconds(1500)) {
    st_.seek_started_at.reset();
    st_.last_diag_at.reset();
    return;
  }
  if (st_.last_diag_at && now - *st_.last_diag_at < std::chrono::milliseconds(200)) return;
  st_.last_diag_at = now;
  // A count below played_base is logged as 0, since the unsigned difference would wrap.
  const std::uint64_t played = shared_->played_frames.load();
  log::info(kAudioLogTarget,
            "[audio][seek:{}][diag] elapsed_ms={} played_delta={} queued_samples={} start_pts={} current_pos={} "
            "duration={}",
            st_.seek_id, std::chrono::duration_cast<std::chrono::milliseconds>(now - *st_.seek_started_at).count(),
            played > st_.played_base ? played - st_.played_base : 0, shared_->queued_samples.load(),
            shared_->base_position.load(), ctx_.position->load(), duration_);
}

}  // namespace nolu::player
