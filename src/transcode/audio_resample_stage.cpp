/*
 * Converts decoded frames to the track's target format and replaces the track's resampler when the
 * input changes. If the resampler refuses a frame as changed, a new one is built from that frame,
 * stored in the track and given the frame once more. Under OnInputChange the formats are compared
 * first, so the change is found before the conversion. Draining goes through the same conversion
 * without input. These calls share the resampler held in the track, so they must not run at the
 * same time for one track.
 */
#include "transcode/audio_resample_stage.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "base/log.h"
#include "media/sound/audio_resampler.h"
#include "media/ffmpeg/debug_text.h"
#include "transcode/audio_track_context.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {
namespace {

// A negative conversion code is carried here and not returned as an error, so that resample_frame
// can tell a changed input from other failures.
struct ResampleStep {
  int code = 0;  // swr_convert_frame's result
  media::FramePtr frame;
};

std::string resample_prefix(const AudioStageRules& rules) {
  return rules.texts ? rules.texts->resample : "resample failed: ";
}

// `input` null drains. The frame's nb_samples becomes the count actually written.
Result<ResampleStep> convert(media::AudioTrackProcessor& track, const AVFrame* input, const std::string& failure) {
  SwrContext* swr = track.resampler.context.get();
  // An upper bound that counts what the resampler still buffers as well as the new input: 160
  // samples from 8 kHz to 44.1 kHz make 882, plus the buffered ones.
  const int room = swr_get_out_samples(swr, input ? input->nb_samples : 0);
  if (room < 0) return err(failure + media::av_error_text(room));
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_track_frame(track, track.resampled_frames, room, failure));
  // swr_convert_frame allocates buffers itself for an output frame that has none, so a frame
  // without room is returned before it gets there.
  if (room == 0) return ResampleStep{0, std::move(frame)};
  const int code = swr_convert_frame(swr, frame.get(), input);
  // nb_samples may still hold the room asked for, which would make a failed frame look full of
  // sound.
  if (code < 0) frame->nb_samples = 0;
  return ResampleStep{code, std::move(frame)};
}

// The resampler refuses a frame whose format differs from the one it was built for.
bool is_input_changed_error(int code) { return code == AVERROR_INPUT_CHANGED; }

std::string retry_failure(int code, const AVFrame* decoded, const media::AudioTrackProcessor& track,
                          const AudioStageRules& rules) {
  if (rules.texts) return rules.texts->resample_retry + media::av_error_text(code);
  const auto format = static_cast<AVSampleFormat>(decoded->format);
  return fmt::format(
      "resample(retry) failed: {} (decoded fmt={} rate={} channels={} layout_ch={} target fmt={} rate={} layout_ch={})",
      media::av_error_text(code), media::debug_sample_format(format), decoded->sample_rate,
      decoded->ch_layout.nb_channels, decoded->ch_layout.nb_channels,
      media::debug_sample_format(track.target_sample_format), track.target_sample_rate, track.target_layout.channels());
}

// A rate of 0 takes the fallback. When that is the resampler's own input rate, such a frame does
// not count as a change of rate.
media::AudioFormat described(const AVFrame* frame, int fallback_rate) {
  return media::AudioFormat{static_cast<AVSampleFormat>(frame->format),
                            media::specified_layout_or_default(frame->ch_layout),
                            frame->sample_rate != 0 ? frame->sample_rate : fallback_rate};
}

bool same_format(const media::AudioFormat& x, const media::AudioFormat& y) {
  return x.sample_format == y.sample_format && x.layout == y.layout && x.sample_rate == y.sample_rate;
}

std::string rebuild_failure(int code, const media::AudioFormat& source, const media::AudioFormat& target,
                            const char* prefix) {
  return fmt::format("{}{} (in={}/{}/{} out={}/{}/{})", prefix, media::av_error_text(code),
                     media::debug_sample_format(source.sample_format), source.layout.channels(), source.sample_rate,
                     media::debug_sample_format(target.sample_format), target.layout.channels(), target.sample_rate);
}

// A frame that describes itself otherwise than the resampler's input side gets a new one.
Status rebuild_on_input_change(media::AudioTrackProcessor& track, const AVFrame* decoded,
                               const AudioStageRules& rules) {
  // Without channels there is no layout to build from, so the frame goes on to the conversion with
  // the resampler as it is.
  if (decoded->ch_layout.nb_channels < 1) return {};
  const media::AudioFormat source = described(decoded, track.resampler.input.sample_rate);
  if (same_format(source, track.resampler.input)) return {};
  // The output side is kept, so the stages behind the resampler see no change of format.
  const media::AudioFormat target = track.resampler.output;
  auto rebuilt = media::create_resampler_with_code(source, target);
  if (!rebuilt.ok())
    return err(rebuild_failure(rebuilt.error(), source, target,
                               rules.texts ? rules.texts->rebuild : "resample rebuild failed: "));
  log::info(kAudioTranscodeLogTarget, "audio input changed, resampler rebuilt: format={} channels={} rate={}",
            media::debug_sample_format(source.sample_format), source.layout.channels(), source.sample_rate);
  track.resampler = std::move(rebuilt).value();
  return {};
}

// Only builds: the track is const here, and resample_frame stores the result. With the rules'
// texts the output side comes from the old resampler, without them from the track's targets.
Result<media::Resampler> rebuild_for(const media::AudioTrackProcessor& track, const AVFrame* decoded,
                                     const AudioStageRules& rules) {
  if (!rules.texts)
    return media::create_audio_resampler(decoded, track.decoder->sample_rate, track.target_sample_format,
                                         track.target_layout.get(), static_cast<int>(track.target_sample_rate));
  const media::AudioFormat source = described(decoded, track.decoder->sample_rate);
  auto rebuilt = media::create_resampler_with_code(source, track.resampler.output);
  if (!rebuilt.ok()) return err(rebuild_failure(rebuilt.error(), source, track.resampler.output, rules.texts->rebuild));
  return std::move(rebuilt).value();
}

}  // namespace

Result<media::FramePtr> resample_frame(media::AudioTrackProcessor& track, const AVFrame* decoded,
                                       const AudioStageRules& rules) {
  if (rules.rebuild == ResamplerRebuild::OnInputChange) NOLU_TRY(rebuild_on_input_change(track, decoded, rules));
  const std::string failure = resample_prefix(rules);
  NOLU_ASSIGN_OR_RETURN(ResampleStep first, convert(track, decoded, failure));
  if (first.code >= 0) return std::move(first.frame);
  // Only a changed input can be cured by a rebuild; other codes end the call here.
  if (!is_input_changed_error(first.code)) return err(failure + media::av_error_text(first.code));

  NOLU_ASSIGN_OR_RETURN(track.resampler, rebuild_for(track, decoded, rules));
  const std::string retry_prefix = rules.texts ? rules.texts->resample_retry : "resample(retry) failed: ";
  // The same frame can be given again because the refusal came before any of its samples were
  // taken. A second refusal is an error, so rebuilds cannot loop.
  NOLU_ASSIGN_OR_RETURN(ResampleStep retry, convert(track, decoded, retry_prefix));
  if (retry.code < 0) return err(retry_failure(retry.code, decoded, track, rules));
  return std::move(retry.frame);
}

Result<media::FramePtr> drain_resampler(media::AudioTrackProcessor& track, const AudioStageRules& rules) {
  const std::string failure = resample_prefix(rules);
  NOLU_ASSIGN_OR_RETURN(ResampleStep rest, convert(track, nullptr, failure));
  // No code leads to a rebuild here, as there is no frame to build from.
  if (rest.code < 0) return err(failure + media::av_error_text(rest.code));
  return std::move(rest.frame);
}

}  // namespace nolu::transcode
