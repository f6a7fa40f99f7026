// Internal: how records are described. A record is described once, by a table of its fields in
// order (NOLU_IPC_RECORD in the records_*.cpp file of its header): reading (both paths), writing
// (text and value) and the diagnostic text all walk that table, and the table gives the record
// its codec; the registry and the codec declarations come from the list NOLU_IPC_RECORDS. No
// code is generated per record beyond the table and four one-line codec functions.
//
// A field is its key, its type's codec (ipc/record_codec.h) and two accessors from the record to
// the member. To add a record: define the struct in its header, list it in NOLU_IPC_RECORDS
// (ipc/record_codec.h) and describe it in the records_*.cpp file of that header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "ipc/command_records.h"
#include "ipc/json.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/record_source.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"

namespace nolu::ipc::detail {

enum class Form : std::uint8_t { kArray, kObjectOnly };
enum class Presence : std::uint8_t { kPlain, kDefault, kFlattened };

struct FieldDesc {
  std::string_view key;  // of a flattened member: its name, for the diagnostic text only
  const TypeOps& (*type)();
  void* (*member)(void* record);
  const void* (*const_member)(const void* record);
  bool optional;        // std::optional: may be left out of an object
  bool has_default;     // takes the member's initial value when not given
  bool flattened;       // its keys stand beside the record's own
  bool required_float;  // must be finite for the written text to read back
};

inline constexpr std::size_t kMaxFields = 64;

struct RecordDesc {
  std::string_view name;
  Form form;
  std::span<const FieldDesc> fields;

  // A record with a flattened member has no array form.
  constexpr bool consistent() const {
    if (fields.size() > kMaxFields) return false;
    for (const FieldDesc& f : fields) {
      if (f.flattened && form == Form::kArray) return false;
    }
    return true;
  }
};

// The one reader and writer of every described record.
Status read_record(Source& src, const RecordDesc& desc, void* record);
void write_record(Out& out, const RecordDesc& desc, const void* record);
void record_value(const RecordDesc& desc, const void* record, Json& out);
void debug_record(std::string& out, const RecordDesc& desc, const void* record);

template <class>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Member, class M = typename MemberOf<decltype(Member)>::Type>
constexpr FieldDesc field(std::string_view key, Presence presence = Presence::kPlain,
                          const TypeOps& (*type)() = &codec<M>) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return {key,
          type,
          [](void* r) -> void* { return &(static_cast<R*>(r)->*Member); },
          [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*Member); },
          IsOptional<M>::value,
          presence == Presence::kDefault,
          presence == Presence::kFlattened,
          std::is_floating_point_v<M>};
}

// Describes record R (in namespace nolu::ipc::detail): whether it has an array form, and its
// fields in order, each NOLU_F(member), NOLU_F_AS(member, "key") for a key that is not the
// member's name, NOLU_F_DEFAULT(member) or NOLU_F_FLAT(member).
#define NOLU_IPC_RECORD(R, FORM, ...)                                                                 \
  namespace describe_##R {                                                                            \
    using Record = R;                                                                                 \
    constexpr FieldDesc kFields[] = {__VA_ARGS__};                                                    \
    constexpr RecordDesc kDesc{#R, FORM, kFields};                                                    \
    static_assert(kDesc.consistent(), #R ": too many fields, or flattened with an array form");       \
    static_assert(std::is_same_v<decltype(codec_of(static_cast<const R*>(nullptr))), const TypeOps&>, \
                  #R " is not listed in NOLU_IPC_RECORDS");                                           \
  }                                                                                                   \
  const TypeOps& codec_of(const R*) {                                                                 \
    static constexpr TypeOps kOps = {                                                                 \
        [](Source& src, void* r) { return read_record(src, describe_##R::kDesc, r); },                \
        [](Out& out, const void* r) { write_record(out, describe_##R::kDesc, r); },                   \
        [](const void* r, Json& out) { record_value(describe_##R::kDesc, r, out); },                  \
        [](std::string& out, const void* r) { debug_record(out, describe_##R::kDesc, r); },           \
        &describe_##R::kDesc,                                                                         \
        TypeKind::kRecord};                                                                           \
    return kOps;                                                                                      \
  }

#define NOLU_F(member) field<&Record::member>(#member)
#define NOLU_F_AS(member, key) field<&Record::member>(key)
#define NOLU_F_DEFAULT(member) field<&Record::member>(#member, Presence::kDefault)
#define NOLU_F_FLAT(member) field<&Record::member>(#member, Presence::kFlattened)
#define NOLU_F_PATH(member) \
  field<&Record::member>(#member, Presence::kPlain, path_codec<typename MemberOf<decltype(&Record::member)>::Type>())
#define NOLU_F_DEFAULT_PATH(member) \
  field<&Record::member>(#member, Presence::kDefault, path_codec<typename MemberOf<decltype(&Record::member)>::Type>())

// A text of a task's arguments, in the task records' tables: NOLU_F_TEXT(member) and
// NOLU_F_DEFAULT_TEXT(member) as NOLU_F_PATH and NOLU_F_DEFAULT_PATH.
#define NOLU_F_TEXT(member)                         \
  field<&Record::member>(#member, Presence::kPlain, \
                         task_text_codec<typename MemberOf<decltype(&Record::member)>::Type>())
#define NOLU_F_DEFAULT_TEXT(member)                   \
  field<&Record::member>(#member, Presence::kDefault, \
                         task_text_codec<typename MemberOf<decltype(&Record::member)>::Type>())

// An optional u64 whose errors say "usize".
const TypeOps& optional_usize();

// A text (or optional text) that names a file: read like any text, then refused unless
// paths::check_outside_path accepts it, so no record carries a path the system would cut.
const TypeOps& path_text();
const TypeOps& optional_path_text();

template <class M>
constexpr auto path_codec() {
  if constexpr (IsOptional<M>::value) return &optional_path_text;
  else return &path_text;
}

// A text (or optional text) of a task's arguments: read like any text, then refused past
// kMaxTaskTextBytes (ipc/task_records.h).
const TypeOps& task_text();
const TypeOps& optional_task_text();

template <class M>
constexpr auto task_text_codec() {
  static_assert(std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>,
                "only a text is bounded as a task's text");
  if constexpr (IsOptional<M>::value) return &optional_task_text;
  else return &task_text;
}

void debug_quoted(std::string& out, std::string_view text);

}  // namespace nolu::ipc::detail
