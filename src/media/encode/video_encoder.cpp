/*
 * Picks the video encoder for a codec name, and the pixel format and frame rate that encoder
 * accepts. A name becomes a list of candidates in order of preference, and the first that is built
 * in, stable and usable wins. Hardware encoders can be built in without a working device or
 * driver, so they must first encode a trial frame; the answers are shared by the whole process and
 * kept by encoder name until reset.
 */
#include "media/encode/video_encoder.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <utility>
#include <cstring>
#include <map>
#include <mutex>

#include "base/console.h"
#include "base/text.h"
#include "media/encode/encoder_lookup.h"
#include "media/ffmpeg/ffmpeg_compat.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_log.h"

namespace nolu::media {
namespace {

// Read only for detect_hardware_encoders(). video_encoder_candidates() keeps its own lists, so an
// encoder added here is reported but not picked until it is added there too.
constexpr std::string_view kH264Hardware[] = {"h264_videotoolbox", "h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"};
constexpr std::string_view kHevcHardware[] = {"hevc_videotoolbox", "hevc_nvenc", "hevc_qsv", "hevc_amf", "hevc_mf"};

// Holds failures as well as successes, so a missing driver costs one trial. std::less<> lets a C
// string be looked up without building a std::string.
struct TrialCache {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> answers;
};

TrialCache& trial_cache() {
  static TrialCache cache;
  return cache;
}

// Null for an encoder that is not built in, is experimental or failed its trial.
const AVCodec* usable_encoder_by_name(std::string_view name) {
  const AVCodec* codec = find_stable_encoder_by_name(name);
  return codec && video_encoder_usable(codec) ? codec : nullptr;
}

bool any_usable(std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [](std::string_view n) { return usable_encoder_by_name(n) != nullptr; });
}

// Such formats stand for surfaces on a device, with no plain memory that the trial could fill.
bool is_hardware_pixel_format(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// A system-memory format the trial frame can be made in.
AVPixelFormat trial_pixel_format(const AVCodec* encoder) {
  // The chooser can end at the first listed format, which may be a device surface. The encoder's
  // first system-memory format then takes its place; with none, the trial fails.
  AVPixelFormat wanted = choose_encoder_pixel_format(std::nullopt, true, encoder);
  if (!is_hardware_pixel_format(wanted)) return wanted;
  for (AVPixelFormat f : compat::supported_pixel_formats(encoder))
    if (!is_hardware_pixel_format(f)) return f;
  return AV_PIX_FMT_NONE;
}

}  // namespace

// Best first. The hardware lists for H.264 and HEVC end with the software encoder, so a machine
// without a working device still gets one. For vp9 and av1 the flag changes nothing, and any other
// name is taken as an encoder's own name.
std::vector<std::string> video_encoder_candidates(std::string_view name, bool hardware) {
  if (name == "h264" || name == "avc") {
    if (hardware) return {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libx264"};
    return {"libx264"};
  }
  if (name == "h265" || name == "hevc") {
    if (hardware) return {"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"};
    return {"libx265"};
  }
  if (name == "vp9") return {"libvpx-vp9"};
  if (name == "av1") return {"libaom-av1", "libsvtav1", "av1_nvenc", "av1_qsv"};
  return {std::string(name)};
}

// Decides who needs a trial: an encoder with none of these endings counts as software and is taken
// as usable untested.
bool is_hardware_encoder_name(std::string_view name) {
  for (std::string_view suffix : {"_nvenc", "_qsv", "_amf", "_mf", "_videotoolbox", "_vaapi"})
    if (text::ends_with(name, suffix)) return true;
  return false;
}

// Opens the encoder at 320x240 and 25 frames per second, sends one frame and drains it. Any step
// that fails means the encoder does not work here.
bool trial_encode_one_frame(const AVCodec* encoder) {
  const AVPixelFormat format = trial_pixel_format(encoder);
  if (format == AV_PIX_FMT_NONE) return false;
  CodecContextPtr context = make_codec_context(encoder);
  if (!context) return false;
  context->width = 320;
  context->height = 240;
  context->pix_fmt = format;
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  context->bit_rate = 1000000;
  context->max_b_frames = 0;
  if (avcodec_open2(context.get(), encoder, nullptr) < 0) return false;

  FramePtr frame = make_frame();
  PacketPtr packet = make_packet();
  if (!frame || !packet) return false;
  frame->format = format;
  frame->width = context->width;
  frame->height = context->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  // av_frame_get_buffer leaves the memory unset, so each buffer is cleared to give the encoder
  // defined input.
  for (int p = 0; p < AV_NUM_DATA_POINTERS && frame->buf[p]; ++p)
    std::memset(frame->buf[p]->data, 0, frame->buf[p]->size);
  frame->pts = 0;
  if (avcodec_send_frame(context.get(), frame.get()) < 0) return false;
  // The null frame starts the drain. Without it an encoder may hold the frame back and ask for
  // more input, and the loop below would end with EAGAIN instead of the end of stream that counts
  // as success.
  if (avcodec_send_frame(context.get(), nullptr) < 0) return false;
  int ret = 0;
  while ((ret = avcodec_receive_packet(context.get(), packet.get())) >= 0) av_packet_unref(packet.get());
  return ret == AVERROR_EOF;
}

// Returned by reference so that another trial can be put in its place. Answers already cached stay
// until reset_encoder_trials().
EncoderTrial& encoder_trial() {
  static EncoderTrial trial = trial_encode_one_frame;
  return trial;
}

void reset_encoder_trials() {
  auto& cache = trial_cache();
  std::lock_guard lock(cache.mutex);
  cache.answers.clear();
}

bool video_encoder_usable(const AVCodec* encoder) {
  if (!encoder) return false;
  // Software encoders return here, without the lock or a cache entry.
  if (!is_hardware_encoder_name(encoder->name)) return true;
  auto& cache = trial_cache();
  // Held across the trial so each encoder is tried once even when asked from many threads.
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.answers.find(encoder->name); it != cache.answers.end()) return it->second;
  install_ffmpeg_log();
  bool works = false;
  {
    QuietFfmpegLog quiet;  // a missing driver's complaints are expected here
    // Runs with the cache's mutex held, so a trial must not call video_encoder_usable() for a
    // hardware encoder or reset_encoder_trials(): the mutex is not recursive.
    works = encoder_trial()(encoder);
  }
  cache.answers.emplace(encoder->name, works);
  return works;
}

const AVCodec* find_video_encoder(const std::optional<std::string>& codec_name, bool hardware) {
  // No name means H.264, and lowering the case lets "HEVC" match as "hevc" does.
  const std::string name = text::ascii_lower(codec_name.value_or("h264"));
  for (const auto& candidate : video_encoder_candidates(name, hardware))
    if (const AVCodec* codec = usable_encoder_by_name(candidate)) return codec;
  console::write_line("Failed to find encoder for " + std::string(name.c_str()));
  // The last resort is H.264 whatever codec was asked for, so callers must take the codec from the
  // returned encoder and expect null when no stable one is built in.
  return find_stable_encoder(AV_CODEC_ID_H264);
}

const AVCodec* software_video_encoder(const std::optional<std::string>& codec_name) {
  return find_video_encoder(codec_name, false);
}

ipc::HardwareEncoderSupport detect_hardware_encoders() {
  ipc::HardwareEncoderSupport support;
  // Stops at the first usable encoder, so the later ones may stay untried.
  support.h264_hardware = any_usable(kH264Hardware);
  support.hevc_hardware = any_usable(kHevcHardware);
  support.prores_hardware = usable_encoder_by_name("prores_videotoolbox") != nullptr;
  return support;
}

// Tries the wanted depth, then 8-bit 4:2:0 in the layout of the chosen side, then in the other.
// Example: 10 bits in software with only NV12 and YUV420P listed wants YUV420P10LE, does not find
// it and gives YUV420P.
AVPixelFormat choose_pixel_format_from(std::optional<std::uint32_t> bit_depth, bool hardware,
                                       std::span<const AVPixelFormat> supported) {
  const AVPixelFormat same_side = hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  const AVPixelFormat other_side = hardware ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  AVPixelFormat wanted = same_side;
  if (bit_depth == 10u) wanted = hardware ? AV_PIX_FMT_P010LE : AV_PIX_FMT_YUV420P10LE;
  if (bit_depth == 12u) wanted = AV_PIX_FMT_YUV420P12LE;
  // An empty list names nothing to check against, so the wish stands. It also keeps front() below
  // off an empty span.
  if (supported.empty()) return wanted;
  for (AVPixelFormat f : {wanted, same_side, other_side, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P})
    if (std::find(supported.begin(), supported.end(), f) != supported.end()) return f;
  return supported.front();
}

AVPixelFormat choose_encoder_pixel_format(std::optional<std::uint32_t> bit_depth, bool hardware,
                                          const AVCodec* encoder) {
  const auto supported = compat::supported_pixel_formats(encoder);
  const AVPixelFormat chosen = choose_pixel_format_from(bit_depth, hardware, supported);
  // JPEG pictures normally use full-range samples, which the YUVJ formats mark. The swap keeps the
  // chroma layout and happens only where the encoder lists the full-range twin.
  if (!encoder || encoder->id != AV_CODEC_ID_MJPEG) return chosen;
  const std::pair<AVPixelFormat, AVPixelFormat> full_range[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P},
                                                                {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
                                                                {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P}};
  for (const auto& [limited, full] : full_range)
    if (chosen == limited && std::find(supported.begin(), supported.end(), full) != supported.end()) return full;
  return chosen;
}

AVRational nearest_listed_frame_rate(AVRational rate, std::span<const AVRational> listed) {
  // Without a list, or with a rate that is not positive, there is nothing to compare, and the rate
  // passes unchanged.
  if (listed.empty() || rate.num <= 0 || rate.den <= 0) return rate;
  // av_find_nearest_q_idx reads up to FFmpeg's {0, 0} end mark.
  std::vector<AVRational> marked(listed.begin(), listed.end());
  marked.push_back(AVRational{0, 0});
  // With 24, 25 and 30 listed, a rate of 26 gives 25. The end mark itself is not a candidate, so
  // the index stays within the listed rates.
  return marked[static_cast<std::size_t>(av_find_nearest_q_idx(rate, marked.data()))];
}

AVRational encoder_frame_rate(const AVCodec* encoder, AVRational rate) {
  std::span<const AVRational> listed = compat::supported_frame_rates(encoder);
  // MPEG-1 lists after its eight standard rates those of a libmpeg3 extension, which its
  // encoder refuses unless told to leave the standard (and players do not know).
  constexpr std::size_t kStandardMpeg1Rates = 8;
  // The size is checked because first() needs at least that many entries.
  if (encoder && encoder->id == AV_CODEC_ID_MPEG1VIDEO && listed.size() > kStandardMpeg1Rates)
    listed = listed.first(kStandardMpeg1Rates);
  return nearest_listed_frame_rate(rate, listed);
}

}  // namespace nolu::media
