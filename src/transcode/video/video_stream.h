// Setting up the re-encoding of a conversion's one input video stream: decoder, encoder
// choice, output stream, size, frame rate, rate control, scaler and the optional
// watermark filter graph. The processor is owned by its job and used on its thread only.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/failure_texts.h"
#include "base/result.h"
#include "media/decode/display_rotation.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/encode/video_output.h"
#include "media/decode/video_decoding.h"
#include "job/job_events.h"
#include "transcode/video/video_scale_stage.h"
#include "transcode/video/video_settings.h"
#include "transcode/video/video_tick_stage.h"
#include "transcode/video/video_upright_stage.h"

namespace nolu::transcode {

struct VideoStreamProcessor {
  media::PictureHold watermark_memory;    // the graph's marks, given back after the graph is freed
  media::FilterGraphPtr watermark_graph;  // source "in", sink "out"; present with a watermark
  std::optional<std::int64_t> target_bit_rate;
  job::JobEvents events;                                         // progress and cancellation of this job
  UprightStage upright{media::DisplayTurn{}, AVRational{1, 1}};  // rotated streams turn first
  VideoScaleStage scale;  // then the pictures fit the encoder (its target set once it is open)
  std::size_t output_stream_index = 0;
  media::CodecContextPtr decoder;
  AVRational input_time_base{0, 1};
  media::CodecContextPtr encoder;
  AVRational encoder_time_base{1, 30};
  std::uint64_t frame_count = 0;  // frames handed to the encoder (or graph)
  double duration_seconds = 0;
  std::int64_t last_pts = -1;  // encoder time base
  std::int64_t start_pts = 0;  // input stream time base
  std::size_t input_stream_index = 0;
  AVRational input_avg_frame_rate{0, 1};
  std::uint64_t bytes_written = 0;  // saturating
  bool warned_time_base = false;
  std::uint64_t damaged_packets = 0;  // passed over; a stream made only of them fails
  // The input runs faster than the output: frames landing on an output tick already
  // taken are dropped, so the picture keeps its length (and stays with the audio).
  bool drop_surplus_frames = false;
  std::int64_t last_input_pts = AV_NOPTS_VALUE;
  // Source timing: frames keep their own stamps in `encoder_time_base` (fine enough to
  // hold them). Otherwise `encoder_time_base` is one output frame and `ticks` chooses the
  // frames for its ticks (video_tick_stage.h).
  bool source_timing = true;
  std::int64_t frame_step = 1;        // one frame, in the encoder time base
  std::int64_t input_frame_step = 0;  // one frame, in the input time base (0: unknown)
  TickStage ticks;                    // set up with the encoder; used without source timing
  // A clock that may jump (media/decode/clock_jumps.h) is kept continuous by this offset, in
  // the input time base.
  bool clock_may_restart = false;
  std::int64_t clock_offset = 0;
};

// The failure texts of a conversion's video decoder.
inline constexpr media::VideoDecoderTexts kConversionVideoDecoderTexts{
    .no_context = failure_text::kDecoderContextNotCreated,
    .no_decoder = failure_text::kVideoDecoderNotCreated,
    .not_video_code = AVERROR_DECODER_NOT_FOUND};

// The failure texts of a conversion's video encoder (the black track's too).
inline constexpr media::VideoOutputTexts kConversionVideoOutputTexts{
    .no_stream = failure_text::kStreamNotAdded,
    .no_encoder = failure_text::kVideoEncoderNotCreated,
    .no_context_code = AVERROR_INVALIDDATA,
    .no_open = failure_text::kEncoderNotOpened};

// What a conversion asks of its video encoder, and the decisions the job keeps using.
struct ConversionVideoPlan {
  media::VideoEncoderPlan encoder;
  RateControlPlan rate_control;  // its options and bit rate are the encoder's
  OutputFrameRate rate;
};

// From the request, the chosen encoder, the source and the container: the pixel format
// (media::choose_encoder_pixel_format), the source's colour, the upright output size fitted
// to the pixel format, the pixel shape that keeps the picture's, the frame rate and clock
// (source_timing_base when the source's timing is kept, never in an MPEG program stream),
// and the rate control.
ConversionVideoPlan plan_conversion_video_encoder(const ConvertVideoSettings& settings, const AVCodec* codec,
                                                  const media::VideoSource& source, const AVOutputFormat* container);

// `start_pts` is in the input stream's time base. The output size is the upright one of
// a rotated stream. Fails with the texts of the set-up ("无法创建视频解码器: …",
// "无法打开编码器: …", …); the scaler comes with the first picture (VideoScaleStage,
// with the conversion's rules: "无法创建Scaler: …").
Result<VideoStreamProcessor> set_up_video_stream(AVFormatContext* input, std::size_t stream_index,
                                                 AVFormatContext* output, const ConvertVideoSettings& settings,
                                                 double duration_seconds, job::JobEvents events,
                                                 std::int64_t start_pts);

// The buffer source "in" → `filter_text` → buffer sink "out", configured. One trailing
// ";" (and blanks) is dropped first: chains built segment by segment end with one, and
// FFmpeg's parser would read an empty filter after it.
Result<media::FilterGraphPtr> build_video_filter_graph(int width, int height, AVPixelFormat format,
                                                       AVRational time_base, AVRational frame_rate,
                                                       const std::string& filter_text);

// The clock of a video job that keeps the source's timing: the input stream's when one
// of its ticks is no longer than a frame at `rate`, else 1/90000, so every stamp has its
// place. AVI counts frames, not time (each tick would be a frame slot), and a fixed-rate
// encoder (MPEG-2, Theora, MJPEG, H.263) knows only its rate: both get one tick per frame.
AVRational source_timing_base(AVRational input_time_base, AVRational rate, AVCodecID codec,
                              const AVOutputFormat* container);

// The muxers of MPEG program streams ("mpeg", "vob", "dvd", "svcd", "vcd"; by name, as
// MP4, MOV, AVI and Ogg lack AVFMT_VARIABLE_FPS too). Their MPEG-1/2 pictures show for one
// tick of the rate each and a PES packet states only the time of the first picture
// beginning in it, while the encoder dates its first packet's decoding one gap before the
// picture (the first two pictures' distance). A gap in the stamps thus moves and reorders
// the pictures as they are read back (a black picture at 0 s and a white one at 15 s came
// back white at 2 s, black at 15 s, in a file read as 1 s long), so both video jobs fill
// every tick of the kept rate instead, as the ffmpeg program's constant rate does.
bool is_mpeg_program_stream(const AVOutputFormat* container);

// The requested encoder (else H.264); without a request, the container's own default
// where it cannot hold H.264 (WebM, Ogg, MPEG program streams).
const AVCodec* choose_conversion_video_encoder(const ConvertVideoSettings& settings, const AVOutputFormat* container);

// The pixel shape of the output that keeps the picture's shape, as FFmpeg's scale filter
// works it out: the source's pixel shape (turned with the picture by a quarter turn)
// times (source width × output height) / (source height × output width), reduced; the
// sizes are the upright ones. Unknown (0/1) pixels are kept as they are (the scale filter
// keeps them too), and square ones where the size is the source's but for the pixel
// format's rounding to even sides; square pixels at another size (4:3 written 1280x720)
// are reshaped like any other, so the picture keeps its 4:3 display.
AVRational output_sample_aspect_ratio(AVRational source, const media::DisplayTurn& turn,
                                      std::pair<int, int> upright_source_size, std::pair<int, int> output_size);

// "hvc1" for HEVC in mp4, mov and m4v, with its Info line.
void tag_hevc_as_hvc1(AVStream* stream, AVCodecID codec_id, const std::string& container);

}  // namespace nolu::transcode
