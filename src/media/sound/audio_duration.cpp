#include "media/sound/audio_duration.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/failure_texts.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/log_targets.h"
#include "media/files/media_io.h"
#include "media/decode/packet_reader.h"

namespace nolu::media {
namespace {

Result<InputFormatPtr> open_for_duration(const std::string& path, const PictureMemory& memory) {
  auto input = open_media_input(path, OpenInterrupt::probing(), memory);
  if (!input.ok()) return err(failure_text::kInputNotOpened + input.error().text);
  return std::move(input).value();
}

double seconds_of(AVRational time_base, std::int64_t ticks) {
  return static_cast<double>(time_base.num) * static_cast<double>(ticks) / static_cast<double>(time_base.den);
}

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

// The input's first packet, where a rewind goes back to: its stream and its decoding
// time (its pts when it has none).
struct FirstPacket {
  int stream_index = -1;
  std::int64_t timestamp = AV_NOPTS_VALUE;
};

// The end of the last audio packet, in seconds; nullopt without audio or packets.
std::optional<double> read_packet_tail(AVFormatContext* input, FirstPacket* first) {
  int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  PacketPtr packet = make_packet();
  if (!packet) return std::nullopt;
  PacketReader reader(input);
  std::optional<std::int64_t> largest_end;
  while (reader.next(packet.get()) == PacketReader::Status::Packet) {
    if (first && first->stream_index < 0) {
      first->stream_index = packet->stream_index;
      first->timestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    }
    if (packet->stream_index != index || packet->pts == AV_NOPTS_VALUE) continue;
    std::int64_t end = saturating_end(packet->pts, packet->duration);
    if (!largest_end || end > *largest_end) largest_end = end;
  }
  if (!largest_end) return std::nullopt;
  double tail = seconds_of(input->streams[index]->time_base, *largest_end);
  if (std::isnan(tail) || tail < 0) tail = 0;
  return tail;
}

double select_and_log(const std::string& path, double metadata, std::optional<double> tail) {
  const double selected = select_audio_duration(metadata, tail);
  log::info(kAudioDecodeLogTarget, "[audio][duration] path={} metadata_duration={} packet_tail_duration={} selected={}",
            log::escaped(path), shortest_number(metadata),
            tail ? "Some(" + debug_number(*tail) + ")" : std::string("None"), shortest_number(selected));
  return selected;
}

double read_duration(AVFormatContext* input, const std::string& path, FirstPacket* first) {
  // The metadata first: reading packets may refine what the streams claim.
  const double metadata = read_metadata_duration(input);
  return select_and_log(path, metadata, read_packet_tail(input, first));
}

struct ParametersDeleter {
  void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// Every stream's parameters as the open left them: reading the packets changes some (a
// parser keeps a running average of the bit rate in them, which a stream copy writes into
// the output's header), so they are put back with the rewind.
std::vector<ParametersPtr> saved_parameters(const AVFormatContext* input) {
  std::vector<ParametersPtr> saved;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    ParametersPtr copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), input->streams[i]->codecpar) < 0) return {};
    saved.push_back(std::move(copy));
  }
  return saved;
}

Status restore_parameters(AVFormatContext* input, const std::vector<ParametersPtr>& saved) {
  if (saved.size() != input->nb_streams) return err(av_error_text(AVERROR(ENOMEM)));
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (int ret = avcodec_parameters_copy(input->streams[i]->codecpar, saved[i].get()); ret < 0)
      return err(av_error_text(ret));
  return {};
}

// Back to the first packet read, by its own time: a container's start time can lie after
// packets that come before it (an MP4's AAC priming packet has a negative time), and
// the demuxers go to the earliest packet for a time at or before their first.
Status rewind_to(AVFormatContext* input, const FirstPacket& first) {
  int ret = 0;
  if (first.stream_index >= 0 && first.timestamp != AV_NOPTS_VALUE)
    ret = av_seek_frame(input, first.stream_index, first.timestamp, AVSEEK_FLAG_BACKWARD);
  else ret = avformat_seek_file(input, -1, std::numeric_limits<std::int64_t>::min(), 0, 0, 0);
  if (ret < 0) return err(av_error_text(ret));
  return {};
}

}  // namespace

std::string shortest_number(double value) { return fmt::format("{}", value); }

std::string debug_number(double value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

double metadata_audio_duration(std::optional<double> stream_seconds, std::int64_t container_us) {
  const bool container_known = container_us > 0 && container_us != AV_NOPTS_VALUE;
  const double container = container_known ? static_cast<double>(container_us) / 1000000.0 : 0.0;
  if (stream_seconds) {
    double s = *stream_seconds;
    if (container_known && std::fabs(s - container) > 0.5) return std::min(s, container);
    return s;
  }
  return container;
}

double select_audio_duration(double metadata, std::optional<double> packet_tail) {
  if (!packet_tail || !(*packet_tail > 0)) return metadata;
  const double tail = *packet_tail;
  if (!(metadata > 0)) return tail;
  if (metadata - tail > 1.0) return tail;
  return std::min(metadata, std::max(metadata - 0.5, tail));
}

InputDuration read_audio_duration_and_rewind(AVFormatContext* input, const std::string& path) {
  const std::vector<ParametersPtr> opened = saved_parameters(input);
  FirstPacket first;
  InputDuration read;
  read.seconds = read_duration(input, path, &first);
  read.rewound = rewind_to(input, first);
  if (read.rewound.ok()) read.rewound = restore_parameters(input, opened);
  return read;
}

Result<double> probe_audio_duration(const std::string& path, const PictureMemory& memory) {
  NOLU_TRY(ffmpeg_init_once());
  // One open serves both readings: the metadata is taken before any packet is read, so it
  // is what a fresh open would report.
  NOLU_ASSIGN_OR_RETURN(InputFormatPtr input, open_for_duration(path, memory));
  return read_duration(input.get(), path, nullptr);
}

}  // namespace nolu::media
