// The readers and writers of every record, instantiated once here.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ipc/record.h"
#include "ipc/record_desc.h"
#include "ipc/record_registry.h"

namespace nolu::ipc {

namespace detail {

Status ContentSource::SeqAccess::end() {
  if (next_ >= c_->items.size()) return {};
  if (kept_) {
    return err(invalid_length(c_->items.size(),
                              fmt::format("{} element{} in sequence", next_, next_ == 1 ? "" : "s")));
  }
  return err(invalid_length(c_->items.size(), "fewer elements in array"));
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string struct_length_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

float narrow_to_f32(double v) {
  // Beyond the largest float (by half a unit in the last place) the value becomes infinite;
  // the cast itself is only defined inside the range.
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (v >= limit) return std::numeric_limits<float>::infinity();
  if (v <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

void debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

namespace {

struct TagEntry {
  MediaTaskType type;
  std::string_view tag;
  std::string_view variant;
};

constexpr TagEntry kTags[] = {
    {MediaTaskType::kConvertToAudio, "convert-to-audio", "ConvertToAudio"},
    {MediaTaskType::kConvertToVideo, "convert-to-video", "ConvertToVideo"},
    {MediaTaskType::kConvertToImage, "convert-to-image", "ConvertToImage"},
    {MediaTaskType::kConvertToAnimatedImage, "convert-to-animated-image", "ConvertToAnimatedImage"},
    {MediaTaskType::kCompressVideo, "compress-video", "CompressVideo"},
    {MediaTaskType::kCompressAudio, "compress-audio", "CompressAudio"},
    {MediaTaskType::kCompressImage, "compress-image", "CompressImage"},
    {MediaTaskType::kWatermark, "watermark", "Watermark"},
    {MediaTaskType::kConvertDenoise, "convert-denoise", "ConvertDenoise"},
};

const TagEntry& entry_of(MediaTaskType type) { return kTags[static_cast<std::size_t>(type)]; }

}  // namespace

std::optional<MediaTaskType> identify_task_tag(std::string_view tag) {
  for (const auto& e : kTags) {
    if (e.tag == tag) return e.type;
  }
  return std::nullopt;
}

std::string unknown_task_variant(std::string_view tag) {
  std::string out = "unknown variant `" + std::string(tag) + "`, expected one of ";
  bool first = true;
  for (const auto& e : kTags) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += e.tag;
    out += '`';
  }
  return out;
}

std::string_view tag_of(MediaTaskType type) { return entry_of(type).tag; }

void MediaTaskRequestCodec::write(Out& o, const MediaTaskRequest& r) {
  o.text += "{\"type\":";
  append_quoted(o.text, tag_of(r.type));
  o.text += ",\"args\":";
  std::visit([&](const auto& args) { CodecOf<std::decay_t<decltype(args)>>::write(o, args); }, r.args);
  o.text += '}';
}

Json MediaTaskRequestCodec::value(const MediaTaskRequest& r) {
  Json out = Json::object();
  out["type"] = std::string(tag_of(r.type));
  out["args"] = std::visit([](const auto& args) { return CodecOf<std::decay_t<decltype(args)>>::value(args); },
                           r.args);
  return out;
}

void MediaTaskRequestCodec::debug(std::string& o, const MediaTaskRequest& r) {
  o += entry_of(r.type).variant;
  o += '(';
  std::visit([&](const auto& args) { CodecOf<std::decay_t<decltype(args)>>::debug(o, args); }, r.args);
  o += ')';
}

namespace {

constexpr std::string_view kProbeKinds[] = {"video", "audio", "image", "unknown"};

template <std::size_t I, class Details>
Status read_probe_variant(const Content* details, MediaProbeDetails& out) {
  if (!details) return err(std::string("missing field `details`"));
  Details d{};
  ContentSource source(details, false);
  NOLU_TRY(RecordCodec<Details>::read(source, d));
  out.details.template emplace<I>(std::move(d));
  return {};
}

}  // namespace

Status MediaProbeDetailsCodec::read_content(const Content& whole, MediaProbeDetails& out) {
  if (whole.scalar.kind != Kind::kMap) return err(invalid_type(whole.scalar, "internally tagged enum MediaProbeDetails"));
  const Content* kind = nullptr;
  const Content* details = nullptr;
  for (const auto& [key, member] : whole.members) {
    if (key == "kind") kind = &member;
    if (key == "details") details = &member;
  }
  if (!kind) return err(std::string("missing field `kind`"));
  if (kind->scalar.kind != Kind::kString) return err(invalid_type(kind->scalar, "variant identifier"));
  const std::string& tag = kind->scalar.s;
  if (tag == "video") return read_probe_variant<0, VideoProbeDetails>(details, out);
  if (tag == "audio") return read_probe_variant<1, AudioProbeDetails>(details, out);
  if (tag == "image") return read_probe_variant<2, ImageProbeDetails>(details, out);
  if (tag == "unknown") {
    out.details = UnknownProbeDetails{};
    return {};
  }
  return err("unknown variant `" + tag + "`, expected one of `video`, `audio`, `image`, `unknown`");
}

void MediaProbeDetailsCodec::write(Out& o, const MediaProbeDetails& d) {
  o.text += "{\"kind\":";
  append_quoted(o.text, kProbeKinds[d.details.index()]);
  std::visit(
      [&](const auto& details) {
        using D = std::decay_t<decltype(details)>;
        if constexpr (!std::is_same_v<D, UnknownProbeDetails>) {
          o.text += ",\"details\":";
          RecordCodec<D>::write(o, details);
        }
      },
      d.details);
  o.text += '}';
}

Json MediaProbeDetailsCodec::value(const MediaProbeDetails& d) {
  Json out = Json::object();
  out["kind"] = std::string(kProbeKinds[d.details.index()]);
  std::visit(
      [&](const auto& details) {
        using D = std::decay_t<decltype(details)>;
        if constexpr (!std::is_same_v<D, UnknownProbeDetails>) out["details"] = RecordCodec<D>::value(details);
      },
      d.details);
  return out;
}

void MediaProbeDetailsCodec::debug(std::string& o, const MediaProbeDetails& d) {
  static constexpr std::string_view kVariants[] = {"Video", "Audio", "Image", "Unknown"};
  o += kVariants[d.details.index()];
  std::visit(
      [&](const auto& details) {
        using D = std::decay_t<decltype(details)>;
        if constexpr (!std::is_same_v<D, UnknownProbeDetails>) {
          o += '(';
          RecordCodec<D>::debug(o, details);
          o += ')';
        }
      },
      d.details);
}

}  // namespace detail

// Every record, with the record's C++ name for the registry.
#define NOLU_IPC_RECORDS(X) \
  X(MediaTaskRequest)       \
  X(VideoConversionArgs)    \
  X(VideoCompressionArgs)   \
  X(AudioConversionArgs)    \
  X(AudioCompressionArgs)   \
  X(AudioTrackConfig)       \
  X(AudioEncodingParams)    \
  X(DenoiseMediaArgs)       \
  X(DenoiseFilterConfig)    \
  X(ImageConversionParams)  \
  X(GifConversionArgs)      \
  X(ImageCompressionArgs)   \
  X(WatermarkConfig)        \
  X(TextWatermark)          \
  X(ImageWatermark)         \
  X(SingleInstancePayload)  \
  X(AuthExchangeCodeInput)  \
  X(AuthTokenResponse)      \
  X(ClientLogInput)         \
  X(ThumbnailOptions)       \
  X(WriteMetadataArgs)      \
  X(PreviewSize)            \
  X(MediaStreamInfo)        \
  X(MediaDetails)           \
  X(ProbeStreamInfo)        \
  X(ProbeBaseInfo)          \
  X(VideoProbeDetails)      \
  X(AudioProbeDetails)      \
  X(ImageProbeDetails)      \
  X(MediaProbeDetails)      \
  X(MediaProbe)             \
  X(ThumbnailResult)        \
  X(MediaCard)              \
  X(MediaThumbnailPayload)  \
  X(MediaInfoSummary)       \
  X(AudioFileInfo)          \
  X(HardwareEncoderSupport) \
  X(SelfCheckReport)        \
  X(WebPlaybackPreparation) \
  X(AudioPlayerStateUpdate) \
  X(VideoPlayerStateUpdate) \
  X(VideoFrameUpdate)       \
  X(MediaTaskEvent)         \
  X(TaskHistoryItem)        \
  X(MyFileItem)             \
  X(UpdaterGuardStatus)

// ---------------------------------------------------------------- registry

namespace {

template <class T>
Result<std::string> text_round_trip(std::string_view text) {
  NOLU_ASSIGN_OR_RETURN(T record, read_text<T>(text));
  return write_text(record);
}

template <class T>
Result<std::string> value_round_trip(const Json& value) {
  NOLU_ASSIGN_OR_RETURN(T record, read_value<T>(value));
  return write_text(record);
}

}  // namespace

const std::vector<RecordEntry>& record_entries() {
#define NOLU_IPC_ENTRY(T) RecordEntry{#T, &text_round_trip<T>, &value_round_trip<T>},
  static const std::vector<RecordEntry> entries = {NOLU_IPC_RECORDS(NOLU_IPC_ENTRY)};
#undef NOLU_IPC_ENTRY
  return entries;
}

const RecordEntry* find_record_entry(std::string_view name) {
  for (const auto& e : record_entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------- non-template helpers

std::string token_response_parse_error(const std::string& reading_error) {
  return "[PARSE] Parse token response failed: " + reading_error;
}

std::string_view MediaProbeDetails::kind() const {
  static constexpr std::string_view kKinds[] = {"video", "audio", "image", "unknown"};
  return kKinds[details.index()];
}

Json make_media_task_output(const MediaDetails& output) {
  Json out = Json::object();
  out["output_media"] = write_value(output);
  return out;
}

std::optional<std::int64_t> media_task_output_size(const Json& output) {
  if (!output.is_object()) return std::nullopt;
  auto media = output.find("output_media");
  if (media == output.end() || !media->is_object()) return std::nullopt;
  auto size = media->find("size");
  if (size == media->end()) return std::nullopt;
  if (size->is_number_unsigned()) {
    auto u = size->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (size->is_number_integer()) return size->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> media_task_output_duration(const Json& output) {
  if (!output.is_object()) return std::nullopt;
  auto media = output.find("output_media");
  if (media == output.end() || !media->is_object()) return std::nullopt;
  auto duration = media->find("duration");
  if (duration == media->end() || !duration->is_number()) return std::nullopt;
  return duration->get<double>();
}

}  // namespace nolu::ipc
