#include "ipc/typescript_declarations.h"

#include <set>

#include "ipc/record_schema.h"

namespace nolu::ipc {
namespace {

using detail::FieldDesc;
using detail::RecordDesc;
using detail::TaggedUnionDesc;
using detail::TypeKind;
using detail::TypeOps;

constexpr std::string_view kHeader =
    "// Written by `nolu-dev record --typescript` from the native records, the command table and\n"
    "// the format tables. Do not edit: change them, then run the command again.\n"
    "/* eslint-disable */\n\n"
    "/** A byte channel the page made, sent as \"__CHANNEL__:<id>\". */\n"
    "export type ChannelArg = string | { toJSON(): string };\n";

std::string_view named(const TypeOps& ops) {
  if (ops.kind == TypeKind::kRecord && ops.record) return ops.record->name;
  if (ops.kind == TypeKind::kTaggedUnion && ops.tagged) return ops.tagged->name;
  return {};
}

std::string type_text(const TypeOps& ops) {
  switch (ops.kind) {
    case TypeKind::kText: return "string";
    case TypeKind::kBool: return "boolean";
    case TypeKind::kInteger:
    case TypeKind::kFloat: return "number";
    case TypeKind::kJson: return "unknown";
    case TypeKind::kTextMap: return "Record<string, string>";
    case TypeKind::kOptional: return type_text(ops.element()) + " | null";
    case TypeKind::kList: {
      const TypeOps& element = ops.element();
      std::string inner = type_text(element);
      return element.kind == TypeKind::kOptional ? "(" + inner + ")[]" : inner + "[]";
    }
    case TypeKind::kRecord:
    case TypeKind::kTaggedUnion: return std::string(named(ops));
  }
  return "unknown";
}

// The records and unions a type names, directly or inside lists and optional values.
void visit_named(const TypeOps& ops, std::set<std::string_view>& out);

void visit_record(const RecordDesc& desc, std::set<std::string_view>& out) {
  if (!out.insert(desc.name).second) return;
  for (const FieldDesc& f : desc.fields) visit_named(f.type(), out);
}

void visit_named(const TypeOps& ops, std::set<std::string_view>& out) {
  switch (ops.kind) {
    case TypeKind::kOptional:
    case TypeKind::kList: visit_named(ops.element(), out); break;
    case TypeKind::kRecord:
      if (ops.record) visit_record(*ops.record, out);
      break;
    case TypeKind::kTaggedUnion:
      if (!out.insert(ops.tagged->name).second) return;
      for (std::size_t i = 0; i < ops.tagged->case_count; ++i) {
        if (ops.tagged->cases[i].payload) visit_named(ops.tagged->cases[i].payload(), out);
      }
      break;
    default: break;
  }
}

std::set<std::string_view> records_read(const std::vector<CommandSignature>& commands) {
  std::set<std::string_view> read;
  for (const CommandSignature& command : commands) {
    for (const CommandArgSignature& arg : command.args) {
      if (arg.type) visit_named(arg.type(), read);
    }
  }
  return read;
}

std::string quoted(std::string_view key) {
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return "'" + std::string(key) + "'";
  }
  return std::string(key);
}

std::string field_line(const FieldDesc& f, bool read) {
  const bool may_leave_out = read && (f.optional || f.has_default);
  return "  " + quoted(f.key) + (may_leave_out ? "?: " : ": ") + type_text(f.type()) + ";\n";
}

std::string record_declaration(const RecordDesc& desc, bool read) {
  std::string bases;
  std::string body;
  for (const FieldDesc& f : desc.fields) {
    if (f.flattened) {
      bases += (bases.empty() ? " extends " : ", ") + std::string(f.type().record->name);
    } else {
      body += field_line(f, read);
    }
  }
  return "export interface " + std::string(desc.name) + bases + " {\n" + body + "}\n";
}

std::string union_declaration(const TaggedUnionDesc& desc) {
  std::string out = "export type " + std::string(desc.name) + " =\n";
  for (std::size_t i = 0; i < desc.case_count; ++i) {
    const detail::TaggedCase& c = desc.cases[i];
    out += "  | { " + std::string(desc.tag_key) + ": '" + std::string(c.tag) + "'";
    if (c.payload) out += "; " + std::string(desc.payload_key) + ": " + type_text(c.payload());
    out += " }";
    out += i + 1 == desc.case_count ? ";\n" : "\n";
  }
  return out;
}

std::string arguments_text(const CommandSignature& command) {
  if (command.args.empty()) return "Record<never, never>";
  std::string out = "{ ";
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const CommandArgSignature& arg = command.args[i];
    std::string type = arg.type ? type_text(arg.type()) : std::string(arg.typescript);
    if (arg.optional) type += " | null";
    out += quoted(arg.key) + (arg.optional ? "?: " : ": ") + type + (i + 1 == command.args.size() ? " }" : "; ");
  }
  return out;
}

std::string answer_text(const CommandSignature& command) {
  if (command.answer) return type_text(command.answer());
  return command.answer_typescript.empty() ? "null" : std::string(command.answer_typescript);
}

std::string command_tables(const std::vector<CommandSignature>& commands) {
  std::string args = "\n/** What each command's body reads from its call. */\nexport interface CommandArgs {\n";
  std::string answers = "\n/** What each command answers. */\nexport interface CommandAnswers {\n";
  for (const CommandSignature& command : commands) {
    args += "  " + std::string(command.name) + ": " + arguments_text(command) + ";\n";
    answers += "  " + std::string(command.name) + ": " + answer_text(command) + ";\n";
  }
  return args + "}\n" + answers + "}\n\nexport type CommandName = keyof CommandArgs;\n";
}

// The task types as values the page can list and test against; its own lists of task types
// are made from these, so a type the native list gains or loses reaches every one of them.
std::string task_type_lists() {
  std::string list =
      "\n/** The queue's task types, in the order of the native list. */\nexport const MEDIA_TASK_TYPES = [\n";
  std::string named =
      "\n/** The same task types by the names the native side gives them. */\nexport const MEDIA_TASK_TYPE = {\n";
  for (MediaTaskType type : kMediaTaskTypes) {
    const std::string tag(task_type_text(type));
    list += "  '" + tag + "',\n";
    named += "  " + std::string(task_variant_name(type)) + ": '" + tag + "',\n";
  }
  return list + "] as const;\n" + named + "} as const;\n";
}

std::string constant_declarations(const std::vector<PageConstant>& constants) {
  std::string out;
  for (const PageConstant& constant : constants)
    out += "\n/** " + constant.doc + " */\nexport const " + constant.name + " = " + constant.value + " as const;\n";
  return out;
}

}  // namespace

std::vector<CodecFn> all_record_codecs() {
#define NOLU_IPC_CODEC_FN(R) &detail::codec<R>,
  return {NOLU_IPC_RECORDS(NOLU_IPC_CODEC_FN)};
#undef NOLU_IPC_CODEC_FN
}

std::string typescript_declarations(const std::vector<CommandSignature>& commands, const std::vector<CodecFn>& records,
                                    const std::vector<PageConstant>& constants) {
  const std::set<std::string_view> read = records_read(commands);
  std::string out(kHeader);
  for (CodecFn codec : records) {
    const TypeOps& ops = codec();
    out += "\n";
    if (ops.kind == TypeKind::kTaggedUnion) {
      out += union_declaration(*ops.tagged);
    } else if (ops.record) {
      out += record_declaration(*ops.record, read.contains(ops.record->name));
    }
  }
  return out + task_type_lists() + constant_declarations(constants) + command_tables(commands);
}

}  // namespace nolu::ipc
