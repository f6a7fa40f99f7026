// nolu-dev failure-texts --typescript: prints the page's copy of the native failure texts
// (ui/src/tasks/failureTexts.gen.ts), each with its kind and how it is found, in the table's
// order; the page's failure sentences, refusals and sign-in wordings are made from it.
#include <iostream>
#include <string>
#include <string_view>

#include "base/failure_texts.h"
#include "dev_command.h"

namespace nolu::dev {
namespace {

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string_view match_name(failure_text::Match match) {
  switch (match) {
    case failure_text::Match::Prefix: return "prefix";
    case failure_text::Match::Contains: return "contains";
    case failure_text::Match::Whole: return "whole";
  }
  return "whole";
}

std::string rows_of(failure_text::Group group) {
  std::string out;
  for (const auto& row : failure_text::kRows) {
    if (!failure_text::in_group(row, group)) continue;
    out += "  { text: " + quoted(row.text) + ", kind: '" + std::string(row.kind) + "', match: '" +
           std::string(match_name(row.match)) + "' },\n";
  }
  return out;
}

std::string typescript() {
  std::string out =
      "// Written by `nolu-dev failure-texts --typescript` from the native table of failure texts\n"
      "// (src/base/failure_texts.h). Do not edit: change the table, then run the command again.\n"
      "/* eslint-disable */\n\n"
      "/** How a row is found in a failure's text: at its start, anywhere, or as the whole text. */\n"
      "export type FailureTextMatch = 'prefix' | 'contains' | 'whole';\n\n"
      "export interface FailureText {\n"
      "  readonly text: string;\n"
      "  readonly kind: string;\n"
      "  readonly match: FailureTextMatch;\n"
      "}\n\n";
  out += "/** A job's failure reasons (\"failure.<kind>\"), first match first; the generic rows come last. */\n";
  out +=
      "export const TASK_FAILURE_TEXTS: readonly FailureText[] = [\n" + rows_of(failure_text::Group::Task) + "];\n\n";
  out += "/** The native refusals without a code (\"bridge_failure.<kind>\"). */\n";
  out += "export const REFUSAL_TEXTS: readonly FailureText[] = [\n" + rows_of(failure_text::Group::Refusal) + "];\n\n";
  out += "/** The token exchange's failures (\"auth.errors.<kind>\"), first match first. */\n";
  out += "export const SIGN_IN_FAILURE_TEXTS: readonly FailureText[] = [\n" + rows_of(failure_text::Group::SignIn) +
         "];\n";
  return out;
}

int run_failure_texts(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "--typescript") {
    std::cerr << "usage: nolu-dev failure-texts --typescript\n";
    return 2;
  }
  std::cout << typescript();
  return 0;
}

}  // namespace

std::vector<DevCommand> failure_text_commands() {
  return {{"failure-texts", "failure-texts --typescript   print the page's copy of the native failure texts",
           run_failure_texts}};
}

}  // namespace nolu::dev
