// The one reader and writer of every described record, the parts of the optional and list
// codecs that do not depend on the element type, and the codecs of the value types.
#include "ipc/record_schema.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/path_check.h"

namespace nolu::ipc::detail {

// ---------------------------------------------------------------- records

namespace {

// The largest std::size_t, which no real field position reaches, so own_index can return it for a
// key that is not one of the record's own fields.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

using Seen = std::array<bool, kMaxFields>;
using KeptMembers = std::vector<std::pair<std::string, Content>>;

// The wording for a list that ended too early: one field gives "struct X with 1 element", while
// zero or two give "0 elements" and "2 elements".
std::string struct_length_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

// The index of the record's own field with this key (flattened members' keys not included).
std::size_t own_index(const RecordDesc& desc, std::string_view key) {
  // A flattened field's own key never appears in the input, so it is passed over here. If the
  // input does carry that key, it is treated like any other unknown key.
  for (std::size_t i = 0; i < desc.fields.size(); ++i) {
    if (!desc.fields[i].flattened && desc.fields[i].key == key) return i;
  }
  return kNone;
}

// Whether the key is one of the record's keys, flattened members' keys included.
bool has_key(const RecordDesc& desc, std::string_view key) {
  // Recurses through flattened fields to any depth, so each flattened field must have a type with
  // a record description; the pointer is followed without a check.
  for (const FieldDesc& f : desc.fields) {
    if (f.flattened ? has_key(*f.type().record, key) : f.key == key) return true;
  }
  return false;
}

// Looks at this level only. A flattened record that has flattened fields of its own is handled
// when read_object runs again for that inner record.
bool has_flattened(const RecordDesc& desc) {
  for (const FieldDesc& f : desc.fields) {
    if (f.flattened) return true;
  }
  return false;
}

// Declared early because the two call each other: read_object ends in settle, which calls
// read_flattened, which calls read_object for the inner record.
Status read_object(Source& src, const RecordDesc& desc, void* record);

// A flattened member reads from the kept-aside members that carry its keys, as an object.
Status read_flattened(const FieldDesc& f, const KeptMembers& kept, void* record) {
  // Matching members are copied, not moved, so two flattened fields that share a key both receive
  // it. Repeats are copied too, which lets the inner read_object report a duplicate field. With no
  // match the inner record is still read, from an empty object, so its missing required fields are
  // reported.
  const RecordDesc& inner = *f.type().record;
  Content taken;
  taken.scalar.kind = Kind::kMap;
  for (const auto& member : kept) {
    if (has_key(inner, member.first)) taken.members.push_back(member);
  }
  ContentSource source(&taken, false);
  return read_object(source, inner, f.member(record));
}

// After the last member, in field order: required fields not given, and flattened members.
Status settle(const RecordDesc& desc, const Seen& seen, const KeptMembers& kept, void* record) {
  // Nothing is written for a plain field that was not given: a default or optional field keeps the
  // value the record held before the read. The first problem in field order is the one returned,
  // whatever order the input used.
  for (std::size_t i = 0; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    if (f.flattened) {
      NOLU_TRY(read_flattened(f, kept, record));
    } else if (!seen[i] && !f.has_default && !f.optional) {
      return err("missing field `" + std::string(f.key) + "`");
    }
  }
  return {};
}

// Reads members in whatever order they come, straight into the record. An error therefore leaves
// the fields read so far changed, and the caller should not use the record after a failure.
Status read_object(Source& src, const RecordDesc& desc, void* record) {
  // Indexed by position in desc.fields, so a description must not have more than kMaxFields
  // fields.
  Seen seen{};
  KeptMembers kept;
  // Worked out once before the loop. Without a flattened field no one can claim an unknown member,
  // so its value is skipped instead of being captured.
  const bool keeps_others = has_flattened(desc);
  NOLU_ASSIGN_OR_RETURN(MemberReader members, MemberReader::open(src));
  while (true) {
    NOLU_ASSIGN_OR_RETURN(auto key, members.next_key());
    if (!key) break;
    std::size_t index = own_index(desc, *key);
    if (index == kNone) {
      if (keeps_others) {
        NOLU_ASSIGN_OR_RETURN(Content value, members.capture());
        // Which flattened field wants the member is not decided yet. read_flattened picks by key
        // later, and a member that nobody claims is dropped without an error.
        kept.emplace_back(std::move(*key), std::move(value));
      } else {
        NOLU_TRY(members.skip());
      }
      continue;
    }
    // Checked before the second value is read, so the first value is still in the record when the
    // error returns. Only own fields are checked here; a repeated unknown key in a record without
    // flattened fields passes unnoticed.
    if (seen[index]) return err(members.error("duplicate field `" + *key + "`"));
    seen[index] = true;
    const FieldDesc& f = desc.fields[index];
    NOLU_TRY(members.read(f.type().read, f.member(record)));
  }
  // Has to wait until the last member, since a required field or a flattened member's key may come
  // at the very end of the object.
  Status settled = settle(desc, seen, kept, record);
  if (!settled.ok()) return err(members.error(settled.error()));
  return members.end();
}

// Reads by position: element i goes to field i. With three fields of which only the last has a
// default, [1,2] is accepted and the third keeps its value, while [1] fails at i = 1 with an
// invalid length of 1. An optional field without a default is not excused here, unlike in settle.
// A flattened field takes one whole element.
Status read_array(Source& src, const RecordDesc& desc, void* record) {
  NOLU_ASSIGN_OR_RETURN(ElementReader elements, ElementReader::open(src));
  bool ended = false;
  for (std::size_t i = 0; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    // Once the list has ended, has_next is not asked again; the loop goes on only to check that
    // each remaining field has a default.
    if (!ended) {
      NOLU_ASSIGN_OR_RETURN(bool more, elements.has_next());
      ended = !more;
    }
    if (!ended) {
      NOLU_TRY(elements.read(f.type().read, f.member(record)));
    } else if (!f.has_default) {
      return err(elements.error(invalid_length(i, struct_length_expectation(desc.name, desc.fields.size()))));
    }
  }
  return elements.end();
}

// The caller's first flag is shared with the recursion, so commas come out right across flattened
// records. Fields a, a flattened record with b and c, then d give "a":1,"b":2,"c":3,"d":4, and a
// flattened record without fields adds no stray comma.
void write_members(Out& o, const RecordDesc& desc, const void* record, bool& first) {
  for (const FieldDesc& f : desc.fields) {
    const void* value = f.const_member(record);
    if (f.flattened) {
      write_members(o, *f.type().record, value, first);
      continue;
    }
    if (!first) o.text += ',';
    first = false;
    append_quoted(o.text, f.key);
    o.text += ':';
    // Cleared before each field so that the test after the write speaks of this field alone; the
    // float writers set the flag but never clear it.
    o.wrote_nonfinite = false;
    f.type().write(o, value);
    // Only the first such field is noted, and writing continues to the end. Whoever owns the Out
    // has to look at nonfinite_required to refuse the text.
    if (f.required_float && o.wrote_nonfinite && o.nonfinite_required.empty()) {
      o.nonfinite_required = fmt::format("`{}` of {}", f.key, desc.name);
    }
  }
}

// Needs out to be an object already. Flattened fields are added to that same object, so their keys
// stand beside the outer ones; on equal keys the later field replaces the earlier.
void add_values(Json& out, const RecordDesc& desc, const void* record) {
  for (const FieldDesc& f : desc.fields) {
    const void* value = f.const_member(record);
    if (f.flattened) {
      add_values(out, *f.type().record, value);
    } else {
      f.type().to_value(value, out[std::string(f.key)]);
    }
  }
}

}  // namespace

// For a map or list, scalar() tells only the kind, and the contents are then read from the same
// source. A list is accepted only when the description's form is kArray; otherwise it fails like
// any other wrong type, with "struct" and the record's name as what was expected.
Status read_record(Source& src, const RecordDesc& desc, void* record) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind == Kind::kMap) return read_object(src, desc, record);
  if (v.kind == Kind::kSeq && desc.form == Form::kArray) return read_array(src, desc, record);
  return err(src.fail(invalid_type(v, "struct " + std::string(desc.name))));
}

void write_record(Out& o, const RecordDesc& desc, const void* record) {
  o.text += '{';
  bool first = true;
  write_members(o, desc, record, first);
  o.text += '}';
}

void record_value(const RecordDesc& desc, const void* record, Json& out) {
  // Drops whatever out held and makes a record without fields come out as {} rather than null.
  out = Json::object();
  add_values(out, desc, record);
}

// Unlike write_record, a flattened field is shown nested under its own key, so this text follows
// the C++ structure and not the JSON layout.
void debug_record(std::string& o, const RecordDesc& desc, const void* record) {
  o += desc.name;
  o += " { ";
  bool first = true;
  for (const FieldDesc& f : desc.fields) {
    if (!first) o += ", ";
    first = false;
    o += f.key;
    o += ": ";
    f.type().debug(o, f.const_member(record));
  }
  o += " }";
}

// ---------------------------------------------------------------- optional values and lists

Status read_optional(Source& src, void* optional, const OptionalAccess& access) {
  // Takes the value only when it is null; anything else stays in the source for the element's
  // reader below. The reset on null clears a value the optional held earlier.
  NOLU_ASSIGN_OR_RETURN(bool is_null, src.take_null());
  if (is_null) {
    access.reset(optional);
    return {};
  }
  // The element is created first and read in place, so after a failed read the optional may hold a
  // half-read value.
  return access.element().read(src, access.emplace(optional));
}

void write_optional(Out& o, const void* optional, const OptionalAccess& access) {
  if (const void* held = access.get(optional)) return access.element().write(o, held);
  o.text += "null";
}

// An absent value becomes an explicit null, matching the text from write_optional; the key is not
// left out of the surrounding object.
void optional_value(const void* optional, const OptionalAccess& access, Json& out) {
  if (const void* held = access.get(optional)) return access.element().to_value(held, out);
  out = nullptr;
}

void debug_optional(std::string& o, const void* optional, const OptionalAccess& access) {
  const void* held = access.get(optional);
  if (!held) {
    o += "None";
    return;
  }
  o += "Some(";
  access.element().debug(o, held);
  o += ')';
}

// Elements are appended to what the list already holds, so a caller that wants only the new ones
// must pass an empty list. Each is read in place after being appended, and a failure leaves the
// elements so far, including the unfinished one.
Status read_list(Source& src, void* list, const ListAccess& access) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind != Kind::kSeq) return err(src.fail(invalid_type(v, "a sequence")));
  NOLU_ASSIGN_OR_RETURN(ElementReader elements, ElementReader::open(src));
  const TypeOps& element = access.element();
  while (true) {
    NOLU_ASSIGN_OR_RETURN(bool more, elements.has_next());
    if (!more) break;
    // The pointer from append is used for this one read and not kept, so it does not matter if a
    // later append moves the elements.
    NOLU_TRY(elements.read(element.read, access.append(list)));
  }
  return elements.end();
}

void write_list(Out& o, const void* list, const ListAccess& access) {
  const TypeOps& element = access.element();
  o.text += '[';
  for (std::size_t i = 0, n = access.size(list); i < n; ++i) {
    if (i > 0) o.text += ',';
    element.write(o, access.at(list, i));
  }
  o.text += ']';
}

void list_value(const void* list, const ListAccess& access, Json& out) {
  const TypeOps& element = access.element();
  out = Json::array();
  // emplace_back adds a null value and returns a reference to it, which the element's writer fills
  // in place. No temporary is built for nested lists or records.
  for (std::size_t i = 0, n = access.size(list); i < n; ++i) element.to_value(access.at(list, i), out.emplace_back());
}

void debug_list(std::string& o, const void* list, const ListAccess& access) {
  const TypeOps& element = access.element();
  o += '[';
  for (std::size_t i = 0, n = access.size(list); i < n; ++i) {
    if (i > 0) o += ", ";
    element.debug(o, access.at(list, i));
  }
  o += ']';
}

// ---------------------------------------------------------------- the other field types

void debug_quoted(std::string& out, std::string_view text) {
  // Escapes only quotes and backslashes, so a"b becomes "a\"b" while a line break passes through
  // as it is. The result is for reading by people; JSON text has to go through append_quoted.
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

namespace {

// An unchecked cast from the untyped pointers in TypeOps. T must be exactly the type of the object
// behind the pointer, which holds as long as each codec is used only for its own field type.
template <class T>
const T& as(const void* value) {
  return *static_cast<const T*>(value);
}
template <class T>
T& as(void* value) {
  return *static_cast<T*>(value);
}

Status read_string(Source& src, void* value) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind != Kind::kString) return err(src.fail(invalid_type(v, "a string")));
  as<std::string>(value) = std::move(v.s);
  return {};
}

Status read_bool(Source& src, void* value) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind != Kind::kBool) return err(src.fail(invalid_type(v, "a boolean")));
  as<bool>(value) = v.b;
  return {};
}

// The word names the type in errors. For a u16, 65535 is stored, 65536 and -1 are invalid values,
// and 1.0 is an invalid type because floats are not converted. The kI64 case checks only the lower
// bound, so it relies on the source giving non-negative numbers as kU64.
template <class T>
Status read_integer(Source& src, T& out, std::string_view word) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  // Both limits are widened to 64 bits, so the comparisons happen before any narrowing and an
  // oversized number cannot wrap into range.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  switch (v.kind) {
    case Kind::kU64:
      if (v.u > kMax) return err(src.fail(invalid_value(v, word)));
      out = static_cast<T>(v.u);
      return {};
    case Kind::kI64:
      if (std::is_unsigned_v<T> || v.i < kMin) return err(src.fail(invalid_value(v, word)));
      out = static_cast<T>(v.i);
      return {};
    default: return err(src.fail(invalid_type(v, word)));
  }
}

// The reader is passed in because only it differs between uses of the same T: a std::uint64_t can
// be called "u64" or "usize" in errors.
template <class T>
constexpr TypeOps integer_ops(Status (*read)(Source&, void*)) {
  return {read,
          [](Out& o, const void* v) { o.text += std::to_string(as<T>(v)); },
          [](const void* v, Json& out) { out = as<T>(v); },
          [](std::string& o, const void* v) { o += std::to_string(as<T>(v)); },
          nullptr,
          TypeKind::kInteger};
}

float narrow_to_f32(double v) {
  // Beyond the largest float (by half a unit in the last place) the value becomes infinite;
  // the cast itself is only defined inside the range.
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  // The spacing of the largest floats is 2^104, so the limit is 2^128 - 2^103, halfway between the
  // largest float and 2^128. A value exactly there would round to even, that is upwards, hence >=
  // and not >. Values just below round down to the largest float. NaN fails both comparisons and
  // goes through the cast.
  if (v >= limit) return std::numeric_limits<float>::infinity();
  if (v <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Whole numbers are accepted, so 3 reads as 3.0, and those beyond 2^53 may be rounded. A number
// too large for a float becomes infinite instead of failing. Null is refused, so a non-finite
// value that float_value turned into null does not read back into a plain float field.
template <class T>
Status read_float(Source& src, void* value) {
  constexpr std::string_view kWord = std::is_same_v<T, float> ? "f32" : "f64";
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  double d = 0;
  switch (v.kind) {
    case Kind::kU64: d = static_cast<double>(v.u); break;
    case Kind::kI64: d = static_cast<double>(v.i); break;
    case Kind::kF64: d = v.f; break;
    default: return err(src.fail(invalid_type(v, kWord)));
  }
  if constexpr (std::is_same_v<T, float>) {
    as<T>(value) = narrow_to_f32(d);
  } else {
    as<T>(value) = d;
  }
  return {};
}

// The overloads keep a float from being widened before it is formatted: 0.1f as a double is
// 0.10000000149011612.
std::string float_text(float v) { return format_f32(v); }
std::string float_text(double v) { return format_f64(v); }

template <class T>
void write_float(Out& o, const void* value) {
  T v = as<T>(value);
  // Only ever set here, so one non-finite element marks a whole list of floats; write_members
  // clears the flag before each field.
  if (!std::isfinite(v)) o.wrote_nonfinite = true;
  o.text += float_text(v);
}

// JSON numbers cannot be infinite or NaN, so those become null. This path leaves no note of it,
// unlike write_float.
template <class T>
void float_value(const void* value, Json& out) {
  T v = as<T>(value);
  if (std::isfinite(v)) {
    out = static_cast<double>(v);
  } else {
    out = nullptr;
  }
}

template <class T>
void debug_float(std::string& o, const void* value) {
  T v = as<T>(value);
  // Tested before the infinities and printed without a sign, so the debug text does not depend on
  // float_text for non-finite values.
  if (std::isnan(v)) {
    o += "NaN";
  } else if (std::isinf(v)) {
    o += v < 0 ? "-inf" : "inf";
  } else {
    o += float_text(v);
  }
}

// Adds to the map without clearing it. A repeated key is no error here, unlike in a record:
// {"a":"x","a":"y"} leaves a as y.
Status read_tag_map(Source& src, void* value) {
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind != Kind::kMap) return err(src.fail(invalid_type(v, "a map")));
  auto& out = as<TextMap>(value);
  NOLU_ASSIGN_OR_RETURN(MemberReader members, MemberReader::open(src));
  while (true) {
    NOLU_ASSIGN_OR_RETURN(auto key, members.next_key());
    if (!key) break;
    // Read into a local first, so a value that is not a string fails before its key is added to
    // the map.
    std::string text;
    NOLU_TRY(members.read(&read_string, &text));
    out[*key] = std::move(text);
  }
  return members.end();
}

void write_tag_map(Out& o, const void* value) {
  o.text += '{';
  bool first = true;
  for (const auto& [key, text] : as<TextMap>(value)) {
    if (!first) o.text += ',';
    first = false;
    append_quoted(o.text, key);
    o.text += ':';
    append_quoted(o.text, text);
  }
  o.text += '}';
}

void tag_map_value(const void* value, Json& out) {
  // Set first so that an empty map gives {} and not null.
  out = Json::object();
  for (const auto& [key, text] : as<TextMap>(value)) out[key] = text;
}

void debug_tag_map(std::string& o, const void* value) {
  o += '{';
  bool first = true;
  for (const auto& [key, text] : as<TextMap>(value)) {
    if (!first) o += ", ";
    first = false;
    debug_quoted(o, key);
    o += ": ";
    debug_quoted(o, text);
  }
  o += '}';
}

// Takes any JSON value, null included, so a plain field of this type never fails on the kind of
// value.
Status read_any(Source& src, void* value) {
  NOLU_ASSIGN_OR_RETURN(as<Json>(value), src.any());
  return {};
}

}  // namespace

// The pointer argument is never read; its type alone selects the overload, so a null pointer of
// the right type will do. The table is static, so the returned reference stays valid.
const TypeOps& codec_of(const std::string*) {
  static constexpr TypeOps kOps = {&read_string,
                                   [](Out& o, const void* v) { append_quoted(o.text, as<std::string>(v)); },
                                   [](const void* v, Json& out) { out = as<std::string>(v); },
                                   [](std::string& o, const void* v) { debug_quoted(o, as<std::string>(v)); },
                                   nullptr,
                                   TypeKind::kText};
  return kOps;
}

const TypeOps& codec_of(const bool*) {
  static constexpr TypeOps kOps = {&read_bool,
                                   [](Out& o, const void* v) { o.text += as<bool>(v) ? "true" : "false"; },
                                   [](const void* v, Json& out) { out = as<bool>(v); },
                                   [](std::string& o, const void* v) { o += as<bool>(v) ? "true" : "false"; },
                                   nullptr,
                                   TypeKind::kBool};
  return kOps;
}

// The lambda adapts read_integer, which needs a typed reference and a word, to the untyped reader
// signature. It captures nothing, so it converts to a plain function pointer and the table can be
// constexpr.
#define NOLU_IPC_INTEGER_CODEC(T, WORD)                                                            \
  const TypeOps& codec_of(const T*) {                                                              \
    static constexpr TypeOps kOps =                                                                \
        integer_ops<T>([](Source& src, void* v) { return read_integer<T>(src, as<T>(v), WORD); }); \
    return kOps;                                                                                   \
  }
NOLU_IPC_INTEGER_CODEC(std::uint16_t, "u16")
NOLU_IPC_INTEGER_CODEC(std::uint32_t, "u32")
NOLU_IPC_INTEGER_CODEC(std::uint64_t, "u64")
NOLU_IPC_INTEGER_CODEC(std::int32_t, "i32")
NOLU_IPC_INTEGER_CODEC(std::int64_t, "i64")
#undef NOLU_IPC_INTEGER_CODEC

const TypeOps& codec_of(const float*) {
  static constexpr TypeOps kOps = {
      &read_float<float>, &write_float<float>, &float_value<float>, &debug_float<float>, nullptr, TypeKind::kFloat};
  return kOps;
}

const TypeOps& codec_of(const double*) {
  static constexpr TypeOps kOps = {
      &read_float<double>, &write_float<double>, &float_value<double>, &debug_float<double>, nullptr, TypeKind::kFloat};
  return kOps;
}

const TypeOps& codec_of(const Json*) {
  static constexpr TypeOps kOps = {&read_any,
                                   [](Out& o, const void* v) { append_json(o.text, as<Json>(v)); },
                                   [](const void* v, Json& out) { out = as<Json>(v); },
                                   [](std::string& o, const void* v) { append_json(o, as<Json>(v)); },
                                   nullptr,
                                   TypeKind::kJson};
  return kOps;
}

const TypeOps& codec_of(const TextMap*) {
  static constexpr TypeOps kOps = {&read_tag_map,  &write_tag_map, &tag_map_value,
                                   &debug_tag_map, nullptr,        TypeKind::kTextMap};
  return kOps;
}

namespace {

// Reads and writes exactly like the std::uint64_t codec, but its errors say "usize".
const TypeOps& usize() {
  static constexpr TypeOps kOps =
      integer_ops<std::uint64_t>([](Source& src, void* v) { return read_integer(src, as<std::uint64_t>(v), "usize"); });
  return kOps;
}

}  // namespace

// Stored as an ordinary optional std::uint64_t, so the writers of OptionalCodec are reused. Only
// the reader is new: its access table has the same get, emplace and reset but names usize as the
// element, which puts that word in the errors.
const TypeOps& optional_usize() {
  using Codec = OptionalCodec<std::uint64_t>;
  static constexpr OptionalAccess kAccess = {Codec::access.get, Codec::access.emplace, Codec::access.reset, &usize};
  static constexpr TypeOps kOps = {[](Source& src, void* v) { return read_optional(src, v, kAccess); },
                                   Codec::ops.write,
                                   Codec::ops.to_value,
                                   Codec::ops.debug,
                                   nullptr,
                                   TypeKind::kOptional,
                                   &usize};
  return kOps;
}

namespace {

// A text read like any other and then checked (a path, a task's text): written as any text.
template <Status (*Check)(Source& src, const std::string& text)>
Status read_checked_text(Source& src, void* value) {
  // The text is stored before it is checked, so a refused text is still in the field when the
  // error returns.
  NOLU_TRY(read_string(src, value));
  return Check(src, as<std::string>(value));
}

template <Status (*Check)(Source& src, const std::string& text)>
const TypeOps& checked_text() {
  const TypeOps& text = codec<std::string>();
  // Not constexpr, because it copies function pointers out of a table reached through a reference
  // at run time. It is built on the first call, once for each Check.
  static const TypeOps kOps = {
      &read_checked_text<Check>, text.write, text.to_value, text.debug, nullptr, TypeKind::kText};
  return kOps;
}

template <const TypeOps& (*Checked)()>
const TypeOps& optional_checked_text() {
  using Codec = OptionalCodec<std::string>;
  // Only the element differs from the plain optional string, so a given text passes through
  // Checked's reader. Null never reaches the check, because read_optional returns before it asks
  // for the element.
  static constexpr OptionalAccess kAccess = {Codec::access.get, Codec::access.emplace, Codec::access.reset, Checked};
  static constexpr TypeOps kOps = {[](Source& src, void* v) { return read_optional(src, v, kAccess); },
                                   Codec::ops.write,
                                   Codec::ops.to_value,
                                   Codec::ops.debug,
                                   nullptr,
                                   TypeKind::kOptional,
                                   Checked};
  return kOps;
}

// Passes the message through src.fail, so a refused path is reported by the source like any other
// reading error.
Status usable_path(Source& src, const std::string& path) {
  Status usable = paths::check_outside_path(path);
  if (!usable.ok()) return err(src.fail(usable.error()));
  return {};
}

Status bounded_task_text(Source& src, const std::string& text) {
  // Counts bytes, not characters, so a letter that takes two bytes in UTF-8 counts twice. A text
  // of exactly kMaxTaskTextBytes is accepted.
  if (text.size() > kMaxTaskTextBytes)
    return err(
        src.fail("invalid text: a task's text cannot be longer than " + std::to_string(kMaxTaskTextBytes) + " bytes"));
  return {};
}

}  // namespace

const TypeOps& path_text() { return checked_text<&usable_path>(); }
const TypeOps& optional_path_text() { return optional_checked_text<&path_text>(); }
const TypeOps& task_text() { return checked_text<&bounded_task_text>(); }
const TypeOps& optional_task_text() { return optional_checked_text<&task_text>(); }

// ---------------------------------------------------------------- entry points

Status read_text_into(std::string_view text, const TypeOps& type, void* value) {
  // The source keeps a pointer to the reader, so the reader is declared first and outlives it. A
  // well-read value is not enough: end_of_text has the last word, so what follows the value counts
  // too.
  TextReader reader(text);
  TextSource source(&reader);
  NOLU_TRY(type.read(source, value));
  return reader.end_of_text();
}

Status read_value_into(const Json& value, const TypeOps& type, void* out) {
  // The parsed value is converted to Content first, so the same type readers serve both JSON text
  // and parsed values. The local copy must outlive the source that points to it.
  Content content = content_from_json(value);
  ContentSource source(&content, false);
  return type.read(source, out);
}

std::string write_text_of(const TypeOps& type, const void* value) {
  Out o;
  type.write(o, value);
  // Only the text leaves this function; a field noted in nonfinite_required is dropped with o, so
  // a caller that must refuse such values needs its own Out. The move is spelled out because
  // returning a member of a local would copy it.
  return std::move(o.text);
}

void write_value_of(const TypeOps& type, const void* value, Json& out) { type.to_value(value, out); }

}  // namespace nolu::ipc::detail
