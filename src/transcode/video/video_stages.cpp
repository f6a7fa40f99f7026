/*
 * Carries a video conversion from the opened input to the written output: it probes timing, routes
 * input streams, moves packets and frames, then flushes. StreamMap is the shared state;
 * map_input_streams fills its routes, add_subtitle_routes extends them, and the packet and flush
 * stages act on them. The output's time bases are recorded once its header is written, and
 * run_packet_stage must be done before run_video_flush_stage. While pictures are decoded, sound is
 * processed on a lane of its own and comes back to the job's thread to be written; without
 * decoding, all routed packets are handled in one loop.
 */
#include "transcode/video/video_stages.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "media/ffmpeg/debug_text.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/files/media_details.h"
#include "media/decode/packet_read_ahead.h"
#include "transcode/audio_lane.h"
#include "transcode/audio_track.h"
#include "transcode/audio_transcode.h"
#include "transcode/log_targets.h"
#include "transcode/video/video_decode_ahead.h"
#include "transcode/start_offset.h"
#include "transcode/video/video_frame_stage.h"

namespace nolu::transcode {
namespace {

// Passes the status through unchanged, so a call can be wrapped in place inside NOLU_TRY. The
// prefix goes into the log line, not into the returned error.
Status logged(Status s, const char* prefix) {
  if (!s.ok()) log::error(kVideoStagesLogTarget, "{}{}", prefix, s.error());
  return s;
}

// A cancellation is no failure of the stage: it is not logged.
job::JobStatus logged(job::JobStatus s, const char* prefix) {
  if (!s.ok() && !s.error().is_cancelled()) log::error(kVideoStagesLogTarget, "{}{}", prefix, s.error().text());
  return s;
}

// The end of the encoder's input logged as the step that failed.
Status logged(VideoEncodeStatus s) {
  if (s.ok()) return {};
  const VideoEncodeError& e = s.error();
  // A failed Write gets the "receive" wording; any other step counts as a failure to end the
  // encoder.
  const bool ending = e.step != VideoEncodeError::Step::Write;
  return logged(Status(err(e.text)), ending ? "Video encode eof failed: " : "Video encode receive failed: ");
}

// An absent number must stay distinct from zero in the log: 0 prints as "Some(0)", nothing as
// "None".
std::string some_or_none(std::optional<std::uint64_t> v) { return v ? fmt::format("Some({})", *v) : "None"; }

// `hand_over`: this runs off the job's thread, and the finished packets are handed over
// to the sink instead of written.
Status feed_audio(const AVPacket* packet, const std::vector<std::size_t>& positions, media::OutputSink& output,
                  const std::vector<AVRational>& output_time_bases, std::vector<media::AudioTrackProcessor>& audio,
                  bool hand_over) {
  // Every track's decoder takes its own reference to the same packet.
  for (const std::size_t position : positions) {
    // Positions index the audio vector, so they are checked before use. The first failing track
    // ends the call, and the tracks after it do not see this packet.
    if (position >= audio.size()) return err(failure_text::kBadAudioProcessor);
    media::AudioTrackProcessor& track = audio[position];
    const std::size_t o = track.output_stream_index;
    if (o >= output_time_bases.size()) return err(fmt::format("Invalid audio output stream index: {}", o));
    // One input stream may feed several tracks, each with its own output stream, so the time base
    // is looked up per track.
    AudioTrackContext ctx{track, &output, output_time_bases[o], nullptr, hand_over};
    NOLU_TRY(process_audio_track_packet(ctx, packet));
  }
  return {};
}

// A stream whose parameters FFmpeg never learnt (a cut file) is not copied: no muxer
// takes it, and the encoding road reports what is wrong with it. A muxer without a codec
// table of its own (MPEG-TS) is judged by what it carries, so a camcorder's H.264 in
// ".mts" is copied as it is in any other container.
bool output_holds(const AVFormatContext* output, const AVStream* stream) {
  const AVCodecParameters* p = stream->codecpar;
  return p->width > 0 && p->height > 0 && media::container_holds_codec(output->oformat, p->codec_id);
}

// A copied picture packet: its stamps moved by the start offset and into the output's clock.
Status write_copied_packet(AVPacket* packet, media::OutputSink& output, StreamMap& map, AVRational input_time_base,
                           const std::vector<AVRational>& output_time_bases) {
  // route_packet has already matched stream_index to a VideoCopy route, so this lookup is in
  // range; the output index still has to be checked against the recorded bases.
  const std::size_t o = map.routes[static_cast<std::size_t>(packet->stream_index)].output_index;
  if (o >= output_time_bases.size()) return err(fmt::format("Invalid video output stream index: {}", o));
  const CopiedPacketTarget target{o, map.copy_start_pts, input_time_base};
  Status written = write_shifted_packet(packet, output, target, map.copied_video_bytes);
  if (!written.ok()) return err("Video copy write failed: " + written.error());
  return {};
}

// The copied picture's progress, as the encoded picture reports it: one event a packet.
void report_copy_progress(const job::JobEvents& events, const StreamMap& map, const AVPacket* packet,
                          AVRational input_time_base) {
  // Without a known duration there is nothing to divide by, and a packet without a stamp has no
  // position; both report nothing.
  if (map.copy_duration_seconds <= 0 || packet->pts == AV_NOPTS_VALUE) return;
  // In a 1/90000 time base a packet 450000 ticks after the start is at 5 s, which is 25 percent of
  // a 20 s input. The clamp covers stamps before the start or past the stated duration.
  const double seconds = static_cast<double>(packet->pts - map.copy_start_pts) * av_q2d(input_time_base);
  events.progress(std::clamp(seconds / map.copy_duration_seconds * 100.0, 0.0, 100.0));
}

}  // namespace

// Gathers what the later stages need to know before any packet is read: the picture stream to
// convert, the audio streams and the common start.
InputTiming probe_input_timing(AVFormatContext* input) {
  InputTiming t;
  // A negative result means that no video stream was found; has_video is then left as InputTiming
  // sets it and nothing is routed as a picture.
  const int best = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0) {
    t.has_video = true;
    t.video_stream_index = static_cast<std::size_t>(best);
  }
  std::optional<std::int64_t> earliest;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) t.audio_stream_indices.push_back(i);
    // Streams without a start time or with an unusable time base have no say in the offset, and
    // av_rescale_q needs a valid one.
    if (s->start_time == AV_NOPTS_VALUE || s->time_base.num <= 0 || s->time_base.den <= 0) continue;
    // Starts are compared in microseconds because streams have different clocks: 126000 at 1/90000
    // is 1400000, so sound starting at 1380000 sets the offset. One offset for all streams keeps
    // their distance to each other.
    const std::int64_t us = av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
    if (!earliest || us < *earliest) earliest = us;
  }
  t.start_offset_us = earliest.value_or(0);
  // FFmpeg counts this duration in microseconds. 0 stands for unknown, and the copy progress and
  // build_output_media treat it so.
  t.duration_seconds = input->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(input->duration) / 1000000.0;
  return t;
}

Result<StreamMap> map_input_streams(AVFormatContext* input, const InputTiming& timing, const AudioSources& sources,
                                    AVFormatContext* output, const ConvertVideoSettings& settings,
                                    const job::JobEvents& events) {
  StreamMap map;
  // There is one route per input stream, indexed by the packet's stream_index. Streams that no
  // branch below claims keep the default route.
  map.routes.assign(input->nb_streams, StreamRoute{});
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVMediaType type = input->streams[i]->codecpar->codec_type;
    // Copying is tried first; when the output cannot hold the codec, the same stream falls to the
    // next branch and is encoded.
    if (type == AVMEDIA_TYPE_VIDEO && timing.has_video && i == timing.video_stream_index &&
        settings.request.copy_video && output_holds(output, input->streams[i])) {
      // nb_streams is read before add_copied_stream adds the stream, so it is the index the new
      // stream will have. Reversing the two lines would point one past it.
      map.routes[i] = StreamRoute{StreamRoute::Kind::VideoCopy, output->nb_streams};
      NOLU_TRY(add_copied_stream(input->streams[i], output));
      map.copy_start_pts = start_offset_in_stream(timing.start_offset_us, input->streams[i]->time_base);
      map.copy_duration_seconds = timing.duration_seconds;
      map.video_input_index = i;
    } else if (type == AVMEDIA_TYPE_VIDEO && timing.has_video && i == timing.video_stream_index) {
      // As for the copy, the index is taken before the output stream is set up.
      map.routes[i] = StreamRoute{StreamRoute::Kind::Video, output->nb_streams};
      // The common offset is in microseconds, while the stream's stamps count in its own time
      // base.
      const std::int64_t start = start_offset_in_stream(timing.start_offset_us, input->streams[i]->time_base);
      NOLU_ASSIGN_OR_RETURN(VideoStreamProcessor video,
                            set_up_video_stream(input, i, output, settings, timing.duration_seconds, events, start));
      map.video.emplace(std::move(video));
      map.video_input_index = i;
    } else if (type == AVMEDIA_TYPE_AUDIO && sources.count(i)) {
      // No output index is stored, because one audio stream can feed several tracks; each track
      // carries its own output_stream_index.
      map.routes[i].kind = StreamRoute::Kind::AudioTracks;
    }
  }
  return map;
}

// Must follow map_input_streams, which allocates the routes that are overwritten here; run
// earlier, the routes would be empty and the bounds check would skip every subtitle stream.
Status add_subtitle_routes(AVFormatContext* input, AVFormatContext* output, const InputTiming& timing,
                           std::string_view format, StreamMap& map) {
  NOLU_ASSIGN_OR_RETURN(map.subtitles, VideoSubtitles::set_up(input, output, format, timing.start_offset_us));
  for (const SubtitleStream& s : map.subtitles.streams())
    if (s.input_index < map.routes.size()) map.routes[s.input_index] = {StreamRoute::Kind::Subtitle, s.output_index};
  return {};
}

Status write_output_header(media::OutputSink& sink, const std::string& tag, const std::string& label) {
  const media::MuxStatus started = sink.start();
  if (started.ok()) return {};
  const AVFormatContext* output = sink.context();
  // The muxer's error alone rarely tells which stream it refused, so every stream's codec and time
  // base are logged before the failure is returned.
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    const AVStream* s = output->streams[i];
    log::error(kVideoPipelineLogTarget, "{} stream dump: idx={} medium={} codec_id={} tb={}/{}", tag, i,
               media_type_debug_name(s->codecpar->codec_type), media::codec_id_constant_name(s->codecpar->codec_id),
               s->time_base.num, s->time_base.den);
  }
  return err(label + ": " + media::av_error_text(started.error()));
}

void keep_track_identity(const AVStream* source, AVStream* output) {
  // A key missing in the source leaves the output's own entry alone; a present one replaces it.
  for (const char* key : {"language", "title"})
    if (const AVDictionaryEntry* e = av_dict_get(source->metadata, key, nullptr, 0))
      av_dict_set(&output->metadata, key, e->value, 0);
  // The default flag is cleared and then copied, so the output is marked default exactly when the
  // source is. Its other disposition flags stay.
  output->disposition =
      (output->disposition & ~AV_DISPOSITION_DEFAULT) | (source->disposition & AV_DISPOSITION_DEFAULT);
}

// Call this after the header is written: a muxer may replace a stream's time base at that point,
// and stamps scaled to the earlier one would be wrong. The position in the result is the output
// stream's index.
std::vector<AVRational> record_output_time_bases(const AVFormatContext* output) {
  std::vector<AVRational> bases;
  for (unsigned i = 0; i < output->nb_streams; ++i) bases.push_back(output->streams[i]->time_base);
  return bases;
}

namespace {

job::JobStatus route_packet(AVPacket* packet, AVFormatContext* input, media::OutputSink& output, StreamMap& map,
                            const std::vector<AVRational>& output_time_bases, const AudioSources& sources,
                            std::vector<media::AudioTrackProcessor>& audio) {
  // A negative index becomes a huge unsigned value, so the single size check in each test below
  // covers it too.
  const auto i = static_cast<std::size_t>(packet->stream_index);
  if (i < map.routes.size() && map.routes[i].kind == StreamRoute::Kind::VideoCopy)
    return write_copied_packet(packet, output, map, input->streams[i]->time_base, output_time_bases);
  if (i < map.routes.size() && map.routes[i].kind == StreamRoute::Kind::Subtitle)
    return map.subtitles.write(packet, output, output_time_bases);
  // Packets of streams without a route are dropped and count as success.
  if (i >= map.routes.size() || map.routes[i].kind != StreamRoute::Kind::AudioTracks) return {};
  if (auto it = sources.find(i); it != sources.end())
    NOLU_TRY(feed_audio(packet, it->second, output, output_time_bases, audio, false));
  return {};
}

// Without a picture stream to decode, only the packets are read ahead.
job::JobStatus run_sound_only_packets(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& output,
                                      StreamMap& map, const std::vector<AVRational>& output_time_bases,
                                      const AudioSources& sources, std::vector<media::AudioTrackProcessor>& audio) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err(media::av_error_text(AVERROR(ENOMEM)));
  media::PacketReadAhead reader(input);
  // Any status other than Packet ends the loop, the end of the input and a read error alike.
  // run_packet_stage then asks whether a cancellation was the cause.
  while (reader.next(packet.get(), events.cancelled) == media::PacketReader::Status::Packet) {
    if (events.is_cancelled()) return job::cancelled_error();
    const auto i = static_cast<std::size_t>(packet->stream_index);
    // Progress is reported before the packet is routed, because writing a copied packet moves its
    // stamps into the output's clock.
    if (i < map.routes.size() && map.routes[i].kind == StreamRoute::Kind::VideoCopy)
      report_copy_progress(events, map, packet.get(), input->streams[i]->time_base);
    NOLU_TRY(route_packet(packet.get(), input, output, map, output_time_bases, sources, audio));
  }
  return {};
}

// The sound of the conversion, on its own thread; the job's thread only hands the packets
// over and writes what comes back.
AudioLane::Work audio_lane_work(media::OutputSink& output, const StreamMap& map,
                                const std::vector<AVRational>& output_time_bases, const AudioSources& sources,
                                std::vector<media::AudioTrackProcessor>& audio) {
  // The lambda holds references, so the sink, map, time bases, sources and tracks must outlive the
  // lane. While it runs, the audio tracks belong to its thread.
  return [&](const AVPacket* packet) -> Status {
    const auto i = static_cast<std::size_t>(packet->stream_index);
    // Packets of other streams reach the lane too, since the caller hands over whatever is not a
    // subtitle; they are ignored here.
    if (i >= map.routes.size() || map.routes[i].kind != StreamRoute::Kind::AudioTracks) return {};
    auto it = sources.find(i);
    if (it == sources.end()) return {};
    return feed_audio(packet, it->second, output, output_time_bases, audio, true);
  };
}

job::JobStatus run_decoded_items(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& output,
                                 StreamMap& map, const std::vector<AVRational>& output_time_bases,
                                 const AudioSources& sources, std::vector<media::AudioTrackProcessor>& audio) {
  VideoStreamProcessor& video = *map.video;
  // run_packet_stage has checked video_input_index against the routes, and at() guards the output
  // index.
  const AVRational tb = output_time_bases.at(map.routes[map.video_input_index].output_index);
  std::optional<AudioLane> lane;
  // With no audio to process, no thread is started and non-subtitle packets are dropped below.
  if (!sources.empty() && !audio.empty()) lane.emplace(audio_lane_work(output, map, output_time_bases, sources, audio));
  VideoDecodeAhead ahead(input, conversion_video_decoding(video));
  for (;;) {
    VideoDecodeItem item = ahead.next(events.cancelled);
    // Finishing the lane brings in the sound still under way; returning without it would cut the
    // end of the audio.
    if (item.kind == VideoDecodeItem::Kind::End) return lane ? job::JobStatus(lane->finish(output)) : job::JobStatus{};
    if (events.is_cancelled()) return job::cancelled_error();
    // Finished sound is written between the items, on this thread, so the lane does not have to
    // touch the sink.
    if (lane) NOLU_TRY(lane->write_ready(output));
    // Failing to give the decoder a packet and failing later carry different texts; both end the
    // job.
    if (item.kind == VideoDecodeItem::Kind::Failure && item.failed_sending) {
      log::error(kVideoStagesLogTarget, "Video decode send failed: {}", item.error);
      return err("Video decode send failed: " + item.error);
    }
    if (item.kind == VideoDecodeItem::Kind::Failure) {
      log::error(kVideoStagesLogTarget, "Video process failed: {}", item.error);
      return err(failure_text::kVideoProcessFailed + item.error);
    }
    if (item.kind == VideoDecodeItem::Kind::Packet) {
      // Subtitles are written here at once, while other packets move to the lane, which takes
      // ownership. The item's packet must not be used after that.
      const auto i = static_cast<std::size_t>(item.packet->stream_index);
      if (i < map.routes.size() && map.routes[i].kind == StreamRoute::Kind::Subtitle)
        NOLU_TRY(map.subtitles.write(item.packet.get(), output, output_time_bases));
      else if (lane) NOLU_TRY(lane->submit(std::move(item.packet)));
      continue;
    }
    // logged puts the prefix into the log line alone, so the returned error gets it separately
    // below.
    job::JobStatus handled =
        logged(handle_decoded_video_frame(video, item.frame.get(), output, tb), failure_text::kVideoProcessFailed);
    if (!handled.ok()) return Err{handled.error().prefixed(failure_text::kVideoProcessFailed)};
  }
}

}  // namespace

job::JobStatus run_packet_stage(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& output,
                                StreamMap& map, const std::vector<AVRational>& output_time_bases,
                                const AudioSources& sources, std::vector<media::AudioTrackProcessor>& audio) {
  // A copied picture has a route but no processor in map.video, so it takes the packet loop
  // together with inputs that have no picture.
  const bool decodes_pictures = map.video && map.video_input_index < map.routes.size() &&
                                map.routes[map.video_input_index].kind == StreamRoute::Kind::Video;
  NOLU_TRY(decodes_pictures ? run_decoded_items(events, input, output, map, output_time_bases, sources, audio)
                            : run_sound_only_packets(events, input, output, map, output_time_bases, sources, audio));
  // A cancelled job's reads fail through the input's interrupt, which ends the packets early.
  if (events.is_cancelled()) return job::cancelled_error();
  return {};
}

// Empties each step in the direction the data flows: decoder, held frame, filter, encoder, then
// audio and subtitles. Ending a later step first would lose the frames an earlier one still has to
// deliver.
job::JobStatus run_video_flush_stage(media::OutputSink& output, StreamMap& map,
                                     const std::vector<AVRational>& output_time_bases,
                                     std::vector<media::AudioTrackProcessor>& audio) {
  if (map.video) {
    VideoStreamProcessor& v = *map.video;
    const AVRational tb = output_time_bases.at(map.routes[map.video_input_index].output_index);
    NOLU_TRY(logged(send_video_decoder_eof(v), "Video decode eof failed: "));
    // After the end signal the decoder gives out the frames it kept back for reordering, and these
    // still pass through the filter and encoder.
    NOLU_TRY(logged(process_video_frames(v, output, tb), failure_text::kVideoFlushFailed));
    NOLU_TRY(logged(send_held_video_frame(v, output, tb), failure_text::kVideoFlushFailed));
    // Damaged packets are passed over one by one, but a stream with nothing else is lost.
    if (v.frame_count == 0 && v.damaged_packets > 0) {
      // Judged after draining, because a decoder may deliver its first frame only then. No frames
      // and 12 damaged packets fail the job; a single decoded frame lets it go on.
      const std::string lost = "Video decode send failed: " + media::av_error_text(AVERROR_INVALIDDATA);
      log::error(kVideoStagesLogTarget, "{}", lost);
      return err(lost);
    }
    NOLU_TRY(logged(flush_video_filter(v, output, tb), "Video filter flush failed: "));
    // The encoder is ended last, as flushing the filter may still send it frames.
    NOLU_TRY(logged(finish_video_encoding(v, output, tb)));
  }
  for (auto& track : audio) {
    // A track without a valid output stream is passed over here, whereas feed_audio reports it as
    // an error.
    if (track.output_stream_index >= output_time_bases.size()) continue;
    // The lane ended with run_decoded_items, so the tracks can be finished on this thread.
    AudioTrackContext ctx{track, &output, output_time_bases[track.output_stream_index], nullptr};
    NOLU_TRY(finish_audio_track(ctx));
  }
  return map.subtitles.flush(output, output_time_bases);
}

// path must name the finished file, because an unknown duration is answered by reading it. If that
// read fails or finds no length either, the given duration stays.
ipc::MediaDetails build_output_media(const std::string& path, const std::string& format_names, double duration,
                                     std::uint64_t size, std::vector<ipc::MediaStreamInfo> streams) {
  ipc::MediaDetails d;
  d.path = path;
  d.extension = media::lower_extension(path);
  d.format_names = format_names;
  d.duration = duration;
  // A browser's or a live recording often names no length; the result then gives the
  // written file's own, not 0, so the history shows how long the output is.
  if (!(duration > 0))
    if (auto written = media::read_media_details(path); written.ok() && written->duration > 0)
      d.duration = written->duration;
  d.size = size;
  d.streams = std::move(streams);
  return d;
}

// The two bit rates are in bits/s and the sizes in bytes. Figures the caller does not have appear
// as "None".
void log_pipeline_summary(const std::string& tag, const std::string& path, double duration, std::uint64_t bytes,
                          std::optional<std::uint64_t> avg_bitrate, std::optional<std::uint64_t> target_bitrate,
                          std::optional<std::uint64_t> estimated_size) {
  log::info(kVideoPipelineLogTarget,
            "{} done: output={} duration={:.3f}s written_bytes={} avg_bitrate_bps={} target_total_bitrate_bps={} "
            "estimated_target_size_bytes={}",
            tag, path, duration, bytes, some_or_none(avg_bitrate), some_or_none(target_bitrate),
            some_or_none(estimated_size));
}

}  // namespace nolu::transcode
