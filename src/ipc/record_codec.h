// Internal part of ipc/record.h: the type-erased codec of every type the public templates read
// and write. The library holds one codec per record and per value type; the codecs of
// std::optional and std::vector are built here from their element's, so any nesting of them
// works without code in the library. Kept light on purpose (the JSON value and the records only
// by name): every user of ipc/record.h includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "ipc/json_fwd.h"

// Every record, by its C++ name. A record is listed here and described once (NOLU_IPC_RECORD in
// the records_*.cpp file of its header, or a hand-written codec); its codec, its registry entry
// and the public templates all follow from that. A record used but not listed does not compile;
// one listed but not described does not link.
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

// The other types a field or an argument may have (codecs in record_schema.cpp). bool has no
// list form: std::vector<bool> holds no bool objects to read into.
#define NOLU_IPC_VALUE_TYPES(X) \
  X(std::string)                \
  X(bool)                       \
  X(std::uint16_t)              \
  X(std::uint32_t)              \
  X(std::uint64_t)              \
  X(std::int32_t)               \
  X(std::int64_t)               \
  X(float)                      \
  X(double)                     \
  X(Json)                       \
  X(detail::TextMap)

namespace nolu::ipc {

#define NOLU_IPC_FORWARD(R) struct R;
NOLU_IPC_RECORDS(NOLU_IPC_FORWARD)
#undef NOLU_IPC_FORWARD

namespace detail {

class Source;
struct Out;
struct RecordDesc;

// An object of text values (TagMap of command_records.h).
using TextMap = std::map<std::string, std::string>;

struct TypeOps;

// What a value looks like on the wire, for the page's generated declarations: the codec of
// every type says which of these it is, so the declarations follow the codecs themselves.
enum class TypeKind : std::uint8_t {
  kText,
  kBool,
  kInteger,
  kFloat,
  kJson,     // any value, held unchanged
  kTextMap,  // an object of texts
  kOptional,
  kList,
  kRecord,
  kTaggedUnion,
};

// One variant of a tagged union: the tag text and the codec of its payload (none: the
// variant carries no payload key).
struct TaggedCase {
  std::string_view tag;
  const TypeOps& (*payload)();
};

// An object {TAG_KEY: tag, PAYLOAD_KEY: payload} whose payload's type follows the tag.
struct TaggedUnionDesc {
  std::string_view name;
  std::string_view tag_key;
  std::string_view payload_key;
  const TaggedCase* cases;
  std::size_t case_count;
};

// What can be done with a value of one C++ type, behind a void pointer to it.
struct TypeOps {
  Status (*read)(Source& src, void* value);
  void (*write)(Out& out, const void* value);
  void (*to_value)(const void* value, Json& out);
  void (*debug)(std::string& out, const void* value);
  const RecordDesc* record = nullptr;  // the field table of a described record
  TypeKind kind = TypeKind::kRecord;
  const TypeOps& (*element)() = nullptr;    // of an optional value or a list
  const TaggedUnionDesc* tagged = nullptr;  // of a tagged union
};

#define NOLU_IPC_DECLARE_CODEC(T) const TypeOps& codec_of(const T*);
NOLU_IPC_RECORDS(NOLU_IPC_DECLARE_CODEC)
NOLU_IPC_VALUE_TYPES(NOLU_IPC_DECLARE_CODEC)
#undef NOLU_IPC_DECLARE_CODEC

template <class T>
const TypeOps& codec_of(const std::optional<T>*);
template <class T>
const TypeOps& codec_of(const std::vector<T>*);

template <class T>
const TypeOps& codec() {
  return codec_of(static_cast<const T*>(nullptr));
}

// ---------------------------------------------------------------- optional values

// The parts of std::optional<T> the codec needs; the rest is the same for every T.
struct OptionalAccess {
  const void* (*get)(const void* optional);  // the held value, or nullptr when absent
  void* (*emplace)(void* optional);
  void (*reset)(void* optional);
  const TypeOps& (*element)();
};
Status read_optional(Source& src, void* optional, const OptionalAccess& access);
void write_optional(Out& out, const void* optional, const OptionalAccess& access);
void optional_value(const void* optional, const OptionalAccess& access, Json& out);
void debug_optional(std::string& out, const void* optional, const OptionalAccess& access);

template <class T>
struct OptionalCodec {
  using O = std::optional<T>;
  static constexpr OptionalAccess access = {
      [](const void* o) -> const void* {
        const O& held = *static_cast<const O*>(o);
        return held ? &*held : nullptr;
      },
      [](void* o) -> void* { return &static_cast<O*>(o)->emplace(); },
      [](void* o) { static_cast<O*>(o)->reset(); },
      &codec<T>,
  };
  static constexpr TypeOps ops = {
      [](Source& src, void* o) { return read_optional(src, o, access); },
      [](Out& out, const void* o) { write_optional(out, o, access); },
      [](const void* o, Json& out) { optional_value(o, access, out); },
      [](std::string& out, const void* o) { debug_optional(out, o, access); },
      nullptr,
      TypeKind::kOptional,
      &codec<T>,
  };
};

template <class T>
const TypeOps& codec_of(const std::optional<T>*) {
  return OptionalCodec<T>::ops;
}

// ---------------------------------------------------------------- lists

struct ListAccess {
  std::size_t (*size)(const void* list);
  const void* (*at)(const void* list, std::size_t i);
  void* (*append)(void* list);  // a default element at the end
  const TypeOps& (*element)();
};
Status read_list(Source& src, void* list, const ListAccess& access);
void write_list(Out& out, const void* list, const ListAccess& access);
void list_value(const void* list, const ListAccess& access, Json& out);
void debug_list(std::string& out, const void* list, const ListAccess& access);

template <class T>
struct ListCodec {
  using L = std::vector<T>;
  static constexpr ListAccess access = {
      [](const void* l) { return static_cast<const L*>(l)->size(); },
      [](const void* l, std::size_t i) -> const void* { return &(*static_cast<const L*>(l))[i]; },
      [](void* l) -> void* { return &static_cast<L*>(l)->emplace_back(); },
      &codec<T>,
  };
  static constexpr TypeOps ops = {
      [](Source& src, void* l) { return read_list(src, l, access); },
      [](Out& out, const void* l) { write_list(out, l, access); },
      [](const void* l, Json& out) { list_value(l, access, out); },
      [](std::string& out, const void* l) { debug_list(out, l, access); },
      nullptr,
      TypeKind::kList,
      &codec<T>,
  };
};

template <class T>
const TypeOps& codec_of(const std::vector<T>*) {
  return ListCodec<T>::ops;
}

// ---------------------------------------------------------------- entry points

Status read_text_into(std::string_view text, const TypeOps& type, void* value);
Status read_value_into(const Json& value, const TypeOps& type, void* out);
std::string write_text_of(const TypeOps& type, const void* value);
void write_value_of(const TypeOps& type, const void* value, Json& out);

// Json named through T, so that the templates of ipc/record.h compile with its forward
// declaration only; every instantiation sees the whole type.
template <class T>
using JsonFor = std::conditional_t<sizeof(T) != 0, Json, void>;

}  // namespace detail
}  // namespace nolu::ipc
