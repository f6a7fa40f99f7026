/*
 * Re-encodes the best picture stream of an input to a target rate, carries chosen sound and
 * subtitle streams beside it, and turns down a result that measures no smaller than its source.
 * compress_video reserves the output, opens the input and hands a CompressionRules object to
 * run_video_job; the steps share that object's members, so each relies on what earlier ones filled
 * in. Stream set-up comes first, then the header, which settles the output time bases the packet
 * loop needs. In the loop, pictures arrive decoded and are encoded in place, sound goes through an
 * AudioLane, and subtitle packets go straight to the sink. Flushing drains the encoders, and
 * finish closes the file before comparing sizes and reporting the figures.
 */
#include "transcode/video/video_compression.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/held_file.h"
#include "base/log.h"
#include "media/sound/audio_container.h"
#include "media/ffmpeg/debug_text.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_io.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_details.h"
#include "media/encode/output_sink.h"
#include "transcode/audio_lane.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_decode_ahead.h"
#include "job/media_open.h"
#include "job/output_reservation.h"
#include "transcode/compression_audio_track.h"
#include "transcode/start_offset.h"
#include "transcode/video/video_compress_frame_stage.h"
#include "transcode/video/video_compress_stream.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_job.h"
#include "transcode/video/video_stages.h"
#include "transcode/video/video_subtitle_stage.h"

namespace nolu::transcode {
namespace {

template <class T>
std::string debug_value(const std::optional<T>& v) {
  // An absent option stays distinct from a zero in the log: 0 prints as "Some(0)", no value as
  // "None".
  return v ? fmt::format("Some({})", *v) : "None";
}

void log_start(const CompressVideoSettings& s, const VideoCompressionRequest& a) {
  log::info(kCompressVideoLogTarget,
            "compress_video start: input={} output={} codec={} bitrate={} frame_rate={} preset={} gop={} use_hw={} "
            "use_ultra_fast={}",
            s.input_path, s.output_path, media::debug_optional_text(a.codec), debug_value(a.bitrate),
            media::debug_optional_text(a.frame_rate), media::debug_optional_text(a.preset),
            debug_value(a.keyframe_interval), debug_value(a.use_hardware_acceleration),
            debug_value(a.use_ultra_fast_speed));
}

// A float result beyond the type's range becomes its largest value, a negative one 0.
template <class T>
T truncated(double value) {
  // NaN has to be caught by name: it fails both comparisons, and casting it to an integer is
  // undefined.
  if (std::isnan(value) || value <= 0) return 0;
  // The test is >= because the largest 64-bit values have no exact double: for uint64_t the limit
  // rounds up to 2^64, which the cast below could not hold.
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// A view of the job's state for one step, owning nothing. CompressionRules::streams builds it
// afresh for each call, and the members it refers to have to outlive it.
struct Compression {
  AVFormatContext* input;
  media::OutputSink& output;  // started: the header is written
  CompressVideoStream& video;
  std::vector<CompressAudioStream>& audio;     // in track order; the first carries the file's tags
  VideoSubtitles& subtitles;                   // the subtitle streams the container holds, as conversion keeps them
  std::vector<AVRational>& output_time_bases;  // the streams' clocks once the header is written
};

Status write_compress_header(media::OutputSink& sink, CompressVideoStream& video,
                             std::vector<CompressAudioStream>& audio, std::vector<AVRational>& output_time_bases) {
  // The muxer may replace the requested time bases while writing the header, so the streams'
  // clocks are read back only afterwards. Syncing earlier would leave packets stamped in a clock
  // the file does not use.
  NOLU_TRY(write_output_header(sink, "compress_video write_header", "Head Write Error"));
  const AVFormatContext* output = sink.context();
  sync_compress_video_time_base(video, output);
  for (auto& track : audio) sync_compress_audio_time_base(track, output);
  // Covers the output's streams as a whole; the subtitles look their clocks up here when they are
  // written and flushed.
  output_time_bases = record_output_time_bases(output);
  return {};
}

// Before the first packet, with the frame steps of the time bases the header settled.
void set_compress_sink_rules(media::OutputSink& sink, const CompressVideoStream& video,
                             const std::vector<CompressAudioStream>& audio) {
  sink.set_rules(video.output_stream_index, compress_video_stream_rules(video));
  for (const auto& track : audio) sink.set_rules(track.track.output_stream_index, compress_audio_stream_rules(track));
}

// Finds the track fed by an input stream, or nullptr. The pointer is into the vector, so it is
// good only until the vector grows. Set-up also uses this to spot a stream listed twice.
CompressAudioStream* track_of(std::vector<CompressAudioStream>& audio, int stream_index) {
  for (auto& track : audio)
    if (static_cast<int>(track.track.input_stream_index) == stream_index) return &track;
  return nullptr;
}

// The sound on its own thread beside the pictures; its packets come back to be written here.
AudioLane::Work compress_audio_work(std::vector<CompressAudioStream>& audio, media::OutputSink& sink) {
  // Both captures are references, so the track vector must keep its size and outlive the lane that
  // runs this work.
  return [&audio, &sink](const AVPacket* packet) -> Status {
    CompressAudioStream* track = track_of(audio, packet->stream_index);
    if (!track) return {};
    // Raised only while the lane handles a packet. The status is held in a variable so that the
    // flag drops after a failure too; finish_compress_audio later runs on the same tracks with it
    // lowered.
    track->hand_over = true;
    Status processed = process_compress_audio_packet(*track, packet, sink);
    track->hand_over = false;
    return processed;
  };
}

// Takes items from the decode-ahead reader until the input ends and routes each by kind: pictures
// to the encoder, subtitle packets to the sink, sound packets to the lane. Packets of other
// streams are dropped.
job::JobStatus run_compress_packet_loop(const Compression& c, const job::JobEvents& events) {
  // No sound means no lane, so each use below tests it first. Being declared before the reader, it
  // is destroyed after it on every way out.
  std::optional<AudioLane> lane;
  if (!c.audio.empty()) lane.emplace(compress_audio_work(c.audio, c.output));
  VideoDecodeAhead ahead(c.input, compression_video_decoding(c.video));
  for (;;) {
    VideoDecodeItem item = ahead.next(events.cancelled);
    if (item.kind == VideoDecodeItem::Kind::End) break;
    // Checked ahead of the failure below, so a read that broke off because of a cancellation is
    // reported as cancelled and not as an input error.
    if (events.is_cancelled()) return job::cancelled_error();
    // Done on every turn, whatever the item is, so finished sound is written between the pictures
    // instead of piling up until the end.
    if (lane) NOLU_TRY(lane->write_ready(c.output));
    if (item.kind == VideoDecodeItem::Kind::Failure) return err(item.error);
    if (item.kind == VideoDecodeItem::Kind::Picture) {
      NOLU_TRY(encode_compress_decoded_frame(c.video, item.frame.get(), c.output));
      continue;
    }
    // The sign is tested before the cast: an index of -1 would otherwise become a huge unsigned
    // stream number.
    if (item.packet->stream_index >= 0 && c.subtitles.carries(static_cast<std::size_t>(item.packet->stream_index))) {
      NOLU_TRY(c.subtitles.write(item.packet.get(), c.output, c.output_time_bases));
      continue;
    }
    // The track is looked up before the packet is moved away; after the move the item no longer
    // holds it.
    if (lane && track_of(c.audio, item.packet->stream_index)) NOLU_TRY(lane->submit(std::move(item.packet)));
  }
  // Waits for the sound still in the lane and writes it. This has to come before
  // flush_compress_encoders, which uses the same audio tracks without a lane.
  if (lane) NOLU_TRY(lane->finish(c.output));
  // A cancelled job's reads fail through the input's interrupt, which ends the packets early.
  if (events.is_cancelled()) return job::cancelled_error();
  return {};
}

// Drains what the encoders and subtitles still hold, after the packet loop has ended and before
// the sink is finished; packets coming out here still belong ahead of the trailer.
job::JobStatus flush_compress_encoders(const Compression& c) {
  NOLU_TRY(finish_compress_video(c.video, c.output));
  for (auto& track : c.audio) NOLU_TRY(finish_compress_audio(track, c.output));
  NOLU_TRY(c.subtitles.flush(c.output, c.output_time_bases));
  return {};
}

// Sets up one sound track. An empty optional means the input has no audio stream to use, which is
// no failure; an error means a stream was found but could not be set up.
Result<std::optional<CompressAudioStream>> set_up_audio_track(AVFormatContext* input, AVFormatContext* output,
                                                              const CompressVideoSettings& s,
                                                              const std::optional<ipc::AudioTrackConfig>& config,
                                                              std::int64_t start_offset_us) {
  const std::optional<std::uint64_t> requested = config ? config->source_stream_index : std::nullopt;
  const std::optional<std::size_t> index = select_compress_audio_stream(input, requested);
  // A requested stream that is missing or not audio has already been replaced by the best one, so
  // this is reached only when that search found nothing either.
  if (!index) {
    if (requested)
      log::warn(kCompressVideoLogTarget,
                "compress_video requested audio stream index {} not found or not audio, fallback to best stream failed",
                debug_value(requested));
    return std::optional<CompressAudioStream>{};
  }
  NOLU_ASSIGN_OR_RETURN(CompressAudioStream audio,
                        set_up_compress_audio_stream(input, *index, output, config, s.output_extension));
  // The offset belongs to the whole input and is given in microseconds, while the track counts in
  // its own stream's time base. The pictures get the same offset, which keeps both in step.
  audio.track.start_offset = start_offset_in_stream(start_offset_us, input->streams[*index]->time_base);
  return std::optional<CompressAudioStream>(std::move(audio));
}

// The first listed track (else the best stream), then every further one the request lists
// whose stream exists and is audio: a film keeps its languages and commentary.
Result<std::vector<CompressAudioStream>> set_up_audio(AVFormatContext* input, AVFormatContext* output,
                                                      const CompressVideoSettings& s, std::int64_t start_offset_us) {
  std::vector<CompressAudioStream> tracks;
  // The empty list is a valid result: the packet loop then starts no lane and the output has no
  // sound.
  if (!s.audio.included) return tracks;
  NOLU_ASSIGN_OR_RETURN(std::optional<CompressAudioStream> first,
                        set_up_audio_track(input, output, s, s.audio.first, start_offset_us));
  // No first track means even the best-stream search came up empty, so the further entries could
  // not match an audio stream.
  if (!first) return tracks;
  tracks.push_back(std::move(*first));
  for (const auto& config : s.audio.further) {
    // Without an index, set_up_audio_track would fall back to the best stream and could add one
    // already taken.
    if (!config.source_stream_index) continue;
    const std::uint64_t index = *config.source_stream_index;
    // The range is tested first because the stream array is read next. Streams already taken are
    // skipped: if the first track fell back to stream 1 and the request also lists 1 and 2, only 2
    // is added.
    if (index >= input->nb_streams || input->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
        track_of(tracks, static_cast<int>(index)))
      continue;
    NOLU_ASSIGN_OR_RETURN(std::optional<CompressAudioStream> track,
                          set_up_audio_track(input, output, s, config, start_offset_us));
    if (track) tracks.push_back(std::move(*track));
  }
  return tracks;
}

// The file's tags, each kept stream's own tags, the subtitles' identities, the chapters
// (shifted as the streams are) and the cover picture, where the output holds them.
Result<std::optional<media::CoverArt>> add_tags_and_cover(AVFormatContext* input, AVFormatContext* output,
                                                          int video_index, const CompressVideoStream& video,
                                                          const std::vector<CompressAudioStream>& audio,
                                                          const VideoSubtitles& subtitles,
                                                          std::int64_t start_offset_us) {
  // With several tracks the first one counts; -1 stands for no sound.
  const int audio_index = audio.empty() ? -1 : static_cast<int>(audio.front().track.input_stream_index);
  media::copy_file_tags(input, audio_index, output);
  if (video.output_stream_index < output->nb_streams)
    media::copy_stream_tags(input->streams[video_index], output->streams[video.output_stream_index]);
  for (const auto& track : audio)
    if (track.track.output_stream_index < output->nb_streams)
      media::copy_stream_tags(input->streams[track.track.input_stream_index],
                              output->streams[track.track.output_stream_index]);
  for (const SubtitleStream& sub : subtitles.streams())
    if (sub.input_index < input->nb_streams && sub.output_index < output->nb_streams)
      keep_track_identity(input->streams[sub.input_index], output->streams[sub.output_index]);
  // Chapters are an extra: failing to copy them is logged and the job goes on.
  if (const int ret = media::copy_chapters(input, output, start_offset_us); ret < 0)
    log::warn(kCompressVideoLogTarget, "compress_video chapters left out: {}", media::av_error_text(ret));
  // When the stream being encoded is itself the attached picture, adding a cover as well would put
  // it in the output twice.
  if (input->streams[video_index]->disposition & AV_DISPOSITION_ATTACHED_PIC) return std::optional<media::CoverArt>{};
  return media::add_cover_art_stream(input, output);
}

// Whether nothing but the encoding was asked for: the source's codec, container, picture
// size and frame rate, and its sound. Another codec asked for is a new encoding, not the
// source's bytes.
bool asks_only_for_encoding(AVFormatContext* input, int video_index, const CompressVideoSettings& s,
                            const VideoCompressionRequest& args, AVCodecID output_codec) {
  const AVStream* stream = input->streams[video_index];
  // Compares with the codec of the encoder that was opened, so a request naming no codec is judged
  // by what was really used.
  if (stream->codecpar->codec_id != output_codec) return false;
  const int w = stream->codecpar->width;
  const int h = stream->codecpar->height;
  // A side that was not requested counts as unchanged.
  const auto side = [](std::optional<std::uint32_t> v, int own) { return !v || static_cast<int>(*v) == own; };
  // The stored size ignores rotation, while the output is upright. A film stored as 1920x1080 with
  // a quarter turn and requested as 1080x1920 keeps its own size, hence the swapped comparison.
  const bool same_size = (side(args.width, w) && side(args.height, h)) || (side(args.width, h) && side(args.height, w));
  const AVRational avg = stream->avg_frame_rate;
  const std::optional<std::int32_t> rate = parse_compress_frame_rate(args.frame_rate);
  // Requested rates are whole numbers, so the source's average is rounded first: 30000/1001 is
  // about 29.97 and matches a request for 30. A source with no known average matches no requested
  // rate.
  const bool same_rate = !rate || (avg.num > 0 && avg.den > 0 && std::lround(av_q2d(avg)) == *rate);
  return media::lower_extension(s.input_path) == s.output_extension && same_size && same_rate && s.audio.included;
}

// A compression never hands back a bigger file. When only the encoding was asked for,
// the source's own bytes stand in for an encode that came out no smaller (true: the
// output now holds them); otherwise the job fails and its output is removed.
Result<bool> check_not_larger(AVFormatContext* input, int video_index, const CompressVideoSettings& s,
                              const VideoCompressionRequest& args, AVCodecID output_codec) {
  job::before_size_check(s.output_path);
  // Both files through their descriptors: the input the job read and the output it holds,
  // never a link renamed over either name; the output keeps its own mode.
  const auto source_size = media::input_file_size(input);
  const auto written = files::output_file_size(s.output_path);
  // If either size cannot be read there is nothing to compare and the encode stands. Equal sizes
  // do not pass: 1000 bytes from a source of 1000 goes on to the checks below.
  if (!source_size || !written.ok() || *written < *source_size) return false;
  const std::uint64_t in = *source_size, out = *written;
  if (!asks_only_for_encoding(input, video_index, s, args, output_codec))
    return err(fmt::format(failure_text::kNotSmaller, out, in));
  // Overwrites the finished encode in place, so the output must already be closed. A failed copy
  // fails the job, since the file may then hold neither version whole.
  if (Status copied = files::copy_into_output(media::input_file_descriptor(input), s.output_path); !copied.ok())
    return err(failure_text::kOutputWriteFailed + copied.error());
  log::warn(kCompressVideoLogTarget, "compress_video output not smaller than its source ({} >= {} bytes): source kept",
            out, in);
  return true;
}

// The compression's side of the video job: the best picture stream re-encoded to a target
// rate, the listed sound and the subtitles beside it, and never a bigger file.
class CompressionRules final : public VideoJobRules {
 public:
  CompressionRules(AVFormatContext* input, const CompressVideoSettings& settings, const VideoCompressionRequest& args,
                   const job::JobEvents& events)
      : input_(input), settings_(settings), args_(args), events_(events) {}

  const char* output_failure() const override { return failure_text::kOutputWriteFailed; }

  // Fills timing_ and best_, which the later steps read.
  job::JobStatus plan() override {
    timing_ = probe_input_timing(input_);
    log_start(settings_, args_);
    log::info(kCompressVideoLogTarget, "compress_video input media: duration={:.3f}s", timing_.duration_seconds);
    best_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A failed search gives a negative code; stopping here is what makes the later casts and array
    // accesses with best_ valid.
    if (best_ < 0) return err("No Video Stream");
    return {};
  }

  // The order fixes the stream order of the output: pictures first, then sound, subtitles and a
  // cover. Tags come last because they are copied by the output indices the earlier calls
  // assigned.
  job::JobStatus set_up_streams(AVFormatContext* output) override {
    const CompressVideoInput video_input{input_, static_cast<std::size_t>(best_), settings_.output_extension,
                                         timing_.duration_seconds, timing_.start_offset_us};
    NOLU_ASSIGN_OR_RETURN(video_, set_up_compress_video_stream(video_input, output, args_, events_));
    NOLU_ASSIGN_OR_RETURN(audio_, set_up_audio(input_, output, settings_, timing_.start_offset_us));
    NOLU_ASSIGN_OR_RETURN(subtitles_,
                          VideoSubtitles::set_up(input_, output, settings_.output_extension, timing_.start_offset_us));
    NOLU_ASSIGN_OR_RETURN(
        cover_, add_tags_and_cover(input_, output, best_, video_, audio_, subtitles_, timing_.start_offset_us));
    return {};
  }

  job::JobStatus write_header(media::OutputSink& sink) override {
    return write_compress_header(sink, video_, audio_, output_time_bases_);
  }

  job::JobStatus start_writing(media::OutputSink& sink) override {
    // The rules go in first, since the cover picture below is already sent through the sink.
    set_compress_sink_rules(sink, video_, audio_);
    if (cover_) NOLU_TRY(media::write_cover_art(input_, sink, *cover_));
    return {};
  }

  job::JobStatus run_packet_loop(media::OutputSink& sink) override {
    return run_compress_packet_loop(streams(sink), events_);
  }

  job::JobStatus flush(media::OutputSink& sink) override { return flush_compress_encoders(streams(sink)); }

  // The output is closed before the check: the size compared is the finished file's.
  job::JobResult<ipc::MediaDetails> finish(media::OutputSink& sink, media::OutputFormatPtr output) override {
    if (const media::MuxStatus finished = sink.finish(); !finished.ok())
      return err(failure_text::kTrailerFailed + media::av_error_text(finished.error()));
    // Read from the output context, so it has to happen before the reset below frees it.
    const std::vector<ipc::MediaStreamInfo> subtitle_infos = subtitles_.stream_infos(output.get());
    output.reset();
    // Subtitles do not count here: a file holding only them, with no picture or sound bytes, is
    // reported as nothing written.
    const bool sound_written =
        std::any_of(audio_.begin(), audio_.end(), [](const auto& t) { return t.track.bytes_written > 0; });
    if (video_.bytes_written == 0 && !sound_written) return err(std::string(job::kNothingWritten));
    NOLU_ASSIGN_OR_RETURN(const bool source_stands_in,
                          check_not_larger(input_, best_, settings_, args_, video_.encoder->codec_id));
    events_.complete(settings_.output_path);
    // The byte counts and stream descriptions gathered so far belong to the encode that was
    // replaced, so the details are read from the copied file instead.
    if (source_stands_in) {
      NOLU_ASSIGN_OR_RETURN(ipc::MediaDetails copied, media::read_media_details(settings_.output_path));
      return copied;
    }
    return result(subtitle_infos);
  }

 private:
  Compression streams(media::OutputSink& sink) {
    return Compression{input_, sink, video_, audio_, subtitles_, output_time_bases_};
  }

  ipc::MediaDetails result(const std::vector<ipc::MediaStreamInfo>& subtitle_infos) const {
    std::vector<CompressedStreamFigures> audio_figures;
    // The target rate is signed in the track; a negative one is raised to 0, as the cast would
    // turn -1 into an enormous rate.
    for (const auto& track : audio_)
      audio_figures.push_back(
          CompressedStreamFigures{track.track.bytes_written, describe_compress_audio_stream(track),
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(0, track.track.target_bit_rate))});
    CompressOutputSummary summary = summarize_compress_output(
        timing_.duration_seconds,
        CompressedStreamFigures{video_.bytes_written, describe_compress_video_stream(video_), video_.target_bit_rate},
        audio_figures);
    // Added after the summary was computed, so the total includes the subtitles while the average
    // rate covers pictures and sound alone.
    add_saturating(summary.written_bytes, subtitles_.bytes_written());
    // Appended behind the sorted list, so subtitles are reported after the pictures and sound
    // whatever their index.
    summary.streams.insert(summary.streams.end(), subtitle_infos.begin(), subtitle_infos.end());
    std::optional<std::uint64_t> average;
    // The cast to unsigned loses nothing, because truncated never gives a negative average.
    if (summary.average_bit_rate) average = static_cast<std::uint64_t>(*summary.average_bit_rate);
    log_pipeline_summary("compress_video", settings_.output_path, timing_.duration_seconds, summary.written_bytes,
                         average, summary.target_total_bit_rate, summary.estimated_target_size);
    return build_output_media(settings_.output_path, "video", timing_.duration_seconds,
                              media::file_size_on_disk(settings_.output_path, summary.written_bytes), summary.streams);
  }

  AVFormatContext* input_;
  // Held by reference, like the request and events below: compress_video keeps all three, and the
  // input, alive until the job has run.
  const CompressVideoSettings& settings_;
  const VideoCompressionRequest& args_;
  const job::JobEvents& events_;
  InputTiming timing_;
  int best_ = -1;  // the picture stream
  CompressVideoStream video_;
  std::vector<CompressAudioStream> audio_;
  VideoSubtitles subtitles_;
  std::optional<media::CoverArt> cover_;
  std::vector<AVRational> output_time_bases_;
};

}  // namespace

CompressVideoSettings build_compress_video_settings(const VideoCompressionRequest& args, std::string output_path) {
  CompressVideoSettings s;
  s.audio = args.audio;
  s.input_path = args.input_path;
  // Taken before the path is moved from on the next line; afterwards output_path has no dependable
  // content.
  s.output_extension = media::lower_extension(output_path);
  s.output_path = std::move(output_path);
  return s;
}

// Uses the requested stream if it exists and is audio, else FFmpeg's best audio stream. None only
// when the input has no audio stream to offer.
std::optional<std::size_t> select_compress_audio_stream(AVFormatContext* input,
                                                        std::optional<std::uint64_t> requested) {
  if (requested && *requested < input->nb_streams &&
      input->streams[*requested]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    return static_cast<std::size_t>(*requested);
  const int best = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best < 0) return std::nullopt;
  return static_cast<std::size_t>(best);
}

// The form for at most one sound track; it wraps the track in a list and leaves the sums to the
// overload below.
CompressOutputSummary summarize_compress_output(double duration_seconds, const CompressedStreamFigures& video,
                                                const std::optional<CompressedStreamFigures>& audio) {
  std::vector<CompressedStreamFigures> tracks;
  if (audio) tracks.push_back(*audio);
  return summarize_compress_output(duration_seconds, video, tracks);
}

CompressOutputSummary summarize_compress_output(double duration_seconds, const CompressedStreamFigures& video,
                                                const std::vector<CompressedStreamFigures>& audio) {
  CompressOutputSummary s;
  s.written_bytes = video.bytes_written;
  s.target_total_bit_rate = video.target_bit_rate;
  s.streams.push_back(video.info);
  for (const auto& track : audio) {
    add_saturating(s.written_bytes, track.bytes_written);
    add_saturating(s.target_total_bit_rate, track.target_bit_rate);
    s.streams.push_back(track.info);
  }
  // Puts the streams in output order. Being stable, the sort keeps the pictures ahead of sound
  // should two indices be equal.
  std::stable_sort(s.streams.begin(), s.streams.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  // An unknown or zero length would mean dividing by zero, so the average and the estimate are
  // then left unset.
  if (duration_seconds > 0) {
    // Bytes to bits per second: 1,500,000 bytes over 10 s give 1,200,000.
    s.average_bit_rate = truncated<std::int64_t>(static_cast<double>(s.written_bytes) * 8.0 / duration_seconds);
    // Bits to bytes, by the factor 0.125: a total target of 2,128,000 bit/s over 10 s gives
    // 2,660,000 bytes.
    s.estimated_target_size =
        truncated<std::uint64_t>(static_cast<double>(s.target_total_bit_rate) * duration_seconds * 0.125);
  }
  return s;
}

job::JobResult<ipc::MediaDetails> compress_video(const VideoCompressionRequest& args, const job::JobEvents& events) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  NOLU_TRY(media::ffmpeg_init_once());
  avdevice_register_all();
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(args.output_path));
  // Settings carry the reservation's write path, not the requested one, so the encoding, the size
  // check and the reported details all work on the reserved file.
  const CompressVideoSettings settings = build_compress_video_settings(args, output->write_path());
  NOLU_ASSIGN_OR_RETURN(media::InputFormatPtr input,
                        job::open_job_input(settings.input_path, events, failure_text::kInputReadFailed));
  const job::JobEvents job_events = output->job_events(events);
  // The job's streams, threads and files are gone before the output is finished.
  auto written = [&] {
    // The rules borrow the input, which is declared outside the lambda and therefore outlives
    // them.
    CompressionRules rules(input.get(), settings, args, job_events);
    return run_video_job(rules, settings.output_path);
  }();
  // Called for a failed or cancelled job too: the reservation receives the result, whichever it
  // is, and settles the output accordingly.
  return output->finish(std::move(written), events);
}

}  // namespace nolu::transcode
