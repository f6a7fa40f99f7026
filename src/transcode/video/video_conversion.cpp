/*
 * Converts one media file into a video file: convert_video opens the input, probes its timing,
 * settles the container, reserves the output path and hands a ConversionRules object to
 * run_video_job. The steps of that object share state and depend on their order: set_up_streams
 * fills audio_, map_ and black_, write_header records time_bases_, and start_writing,
 * run_packet_loop and flush build on these. finish writes the trailer, adds up the bytes of the
 * streams and builds the returned details. The reservation outlives the rules object and takes the
 * result last, be it a success or an error.
 */
#include "transcode/video/video_conversion.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "media/files/stream_bit_rate.h"
#include "media/sound/audio_container.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_io.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_details.h"
#include "media/encode/output_sink.h"
#include "transcode/audio_mux_stage.h"
#include "transcode/audio_track.h"
#include "transcode/audio_transcode.h"
#include "job/media_open.h"
#include "job/output_reservation.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_black_stage.h"
#include "transcode/video/video_frame_stage.h"
#include "transcode/video/video_job.h"
#include "transcode/video/video_stages.h"
#include "transcode/video/video_watermark_filter.h"

namespace nolu::transcode {
namespace {

// The audio tracks being encoded, and for each input stream the positions in processors that it
// feeds. One input stream can feed several tracks: if the first two tracks both read input stream
// 1, sources[1] holds 0 and 1. Since these are positions, processors must not be reordered or
// shortened once sources is filled.
struct AudioSide {
  std::vector<media::AudioTrackProcessor> processors;
  AudioSources sources;
};

// A stream the container's tables announce but whose packets FFmpeg never saw (a
// broadcast recording's unused language track, listed as "0 channels"): nothing to
// decode, and no encoder opens for it.
bool lacks_audio_parameters(const AVStream* stream) {
  // One missing value is enough: a stream with 2 channels but a sample rate of 0 counts as lacking
  // parameters.
  const AVCodecParameters* p = stream->codecpar;
  return p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0;
}

// Without tracks asked for, every audio stream becomes one; those without parameters are
// left out, as the ffmpeg program never picks them. Tracks asked for stay as they are.
std::vector<media::ResolvedAudioTrack> decodable_audio_tracks(const AVFormatContext* input,
                                                              const ConvertVideoSettings& settings) {
  if (settings.request.audio_tracks) return settings.audio_tracks;
  std::vector<media::ResolvedAudioTrack> tracks;
  for (const auto& track : settings.audio_tracks) {
    const std::uint64_t index = track.source_stream_index;
    // The range check guards the array access only. A track with an index past the input's streams
    // stays in the list here and is dropped later by set_up_audio_tracks.
    if (index < input->nb_streams && lacks_audio_parameters(input->streams[index])) {
      const AVCodecParameters* p = input->streams[index]->codecpar;
      log::warn(kConvertVideoLogTarget,
                "convert_video skip audio source stream without parameters: source_stream_index={} channels={} "
                "sample_rate={}",
                index, p->ch_layout.nb_channels, p->sample_rate);
      continue;
    }
    tracks.push_back(track);
  }
  return tracks;
}

// Opens one encoder stream per track, in list order. Tracks that point at no stream or at a stream
// that is not audio are passed over, while a failed encoder set-up ends the whole step. An empty
// result is not an error.
Result<AudioSide> set_up_audio_tracks(AVFormatContext* input, AVFormatContext* output,
                                      const ConvertVideoSettings& settings, std::int64_t start_offset_us) {
  AudioSide side;
  const auto tracks = media::fit_tracks_to_container(output->oformat, input, decodable_audio_tracks(input, settings));
  for (const auto& track : tracks) {
    const std::uint64_t index = track.source_stream_index;
    if (index >= input->nb_streams) continue;
    const AVMediaType type = input->streams[index]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO) {
      log::warn(kConvertVideoLogTarget,
                "convert_video skip non-audio source stream for audio track: source_stream_index={} medium={}", index,
                media_type_debug_name(type));
      continue;
    }
    NOLU_ASSIGN_OR_RETURN(
        media::AudioTrackProcessor processor,
        media::set_up_audio_encoder_stream(input, index, output, track, start_offset_us, track.filter_spec));
    // Noted before the processor is pushed, so size() is the position it is about to take: 0 for
    // the first track. Swapping the two lines would shift each entry by one.
    side.sources[index].push_back(side.processors.size());
    side.processors.push_back(std::move(processor));
  }
  return side;
}

void copy_container_metadata(const AVFormatContext* input, AVFormatContext* output) {
  // With flags 0, an entry already in the output under the same key is replaced; other entries of
  // the output stay.
  av_dict_copy(&output->metadata, input->metadata, 0);
}

// Each kept stream's identity, and the chapters, shifted as the streams are.
void keep_stream_identities(const AVFormatContext* input, AVFormatContext* output, const StreamMap& map,
                            const std::vector<media::AudioTrackProcessor>& audio, std::int64_t start_offset_us) {
  // A copied picture is found through its route, a re-encoded one through map.video below. The
  // index is compared with the number of routes before it is used, since a map without a main
  // video stream may have none at that place.
  if (const std::size_t i = map.video_input_index;
      i < map.routes.size() && map.routes[i].kind == StreamRoute::Kind::VideoCopy)
    keep_track_identity(input->streams[i], output->streams[map.routes[i].output_index]);
  if (map.video && map.video->input_stream_index < input->nb_streams &&
      map.video->output_stream_index < output->nb_streams)
    keep_track_identity(input->streams[map.video->input_stream_index], output->streams[map.video->output_stream_index]);
  for (const auto& track : audio)
    if (track.input_stream_index < input->nb_streams && track.output_stream_index < output->nb_streams)
      keep_track_identity(input->streams[track.input_stream_index], output->streams[track.output_stream_index]);
  for (const SubtitleStream& s : map.subtitles.streams())
    if (s.input_index < input->nb_streams && s.output_index < output->nb_streams)
      keep_track_identity(input->streams[s.input_index], output->streams[s.output_index]);
  // Losing the chapters is only logged; the conversion goes on without them.
  if (const int ret = media::copy_chapters(input, output, start_offset_us); ret < 0)
    log::warn(kConvertVideoLogTarget, "convert_video chapters left out: {}", media::av_error_text(ret));
}

// Describes the picture as the encoder was set up, so the size and pixel format are those of the
// output and may differ from the source's.
ipc::MediaStreamInfo video_stream_info(const VideoStreamProcessor& v) {
  ipc::MediaStreamInfo info;
  info.index = v.output_stream_index;
  info.codec_type = "video";
  const AVCodecContext* e = v.encoder.get();
  info.codec_name = e->codec ? e->codec->name : "unknown";
  info.time_base = fmt::format("{}/{}", v.encoder_time_base.num, v.encoder_time_base.den);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(e->pix_fmt);
  info.pix_fmt = d ? d->name : "None";
  info.width = static_cast<std::uint32_t>(e->width);
  info.height = static_cast<std::uint32_t>(e->height);
  // The clock of a conversion that keeps the source's timing is finer than one frame.
  const AVRational rate = e->framerate.num > 0 && e->framerate.den > 0 ? e->framerate : av_inv_q(v.encoder_time_base);
  // If the encoder has no frame rate set, its clock is inverted: a time base of 1/25 gives 25/1,
  // so 25 frames per second. A zero denominator leaves the rate unset rather than dividing by it.
  if (rate.den != 0) info.frame_rate = media::two_decimals(static_cast<double>(rate.num) / rate.den);
  info.bit_rate = v.target_bit_rate;
  return info;
}

// The picture copied as it is: what its parameters say.
ipc::MediaStreamInfo copied_video_stream_info(const AVFormatContext* input, const AVFormatContext* output,
                                              const StreamMap& map) {
  // Neither this lookup nor the one for the route is range checked. The function may only be
  // called when the map holds a copied picture, which finish ensures by asking for
  // copied_video_bytes above 0.
  const AVStream* source = input->streams[map.video_input_index];
  const std::size_t o = map.routes[map.video_input_index].output_index;
  const AVCodecParameters* p = source->codecpar;
  ipc::MediaStreamInfo info;
  info.index = o;
  info.codec_type = "video";
  info.codec_name = avcodec_get_name(p->codec_id);
  // The muxer may choose another clock when it writes the header, so the output stream's time base
  // is preferred over the source's.
  const AVRational tb = o < output->nb_streams ? output->streams[o]->time_base : source->time_base;
  info.time_base = fmt::format("{}/{}", tb.num, tb.den);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p->format));
  info.pix_fmt = d ? d->name : "None";
  // The parameters hold signed sizes. Without the lower bound of 0, a width of -1 would turn into
  // 4294967295 in the unsigned field.
  info.width = static_cast<std::uint32_t>(std::max(0, p->width));
  info.height = static_cast<std::uint32_t>(std::max(0, p->height));
  if (source->avg_frame_rate.num > 0 && source->avg_frame_rate.den > 0)
    info.frame_rate = media::two_decimals(av_q2d(source->avg_frame_rate));
  if (const std::int64_t rate = media::known_video_bit_rate(p->codec_id, p->bit_rate); rate > 0) info.bit_rate = rate;
  return info;
}

std::optional<std::uint64_t> average_bit_rate(std::uint64_t bytes, double duration) {
  // Written as a negated comparison so that a NaN duration gives no rate as well, along with zero
  // and negative ones. For a usable duration, 1,000,000 bytes over 8 seconds give 1,000,000 bit/s.
  if (!(duration > 0)) return std::nullopt;
  const double bps = static_cast<double>(bytes) * 8.0 / duration;
  if (std::isnan(bps)) return 0;
  // A tiny duration can push the quotient beyond what an integer holds, and converting such a
  // double is undefined. The cap also keeps the result within the signed 64-bit range.
  if (bps >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::uint64_t>(bps);
}

// Tells whether picture or sound from the input reached the output. Subtitle bytes do not count,
// nor do those of the black picture, so an output holding nothing else is treated as nothing
// written.
bool wrote_input_packets(const StreamMap& map, const std::vector<media::AudioTrackProcessor>& audio) {
  if ((map.video && map.video->bytes_written > 0) || map.copied_video_bytes > 0) return true;
  return std::any_of(audio.begin(), audio.end(), [](const auto& track) { return track.bytes_written > 0; });
}

// Before the first packet: the encoded picture's and the encoded sound's rules.
void set_sink_rules(media::OutputSink& sink, const StreamMap& map, const std::vector<AVRational>& time_bases,
                    const std::vector<media::AudioTrackProcessor>& audio) {
  // The video rules need the output clock, so time_bases must be recorded before this runs. A
  // copied picture has no map.video and gets no rules here.
  if (map.video && map.video->output_stream_index < time_bases.size())
    sink.set_rules(map.video->output_stream_index,
                   conversion_video_stream_rules(*map.video, time_bases[map.video->output_stream_index]));
  for (const auto& track : audio) sink.set_rules(track.output_stream_index, encoded_audio_stream_rules());
}

// The conversion's side of the video job: its streams follow the request and the
// container, the picture is re-encoded, copied, or made black for a file of sound only.
class ConversionRules final : public VideoJobRules {
 public:
  ConversionRules(AVFormatContext* input, const InputTiming& timing, const ConvertVideoSettings& settings,
                  const job::JobEvents& events)
      : input_(input), timing_(timing), settings_(settings), events_(events) {}

  const char* output_failure() const override { return failure_text::kOutputNotOpened; }

  // The container and the tracks were chosen before the output was reserved.
  job::JobStatus plan() override { return {}; }

  job::JobStatus set_up_streams(AVFormatContext* out) override {
    // The sound comes first for two reasons: map_input_streams needs the filled audio_.sources,
    // and output streams are numbered in the order they are added, which puts the audio tracks
    // ahead of the picture.
    NOLU_ASSIGN_OR_RETURN(audio_, set_up_audio_tracks(input_, out, settings_, timing_.start_offset_us));
    auto mapped = map_input_streams(input_, timing_, audio_.sources, out, settings_, events_);
    // A mark that waited for memory stops when the job is cancelled: a cancellation.
    if (!mapped.ok() && events_.is_cancelled()) return job::cancelled_error();
    NOLU_ASSIGN_OR_RETURN(map_, std::move(mapped));
    if (!timing_.has_video) {
      // The only place that sets black_. flush and finish take its presence as the sign that a
      // picture has to be made.
      NOLU_ASSIGN_OR_RETURN(black_, set_up_black_video_stream(out, settings_));
    }
    NOLU_TRY(add_subtitle_routes(input_, out, timing_, settings_.format, map_));
    copy_container_metadata(input_, out);
    // Comes after all streams have been added, because it looks them up by output index, and
    // before the header, because that is when the muxer writes out metadata and chapters.
    keep_stream_identities(input_, out, map_, audio_.processors, timing_.start_offset_us);
    return {};
  }

  job::JobStatus write_header(media::OutputSink& sink) override {
    NOLU_TRY(write_output_header(sink, "convert_video write_header", "Write header failed"));
    // Read only after the header is written, since the muxer may replace the time bases asked for.
    // Values taken earlier could put wrong stamps on the packets.
    time_bases_ = record_output_time_bases(sink.context());
    return {};
  }

  job::JobStatus start_writing(media::OutputSink& sink) override {
    set_sink_rules(sink, map_, time_bases_, audio_.processors);
    return {};
  }

  job::JobStatus run_packet_loop(media::OutputSink& sink) override {
    return run_packet_stage(events_, input_, sink, map_, time_bases_, audio_.sources, audio_.processors);
  }

  // The input's streams first, then the black picture made for the whole length.
  job::JobStatus flush(media::OutputSink& sink) override {
    NOLU_TRY(run_video_flush_stage(sink, map_, time_bases_, audio_.processors));
    if (black_) {
      // The black picture lasts as long as the probed duration. Its byte count is kept because
      // finish starts its total from it.
      NOLU_ASSIGN_OR_RETURN(black_bytes_, encode_black_frames(*black_, sink, timing_.duration_seconds, events_));
    }
    return {};
  }

  job::JobResult<ipc::MediaDetails> finish(media::OutputSink& sink, media::OutputFormatPtr output) override {
    // A borrowed pointer, valid until output.reset() further down; whatever reads the context has
    // to come before that.
    AVFormatContext* out = output.get();
    if (const media::MuxStatus finished = sink.finish(); !finished.ok())
      return err("Write trailer failed: " + media::av_error_text(finished.error()));
    // The black picture is made here, not read: without one packet of the input the file
    // holds nothing of it.
    if (!wrote_input_packets(map_, audio_.processors)) return err(std::string(job::kNothingWritten));

    std::uint64_t written = black_bytes_;
    std::vector<ipc::MediaStreamInfo> streams;
    if (map_.video) {
      streams.push_back(video_stream_info(*map_.video));
      add_saturating(written, map_.video->bytes_written);
    }
    // A copied picture that wrote no bytes is left out of the details, whereas a re-encoded one is
    // listed even at 0 bytes.
    if (map_.copied_video_bytes > 0) {
      streams.push_back(copied_video_stream_info(input_, out, map_));
      add_saturating(written, map_.copied_video_bytes);
    }
    for (const auto& track : audio_.processors) {
      streams.push_back(audio_track_stream_info(track));
      add_saturating(written, track.bytes_written);
    }
    // Nothing is added to the total here: written already started from black_bytes_.
    if (black_) streams.push_back(black_video_stream_info(*black_, settings_));
    for (auto& subtitle : map_.subtitles.stream_infos(out)) streams.push_back(std::move(subtitle));
    add_saturating(written, map_.subtitles.bytes_written());
    // The entries were collected by kind, the output numbers them otherwise. With two audio tracks
    // at 0 and 1 and the picture at 2, they arrive as 2, 0, 1 and leave as 0, 1, 2.
    std::stable_sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    const std::string& path = settings_.output_path;
    // The job writes to output_path, which convert_video has set to the reservation's write path.
    // The log names final_path instead whenever it is set.
    log_pipeline_summary("convert_video", settings_.final_path.empty() ? path : settings_.final_path,
                         timing_.duration_seconds, written, average_bit_rate(written, timing_.duration_seconds),
                         std::nullopt, std::nullopt);
    // The muxer context is let go before the file's size on disk is read for the details. out must
    // not be used from here on.
    output.reset();
    ipc::MediaDetails details = build_output_media(path, settings_.format, timing_.duration_seconds,
                                                   media::file_size_on_disk(path, written), std::move(streams));
    events_.complete(path);
    return details;
  }

 private:
  // The input pointer and the three references are borrowed from convert_video, so this object
  // must not outlive that call's locals.
  AVFormatContext* input_;
  const InputTiming& timing_;
  const ConvertVideoSettings& settings_;
  const job::JobEvents& events_;
  AudioSide audio_;
  StreamMap map_;
  std::optional<BlackVideoEncoder> black_;
  std::vector<AVRational> time_bases_;
  std::uint64_t black_bytes_ = 0;  // what the black picture wrote
};

WatermarkFilterSpec default_watermark_filter() { return video_watermark_filter; }

}  // namespace

job::JobResult<ipc::MediaDetails> convert_video(VideoConversionRequest request, const job::JobEvents& events,
                                                WatermarkFilterSpec watermark_filter, media::PictureMemory pictures) {
  // The input must still be the file that was read when the job ends (checked by finish).
  media::InputChangeWatch inputs;
  NOLU_TRY(media::ffmpeg_init_once());
  // Registers the device formats before the input is opened, so that FFmpeg can find them by then.
  avdevice_register_all();
  NOLU_ASSIGN_OR_RETURN(media::InputFormatPtr input,
                        job::open_job_input(request.input_path, events, failure_text::kInputNotOpened));
  const InputTiming timing = probe_input_timing(input.get());
  // request is moved from here, so its input path had to be used before; later steps read the
  // request through settings.
  ConvertVideoSettings settings = resolve_output_container(std::move(request), timing.audio_stream_indices);
  settings.watermark_filter = watermark_filter ? std::move(watermark_filter) : default_watermark_filter();
  settings.pictures = std::move(pictures);
  NOLU_ASSIGN_OR_RETURN(auto output, job::OutputReservation::reserve(settings.output_path));
  // From here output_path is where the job writes and final_path is the reservation's own path.
  // Both must be set before the rules object is built, as it only refers to settings.
  settings.output_path = output->write_path();
  settings.final_path = output->path();
  std::fprintf(stderr, "Info: Input stream count: %u\n", input->nb_streams);
  // The job reports through events derived from the reservation, while the reservation's finish
  // below is given the caller's own.
  const job::JobEvents job_events = output->job_events(events);
  // The job's streams, threads and files are gone before the output is finished.
  auto written = [&] {
    ConversionRules rules(input.get(), timing, settings, job_events);
    return run_video_job(rules, settings.output_path);
  }();
  return output->finish(std::move(written), events);
}

}  // namespace nolu::transcode
