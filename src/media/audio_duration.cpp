/*
 * Works out how long a file's audio lasts by opening it twice at once. One task reads the
 * durations the stream and container state, the other reads every packet to find where the audio
 * really ends, then waits for the first and picks between the two figures. The probe object holds
 * the futures of both tasks: opened() reports whether the opens worked, and seconds() waits for
 * the final figure.
 */
#include "media/audio_duration.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/beside.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_handles.h"
#include "media/ffmpeg_loader.h"
#include "media/media_io.h"
#include "media/packet_reader.h"

namespace nolu::media {
namespace {

Result<InputFormatPtr> open_for_duration(const std::string& path) {
  auto input = open_media_input(path);
  if (!input.ok()) return err("无法打开输入文件: " + input.error().description);
  return std::move(input).value();
}

// The product is taken in double, so large tick counts can't overflow an integer: 96000 ticks of
// 1/48000 give 2 seconds.
double seconds_of(AVRational time_base, std::int64_t ticks) {
  return static_cast<double>(time_base.num) * static_cast<double>(ticks) / static_cast<double>(time_base.den);
}

// A missing duration leaves the start as the end. The limit is tested by subtraction because the
// addition itself could overflow, which is undefined for signed integers.
std::int64_t saturating_end(std::int64_t pts, std::int64_t duration) {
  if (duration <= 0) return pts;
  if (pts > std::numeric_limits<std::int64_t>::max() - duration) return std::numeric_limits<std::int64_t>::max();
  return pts + duration;
}

double read_metadata_duration(AVFormatContext* input) {
  int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  std::optional<double> stream_seconds;
  if (index >= 0) {
    AVStream* stream = input->streams[index];
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
      stream_seconds = seconds_of(stream->time_base, stream->duration);
  }
  return metadata_audio_duration(stream_seconds, input->duration);
}

// The end of the last audio packet, in seconds; nullopt without audio or packets.
std::optional<double> read_packet_tail(AVFormatContext* input) {
  int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  PacketPtr packet = make_packet();
  if (!packet) return std::nullopt;
  PacketReader reader(input);
  std::optional<std::int64_t> largest_end;
  // Any status but Packet ends the loop, so after a read error the largest end found so far still
  // counts.
  while (reader.next(packet.get()) == PacketReader::Status::Packet) {
    if (packet->stream_index != index || packet->pts == AV_NOPTS_VALUE) continue;
    std::int64_t end = saturating_end(packet->pts, packet->duration);
    if (!largest_end || end > *largest_end) largest_end = end;
  }
  if (!largest_end) return std::nullopt;
  double tail = seconds_of(input->streams[index]->time_base, *largest_end);
  // A tail of 0 counts as no tail in select_audio_duration, which then keeps the metadata figure.
  if (std::isnan(tail) || tail < 0) tail = 0;
  return tail;
}

}  // namespace

std::string shortest_number(double value) { return fmt::format("{}", value); }

std::string debug_number(double value) {
  std::string text = fmt::format("{}", value);
  // "{}" prints 12.0 as "12", so ".0" is added; a text with an exponent, such as "1e+20", stays as
  // it is.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

double metadata_audio_duration(std::optional<double> stream_seconds, std::int64_t container_us) {
  const bool container_known = container_us > 0 && container_us != AV_NOPTS_VALUE;
  const double container = container_known ? static_cast<double>(container_us) / 1000000.0 : 0.0;
  if (stream_seconds) {
    double s = *stream_seconds;
    // Within half a second the stream's figure wins; beyond that the shorter one does. A stream of
    // 12 s gives 12 beside a container of 11.6 s, but 11 beside one of 11 s.
    if (container_known && std::fabs(s - container) > 0.5) return std::min(s, container);
    return s;
  }
  return container;
}

double select_audio_duration(double metadata, std::optional<double> packet_tail) {
  // The negated comparison also turns away a NaN, which `<= 0` would let through.
  if (!packet_tail || !(*packet_tail > 0)) return metadata;
  const double tail = *packet_tail;
  if (!(metadata > 0)) return tail;
  if (metadata - tail > 1.0) return tail;
  // The tail may shorten the metadata by at most half a second here and never lengthens it. With
  // metadata of 60 s, a tail of 59.8 gives 59.8, 59.2 gives 59.5 and 63 gives 60; a tail of 58 was
  // already taken as it is above.
  return std::min(metadata, std::max(metadata - 0.5, tail));
}

AudioDurationProbe AudioDurationProbe::start(const std::string& path) {
  AudioDurationProbe probe;
  if (auto init = ffmpeg_init_once(); !init.ok()) {
    probe.init_failure_ = init.error();
    // The futures stay without a state here, so opened() must look at init_failure_ first and
    // seconds() must test valid().
    return probe;
  }
  // Each open costs FFmpeg's stream probe (for PCM in WAV a scan of the first MiB for
  // other codecs), so the two opens run at once, and beside whatever the caller opens.
  std::shared_future<Result<double>> metadata = base::start_beside("nolu-duration", [path]() -> Result<double> {
                                                  NOLU_ASSIGN_OR_RETURN(InputFormatPtr first, open_for_duration(path));
                                                  return read_metadata_duration(first.get());
                                                }).share();
  auto tail_opened = std::make_shared<std::promise<Status>>();
  probe.tail_opened_ = tail_opened->get_future();
  probe.metadata_ = metadata;
  probe.selected_ = base::start_beside("nolu-duration", [path, metadata, tail_opened]() -> std::optional<double> {
    auto second = open_for_duration(path);
    // Set before the packets are read, so that opened() doesn't have to wait for the whole file to
    // be read.
    tail_opened->set_value(second.ok() ? Status{} : Status{err(second.error())});
    if (!second.ok()) return std::nullopt;
    const std::optional<double> tail = read_packet_tail(second.value().get());
    second.value().reset();
    // The result is shared because opened() reads it as well, from the caller's thread.
    const Result<double>& first = metadata.get();
    // Without the first open there is no duration and no line, as when it fails alone.
    if (!first.ok()) return std::nullopt;
    const double selected = select_audio_duration(first.value(), tail);
    log::info(kAudioDecodeLogTarget,
              "[audio][duration] path={} metadata_duration={} packet_tail_duration={} selected={}", log::escaped(path),
              shortest_number(first.value()), tail ? "Some(" + debug_number(*tail) + ")" : std::string("None"),
              shortest_number(selected));
    return selected;
  });
  return probe;
}

Status AudioDurationProbe::opened() {
  if (init_failure_) return err(*init_failure_);
  // tail_opened_ can be read only once, so the outcome is kept for later calls.
  if (!opened_) {
    const Result<double>& first = metadata_.get();
    opened_ = first.ok() ? tail_opened_.get() : Status{err(first.error())};
  }
  return *opened_;
}

double AudioDurationProbe::seconds() {
  // get() empties the future, so the figure is kept. A failed start or open gives 0 here, which
  // only opened() tells apart from a real 0.
  if (!seconds_) seconds_ = selected_.valid() ? selected_.get().value_or(0.0) : 0.0;
  return *seconds_;
}

Result<double> probe_audio_duration(const std::string& path) {
  AudioDurationProbe probe = AudioDurationProbe::start(path);
  // Checked first so that a failure is returned as an error and not as a duration of 0.
  NOLU_TRY(probe.opened());
  return probe.seconds();
}

}  // namespace nolu::media
