/*
 * Cuts decoded audio into encoder-sized frames, with each method branching on which kind of FIFO
 * the variant holds. The float branch hands the work to SampleFifo. The exact branch calls
 * av_audio_fifo, whose sizes already count samples per channel. Frames go in through push_frame
 * and leave through pop_to_frame while enough is held; drain_to_frame then empties the rest into
 * one last, padded frame.
 */
#include "media/encode/encoder_fifo.h"

#include <algorithm>
#include <vector>

namespace nolu::media {
namespace {

// Enough for a FLAC or ALAC frame and the decoded frame that completes it; the FIFO grows
// when a decoder hands on longer frames.
constexpr int kExactFifoStartSamples = 8192;

// extended_data rather than data, because planar audio of more than 8 channels has planes that
// data cannot list.
void** planes_of(const AVFrame* frame) { return reinterpret_cast<void**>(frame->extended_data); }

}  // namespace

Result<EncoderFifo> EncoderFifo::exact(AVSampleFormat sample_format, int channels) {
  if (channels <= 0) return err("Sample FIFO needs a non-zero channel count");
  AudioFifoPtr fifo(av_audio_fifo_alloc(sample_format, channels, kExactFifoStartSamples));
  if (!fifo) return err("Cannot allocate the sample FIFO");
  return EncoderFifo(Exact{std::move(fifo), sample_format, channels});
}

int EncoderFifo::channels() const {
  if (const auto* floats = std::get_if<SampleFifo>(&fifo_)) return floats->channels();
  return std::get<Exact>(fifo_).channels;
}

std::size_t EncoderFifo::held_per_channel() const {
  // The float FIFO counts samples across the channels: 2048 held in stereo are 1024 per channel.
  if (const auto* floats = std::get_if<SampleFifo>(&fifo_))
    return floats->held_samples() / static_cast<std::size_t>(floats->channels());
  return static_cast<std::size_t>(av_audio_fifo_size(std::get<Exact>(fifo_).fifo.get()));
}

void EncoderFifo::push_frame(const AVFrame* frame) {
  if (auto* floats = std::get_if<SampleFifo>(&fifo_)) return floats->push_frame(frame);
  const Exact& e = std::get<Exact>(fifo_);
  // The write reads the planes by the FIFO's own format and channel count, so a frame that differs
  // would be misread.
  if (!frame || frame->format != e.format || frame->ch_layout.nb_channels != e.channels || frame->nb_samples <= 0)
    return;
  // Like the float FIFO, a push has no failure of its own: samples that cannot be held
  // (no memory) are dropped.
  (void)av_audio_fifo_write(e.fifo.get(), planes_of(frame), frame->nb_samples);
}

bool EncoderFifo::pop_to_frame(AVFrame* frame, int samples_per_channel) {
  if (auto* floats = std::get_if<SampleFifo>(&fifo_)) return floats->pop_to_frame(frame, samples_per_channel);
  const Exact& e = std::get<Exact>(fifo_);
  // Checked first because av_audio_fifo_read takes what there is when fewer are held, and those
  // samples would be lost to the next frame.
  if (samples_per_channel <= 0 || av_audio_fifo_size(e.fifo.get()) < samples_per_channel) return false;
  return av_audio_fifo_read(e.fifo.get(), planes_of(frame), samples_per_channel) == samples_per_channel;
}

void EncoderFifo::drain_to_frame(AVFrame* frame, int samples_per_channel) {
  if (auto* floats = std::get_if<SampleFifo>(&fifo_)) {
    std::vector<float> rest = floats->take_all_samples();
    const int channels = floats->channels();
    // Cuts or pads to the frame: for 1024 stereo samples the vector becomes 2048 floats, the added
    // ones being 0.
    rest.resize(static_cast<std::size_t>(samples_per_channel) * static_cast<std::size_t>(channels), 0.0f);
    write_samples_to_frame(frame, rest, samples_per_channel, channels);
    return;
  }
  const Exact& e = std::get<Exact>(fifo_);
  const int held = std::min(av_audio_fifo_size(e.fifo.get()), samples_per_channel);
  // A failed read counts as 0 samples, so the whole frame becomes silence. With 300 held and 1024
  // wanted, 300 are read and 724 silenced from offset 300.
  const int read = held > 0 ? std::max(av_audio_fifo_read(e.fifo.get(), planes_of(frame), held), 0) : 0;
  // Drops what lay beyond samples_per_channel, so the FIFO ends empty as the float one does.
  av_audio_fifo_reset(e.fifo.get());
  if (read < samples_per_channel)
    av_samples_set_silence(frame->extended_data, read, samples_per_channel - read, e.channels, e.format);
}

}  // namespace nolu::media
