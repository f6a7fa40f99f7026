// nolu-dev meta write IN OUT KEY=VALUE...: rewrites container tags by stream copy and
// prints {"ok":true} or {"error":TEXT}.
#include <iostream>

#include "arguments.h"
#include "dev_command.h"
#include "ipc/json.h"
#include "transcode/tags/metadata_rewrite.h"

namespace nolu::dev {
namespace {

int run_meta(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != "write") {
    std::cerr << "usage: nolu-dev meta write IN OUT [KEY=VALUE...]\n";
    return 2;
  }
  // This list leaves out the word `write`, so each index is one lower than in args: texts[0] is
  // IN, texts[1] is OUT and the pairs start at 2.
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto text = read_text_argument(args[i]);
    if (!text.ok()) {
      std::cout << error_line("invalid argument: " + text.error()) << std::endl;
      return 1;
    }
    texts.push_back(std::move(*text));
  }
  ipc::TagMap metadata;
  for (std::size_t i = 2; i < texts.size(); ++i) {
    // Only the first `=` splits: `comment=a=b` sets comment to `a=b`, and `title=` sets an empty
    // value. A key given twice keeps its last value.
    const auto eq = texts[i].find('=');
    if (eq == std::string::npos) {
      std::cerr << "meta write: expected KEY=VALUE, got " << texts[i] << "\n";
      return 2;
    }
    metadata[texts[i].substr(0, eq)] = texts[i].substr(eq + 1);
  }
  // Reached only once every pair has been split, so a malformed one ends the run before the
  // rewrite starts.
  auto written = transcode::write_media_metadata_file(texts[0], texts[1], metadata);
  if (!written.ok()) {
    std::cout << error_line(written.error()) << std::endl;
    return 1;
  }
  ipc::Json out;
  out["ok"] = true;
  out["output_path"] = texts[1];
  std::cout << ipc::write_json(out) << std::endl;
  return 0;
}

}  // namespace

std::vector<DevCommand> meta_commands() {
  return {{"meta", "meta write IN OUT KEY=VALUE...   rewrite container tags by stream copy", run_meta}};
}

}  // namespace nolu::dev
