// Opening the encoder and the output stream of one audio track from a plan that its job
// worked out beforehand. The plan is plain data, so what each job asks of the encoder can
// be checked without a file; the opener only carries it onto FFmpeg's objects, in one
// order for every job. Runs on the calling job's thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace nolu::media {

struct AudioEncoderPlan {
  const AVCodec* codec = nullptr;
  int sample_rate = 0;  // the encoder's time base is one sample
  ChannelLayout layout;
  AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;
  std::int64_t bit_rate = 0;             // bits/s
  std::optional<std::uint32_t> quality;  // apply_audio_quality
  bool global_header = false;
  int bits_per_raw_sample = 0;  // 0: the encoder's own
  // libvorbis takes managed bit rates within a range of its own for each sample rate and
  // layout: a refused rate steps to the nearest one it takes, else its quality mode.
  bool step_refused_vorbis_rate = false;
};

// Each job's failure texts: a prefix, followed by FFmpeg's text of the error.
struct AudioOutputTexts {
  const char* no_stream;      // the output refused a stream (AVERROR_UNKNOWN)
  const char* no_open;        // no context (ENOMEM), or the encoder refused to open
  const char* no_parameters;  // the stream took no parameters; null: not looked at
};

struct AudioOutput {
  CodecContextPtr encoder;     // opened
  ChannelLayout layout;        // what the encoder was opened with (the plan's, unless refused)
  AVStream* stream = nullptr;  // owned by the output
  std::size_t stream_index = 0;
  AVRational time_base{1, 1};  // the stream's, as set before the header
};

// Adds the output's next stream, opens the encoder as planned and gives the stream its
// parameters and time base (the encoder's, else one sample). An encoder that refuses the
// planned layout is opened with the standard layout of the same channel count, and only
// then with stereo (the plan's bit rate scaled down with the channels); the first
// refusal's text is the failure when none opens. The caller feeds it `layout`.
Result<AudioOutput> open_audio_output(AVFormatContext* output, const AudioEncoderPlan& plan,
                                      const AudioOutputTexts& texts);

// A quality asks for variable bit rate the way the command line's -q:a does: the
// encoders read it from global_quality (with AV_CODEC_FLAG_QSCALE), not from an option.
// Nothing for an absent quality. Call before the encoder is opened.
void apply_audio_quality(AVCodecContext* encoder, std::optional<std::uint32_t> quality);

}  // namespace nolu::media
