// The tables of the media information results, the probe details' tagged choice, and the
// media task output.
#include <limits>
#include <variant>

#include "ipc/record_schema.h"

namespace nolu::ipc {

namespace detail {

// NOLU_F takes the key from the member's name, so renaming a member changes the JSON key as well;
// NOLU_F_AS, as in ThumbnailResult, keeps the two apart. ProbeStreamInfo is kObjectOnly because
// its stream is flattened, and the macro's static_assert stops the build for a flattened member
// with an array form.
NOLU_IPC_RECORD(MediaStreamInfo, Form::kArray,  //
                NOLU_F(index), NOLU_F(codec_type), NOLU_F(codec_name), NOLU_F(codec_long_name), NOLU_F(time_base),
                NOLU_F(pix_fmt), NOLU_F(width), NOLU_F(height), NOLU_F(frame_rate), NOLU_F(channels),
                NOLU_F(sample_rate), NOLU_F(bit_rate), NOLU_F(bit_depth), NOLU_F(bits_per_sample))

NOLU_IPC_RECORD(MediaDetails, Form::kArray,  //
                NOLU_F(path), NOLU_F(extension), NOLU_F(format_names), NOLU_F(format_long_name), NOLU_F(duration),
                NOLU_F(size), NOLU_F(streams), NOLU_F(tags), NOLU_F(stream_tags))

NOLU_IPC_RECORD(ProbeStreamInfo, Form::kObjectOnly, NOLU_F_FLAT(stream), NOLU_F(tags))

NOLU_IPC_RECORD(ProbeBaseInfo, Form::kArray,  //
                NOLU_F(path), NOLU_F(extension), NOLU_F(size), NOLU_F(format_name), NOLU_F(format_long_name),
                NOLU_F(duration), NOLU_F(tags))

NOLU_IPC_RECORD(VideoProbeDetails, Form::kArray,  //
                NOLU_F(primary_video_stream_index), NOLU_F(width), NOLU_F(height), NOLU_F(frame_rate),
                NOLU_F(pixel_format), NOLU_F(video_codec), NOLU_F(video_bit_rate), NOLU_F(audio_stream_count),
                NOLU_F(streams))

NOLU_IPC_RECORD(AudioProbeDetails, Form::kArray,  //
                NOLU_F(primary_audio_stream_index), NOLU_F(codec), NOLU_F(channels), NOLU_F(sample_rate),
                NOLU_F(bit_rate), NOLU_F(bit_depth), NOLU_F(bits_per_sample), NOLU_F(streams))

NOLU_IPC_RECORD(ImageProbeDetails, Form::kArray,  //
                NOLU_F(width), NOLU_F(height), NOLU_F(color_mode), NOLU_F(codec), NOLU_F(bit_depth),
                NOLU_F(bits_per_sample), NOLU_F(dpi_x), NOLU_F(dpi_y), NOLU_F(dpi_unit), NOLU_F(quality),
                NOLU_F(streams))

NOLU_IPC_RECORD(MediaProbe, Form::kArray, NOLU_F(kind), NOLU_F(base), NOLU_F(details))

NOLU_IPC_RECORD(ThumbnailResult, Form::kArray,  //
                NOLU_F_AS(thumbnail_path, "thumbnailPath"), NOLU_F_AS(data_url, "dataUrl"), NOLU_F(width),
                NOLU_F(height), NOLU_F_AS(source_width, "sourceWidth"), NOLU_F_AS(source_height, "sourceHeight"))

NOLU_IPC_RECORD(MediaCard, Form::kArray, NOLU_F(probe), NOLU_F(thumbnail))

NOLU_IPC_RECORD(MediaThumbnailPayload, Form::kArray,  //
                NOLU_F_AS(request_id, "requestId"), NOLU_F(result), NOLU_F(error))

NOLU_IPC_RECORD(MediaInfoSummary, Form::kArray,  //
                NOLU_F(path), NOLU_F(size), NOLU_F(format), NOLU_F(format_long_name), NOLU_F(codec),
                NOLU_F(codec_long_name), NOLU_F(resolution), NOLU_F(width), NOLU_F(height), NOLU_F(duration),
                NOLU_F(output_dir), NOLU_F(bitrate), NOLU_F(fps), NOLU_F(avg_frame_rate), NOLU_F(nb_frames),
                NOLU_F(pix_fmt), NOLU_F(color_space), NOLU_F(color_range), NOLU_F(audio_codec),
                NOLU_F(audio_codec_long_name), NOLU_F(audio_channels), NOLU_F(audio_channel_layout),
                NOLU_F(audio_sample_rate), NOLU_F(audio_bitrate), NOLU_F(audio_bits_per_sample),
                NOLU_F(audio_sample_fmt), NOLU_F(format_bitrate), NOLU_F(format_tags))

NOLU_IPC_RECORD(AudioFileInfo, Form::kArray, NOLU_F(duration), NOLU_F(format), NOLU_F(path), NOLU_F(size))

// ---------------------------------------------------------------- probe details

// {"kind": TAG, "details": {...}}; the unknown variant has no details. The whole value is kept
// aside first, as "details" may come before "kind".
namespace {

// This array and kProbeVariants are indexed by details.index(), so both must keep the order of the
// variant's alternatives: index 1 is written as "audio" and shown as "Audio". Reordering one of
// them alone would label a value with the wrong tag.
constexpr std::string_view kProbeKinds[] = {"video", "audio", "image", "unknown"};
constexpr std::string_view kProbeVariants[] = {"Video", "Audio", "Image", "Unknown"};

// Describes the choice for kProbeUnion; nullptr marks a tag without a details record.
// read_probe_content compares the tags itself and does not walk this table, so a new kind needs an
// entry here, one in each name array and a branch there.
constexpr TaggedCase kProbeCases[] = {
    {"video", &codec<VideoProbeDetails>},
    {"audio", &codec<AudioProbeDetails>},
    {"image", &codec<ImageProbeDetails>},
    {"unknown", nullptr},
};
constexpr TaggedUnionDesc kProbeUnion{"MediaProbeDetails", "kind", "details", kProbeCases, std::size(kProbeCases)};

// Reads into a local record and moves it into out after the codec succeeds, so a failed read
// leaves out.details as it was. A null details means that the key was not given.
template <class Details>
Status read_probe_variant(const Content* details, MediaProbeDetails& out) {
  if (!details) return err(std::string("missing field `details`"));
  Details d{};
  ContentSource source(details, false);
  NOLU_TRY(codec<Details>().read(source, &d));
  out.details = std::move(d);
  return {};
}

// Errors from here carry no position; read_probe adds it. The tag is checked before the details,
// so an empty object is reported as missing `kind`, not `details`.
Status read_probe_content(const Content& whole, MediaProbeDetails& out) {
  if (whole.scalar.kind != Kind::kMap) {
    return err(invalid_type(whole.scalar, "internally tagged enum MediaProbeDetails"));
  }
  const Content* kind = nullptr;
  const Content* details = nullptr;
  // Each match overwrites the pointer, so the last of a repeated key wins, and other keys are
  // passed over without an error. The pointers lead into whole.
  for (const auto& [key, member] : whole.members) {
    if (key == "kind") kind = &member;
    if (key == "details") details = &member;
  }
  if (!kind) return err(std::string("missing field `kind`"));
  if (kind->scalar.kind != Kind::kString) return err(invalid_type(kind->scalar, "variant identifier"));
  const std::string& tag = kind->scalar.s;
  if (tag == "video") return read_probe_variant<VideoProbeDetails>(details, out);
  if (tag == "audio") return read_probe_variant<AudioProbeDetails>(details, out);
  if (tag == "image") return read_probe_variant<ImageProbeDetails>(details, out);
  // Details beside this tag are neither required nor looked at: {"kind":"unknown","details":5} is
  // accepted.
  if (tag == "unknown") {
    out.details = UnknownProbeDetails{};
    return {};
  }
  return err("unknown variant `" + tag + "`, expected one of `video`, `audio`, `image`, `unknown`");
}

const MediaProbeDetails& probe_details(const void* value) { return *static_cast<const MediaProbeDetails*>(value); }

// Calls use with the codec and the record of the details, unless the variant is the unknown one.
template <class F>
void with_details(const MediaProbeDetails& d, F&& use) {
  std::visit(
      [&](const auto& details) {
        using D = std::decay_t<decltype(details)>;
        // The codec and the untyped pointer must come from the same D, since the codec casts the
        // pointer back to that type.
        if constexpr (!std::is_same_v<D, UnknownProbeDetails>) use(codec<D>(), &details);
      },
      d.details);
}

// The capture takes the whole value from the source before the tag is looked at, so on text an
// error inside the details is positioned by src.fail after the value, not at the field that caused
// it. A failure of the capture itself is returned unchanged.
Status read_probe(Source& src, void* value) {
  NOLU_ASSIGN_OR_RETURN(Content whole, src.capture());
  Status st = read_probe_content(whole, *static_cast<MediaProbeDetails*>(value));
  if (!st.ok()) return err(src.fail(st.error()));
  return {};
}

// The unknown variant gives {"kind":"unknown"}, with no details key at all; the comma is written
// inside the callback for that reason.
void write_probe(Out& o, const void* value) {
  const MediaProbeDetails& d = probe_details(value);
  o.text += "{\"kind\":";
  append_quoted(o.text, kProbeKinds[d.details.index()]);
  with_details(d, [&](const TypeOps& ops, const void* details) {
    o.text += ",\"details\":";
    ops.write(o, details);
  });
  o.text += '}';
}

void probe_value(const void* value, Json& out) {
  const MediaProbeDetails& d = probe_details(value);
  out = Json::object();
  out["kind"] = std::string(kProbeKinds[d.details.index()]);
  // out["details"] creates the member when the callback runs, so the unknown variant leaves no
  // null member behind.
  with_details(d, [&](const TypeOps& ops, const void* details) { ops.to_value(details, out["details"]); });
}

void debug_probe(std::string& o, const void* value) {
  const MediaProbeDetails& d = probe_details(value);
  o += kProbeVariants[d.details.index()];
  with_details(d, [&](const TypeOps& ops, const void* details) {
    o += '(';
    ops.debug(o, details);
    o += ')';
  });
}

}  // namespace

// The fifth slot, where a described record puts its field table, is null here; kTaggedUnion and
// the last slot lead to kProbeUnion instead.
const TypeOps& codec_of(const MediaProbeDetails*) {
  static constexpr TypeOps kOps = {&read_probe, &write_probe,           &probe_value, &debug_probe,
                                   nullptr,     TypeKind::kTaggedUnion, nullptr,      &kProbeUnion};
  return kOps;
}

}  // namespace detail

std::string_view MediaProbeDetails::kind() const { return detail::kProbeKinds[details.index()]; }

// ---------------------------------------------------------------- media task output

Json make_media_task_output(const MediaDetails& output) {
  Json out = Json::object();
  // The key must stay the one output_media_member looks up, or the size and duration readers below
  // would find nothing.
  detail::codec<MediaDetails>().to_value(&output, out["output_media"]);
  return out;
}

namespace {

// The pointer leads into output and is valid while output lives unchanged. A member that is
// present but null is still returned, so callers must check its type.
const Json* output_media_member(const Json& output, const char* key) {
  if (!output.is_object()) return nullptr;
  auto media = output.find("output_media");
  if (media == output.end() || !media->is_object()) return nullptr;
  auto member = media->find(key);
  return member == media->end() ? nullptr : &*member;
}

}  // namespace

std::optional<std::int64_t> media_task_output_size(const Json& output) {
  const Json* size = output_media_member(output, "size");
  if (!size) return std::nullopt;
  // Unsigned is tested first because is_number_integer is true for unsigned numbers too. Without
  // the range check 9223372036854775808 would turn negative; it gives nullopt instead. Negative
  // integers pass as they are, while a float such as 5.0 gives nullopt.
  if (size->is_number_unsigned()) {
    auto u = size->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (size->is_number_integer()) return size->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> media_task_output_duration(const Json& output) {
  const Json* duration = output_media_member(output, "duration");
  // Unlike the size, a number of either kind is taken: the integer 12 gives 12.0. A null or text
  // duration gives nullopt.
  if (!duration || !duration->is_number()) return std::nullopt;
  return duration->get<double>();
}

}  // namespace nolu::ipc
