/*
 * Turns the arguments of a compress-video task into the request the job reads. Values pass over
 * unchanged; only the sound is settled here, from two arguments into one choice.
 */
#include "transcode/video/video_compression_request.h"

namespace nolu::transcode {
namespace {

CompressAudioChoice compress_audio_choice(const ipc::VideoCompressionArgs& args) {
  CompressAudioChoice choice;
  // A missing list keeps the sound and leaves first unset. With three entries, first is entry 0
  // and further holds entries 1 and 2. remove_audio does not clear them, so included has to be
  // read first.
  choice.included = !args.remove_audio.value_or(false) && !(args.audio_tracks && args.audio_tracks->empty());
  if (args.audio_tracks && !args.audio_tracks->empty()) {
    choice.first = args.audio_tracks->front();
    choice.further.assign(args.audio_tracks->begin() + 1, args.audio_tracks->end());
  }
  return choice;
}

}  // namespace

Result<VideoCompressionRequest> video_compression_request(const ipc::VideoCompressionArgs& args) {
  VideoCompressionRequest r;
  r.input_path = args.input_path;
  r.output_path = args.output_path;
  r.width = args.width;
  r.height = args.height;
  r.bitrate = args.bitrate;
  r.frame_rate = args.frame_rate;
  r.codec = args.codec;
  r.keyframe_interval = args.keyframe_interval;
  r.color_depth = args.color_depth;
  r.aspect_ratio = args.aspect_ratio;
  r.preset = args.preset;
  r.use_hardware_acceleration = args.use_hardware_acceleration;
  r.use_ultra_fast_speed = args.use_ultra_fast_speed;
  r.audio = compress_audio_choice(args);
  return r;
}

}  // namespace nolu::transcode
