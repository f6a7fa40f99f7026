/*
 * Defines the record functions with fixed answers: the readers return the error "not implemented",
 * and the templated writers give null whatever the value. The templates have their bodies here, so
 * the macros below instantiate them for a set list of types that other source files can link
 * against.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"

namespace nolu::ipc {

Result<Json> parse_json_text(std::string_view) { return err("not implemented"); }
Result<Json> parse_command_args(std::string_view) { return err("not implemented"); }
std::string write_json(const Json& v) { return v.dump(); }
std::string format_f64(double) { return "null"; }
std::string format_f32(float) { return "null"; }

template <class T>
Result<T> read_text(std::string_view) { return err("not implemented"); }
template <class T>
Result<T> read_value(const Json&) { return err("not implemented"); }
template <class T>
std::string write_text(const T&) { return "null"; }
template <class T>
Json write_value(const T&) { return nullptr; }

// Trailing semicolons are in the expansion, so uses need none. T must hold no comma outside
// parentheses, or the preprocessor splits it into two arguments.
#define NOLU_IPC_ALL(T)                                   \
  template Result<T> read_text<T>(std::string_view);      \
  template Result<T> read_value<T>(const Json&);          \
  template std::string write_text<T>(const T&);           \
  template Json write_value<T>(const T&);
// Covers T alone, optional and in a vector: four functions for three types, so twelve
// instantiations per use.
#define NOLU_IPC_REC(T) NOLU_IPC_ALL(T) NOLU_IPC_ALL(std::optional<T>) NOLU_IPC_ALL(std::vector<T>)

// Each type may be listed once, since a repeated explicit instantiation is an error; this includes
// an alias of a listed type.
NOLU_IPC_REC(std::string)
NOLU_IPC_REC(bool)
NOLU_IPC_REC(std::uint32_t)
NOLU_IPC_REC(std::uint64_t)
NOLU_IPC_REC(std::int64_t)
NOLU_IPC_REC(double)
NOLU_IPC_REC(float)
NOLU_IPC_REC(MediaTaskRequest)
NOLU_IPC_REC(VideoConversionArgs)
NOLU_IPC_REC(ThumbnailOptions)
NOLU_IPC_REC(PreviewSize)

Result<MediaTaskRequest> make_media_task_request(MediaTaskType, MediaTaskArgs) { return err("not implemented"); }
Result<MediaTaskRequest> parse_media_task_request(std::string_view) { return err("not implemented"); }
Result<std::string> write_media_task_request(const MediaTaskRequest&) { return err("not implemented"); }
std::string_view task_type(const MediaTaskRequest&) { return ""; }
std::string_view task_type_text(MediaTaskType) { return ""; }
std::string_view task_variant_name(MediaTaskType) { return ""; }
std::optional<MediaTaskType> task_type_from_text(std::string_view) { return std::nullopt; }
// Returns a reference into the request, valid only while r lives and its args are not replaced.
// std::get throws std::bad_variant_access unless args holds the first alternative.
const std::string& task_id(const MediaTaskRequest& r) { return std::get<0>(r.args).task_id; }
std::string describe_media_task_request(const MediaTaskRequest&) { return ""; }
bool watermark_targets_image(const VideoConversionArgs&) { return false; }
ImageConversionParams watermark_image_params(const VideoConversionArgs&) { return {}; }
// Has the same signature as the definition in records_other.cpp, so a program can link only one of
// them.
std::string token_response_parse_error(const std::string& e) { return "[PARSE] Parse token response failed: " + e; }
std::string_view MediaProbeDetails::kind() const { return "unknown"; }
Json make_media_task_output(const MediaDetails&) { return nullptr; }
std::optional<std::int64_t> media_task_output_size(const Json&) { return std::nullopt; }
std::optional<double> media_task_output_duration(const Json&) { return std::nullopt; }

}  // namespace nolu::ipc
