// The page's declarations of what crosses the bridge, written from the codecs themselves: one
// TypeScript interface per record (its keys in field order), the tagged unions, the task types
// as values (MEDIA_TASK_TYPES and MEDIA_TASK_TYPE, from ipc/task_type_list.h), the constants
// of other native tables the page checks its own against (the format tables), and for each
// command the arguments its body reads and the answer it gives. The page commits the output
// (ui/src/bridge/records.gen.ts) and a test compares it with what this writes, so a record or
// a command that changes on one side cannot be left behind on the other.
//
// A record reached from a command's arguments is read by the native side: its optional and
// defaulted keys may be left out (`key?:`). Every other record is only written, with every
// key present and absent values as null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/record_codec.h"

namespace nolu::ipc {

using CodecFn = const detail::TypeOps& (*)();

struct CommandArgSignature {
  std::string_view key;
  CodecFn type = nullptr;
  bool optional = false;        // missing or null reads as absent
  std::string_view typescript;  // instead of `type`: a value the codecs do not describe
};

struct CommandSignature {
  std::string_view name;
  std::vector<CommandArgSignature> args;  // in the order the body reads them
  CodecFn answer = nullptr;               // the answer's codec, or
  std::string_view answer_typescript;     // its TypeScript text ("null" when neither is given)
};

// A constant of the native side's own tables the page tests its copies against (the
// subsystems above this one fill them in, as the command table fills the signatures).
struct PageConstant {
  std::string name;
  std::string doc;
  std::string value;  // TypeScript literal text, written `as const`
};

// Every record of the ipc headers, in their list's order.
std::vector<CodecFn> all_record_codecs();

// The whole generated file; the constants follow the task types, in the given order.
std::string typescript_declarations(const std::vector<CommandSignature>& commands,
                                    const std::vector<CodecFn>& records = all_record_codecs(),
                                    const std::vector<PageConstant>& constants = {});

}  // namespace nolu::ipc
