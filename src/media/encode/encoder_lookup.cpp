#include "media/encode/encoder_lookup.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <initializer_list>
#include <string>

#include "media/sound/sound_formats.h"

namespace nolu::media {
namespace {

bool is_stable(const AVCodec* codec) { return codec && !(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL); }

std::string_view muxer_name(const AVOutputFormat* format) { return format && format->name ? format->name : ""; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_ogg(std::string_view muxer) { return one_of(muxer, {"ogg", "ogv", "oga", "opus", "spx"}); }
bool is_mp4_family(std::string_view muxer) {
  return one_of(muxer, {"mp4", "mov", "ipod", "3gp", "3g2", "ismv", "psp"});
}
bool is_mpeg_ps(std::string_view muxer) { return one_of(muxer, {"mpeg", "vob", "svcd", "vcd", "dvd"}); }

const AVCodec* first_stable(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (const AVCodec* codec = find_stable_encoder_by_name(name)) return codec;
  return nullptr;
}

// The first built encoder of a sound format's container fallback.
const AVCodec* first_stable_of(std::string_view sound_format_name) {
  for (std::string_view name : container_encoders(sound_format(sound_format_name)))
    if (const AVCodec* codec = find_stable_encoder_by_name(name)) return codec;
  return nullptr;
}

// Raw audio muxers write whatever packets they get under their own name (MP3 data in a
// .ac3 file) or refuse them only at the header, so for them anything but their own codec,
// which FFmpeg does answer for, does not fit. FLAC's default video codec is its cover.
bool writes_one_audio_codec(const AVOutputFormat* format) {
  return format->audio_codec != AV_CODEC_ID_NONE &&
         (format->video_codec == AV_CODEC_ID_NONE || format->video_codec == AV_CODEC_ID_PNG);
}

}  // namespace

const AVCodec* find_stable_encoder_by_name(std::string_view name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(std::string(name).c_str());
  return is_stable(codec) ? codec : nullptr;
}

const AVCodec* find_stable_encoder(AVCodecID id) {
  const AVCodec* preferred = avcodec_find_encoder(id);
  if (is_stable(preferred)) return preferred;
  void* state = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&state))
    if (codec->id == id && av_codec_is_encoder(codec) && is_stable(codec)) return codec;
  return nullptr;
}

bool container_holds_codec(const AVOutputFormat* format, AVCodecID id) {
  if (!format) return true;
  const std::string_view muxer = muxer_name(format);
  // The Ogg muxer takes any of its codecs under every name; a .opus file must hold Opus.
  if (muxer == "opus") return id == AV_CODEC_ID_OPUS;
  // The Ogg muxers publish no list: these are the codecs they write.
  if (is_ogg(muxer)) return one_of(avcodec_get_name(id), {"vorbis", "opus", "flac", "speex", "theora", "vp8"});
  if (is_mpeg_ps(muxer))
    return one_of(avcodec_get_name(id),
                  {"mpeg1video", "mpeg2video", "mp1", "mp2", "mp3", "ac3", "dts", "pcm_dvd", "dvd_subtitle"});
  if (muxer == "mp3") return id == AV_CODEC_ID_MP3;
  const int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer > 0;
  return !writes_one_audio_codec(format);
}

const AVCodec* container_default_video_encoder(const AVOutputFormat* format) {
  const std::string_view muxer = muxer_name(format);
  if (muxer == "webm") return first_stable({"libvpx-vp9", "libvpx", "libaom-av1"});
  if (is_ogg(muxer)) return muxer == "ogv" || muxer == "ogg" ? first_stable({"libtheora"}) : nullptr;
  if (is_mp4_family(muxer)) return first_stable({"libx264", "h264", "mpeg4"});
  if (is_mpeg_ps(muxer)) return first_stable({"mpeg2video"});
  if (!format || format->video_codec == AV_CODEC_ID_NONE) return nullptr;
  return find_stable_encoder(format->video_codec);
}

const AVCodec* container_default_audio_encoder(const AVOutputFormat* format) {
  const std::string_view muxer = muxer_name(format);
  if (muxer == "webm") return first_stable({"libopus", "libvorbis"});
  if (muxer == "opus") return first_stable_of("opus");
  if (is_ogg(muxer)) return first_stable_of("ogg");
  // The MPEG-4 family writes its audio as M4A does.
  if (is_mp4_family(muxer)) return first_stable_of("m4a");
  if (is_mpeg_ps(muxer)) return first_stable({"mp2"});
  if (muxer == "mp3") return first_stable_of("mp3");
  if (!format || format->audio_codec == AV_CODEC_ID_NONE) return nullptr;
  return find_stable_encoder(format->audio_codec);
}

const AVCodec* encoder_the_container_holds(const AVCodec* chosen, const AVOutputFormat* format, AVMediaType kind) {
  if (chosen && container_holds_codec(format, chosen->id)) return chosen;
  const AVCodec* fallback =
      kind == AVMEDIA_TYPE_AUDIO ? container_default_audio_encoder(format) : container_default_video_encoder(format);
  return fallback ? fallback : chosen;
}

}  // namespace nolu::media
