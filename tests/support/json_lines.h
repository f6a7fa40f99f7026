// Runs a built program (nolu-dev above all) and reads each line of its standard output as
// JSON, the way the developer runner prints answers, events and channel blocks. Header
// only: just the test programs that use it link the ipc library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "ipc/json.h"
#include "support/test_env.h"

namespace nolu::testing {

struct JsonLinesRun {
  bool started = false;  // false: the program could not be run
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<ipc::Json> lines;    // the lines that are JSON, in order
  std::vector<std::string> texts;  // each of those lines as printed
};

// Lines that are not JSON fail the calling test unless `other_lines` is Allowed (a
// program whose own diagnostics share standard output); they are skipped either way.
enum class OtherLines { Fail, Allowed };

inline JsonLinesRun run_json_lines(const std::vector<std::string>& argv, const process::Options& options = {},
                                   OtherLines other_lines = OtherLines::Fail) {
  JsonLinesRun run;
  auto outcome = process::run(argv, options);
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error());
  if (!outcome.ok()) return run;
  run.started = true;
  run.exit_code = outcome->exit_code;
  run.out = outcome->out;
  run.err = outcome->err;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    auto json = ipc::parse_json_text(line);
    if (other_lines == OtherLines::Fail) {
      EXPECT_TRUE(json.ok()) << line;
    }
    if (!json.ok()) continue;
    run.lines.push_back(std::move(*json));
    run.texts.emplace_back(line);
  }
  return run;
}

// nolu-dev with `args`.
inline JsonLinesRun run_dev(const std::vector<std::string>& args, const process::Options& options = {},
                            OtherLines other_lines = OtherLines::Fail) {
  std::vector<std::string> argv = {(build_bin_dir() / "nolu-dev").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_json_lines(argv, options, other_lines);
}

// nolu-dev with `args` when it prints one JSON document: that document, or a discarded
// value when the output is not JSON (the caller's checks then fail on it).
inline ipc::Json dev_answer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(build_bin_dir() / "nolu-dev").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = process::run(argv);
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error());
  if (!outcome.ok()) return nullptr;
  return ipc::Json::parse(outcome->out, nullptr, false);
}

}  // namespace nolu::testing
