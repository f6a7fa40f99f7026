/*
 * Moves encoded audio packets from input to output unchanged, if no track asks for a change.
 * Eligibility is checked before the output is touched; then streams, tags, chapters and cover are
 * set up, the sink is started and packets are moved until the input ends. Up to the sink's start a
 * problem is returned as an outcome, so the caller can take another way; after it, a problem is an
 * error. The route map links the steps: setup fills in the stream indexes, and the time bases
 * follow after the start.
 */
#include "transcode/audio_stream_copy.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/text.h"
#include "media/sound/audio_container.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/output_sink.h"
#include "media/decode/packet_reader.h"
#include "transcode/audio_transcode.h"
#include "transcode/packet_progress.h"

namespace nolu::transcode {
namespace {

struct CopyRoute {
  int output_index = 0;
  AVRational output_time_base{0, 1};  // read after the header
};

// Input stream index → where its packets go.
using CopyRoutes = std::map<int, CopyRoute>;

// Gives up at the first stream that cannot be made. Streams added before it stay in the output,
// which is why the caller then reports NotCopiedAfterSetup.
bool add_copy_streams(AVFormatContext* input, AVFormatContext* output,
                      const std::vector<media::ResolvedAudioTrack>& tracks, CopyRoutes& routes) {
  for (const auto& track : tracks) {
    AVStream* source = input->streams[track.source_stream_index];
    AVStream* copy = avformat_new_stream(output, nullptr);
    if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) return false;
    // The muxer picks its own tag for the codec.
    copy->codecpar->codec_tag = 0;
    media::forget_copied_block_align(copy->codecpar);
    copy->disposition = source->disposition;
    media::copy_stream_tags(source, copy);
    routes[source->index] = CopyRoute{copy->index, {0, 1}};
  }
  return true;
}

Status read_output_time_bases(AVFormatContext* output, CopyRoutes& routes) {
  for (auto& [input_index, route] : routes) {
    if (route.output_index < 0 || static_cast<unsigned>(route.output_index) >= output->nb_streams)
      return err(fmt::format(failure_text::kNoOutputStream, route.output_index));
    route.output_time_base = output->streams[route.output_index]->time_base;
  }
  return {};
}

Status write_copied_packet(media::OutputSink& sink, const CopyRoute& route, AVPacket* packet,
                           AVRational input_time_base) {
  const auto stream = static_cast<std::size_t>(route.output_index);
  if (media::WriteStatus written = sink.write(stream, packet, input_time_base); !written.ok())
    return err(failure_text::kCopiedAudioWriteFailed + media::av_error_text(written.error().code));
  return {};
}

job::JobStatus copy_packets(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& sink,
                            const CopyRoutes& routes, const DurationSource& duration) {
  media::PacketPtr packet = media::make_packet();
  if (!packet) return err(failure_text::kCopiedAudioWriteFailed + media::av_error_text(AVERROR(ENOMEM)));
  media::PacketReader reader(input);
  std::uint64_t written = 0;
  while (reader.next(packet.get()) == media::PacketReader::Status::Packet) {
    if (events.is_cancelled()) return job::cancelled_error();
    auto route = routes.find(packet->stream_index);
    // Packets of streams without a route are not counted, so an input that yields only video
    // packets ends with written at 0 and fails below.
    if (route == routes.end()) continue;
    if (route->second.output_time_base.den == 0)
      return err(fmt::format(failure_text::kNoOutputTimeBase, packet->stream_index));
    // Read before the write, since the sink gets the packet itself and may change its stamps or
    // empty it.
    const std::int64_t pts = packet->pts;
    const AVRational input_time_base = input->streams[packet->stream_index]->time_base;
    NOLU_TRY(write_copied_packet(sink, route->second, packet.get(), input_time_base));
    if (auto progress = progress_after_packet(++written, pts, input_time_base, duration)) events.progress(*progress);
  }
  // A cancelled job's reads fail through the input's interrupt, which ends the packets early.
  if (events.is_cancelled()) return job::cancelled_error();
  // Returned before the trailer is written, so a copy without sound never reaches the complete
  // event.
  if (written == 0) return err(kNoAudioPacketsText);
  return {};
}

}  // namespace

bool can_copy_audio_track(const media::ResolvedAudioTrack& track, const AVStream* input_stream) {
  if (media::effective_filter_spec(track.filter_spec)) return false;
  // A request counts even when it equals the input's value: asking for 48000 from a 48000 Hz
  // stream still rules out the copy.
  if (track.bitrate || track.sample_rate || track.channels || track.bit_depth || track.quality) return false;
  // The name compared is the codec's, such as mp3, so a track that names an encoder, such as
  // libmp3lame, does not match. A track without a codec is not copied.
  return track.codec && text::iequals_ascii(*track.codec, avcodec_get_name(input_stream->codecpar->codec_id));
}

bool can_copy_audio_tracks(const AVFormatContext* input, const std::vector<media::ResolvedAudioTrack>& tracks) {
  if (tracks.empty()) return false;
  std::set<std::uint64_t> sources;
  for (const auto& track : tracks) {
    const std::uint64_t index = track.source_stream_index;
    // A source named twice refuses the whole copy: routes are keyed by input stream, so for tracks
    // naming 1 and 1 the second route would replace the first. The range is tested here, before
    // the index is used on the stream array.
    if (!sources.insert(index).second || index >= input->nb_streams) return false;
    const AVStream* stream = input->streams[index];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !can_copy_audio_track(track, stream)) return false;
  }
  return true;
}

job::JobResult<CopyOutcome> copy_audio_streams(const job::JobEvents& events, AVFormatContext* input,
                                               AVFormatContext* output,
                                               const std::vector<media::ResolvedAudioTrack>& tracks,
                                               const DurationSource& duration, const std::string& output_path) {
  // Must stay ahead of everything that changes the output, because NotCopied tells the caller that
  // it can be used as it stands.
  if (!can_copy_audio_tracks(input, tracks)) return CopyOutcome::NotCopied;
  CopyRoutes routes;
  if (!add_copy_streams(input, output, tracks, routes)) return CopyOutcome::NotCopiedAfterSetup;
  media::copy_file_tags(input, static_cast<int>(tracks.front().source_stream_index), output);
  if (media::copy_chapters(input, output) < 0) return CopyOutcome::NotCopiedAfterSetup;
  auto cover = media::add_cover_art_stream(input, output);
  if (!cover.ok()) return CopyOutcome::NotCopiedAfterSetup;
  media::OutputSink sink(output);
  if (!sink.start().ok()) return CopyOutcome::NotCopiedAfterSetup;
  if (*cover) NOLU_TRY(media::write_cover_art(input, sink, **cover));
  // Writing the header may change a stream's time base, so a value read before the sink's start
  // could be wrong.
  NOLU_TRY(read_output_time_bases(output, routes));
  // A packet of 0 bytes is no sound a player could decode.
  for (const auto& [input_index, route] : routes)
    sink.set_rules(static_cast<std::size_t>(route.output_index), media::refusing_empty_packets());
  NOLU_TRY(copy_packets(events, input, sink, routes, duration));
  if (const media::MuxStatus finished = sink.finish(); !finished.ok())
    return err(failure_text::kCopiedTrailerWriteFailed + media::av_error_text(finished.error()));
  // Comes last, so a failed trailer is never reported as complete.
  events.complete(output_path);
  return CopyOutcome::Copied;
}

}  // namespace nolu::transcode
