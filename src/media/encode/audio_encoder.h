// Choosing and opening the audio encoder of one output track, and the per-track state
// (AudioTrackProcessor) the transcode loops drive packet by packet.
//
// Everything here runs on the calling job's thread; a processor is owned by its job and
// frees all its FFmpeg objects when dropped.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media/sound/audio_frame_pool.h"
#include "media/encode/audio_output.h"
#include "media/sound/audio_resampler.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/encoder_fifo.h"

namespace nolu::media {

// One output audio track as a job resolved it.
struct ResolvedAudioTrack {
  std::optional<std::string> codec;  // encoder or codec name as requested
  std::optional<float> bitrate;      // kbit/s
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> quality;
  std::optional<std::string> filter_spec;  // FFmpeg audio filter chain
  std::uint64_t source_stream_index = 0;
};

struct AudioTrackProcessor {
  FilterGraphPtr filter_graph;       // present only with an effective filter text
  std::int64_t target_bit_rate = 0;  // bits/s given to the encoder
  Resampler resampler;               // decoder side → targets; rebuilt by the loop when input changes
  AudioFramePool resampled_frames;   // buffers of the resampler's frames (decoding side)
  AudioFramePool encoder_frames;     // buffers of the frames cut for the encoder (FIFO side)
  ChannelLayout target_layout;
  std::optional<EncoderFifo> fifo;  // only for encoders with a fixed frame size
  std::size_t input_stream_index = 0;
  CodecContextPtr decoder;  // opened
  CodecContextPtr encoder;  // opened
  int frame_size = 1024;    // samples per channel of each encoder frame
  std::size_t output_stream_index = 0;
  AVRational encoder_time_base{1, 1};
  std::int64_t next_pts = 0;        // encoder time base (samples)
  std::int64_t start_offset = 0;    // source stream time base
  std::uint64_t bytes_written = 0;  // the output sink's count of the track's stream
  std::uint32_t target_sample_rate = 0;
  AVSampleFormat target_sample_format = AV_SAMPLE_FMT_NONE;
  bool has_filter = false;
  bool first_frame_seen = false;
  std::uint64_t damaged_packets = 0;  // passed over; a track made only of them fails
};

// The fixed encoder families: "mp3"/"mp3_mf"/"libmp3lame"/"libshine" → libmp3lame,
// libshine, mp3_mf, mp3; "aac"/"aac_at"/"libfdk_aac" → aac, libfdk_aac, aac_at;
// "opus"/"libopus" → libopus, opus; "vorbis"/"libvorbis" → libvorbis, vorbis.
std::vector<std::string_view> audio_encoder_candidates(std::string_view name);

// The encoder a track gets: the requested name's family, then the name as is; without a
// request the source codec's family, its name, then any encoder of its id. FFmpeg's
// experimental encoders are never chosen (they fail to open). Fails with
// "Requested audio encoder is unavailable in current FFmpeg build: {name}" or
// "No suitable audio encoder found". Jobs call it before they create their output file.
Result<const AVCodec*> resolve_audio_encoder(const std::optional<std::string>& requested, AVCodecID source_codec);

// resolve_audio_encoder for a track of `container`: without a request, a choice the
// container cannot hold (PCM in MP4, MP3 in Ogg, …) becomes the container's default, and
// an Opus or Vorbis source goes to AAC in MP4/MOV/M4A.
Result<const AVCodec*> resolve_audio_encoder_for(const std::optional<std::string>& requested, AVCodecID source_codec,
                                                 const AVOutputFormat* container);

// The encoder an audio conversion uses for its output format when no codec is given: the
// program encoder of the format's row in media/sound/sound_formats.h (mp3→libmp3lame,
// ogg→libvorbis, aac/m4a/m4r/m4b→aac, …), anything else MP3's, libmp3lame (compared after
// ASCII lower-casing). Some of these may be missing from the FFmpeg
// build; resolve_audio_encoder tells before any output is created.
std::string_view default_audio_codec_for_format(std::string_view format);

// default_audio_codec_for_format for a file `muxer` will write. A format without an
// encoder of its own whose muxer cannot hold MP3 (raw AC-3 and E-AC-3, AIFF, M4B) takes
// the muxer's own encoder: MP3 would be written as a bare MP3 under the container's
// name, or refused by the muxer's header. Every other format gets its table entry.
std::string default_audio_codec_for_output(std::string_view format, const AVOutputFormat* muxer);

// The wanted format when the encoder lists it (or lists none), else the first listed one,
// unless that keeps fewer significant bits than the wanted one (floats count their
// mantissa): then the wanted format's planar or packed twin, else the first listed one
// that is as precise, else the first listed after all.
AVSampleFormat choose_sample_format(const AVCodec* encoder, AVSampleFormat wanted);

// The wanted layout when the encoder lists it, else the input layout when listed, else
// the listed layout with the most channels not above the wanted count (5.1 into an
// encoder of mono and stereo gives stereo; the first listed wins a tie), else the one
// with the fewest channels. An encoder that lists none takes the wanted layout.
ChannelLayout choose_channel_layout(const AVCodec* encoder, const AVChannelLayout& wanted,
                                    const AVChannelLayout& input);

// One Warn line when the encoder holds fewer channels than the track wants (its own
// count, else its source's): 5.1 into MP2, WMA or MP3 comes out stereo, which the user
// did not ask for. Fewer channels that the track names itself are its plan, said nowhere.
void warn_fewer_channels(std::string_view log_target, std::uint64_t source_stream_index, int wanted_channels,
                         const ChannelLayout& chosen, std::string_view encoder_name);

// The rate nearest `wanted` among those the encoder lists: `wanted` itself when it is
// listed or nothing is (the first listed wins a tie). A track without a rate of its own
// keeps its source's this way: 96 kHz into MP3 gives 48 kHz, 44.1 kHz into Opus 48 kHz.
int nearest_listed_sample_rate(std::span<const int> listed, int wanted);

// Significant bits of the source's samples: what its decoder or stream says, else, for a
// lossless codec, what its sample format holds (a float keeps 24); 0 for a lossy source,
// whose decoded samples have no depth of their own.
int source_bit_depth(const AVCodecContext* decoder, const AVCodecParameters* stream);

// The bits a track is written with: its `bit_depth`, else 24 when the encoder is lossless
// (FLAC, ALAC, PCM, ...) and the source holds more than 16; 0 for the encoder's usual
// 16-bit samples. A conversion to a lossless format keeps what the source had.
int wanted_bit_depth(std::optional<std::uint32_t> requested, const AVCodec* encoder, int source_depth);

// The 16-bit PCM encoders take no deeper samples: 24 (or 32) bits of little- or big-endian
// PCM ask for their pcm_s24* (pcm_s32*) sibling, when `container` holds it. Any other
// encoder, or depth, is returned as is.
const AVCodec* pcm_encoder_for_depth(const AVCodec* encoder, int depth, const AVOutputFormat* container);

// Trimmed text; nullopt when absent, blank or "anull".
std::optional<std::string> effective_filter_spec(const std::optional<std::string>& filter_text);

// Bits/s for a requested kbit/s (max(b, 1) × 1000, rounded half away from zero,
// saturating), or the decoder's rate, else 128000; then the aac and mp3 adjustments and
// the lossy caps of cap_lossy_bit_rate. A requested rate above a cap is logged at Warn.
std::int64_t audio_target_bit_rate(std::optional<float> kbps, std::int64_t decoder_bit_rate,
                                   std::string_view encoder_name, int sample_rate, int channels);

// A PCM source's bit rate is carried into the encoder when none is asked for, which is
// far above what a lossy encoder takes (or what it is worth). Each lossy encoder is held
// at its highest usual rate: mp2 384k, wmav2 320k, mp3 320k, aac 320k, ac3 640k, Opus
// 128k and Vorbis 160k per channel (256k and 320k for stereo). MP2 takes only the rates
// of its table, so the nearest one at or below the rate is used (the lower table below
// 32 kHz). Other encoders keep the rate.
std::int64_t cap_lossy_bit_rate(std::string_view encoder_name, std::int64_t bit_rate, int sample_rate, int channels);

// The failure texts of a conversion's audio encoder.
inline constexpr AudioOutputTexts kConversionAudioOutputTexts{
    .no_stream = "Operation failed: ", .no_open = "Operation failed: ", .no_parameters = "Operation failed: "};

// What a conversion's track asks of its encoder, from the opened decoder of its source
// and the container: the encoder (resolve_audio_encoder_for, then pcm_encoder_for_depth),
// the rate, layout, sample format and depth the track leaves to its source, the MP3 rate
// floor, the bit rate (audio_target_bit_rate) and quality; a refused Vorbis rate steps.
// Fails as resolve_audio_encoder does.
Result<AudioEncoderPlan> plan_audio_encoder(const ResolvedAudioTrack& track, const AVCodecContext* decoder,
                                            const AVCodecParameters* source, const AVOutputFormat* container);

// Opens the source stream's decoder, the encoder and the resampler, adds the output
// stream and builds the track's processor. The caller has checked that the source stream
// exists and is audio. `start_offset_us` is 0 for none. What the track leaves out follows
// the source: its rate (nearest_listed_sample_rate), its layout (choose_channel_layout) and,
// into a lossless encoder, its depth (wanted_bit_depth, pcm_encoder_for_depth). An encoder
// with a fixed frame size gets the float FIFO, except a lossless integer one that keeps the
// source's rate and layout without a filter: that one gets the exact FIFO
// (keeps_source_samples_exact), so its output gives back the source's samples.
// Whether the track's encoder is lossless with integer samples and its samples are the
// source's own: the rate and layout the decoder gives, no filter.
bool keeps_source_samples_exact(const AudioTrackProcessor& track);

Result<AudioTrackProcessor> set_up_audio_encoder_stream(AVFormatContext* input, std::size_t source_stream_index,
                                                        AVFormatContext* output, const ResolvedAudioTrack& track,
                                                        std::int64_t start_offset_us,
                                                        const std::optional<std::string>& filter_text);

}  // namespace nolu::media
