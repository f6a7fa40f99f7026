/*
 * Turns an audio conversion request into a written file. audio_conversion_request settles format
 * and paths; convert_audio then plans the encoder, measures the input, resolves the tracks,
 * decides between stream copy and transcode, and only then reserves the output that
 * write_conversion fills. The order matters: the checks that need no output run before the
 * reservation, and stream indices are taken after the duration read, which may replace the input
 * context. A copy that gives up without an error falls through to the transcode with the same
 * tracks and duration.
 */
#include "transcode/convert_audio.h"

#include "base/failure_texts.h"
#include "base/text.h"
#include "media/sound/audio_container.h"
#include "media/sound/audio_duration.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_details.h"
#include "media/files/media_io.h"
#include "media/files/media_kind.h"
#include "media/files/output_paths.h"
#include "media/sound/sound_formats.h"
#include "transcode/audio_stream_copy.h"
#include "transcode/audio_transcode.h"
#include "job/media_open.h"
#include "job/output_reservation.h"

namespace nolu::transcode {
namespace {

// What follows from the request alone, settled before the input is opened. Conversion refers to
// it, so it must outlive the write.
struct ConversionPlan {
  std::string format;
  std::string encoder;
  bool narrow_band = false;
};

// The muxer open_audio_file will take, known before the file exists.
const AVOutputFormat* planned_muxer(const std::string& path, const std::string& format) {
  // These candidates must stay in step with open_audio_file's, or encoder and tracks would be
  // fitted to a different muxer from the one that writes. For "m4r" the first of ipod and mp4 that
  // libavformat knows wins; the result is null when the file name matches no muxer either.
  std::vector<const char*> named;
  if (format == "m4r") named = {"ipod", "mp4"};
  if (format == "ape") named = {"ape"};
  for (const char* muxer : named)
    if (const AVOutputFormat* found = av_guess_format(muxer, nullptr, nullptr)) return found;
  return av_guess_format(nullptr, path.c_str(), nullptr);
}

ConversionPlan plan_conversion(const AudioConversionRequest& request) {
  ConversionPlan plan;
  plan.format = request.format;
  // A requested codec is taken without a lookup here; check_track_encoders does that later if the
  // job has to encode.
  plan.encoder = request.codec ? *request.codec
                               : media::default_audio_codec_for_output(plan.format,
                                                                       planned_muxer(request.output_path, plan.format));
  plan.narrow_band = is_narrow_band(plan.format, plan.encoder);
  return plan;
}

// The values are container stream indices, not audio ordinals: video at 0 and audio at 1 and 2
// gives {1, 2}, so each can index input->streams directly.
std::vector<std::size_t> audio_stream_indices(const AVFormatContext* input) {
  std::vector<std::size_t> indices;
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) indices.push_back(i);
  return indices;
}

// A missing encoder must fail the job before its output file exists. Tracks naming a
// stream that is not there are left to the transcode loop, which names the problem.
Status check_track_encoders(const AVFormatContext* input, const std::vector<media::ResolvedAudioTrack>& tracks) {
  for (const auto& track : tracks) {
    if (track.source_stream_index >= input->nb_streams) continue;
    const AVCodecID source = input->streams[track.source_stream_index]->codecpar->codec_id;
    // Only success or failure counts here; the encoder found is dropped.
    NOLU_TRY(media::resolve_audio_encoder(track.codec, source));
  }
  return {};
}

// "m4r" tries the muxers "ipod" then "mp4", "ape" tries "ape"; everything else (and
// whatever those leave) is guessed from the file name.
Result<media::OutputFormatPtr> open_audio_file(const std::string& path, const std::string& format) {
  std::vector<const char*> named;
  if (format == "m4r") named = {"ipod", "mp4"};
  if (format == "ape") named = {"ape"};
  for (const char* muxer : named) {
    auto output = job::open_job_output(path, muxer);
    if (output.ok()) return std::move(output).value();
    // Only a muxer this FFmpeg does not have moves on to the next candidate. Any other failure
    // ends the job at once, since it concerns more than the choice of muxer.
    if (output.error().code != AVERROR_MUXER_NOT_FOUND)
      return err(failure_text::kOutputCreateFailed + output.error().text);
  }
  auto output = job::open_job_output(path, nullptr);
  if (!output.ok()) return err(failure_text::kOutputCreateFailed + output.error().text);
  return std::move(output).value();
}

// Built from the transcode's own results instead of reading the file again. The format reported is
// the requested name, so it stays "m4r" even when the mp4 muxer wrote the file.
ipc::MediaDetails transcoded_details(const std::string& path, const std::string& format, double duration,
                                     AudioTranscodeResult result) {
  ipc::MediaDetails details;
  details.path = path;
  details.extension = media::lower_extension(path);
  details.format_names = format;
  details.duration = duration;
  details.size = media::file_size_on_disk(path, result.bytes_written);
  details.streams = std::move(result.streams);
  return details;
}

constexpr const char* kMissingOutput = failure_text::kConvertedOutputMissing;

// The inputs of one write. plan, input and tracks are borrowed from convert_audio, whose locals
// live until the write has returned.
struct Conversion {
  const ConversionPlan& plan;
  AVFormatContext* input;
  const std::vector<media::ResolvedAudioTrack>& tracks;
  DurationSource duration;
  bool copy_allowed;
};

// Everything that touches the output file; the output is closed when this returns.
job::JobResult<ipc::MediaDetails> write_conversion(const Conversion& c, const std::string& path,
                                                   const job::JobEvents& events) {
  NOLU_ASSIGN_OR_RETURN(media::OutputFormatPtr output, open_audio_file(path, c.plan.format));
  if (c.copy_allowed) {
    // An error here, as opposed to an outcome other than Copied, ends the job without trying the
    // transcode.
    NOLU_ASSIGN_OR_RETURN(CopyOutcome outcome,
                          copy_audio_streams(events, c.input, output.get(), c.tracks, c.duration, path));
    if (outcome == CopyOutcome::Copied) {
      // Closing comes first, so that the check and the read of the details see the finished file.
      output.reset();
      NOLU_TRY(job::require_output_file(path, kMissingOutput));
      return media::read_media_details(path);
    }
    // The copy left streams (and maybe a failed header) behind: start the file afresh.
    if (outcome == CopyOutcome::NotCopiedAfterSetup) {
      // The old handle is released before the path is opened again; otherwise both would be open
      // on the same file until the assignment.
      output.reset();
      NOLU_ASSIGN_OR_RETURN(output, open_audio_file(path, c.plan.format));
    }
  }
  // Reached when no copy was allowed or when the copy gave up; in the latter case output is the
  // first file, or the fresh one if streams had already been set up.
  NOLU_ASSIGN_OR_RETURN(AudioTranscodeResult result,
                        transcode_audio(events, c.input, output.get(), c.tracks, c.duration, 0, std::nullopt));
  output.reset();
  events.complete(path);
  NOLU_TRY(job::require_output_file(path, kMissingOutput));
  return transcoded_details(path, c.plan.format, c.duration(), std::move(result));
}

// The duration's failure text: an input that cannot be opened fails as the duration's
// read of it does.
constexpr const char* kDurationOpenFailure = failure_text::kInputNotOpened;

// The input's duration, and the input ready for the conversion's reading: rewound, or
// opened again where its format cannot seek back to the start.
job::JobResult<double> read_duration_then_rewind(media::InputFormatPtr& input, const std::string& path,
                                                 const job::JobEvents& events) {
  // Measuring reads the input's packets, so the context is at the start again only if the rewind
  // succeeded.
  const media::InputDuration duration = media::read_audio_duration_and_rewind(input.get(), path);
  // Tested before the rewind's result, so that a cancelled job ends as cancelled and does not open
  // the input again.
  if (events.is_cancelled()) return job::cancelled_error();
  if (!duration.rewound.ok()) {
    // The caller's handle is replaced, which voids pointers into the old context; convert_audio
    // therefore looks at the streams only after this call.
    input.reset();
    NOLU_ASSIGN_OR_RETURN(input, job::open_job_input(path, events, kDurationOpenFailure));
  }
  return duration.seconds;
}

}  // namespace

Result<AudioConversionRequest> audio_conversion_request(const ipc::AudioConversionArgs& args) {
  AudioConversionRequest request;
  request.input_path = args.input_path;
  if (!text::trim(args.format).empty()) request.format = text::ascii_lower(args.format);
  else if (std::string ext = media::lower_extension(args.input_path); !ext.empty()) request.format = ext;
  else request.format = "mp3";
  if (args.output_path) {
    request.output_path = *args.output_path;
  } else {
    // Needs request.format, which is why the format is settled first: the default path is derived
    // from it.
    NOLU_ASSIGN_OR_RETURN(request.output_path, media::audio_conversion_output_path(args.input_path, request.format));
  }
  request.codec = args.codec;
  request.audio_tracks = args.audio_tracks;
  request.bitrate = args.bitrate;
  request.sample_rate = args.sample_rate;
  request.channels = args.channels;
  request.bit_depth = args.bit_depth;
  request.quality = args.quality;
  request.use_hardware_acceleration = args.use_hardware_acceleration.value_or(false);
  request.use_ultra_fast_speed = args.use_ultra_fast_speed.value_or(false);
  return request;
}

// An unknown format has no row and counts as not narrow-band, leaving the encoder name to decide;
// "libopencore_amrnb" matches by its "amr". The search is case-sensitive.
bool is_narrow_band(std::string_view format, std::string_view encoder) {
  const media::SoundFormat* row = media::sound_format_named(format);
  return (row && media::is_narrow_band(*row)) || encoder.find("amr") != std::string_view::npos;
}

std::vector<media::ResolvedAudioTrack> build_audio_track_configs(const AudioConversionRequest& request,
                                                                 const std::vector<std::size_t>& audio_streams,
                                                                 const std::string& encoder, bool narrow_band) {
  std::vector<media::ResolvedAudioTrack> tracks;
  // Lays down the request's values as defaults; a track entry's own values must be applied after
  // it, or they would be overwritten.
  auto from_request = [&](media::ResolvedAudioTrack& t) {
    t.bitrate = request.bitrate;
    t.sample_rate = request.sample_rate;
    t.channels = request.channels;
    t.bit_depth = request.bit_depth;
    t.quality = request.quality;
  };
  if (!request.audio_tracks) {
    for (std::size_t index : audio_streams) {
      media::ResolvedAudioTrack t;
      t.codec = encoder;
      from_request(t);
      t.filter_spec = request.filter;
      t.source_stream_index = index;
      tracks.push_back(std::move(t));
    }
  } else {
    for (std::size_t j = 0; j < request.audio_tracks->size(); ++j) {
      const ipc::AudioTrackConfig& entry = (*request.audio_tracks)[j];
      const ipc::AudioEncodingParams& e = entry.encoding;
      media::ResolvedAudioTrack t;
      from_request(t);
      // With audio streams {1, 3} and three entries that name no stream, the entries get 1, 3 and
      // 1. front() needs at least one audio stream, which convert_audio ensures before calling.
      t.source_stream_index =
          entry.source_stream_index.value_or(j < audio_streams.size() ? audio_streams[j] : audio_streams.front());
      t.codec = e.codec ? e.codec : std::optional<std::string>(encoder);
      // Each field falls back on its own: with a request of 128 kbit/s and 44100 Hz, an entry that
      // sets only 192 kbit/s yields 192 at 44100 Hz.
      if (e.bitrate) t.bitrate = e.bitrate;
      if (e.sample_rate) t.sample_rate = e.sample_rate;
      if (e.channels) t.channels = e.channels;
      if (e.bit_depth) t.bit_depth = e.bit_depth;
      if (e.quality) t.quality = e.quality;
      // An entry's filter replaces the request's; the two are not chained.
      t.filter_spec = entry.filter_spec ? entry.filter_spec : request.filter;
      tracks.push_back(std::move(t));
    }
  }
  if (narrow_band) {
    // Narrow-band speech is the AMR format's one channel at its one rate.
    const media::SoundLimits& speech = media::sound_format("amr").limits;
    for (auto& t : tracks) {
      // Done last so that it overrides rates and channel counts from both the request and the
      // entries; bit rate and quality stay as they were.
      t.sample_rate = static_cast<std::uint32_t>(speech.min_sample_rate);
      t.channels = static_cast<std::uint32_t>(speech.max_channels);
    }
  }
  return tracks;
}

job::JobResult<ipc::MediaDetails> convert_audio(AudioConversionRequest request, const job::JobEvents& events) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  NOLU_TRY(media::ffmpeg_init_once());
  // Planning asks libavformat for a muxer, so it has to follow the FFmpeg initialisation.
  const ConversionPlan plan = plan_conversion(request);
  events.progress(0.0);
  // One open serves the duration and the conversion: the duration reads the metadata and
  // every packet of the job's own input, which is then rewound for the conversion.
  NOLU_ASSIGN_OR_RETURN(media::InputFormatPtr input,
                        job::open_job_input(request.input_path, events, kDurationOpenFailure));
  NOLU_ASSIGN_OR_RETURN(const double duration, read_duration_then_rewind(input, request.input_path, events));
  const std::vector<std::size_t> audio_streams = audio_stream_indices(input.get());
  if (audio_streams.empty()) return err(failure_text::kNoAudioStream);
  auto tracks = build_audio_track_configs(request, audio_streams, plan.encoder, plan.narrow_band);
  // With audio streams present, this happens only when the request carries an empty track list.
  if (tracks.empty()) return err(failure_text::kNoAudioTracks);
  // Fitted before the copy decision, so that copying is judged on the tracks as the container will
  // take them.
  tracks =
      media::fit_tracks_to_container(planned_muxer(request.output_path, plan.format), input.get(), std::move(tracks));
  const bool copy_allowed = can_copy_audio_tracks(input.get(), tracks);
  // A stream copy needs no encoder, so the lookup is made only when the job is bound to transcode.
  if (!copy_allowed) NOLU_TRY(check_track_encoders(input.get(), tracks));

  // From here on an output exists; the failures above return without having reserved one.
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(request.output_path));
  // The write is an argument, so it has run and closed its file before finish begins. It uses the
  // reservation's write path and events, not the request's path and the caller's events.
  return output->finish(
      write_conversion(Conversion{plan, input.get(), tracks, [duration] { return duration; }, copy_allowed},
                       output->write_path(), output->job_events(events)),
      events);
}

}  // namespace nolu::transcode
