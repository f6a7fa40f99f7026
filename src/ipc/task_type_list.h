// The one list of media task types. Everything that names task types is made from it: the
// enum MediaTaskType, the variant MediaTaskArgs, the wire tags and their reader and writer
// (task_request.cpp), the page's declarations (records.gen.ts) and, tied to it by a
// static_assert, the queue's step table (queue/task_steps.cpp).
//
// Adding a task type: add its line here, give its argument record a field table
// (records_task.cpp), and its step in the queue's table; docs/architecture.md walks through it.
//
// Each line: X(Name, "wire-tag", ArgumentRecord). Name is the enumerator without its `k` and
// the variant name of the request's debug text; the order is the order of the tags on the wire
// and of the enumerators. Two types may carry the same record: the variant holds each record
// once, in the order of its first line.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

// clang-format off
#define NOLU_IPC_TASK_TYPES(X)                                              \
  X(ConvertToAudio, "convert-to-audio", AudioConversionArgs)                \
  X(ConvertToVideo, "convert-to-video", VideoConversionArgs)                \
  X(ConvertToImage, "convert-to-image", ImageConversionParams)              \
  X(ConvertToAnimatedImage, "convert-to-animated-image", GifConversionArgs) \
  X(CompressVideo, "compress-video", VideoCompressionArgs)                  \
  X(CompressAudio, "compress-audio", AudioCompressionArgs)                  \
  X(CompressImage, "compress-image", ImageCompressionArgs)                  \
  X(Watermark, "watermark", VideoConversionArgs)                            \
  X(ConvertDenoise, "convert-denoise", DenoiseMediaArgs)
// clang-format on

namespace nolu::ipc::detail {

// std::variant<Ts...> without repeats, each type where it first appears.
template <class Variant, class... Rest>
struct UniqueVariant {
  using type = Variant;
};
template <class... Kept, class Next, class... Rest>
struct UniqueVariant<std::variant<Kept...>, Next, Rest...> {
  using type =
      typename std::conditional_t<(std::is_same_v<Next, Kept> || ...), UniqueVariant<std::variant<Kept...>, Rest...>,
                                  UniqueVariant<std::variant<Kept..., Next>, Rest...>>::type;
};

// The index of T among the alternatives of Variant.
template <class T, class Variant>
struct AlternativeIndex;
template <class T, class... Alternatives>
struct AlternativeIndex<T, std::variant<Alternatives...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Alternatives>...};
    for (std::size_t i = 0; i < sizeof...(Alternatives); ++i) {
      if (same[i]) return i;
    }
    return sizeof...(Alternatives);
  }();
};

}  // namespace nolu::ipc::detail
