// Finding encoders: never one of FFmpeg's experimental encoders (the native "opus" and
// "vorbis" among them), which refuse to open without a strictness override and would
// end a job with "Experimental feature"; and the encoders a container can hold when
// the job picks one by itself.
#pragma once

#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVOutputFormat;

namespace nolu::media {

// avcodec_find_encoder_by_name, nullptr for an experimental encoder.
const AVCodec* find_stable_encoder_by_name(std::string_view name);
// The first encoder of `id` that is not experimental.
const AVCodec* find_stable_encoder(AVCodecID id);

// Whether the muxer can hold the codec. Formats that publish no list are asked for
// their known codecs; an unknown answer counts as "holds", except for a raw audio
// muxer (FLAC, AC-3, ADTS, ...), which holds only its own codec, and .opus only Opus.
bool container_holds_codec(const AVOutputFormat* format, AVCodecID id);

// The encoder the container takes by default when a job's own default does not fit:
// WebM VP9 and Opus, OGV Theora and Vorbis, OGG/OGA Vorbis, MP4/MOV/M4A H.264 and AAC,
// MPG/VOB MPEG-2 and MP2, MP3 MP3; else the muxer's own default codec. The audio lists of
// the Ogg, Opus, MP3 and MPEG-4 (M4A) muxers are their sound format rows' container
// encoders (media/sound/sound_formats.h). Nullptr when
// the container has no such stream kind or no encoder is built in.
const AVCodec* container_default_video_encoder(const AVOutputFormat* format);
const AVCodec* container_default_audio_encoder(const AVOutputFormat* format);

// The container fallback of every job that picks an encoder by itself: `chosen` where the
// container holds it, else the container's default encoder of `kind` (audio or video),
// else `chosen` after all (which may be null).
const AVCodec* encoder_the_container_holds(const AVCodec* chosen, const AVOutputFormat* format, AVMediaType kind);

}  // namespace nolu::media
