// The per-packet path and end-of-input drain of a compression's audio stream.
#include "transcode/video_compress_audio.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "base/log.h"
#include "media/debug_text.h"
#include "media/ffmpeg_error.h"
#include "transcode/video_compress_packets.h"
#include "transcode/video_frame_path.h"

namespace nolu::transcode {
namespace {

using media::AudioFormat;
using media::av_error_text;

constexpr int kAudioDtsWindowSteps = 8;

std::string describe_format(const AudioFormat& f) {
  return fmt::format("format={},layout={},layout_ch={},layout_empty={},rate={}",
                     media::debug_sample_format(f.sample_format), media::debug_channel_layout(f.layout.get()),
                     f.layout.channels(), f.layout.get().order == AV_CHANNEL_ORDER_UNSPEC, f.sample_rate);
}

// Allocates a frame in the format the encoder takes, with room for `samples` per channel; the
// caller fills it. `failure` is the caller's own prefix, so that an allocation error reads as a
// resampling or a sending error.
Result<media::FramePtr> allocate_target_frame(const CompressAudioStream& a, int samples, const char* failure) {
  media::FramePtr frame = media::make_frame();
  if (!frame) return err(failure + av_error_text(AVERROR(ENOMEM)));
  frame->format = a.target_sample_format;
  frame->sample_rate = static_cast<int>(a.target_sample_rate);
  frame->nb_samples = samples;
  av_channel_layout_copy(&frame->ch_layout, &a.target_layout.get());
  // The buffer is sized from the format, the layout and nb_samples, so all three have to be set
  // before this call. The 0 leaves the alignment to FFmpeg.
  if (const int ret = av_frame_get_buffer(frame.get(), 0); ret < 0) return err(failure + av_error_text(ret));
  return frame;
}

// The description a decoded frame asks the resampler for; its layout is written back
// into the frame (a frame without channels takes `fallback`).
AudioFormat describe_decoded(AVFrame* frame, const media::ChannelLayout& fallback, int fallback_rate) {
  // The layout is taken from the frame before the frame's own one is cleared below.
  media::ChannelLayout layout = frame->ch_layout.nb_channels >= 1 ? media::ChannelLayout(frame->ch_layout) : fallback;
  // A layout with a channel count but no channel order is replaced by the default one for that
  // count, with at least one channel.
  if (layout.get().order == AV_CHANNEL_ORDER_UNSPEC)
    layout = media::ChannelLayout::default_for(std::max(1, frame->ch_layout.nb_channels));
  av_channel_layout_uninit(&frame->ch_layout);
  // swr_convert_frame compares the frame's layout, rate and format with those the resampler was
  // set up with. Writing the settled values back keeps the frame in step with the description
  // returned here; otherwise the conversion would answer AVERROR_INPUT_CHANGED.
  av_channel_layout_copy(&frame->ch_layout, &layout.get());
  if (frame->sample_rate == 0) frame->sample_rate = fallback_rate;
  return AudioFormat{static_cast<AVSampleFormat>(frame->format), std::move(layout), frame->sample_rate};
}

bool same_format(const AudioFormat& x, const AudioFormat& y) {
  return x.sample_format == y.sample_format && x.layout == y.layout && x.sample_rate == y.sample_rate;
}

// Costs only a comparison while the input stays the same. On a change a new resampler is made for
// the old target, and the old one is replaced only once that has worked, so a failure leaves
// `a.resampler` as it was.
Status rebuild_audio_resampler(CompressAudioStream& a, const AudioFormat& source) {
  if (same_format(source, a.resampler.input)) return {};
  const AudioFormat& target = a.resampler.output;
  auto rebuilt = media::create_resampler_with_code(source, target);
  if (!rebuilt.ok())
    return err(fmt::format("重建重采样器失败: {} (in={}/{}/{} out={}/{}/{})", av_error_text(rebuilt.error()),
                           media::debug_sample_format(source.sample_format), source.layout.channels(),
                           source.sample_rate, media::debug_sample_format(target.sample_format),
                           target.layout.channels(), target.sample_rate));
  log::warn(kCompressVideoLogTarget,
            "compress_video audio input changed, rebuild resampler: old({}) -> new({}) target(format={},layout={},"
            "layout_ch={},rate={})",
            describe_format(a.resampler.input), describe_format(source),
            media::debug_sample_format(target.sample_format), media::debug_channel_layout(target.layout.get()),
            target.layout.channels(), target.sample_rate);
  // `target` refers into the resampler being replaced here, and the log line above reads the old
  // input, so both have to be used before this assignment.
  a.resampler = std::move(rebuilt).value();
  return {};
}

struct Converted {
  int code = 0;
  media::FramePtr frame;  // nb_samples is what was written
};

// `input` null takes what the resampler still buffers. Sized for everything it can give
// now, so upsampling keeps no backlog.
Result<Converted> convert(CompressAudioStream& a, const AVFrame* input, const char* failure) {
  SwrContext* swr = a.resampler.context.get();
  // An upper bound for this input plus what is already buffered. For 1024 samples going from 24000
  // to 48000 Hz it is at least 2048.
  const int room = swr_get_out_samples(swr, input ? input->nb_samples : 0);
  if (room < 0) return err(failure + av_error_text(room));
  // Nothing can come out, so callers get a success without a frame and have to check for null.
  if (room == 0) return Converted{0, nullptr};
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_target_frame(a, room, failure));
  // A failed conversion is handed back in `code` and not as an error, because resample_decoded has
  // to tell a changed input from other failures. On success the frame's nb_samples drops from
  // `room` to the count really written.
  const int code = swr_convert_frame(swr, frame.get(), input);
  return Converted{code, std::move(frame)};
}

// Converts one decoded frame, with a single second try on a rebuilt resampler if the first one
// reports a changed input. A null frame in a good result means there was nothing to give out.
Result<media::FramePtr> resample_decoded(CompressAudioStream& a, AVFrame* decoded) {
  NOLU_ASSIGN_OR_RETURN(Converted first, convert(a, decoded, "重采样失败(first): "));
  if (first.code >= 0) return std::move(first.frame);
  const std::string first_error = av_error_text(first.code);
  log::error(kCompressVideoLogTarget,
             "compress_video audio resample first-fail: err={} frame_idx={} decoded({}) cached_src({})", first_error,
             a.frames_decoded,
             describe_format(AudioFormat{static_cast<AVSampleFormat>(decoded->format),
                                         media::ChannelLayout(decoded->ch_layout), decoded->sample_rate}),
             describe_format(a.resampler.input));
  // Only a changed input can be helped by rebuilding; another code ends the stream's work here.
  if (first.code != AVERROR_INPUT_CHANGED) return err("重采样失败(first): " + first_error);

  const AVCodecContext* d = a.decoder.get();
  // The retry trusts the decoder's own layout and rate first and uses the resampler's old input
  // only where the decoder has none.
  const media::ChannelLayout& fallback =
      d->ch_layout.nb_channels >= 1 ? media::ChannelLayout(d->ch_layout) : a.resampler.input.layout;
  const AudioFormat retry =
      describe_decoded(decoded, fallback, d->sample_rate != 0 ? d->sample_rate : a.resampler.input.sample_rate);
  log::warn(kCompressVideoLogTarget, "compress_video audio resample retry-rebuild: frame_idx={} retry({})",
            a.frames_decoded, describe_format(retry));
  // The resampler is built anew even when the description looks unchanged: the first
  // conversion said otherwise.
  a.resampler.input.sample_format = AV_SAMPLE_FMT_NONE;
  NOLU_TRY(rebuild_audio_resampler(a, retry));
  NOLU_ASSIGN_OR_RETURN(Converted again, convert(a, decoded, "重采样失败(retry): "));
  if (again.code >= 0) return std::move(again.frame);
  log::error(kCompressVideoLogTarget, "compress_video audio resample retry-fail: err={} frame_idx={} retry({})",
             av_error_text(again.code), a.frames_decoded, describe_format(retry));
  return err("重采样失败(retry): " + av_error_text(again.code));
}

void log_audio_packet(const CompressAudioStream& a, const AVPacket* p) {
  // Lets counts up to 3 through and then each 200th: 1, 2, 3, 200, 400.
  if (a.packets_written > 3 && a.packets_written % 200 != 0) return;
  log::info(kCompressVideoLogTarget,
            "compress_video audio packet: idx={} size={} pts={} dts={} duration={} total_audio_bytes={}",
            a.packets_written, p->size, media::debug_timestamp(p->pts), media::debug_timestamp(p->dts), p->duration,
            a.bytes_written);
}

Status write_compress_audio_packets(CompressAudioStream& a, AVFormatContext* output) {
  const RepairedPacketSink sink{output,
                                a.output_stream_index,
                                a.encoder_time_base,
                                a.output_time_base,
                                kAudioDtsWindowSteps,
                                "写入音频数据包失败: ",
                                a.deferred};
  return write_repaired_packets(a.encoder.get(), sink, a.dts, a.packets_written, a.bytes_written,
                                [&a](const AVPacket* p) { log_audio_packet(a, p); });
}

// Takes `samples` per channel out of the fifo, which must hold that many, and encodes them as one
// frame. Packets are collected after each send, since an encoder whose output is not taken may
// refuse the next frame.
Status send_compress_audio_frame(CompressAudioStream& a, int samples, AVFormatContext* output) {
  NOLU_ASSIGN_OR_RETURN(media::FramePtr frame, allocate_target_frame(a, samples, "发送音频帧失败: "));
  frame->pts = a.next_pts;
  // Time stamps count samples, so frames follow each other without gaps: with 1024 samples each, 0
  // is followed by 1024 and 2048.
  a.next_pts += samples;
  media::pop_fifo_to_frame(*a.fifo, frame.get(), samples);
  if (const int ret = avcodec_send_frame(a.encoder.get(), frame.get()); ret < 0)
    return err("发送音频帧失败: " + av_error_text(ret));
  return write_compress_audio_packets(a, output);
}

Status push_and_send_whole_frames(CompressAudioStream& a, const AVFrame* resampled, AVFormatContext* output) {
  media::push_frame_to_fifo(*a.fifo, resampled);
  // The fifo counts the values of all channels together, so one frame of 1024 stereo samples is
  // 2048 of them. With 5000 held, two frames go out and 904 values wait for the next push or for
  // finish_compress_audio. This relies on a frame_size above 0.
  const std::size_t whole = static_cast<std::size_t>(a.frame_size) * static_cast<std::size_t>(a.fifo->channels());
  while (a.fifo->held_samples() >= whole) NOLU_TRY(send_compress_audio_frame(a, a.frame_size, output));
  return {};
}

// The first samples go where the source has them relative to the earliest stream.
void place_first_frame(CompressAudioStream& a, const AVFrame* decoded) {
  if (a.first_frame_placed) return;
  // Set before the checks below, so a first frame without a usable time stamp uses up the only
  // chance and the sound starts at the present next_pts.
  a.first_frame_placed = true;
  const std::int64_t pts =
      decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
  const AVRational in = a.input_time_base;
  // A start at or before start_pts needs no delay, and av_rescale_q needs a valid time base.
  if (pts == AV_NOPTS_VALUE || pts <= a.start_pts || in.num <= 0 || in.den <= 0) return;
  // With start_pts 45000, a pts of 90000 in 1/90000 and an encoder time base of 1/48000, the delay
  // is 24000, half a second.
  const std::int64_t delay = av_rescale_q(pts - a.start_pts, in, a.encoder_time_base);
  // The position is only ever moved forward.
  if (delay > a.next_pts) a.next_pts = delay;
}

// Takes one decoded frame through to the encoder. The position is settled before samples are sent,
// because send_compress_audio_frame stamps from next_pts, and the frame's description is completed
// before the resampler is compared with it.
Status handle_decoded(CompressAudioStream& a, AVFrame* decoded, AVFormatContext* output) {
  add_saturating(a.frames_decoded, 1);
  place_first_frame(a, decoded);
  const AudioFormat source = describe_decoded(decoded, a.resampler.input.layout, a.resampler.input.sample_rate);
  NOLU_TRY(rebuild_audio_resampler(a, source));
  // The count has already gone up, so this logs frames 1 to 6.
  if (a.frames_decoded < 7)
    log::info(kCompressVideoLogTarget,
              "compress_video audio decoded frame: idx={} pts={} samples={} fmt={} rate={} channels={} layout={} "
              "layout_ch={} layout_empty={}",
              a.frames_decoded, media::debug_timestamp(decoded->pts), decoded->nb_samples,
              media::debug_sample_format(source.sample_format), decoded->sample_rate, source.layout.channels(),
              media::debug_channel_layout(source.layout.get()), source.layout.channels(),
              source.layout.get().order == AV_CHANNEL_ORDER_UNSPEC);
  NOLU_ASSIGN_OR_RETURN(media::FramePtr resampled, resample_decoded(a, decoded));
  if (!resampled) return {};
  return push_and_send_whole_frames(a, resampled.get(), output);
}

Status handle_decoder_output(CompressAudioStream& a, AVFormatContext* output) {
  media::FramePtr decoded = media::make_frame();
  if (!decoded) return err("发送音频包失败: " + av_error_text(AVERROR(ENOMEM)));
  // A negative answer ends the loop, such as EAGAIN when the decoder wants another packet or
  // AVERROR_EOF once it is drained.
  while (avcodec_receive_frame(a.decoder.get(), decoded.get()) >= 0) {
    Status handled = handle_decoded(a, decoded.get(), output);
    // One frame object serves the whole loop, so its data is released before the next receive,
    // also when handling failed.
    av_frame_unref(decoded.get());
    if (!handled.ok()) return handled;
  }
  return {};
}

// Repeats the conversion without input until it yields no samples. The output goes through the
// same fifo, so it joins the samples already waiting there.
Status drain_resampler(CompressAudioStream& a, AVFormatContext* output) {
  for (;;) {
    NOLU_ASSIGN_OR_RETURN(Converted rest, convert(a, nullptr, "重采样失败(first): "));
    if (rest.code < 0) return err("重采样失败(first): " + av_error_text(rest.code));
    if (!rest.frame || rest.frame->nb_samples == 0) return {};
    NOLU_TRY(push_and_send_whole_frames(a, rest.frame.get(), output));
  }
}

}  // namespace

// `packet` must not be null, as the warning reads its fields; the end of input goes through
// finish_compress_audio. Frames are fetched after each packet, which keeps the decoder ready for
// the next one.
Status process_compress_audio_packet(CompressAudioStream& a, const AVPacket* packet, AVFormatContext* output) {
  if (const int ret = avcodec_send_packet(a.decoder.get(), packet); ret < 0) {
    if (!media::is_damaged_packet_error(ret)) return err("发送音频包失败: " + av_error_text(ret));
    ++a.damaged_packets;
    // One damaged packet costs its samples, not the job: the ffmpeg program goes on too.
    log::warn(kCompressVideoLogTarget, "compress_video damaged audio packet skipped: stream={} pts={} pos={} err={}",
              packet->stream_index, media::debug_timestamp(packet->pts), packet->pos, av_error_text(ret));
    return {};
  }
  return handle_decoder_output(a, output);
}

// Empties the stages in the order the sound passes them: decoder, resampler, fifo, encoder. Each
// one feeds the next, so closing a later one first would lose samples.
Status finish_compress_audio(CompressAudioStream& a, AVFormatContext* output) {
  // The decoder's and the resampler's buffered samples are the end of the sound: they
  // go out like the rest (upsampling leaves a few milliseconds in the resampler).
  // A decoder that works ahead may name a damaged packet only now; what it holds still counts.
  if (const int ret = avcodec_send_packet(a.decoder.get(), nullptr); ret >= 0 || media::is_damaged_packet_error(ret))
    NOLU_TRY(handle_decoder_output(a, output));
  // Damaged packets are passed over one by one, but a stream with nothing else is lost.
  if (a.frames_decoded == 0 && a.damaged_packets > 0)
    return err("发送音频包失败: " + av_error_text(AVERROR_INVALIDDATA));
  NOLU_TRY(drain_resampler(a, output));
  const std::size_t held = a.fifo->held_samples();
  const auto channels = static_cast<std::size_t>(a.fifo->channels());
  // What is left is less than a whole frame and goes out as one short frame: 904 stereo values
  // become 452 samples. The first test also guards the division.
  if (channels > 0 && held >= channels)
    NOLU_TRY(send_compress_audio_frame(a, static_cast<int>(held / channels), output));
  // The null frame starts the encoder's drain, after which it takes no more frames, so this has to
  // follow the last samples.
  if (const int ret = avcodec_send_frame(a.encoder.get(), nullptr); ret < 0)
    return err("音频 EOF 失败: " + av_error_text(ret));
  NOLU_TRY(write_compress_audio_packets(a, output));
  log::info(kCompressVideoLogTarget,
            "compress_video audio summary: packets={} bytes={} avg_packet_bytes={} target_bitrate={}",
            a.packets_written, a.bytes_written, a.packets_written == 0 ? 0 : a.bytes_written / a.packets_written,
            a.target_bit_rate);
  return {};
}

}  // namespace nolu::transcode
