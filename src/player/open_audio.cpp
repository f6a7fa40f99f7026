/*
 * Opens a file, picks its best audio stream and prepares the decoder and resampler that turn it
 * into the device's format. open_audio_input settles the duration and hands over the input,
 * open_best_audio_stream works on that input, and create_player_resampler needs the decoder it
 * returns.
 */
#include "player/open_audio.h"

#include <cmath>

#include "base/log.h"
#include "base/log_escape.h"
#include "media/sound/audio_duration.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_io.h"
#include "media/decode/stream_decoder.h"
#include "player/log_targets.h"
#include "player/playback_shared.h"

namespace nolu::player {
namespace {

std::string optional_text(std::optional<double> v) { return v ? "Some(" + media::debug_number(*v) + ")" : "None"; }

}  // namespace

// With a stream of 10.0 s, a container of 9.0 gives 9.0, while 9.8 (too close) and 12.0 (longer)
// both give 10.0.
double thread_duration(std::optional<double> stream_seconds, std::optional<double> container_seconds) {
  if (stream_seconds && container_seconds) {
    if (std::fabs(*stream_seconds - *container_seconds) > 0.5 && *container_seconds < *stream_seconds)
      return *container_seconds;
    return *stream_seconds;
  }
  if (stream_seconds) return *stream_seconds;
  return container_seconds.value_or(0.0);
}

Result<OpenedAudio> open_audio_input(const std::string& path, const CommandQueuePtr& commands) {
  if (auto init = media::ffmpeg_init_once(); !init) return err(init.error());
  media::OpenInterrupt interrupt;
  interrupt.deadline = std::chrono::steady_clock::now() + media::kProbeDeadline;
  // The lambda holds its own copy of the queue pointer, so it does not depend on the caller's
  // reference while the input is being opened.
  interrupt.cancelled = [commands] { return commands->stop_pending(); };
  auto opened = media::open_media_input(path, std::move(interrupt));
  if (!opened) return err("Failed to open audio file: " + opened.error().text);
  media::InputFormatPtr input = std::move(*opened);
  std::optional<double> stream_seconds;
  // Finding no audio stream is no error here; the duration then rests on the container alone, and
  // open_best_audio_stream reports the lack.
  const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best >= 0) {
    const AVStream* stream = input->streams[best];
    if (stream->duration > 0 && stream->time_base.den != 0)
      stream_seconds = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
  }
  std::optional<double> container_seconds;
  // The container counts in microseconds: 2500000 is 2.5 s. An unknown duration is negative and
  // stays absent.
  if (input->duration > 0) container_seconds = static_cast<double>(input->duration) / 1'000'000.0;
  const double duration = thread_duration(stream_seconds, container_seconds);
  log::info(kAudioLogTarget, "[audio][open_input] path={} duration_selected={}s stream_duration={} format_duration={}",
            log::escaped(path), duration, optional_text(stream_seconds), optional_text(container_seconds));
  return OpenedAudio{std::move(input), duration};
}

Result<AudioStreamSetup> open_best_audio_stream(AVFormatContext* input) {
  // The same search as in open_audio_input; keep both alike, or the duration could describe a
  // different stream from the one decoded.
  const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return err(std::string("Audio stream not found"));
  const AVStream* stream = input->streams[index];
  auto decoder = media::open_stream_decoder(stream, media::DecoderOptions{});
  if (!decoder.ok()) return err("Operation failed: " + decoder.error().text);
  return AudioStreamSetup{index, stream->time_base, std::move(decoder).value()};
}

Result<media::Resampler> create_player_resampler(const AVCodecContext* decoder, const OutputConfig& device) {
  // Layout, format and rate must agree with fresh_output_frame, or swr_convert_frame reports a
  // changed output.
  const media::ChannelLayout layout = media::ChannelLayout::default_for(device.channels);
  return media::create_decoder_resampler(decoder, AV_SAMPLE_FMT_FLT, layout.get(),
                                         static_cast<int>(device.sample_rate));
}

}  // namespace nolu::player
