/*
 * Decodes the best audio stream of a file to interleaved float samples with FFmpeg and measures
 * the result. decode_audio sets up a decoder and feeds it packets; after each accepted packet,
 * drain pulls the finished frames and append_frame adds their samples to the DecodedAudio. A
 * failure during setup returns early with ok still false, so check ok before using the
 * measurements.
 */
#include "transcode/decoded_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/files/media_io.h"
#include "media/sound/sample_fifo.h"

namespace nolu::transcode::testing {
namespace {

void append_frame(DecodedAudio& out, const AVFrame* frame) {
  std::vector<float> values;
  media::read_samples_from_frame(frame, out.channels, values);
  out.samples.insert(out.samples.end(), values.begin(), values.end());
}

// Runs until the decoder returns a negative code, such as EAGAIN when it needs another packet or
// EOF after the flush.
void drain(AVCodecContext* decoder, AVFrame* frame, DecodedAudio& out) {
  while (avcodec_receive_frame(decoder, frame) >= 0) {
    append_frame(out, frame);
    av_frame_unref(frame);
  }
}

}  // namespace

double DecodedAudio::seconds() const {
  if (sample_rate == 0 || channels == 0) return 0;
  return static_cast<double>(samples.size()) / channels / sample_rate;
}

float DecodedAudio::peak() const {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

double DecodedAudio::rms(double from, double to) const {
  // Seconds become a whole index per channel before the multiplication, so both bounds fall on
  // channel 0: 0.5 s at 44100 Hz stereo gives 22050 * 2 = 44100.
  const auto begin = static_cast<std::size_t>(std::max(0.0, from) * sample_rate) * channels;
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * sample_rate) * channels);
  // A range that is empty or starts past the last sample ends here, which also keeps the division
  // below from dividing by zero.
  if (end <= begin) return 0;
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

DecodedAudio decode_audio(const std::filesystem::path& path) {
  DecodedAudio out;
  auto input = media::open_media_input(path.string());
  if (!input.ok()) return out;
  AVFormatContext* in = input->get();
  const int index = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return out;
  AVStream* stream = in->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  media::CodecContextPtr decoder = media::make_codec_context(codec);
  if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return out;
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return out;
  out.codec = codec->name;
  out.sample_rate = decoder->sample_rate;
  out.channels = decoder->ch_layout.nb_channels;
  media::PacketPtr packet = media::make_packet();
  media::FramePtr frame = media::make_frame();
  while (av_read_frame(in, packet.get()) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
      drain(decoder.get(), frame.get(), out);
    // Packets of other streams need releasing too, since av_read_frame hands over a new reference
    // each time.
    av_packet_unref(packet.get());
  }
  // A null packet switches the decoder to draining; without it, frames it still holds would be
  // missing from the end.
  avcodec_send_packet(decoder.get(), nullptr);
  drain(decoder.get(), frame.get(), out);
  out.ok = true;
  return out;
}

}  // namespace nolu::transcode::testing
