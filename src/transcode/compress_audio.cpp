#include "transcode/compress_audio.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "base/text.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/sound/sound_formats.h"
#include "transcode/audio_transcode.h"
#include "job/media_open.h"
#include "job/output_reservation.h"
#include "transcode/log_targets.h"

namespace nolu::transcode {
namespace {

media::ResolvedAudioTrack single_track(const AudioCompressionRequest& request, int source_index) {
  media::ResolvedAudioTrack track;
  track.codec = request.encoding.codec;
  track.bitrate = request.encoding.bitrate;
  track.sample_rate = request.encoding.sample_rate;
  track.channels = request.encoding.channels;
  track.bit_depth = request.encoding.bit_depth;
  track.quality = request.encoding.quality;
  track.source_stream_index = static_cast<std::uint64_t>(source_index);
  return track;
}

AudioLevelAdjustments adjustments_of(const AudioCompressionRequest& request) {
  return AudioLevelAdjustments{request.remove_silence, request.silence_threshold.value_or(-50.0f),
                               request.volume_gain.value_or(0.0f)};
}

// The container's duration, also when it reports none (a negative duration sends no
// progress but "complete").
double container_seconds(const AVFormatContext* input) { return static_cast<double>(input->duration) / 1000000.0; }

// A job that has the encoder not one frame: every frame fell below the silence threshold.
constexpr std::string_view kAllSilentText = failure_text::kAllSilent;

// A compression never hands back a bigger file. When only the encoding was asked for, the
// source's own bytes stand in for an encode that came out no smaller; otherwise the job
// fails (and its output is removed by the reservation). Both files are measured and copied
// through their descriptors: the input the job read, and the output it holds, never a link
// renamed over either name; the output keeps its own mode.
job::JobStatus check_not_larger(const AudioCompressionRequest& request, const AVFormatContext* input,
                                const std::string& written_path) {
  job::before_size_check(written_path);
  const auto source_size = media::input_file_size(input);
  const auto written = files::output_file_size(written_path);
  if (!source_size || !written.ok() || *written < *source_size) return {};
  const std::uint64_t in = *source_size, out = *written;
  const bool only_encoding = asks_only_for_encoding(request, written_path);
  // A gain or a cut asked for is a change the file may show at the same size (PCM).
  if (!only_encoding && out == in) return {};
  if (!only_encoding) return err(fmt::format(failure_text::kNotSmaller, out, in));
  if (Status copied = files::copy_into_output(media::input_file_descriptor(input), written_path); !copied.ok())
    return err(failure_text::kOutputNotCreated + copied.error());
  log::warn(kCompressAudioLogTarget, "compress_audio output not smaller than its source ({} >= {} bytes): source kept",
            out, in);
  return {};
}

job::JobResult<ipc::MediaDetails> write_compression(const AudioCompressionRequest& request, AVFormatContext* input,
                                                    const media::ResolvedAudioTrack& track, const std::string& path,
                                                    const job::JobEvents& events) {
  auto output = job::open_job_output(path, nullptr);
  if (!output.ok()) return err(failure_text::kOutputNotCreated + output.error().text);
  events.progress(0.0);
  NOLU_ASSIGN_OR_RETURN(AudioTranscodeResult result,
                        transcode_audio(
                            events, input, output->get(), {track},
                            [seconds = container_seconds(input)] { return seconds; }, 0, adjustments_of(request)));
  output->reset();
  if (result.bytes_written == 0)
    return err(std::string(request.remove_silence ? kAllSilentText : job::kNothingWritten));
  NOLU_TRY(check_not_larger(request, input, path));
  events.complete(path);
  NOLU_TRY(job::require_output_file(path, failure_text::kCompressedOutputMissing));
  return media::read_media_details(path);
}

}  // namespace

Result<AudioCompressionRequest> audio_compression_request(const ipc::AudioCompressionArgs& args) {
  return AudioCompressionRequest{args.input_path,
                                 args.output_path,
                                 args.format,
                                 args.encoding,
                                 args.silence_threshold,
                                 args.volume_gain,
                                 args.remove_silence.value_or(false)};
}

std::string audio_format_family(std::string_view extension) {
  const std::string ext = text::ascii_lower(extension);
  const media::SoundFormat* spelled = media::sound_format_spelled(ext);
  return spelled ? std::string(spelled->name) : ext;
}

bool asks_only_for_encoding(const AudioCompressionRequest& request, const std::string& output_path) {
  const std::string source = audio_format_family(media::file_extension(request.input_path));
  return !source.empty() && source == audio_format_family(media::file_extension(output_path)) &&
         !request.remove_silence && request.volume_gain.value_or(0.0f) == 0.0f;
}

std::string compress_audio_output_path(const std::string& path, const std::optional<std::string>& format) {
  if (!format) return path;
  const std::string wanted = text::ascii_lower(text::trim(*format));
  if (wanted.empty()) return path;
  const std::string_view ext = media::file_extension(path);
  if (!ext.empty() && text::is_valid_utf8(ext) && text::iequals_ascii(ext, wanted)) return path;
  const std::string_view stem_end =
      ext.empty() ? std::string_view(path) : std::string_view(path).substr(0, path.size() - ext.size() - 1);
  return std::string(stem_end) + "." + wanted;
}

job::JobResult<ipc::MediaDetails> compress_audio(AudioCompressionRequest request, const job::JobEvents& events) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  NOLU_TRY(media::ffmpeg_init_once());
  const std::string wanted_path = compress_audio_output_path(request.output_path, request.format);
  NOLU_ASSIGN_OR_RETURN(media::InputFormatPtr input,
                        job::open_job_input(request.input_path, events, failure_text::kInputNotOpened));
  const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best < 0) return err(failure_text::kNoAudioStream);
  const media::ResolvedAudioTrack track = single_track(request, best);
  NOLU_TRY(media::resolve_audio_encoder(track.codec, input->streams[best]->codecpar->codec_id));

  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(wanted_path));
  return output->finish(
      write_compression(request, input.get(), track, output->write_path(), output->job_events(events)), events);
}

}  // namespace nolu::transcode
