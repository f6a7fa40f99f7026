/*
 * Re-encodes the requested audio tracks of an opened input into an opened output, from stream
 * set-up to trailer. The order is fixed: encoder streams first, then tags, chapters and the
 * cover's stream, then the header, then the packet loop, and last the draining of the tracks.
 * Streams and tags must be in place before the header, and packets can only follow it. One vector
 * of tracks carries the state through these steps; the decode-ahead thread and the calling thread
 * both work on its elements, so it must not grow or move once the loop starts. An error returns at
 * once.
 */
#include "transcode/audio_transcode.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "media/sound/audio_container.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/output_sink.h"
#include "transcode/audio_decode_ahead.h"
#include "transcode/audio_encode_stage.h"
#include "transcode/audio_mux_stage.h"
#include "transcode/audio_track.h"
#include "transcode/packet_progress.h"

namespace nolu::transcode {
namespace {

// Pairs a track's processing state with the time base its packets are written in. The 0/1 is a
// placeholder: set-up copies the stream's value, and write_header replaces that once the muxer has
// decided.
struct TranscodeTrack {
  media::AudioTrackProcessor processor;
  AVRational output_time_base{0, 1};
};

Result<std::vector<TranscodeTrack>> set_up_tracks(AVFormatContext* input, AVFormatContext* output,
                                                  const std::vector<media::ResolvedAudioTrack>& tracks,
                                                  std::int64_t start_offset_us) {
  std::vector<TranscodeTrack> set_up;
  set_up.reserve(tracks.size());
  for (const auto& track : tracks) {
    const std::uint64_t index = track.source_stream_index;
    // Checked before the stream array is touched: with two input streams, indices 0 and 1 pass and
    // 2 ends in an error.
    if (index >= input->nb_streams) return err(fmt::format(failure_text::kNoInputAudioStream, index));
    const AVMediaType type = input->streams[index]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO)
      return err(fmt::format(failure_text::kStreamNotAudio, index, media_type_debug_name(type)));
    NOLU_ASSIGN_OR_RETURN(
        media::AudioTrackProcessor processor,
        media::set_up_audio_encoder_stream(input, index, output, track, start_offset_us, track.filter_spec));
    if (processor.output_stream_index >= output->nb_streams)
      return err(fmt::format(failure_text::kNoOutputAudioStream, processor.output_stream_index));
    // Only a first value, since writing the header may still change it.
    const AVRational time_base = output->streams[processor.output_stream_index]->time_base;
    set_up.push_back(TranscodeTrack{std::move(processor), time_base});
  }
  return set_up;
}

// Tags of the file and of each track's source stream, the chapters and the cover picture,
// where the output holds them.
Result<std::optional<media::CoverArt>> add_tags_and_cover(AVFormatContext* input, AVFormatContext* output,
                                                          const std::vector<TranscodeTrack>& tracks) {
  // The tags are copied with the first track's source stream in hand; an empty track list passes
  // -1, as there is no front element to read.
  const int first_source = tracks.empty() ? -1 : static_cast<int>(tracks.front().processor.input_stream_index);
  media::copy_file_tags(input, first_source, output);
  if (const int ret = media::copy_chapters(input, output); ret < 0)
    return err("Operation failed: " + media::av_error_text(ret));
  for (const auto& t : tracks)
    media::copy_stream_tags(input->streams[t.processor.input_stream_index],
                            output->streams[t.processor.output_stream_index]);
  // The cover's stream is added after the audio streams, so the output indices already stored in
  // the tracks stay right. Its picture has to wait for the header.
  return media::add_cover_art_stream(input, output);
}

Status write_header(media::OutputSink& sink, std::vector<TranscodeTrack>& tracks) {
  if (const media::MuxStatus started = sink.start(); !started.ok())
    return err("write header failed: " + media::av_error_text(started.error()));
  // The muxer may have chosen other time bases for its streams.
  const AVFormatContext* output = sink.context();
  // Without this refresh packets would be stamped in the wrong unit: if a stream moves from
  // 1/48000 to 1/1000, one second of sound is 1000 ticks and no longer 48000.
  for (auto& t : tracks)
    if (t.processor.output_stream_index < output->nb_streams)
      t.output_time_base = output->streams[t.processor.output_stream_index]->time_base;
  return {};
}

// The context borrows the track, the sink and the adjustments, so they must outlive it. Build it
// only after write_header, because it takes the track's output time base as it is at that moment.
AudioTrackContext context_of(TranscodeTrack& t, media::OutputSink& sink,
                             const std::optional<AudioLevelAdjustments>& adjustments) {
  return AudioTrackContext{t.processor, &sink, t.output_time_base, adjustments ? &*adjustments : nullptr};
}

// Reading, decoding, resampling, filtering and the FIFO run ahead on their own thread;
// the encoder and the muxer take the frames here in packet order, with the cancel check
// before each packet and the progress after it, as a loop on one thread would.
job::JobStatus read_and_dispatch(const job::JobEvents& events, AVFormatContext* input, media::OutputSink& sink,
                                 std::vector<TranscodeTrack>& tracks, const DurationSource& duration,
                                 const std::optional<AudioLevelAdjustments>& adjustments, std::uint64_t& packet_count) {
  std::vector<AudioTrackContext> cutting;
  for (auto& t : tracks) cutting.push_back(context_of(t, sink, adjustments));
  // Lives only as long as this loop, so it is gone before finish_tracks uses the same processors
  // on the calling thread.
  AudioDecodeAhead ahead(input, std::move(cutting));
  for (;;) {
    DecodedAudioItem item = ahead.next(events.cancelled);
    using Kind = DecodedAudioItem::Kind;
    if (item.kind == Kind::End) break;
    if (item.kind == Kind::Failure) return err(std::move(item.error));
    if (item.kind == Kind::PacketStart) {
      if (events.is_cancelled()) return job::cancelled_error();
    } else if (item.kind == Kind::Frame) {
      // item.track is a position in tracks, which holds because the contexts were handed over in
      // that same order.
      AudioTrackContext ctx = context_of(tracks[item.track], sink, adjustments);
      Status encoded = encode_and_write_audio(ctx, item.frame.get());
      if (!encoded.ok()) return err(fmt::format(failure_text::kAudioPacketFailed, item.stream_index, encoded.error()));
    } else if (item.taken) {
      ++packet_count;
      // The item's pts is measured in the input stream's time base, not the output's.
      const AVRational time_base = input->streams[item.stream_index]->time_base;
      if (auto progress = progress_after_packet(packet_count, item.pts, time_base, duration))
        events.progress(*progress);
    }
  }
  // A cancelled job's reads fail through the input's interrupt, which ends the packets early.
  if (events.is_cancelled()) return job::cancelled_error();
  return {};
}

// Draining still writes packets, so the trailer waits until the last track is done. If a track
// fails, sink.finish is not called.
Status finish_tracks(std::vector<TranscodeTrack>& tracks, media::OutputSink& sink,
                     const std::optional<AudioLevelAdjustments>& adjustments) {
  for (auto& t : tracks) {
    AudioTrackContext ctx = context_of(t, sink, adjustments);
    Status finished = finish_audio_track(ctx);
    if (!finished.ok())
      return err(fmt::format(failure_text::kAudioStreamNotFinished, t.processor.input_stream_index, finished.error()));
  }
  if (const media::MuxStatus finished = sink.finish(); !finished.ok())
    return err(failure_text::kTrailerWriteFailed + media::av_error_text(finished.error()));
  return {};
}

AudioTranscodeResult describe(const std::vector<TranscodeTrack>& tracks, std::uint64_t packet_count) {
  AudioTranscodeResult result;
  result.packet_count = packet_count;
  for (const auto& t : tracks) {
    result.streams.push_back(audio_track_stream_info(t.processor));
    const std::uint64_t bytes = t.processor.bytes_written;
    // Compares by subtraction because the sum itself could wrap: with the total 10 below the
    // maximum and 20 bytes to add, max - 10 exceeds max - 20, so the total becomes the maximum.
    result.bytes_written = result.bytes_written > std::numeric_limits<std::uint64_t>::max() - bytes
                               ? std::numeric_limits<std::uint64_t>::max()
                               : result.bytes_written + bytes;
  }
  std::stable_sort(result.streams.begin(), result.streams.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  return result;
}

}  // namespace

// Returns string literals, so the pointer stays valid for good. AVMEDIA_TYPE_UNKNOWN has no case
// of its own and lands in the default.
const char* media_type_debug_name(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

job::JobResult<AudioTranscodeResult> transcode_audio(const job::JobEvents& events, AVFormatContext* input,
                                                     AVFormatContext* output,
                                                     const std::vector<media::ResolvedAudioTrack>& tracks,
                                                     const DurationSource& duration, std::int64_t start_offset_us,
                                                     const std::optional<AudioLevelAdjustments>& adjustments) {
  NOLU_ASSIGN_OR_RETURN(std::vector<TranscodeTrack> set_up, set_up_tracks(input, output, tracks, start_offset_us));
  NOLU_ASSIGN_OR_RETURN(const std::optional<media::CoverArt> cover, add_tags_and_cover(input, output, set_up));
  media::OutputSink sink(output);
  NOLU_TRY(write_header(sink, set_up));
  if (cover) NOLU_TRY(media::write_cover_art(input, sink, *cover));
  // Set before the loop, so the rules are in force when the first audio packet reaches the sink.
  for (const auto& t : set_up) sink.set_rules(t.processor.output_stream_index, encoded_audio_stream_rules());
  std::uint64_t packet_count = 0;
  NOLU_TRY(read_and_dispatch(events, input, sink, set_up, duration, adjustments, packet_count));
  // Tested before the tracks are drained, so an input that fed no track ends in an error and not
  // in a finished file without sound.
  if (packet_count == 0) return err(kNoAudioPacketsText);
  NOLU_TRY(finish_tracks(set_up, sink, adjustments));
  // Comes after the draining, so the byte totals include the packets the encoders held back until
  // then.
  return describe(set_up, packet_count);
}

}  // namespace nolu::transcode
