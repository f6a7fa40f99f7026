// The media task request: its tags, its codec (a tag and the argument record of that tag), the
// text stored in a queue row.

#include "ipc/record.h"
#include "ipc/record_schema.h"
#include "ipc/task_records.h"

namespace nolu::ipc {
namespace {

// Reads, writes and checks a media task request: a task type with the one argument record that
// type carries. Input comes in through read_request, which picks the object or array form; both
// settle the type first, then read_args runs the codec of the matching record. Output goes the
// other way, visiting the held record with its codec. The tables and the switch are expanded from
// NOLU_IPC_TASK_TYPES, so they agree on order and content. Parsing, storing and describing at the
// end go through that same codec.
struct TagEntry {
  MediaTaskType type;
  std::string_view variant;
  std::size_t args_index;  // the alternative of MediaTaskArgs the type carries
};

#define NOLU_IPC_TASK_TAG_ENTRY(Name, tag, Args) \
  {MediaTaskType::k##Name, #Name, kTaskArgsIndex<MediaTaskType::k##Name>},
// Row order is enumerator order, which entry_of depends on. args_index can differ from the row:
// watermark is row 7 but shares VideoConversionArgs with convert-to-video, so its index is 1, and
// convert-denoise in row 8 has index 7.
constexpr TagEntry kTags[] = {NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_TAG_ENTRY)};
#undef NOLU_IPC_TASK_TAG_ENTRY
static_assert(std::size(kTags) == kMediaTaskTypeCount);

// Indexes without a range check, so type must be one of the listed enumerators.
const TagEntry& entry_of(MediaTaskType type) { return kTags[static_cast<std::size_t>(type)]; }

// The same tags with the codec of the record each one carries, for the page's declarations.
#define NOLU_IPC_TASK_REQUEST_CASE(Name, tag, Args) {tag, &detail::codec<Args>},
constexpr detail::TaggedCase kRequestCases[] = {NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_REQUEST_CASE)};
#undef NOLU_IPC_TASK_REQUEST_CASE
// The page's declaration takes its keys from here, while the reader and the writers below spell
// "type" and "args" themselves, so a renamed key has to change in all of them.
constexpr detail::TaggedUnionDesc kRequestUnion{"MediaTaskRequest", "type", "args", kRequestCases,
                                                std::size(kRequestCases)};

std::string unknown_task_variant(std::string_view tag) {
  std::string out = "unknown variant `" + std::string(tag) + "`, expected one of ";
  bool first = true;
  for (const auto& e : kTags) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += task_type_text(e.type);
    out += '`';
  }
  return out;
}

}  // namespace

namespace detail {
namespace {

constexpr std::string_view kExpected = "adjacently tagged enum MediaTaskRequest";

Result<MediaTaskType> identify(Source& src, const std::string& tag) {
  auto type = task_type_from_text(tag);
  if (!type) return err(src.fail(unknown_task_variant(tag)));
  return *type;
}

// The tag in the object form from text: a tag text, or {"TAG": null}.
Result<MediaTaskType> read_text_tag(Source& src, TextReader& r) {
  auto next = r.peek_byte();
  if (!next) return err(r.error_peek("EOF while parsing a value"));
  if (*next == '"') {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    return identify(src, v.s);
  }
  if (*next != '{') return err(r.error_peek("expected value"));
  NOLU_TRY(r.open_container());
  NOLU_ASSIGN_OR_RETURN(Scalar key, src.scalar());
  if (key.kind != Kind::kString) return err(src.fail(invalid_type(key, "variant identifier")));
  // The tag is checked before the colon and the null, so {"nope": 1} fails for its unknown tag and
  // not for the 1.
  NOLU_ASSIGN_OR_RETURN(MediaTaskType type, identify(src, key.s));
  NOLU_TRY(r.colon());
  NOLU_ASSIGN_OR_RETURN(Scalar unit, src.scalar());
  if (unit.kind != Kind::kNull) return err(src.fail(invalid_type(unit, "unit")));
  // Exactly one member is allowed: after the null only the closing brace passes, so a comma fails
  // here.
  auto after = r.peek_byte();
  if (!after) return err(r.error_peek("EOF while parsing an object"));
  if (*after != '}') return err(r.error_here("expected value"));
  r.eat();
  r.close_container();
  return type;
}

// The same from a value.
Result<MediaTaskType> read_value_tag(Source& src, const Content& c) {
  if (c.scalar.kind == Kind::kString) return identify(src, c.scalar.s);
  if (c.scalar.kind != Kind::kMap) return err(invalid_type(c.scalar, "string or map"));
  if (c.members.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
  NOLU_ASSIGN_OR_RETURN(MediaTaskType type, identify(src, c.members[0].first));
  const Scalar& unit = c.members[0].second.scalar;
  if (unit.kind != Kind::kNull) return err(invalid_type(unit, "unit"));
  return type;
}

Status read_object_tag(Source& src, void* type) {
  // No text reader means the source is a value already parsed, so its content is read instead.
  TextReader* r = src.text_reader();
  NOLU_ASSIGN_OR_RETURN(*static_cast<MediaTaskType*>(type),
                        r ? read_text_tag(src, *r) : read_value_tag(src, *src.content()));
  return {};
}

// The tag as the first element of the array form: a tag text only.
Status read_element_tag(Source& src, void* type) {
  NOLU_ASSIGN_OR_RETURN(Scalar tag, src.scalar());
  if (tag.kind != Kind::kString) return err(src.fail(invalid_type(tag, "variant identifier")));
  NOLU_ASSIGN_OR_RETURN(*static_cast<MediaTaskType*>(type), identify(src, tag.s));
  return {};
}

// What the argument reader fills: the request, whose type is already known.
struct ArgsTarget {
  MediaTaskType type;
  MediaTaskRequest* request;
};

template <class Args>
Status read_alternative(Source& src, MediaTaskRequest& out) {
  // Filled apart from the request, so a record that fails to read leaves out.args as it was.
  Args args{};
  NOLU_TRY(codec<Args>().read(src, &args));
  out.args = std::move(args);
  return {};
}

Status read_args_of(Source& src, MediaTaskType type, MediaTaskRequest& out) {
  // Set before the arguments are read, so after a failure out may hold the new type with the old
  // arguments and must not be used.
  out.type = type;
  switch (type) {
#define NOLU_IPC_TASK_READ_CASE(Name, tag, Args) \
  case MediaTaskType::k##Name: return read_alternative<Args>(src, out);
    NOLU_IPC_TASK_TYPES(NOLU_IPC_TASK_READ_CASE)
#undef NOLU_IPC_TASK_READ_CASE
  }
  return err("unknown task type");
}

Status read_args(Source& src, void* target) {
  auto& t = *static_cast<ArgsTarget*>(target);
  return read_args_of(src, t.type, *t.request);
}

// Skips members up to the next of the two keys, or the end (nullopt).
Result<std::optional<std::string>> next_request_key(MemberReader& members) {
  while (true) {
    NOLU_ASSIGN_OR_RETURN(std::optional<std::string> key, members.next_key());
    if (!key.has_value()) return key;
    const std::string_view name = *key;
    if (name == "type" || name == "args") return key;
    NOLU_TRY(members.skip());
  }
}

Status read_object(Source& src, MediaTaskRequest& out) {
  NOLU_ASSIGN_OR_RETURN(MemberReader members, MemberReader::open(src));
  NOLU_ASSIGN_OR_RETURN(auto key, next_request_key(members));
  if (!key) return err(members.error("missing field `type`"));
  // The type here is a placeholder: both branches overwrite it before read_args looks at it.
  ArgsTarget target{MediaTaskType::kConvertToAudio, &out};
  if (*key == "type") {
    NOLU_TRY(members.read(&read_object_tag, &target.type));
    NOLU_ASSIGN_OR_RETURN(key, next_request_key(members));
    if (!key) return err(members.error("missing field `args`"));
    if (*key == "type") return err(members.error("duplicate field `type`"));
    NOLU_TRY(members.read(&read_args, &target));
  } else {
    // "args" before "type": keep the arguments aside until the tag is known.
    NOLU_ASSIGN_OR_RETURN(Content kept, members.capture());
    NOLU_ASSIGN_OR_RETURN(key, next_request_key(members));
    if (!key) return err(members.error("missing field `type`"));
    if (*key == "args") return err(members.error("duplicate field `args`"));
    NOLU_TRY(members.read(&read_object_tag, &target.type));
    // With the tag known, the kept arguments go through the same read_args as the direct path.
    ContentSource kept_source(&kept, true);
    Status st = read_args(kept_source, &target);
    if (!st.ok()) return err(members.error(st.error()));
  }
  // Both keys have been read by now, so a further one is a repeat and fails; other members are
  // still skipped.
  while (true) {
    NOLU_ASSIGN_OR_RETURN(key, next_request_key(members));
    if (!key) break;
    return err(members.error("duplicate field `" + *key + "`"));
  }
  return members.end();
}

// The order is fixed here, so the tag is known before the arguments and nothing is kept aside. []
// fails as length 0 and ["watermark"] as length 1.
Status read_array(Source& src, MediaTaskRequest& out) {
  NOLU_ASSIGN_OR_RETURN(ElementReader elements, ElementReader::open(src));
  NOLU_ASSIGN_OR_RETURN(bool more, elements.has_next());
  if (!more) return err(elements.error("invalid length 0, expected " + std::string(kExpected)));
  ArgsTarget target{MediaTaskType::kConvertToAudio, &out};
  NOLU_TRY(elements.read(&read_element_tag, &target.type));
  NOLU_ASSIGN_OR_RETURN(more, elements.has_next());
  if (!more) return err(elements.error("invalid length 1, expected " + std::string(kExpected)));
  NOLU_TRY(elements.read(&read_args, &target));
  return elements.end();
}

Status read_request(Source& src, void* value) {
  auto& out = *static_cast<MediaTaskRequest*>(value);
  NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
  if (v.kind == Kind::kMap) return read_object(src, out);
  if (v.kind == Kind::kSeq) return read_array(src, out);
  return err(src.fail(invalid_type(v, kExpected)));
}

const MediaTaskRequest& request_of(const void* value) { return *static_cast<const MediaTaskRequest*>(value); }

// Calls use with the codec and the argument record of the request.
template <class F>
void with_args(const MediaTaskRequest& r, F&& use) {
  // The visit yields a typed record, but use takes its codec and an untyped pointer, so one
  // callback serves every record.
  std::visit([&](const auto& args) { use(codec<std::decay_t<decltype(args)>>(), &args); }, r.args);
}

// Writes the tag before the arguments, which lets read_object take its direct path when the text
// is read back.
void write_request(Out& o, const void* value) {
  const MediaTaskRequest& r = request_of(value);
  o.text += "{\"type\":";
  append_quoted(o.text, task_type_text(r.type));
  o.text += ",\"args\":";
  with_args(r, [&](const TypeOps& ops, const void* args) { ops.write(o, args); });
  o.text += '}';
}

void request_value(const void* value, Json& out) {
  const MediaTaskRequest& r = request_of(value);
  out = Json::object();
  out["type"] = std::string(task_type_text(r.type));
  with_args(r, [&](const TypeOps& ops, const void* args) { ops.to_value(args, out["args"]); });
}

void debug_request(std::string& o, const void* value) {
  const MediaTaskRequest& r = request_of(value);
  o += entry_of(r.type).variant;
  o += '(';
  with_args(r, [&](const TypeOps& ops, const void* args) { ops.debug(o, args); });
  o += ')';
}

}  // namespace

const TypeOps& codec_of(const MediaTaskRequest*) {
  // The entries are positional and must follow the member order of TypeOps. Static storage keeps
  // the returned reference valid after the call.
  static constexpr TypeOps kOps = {&read_request, &write_request,         &request_value, &debug_request,
                                   nullptr,       TypeKind::kTaggedUnion, nullptr,        &kRequestUnion};
  return kOps;
}

}  // namespace detail

Result<MediaTaskRequest> make_media_task_request(MediaTaskType type, MediaTaskArgs args) {
  // Compares alternatives, not types: VideoConversionArgs at index 1 passes for both
  // convert-to-video and watermark, while AudioConversionArgs at index 0 is refused for either.
  if (args.index() != entry_of(type).args_index) {
    return err("the arguments do not belong to task type " + std::string(task_type_text(type)));
  }
  return MediaTaskRequest{type, std::move(args)};
}

Result<MediaTaskRequest> parse_media_task_request(std::string_view stored_text) {
  return read_text<MediaTaskRequest>(stored_text);
}

Result<std::string> write_media_task_request(const MediaTaskRequest& request) {
  detail::Out out;
  detail::codec<MediaTaskRequest>().write(out, &request);
  // The writer returns no status and notes a non-finite required number in out instead; without
  // this check the text would be handed back as if it were complete.
  if (!out.nonfinite_required.empty()) {
    return err("non-finite value in required float field " + out.nonfinite_required);
  }
  return std::move(out.text);
}

std::string_view task_type(const MediaTaskRequest& request) { return task_type_text(request.type); }

std::string_view task_variant_name(MediaTaskType type) { return entry_of(type).variant; }

std::optional<MediaTaskType> task_type_from_text(std::string_view tag) {
  for (const auto& e : kTags) {
    // The whole tag must match exactly: "watermark" is found, "Watermark" is not.
    if (task_type_text(e.type) == tag) return e.type;
  }
  return std::nullopt;
}

const std::string& task_id(const MediaTaskRequest& request) {
  // The explicit reference return type matters: deduced, the lambda would return a copy and the
  // result would dangle. The reference points into request, so it lives no longer than the record
  // held there.
  return std::visit([](const auto& args) -> const std::string& { return args.task_id; }, request.args);
}

std::string describe_media_task_request(const MediaTaskRequest& request) {
  std::string out;
  detail::codec<MediaTaskRequest>().debug(out, &request);
  return out;
}

}  // namespace nolu::ipc
